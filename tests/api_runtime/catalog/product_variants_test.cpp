// Variants and components of products through the till's API.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/catalog_till_fixture.h"

namespace pos {
namespace {

using ProductVariantsTest = testing_support::CatalogTillTest;

// Checks the shape YYYY-MM-DDTHH:MM:SSZ, which is 20 characters with the T at index 10, but not
// that the rest are digits. The length is tested before the index is used, and a null or a number
// answers false instead of throwing.
bool is_iso_time(const Json& value) {
  return value.is_string() && value.get<std::string>().size() == 20 &&
         value.get<std::string>()[10] == 'T' && value.get<std::string>().back() == 'Z';
}

// Follows two variants of one product through their whole life. The second product is there to
// show whose list a variant appears in and to take one over later. The steps build on each other:
// the large variant changes owner halfway, and the row count near the end depends on every refusal
// before it.
TEST_F(ProductVariantsTest, VariantsAreCreatedFoundChangedAndDeleted) {
  std::string p1 = create({{"name", "Shirt"}})["id"];
  std::string p2 = create({{"name", "Hat"}})["id"];
  std::string variants = "/api/products/" + p1 + "/variants";

  // A barcode of blanks counts as none and is stored as null, not as an empty string.
  testing_support::TestResponse large =
      send("POST", variants, R"({"name":"Large","barcode":"  ","sku":"SH-L"})");
  ASSERT_EQ(large.status, 201u) << large.body;
  Json large_record = json_of(large);
  std::string large_id = large_record["id"];
  // The id is answered under both names.
  EXPECT_EQ(large_record["variantId"], large_id);
  EXPECT_TRUE(large_record["barcode"].is_null());
  EXPECT_EQ(large_record["productId"], p1);
  EXPECT_EQ(large_record["tenantId"], till_->tenant_id());
  EXPECT_TRUE(is_iso_time(large_record["createdAt"])) << large_record["createdAt"];
  // Reads the table directly to see the defaults for what the body left out: no stock, and active.
  Json stored = rows("SELECT stock_quantity, is_active, barcode FROM product_variants WHERE id = ?1",
                     {large_id});
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["stockQuantity"], 0);
  EXPECT_EQ(stored[0]["isActive"], 1);
  EXPECT_TRUE(stored[0]["barcode"].is_null());

