/*
 * Checks the money arithmetic of an order by calling it directly: which tax rate each line gets,
 * how the tax adds up and how far the amounts in a request's body are followed. A table of cases
 * runs through one parameterised test, whose fixture stores a small catalog and another tenant's
 * settings before the case adds its own. Each case goes from catalog rates to the till's tax, then
 * to the settled tax, then to the order's amounts, so an error early on shows in the later figures
 * too. The plain tests at the end pin the helpers that read tax from a body, from settings rows
 * and from a catalog rate.
 */
#include "core/api_runtime/orders/order_totals.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/api_runtime/orders/sale_tax.h"
#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

struct TotalsCase {
  const char* name;
  std::optional<std::string> mode;  // tax.mode; none: no row
  std::optional<std::string> rate;  // tax.universalRate
  std::vector<Json> lines;
  Json body;
  // Two lines of 33.33 at 0.05 owe 1.6665 each, 1.67 once rounded, so the case expects 3.34;
  // rounding only the sum would give 3.33.
  double tax;
  std::vector<Json> rates;  // each line's taxRate afterwards
  // In the per-line mode a body's total can lower the till's figure but not raise it: 5 stands,
  // 150 falls back to 105. A discount of 500 against 117 stops at 0 instead of going negative.
  double total;
  double subtotal;
  // The first case adds up as 140 + 23.8 tax + 10 from here - 5 discount = 168.8. The body cannot
  // supply a charge: the case that sends a serviceChargeAmount of 20 and leaves this empty expects
  // 100 + 5.
  OrderCharges charges = {};  // the till's, settled before the totals
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TotalsCase; without it a failing case is shown as raw bytes.
void PrintTo(const TotalsCase& c, std::ostream* out) { *out << c.name; }

// A line as the front end sends it; a rate only where the case states one.
Json sold(const char* product_id, double line_total, std::optional<double> rate = std::nullopt) {
  Json line{{"productId", product_id}, {"lineTotal", line_total}};
  // Leaving the member out is not the same input as sending 0, so a case without a rate sends no
  // taxRate at all.
  if (rate) line["taxRate"] = *rate;
  return line;
}

// Must stay above kCases, which copies it while being initialised: objects of one source file are
// initialised in the order they are defined.
const Json kNoBody = Json::object();

// The catalog: "rated" 0.05, "zero" 0, "unrated" NULL, "other" 0.05 but of another tenant;
// "ghost" is not in it. No case states less tax than the till's, so none asks for a key.
const TotalsCase kCases[] = {
    {"override taxes every line at the universal rate", "universal_override", "0.17",
     {sold("rated", 100, 0.3), sold("unrated", 40)}, Json{{"serviceCharge", 10}, {"discount", 5}},
     23.8, {0.17, 0.17}, 168.8, 140, {10, 0}},
    {"fallback keeps a usable catalog rate", "universal_fallback", "0.17",
     {sold("rated", 200), sold("unrated", 100), sold("ghost", 10), sold("other", 100)}, kNoBody,
     10 + 17 + 1.7 + 17, {0.05, 0.17, 0.17, 0.17}, 410 + 45.7, 410},
    {"exempt spares a catalog rate of exactly 0 only", "universal_exempt", "0.17",
     {sold("zero", 100), sold("rated", 100)}, kNoBody, 17, {0.0, 0.17}, 217, 200},
    {"a rate written as a percentage counts as 0", "universal_override", "17",
     {sold("rated", 100)}, kNoBody, 0, {0.0}, 100, 100},
    {"a mode with a leading space is the per-line mode, at the catalog's rates",
     " universal_override", "0.17", {sold("rated", 100, 0.1), sold("unrated", 40, 0.05)}, kNoBody,
     5, {0.05, 0.0}, 145, 140},
    {"a capital letter is the per-line mode too", "Universal_override", "0.17",
     {sold("rated", 100, 0.1)}, kNoBody, 5, {0.05}, 105, 100},
    {"a universal mode ignores the body's total", "universal_override", "0.17",
     {sold("rated", 100)}, Json{{"totalAmount", 5}}, 17, {0.17}, 117, 100},
    {"the per-line mode takes the body's total as sent", std::nullopt, std::nullopt,
     {sold("rated", 100, 0.1)}, Json{{"totalAmount", 5}}, 5, {0.05}, 5, 100},
    {"a body's total worked out with other charges than the till's gives way to the till's",
     std::nullopt, std::nullopt, {sold("rated", 100, 0.1)},
     Json{{"serviceChargeAmount", 20}, {"totalAmount", 125}}, 5, {0.05}, 105, 100},
    {"a body's total above the till's figures gives way to them", std::nullopt, std::nullopt,
     {sold("rated", 100, 0.05)}, Json{{"totalAmount", 150}}, 5, {0.05}, 105, 100},
    {"a subtotal above the lines' own is the lines'", std::nullopt, std::nullopt,
     {sold("unrated", 100)}, Json{{"subtotal", 300}}, 0, {0.0}, 100, 100},
    {"without lines a body's total is no more than its own figures", std::nullopt, std::nullopt,
     {}, Json{{"subtotal", 40}, {"totalAmount", 90}}, 0, {}, 40, 40},
    {"the per-line mode falls back to the body's total member", std::nullopt, std::nullopt,
     {sold("rated", 100)}, Json{{"total", "7.5"}}, 5, {0.05}, 7.5, 100},
    {"a discount above everything gives a total of 0", "universal_override", "0.17",
     {sold("rated", 100)}, Json{{"discountAmount", 500}}, 17, {0.17}, 0, 100},
    {"a tax stated above the till's gives way to the till's", std::nullopt, std::nullopt,
     {sold("rated", 100, 0.1)}, Json{{"taxAmount", "12.5"}}, 5, {0.05}, 105, 100},
    {"each line's tax is rounded to the cent before the sum", std::nullopt, std::nullopt,
     {sold("rated", 33.33), sold("rated", 33.33)}, kNoBody, 3.34, {0.05, 0.05}, 70, 66.66},
    {"a null subtotal falls through to subtotal", std::nullopt, std::nullopt,
     {sold("rated", 100)}, Json{{"subtotalAmount", nullptr}, {"subtotal", 90}}, 5, {0.05}, 95, 90},
    {"an unreadable subtotal falls through to the lines", std::nullopt, std::nullopt,
     {sold("unrated", 100), sold("unrated", 20)}, Json{{"subtotal", "abc"}}, 0, {0.0, 0.0}, 120,
     120},
    {"no lines and no amounts are all 0", "universal_fallback", "0.17", {}, kNoBody, 0, {}, 0, 0},
};

class OrderTotals : public testing_support::SaleEffectsFixture,
                    public ::testing::WithParamInterface<TotalsCase> {
 protected:
  void SetUp() override {
    // GoogleTest calls only the most derived SetUp, so the base has to be run from here, before
    // the first product is stored.
    SaleEffectsFixture::SetUp();
    add_product("rated", "1", "local-tenant", "0.05");
    add_product("zero", "1", "local-tenant", "0");
    add_product("unrated", "1");
    // A lookup by product id alone would find this 0.05. The fallback case expects 0.17 for
    // "other", which holds only if the catalog is read per tenant.
    add_product("other", "1", "t2", "0.05");
    // Another tenant's settings never steer this tenant's tax.
    set_setting("tax.mode", "universal_exempt", "t2");
    set_setting("tax.universalRate", "0.5", "t2");
  }
};

// The amounts as a new sale works them out: the till's tax, then the order's money at it.
TEST_P(OrderTotals, FollowTheTenantsTaxMode) {
  const TotalsCase& c = GetParam();
  if (c.mode) set_setting("tax.mode", *c.mode);
  if (c.rate) set_setting("tax.universalRate", *c.rate);
  // A working copy: the settled rates end up in `lines`, while c.lines stays as sent and is handed
  // to settle_sale_tax next to it.
  std::vector<Json> lines = c.lines;
  const TillTax till = till_sale_tax(state_, lines, nullptr, read_lines_catalog(state_, lines));
  Result<double> tax = settle_sale_tax(state_, c.body, c.lines, lines, till);
  ASSERT_TRUE(tax.ok()) << tax.error().message;
  OrderAmounts amounts = order_amounts_at_tax(c.body, lines, *tax, till.universal, c.charges);
  // Compared within a few units in the last place, since sums such as 10 + 17 + 1.7 + 17 are not
  // exact in binary.
  EXPECT_DOUBLE_EQ(amounts.tax, c.tax);
  EXPECT_DOUBLE_EQ(amounts.subtotal, c.subtotal);
  EXPECT_DOUBLE_EQ(amounts.total, c.total);
  // Fatal on purpose: the loop below indexes c.rates by line.
  ASSERT_EQ(lines.size(), c.rates.size());
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i]["taxRate"], c.rates[i]) << i;
}

