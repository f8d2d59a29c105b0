// The customer handlers on scratch stores of real schemas: the schema repair, the display name
// and balance rules of a new customer and of the view, edits that fail or race, and the invoicing
// balance adjustments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/customers/customer_records.h"
#include "core/api_runtime/customers/customers.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/local_db/collection_documents.h"
#include "core/local_db/customer_schema.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

// Calls the handlers directly on a scratch database, without a server or a sign-in, so a test can
// change the schema or add triggers between two calls.
class CustomerStoreTest : public testing_support::IndustryStoreTest {
 protected:
  // A store of `industry` with the tenant every write of these tests is stamped with.
  void make_tenant_store(int64_t industry = 1) {
    // The industry decides which tables the store gets: 6 has customer_balance_adjustments and 1
    // has not, and the last two tests depend on that.
    make_store(industry);
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
        "('local-tenant', 'Shop', 'retail', 0, 0)");
  }

  // The handler finds the customer by the id in the route arguments; the path is the same for
  // every call and carries no id.
  ApiResponse call(RouteHandler handler, const std::string& method, const std::string& body,
                   const std::string& id = {}) {
    RouteArgs args;
    if (!id.empty()) args.params.emplace_back("id", id);
    return handler(state_, ApiRequest{method, "/api/customers", {}, body}, args);
  }

  // Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
  // returns a string. If the answer has no id, the result is an empty string.
  std::string create(const std::string& body) {
    ApiResponse created = call(create_customer, "POST", body);
    EXPECT_EQ(created.status, 201) << created.body;
    return Json::parse(created.body).value("id", "");
  }

  // Includes the SQL of every table, index and trigger in a fixed order, so two snapshots are
  // equal only if nothing in the schema changed.
  Json schema() { return rows("SELECT type, name, sql FROM sqlite_master ORDER BY type, name"); }
  bool has_column(const std::string& table, const std::string& column) {
    return !rows("SELECT 1 FROM pragma_table_info('" + table + "') WHERE name = '" + column + "'")
                .empty();
  }
};

// Parses without throwing; text that is not JSON gives a discarded value.
Json body_of(const ApiResponse& response) { return Json::parse(response.body, nullptr, false); }

