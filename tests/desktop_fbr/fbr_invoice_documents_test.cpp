// The fiscal-invoice view that receipts and the order view show of an `fbr_invoices` row, the row
// of a new invoice, the attempts written into it and its log summary.
#include "core/desktop_fbr/fbr_invoice_documents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pos {
namespace {

// The full comparison shows which members leave the row: orderId and totalAmount do not appear in
// the view. The hint becomes the usin, and the QR payload is the invoice number when there is one.
TEST(FbrInvoiceView, ShowsTheRowWithItsUsinAndQrPayload) {
  Json submitted = {{"orderId", "o-1"},
                    {"status", 2},
                    {"fbrInvoiceNumber", "INV-1"},
                    {"attempts", 3},
                    {"posId", "POS-9"},
                    {"errorMessage", nullptr},
                    {"submittedAt", "2026-01-01T00:00:00Z"},
                    {"totalAmount", 10}};
  EXPECT_EQ(fbr_invoice_view(submitted, "R-1"), (Json{{"attempts", 3},
                                                      {"errorMessage", nullptr},
                                                      {"invoiceNumber", "INV-1"},
                                                      {"posId", "POS-9"},
                                                      {"qrPayload", "INV-1"},
                                                      {"status", "Submitted"},
                                                      {"submittedAt", "2026-01-01T00:00:00Z"},
                                                      {"usin", "R-1"}}));

  // Each case checks one member of the view, so a row needs only the fields that member depends
  // on.
  struct Case {
    Json record;
    std::optional<std::string> hint;
    const char* key;
    Json expected;
  };
  // A missing invoice number lets the QR payload fall back to the usin, but an empty one is kept
  // and gives "". The usin is the hint unless that is absent or blank, then the order id if it is
  // text, else "". A usable hint is not trimmed: " R-2 " stays as it is. Status and attempts count
  // only as JSON integers, so 2.0 and "2" read as Pending and an attempts value of 2.0 reads as 0,
  // while posId passes through with its type.
  const std::vector<Case> cases = {
      {{{"orderId", "o-1"}}, "R-1", "invoiceNumber", nullptr},
      {{{"orderId", "o-1"}}, "R-1", "qrPayload", "R-1"},
      {{{"orderId", "o-1"}, {"fbrInvoiceNumber", ""}}, "R-1", "qrPayload", ""},
      {{{"orderId", "o-1"}}, "   ", "usin", "o-1"},
      {{{"orderId", "o-1"}}, std::nullopt, "qrPayload", "o-1"},
      {{{"orderId", "o-1"}}, " R-2 ", "usin", " R-2 "},
      {{{"orderId", 5}}, std::nullopt, "usin", ""},
      {Json::object(), std::nullopt, "status", "Pending"},
      {{{"status", 1}}, std::nullopt, "status", "Pending"},
      {{{"status", 3}}, std::nullopt, "status", "Failed"},
      {{{"status", 4}}, std::nullopt, "status", "Skipped"},
      {{{"status", 2.0}}, std::nullopt, "status", "Pending"},
      {{{"status", "2"}}, std::nullopt, "status", "Pending"},
      {{{"attempts", 2.0}}, std::nullopt, "attempts", 0},
      {{{"posId", 12}}, std::nullopt, "posId", 12},
      {"not a row", "R-3", "usin", "R-3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fbr_invoice_view(c.record, c.hint)[c.key], c.expected) << c.record << " " << c.key;
  }
}

// Sets only the POS id, the one configuration value that these tests expect to see in the record;
// the rest keeps its defaults.
FiscalSubmissionConfig pos_config(std::string pos_id) {
  FiscalSubmissionConfig config;
  config.pos_id = std::move(pos_id);
  return config;
}

// Leaves success, the invoice numbers and the response message at their defaults. The response
// code stays "500" whatever error text is passed, so "HTTP 502" below still records "500".
FiscalSubmissionOutcome failed(std::string error) {
  FiscalSubmissionOutcome outcome;
  outcome.error_message = std::move(error);
  outcome.http_status = 500;
  outcome.response_code = "500";
  return outcome;
}

// Puts the same number in both invoice number fields, so passing nothing models an accepted
// submission that came back without a number.
FiscalSubmissionOutcome accepted(std::optional<std::string> number) {
  FiscalSubmissionOutcome outcome;
  outcome.success = true;
  outcome.http_status = 200;
  outcome.fbr_invoice_number = number;
  outcome.response_invoice_number = number;
  outcome.response_code = "100";
  outcome.response_message = "Invoice received";
  return outcome;
}

// Amounts are stored as text with two decimals, so 117.5 becomes "117.50" and 17 becomes "17.00".
// The one timestamp fills both createdAt and updatedAt, the user fills both createdBy and
// updatedBy, and everything an attempt would supply starts as null, with attempts at 0.
TEST(FbrInvoiceRecord, NewRecordIsPendingWithTwoDecimalTexts) {
  EXPECT_EQ(new_fbr_invoice_record("t-1", "o-1", 117.5, 17, "u-1", "2025-03-01T10:15:30Z", "f-1"),
            (Json{{"id", "f-1"},
                  {"tenantId", "t-1"},
                  {"orderId", "o-1"},
                  {"status", 1},
                  {"invoiceType", 1},
                  {"totalAmount", "117.50"},
                  {"taxAmount", "17.00"},
                  {"fbrInvoiceNumber", nullptr},
                  {"posId", nullptr},
                  {"errorMessage", nullptr},
                  {"attempts", 0},
                  {"lastAttemptAt", nullptr},
                  {"nextRetryAt", nullptr},
                  {"submittedAt", nullptr},
                  {"responseCode", nullptr},
                  {"responseMessage", nullptr},
                  {"responseInvoiceNumber", nullptr},
                  {"createdAt", "2025-03-01T10:15:30Z"},
                  {"createdBy", "u-1"},
                  {"updatedAt", "2025-03-01T10:15:30Z"},
                  {"updatedBy", "u-1"}}));
}

// The outcomes are applied one after another to the same record, so each block of checks depends
// on what the earlier calls left there. Moving a call changes the expected counts and the values
// that survive.
TEST(FbrInvoiceRecord, AttemptsMoveTheRecordThroughItsStatuses) {
  Json record = new_fbr_invoice_record("t-1", "o-1", 118, 17, "u-1", "2025-03-01T10:00:00Z", "f-1");
  apply_submission_outcome(record, pos_config("P-1"), failed("HTTP 500"), "2025-03-01T10:00:01Z");
  apply_submission_outcome(record, pos_config("P-2"), failed("HTTP 502"), "2025-03-01T10:05:00Z");
  // Each call adds one whatever its outcome: 0 for the new record, then 1 and 2.
  EXPECT_EQ(record["attempts"], 2);
  EXPECT_EQ(record["status"], 3);
  // A failure sets the retry time to the time of the attempt itself, with no delay added, so the
  // invoice is due again at once.
  EXPECT_EQ(record["nextRetryAt"], "2025-03-01T10:05:00Z");
  EXPECT_EQ(record["lastAttemptAt"], record["nextRetryAt"]);
  EXPECT_EQ(record["updatedAt"], "2025-03-01T10:05:00Z");
  EXPECT_EQ(record["errorMessage"], "HTTP 502");
  // The POS id is rewritten on each attempt, so the record shows the one used last.
  EXPECT_EQ(record["posId"], "P-2");
  EXPECT_EQ(record["responseCode"], "500");
  EXPECT_TRUE(record["submittedAt"].is_null());

  apply_submission_outcome(record, pos_config("P-2"), accepted("INV-9"), "2025-03-01T10:10:00Z");
  EXPECT_EQ(record["attempts"], 3);
  EXPECT_EQ(record["status"], 2);
  // Success clears the error and the retry time left by the failures; otherwise a submitted
  // invoice would still look due for another try.
  EXPECT_TRUE(record["errorMessage"].is_null());
  EXPECT_TRUE(record["nextRetryAt"].is_null());
  EXPECT_EQ(record["submittedAt"], "2025-03-01T10:10:00Z");
  EXPECT_EQ(record["fbrInvoiceNumber"], "INV-9");
  EXPECT_EQ(record["responseInvoiceNumber"], "INV-9");
  EXPECT_EQ(record["responseMessage"], "Invoice received");
  // Attempts move updatedAt but leave the creation time alone.
  EXPECT_EQ(record["createdAt"], "2025-03-01T10:00:00Z");

  // A later failure keeps the number and the submission time; its answer replaces the last one.
  apply_submission_outcome(record, pos_config("P-2"), failed("HTTP 500"), "2025-03-01T10:15:00Z");
  EXPECT_EQ(record["fbrInvoiceNumber"], "INV-9");
  EXPECT_EQ(record["submittedAt"], "2025-03-01T10:10:00Z");
  // The failed outcome carries no message or number of its own, and these fields follow the latest
  // answer, so the earlier "Invoice received" is gone.
  EXPECT_TRUE(record["responseMessage"].is_null());
  EXPECT_TRUE(record["responseInvoiceNumber"].is_null());

  // Success does overwrite the invoice number, even with nothing: INV-9 is kept through the
  // failure above but lost here.
  apply_submission_outcome(record, pos_config("P-2"), accepted(std::nullopt), "2025-03-01T10:20:00Z");
  EXPECT_TRUE(record["fbrInvoiceNumber"].is_null());

  // A count that is not an integer is taken as 0, so the text "4" becomes 1 and not 5.
  Json odd = {{"attempts", "4"}};
  apply_submission_outcome(odd, pos_config("P-1"), failed("x"), "2025-03-01T10:00:00Z");
  EXPECT_EQ(odd["attempts"], 1);
  // A record that is not an object is left exactly as it was; no members are added and nothing is
  // thrown.
  Json not_a_row = Json::array();
  apply_submission_outcome(not_a_row, pos_config("P-1"), failed("x"), "2025-03-01T10:00:00Z");
  EXPECT_EQ(not_a_row, Json::array());
}

TEST(FbrInvoiceRecord, DescribesItselfInOneLine) {
  // The UTF-8 bytes of U+2026, written as escapes so that the source file's encoding does not
  // matter.
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    Json record;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"orderId", "o-1"},
        {"status", 3},
        {"attempts", 2},
        {"posId", "P-1"},
        {"fbrInvoiceNumber", "INV-1"},
        {"errorMessage", "HTTP 500"},
        {"responseCode", "500"},
        {"responseMessage", "down"}},
       "order_id=o-1 status=Failed attempts=2 pos_id=P-1 fbr_invoice_number=INV-1 error_message=HTTP 500 "
       "response_code=500 response_message=down"},
      {{{"orderId", "o-1"}},
       "order_id=o-1 status=Unknown attempts=0 pos_id=<none> fbr_invoice_number=<none> error_message=<none> "
       "response_code=<none> response_message=<none>"},
      {{{"status", 7}, {"attempts", 2.0}, {"posId", 12}},
       "order_id=<unknown> status=Pending attempts=0 pos_id=<none> fbr_invoice_number=<none> error_message=<none> "
       "response_code=<none> response_message=<none>"},
      {{{"orderId", "o-2"}, {"status", 2}, {"responseMessage", std::string(1000, 'm')}},
       "order_id=o-2 status=Submitted attempts=0 pos_id=<none> fbr_invoice_number=<none> error_message=<none> "
       "response_code=<none> response_message=" +
           std::string(800, 'm') + ellipsis + "(+200 chars)"},
      {"not a row",
       "order_id=<unknown> status=Unknown attempts=0 pos_id=<none> fbr_invoice_number=<none> error_message=<none> "
       "response_code=<none> response_message=<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe_fbr_invoice_record(c.record), c.expected) << c.record;

  // The view and the log read a missing status differently.
  EXPECT_EQ(fbr_invoice_view(Json{{"orderId", "o-1"}}, std::nullopt)["status"], "Pending");
}

}  // namespace
}  // namespace pos