// TEST_P runs nothing by itself; this makes one test of each row, so a row added to kCases needs
// no other change.
INSTANTIATE_TEST_SUITE_P(Table, OrderTotals, ::testing::ValuesIn(kCases));

// A key holder's lower tax in the per-line mode is the body's, as it reads it.
TEST(OrderTaxFromBody, TakesTheFirstReadableTaxMemberElseTheLinesOwnTaxes) {
  const std::vector<Json> lines = {Json{{"lineTotal", 100}, {"taxRate", 0.1}},
                                   Json{{"lineTotal", 33.33}, {"taxRate", 0.15}}};
  // Text that reads as a number counts, and beats the 15 that the lines would give.
  EXPECT_DOUBLE_EQ(order_tax_from_body(Json{{"taxAmount", "12.5"}}, lines), 12.5);
  EXPECT_DOUBLE_EQ(order_tax_from_body(Json{{"taxAmount", "n/a"}, {"taxTotal", 3}}, lines), 3);
  // With no readable member the lines decide: 100 at 0.1 is 10 and 33.33 at 0.15 is 4.9995,
  // rounded to 5.00 before the sum, hence 15 and not 14.9995.
  EXPECT_DOUBLE_EQ(order_tax_from_body(Json{{"taxAmount", "n/a"}}, lines), 15);
}

