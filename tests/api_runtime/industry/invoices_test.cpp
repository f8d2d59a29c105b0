// The invoice and recurring template writers called directly on an invoicing store with tenant
// 'local-tenant', the clock pinned: how each column is read, refused amounts, rewrites that keep
// payments, the template's item choice, the ledger entry normaliser and the template's
// `frequency` column on a store made before it.
#include "core/api_runtime/industry/invoices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api_runtime/industry/folio_entry.h"
#include "core/api_runtime/industry/invoice_reports.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/recurring_invoices.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/migrations.h"
#include "core/local_db/schema_bundles.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Runs the writers inside the test process on a fresh store for each test, so the pinned time
// shows up exactly in the stored rows.
class InvoiceWriterTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    // Overriding SetUp replaces the base version, so it is called here; without it the clock would
    // not be pinned. TearDown is inherited and releases the clock.
    IndustryStoreTest::SetUp();
    make_store(6);
    // Written here because the fixture's seeded store would add a hotel tenant under the same id.
    // The writers stamp this id on their rows.
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
        "('local-tenant', 'T', 'invoicing', 1, 1)");
  }
  // The stored row of `id` with only the members `expected` names.
  Json stored(const std::string& table, const std::string& id, const Json& expected) {
    Json found = rows("SELECT * FROM " + table + " WHERE id = '" + id + "'");
    // Zero or several rows are returned whole, so the comparison fails and prints what was found.
    if (found.size() != 1) return found;
    Json picked = Json::object();
    for (auto member = expected.begin(); member != expected.end(); ++member) {
      // The marker tells a missing column from one that holds null. With a null default, a column
      // that does not exist would satisfy an expected null.
      picked[member.key()] = found[0].value(member.key(), Json("<none>"));
    }
    return picked;
  }
};

TEST_F(InvoiceWriterTest, InvoiceColumnsAreReadByTheirRules) {
  const std::string now = kPinnedTime;
  struct Case {
    const char* record;
    Json expected;
  };
  // The cases cover an empty record, blank and padded texts, numbers in various forms and values
  // that are not finite. The status rule shows best across them: the number 4 is kept, while the
  // texts "Sent" and "inf" both end as 1. A tenant named in the record is overridden, whereas a
  // given `updatedAt` is kept.
  const Case cases[] = {
      {R"({})",
       {{"tenantId", "local-tenant"}, {"invoiceNumber", ""}, {"customerId", nullptr},
        {"issueDate", now}, {"dueDate", now}, {"termsDays", 30}, {"currency", "PKR"},
        {"subtotalAmount", 0}, {"taxAmount", 0}, {"discountAmount", 0}, {"totalAmount", 0},
        {"amountPaid", 0}, {"status", 1}, {"notes", nullptr}, {"sentAt", nullptr},
        {"createdAt", now}, {"updatedAt", now}}},
      {R"({"invoiceNumber":"  ","customerId":" c1 ","currency":" ","termsDays":"45",
           "status":"Sent","tenantId":"other"})",
       {{"invoiceNumber", ""}, {"customerId", "c1"}, {"currency", "PKR"}, {"termsDays", 45},
        {"status", 1}, {"tenantId", "local-tenant"}}},
      {R"({"status":4,"totalAmount":"1000.50","amountPaid":10,"issueDate":1700000000000,
           "sentAt":true,"subtotalAmount":"12"})",
       // What was paid is what the invoice's payments add up to, never the record's figure.
       {{"status", 4}, {"totalAmount", 1000.5}, {"amountPaid", 0}, {"issueDate", 1700000000000},
        {"sentAt", 1}, {"subtotalAmount", 12}}},
      // Numbers that are not amounts: one that is not finite counts as none.
      {R"({"termsDays":"NaN","status":"inf","poNumber":" PO-1 ","billingAddress":"",
           "updatedBy":" u ","updatedAt":"2024-01-02T00:00:00Z"})",
       {{"termsDays", 30}, {"status", 1}, {"poNumber", "PO-1"}, {"billingAddress", nullptr},
        {"updatedBy", "u"}, {"updatedAt", "2024-01-02T00:00:00Z"}}},
  };
  // All cases write the same id, so each rewrites the row left by the one before. The last case
  // shows that nothing lingers: its status is 1 again after the 4 of the third.
  for (const Case& c : cases) {
    Json record = Json::parse(c.record);
    record["id"] = "I";
    Status written = upsert_invoice(state_, record);
    ASSERT_TRUE(written.ok()) << c.record << ": " << written.error().message;
    EXPECT_EQ(stored("invoices", "I", c.expected), c.expected) << c.record;
  }
}

