// The customer routes in the till executable: create, edit, read by id and by phone, search and
// order history on a retail till with the owner signed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/customers/customer_till.h"

namespace pos {
namespace {

using testing_support::json_of;
using testing_support::keys_of;
using testing_support::OnboardedTill;
using testing_support::store_rows;
using testing_support::run;
using testing_support::TestResponse;

// Length and the final Z are what is checked, so 2024-01-02T00:00:00Z passes with its 20
// characters, while fractional seconds or a +05:00 offset fail. The is_string test has to come
// first, because get<std::string>() throws on a null or a number.
bool is_iso_time(const Json& value) {
  return value.is_string() && value.get<std::string>().size() == 20 &&
         value.get<std::string>().back() == 'Z';
}

// Compares what the route answers with what it stores, since the two differ: the answer can echo a
// field as it was sent while the row holds the trimmed value or NULL.
TEST(CustomersInTheTill, CreateStoresTheNormalisedCustomer) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());

  // The author is the signed-in owner, whatever the body names.
  const std::string owner = json_of(till.send("GET", "/api/auth/me")).value("id", "");
  // value() falls back to "" when the id is missing. Stopping here keeps the createdBy checks
  // below from comparing against an empty owner.
  ASSERT_FALSE(owner.empty());
  TestResponse bare = till.send("POST", "/api/customers", R"({"createdBy":"someone-else"})");
  ASSERT_EQ(bare.status, 201u) << bare.body;
  Json view = json_of(bare);
  // Json objects iterate in sorted key order, so the expected list is alphabetical. Comparing
  // whole vectors also fails on an extra key: email, phoneNumber and dateOfBirth must be left out
  // of this answer, although the row has them as null.
  EXPECT_EQ(keys_of(view),
            (std::vector<std::string>{"createdBy", "firstName", "id", "lastName", "loyaltyPoints",
                                      "loyaltyTier", "name", "storeCreditCents", "tenantId",
                                      "updatedAt", "updatedBy"}));
  EXPECT_EQ(view["createdBy"], owner);
  EXPECT_EQ(view["name"], "Customer");
  // Json compares 0 and 0.0 as equal, so a value check would not notice a balance sent as an
  // integer. The type is therefore checked by itself.
  EXPECT_TRUE(view["loyaltyPoints"].is_number_float());
  EXPECT_TRUE(view["storeCreditCents"].is_number_float());
  EXPECT_EQ(view["loyaltyTier"], 1);
  EXPECT_EQ(view["tenantId"], till.tenant_id());
  Json row = store_rows(till, "SELECT * FROM customers WHERE id = ?1", {view["id"]})[0];
  EXPECT_EQ(row["firstName"], "");
  EXPECT_EQ(row["lastName"], "");
  EXPECT_EQ(row["name"], "Customer");
  for (const char* absent : {"email", "phoneNumber", "dateOfBirth"}) {
    EXPECT_TRUE(row[absent].is_null()) << absent;
  }
  EXPECT_EQ(row["createdBy"], owner);
  EXPECT_EQ(row["updatedBy"], owner);
  EXPECT_EQ(row["loyaltyPoints"], 0);
  EXPECT_EQ(row["storeCreditCents"], 0);
  EXPECT_TRUE(is_iso_time(row["createdAt"])) << row;
  EXPECT_TRUE(is_iso_time(row["updatedAt"])) << row;