TEST(TaxSettingsFromRows, ALaterRowWinsAndAnUnparsableRateKeepsThePreviousOne) {
  auto settings = tax_settings_from_rows({Json{{"key", "tax.universalRate"}, {"value", "0.2"}},
                                          Json{{"key", "tax.universalRate"}, {"value", "x"}},
                                          Json{{"key", "tax.mode"}, {"value", "universal_exempt"}},
                                          Json{{"key", "tax.mode"}, {"value", 3}}});
  // The two keys treat a bad later row differently: the mode 3 is not text and resets
  // universal_exempt to per_line, whereas the rate "x" leaves 0.2 in place.
  EXPECT_EQ(settings.mode, TaxMode::per_line);
  EXPECT_DOUBLE_EQ(settings.universal_rate, 0.2);
  // "NaN" does parse as a floating-point number in many readers, yet it must not become a rate;
  // with no earlier row the rate stays 0.
  EXPECT_DOUBLE_EQ(tax_settings_from_rows({Json{{"key", "tax.universalRate"}, {"value", "NaN"}}})
                       .universal_rate,
                   0);
}

TEST(UniversalLineRate, CountsOnlyAUsableCatalogRate) {
  TaxSettings fallback{TaxMode::universal_fallback, 0.17};
  TaxSettings exempt{TaxMode::universal_exempt, 0.17};
  EXPECT_DOUBLE_EQ(universal_line_rate(fallback, -0.05), 0.17);
  EXPECT_DOUBLE_EQ(universal_line_rate(fallback, std::nullopt), 0.17);
  // Negative zero equals 0, so it is exempt like a plain 0, while the -0.05 above is unusable and
  // takes the universal rate.
  EXPECT_DOUBLE_EQ(universal_line_rate(exempt, -0.0), 0.0);
  EXPECT_DOUBLE_EQ(universal_line_rate(exempt, std::numeric_limits<double>::infinity()), 0.17);
}

}  // namespace
}  // namespace pos
