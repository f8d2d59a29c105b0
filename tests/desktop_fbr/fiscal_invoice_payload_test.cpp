// The document a paid sale is filed with, and the check that refuses one whose lines are missing.
#include "core/desktop_fbr/fiscal_invoice_payload.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace pos {
namespace {

// The default fee of 1 adds a fee line and raises the bill by 1, which is why the expected totals
// below sit 1 above the order's own. Nothing is sent in these tests, so the post URL is never
// contacted.
FiscalSubmissionConfig fbr_config(std::string pos_id = "12345", double fee = 1) {
  FiscalSubmissionConfig config;
  config.pos_id = std::move(pos_id);
  config.bearer_token = "tok-5";
  config.post_url = "http://127.0.0.1:1/api/IMSFiscal/GetInvoiceNumberByModel";
  config.pos_fee_amount = fee;
  return config;
}

// The figures agree with each other: 100 before tax, 17 tax at a rate of 0.17, 117 in total. Tests
// change one of them to break or restore that balance. The extra braces around the line and the
// payment matter, because without them the JSON library would build an object instead of a list
// holding one object.
Json tea_order() {
  return {{"items", {{{"productId", "p-1"}, {"productName", "Tea"}, {"quantity", 2}, {"lineTotal", 100},
                      {"taxRate", 0.17}}}},
          {"subtotalAmount", 100},
          {"taxAmount", 17},
          {"totalAmount", 117},
          {"discountAmount", 0},
          {"payments", {{{"method", 1}}}}};
}

// Invoice number, time and invoice type are fixed here, so payloads differ only through the config
// and the order.
Json build(const FiscalSubmissionConfig& config, const Json& order) {
  return build_fiscal_invoice_payload(config, order, "R-1", "2025-03-01 10:15:30", 1);
}

TEST(FiscalInvoicePayload, TheSampleSaleDumpsExactlyAndPasses) {
  Json payload = build(fbr_config(), tea_order());
  // Comparing the dumped text pins what a value comparison would miss: the alphabetical member
  // order and whether a number is written as 0 or 0.0. The tea line gives 100 + 17 = 117 and the
  // fee line adds 1, so TotalBillAmount is 118 and TotalSaleValue 101. TotalQuantity stays 2.0, as
  // the fee line is not counted in it.
  EXPECT_EQ(
      payload.dump(),
      R"({"DateTime":"2025-03-01 10:15:30","Discount":0.0,"FurtherTax":0,"InvoiceNumber":"","InvoiceType":1,)"
      R"("Items":[{"Discount":0,"FurtherTax":0,"InvoiceType":1,"ItemCode":"p-1","ItemName":"Tea","PCTCode":"00000000",)"
      R"("Quantity":2.0,"RefUSIN":null,"SaleValue":100.0,"TaxCharged":17.0,"TaxRate":17.0,"TotalAmount":117.0},)"
      R"({"Discount":0,"FurtherTax":0,"InvoiceType":1,"ItemCode":"REVENUE_AUTHORITY_FEE",)"
      R"("ItemName":"Revenue Authority Fee","PCTCode":"00000000","Quantity":1,"RefUSIN":null,"SaleValue":1.0,)"
      R"("TaxCharged":0,"TaxRate":0,"TotalAmount":1.0}],"POSID":12345,"PaymentMode":1,"RefUSIN":null,)"
      R"("TotalBillAmount":118.0,"TotalQuantity":2.0,"TotalSaleValue":101.0,"TotalTaxCharged":17.0,"USIN":"R-1"})");
  EXPECT_EQ(check_fiscal_totals(payload, fiscal_order_charges(tea_order())), std::nullopt);
}

// The header's bill must equal the sum of the lines, less the order discount, plus the order's
// charges. With a discount of 17 and a total of 100, the header says 100 + 1 = 101 and the lines
// say 118 - 17 = 101, so it passes. Without the recorded discount the same header is 101 against
// 118 and is refused.
TEST(FiscalInvoicePayload, TotalsCheckReconcilesDiscountsAndCharges) {
  const std::string refused = "Invoice lines do not reconcile with its totals: header TotalBillAmount ";
  const std::string missing =
      ". Refusing to file an un-itemised invoice; the order's line items are missing locally.";
  // `changes` replaces members of the tea order, and an empty `expected` means the payload is
  // accepted.
  struct Case {
    const char* name;
    Json changes;
    double fee;
    std::optional<std::string> expected;
  };
  // A gap of 0.04 passes and one of 0.06 does not, so small rounding differences are tolerated.
  // The line count in the message leaves out the fee line: with no items it reads 0 although the
  // fee still contributes 1.00. A charge stored as text counts as 0, so 122 + 1 = 123 no longer
  // matches 118.
  const std::vector<Case> cases = {
      {"discount not on the lines", {{"totalAmount", 100}}, 1,
       refused + "101.00 vs 118.00 across 1 item line(s) (difference -17.00)" + missing},
      {"order discount", {{"totalAmount", 100}, {"discountAmount", 17}}, 1, std::nullopt},
      {"service charge", {{"totalAmount", 122}, {"serviceChargeAmount", 5}}, 1, std::nullopt},
      {"delivery and service charges", {{"totalAmount", 125}, {"serviceChargeAmount", 5}, {"deliveryChargeAmount", 3}},
       1, std::nullopt},
      {"charge as text counts 0", {{"totalAmount", 122}, {"serviceChargeAmount", "5"}}, 1,
       refused + "123.00 vs 118.00 across 1 item line(s) (difference 5.00)" + missing},
      {"lines missing behind a discount", {{"totalAmount", 90}, {"discountAmount", 17}}, 1,
       refused + "91.00 vs 101.00 across 1 item line(s) (difference -10.00)" + missing},
      {"difference 0.04", {{"totalAmount", 117.04}}, 1, std::nullopt},
      {"difference 0.06", {{"totalAmount", 117.06}}, 1,
       refused + "118.06 vs 118.00 across 1 item line(s) (difference 0.06)" + missing},
      {"lines missing", {{"items", Json::array()}}, 1,
       refused + "118.00 vs 1.00 across 0 item line(s) (difference 117.00)" + missing},
      {"no lines, total 0, no fee", {{"items", Json::array()}, {"totalAmount", 0}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    Json order = tea_order();
    // update() overwrites whole top-level members, so an empty `items` list replaces the tea line
    // instead of merging with it.
    order.update(c.changes);
    Json payload = build(fbr_config("12345", c.fee), order);
    // Charges are read from the order and passed in separately, because the payload does not carry
    // them.
    EXPECT_EQ(check_fiscal_totals(payload, fiscal_order_charges(order)), c.expected) << c.name;
    // A fee of 0 adds no fee line at all, so an order without items files an empty list, and 0
    // against 0 reconciles.
    if (c.fee == 0) {
      EXPECT_TRUE(payload["Items"].empty()) << c.name;
    }
  }

  // Charges reconcile the bill; they never become a line of the payload.
  Json charged = tea_order();
  charged.update({{"totalAmount", 122}, {"serviceChargeAmount", 5}});
  // The two payloads may differ only in the bill: 122 + 1 = 123 instead of 118.
  EXPECT_EQ(build(fbr_config(), charged), [] {
    Json plain = build(fbr_config(), tea_order());
    plain["TotalBillAmount"] = 123.0;
    return plain;
  }());

  // The KPRA form has neither lines nor a TotalBillAmount, so there is nothing to reconcile and
  // even a total of 5 passes.
  FiscalSubmissionConfig kpra = fbr_config();
  kpra.revenue_authority = RevenueAuthority::kpra;
  Json kpra_order = tea_order();
  kpra_order["totalAmount"] = 5;
  EXPECT_EQ(check_fiscal_totals(build(kpra, kpra_order), 0), std::nullopt);
}

TEST(FiscalInvoicePayload, PosIdPaymentModeAndLineRules) {
  // An id turns into a number only when it is entirely digits after at most one sign and fits a
  // 64-bit integer. The twenty-digit id is too large, and " 12" has a leading space, so both stay
  // text unchanged.
  const std::vector<std::pair<std::string, Json>> pos_ids = {
      {"12345", 12345}, {"+42", 42}, {"-7", -7}, {"FBR-001", "FBR-001"}, {"-", "-"}, {"+", "+"},
      {"+-5", "+-5"},   {"12345678901234567890", "12345678901234567890"}, {" 12", " 12"}};
  for (const auto& [text, expected] : pos_ids) {
    EXPECT_EQ(build(fbr_config(text), tea_order())["POSID"], expected) << text;
  }

  // Payments that agree give their common mode, and methods 1 and 2 together give the mixed mode
  // 5. An empty list, or something that is no list, falls back to 1.
  const std::vector<std::pair<Json, int>> modes = {
      {{{{"method", 1}}, {{"method", 1}}}, 1}, {{{{"method", 1}}, {{"method", 2}}}, 5},
      {{{{"method", 7}}}, 4},                  {{{{"method", 3}}}, 2},
      {{{{"method", 1.0}}}, 1},                {Json::array(), 1},
      {{{{"method", 2.0}}, {{"method", 7}}}, 4}, {"not a list", 1}};
  for (const auto& [payments, mode] : modes) {
    Json order = tea_order();
    order["payments"] = payments;
    EXPECT_EQ(build(fbr_config(), order)["PaymentMode"], mode) << payments;
  }

  // A line that is not an object still produces an item, with empty texts and zero amounts, so the
  // item count matches the line count. A numeric productId is not accepted as an item code.
  Json lines = {{{"productId", 42}, {"productName", "Tea"}, {"quantity", 1}, {"lineTotal", 10}},
                "not a line",
                {{"lineTotal", 10.005}, {"taxRate", 0.175}, {"quantity", 1.5}}};
  // The second argument is the invoice type that is copied onto each item.
  Json items = build_fiscal_invoice_items(lines, 2);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0]["ItemCode"], "");
  EXPECT_EQ(items[0]["InvoiceType"], 2);
  EXPECT_EQ(items[1]["ItemName"], "");
  for (const char* key : {"Quantity", "SaleValue", "TaxCharged", "TaxRate", "TotalAmount"}) {
    // The type is checked as well as the value because the JSON library treats 0 and 0.0 as equal.
    EXPECT_TRUE(items[1][key].is_number_float() && items[1][key] == 0.0) << key;
  }
  EXPECT_EQ(items[2]["SaleValue"], 10.01);  // halves away from zero
  // 10.005 at 0.175 is about 1.7509, which rounds to 1.75.
  EXPECT_EQ(items[2]["TaxCharged"], 1.75);
  EXPECT_EQ(items[2]["TaxRate"], 17.5);
  EXPECT_EQ(items[2]["Quantity"], 1.5);

  Json order = tea_order();
  // JSON has no way to write infinity, so the payload must hold null there.
  order["discountAmount"] = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(build(fbr_config(), order)["Discount"].is_null());
  // An order that is no object counts as zero everywhere, which leaves only the fee of 1.
  EXPECT_EQ(build(fbr_config(), "not an order")["TotalBillAmount"], 1.0);
}

TEST(FiscalInvoicePayload, KpraFormMasksItsKeyInTheRecordText) {
  FiscalSubmissionConfig kpra = fbr_config("KP-9", 1);
  kpra.revenue_authority = RevenueAuthority::kpra;
  Json payload = build(kpra, tea_order());
  // The bearer token travels inside this form as `key`, and the POS id fills both `ntn` and
  // `pos_id`. The rate is worked out from the totals, 17 / 100 = 17 percent, and the fee is
  // included in 118.
  EXPECT_EQ(payload, (Json{{"date", "2025-03-01 10:15:30"},
                           {"invoice_no", "R-1"},
                           {"key", "tok-5"},
                           {"ntn", "KP-9"},
                           {"pos_id", "KP-9"},
                           {"sales_tax", 17.0},
                           {"tax_rate", 17.0},
                           {"total_amount", 118.0}}));
  // The payload itself keeps the real key. Only the text meant for records masks it, so stored or
  // logged copies have to go through this function.
  std::string record = fiscal_payload_record_text(payload);
  EXPECT_NE(record.find(R"("key":"********")"), std::string::npos) << record;
  EXPECT_EQ(record.find("tok-5"), std::string::npos) << record;

  Json free_order = tea_order();
  // A subtotal of 0 would make the rate a division by zero, so it must come out as 0.0.
  free_order["subtotalAmount"] = 0;
  Json rate = build(kpra, free_order)["tax_rate"];
  EXPECT_TRUE(rate.is_number_float() && rate == 0.0) << rate;

  Json fbr = build(fbr_config(), tea_order());
  // The FBR payload contains no key, so its record text is the plain dump.
  EXPECT_EQ(fiscal_payload_record_text(fbr), fbr.dump());
}

// The T becomes a space and every trailing Z is dropped. The clock time is not converted to
// another zone.
TEST(FiscalInvoicePayload, DateTimeText) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2025-03-01T10:15:30Z", "2025-03-01 10:15:30"},
      {"2025-03-01 10:15:30", "2025-03-01 10:15:30"},
      {"2025-03-01T10:15:30ZZ", "2025-03-01 10:15:30"},
      {"", ""}};
  for (const auto& [iso, expected] : cases) EXPECT_EQ(fiscal_datetime_text(iso), expected) << iso;
}

}  // namespace
}  // namespace pos