  // `stored` is JSON text that is parsed before comparing, so its spacing and line breaks do not
  // matter. Its keys are the camel-case forms store_rows gives the selected columns.
  struct Case {
    std::string body;
    std::string stored;  // first_name, last_name, name, email, phone_number, the balances
  };
  // Each row settles where the names come from. "  Ali  " is trimmed into the first name; a sent
  // name "X" loses to firstName and lastName; " Sara " fills a missing first name beside lastName
  // "Khan". With no name at all, the trimmed phone or email becomes the display name and both name
  // parts stay empty.
  const Case cases[] = {
      {R"({"name":"  Ali  "})",
       R"({"firstName":"Ali","lastName":"","name":"Ali","email":null,"phoneNumber":null,
           "loyaltyPoints":0,"storeCreditCents":0})"},
      {R"({"firstName":"Sara","lastName":"Khan","name":"X"})",
       R"({"firstName":"Sara","lastName":"Khan","name":"Sara Khan","email":null,
           "phoneNumber":null,"loyaltyPoints":0,"storeCreditCents":0})"},
      {R"({"lastName":"Khan","name":" Sara "})",
       R"({"firstName":"Sara","lastName":"Khan","name":"Sara Khan","email":null,
           "phoneNumber":null,"loyaltyPoints":0,"storeCreditCents":0})"},
      {R"({"phone":" 0300 "})",
       R"({"firstName":"","lastName":"","name":"0300","email":null,"phoneNumber":"0300",
           "loyaltyPoints":0,"storeCreditCents":0})"},
      {R"({"email":"  a@b.pk "})",
       R"({"firstName":"","lastName":"","name":"a@b.pk","email":"a@b.pk","phoneNumber":null,
           "loyaltyPoints":0,"storeCreditCents":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TestResponse created = till.send("POST", "/api/customers", c.body);
    ASSERT_EQ(created.status, 201u) << created.body;
    Json stored = store_rows(till,
                       "SELECT first_name, last_name, name, email, phone_number, loyalty_points, "
                       "store_credit_cents FROM customers WHERE id = ?1",
                       {json_of(created)["id"]});
    // Guards the stored[0] below: an id that matched no row would otherwise leave nothing to
    // index.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], Json::parse(c.stored));
  }
  // The answer repeats the email with its blanks and the address as sent, yet the address column
  // stays NULL. A caller therefore cannot take the 201 body as proof of what was saved.
  Json echoed = json_of(till.send("POST", "/api/customers", R"({"email":"  a@b.pk ","address":"X"})"));
  EXPECT_EQ(echoed["email"], "  a@b.pk ");
  EXPECT_EQ(echoed["address"], "X");
  EXPECT_TRUE(store_rows(till, "SELECT address FROM customers WHERE id = ?1", {echoed["id"]})[0]["address"]
                  .is_null());

  // Baseline for the refusals that follow. The count is compared once at the end, so it covers the
  // three balance bodies and the broken JSON together.
  size_t before = store_rows(till, "SELECT id FROM customers").size();
  // A new customer holds nothing until its ledger says so.
  for (const char* body : {R"({"loyaltyPoints":"inf"})", R"({"storeCreditCents":1000000})",
                           R"({"name":"Ali","loyaltyPoints":12.5})"}) {
    // The refusal does not depend on the value being sensible: the text "inf", a whole number and
    // 12.5 get the same error. The last body also carries a valid name, which must not be enough
    // to create the customer.
    TestResponse endless = till.send("POST", "/api/customers", body);
    EXPECT_EQ(endless.status, 400u) << body;
    EXPECT_EQ(json_of(endless)["error"], "customer_balance_not_editable") << body;
  }
  TestResponse broken = till.send("POST", "/api/customers", "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");
  EXPECT_EQ(store_rows(till, "SELECT id FROM customers").size(), before);
}