// The repair may run on any store any number of times: it adds what is missing and leaves the rest
// alone.
TEST_F(CustomerStoreTest, TheRepairAddsTheNameOnceAndRemakesMissingTablesWithoutForeignKeys) {
  make_tenant_store();
  EXPECT_FALSE(has_column("customers", "name"));
  ASSERT_TRUE(ensure_customer_schema(state_.data_dir).ok());
  EXPECT_TRUE(has_column("customers", "name"));
  // A snapshot after the first repair; the second run must find nothing to do, neither a second
  // name column nor a rebuilt table.
  Json repaired = schema();
  ASSERT_TRUE(ensure_customer_schema(state_.data_dir).ok());
  EXPECT_EQ(schema(), repaired);

  run("DROP TABLE store_credit_ledger");
  run("DROP TABLE loyalty_tiers");
  ASSERT_TRUE(ensure_customer_schema(state_.data_dir).ok());
  // Each table must come back exactly once and without foreign keys, unlike the bundle's own
  // tables checked at the end.
  for (const char* table : {"store_credit_ledger", "loyalty_tiers"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(rows(std::string("SELECT name FROM sqlite_master WHERE name = '") + table + "'").size(),
              1u);
    EXPECT_TRUE(
        rows(std::string("SELECT * FROM pragma_foreign_key_list('") + table + "')").empty());
  }
  // Dropping a table in SQLite drops its indexes too, so the repair has to bring back the index as
  // well as the table.
  EXPECT_EQ(rows("SELECT tbl_name AS t FROM sqlite_master WHERE name = "
                 "'loyalty_tiers_tenant_points_idx'"),
            Json::parse(R"([{"t":"loyalty_tiers"}])"));
  // The bundle's own tables are left as the bundle made them.
  EXPECT_FALSE(rows("SELECT * FROM pragma_foreign_key_list('customer_notes')").empty());
}

TEST_F(CustomerStoreTest, AStoreWithoutCustomersRefusesTheCreateWithTheStoreText) {
  make_tenant_store();
  // With foreign keys on, SQLite deletes the rows of a table before dropping it and checks the
  // tables that refer to it, which could stop the drop.
  run("PRAGMA foreign_keys = OFF");
  run("DROP TABLE customers");
  // Creating a customer does not bring back the customers table; the database's own text is passed
  // on as the message.
  ApiResponse refused = call(create_customer, "POST", R"({"firstName":"Ali"})");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(body_of(refused)["error"], "customer_insert_failed");
  EXPECT_EQ(body_of(refused)["message"], "no such table: customers");
}

TEST_F(CustomerStoreTest, TheSyncedDocumentKeepsTheNameOnceTheRepairAddedIt) {
  make_tenant_store();
  Json synced{{"id", "c-sync"},      {"tenantId", "local-tenant"}, {"firstName", "Amna"},
              {"lastName", "Raza"},  {"createdAt", "2024-01-01T00:00:00Z"}};
  // Written before the repair, so the row writer has read the table without `name`.
  ASSERT_TRUE(upsert_collection_entity(state_.data_dir, "customers", synced).ok());
  ASSERT_TRUE(ensure_customer_schema(state_.data_dir).ok());
  // If the writer still used the columns it saw at the first write, the name would be left out
  // without an error, and the query below would find null.
  synced["name"] = "Amna R.";
  ASSERT_TRUE(upsert_collection_entity(state_.data_dir, "customers", synced).ok());
  EXPECT_EQ(rows("SELECT name FROM customers WHERE id = 'c-sync'"),
            Json::parse(R"([{"name":"Amna R."}])"));
}

TEST_F(CustomerStoreTest, ANewCustomerIsNamedAndItsBalancesReadAsNumbers) {
  make_tenant_store();
  struct Case {
    const char* body;
    const char* first;
    const char* last;
    const char* name;
  };
  // The name is the first and last name joined, then the email, then the phone, then the word
  // Customer. A given name only fills in for a missing first name: " Sara " with the last name
  // Khan becomes Sara Khan, while X is ignored next to Sara. A first name that is not a string,
  // such as 7, counts as missing. Trimming covers Unicode spaces too, as the ideographic and
  // no-break spaces around Zed show.
  const Case cases[] = {
      {"{}", "", "", "Customer"},
      {R"({"name":"  Ali  "})", "Ali", "", "Ali"},
      {R"({"firstName":"Sara","lastName":"Khan","name":"X"})", "Sara", "Khan", "Sara Khan"},
      {R"({"lastName":"Khan","name":" Sara "})", "Sara", "Khan", "Sara Khan"},
      {R"({"phone":" 0300 "})", "", "", "0300"},
      {R"({"email":"  a@b.pk ","phone":"0300"})", "", "", "a@b.pk"},
      {R"({"firstName":7,"name":"\u3000Zed\u00a0"})", "Zed", "", "Zed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Result<Json> built = build_customer_insert(state_, Json::parse(c.body));
    ASSERT_TRUE(built.ok()) << built.error().message;
    EXPECT_EQ((*built)["firstName"], c.first);
    EXPECT_EQ((*built)["lastName"], c.last);
    EXPECT_EQ((*built)["name"], c.name);
    EXPECT_EQ((*built)["tenantId"], "local-tenant");
  }
  // The short key phone is stored as phoneNumber after trimming. If phoneNumber is sent as well it
  // wins, and is kept exactly as sent, spaces included.
  Result<Json> phone = build_customer_insert(state_, Json::parse(R"({"phone":" 0300 "})"));
  EXPECT_EQ((*phone)["phoneNumber"], "0300");
  Result<Json> kept =
      build_customer_insert(state_, Json::parse(R"({"phone":"1","phoneNumber":" 2 "})"));
  EXPECT_EQ((*kept)["phoneNumber"], " 2 ");

  // A new customer holds nothing: a balance in its details is refused, whatever its value.
  EXPECT_EQ((*phone)["loyaltyPoints"], 0.0);
  EXPECT_EQ((*phone)["storeCreditCents"], 0.0);
  // The key alone is enough for a refusal, so even 0 is turned down, and the shorter keys
  // storeCredit, balance and points are refused along with the two stored names.
  for (const char* body : {R"({"loyaltyPoints":"12.5"})", R"({"loyaltyPoints":0})",
                           R"({"loyaltyPoints":"inf"})", R"({"storeCreditCents":1000000})",
                           R"({"storeCredit":5})", R"({"balance":5})", R"({"points":5})"}) {
    SCOPED_TRACE(body);
    Result<Json> built = build_customer_insert(state_, Json::parse(body));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().http_status, 400);
    EXPECT_EQ(built.error().code, "customer_balance_not_editable");
    EXPECT_FALSE(built.error().message.empty());
  }
}

TEST_F(CustomerStoreTest, TheViewComposesAMissingNameAndShowsPointsAsANumber) {
  struct Case {
    const char* record;
    const char* view;
  };
  // Only a missing or blank name is composed; " Kept " stays as it is. A blank email is passed
  // over for the trimmed phone, yet both fields are shown with their spaces. Points that are
  // absent become 0.0 and text such as "7.5" becomes a number, but inf becomes a whole 0. A record
  // that is not an object is treated as an empty one.
  const Case cases[] = {
      {R"({"name":null,"firstName":"Amna","lastName":"Raza","loyaltyPoints":100,"storeCreditCents":250})",
       R"({"name":"Amna Raza","firstName":"Amna","lastName":"Raza","loyaltyPoints":100.0,"loyaltyTier":1,"storeCreditCents":250})"},
      {R"({"name":"  ","email":" ","phoneNumber":" 0300 "})",
       R"({"name":"0300","email":" ","phoneNumber":" 0300 ","loyaltyPoints":0.0,"loyaltyTier":1})"},
      {R"({"name":" Kept ","loyaltyPoints":"inf"})",
       R"({"name":" Kept ","loyaltyPoints":0,"loyaltyTier":1})"},
      {R"({"lastName":"Khan","loyaltyPoints":"7.5"})",
       R"({"name":"Khan","lastName":"Khan","loyaltyPoints":7.5,"loyaltyTier":1})"},
      {"[1]", R"({"name":"Customer","loyaltyPoints":0.0,"loyaltyTier":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    Json view = customer_to_json(Json::parse(c.record));
    EXPECT_EQ(view, Json::parse(c.view));
    // The Json comparison takes 0 and 0.0 as equal, so whether the points are a float is compared
    // separately.
    EXPECT_EQ(view["loyaltyPoints"].is_number_float(),
              Json::parse(c.view)["loyaltyPoints"].is_number_float());
  }
}

TEST_F(CustomerStoreTest, AnEditNeverWritesTheBalances) {
  make_tenant_store();
  std::string id = create(R"({"firstName":"Ali"})");
  // Set by SQL, because neither a create nor an edit accepts a balance, and before the trigger
  // exists, so that this write is not recorded.
  run("UPDATE customers SET loyalty_points = 10, store_credit_cents = 300");
  run("CREATE TABLE balance_writes (n integer)");
  // SQLite fires an UPDATE OF trigger when a column is named in the statement, even if its value
  // stays the same. An edit that wrote the old balances back would therefore be recorded too,
  // which comparing values could not show.
  run("CREATE TRIGGER balance_written AFTER UPDATE OF loyalty_points, store_credit_cents ON "
      "customers BEGIN INSERT INTO balance_writes VALUES (1); END");

  EXPECT_EQ(call(update_customer, "PUT", R"({"email":"n@x.pk"})", id).status, 200);
  // One balance key refuses the whole edit: the name Bob sent along with it is not written either,
  // and the first name is still Ali at the end.
  for (const char* body : {R"({"loyaltyPoints":5})", R"({"storeCreditCents":0,"name":"Bob"})",
                           R"({"storeCreditCents":"inf","loyaltyPoints":"nan"})"}) {
    SCOPED_TRACE(body);
    ApiResponse refused = call(update_customer, "PUT", body, id);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_of(refused)["error"], "customer_balance_not_editable");
  }
  EXPECT_TRUE(rows("SELECT * FROM balance_writes").empty());
  EXPECT_EQ(rows("SELECT email, first_name, loyalty_points, store_credit_cents FROM customers"),
            Json::parse(R"([{"email":"n@x.pk","firstName":"Ali","loyaltyPoints":10,"storeCreditCents":300}])"));
}

TEST_F(CustomerStoreTest, AFailedOrEmptyUpdateIsReported) {
  make_tenant_store();
  std::string id = create(R"({"firstName":"Ali"})");
  // ABORT makes the update fail with this text, which has to reach the caller as a 500 and not be
  // taken for a missing customer.
  run("CREATE TRIGGER frozen BEFORE UPDATE ON customers BEGIN "
      "SELECT RAISE(ABORT, 'customers are frozen'); END");
  ApiResponse refused = call(update_customer, "PUT", R"({"name":"Bob"})", id);
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(body_of(refused)["error"], "customer_schema_update_failed");
  EXPECT_EQ(body_of(refused)["message"], "customers are frozen");

  // The row read, then skipped by the write: as if it went away in between.
  run("DROP TRIGGER frozen");
  // IGNORE skips the row without an error, so the update succeeds but changes no rows. That count
  // is the only sign, and it must lead to a 404 and not to a false success.
  run("CREATE TRIGGER skipped BEFORE UPDATE ON customers BEGIN SELECT RAISE(IGNORE); END");
  ApiResponse gone = call(update_customer, "PUT", R"({"name":"Bob"})", id);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "");
  EXPECT_EQ(rows("SELECT first_name FROM customers"), Json::parse(R"([{"firstName":"Ali"}])"));
}