TEST_F(InvoiceWriterTest, ItemsAreWrittenInArrayOrderWithTheirFallbacks) {
  // Items two and four are null and a text. They still become rows, so the positions in the array
  // match the positions in the table.
  Json record = Json::parse(R"({"id":"I","createdBy":"owner-1","items":[
      {"id":"own","name":"Design","quantity":2,"unitPrice":500,"lineTotal":"1000"},
      null,
      {"description":" Hosting ","name":"N","taxRate":"NaN","taxAmount":"1.5","productId":" p1 ",
       "createdBy":"u","createdAt":"2024-01-01T00:00:00Z"},
      "x"]})");
  ASSERT_TRUE(upsert_invoice(state_, record).ok());
  Json items = rows(
      "SELECT id, invoice_id, tenant_id, product_id, description, quantity, unit_price, tax_rate, "
      "tax_amount, line_total, created_at, created_by FROM invoice_items ORDER BY rowid");
  ASSERT_EQ(items.size(), 4u) << items;
  // The text "1000" is stored as a number, and creation time and author come from the clock and
  // the invoice, because the item names neither.
  EXPECT_EQ(items[0], Json::parse(R"({"id":"own","invoiceId":"I","tenantId":"local-tenant",
      "productId":null,"description":"Design","quantity":2,"unitPrice":500,"taxRate":0,
      "taxAmount":0,"lineTotal":1000,"createdAt":"2023-11-14T22:13:20Z","createdBy":"owner-1"})"));
  EXPECT_EQ(items[2]["description"], "Hosting");
  EXPECT_EQ(items[2]["productId"], "p1");
  // A tax rate that is not finite falls back to 0, whereas a unit price or quantity of that kind
  // refuses the whole invoice, as the next test shows.
  EXPECT_EQ(items[2]["taxRate"], 0);
  EXPECT_EQ(items[2]["taxAmount"], 1.5);
  EXPECT_EQ(items[2]["createdAt"], "2024-01-01T00:00:00Z");
  // Every line is the invoice author's, whatever the element names.
  EXPECT_EQ(items[2]["createdBy"], "owner-1");
  // The two elements that were not objects: each has the fallback texts and numbers and an id of
  // its own.
  for (size_t i : {1u, 3u}) {
    EXPECT_EQ(items[i]["description"], "Item");
    EXPECT_EQ(items[i]["quantity"], 1);
    EXPECT_EQ(items[i]["unitPrice"], 0);
    EXPECT_NE(items[i]["id"], "own");
  }

  // An empty array, an object in place of an array and a missing member all mean no items. The
  // first write removes the four rows from above, and the other two must not bring any back.
  for (const char* none : {R"({"id":"I","items":[]})", R"({"id":"I","items":{"a":1}})",
                           R"({"id":"I"})"}) {
    ASSERT_TRUE(upsert_invoice(state_, Json::parse(none)).ok());
    EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM invoice_items")[0]["n"], 0) << none;
  }
}