// The steps share one till, so rows added by an earlier step are still there for the later ones.
TEST(CustomersInTheTill, EditReadAndFindByPhone) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  std::string id = json_of(till.send("POST", "/api/customers",
                                     R"({"firstName":"Sara","lastName":"Khan"})"))["id"];
  struct Edit {
    std::string body;
    std::string stored;  // first_name, last_name, name
  };
  // Both edits hit the same customer in this order, and the second result depends on the first.
  // Sending a name replaces the split, so "Khan" is cleared; sending just firstName then changes
  // first_name to "Ahmed" and leaves the display name at "Ali".
  const Edit edits[] = {
      {R"({"name":"  Ali  "})", R"({"firstName":"Ali","lastName":"","name":"Ali"})"},
      {R"({"firstName":"Ahmed"})", R"({"firstName":"Ahmed","lastName":"","name":"Ali"})"},
  };
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.body);
    TestResponse edited = till.send("PUT", "/api/customers/" + id, edit.body);
    EXPECT_EQ(edited.status, 200u) << edited.body;
    EXPECT_EQ(store_rows(till, "SELECT first_name, last_name, name FROM customers WHERE id = ?1", {id})[0],
              Json::parse(edit.stored));
  }
  for (const char* method : {"PUT", "GET"}) {
    TestResponse missing = till.send(method, "/api/customers/nobody", "{}");
    EXPECT_EQ(missing.status, 404u) << method;
    // An unknown id is answered with an empty body, not with a JSON error object, so callers must
    // look at the status before parsing.
    EXPECT_EQ(missing.body, "") << method;
  }

  // Inserted directly because the test needs an id of its own choosing: the space in 'c 1' must be
  // reached through %20 in the path. The name column is left out, so the view has to give "Amna
  // Raza" from the two name parts.
  run(till, "INSERT INTO customers (id, tenant_id, first_name, last_name, loyalty_points, "
            "store_credit_cents, phone_number, created_at) VALUES ('c 1', '" + till.tenant_id() +
                "', 'Amna', 'Raza', 100, 250, '0300-1112223', 0)");
  TestResponse read = till.send("GET", "/api/customers/c%201");
  ASSERT_EQ(read.status, 200u) << read.body;
  Json amna = json_of(read);
  EXPECT_EQ(amna["name"], "Amna Raza");
  EXPECT_EQ(amna["loyaltyPoints"], 100.0);
  EXPECT_TRUE(amna["loyaltyPoints"].is_number_float());
  EXPECT_EQ(amna["storeCreditCents"], 250);

  // Gives a second customer the same phone number and the same created_at of 0, so the creation
  // time cannot decide between them. The lookup is expected to return the one inserted later, c-2.
  run(till, "INSERT INTO customers (id, tenant_id, first_name, phone_number, created_at) VALUES "
            "('c-2', '" + till.tenant_id() + "', 'Second', '0300-1112223', 0)");
  TestResponse by_phone = till.send("GET", "/api/customers/phone/0300-1112223");
  ASSERT_EQ(by_phone.status, 200u) << by_phone.body;
  EXPECT_EQ(json_of(by_phone)["id"], "c-2");
  TestResponse unknown = till.send("GET", "/api/customers/phone/0399");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
}

// A view without a name still adds an empty string, so the size of the result equals the number of
// rows answered and can be used for the page checks.
std::vector<std::string> names_of(const TestResponse& answer) {
  std::vector<std::string> names;
  for (const Json& view : json_of(answer)) names.push_back(view.value("name", ""));
  return names;
}

