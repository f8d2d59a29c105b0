/*
 * Checks the two steps that put tax on a sale's lines: reading the rates of products from catalog
 * rows, and summing the tax of lines that carry a rate. The sum is tested on plain JSON, the rates
 * on both real product rows and handmade ones.
 */
#include "core/api_runtime/orders/line_tax.h"

#include <gtest/gtest.h>

#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

TEST(SumLineTax, RoundsEachLineAndTheSumToCentsAwayFromZero) {
  struct Case {
    const char* lines;
    double tax;
  };
  // Rounding comes per line: 0.125 at 0.2 is 0.025, so 0.03, and two such lines give 0.06 where
  // rounding the sum alone would give 0.05. A readable lineTotal wins over total; lines lacking an
  // amount or rate add nothing.
  const Case cases[] = {
      {R"([{"lineTotal":100,"taxRate":0.17},{"total":"50","taxRate":"0.1"}])", 22},
      {R"([{"lineTotal":0.125,"taxRate":0.2}])", 0.03},
      {R"([{"lineTotal":0.125,"taxRate":0.2},{"lineTotal":0.125,"taxRate":0.2}])", 0.06},
      {R"([{"lineTotal":-0.125,"taxRate":0.2}])", -0.03},
      {R"([{"lineTotal":"abc","total":10,"taxRate":0.1}])", 1},
      {R"([{"lineTotal":10,"total":99,"taxRate":0.1}])", 1},
      {R"([{"lineTotal":10},{"total":10,"taxRate":"x"},{"taxRate":0.5},7,"a"])", 0},
      {R"([])", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    std::vector<Json> lines = Json::parse(c.lines);
    EXPECT_DOUBLE_EQ(sum_line_tax(lines), c.tax);
  }
}

class ProductTaxRateMapTest : public testing_support::SaleEffectsFixture {};

TEST_F(ProductTaxRateMapTest, MapsCatalogRatesAndLeavesNullAndTextWithoutARate) {
  add_product("p-null", "1");
  add_product("p-zero", "1", "local-tenant", "0");
  add_product("p-gst", "1", "local-tenant", "0.17");
  add_product("p-text", "1", "local-tenant", "exempt");
  auto rows = query_rows_json(state_.data_dir,
                              "SELECT id, tax_rate FROM products WHERE id IN (?1,?2,?3,?4)",
                              {"p-null", "p-zero", "p-gst", "p-text"});
  ASSERT_TRUE(rows.ok()) << rows.error().message;

  // An empty optional keeps "no rate" apart from a rate of 0.
  std::map<std::string, std::optional<double>> rates = product_tax_rate_map(*rows);
  EXPECT_EQ(rates.size(), 4u);
  EXPECT_EQ(rates.at("p-null"), std::nullopt);
  EXPECT_EQ(rates.at("p-zero"), 0.0);
  EXPECT_EQ(rates.at("p-gst"), 0.17);
  EXPECT_EQ(rates.at("p-text"), std::nullopt);
}

// The second "p" replaces 0.1 with 0.2, read from text; the numeric id 5 is skipped.
TEST(ProductTaxRateMap, LaterRowsWinAndRowsWithoutATextIdAreSkipped) {
  std::vector<Json> rows = Json::parse(
      R"([{"id":"p","taxRate":0.1},{"id":"p","taxRate":"0.2"},{"id":5,"taxRate":0.3},
          {"taxRate":0.4}])");
  std::map<std::string, std::optional<double>> rates = product_tax_rate_map(rows);
  ASSERT_EQ(rates.size(), 1u);
  EXPECT_EQ(rates.at("p"), 0.2);
}

}  // namespace
}  // namespace pos