TEST_F(InvoiceWriterTest, AnAmountThatIsNotASaneNumberIsRefusedAndNothingIsWritten) {
  // The refused writes below are aimed partly at this invoice, so its total of 5 and its item "a"
  // show whether any of them got through.
  ASSERT_TRUE(upsert_invoice(state_, Json::parse(
                                         R"({"id":"I","totalAmount":5,"items":[{"name":"a"}]})"))
                  .ok());
  struct Case {
    const char* record;
    const char* message;
  };
  // Text that reads as NaN or infinity, figures as large as 1e13 and 2e12, and negative amounts
  // are refused. Items are counted from 1 in the message, so the bad price after an empty first
  // item is reported for item 2. `amountPaid` is checked as well, although its figure is not
  // stored.
  const Case cases[] = {
      {R"({"totalAmount":"NaN"})", "The totalAmount must be a number."},
      {R"({"amountPaid":1e13})", "The amountPaid must be a number."},
      {R"({"discountAmount":"-inf"})", "The discountAmount must be a number."},
      {R"({"items":[{},{"unitPrice":"Infinity"}]})", "The unit price of item 2 must be a number."},
      {R"({"items":[{"quantity":"nan"}]})", "The quantity of item 1 must be a number."},
      {R"({"items":[{"lineTotal":2e12}]})", "The line total of item 1 must be a number."},
      // No money of an invoice has a sign of its own.
      {R"({"amountPaid":-10})", "The amountPaid must be 0 or above."},
      {R"({"totalAmount":"-1000"})", "The totalAmount must be 0 or above."},
      {R"({"items":[{"unitPrice":-1}]})", "The unit price of item 1 must be 0 or above."},
  };
  for (const Case& c : cases) {
    // Each record is tried on the existing invoice and on a new id, since a refusal must neither
    // change a row nor create one.
    for (const char* id : {"I", "new"}) {
      Json record = Json::parse(c.record);
      record["id"] = id;
      Status written = upsert_invoice(state_, record);
      ASSERT_FALSE(written.ok()) << c.record;
      EXPECT_EQ(written.error().http_status, 400);
      EXPECT_EQ(written.error().code, "invalid_amount");
      EXPECT_EQ(written.error().message, c.message);
    }
  }
  // After 18 refused writes, nine records for two ids, the store holds only the first invoice with
  // its item. The old items must not be deleted before the new ones have been checked.
  EXPECT_EQ(rows("SELECT id, total_amount FROM invoices"),
            Json::parse(R"([{"id":"I","totalAmount":5}])"));
  EXPECT_EQ(rows("SELECT description FROM invoice_items"),
            Json::parse(R"([{"description":"a"}])"));
}

TEST_F(InvoiceWriterTest, ARewriteKeepsPaymentsReplacesItemsAndMovesTheInvoiceFirst) {
  ASSERT_TRUE(upsert_invoice(state_, Json::parse(R"({"id":"A","items":[{"name":"old"}]})")).ok());
  ASSERT_TRUE(upsert_invoice(state_, Json::parse(R"({"id":"B"})")).ok());
  // Inserted by statement, because the invoice writer takes no payments from a record.
  run("INSERT INTO invoice_payments (id, tenant_id, invoice_id, paid_at, amount, created_at) "
      "VALUES ('p1', 'local-tenant', 'A', 1, 40, 1)");
  // The record carries no payments, and p1 must survive all the same. Items are treated the other
  // way: the new list replaces the old one.
  ASSERT_TRUE(
      upsert_invoice(state_, Json::parse(R"({"id":"A","amountPaid":40,"items":[{"name":"new"}]})"))
          .ok());
  EXPECT_EQ(rows("SELECT id FROM invoice_payments WHERE invoice_id = 'A'"),
            Json::parse(R"([{"id":"p1"}])"));
  EXPECT_EQ(rows("SELECT description FROM invoice_items WHERE invoice_id = 'A'"),
            Json::parse(R"([{"description":"new"}])"));
  // A was written first and then rewritten after B. With the clock pinned both carry the same
  // times, so timestamps cannot be what puts A ahead.
  std::vector<Json> listed = list_collection_records(state_, "invoices", std::nullopt);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], "A");
  EXPECT_EQ(listed[0]["payments"].size(), 1u);
}

