// Invoicing documents in the till executable of an invoicing business: the create, status,
// approve and convert routes, a document converted twice, and the dashboard route.
#include <gtest/gtest.h>

#include <string>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Drives the invoicing routes over requests to a running till and checks both the answers and what
// later reads return. The till is a member of the fixture, so each test gets its own store, and
// SetUp stops a test whose till is not ready. The main test follows one document through create,
// status changes, approval and two conversions, each step relying on the state left by the one
// before. The others check a refused create and the empty dashboard. The clock is not pinned here,
// so times are checked by shape and not by value.
class InvoicingDocumentsTill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(till_.ready()); }
  // A status other than 200 is reported with the path and body, but the test goes on and the body
  // is still parsed.
  Json get(const std::string& path) {
    TestResponse answer = till_.send("GET", path);
    EXPECT_EQ(answer.status, 200u) << path << ": " << answer.body;
    return json_of(answer);
  }
  OnboardedTill till_{6};
};

// The lines of a record as the screen reads them, without ids and times.
Json line_values(const Json& lines) {
  // Leaving out the ids lets the same expected list serve for the document's lines and for the
  // invoice's items, which get ids of their own.
  Json picked = Json::array();
  for (const Json& line : lines) {
    // The six members must be present in each line, because reading a missing member of a const
    // Json is undefined.
    picked.push_back({{"description", line["description"]}, {"quantity", line["quantity"]},
                      {"unitPrice", line["unitPrice"]}, {"taxRate", line["taxRate"]},
                      {"lineTotal", line["lineTotal"]}, {"billableKind", line["billableKind"]}});
  }
  return picked;
}

TEST_F(InvoicingDocumentsTill, DocumentsAreCreatedMovedAndConvertedIntoInvoices) {
  // The second item has a name but no description, quantity or price, which exercises the
  // fallbacks: the name becomes the description, the quantity 1 and the price 0.
  TestResponse created = till_.send("POST", "/api/invoicing/documents", R"({"id":"mine",
      "requiresApproval":true,"items":[{"description":"Design","quantity":2,"unitPrice":50},
      {"name":"Travel"}]})");
  ASSERT_EQ(created.status, 201u) << created.body;
  const std::string id = json_of(created).value("id", "");
  ASSERT_FALSE(id.empty());
  // The create route gives the document its own id and ignores the one sent, so the later paths
  // must use the id from the answer.
  EXPECT_NE(id, "mine");
  const std::string path = "/api/invoicing/documents/" + id;

  Json document = get(path);
  const std::string number = document.value("documentNumber", "");
  EXPECT_EQ(number.rfind("QUOTE-", 0), 0u) << number;
  // The default number is the prefix of 6 characters plus a UTC time of 20, so 26 in all.
  EXPECT_EQ(number.size(), 6u + std::string("2026-03-14T09:26:53Z").size()) << number;
  EXPECT_EQ(document["documentType"], "quote");
  EXPECT_EQ(document["status"], "draft");
  // Sending requiresApproval as true does not change the approval status.
  EXPECT_EQ(document["approvalStatus"], "not_required");
  EXPECT_EQ(document["currency"], "PKR");
  // Totals are not worked out from the lines: 2 at 50 would be 100, yet the document total and the
  // line total both stay 0.
  EXPECT_EQ(document["totalAmount"], 0);
  EXPECT_EQ(document.value("portalToken", "").size(), 36u);
  const Json expected_lines = Json::parse(R"([
      {"description":"Design","quantity":2,"unitPrice":50,"taxRate":0,"lineTotal":0,
       "billableKind":"item"},
      {"description":"Travel","quantity":1,"unitPrice":0,"taxRate":0,"lineTotal":0,
       "billableKind":"item"}])");
  EXPECT_EQ(line_values(document["lines"]), expected_lines);
  // The same lines are answered under both names.
  EXPECT_EQ(document["items"], document["lines"]);

  struct Move {
    const char* route;
    const char* body;
    const char* status;
  };
  // The moves run in order on one document. A missing or blank status means sent, and the void in
  // between makes the blank case a real change, which also shows that a void document can be moved
  // again.
  for (const Move& move : {Move{"/status", "{}", "sent"}, Move{"/status", R"({"status":"void"})",
                                                               "void"},
                           Move{"/status", R"({"status":"  "})", "sent"},
                           Move{"/approve", "{}", "approved"}}) {
    TestResponse moved = till_.send("POST", path + move.route, move.body);
    ASSERT_EQ(moved.status, 200u) << move.body << ": " << moved.body;
    EXPECT_EQ(json_of(moved)["status"], move.status) << move.body;
    Json after = get(path);
    EXPECT_EQ(after["status"], move.status);
    EXPECT_EQ(after["lines"], document["lines"]) << "the lines keep their ids";
    // Approving changes the status alone: the approval status, time and approver stay as they were
    // at creation.
    EXPECT_EQ(after["approvalStatus"], "not_required");
    EXPECT_EQ(after["approvedAt"], nullptr);
    EXPECT_EQ(after["approvedBy"], nullptr);
    EXPECT_EQ(after["portalToken"], document["portalToken"]);
  }
  TestResponse unknown = till_.send("POST", "/api/invoicing/documents/nope/status", "{}");
  EXPECT_EQ(unknown.status, 404u);
  // The status route answers an unknown document with an empty body, while the conversion route
  // further down answers with an error object.
  EXPECT_EQ(unknown.body, "");
  // The document exists here, so the 400 comes from the malformed body.
  EXPECT_EQ(till_.send("POST", path + "/status", "{").status, 400u);

  TestResponse first = till_.send("POST", path + "/convert-to-invoice", "{}");
  ASSERT_EQ(first.status, 200u) << first.body;
  const Json invoice = json_of(first);
  const std::string invoice_id = invoice.value("id", "");
  EXPECT_EQ(invoice["notes"], "Converted from " + number);
  // The document was created without a due date, yet the invoice has one.
  EXPECT_TRUE(invoice["dueDate"].is_string());
  EXPECT_EQ(line_values(invoice["items"]), expected_lines);
  // The items are new rows with new ids, so the document keeps its own lines.
  for (size_t i = 0; i < 2; ++i) EXPECT_NE(invoice["items"][i]["id"], document["lines"][i]["id"]);
  Json converted = get(path);
  EXPECT_EQ(converted["status"], "converted");
  EXPECT_EQ(converted["convertedInvoiceId"], invoice_id);
  // Reading the invoice back through its own route shows that it was stored and not merely
  // answered. Its amounts are 0, like the document's.
  Json stored = get("/api/invoices/" + invoice_id);
  EXPECT_EQ(stored["items"].size(), 2u);
  EXPECT_EQ(stored["status"], 1);
  EXPECT_EQ(stored["totalAmount"], 0);
  EXPECT_EQ(stored["subtotalAmount"], 0);

  // A second conversion makes a second invoice; the first keeps its items.
  TestResponse second = till_.send("POST", path + "/convert-to-invoice", "{}");
  ASSERT_EQ(second.status, 200u) << second.body;
  EXPECT_NE(json_of(second)["id"], invoice_id);
  // Comparing whole items, ids included, shows that the second conversion neither moved nor
  // rewrote the first invoice's rows.
  EXPECT_EQ(get("/api/invoices/" + invoice_id)["items"], stored["items"]);
  EXPECT_EQ(get("/api/invoices/" + json_of(second).value("id", ""))["items"].size(), 2u);

  TestResponse missing = till_.send("POST", "/api/invoicing/documents/nope/convert-to-invoice", "{}");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(json_of(missing)["error"], "document_not_found");
  EXPECT_EQ(json_of(missing)["message"], "Invoicing document not found.");
}