// An adjustment is a record of its own: the customer's store credit of 300 must be the same before
// and after, even when the adjustment names that customer.
TEST_F(CustomerStoreTest, BalanceAdjustmentsAreStoredByIdAndTouchNoCustomer) {
  make_tenant_store(6);
  std::string customer = create(R"({"firstName":"Ali"})");
  run("UPDATE customers SET store_credit_cents = 300");
  Json before = rows("SELECT * FROM customers");

  // An empty record is accepted and gets defaults: type manual_credit, amount 0, the current time,
  // which the fixture pins, and no customer. The result is the number of rows written.
  Result<int64_t> bare = apply_customer_balance_adjustment(state_.data_dir, "local-tenant", {});
  ASSERT_TRUE(bare.ok()) << bare.error().message;
  EXPECT_EQ(*bare, 1);
  EXPECT_EQ(rows("SELECT adjustment_type, amount, created_at, customer_id FROM "
                 "customer_balance_adjustments"),
            Json::parse(std::string(R"([{"adjustmentType":"manual_credit","amount":0,"createdAt":")") +
                        testing_support::kPinnedTime + R"(","customerId":null}])"));

  // The same id is written twice with 10 and then 20. One row with 20 must remain, not two rows
  // and not a sum of 30, so sending a record again does no harm.
  for (int amount : {10, 20}) {
    Json record{{"id", "adj-1"},        {"customerId", " " + customer + " "},
                {"amount", amount},     {"adjustmentType", " credit_note "},
                {"reason", "  "},       {"createdAt", "2024-05-01T10:00:00Z"}};
    ASSERT_TRUE(apply_customer_balance_adjustment(state_.data_dir, "local-tenant", record).ok());
  }
  // The customer's id is generated, so the comparison is made in SQL and read as 1; it also shows
  // that the spaces around the id were trimmed. The blank reason is stored as null.
  EXPECT_EQ(rows("SELECT id, customer_id = '" + customer +
                 "' AS linked, adjustment_type, amount, reason, created_at FROM "
                 "customer_balance_adjustments WHERE id = 'adj-1'"),
            Json::parse(R"([{"id":"adj-1","linked":1,"adjustmentType":"credit_note","amount":20,
                             "reason":null,"createdAt":"2024-05-01T10:00:00Z"}])"));

  // Refused before anything is stored: adj-2 is absent from the list read further down.
  Result<int64_t> endless = apply_customer_balance_adjustment(
      state_.data_dir, "local-tenant", {{"id", "adj-2"}, {"amount", "inf"}});
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().code, "invalid_amount");

  // The record engine hands the collection to the same writer.
  ASSERT_TRUE(upsert_industry_record(state_, "customerBalanceAdjustments",
                                     {{"id", "adj-3"}, {"amount", "7.5"}})
                  .ok());
  // The filter leaves out the first, empty record, whose id the test did not choose. The amount
  // sent as the text "7.5" is stored as a number.
  EXPECT_EQ(rows("SELECT id, amount FROM customer_balance_adjustments WHERE id LIKE 'adj-%' "
                 "ORDER BY id"),
            Json::parse(R"([{"id":"adj-1","amount":20},{"id":"adj-3","amount":7.5}])"));
  EXPECT_EQ(rows("SELECT * FROM customers"), before);
}

// Without the table the write fails with the database's own message, and the writer does not
// create the table by itself.
TEST_F(CustomerStoreTest, ARetailStoreHasNoBalanceAdjustments) {
  make_tenant_store(1);
  Result<int64_t> refused =
      apply_customer_balance_adjustment(state_.data_dir, "local-tenant", {{"amount", 5}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "no such table: customer_balance_adjustments");
}

}  // namespace
}  // namespace pos