TEST_F(InvoiceWriterTest, TemplateColumnsAreReadByTheirRules) {
  const std::string now = kPinnedTime;
  struct Case {
    const char* record;
    Json expected;
  };
  // Only the boolean false switches a template off: the number 0 and the text "false" both leave
  // it active. The interval accepts the text "2" and falls back to 3 for "x", and a blank name
  // counts as missing.
  const Case cases[] = {
      {R"({})",
       {{"tenantId", "local-tenant"}, {"name", "Recurring invoice"}, {"customerId", nullptr},
        {"frequency", nullptr}, {"interval", 3}, {"nextRunAt", now}, {"termsDays", 30},
        {"currency", "PKR"}, {"isActive", 1}, {"generatedCount", 0}, {"createdAt", now},
        {"updatedAt", now}}},
      {R"({"isActive":false,"interval":"2","frequency":" monthly ","name":" Hosting "})",
       {{"isActive", 0}, {"interval", 2}, {"frequency", "monthly"}, {"name", "Hosting"}}},
      {R"({"isActive":0,"interval":"x","name":"  "})",
       {{"isActive", 1}, {"interval", 3}, {"name", "Recurring invoice"}}},
      {R"({"isActive":"false","generatedCount":"4","lastRunAt":"2024-01-01"})",
       {{"isActive", 1}, {"generatedCount", 4}, {"lastRunAt", "2024-01-01"}}},
  };
  // As with the invoices, each case rewrites the same row, so a template switched off by the
  // second case must be active again after the third.
  for (const Case& c : cases) {
    Json record = Json::parse(c.record);
    record["id"] = "T";
    Status written = upsert_recurring_invoice_template(state_, record);
    ASSERT_TRUE(written.ok()) << c.record << ": " << written.error().message;
    EXPECT_EQ(stored("recurring_invoice_templates", "T", c.expected), c.expected) << c.record;
  }
}

TEST_F(InvoiceWriterTest, TemplateItemsComeFromLineItemsWheneverTheRecordHasThem) {
  struct Case {
    const char* record;
    Json descriptions;
  };
  // Presence decides, not content: in the second case `lineItems` is a text, which gives no items
  // at all, and `items` is not used in its place. The third case has no `lineItems`, so `items`
  // counts, and the number 7 becomes a fallback line.
  const Case cases[] = {
      {R"({"lineItems":[{"description":"Hosting","unitPrice":50}],
           "items":[{"description":"Other"}]})",
       Json::array({"Hosting"})},
      {R"({"lineItems":"x","items":[{"description":"Other"}]})", Json::array()},
      {R"({"items":[{"name":"Other"},7]})", Json::array({"Other", "Item"})},
  };
  for (const Case& c : cases) {
    Json record = Json::parse(c.record);
    record["id"] = "T";
    ASSERT_TRUE(upsert_recurring_invoice_template(state_, record).ok()) << c.record;
    Json descriptions = Json::array();
    for (const Json& row : rows("SELECT description FROM recurring_invoice_template_items WHERE "
                                "template_id = 'T' ORDER BY rowid")) {
      descriptions.push_back(row["description"]);
    }
    EXPECT_EQ(descriptions, c.descriptions) << c.record;
  }
  // The last case left two items. A refused amount must leave them in place, so the count is still
  // 2.
  Status refused = upsert_recurring_invoice_template(
      state_, Json::parse(R"({"id":"T","lineItems":[{"quantity":"NaN"}]})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_amount");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM recurring_invoice_template_items")[0]["n"], 2);
}