TEST_F(InvoicingDocumentsTill, ACreateWithARefusedLineStoresNothing) {
  // The trigger makes the store itself refuse one line by its description, which gives a write
  // failure in the middle of a create without any special support in the till.
  auto ran = execute_sql(till_.scope_dir(),
                         "CREATE TRIGGER refuse_bad_line BEFORE INSERT ON invoicing_document_lines "
                         "WHEN NEW.description = 'bad' BEGIN SELECT RAISE(ABORT, 'bad lines are "
                         "refused'); END",
                         {});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  // The acceptable line comes first, so the create fails with part of its work already under way.
  TestResponse refused = till_.send("POST", "/api/invoicing/documents",
                                    R"({"items":[{"description":"ok"},{"description":"bad"}]})");
  EXPECT_GE(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "industry_record_write_failed");
  // The text raised by the trigger reaches the caller unchanged.
  EXPECT_EQ(json_of(refused)["message"], "bad lines are refused");
  // No document row is left, so the refused line took the whole document with it.
  EXPECT_EQ(store_rows(till_, "SELECT COUNT(*) AS n FROM invoicing_documents"),
            Json::parse(R"([{"n":0}])"));
}

TEST_F(InvoicingDocumentsTill, TheDashboardAnswersOnAnEmptyStore) {
  TestResponse answer = till_.send("GET", "/api/invoicing/dashboard/phase14");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  // The route must return the same text, byte for byte, as a direct call of the dashboard function
  // on an empty store.
  EXPECT_EQ(answer.body,
            R"({"ar":{"currentAmount":0.0,"openInvoiceCount":0,"overdueAmount":0.0},)"
            R"("collectionRate":100,"documents":[],)"
            R"("recurringForecast":{"activeTemplateCount":0,"forecastAmount":0}})");
}

}  // namespace
}  // namespace pos
