// The fiscal-invoice view that receipts and the order view show of an `fbr_invoices` row.
#include "core/desktop_fbr/fbr_invoice_documents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pos {
namespace {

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

  struct Case {
    Json record;
    std::optional<std::string> hint;
    const char* key;
    Json expected;
  };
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

}  // namespace
}  // namespace pos