TEST_F(InvoiceWriterTest, SummaryCountsEveryInvoiceAndNeverOwesBelowZero) {
  struct Case {
    const char* invoices;
    const char* expected;
  };
  // In the second case the paid sums are 400 + 700 = 1100 and the totals 1000 + 500 + 200 = 1700,
  // giving 600 outstanding. The overpaid 200 of one invoice is thus set off against the others;
  // only the final difference is held at 0, as in the third case, where 100 less 300 gives 0. The
  // invoice with status 6 is counted too.
  const Case cases[] = {
      {"[]", R"({"invoiceCount":0,"outstanding":0.0,"paid":0.0,"total":0.0})"},
      {R"([{"totalAmount":1000,"amountPaid":400},{"totalAmount":500,"amountPaid":700},
           {"totalAmount":200,"status":6}])",
       R"({"invoiceCount":3,"outstanding":600.0,"paid":1100.0,"total":1700.0})"},
      {R"([{"totalAmount":100,"amountPaid":300}])",
       R"({"invoiceCount":1,"outstanding":0.0,"paid":300.0,"total":100.0})"},
  };
  for (const Case& c : cases) {
    // The summary covers the whole table, so the invoices of the previous case have to go first.
    run("DELETE FROM invoices");
    int n = 0;
    for (Json invoice : Json::parse(c.invoices)) {
      // The paid figure stands for payments recorded earlier; the writer takes none from a record.
      const std::string id = "S" + std::to_string(++n);
      invoice["id"] = id;
      ASSERT_TRUE(upsert_invoice(state_, invoice).ok());
      run("UPDATE invoices SET amount_paid = " + invoice.value("amountPaid", Json(0)).dump() +
          " WHERE id = '" + id + "'");
    }
    ApiResponse summary = list_invoices_summary(state_);
    EXPECT_EQ(summary.status, 200);
    EXPECT_EQ(Json::parse(summary.body), Json::parse(c.expected)) << summary.body;
  }
  // A stored amount that is not a number counts as 0.
  run("UPDATE invoices SET total_amount = 'abc'");
  // The row changed is the one left by the last case, whose total of 100 now drops out of the sum.
  EXPECT_EQ(Json::parse(list_invoices_summary(state_).body)["total"], 0.0);
}

TEST_F(InvoiceWriterTest, StatementListsTheCustomersInvoicesNewestFirst) {
  // A is written before B under the same pinned time, yet B must come first, so the order has to
  // hold for equal timestamps as well.
  for (const char* record : {R"({"id":"A","customerId":"c1","items":[{"name":"a"}]})",
                             R"({"id":"B","customerId":"c1"})",
                             R"({"id":"C","customerId":"c2"})"}) {
    ASSERT_TRUE(upsert_invoice(state_, Json::parse(record)).ok());
  }
  run("INSERT INTO invoice_payments (id, tenant_id, invoice_id, paid_at, amount, created_at) "
      "VALUES ('p1', 'local-tenant', 'A', 1, 40, 1)");
  // The payment appears inside invoice A only; the list at the top level stays empty.
  Json statement = Json::parse(customer_invoice_statement(state_, "c1").body);
  ASSERT_EQ(statement["invoices"].size(), 2u) << statement;
  EXPECT_EQ(statement["invoices"][0]["id"], "B");
  EXPECT_EQ(statement["invoices"][1]["id"], "A");
  EXPECT_EQ(statement["invoices"][1]["items"].size(), 1u);
  EXPECT_EQ(statement["invoices"][1]["payments"].size(), 1u);
  EXPECT_EQ(statement["payments"], Json::array());
  EXPECT_EQ(Json::parse(customer_invoice_statement(state_, "c9").body),
            Json::parse(R"({"customerId":"c9","invoices":[],"payments":[]})"));
}