TEST(CustomersInTheTill, SearchAndOrderHistory) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  // 600 customers exceed the largest page of 500, which makes the cap visible. Their created_at of
  // 0 keeps them behind the three customers posted next.
  run(till, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
            "INSERT INTO customers (id, tenant_id, first_name, last_name, created_at) "
            "SELECT 'seed-' || i, '" + till.tenant_id() + "', 'Seed' || i, 'Person', 0 FROM n");
  // The order matters: the last one posted must head the newest-first list, and the three together
  // push the first seeded customer to index 3.
  for (const char* body : {R"({"firstName":"Alina","lastName":"Baker"})",
                           R"({"firstName":"Ali","lastName":"Khan"})",
                           R"({"firstName":"Sa\"ra"})"}) {
    ASSERT_EQ(till.send("POST", "/api/customers", body).status, 201u);
  }

  // "al" fits both Alina and Ali, but "kh" fits just Khan, so a search that accepted either word
  // would also return Alina Baker.
  std::vector<std::string> found = names_of(till.send("GET", "/api/customers/search?query=al%20kh"));
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), "Ali Khan");
  EXPECT_EQ(found.size(), 1u);
  // %22 is a double quote. It has to be matched as text in the name and must not upset the search
  // query.
  EXPECT_EQ(names_of(till.send("GET", "/api/customers/search?query=sa%22ra")),
            std::vector<std::string>{"Sa\"ra"});

  // A missing query and a blank one behave alike: both list the newest customers at the default
  // page of 50.
  for (const char* target : {"/api/customers/search", "/api/customers/search?query=%20"}) {
    SCOPED_TRACE(target);
    std::vector<std::string> newest = names_of(till.send("GET", target));
    ASSERT_EQ(newest.size(), 50u);
    EXPECT_EQ(newest[0], "Sa\"ra");
    EXPECT_EQ(newest[3], "Seed600 Person");
  }
  struct Page {
    const char* size;
    size_t rows;
  };
  // Out-of-range numbers are pulled to the nearest bound, 0 to 1 and 900 to 500, and "+7" (%2B7)
  // reads as 7. A negative, a word or a number too large to parse falls back to 50.
  for (const Page& page : {Page{"0", 1}, Page{"%2B7", 7}, Page{"900", 500}, Page{"-3", 50},
                           Page{"abc", 50}, Page{"99999999999999999999", 50}}) {
    SCOPED_TRACE(page.size);
    EXPECT_EQ(names_of(till.send("GET", std::string("/api/customers/search?pageSize=") + page.size))
                  .size(),
              page.rows);
  }

  // 60 orders are more than the default of 50, so the default and an unbounded limit give
  // different counts. Their created_at values are equal, and o-60, the last inserted, must still
  // come first.
  run(till, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60) "
            "INSERT INTO orders (id, tenant_id, register_id, customer_id, status, "
            "subtotal_amount, tax_amount, total_amount, created_at, updated_at) "
            "SELECT 'o-' || i, '" + till.tenant_id() + "', (SELECT id FROM registers LIMIT 1), "
            "'seed-1', 1, 0, 0, 0, 0, 0 FROM n");
  struct Limit {
    const char* query;
    size_t rows;
  };
  // Unlike pageSize, a limit of 0 is honoured and gives no rows. 18446744073709551615 is the
  // largest unsigned 64-bit value; it is accepted and returns the 60 orders there are.
  for (const Limit& limit : {Limit{"", 50}, Limit{"?limit=0", 0}, Limit{"?limit=2", 2},
                             Limit{"?limit=18446744073709551615", 60}, Limit{"?limit=x", 50}}) {
    SCOPED_TRACE(limit.query);
    TestResponse orders = till.send("GET", std::string("/api/customers/seed-1/orders") + limit.query);
    ASSERT_EQ(orders.status, 200u);
    Json list = json_of(orders);
    EXPECT_EQ(list.size(), limit.rows);
    // The limit=0 case has no first row to look at.
    if (!list.empty()) {
      EXPECT_EQ(list[0]["id"], "o-60");
    }
  }
  // A customer without orders and an id that does not exist get the same empty list, whereas
  // reading an unknown customer by id answers 404.
  EXPECT_EQ(json_of(till.send("GET", "/api/customers/seed-2/orders")), Json::array());
  EXPECT_EQ(json_of(till.send("GET", "/api/customers/nobody/orders")), Json::array());

  // Kept last because it breaks searching on this till. "ali" would match Ali Khan, so the empty
  // list shows that a missing search table gives a 200 with no results, not an error.
  run(till, "DROP TABLE customer_search");
  TestResponse unindexed = till.send("GET", "/api/customers/search?query=ali");
  EXPECT_EQ(unindexed.status, 200u);
  EXPECT_EQ(json_of(unindexed), Json::array());
}

}  // namespace
}  // namespace pos