  // The path's product and a new id win over the body's.
  testing_support::TestResponse small =
      send("POST", variants, R"({"name":"Small","barcode":" V-77 ","productId":")" + p2 +
                                 R"(","id":"mine","isActive":0})");
  ASSERT_EQ(small.status, 201u) << small.body;
  Json small_record = json_of(small);
  std::string small_id = small_record["id"];
  // The blanks around the barcode are trimmed before it is stored, so the look-up below finds it
  // as V-77.
  EXPECT_EQ(small_record["barcode"], "V-77");
  EXPECT_EQ(small_record["productId"], p1);
  EXPECT_NE(small_id, "mine");
  EXPECT_NE(small_id, large_id);

  // Insertion order, the inactive variant too; another product's list is its own.
  Json listed = json_of(send("GET", variants));
  EXPECT_EQ(names_of(listed), (std::vector<std::string>{"Large", "Small"}));
  // The body named this product as the owner, so an empty list here confirms that the path
  // decided.
  EXPECT_EQ(json_of(send("GET", "/api/products/" + p2 + "/variants")), Json::array());

  struct Read {
    std::string target;
    unsigned status;
    std::string id;  // the variant answered; empty for an empty 404
  };
  // A barcode matches exactly, so v-77 misses V-77, and the inactive small variant is still found
  // by its code. The product in the path is not compared with the variant's owner: ANY answers the
  // large variant as well.
  const Read reads[] = {
      {"/api/variants/barcode/V-77", 200, small_id},
      {"/api/variants/barcode/v-77", 404, ""},
      {"/api/products/ANY/variants/" + large_id, 200, large_id},
      {"/api/products/" + p1 + "/variants/no-such-variant", 404, ""},
  };
  for (const Read& read : reads) {
    SCOPED_TRACE(read.target);
    testing_support::TestResponse answer = send("GET", read.target);
    EXPECT_EQ(answer.status, read.status) << answer.body;
    // A miss is a 404 with no body at all, so nothing is parsed in that case.
    if (read.id.empty()) {
      EXPECT_TRUE(answer.body.empty()) << answer.body;
    } else {
      EXPECT_EQ(json_of(answer)["id"], read.id);
    }
  }

  // A merge over the stored row; the owner and the creation time are never the body's.
  std::string large_path = variants + "/" + large_id;
  // Taken before the changes, so that the later comparison covers the stored owner and creation
  // time together.
  Json before = rows("SELECT tenant_id, created_at FROM product_variants WHERE id = ?1", {large_id});
  testing_support::TestResponse priced = send("PUT", large_path, R"({"price":120})");
  ASSERT_EQ(priced.status, 200u) << priced.body;
  Json priced_record = json_of(priced);
  // Only the price was sent; the name, the SKU and the null barcode have to come from the stored
  // row.
  EXPECT_EQ(priced_record["price"], 120);
  EXPECT_EQ(priced_record["name"], "Large");
  EXPECT_EQ(priced_record["sku"], "SH-L");
  EXPECT_TRUE(priced_record["barcode"].is_null());
  EXPECT_TRUE(is_iso_time(priced_record["updatedAt"]));

  // Fields the caller may not set are ignored instead of refused: the request succeeds and the row
  // keeps its id.
  testing_support::TestResponse moved =
      send("PUT", large_path, R"({"tenantId":"other","createdAt":1,"id":"elsewhere"})");
  ASSERT_EQ(moved.status, 200u) << moved.body;
  EXPECT_EQ(json_of(moved)["id"], large_id);
  EXPECT_EQ(rows("SELECT tenant_id, created_at FROM product_variants WHERE id = ?1", {large_id}),
            before);
  // The id in the body must not have created or renamed a row either.
  EXPECT_TRUE(rows("SELECT id FROM product_variants WHERE id = 'elsewhere'").empty());

  // The product stays changeable.
  ASSERT_EQ(send("PUT", large_path, R"({"productId":")" + p2 + R"("})").status, 200u);
  // From here on the large variant belongs to the second product, while large_path still names the
  // first. The requests below go on using that path, since the variant's id alone finds the row.
  EXPECT_EQ(rows("SELECT product_id FROM product_variants WHERE id = ?1", {large_id})[0]["productId"],
            p2);

  struct Refusal {
    std::string method;
    std::string target;
    std::string body;
    unsigned status;
    std::string error;  // empty for an empty body
  };
  // An unknown variant is a 404 without a body. An unknown product passes the till's own checks
  // and is refused by the store's foreign key, on create and on update alike. Broken JSON and
  // amounts that are not usable numbers, such as NaN or 1e308 sent as text, are refused under
  // their own codes.
  const Refusal refusals[] = {
      {"PUT", variants + "/no-such-variant", R"({"price":1})", 404, ""},
      {"POST", "/api/products/NOPE/variants", "{}", 400, "variant_create_failed"},
      {"PUT", large_path, R"({"productId":"NOPE"})", 400, "variant_update_failed"},
      {"POST", variants, "{", 400, "invalid_json"},
      {"PUT", large_path, "{", 400, "invalid_json"},
      {"POST", variants, R"({"name":"Odd","price":"NaN"})", 400, "invalid_amount"},
      {"PUT", large_path, R"({"priceOverride":"1e308"})", 400, "invalid_amount"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.method + " " + refusal.target + " " + refusal.body);
    testing_support::TestResponse answer = send(refusal.method, refusal.target, refusal.body);
    EXPECT_EQ(answer.status, refusal.status) << answer.body;
    if (refusal.error.empty()) {
      EXPECT_TRUE(answer.body.empty()) << answer.body;
    } else {
      EXPECT_EQ(json_of(answer)["error"], refusal.error);
    }
    // Only the codes ending in _failed carry the store's own message, and here it has to name the
    // foreign key. An empty code does not match, so the empty 404 body is not parsed.
    if (refusal.error.ends_with("_failed")) {
      EXPECT_NE(json_of(answer)["message"].get<std::string>().find("FOREIGN KEY"),
                std::string::npos);
    }
  }
  // Just the large and the small variant: none of the refused creations left a row.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM product_variants")[0]["n"], 2);

  EXPECT_EQ(send("DELETE", large_path).status, 204u);
  // Deleting again answers 204 as well, so the status does not tell whether a row was there; the
  // query below does.
  EXPECT_EQ(send("DELETE", large_path).status, 204u);
  EXPECT_TRUE(rows("SELECT id FROM product_variants WHERE id = ?1", {large_id}).empty());
}

