// The invoicing dashboard on an invoicing store with tenant 'local-tenant', the clock pinned:
// documents grouped by type and status, the receivable amounts overdue and current by the due
// date's text, and every invoice and template counted.
#include "core/api_runtime/industry/invoicing_dashboard.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Puts rows straight into a store with SQL, calls the dashboard function and compares its JSON
// answer. SetUp makes the store first and then the tenant row that the inserted invoices,
// documents and templates name. A test fills one table, through invoice() or its own insert, and
// reads the matching section of the answer. The receivables test also empties the invoices table
// between cases, because the answer covers whatever is stored.
class InvoicingDashboardTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(6);
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
        "('local-tenant', 'T', 'invoicing', 1, 1)");
  }
  Json dashboard() {
    ApiResponse answer = invoicing_dashboard(state_);
    // A wrong status is recorded without stopping the test, and the parse below returns a
    // discarded value for a malformed body instead of throwing.
    EXPECT_EQ(answer.status, 200u);
    return Json::parse(answer.body, nullptr, false);
  }
  void invoice(const std::string& id, const std::string& status, const std::string& total,
               const std::string& paid, const std::string& due) {
    // Apart from the id, the arguments go into the SQL as written, so the caller chooses the
    // stored type: 2 is a number, '2' with quotes is text, and a date must bring its own quotes.
    run("INSERT INTO invoices (id, tenant_id, invoice_number, issue_date, due_date, status, "
        "total_amount, amount_paid, created_at) VALUES ('" + id + "', 'local-tenant', 'N', 1, " +
        due + ", " + status + ", " + total + ", " + paid + ", 1)");
  }
};

TEST_F(InvoicingDashboardTest, AnEmptyStoreAnswersZeroesAndTheConstants) {
  ApiResponse answer = invoicing_dashboard(state_);
  EXPECT_EQ(answer.status, 200u);
  // Comparing the body as text also fixes the key order and the number forms: the receivable
  // amounts print as 0.0, the forecast as 0.
  EXPECT_EQ(answer.body,
            R"({"ar":{"currentAmount":0.0,"openInvoiceCount":0,"overdueAmount":0.0},)"
            R"("collectionRate":100,"documents":[],)"
            R"("recurringForecast":{"activeTemplateCount":0,"forecastAmount":0}})");
}

TEST_F(InvoicingDashboardTest, DocumentsAreCountedAndTotalledByTypeAndStatus) {
  for (const char* row : {"('a', 'draft', 10)", "('b', 'draft', 20)", "('c', 'draft', 30)",
                          "('d', 'sent', 5)"}) {
    run(std::string("INSERT INTO invoicing_documents (id, status, total_amount, tenant_id, "
                    "document_number, document_type, issue_date, created_at) SELECT column1, "
                    "column2, column3, 'local-tenant', 'N', 'quote', 1, 1 FROM (VALUES ") +
        row + ")");
  }
  Json documents = dashboard()["documents"];
  ASSERT_EQ(documents.size(), 2u) << documents;
  // Keying the groups by status keeps the test independent of the order in which the dashboard
  // lists them.
  Json by_status = Json::object();
  for (const Json& group : documents) by_status[group.value("status", "")] = group;
  // The three drafts add up as 10 + 20 + 30 = 60, and the sent document stays in its own group.
  EXPECT_EQ(by_status["draft"],
            Json::parse(R"({"type":"quote","status":"draft","count":3,"totalAmount":60})"));
  EXPECT_EQ(by_status["sent"],
            Json::parse(R"({"type":"quote","status":"sent","count":1,"totalAmount":5})"));
}

TEST_F(InvoicingDashboardTest, ReceivablesFollowStatusAndDueDateText) {
  const std::string now = std::string("'") + kPinnedTime + "'";
  struct Case {
    const char* what;
    const char* status;
    const char* total;
    const char* paid;
    std::string due;
    double current;
    double overdue;
  };
  // Statuses 2 and 3 contribute total minus paid, as in 1000 - 400 = 600; the others contribute
  // nothing, even 5 with a past date. A due date equal to the pinned time is still current. An
  // overpaid invoice, 1000 - 1200, counts as 0 and not as -200.
  const Case cases[] = {
      {"past due", "2", "1000", "400", "'2020-01-01'", 0, 600},
      {"due tomorrow", "2", "1000", "400", "'2023-11-15T00:00:00Z'", 600, 0},
      {"due this second", "2", "1000", "400", now, 600, 0},
      {"no due date", "2", "1000", "400", "''", 0, 600},
      {"texts", "'2'", "'150.5'", "0", "'2023-11-15T00:00:00Z'", 150.5, 0},
      {"partly paid", "3", "1000", "250", "'2020-01-01'", 0, 750},
      {"paid over", "3", "1000", "1200", "'2020-01-01'", 0, 0},
      {"draft", "1", "1000", "0", "'2020-01-01'", 0, 0},
      {"paid", "4", "1000", "0", "'2020-01-01'", 0, 0},
      {"marked overdue", "5", "1000", "0", "'2020-01-01'", 0, 0},
      {"voided", "6", "1000", "0", "'2020-01-01'", 0, 0},
  };
  for (const Case& c : cases) {
    run("DELETE FROM invoices");
    invoice("I", c.status, c.total, c.paid, c.due);
    Json ar = dashboard()["ar"];
    EXPECT_EQ(ar["currentAmount"], c.current) << c.what;
    EXPECT_EQ(ar["overdueAmount"], c.overdue) << c.what;
    EXPECT_EQ(ar["openInvoiceCount"], 1) << c.what;
  }
  // Every invoice is counted, whatever its status.
  run("DELETE FROM invoices");
  int n = 0;
  // The counter gives each invoice its own id, I0 to I10, and ends as the expected count of 11.
  for (const Case& c : cases) invoice("I" + std::to_string(n++), c.status, c.total, c.paid, c.due);
  EXPECT_EQ(dashboard()["ar"]["openInvoiceCount"], n);
}

TEST_F(InvoicingDashboardTest, EveryTemplateIsCountedActiveOrNot) {
  // Templates 0 and 1 are inactive and the other three active, so a count that filtered on
  // is_active would give 3 instead of 5.
  for (int i = 0; i < 5; ++i) {
    run("INSERT INTO recurring_invoice_templates (id, tenant_id, name, next_run_at, is_active, "
        "created_at) VALUES ('t" + std::to_string(i) + "', 'local-tenant', 'T', 1, " +
        (i < 2 ? "0" : "1") + ", 1)");
  }
  EXPECT_EQ(dashboard()["recurringForecast"],
            Json::parse(R"({"activeTemplateCount":5,"forecastAmount":0})"));
}

}  // namespace
}  // namespace pos
