/*
 * Checks which sale lines pass the catalog check and how the refused ones are named in the error.
 * Each test parses lines from JSON text and sends them through validate, which reads the catalog
 * rows first and then judges the lines against them. The fixture seeds one product for the till's
 * tenant and one for another. Further tests cover the response body, a missing products table and
 * an empty cart.
 */
#include "core/api_runtime/orders/sale_line_validation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/api_runtime/api_response.h"
#include "tests/api_runtime/orders/sale_rows_fixture.h"

namespace pos {
namespace {

using testing_support::SaleRowsStore;

constexpr const char* kPrefix = "These line items reference products that are not in the catalog: ";
constexpr const char* kSuffix = ". Re-add them from the catalog before charging.";

class SaleLineValidationTest : public SaleRowsStore {
 protected:
  void SetUp() override {
    // The base creates the store and the local-tenant and loc1 rows, so it must run before these
    // inserts.
    SaleRowsStore::SetUp();
    run("INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
        "VALUES ('p1', 'local-tenant', 'loc1', 'Soda', 1, 0, 0)");
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) "
        "VALUES ('t2', 'Other', 'retail', 0, 0)");
    // Owned by another tenant, yet a line naming it passes below: the check does not refuse a
    // product for its tenant.
    run("INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
        "VALUES ('p-other', 't2', 'loc1', 'Chips', 1, 0, 0)");
  }
};

std::vector<Json> parse_lines(const char* text) {
  // Elements stay raw Json, so entries that are not objects, such as 42, still reach the check.
  return Json::parse(text).get<std::vector<Json>>();
}

// The line check as a sale makes it: on the catalog rows read for the lines.
Status validate(const ApiState& state, const std::vector<Json>& lines) {
  return validate_sale_lines(read_lines_catalog(state, lines), lines);
}

TEST_F(SaleLineValidationTest, AcceptsKnownLinesAndListsEveryOtherLineByLabel) {
  struct Case {
    const char* lines;
    const char* labels;  // nullptr: the lines pass
  };
  // The label is productName, unless that is the placeholder "item" in either case shown; then
  // name is used, and "(unnamed item)" if there is none. So ITEM with name Soda gives "Soda",
  // while Tea with name Soda stays "Tea". Empty names stay empty, which leaves only the separator
  // for two such lines, and repeated labels are not merged.
  const Case cases[] = {
      {R"([{"productId":"p1"},{"productId":"p1"},{"productId":"p1"}])", nullptr},
      {R"([{"productId":"p-other","productName":"Chips"}])", nullptr},
      {R"([{"productId":"p1"},{"productName":"A"},{"productId":"","productName":"B"},
           {"productId":7,"productName":"C"},{"productId":null,"productName":"D"}])",
       "A, B, C, D"},
      {R"([{"productId":"nope","productName":"ITEM","name":"Soda"},
           {"productId":"nope","productName":"Item"}])",
       "Soda, (unnamed item)"},
      {R"([42, "x", {}, {"productName":"Tea","name":"Soda"}])",
       "(unnamed item), (unnamed item), (unnamed item), Tea"},
      {R"([{"productName":"","name":""},{"productName":"","name":""}])", ", "},
      {R"([{"productName":"Tea"},{"productName":"Tea"}])", "Tea, Tea"},
      // An id is matched exactly as sent, never trimmed.
      {R"([{"productId":" p1","productName":"Padded"}])", "Padded"},
  };
  for (const Case& c : cases) {
    auto refused = validate(state_, parse_lines(c.lines));
    if (c.labels == nullptr) {
      EXPECT_TRUE(refused.ok()) << c.lines << "\n" << refused.error().message;
      continue;
    }
    ASSERT_FALSE(refused.ok()) << c.lines;
    EXPECT_EQ(refused.error().http_status, 422);
    EXPECT_EQ(refused.error().code, "order_item_unknown_product");
    EXPECT_EQ(refused.error().message, std::string(kPrefix) + c.labels + kSuffix) << c.lines;
  }
}

TEST_F(SaleLineValidationTest, TheWholeMessageReadsAsTheCashierSeesIt) {
  auto refused = validate(
      state_, parse_lines(R"([{"productName":"ITEM","name":"Soda"},{"productName":"Item"}])"));
  ASSERT_FALSE(refused.ok());
  // Parsed bodies are compared, so key order and spacing do not matter.
  EXPECT_EQ(
      Json::parse(error_response(refused.error()).body),
      Json::parse(R"({"error":"order_item_unknown_product","message":"These line items )"
                  R"(reference products that are not in the catalog: Soda, (unnamed item). )"
                  R"(Re-add them from the catalog before charging.","runtime":"desktop-native"})"));
}

TEST_F(SaleLineValidationTest, AnUnreadableCatalogRefusesEveryLineAsUnknown) {
  // p1 was seeded, so its refusal below comes from the failed read alone, and it is reported as an
  // unknown product with 422 rather than as a store error.
  run("DROP TABLE products");
  auto refused = validate(
      state_, parse_lines(R"([{"productId":"p1","productName":"Soda"},{"productId":"p-other"}])"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().http_status, 422);
  EXPECT_EQ(refused.error().message,
            std::string(kPrefix) + "Soda, (unnamed item)" + kSuffix);
}

// Plain TEST, because the fixture's SetUp would create a store before the check ran.
TEST(SaleLineValidation, AnEmptyCartPassesWithoutOpeningTheStore) {
  testing_support::TempStoreEnv env;
  ApiState state;
  state.data_dir = env.scope_dir("retail", "fresh");
  EXPECT_TRUE(validate(state, {}).ok());
  EXPECT_FALSE(std::filesystem::exists(state.data_dir / "pos-local.sqlite"));
}

}  // namespace
}  // namespace pos