// Follows one parent product with two possible components. The ids of the accepted additions are
// collected in order, so the list can later be checked for which row of a repeated pair survived.
TEST_F(ProductVariantsTest, ComponentsKeepOneRowPerPairAndGoWithTheirProduct) {
  std::string p1 = create({{"name", "Meal"}})["id"];
  std::string p2 = create({{"name", "Fries"}})["id"];
  std::string p3 = create({{"name", "Drink"}})["id"];
  std::string components = "/api/products/" + p1 + "/components";

  struct Add {
    std::string body;
    unsigned status;
    std::string error;
  };
  // The first two bodies name the same pair with different quantities, and the third leaves the
  // quantity out. The refused ones lack the component, name an unknown product, or are not JSON.
  const Add adds[] = {
      {R"({"componentProductId":")" + p2 + R"(","quantity":2})", 201, ""},
      {R"({"componentProductId":")" + p2 + R"(","quantity":3})", 201, ""},
      {R"({"componentProductId":")" + p3 + R"("})", 201, ""},
      {"{}", 400, "component_create_failed"},
      {R"({"componentProductId":"NOPE"})", 400, "component_create_failed"},
      {"{", 400, "invalid_json"},
  };
  std::vector<std::string> ids;
  for (const Add& add : adds) {
    SCOPED_TRACE(add.body);
    testing_support::TestResponse answer = send("POST", components, add.body);
    EXPECT_EQ(answer.status, add.status) << answer.body;
    if (add.status == 201) {
      EXPECT_EQ(json_of(answer)["parentProductId"], p1);
      // Only accepted additions are kept: ids[0] and ids[1] are the same pair added twice, ids[2]
      // is the drink.
      ids.push_back(json_of(answer)["id"]);
    } else {
      EXPECT_EQ(json_of(answer)["error"], add.error);
    }
  }
  // Fatal, because the checks below index up to ids[2].
  ASSERT_EQ(ids.size(), 3u);
  // A missing component is caught by the store's NOT NULL rule, whose text reaches the caller.
  EXPECT_NE(json_of(send("POST", components, "{}"))["message"].get<std::string>().find("NOT NULL"),
            std::string::npos);

  // The pair added twice is one row, the newer one; a refused pair left the stored rows alone.
  Json listed = json_of(send("GET", components));
  ASSERT_EQ(listed.size(), 2u) << listed;
  // The second addition replaced the first along with its id, so ids[0] is gone and the quantity
  // is 3, not 2 + 3.
  EXPECT_EQ(listed[0]["id"], ids[1]);
  EXPECT_EQ(listed[0]["quantity"], 3);
  EXPECT_EQ(listed[0]["componentProductId"], p2);
  EXPECT_EQ(listed[1]["id"], ids[2]);
  // A quantity left out of the body becomes 1.
  EXPECT_EQ(listed[1]["quantity"], 1);

  // The component's id alone decides what is deleted, whatever product the path names; an unknown
  // id is answered 204 too.
  EXPECT_EQ(send("DELETE", "/api/products/ANY/components/" + ids[2]).status, 204u);
  EXPECT_EQ(send("DELETE", "/api/products/ANY/components/no-such-component").status, 204u);
  EXPECT_EQ(json_of(send("GET", components)).size(), 1u);

  // Deleting the product takes its variants and component rows with it.
  ASSERT_EQ(send("POST", "/api/products/" + p1 + "/variants", R"({"name":"Big"})").status, 201u);
  ASSERT_EQ(send("DELETE", "/api/products/" + p1).status, 204u);
  // The variant was added just before the delete and one component row was still left, so both
  // queries had something to lose.
  EXPECT_TRUE(rows("SELECT id FROM product_variants WHERE product_id = ?1", {p1}).empty());
  EXPECT_TRUE(
      rows("SELECT id FROM composite_product_components WHERE parent_product_id = ?1", {p1}).empty());
}

}  // namespace
}  // namespace pos