TEST(FolioEntryTest, PaymentsAndChargesAreCompleted) {
  // This test has no fixture, so it pins the clock itself and must release it at the end, or later
  // tests in the same process would run at the pinned time.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000000000); });
  struct Case {
    const char* kind;
    const char* entry;
    const char* expected;
  };
  // A missing payment method becomes 1 but an explicit null is kept, while a null `paidAt` is
  // replaced by the clock. For charges a missing total repeats the amount without adding tax, so
  // 100 with 15 tax stays 100. A total that is present but not finite becomes 0 instead of falling
  // back to the amount. A blank description is kept, but a number there is replaced.
  const Case cases[] = {
      {"payments", R"({})",
       R"({"amount":0.0,"method":1,"paidAt":"2023-11-14T22:13:20Z"})"},
      {"payments", R"({"amount":"12.5","method":"cash","paidAt":"x","referenceNumber":" r "})",
       R"({"amount":12.5,"method":"cash","paidAt":"x","referenceNumber":" r "})"},
      {"payments", R"({"amount":"NaN","paidAt":null,"method":null})",
       R"({"amount":0.0,"method":null,"paidAt":"2023-11-14T22:13:20Z"})"},
      {"charges", R"({"amount":100,"taxAmount":15})",
       R"({"amount":100.0,"taxAmount":15,"totalAmount":100.0,"description":"Charge",
           "postedAt":"2023-11-14T22:13:20Z"})"},
      {"charges", R"({"amount":"abc","totalAmount":"7","description":"  ","postedAt":"p"})",
       R"({"amount":0.0,"totalAmount":7.0,"description":"  ","postedAt":"p"})"},
      {"charges", R"({"amount":"5","totalAmount":"inf","description":3})",
       R"({"amount":5.0,"totalAmount":0.0,"description":"Charge",
           "postedAt":"2023-11-14T22:13:20Z"})"},
  };
  for (const Case& c : cases) {
    Json entry = Json::parse(c.entry);
    // The entry is completed in place; members the normaliser does not deal with, such as
    // `referenceNumber`, pass through unchanged.
    normalize_folio_entry(entry, c.kind);
    EXPECT_EQ(entry, Json::parse(c.expected)) << c.kind << " " << c.entry;
  }
  // Anything that is not an object is left exactly as it came.
  Json not_object = Json::array({1});
  normalize_folio_entry(not_object, "payments");
  EXPECT_EQ(not_object, Json::array({1}));
  platform::set_wall_clock_for_tests({});
}

TEST(RecurringFrequencyColumn, AStoreWithoutItGainsItAtItsNextInitialisation) {
  testing_support::TempStoreEnv env;
  testing_support::make_schema_store(env.scope_dir(), 6);
  // Puts the store back to the state before the column: both the column and the migration's own
  // record are removed, so the store neither has it nor claims to have gained it.
  Status dropped = with_connection(env.scope_dir(), [](sqlite3* db) {
    return run_batch(db,
                     "ALTER TABLE recurring_invoice_templates DROP COLUMN frequency;"
                     "DELETE FROM native_schema_migrations WHERE id = "
                     "'recurring_invoice_frequency_v1';");
  });
  ASSERT_TRUE(dropped.ok()) << dropped.error().message;
  // Read on the connection alone: a store call through the helpers would initialise the store.
  auto has_frequency = [&] {
    Result<bool> found = with_connection(env.scope_dir(), [](sqlite3* db) -> Result<bool> {
      Result<std::vector<std::string>> columns =
          table_column_names(db, "recurring_invoice_templates");
      // Passes the reason for a failed read on to the outer result, where the EXPECT below turns
      // it into a test failure instead of a mere "not found".
      if (!columns.ok()) return std::move(columns).error();
      return std::find(columns->begin(), columns->end(), "frequency") != columns->end();
    });
    EXPECT_TRUE(found.ok());
    return found.ok() && *found;
  };
  // Confirms that the drop worked; otherwise the final check could pass on a column that had been
  // there all along.
  EXPECT_FALSE(has_frequency());
  // Applies the schema of the same industry the store was made with to the existing store.
  Status again = with_connection(env.scope_dir(), [](sqlite3* db) {
    return apply_store_schema(db, schema_bundle_for_industry(6), SchemaApplication::short_form);
  });
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_TRUE(has_frequency());
}

}  // namespace
}  // namespace pos
