// The receipt of a stored order over the till's API: the document's members and sources, the
// money and status rules on stored orders, and the answers for unknown orders and print requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api_runtime/orders/receipt_till_fixture.h"

namespace pos {
namespace {

using ReceiptRoutesTest = testing_support::ReceiptTillTest;

// The names must stay in byte order, since the body is compared with this list position by
// position. A new member of the document belongs here and in the count of 40 that
// ReceiptDocumentTest expects.
const std::vector<std::string> kReceiptKeys = {"address",
                                               "amountPaid",
                                               "amountTendered",
                                               "businessName",
                                               "cashierName",
                                               "change",
                                               "date",
                                               "deliveryCharge",
                                               "discount",
                                               "fbrInvoice",
                                               "guestCount",
                                               "id",
                                               "items",
                                               "orderId",
                                               "orderType",
                                               "paperWidthMm",
                                               "paymentMethod",
                                               "paymentMethodLabel",
                                               "paymentStatus",
                                               "payments",
                                               "phone",
                                               "receiptFooterText",
                                               "receiptHeaderText",
                                               "receiptLogoDataUrl",
                                               "receiptNumber",
                                               "registerName",
                                               "revenueAuthority",
                                               "revenueAuthorityEnabled",
                                               "revenueAuthorityFee",
                                               "seatLabel",
                                               "serviceCharge",
                                               "storeAddress",
                                               "storeName",
                                               "storePhone",
                                               "subtotal",
                                               "tableName",
                                               "tax",
                                               "tenantName",
                                               "total",
                                               "visit"};

// Follows one sale from its stored rows to the answer, then changes the rows and asks again to
// show which values are read afresh for each receipt.
TEST_F(ReceiptRoutesTest, ACashSaleHasTheWholeDocumentWithItsSources) {
  add_product("p-1", "S-1");
  std::string order = add_order({{"total_amount", "750"},
                                 {"subtotal_amount", "750"},
                                 {"amount_paid", "1000"},
                                 {"receipt_number", "R-750"}});
  add_line(order, "p-1", "Tea", "3", "250");
  // The customer hands over 1000 for 750 and gets 250 back; the three figures are stored in that
  // order after the method.
  add_payment(order, 1, "750", "1000", "250");

  testing_support::TestResponse answer = send("GET", "/api/orders/" + order + "/receipt");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8");
  // The members as the body writes them, in byte order of the key.
  std::vector<std::string> written;
  // OrderedJson keeps the members in the order of the body. The plain Json type sorts its keys, so
  // it would hide a wrong order.
  OrderedJson in_written_order = OrderedJson::parse(answer.body);
  for (const auto& member : in_written_order.items()) written.push_back(member.key());
  EXPECT_EQ(written, kReceiptKeys);

  Json document = json_of(answer);
  EXPECT_EQ(document["businessName"], "Test Shop");
  EXPECT_EQ(document["tenantName"], "Test Shop");
  EXPECT_EQ(document["cashierName"], "Local Cashier");
  EXPECT_EQ(document["paperWidthMm"], 80);
  EXPECT_TRUE(document["paperWidthMm"].is_number_integer());
  // Computed and float members are written with a fraction.
  EXPECT_NE(answer.body.find("\"amountTendered\":1000.0,"), std::string::npos) << answer.body;
  // These checks read the raw body because a parsed 250 and 250.0 compare equal, and the fraction
  // would go unnoticed.
  EXPECT_NE(answer.body.find("\"change\":250.0,"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("\"paymentMethod\":1.0,"), std::string::npos) << answer.body;
  EXPECT_EQ(document["paymentMethodLabel"], "Cash");
  EXPECT_EQ(document["paymentStatus"], "Paid");
  EXPECT_EQ(document["revenueAuthority"], 1);
  EXPECT_EQ(document["revenueAuthorityEnabled"], false);
  EXPECT_TRUE(document["fbrInvoice"].is_null());
  EXPECT_EQ(document["id"], order);
  EXPECT_EQ(document["orderId"], order);
  EXPECT_EQ(document["receiptNumber"], "R-750");
  EXPECT_TRUE(document["tableName"].is_null());
  ASSERT_EQ(document["items"].size(), 1u);
  EXPECT_EQ(document["items"][0]["itemCode"], "S-1");
  EXPECT_EQ(document["items"][0]["name"], "Tea");
  EXPECT_EQ(document["items"][0]["total"], 750.0);
  ASSERT_EQ(document["payments"].size(), 1u);
  // The payments are passed on with their stored figures; the computed change of the sale is the
  // separate top-level member.
  EXPECT_EQ(document["payments"][0]["changeAmount"], 250);

  // The register's fiscal switch is read from its settings row on every receipt.
  run("UPDATE hardware_configs SET fbr_enabled = 1 WHERE register_id = ?1", {register_});
  // The same order gave false above, so the switch belongs to the register's current settings and
  // not to the sale.
  EXPECT_EQ(receipt(order)["revenueAuthorityEnabled"], true);

  // A delisted product leaves its line on the receipt, without a code.
  run("DELETE FROM products WHERE id = 'p-1'");
  // The item code is looked up in the products when the receipt is built, while the name is stored
  // on the order line. That is why the name survives the deletion and the code becomes null.
  Json after = receipt(order);
  ASSERT_EQ(after["items"].size(), 1u);
  EXPECT_TRUE(after["items"][0]["itemCode"].is_null());
  EXPECT_EQ(after["items"][0]["productName"], "Tea");
}

// The document builder has its own tests on loose input; here the same rules must hold for amounts
// stored as text and for the invoice rows beside the order.
TEST_F(ReceiptRoutesTest, StoredOrdersGiveTheirTenderStatusAndFiscalFigures) {
  std::string card =
      add_order({{"total_amount", "750"}, {"subtotal_amount", "750"}, {"amount_paid", "800"}});
  add_payment(card, 2, "750");
  Json card_receipt = receipt(card);
  // A card payment alone counts as no tender. The change then comes from the order itself: 800
  // paid - 750 total = 50.
  EXPECT_TRUE(card_receipt["amountTendered"].is_null());
  EXPECT_EQ(card_receipt["change"], 50.0);
  EXPECT_EQ(card_receipt["paymentMethod"], 2.0);
  EXPECT_EQ(card_receipt["paymentMethodLabel"], "Card");

  // The amount is kept as text because that is how add_order takes its columns.
  struct StatusCase {
    int status;
    const char* amount_paid;
    const char* expected;
  };
  // At status 1 the amount paid decides, compared to the cent: 99.996 rounds to 100.00 and covers
  // the total, 99.99 does not. At status 2 it decides between Void, when money had been taken, and
  // Cancelled, when none had.
  for (const StatusCase& c : {StatusCase{1, "99.996", "Paid"}, StatusCase{1, "99.99", "Unpaid"},
                              StatusCase{2, "50", "Void"}, StatusCase{2, "0", "Cancelled"}}) {
    std::string order = add_order({{"total_amount", "100"},
                                   {"subtotal_amount", "100"},
                                   {"amount_paid", c.amount_paid},
                                   {"status", std::to_string(c.status)}});
    EXPECT_EQ(receipt(order)["paymentStatus"], c.expected) << c.status << " " << c.amount_paid;
  }

  // A numbered invoice whose total carries the authority's fee raises the receipt's total.
  std::string numbered = add_order({{"total_amount", "1000"},
                                    {"subtotal_amount", "1000"},
                                    {"amount_paid", "1000"},
                                    {"receipt_number", "R-F1"}});
  add_invoice(numbered, 2, "INV-1", "1001");
  // The fee is 1001 - 1000 = 1, and it is added to the order's total of 1000.
  Json fiscal = receipt(numbered);
  EXPECT_EQ(fiscal["revenueAuthorityFee"], 1.0);
  EXPECT_EQ(fiscal["total"], 1001.0);
  // The whole object is compared, so an extra or missing member fails too. The QR payload is the
  // invoice number, and usin is the order's receipt number.
  EXPECT_EQ(fiscal["fbrInvoice"], (Json{{"attempts", 1},
                                        {"errorMessage", nullptr},
                                        {"invoiceNumber", "INV-1"},
                                        {"posId", nullptr},
                                        {"qrPayload", "INV-1"},
                                        {"status", "Submitted"},
                                        {"submittedAt", nullptr},
                                        {"usin", "R-F1"}}));

  // The fee is what the invoice adds beyond the order's own sum, tip and charges included.
  std::string tipped = add_order({{"total_amount", "1000"},
                                  {"subtotal_amount", "990"},
                                  {"tip_amount", "10"},
                                  {"discount_amount", "0.5"},
                                  {"tax_amount", "0.5"}});
  // The order's own sum is 990 + 10 tip - 0.5 discount + 0.5 tax = 1000, so the fee is 1001.25 -
  // 1000 = 1.25. Measured against the subtotal alone it would come out as 11.25.
  add_invoice(tipped, 2, "INV-2", "1001.25");
  Json with_tip = receipt(tipped);
  EXPECT_EQ(with_tip["revenueAuthorityFee"], 1.25);
  EXPECT_EQ(with_tip["total"], 1001.25);
  // This order has no receipt number, so usin falls back to the order id.
  EXPECT_EQ(with_tip["fbrInvoice"]["usin"], tipped);

  // Until the authority numbers it, the invoice shows but the fee does not.
  std::string blank =
      add_order({{"total_amount", "1000"}, {"subtotal_amount", "1000"}, {"amount_paid", "1000"}});
  // A number made of spaces counts as no number. The invoice total of 1001 is then ignored and the
  // receipt stays at 1000, although the blank number itself is shown unchanged.
  add_invoice(blank, 2, "  ", "1001");
  Json unnumbered = receipt(blank);
  EXPECT_EQ(unnumbered["revenueAuthorityFee"], 0.0);
  EXPECT_EQ(unnumbered["total"], 1000.0);
  EXPECT_EQ(unnumbered["fbrInvoice"]["invoiceNumber"], "  ");
  EXPECT_EQ(unnumbered["fbrInvoice"]["usin"], blank);

  // An order without lines or payments must give empty arrays, not null, and "Receipt" in place of
  // a number.
  std::string empty = add_order();
  Json bare = receipt(empty);
  EXPECT_EQ(bare["items"], Json::array());
  EXPECT_EQ(bare["payments"], Json::array());
  EXPECT_EQ(bare["receiptNumber"], "Receipt");
}

// The unknown id is tried on the document, on its text, HTML and PDF forms and on the print
// request, since they all have to refuse it in the same way.
TEST_F(ReceiptRoutesTest, UnknownOrdersAnswerAnEmpty404AndPrintRequestsEchoTheDecodedId) {
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/orders/nope/receipt"},
           {"GET", "/api/orders/nope/receipt.escpos"},
           {"GET", "/api/orders/nope/receipt/html"},
           {"GET", "/api/orders/nope/receipt.pdf"},
           {"POST", "/api/orders/nope/receipt/print"}}) {
    testing_support::TestResponse answer = send(method, target);
    EXPECT_EQ(answer.status, 404u) << target << ": " << answer.body;
    EXPECT_EQ(answer.body, "") << target;
    // The JSON content type stays even though the body is empty, and it applies to the text, HTML
    // and PDF paths as well.
    EXPECT_EQ(answer.header("Content-Type"), "application/json; charset=utf-8") << target;
  }

  add_order({{"id", "A-1"}});
  // %2D is an encoded "-", so the order A-1 is found only if the id is decoded before the lookup.
  testing_support::TestResponse printed = send("POST", "/api/orders/A%2D1/receipt/print");
  ASSERT_EQ(printed.status, 200u) << printed.body;
  // The body is compared as text, which fixes the order of the members and the absence of spaces.
  // The id comes back decoded, not as it stood in the path.
  EXPECT_EQ(printed.body,
            R"({"accepted":true,"message":"Receipt print request accepted by desktop API.",)"
            R"("orderId":"A-1"})");
}

}  // namespace
}  // namespace pos
