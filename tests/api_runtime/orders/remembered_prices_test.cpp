/*
 * Checks which sold prices are written back to the product, by calling remember_sale_prices
 * directly on cart lines. Each test seeds products at 10 and the setting pricing.useLastUsedPrice,
 * makes the call, then reads the stored price. Two tests first cache the catalog and change a
 * category behind it, so the category's name tells whether the call dropped the cached document.
 */
#include "core/api_runtime/orders/remembered_prices.h"

#include <gtest/gtest.h>

#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

class RememberSalePricesTest : public testing_support::SaleEffectsFixture {};

TEST_F(RememberSalePricesTest, WritesTheSoldPriceOnlyWhenTheSettingIsExactlyTrue) {
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    std::vector<Json> lines;
    double price;
  };
  // Takes JSON rather than a number so that a price can also be sent as text.
  auto sold_at = [](Json unit_price) {
    return std::vector<Json>{Json{{"productId", "p1"}, {"unitPrice", std::move(unit_price)}}};
  };
  // The stored price is 10, so 10.004 is too close to count while 10.01 is written. The double for
  // 10.005 lies just above the half cent and is stored as 10.01. Zero is a valid price; a negative
  // or non-numeric one leaves 10.
  const Case cases[] = {
      {"capital TRUE", "TRUE", sold_at(12), 10},
      {"one", "1", sold_at(12), 10},
      {"no setting", std::nullopt, sold_at(12), 10},
      {"within half a cent", "true", sold_at(10.004), 10},
      {"a cent off", "true", sold_at(10.01), 10.01},
      {"float above the half cent", "true", sold_at(10.005), 10.01},
      {"numeric text, two decimals", "true", sold_at("12.456"), 12.46},
      {"free item", "true", sold_at(0), 0},
      {"negative", "true", sold_at(-5), 10},
      {"not a number", "true", sold_at("NaN"), 10},
      {"price key only", "true", {Json{{"productId", "p1"}, {"price", 12}}}, 10},
      {"stored row keys", "true", {Json{{"product_id", "p1"}, {"unitPrice", 13}}}, 13},
      {"later line wins",
       "true",
       {Json{{"productId", "p1"}, {"unitPrice", 11}}, Json{{"productId", "p1"}, {"unitPrice", 12}}},
       12},
  };
  // One store for all cases (a new store costs its key derivation): each case sells its own
  // product under the setting it names.
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string product = "p" + std::to_string(number++);
    add_product(product, "10");
    // set_setting only inserts, so the row of the previous case is cleared first; otherwise the
    // case without a setting would inherit one.
    run("DELETE FROM tenant_settings");
    if (c.setting) set_setting("pricing.useLastUsedPrice", *c.setting);
    std::vector<Json> lines = c.lines;
    // Puts this case's product id under whichever key the line uses, so both spellings stay
    // covered.
    for (Json& line : lines) {
      for (const char* key : {"productId", "product_id"}) {
        if (line.contains(key)) line[key] = product;
      }
    }
    remember_sale_prices(state_, lines);
    EXPECT_DOUBLE_EQ(price(product).get<double>(), c.price);
  }
}

TEST_F(RememberSalePricesTest, OnlyRetailAndPharmacyTillsRememberPrices) {
  struct Case {
    const char* folder;
    int64_t bundle;
    uint8_t code;
    double price;
  };
  // An onboarding till (0) has no tables of its own; codes above the last industry count as
  // retail.
  for (const Case& c : {Case{"salon", 3, 3, 10}, Case{"restaurant", 4, 4, 10},
                        Case{"retail", 1, 0, 10}, Case{"retail", 1, 9, 12}}) {
    SCOPED_TRACE(c.code);
    // Two cases share the retail folder, so the code in the scope name keeps their stores apart.
    use_industry(c.folder, c.bundle, "code-" + std::to_string(c.code));
    // use_industry sets the code from the bundle; it is replaced afterwards so that codes 0 and 9
    // run on a retail store.
    state_.industry_code = c.code;
    add_product("p1", "10");
    set_setting("pricing.useLastUsedPrice", "true");
    remember_sale_prices(state_, {Json{{"productId", "p1"}, {"unitPrice", 12}}});
    EXPECT_DOUBLE_EQ(price("p1").get<double>(), c.price);
  }
}

TEST_F(RememberSalePricesTest, LeavesAnotherTenantsProductButStillDropsTheCatalog) {
  add_product("p-other", "10", "t2");
  add_product("p1", "10");
  set_setting("pricing.useLastUsedPrice", "true");
  // The two tenants disagree, and the drop expected below shows that the till's own "true" is the
  // one followed.
  set_setting("pricing.useLastUsedPrice", "false", "t2");
  cache_catalog_with_hidden_change();
  remember_sale_prices(state_, {Json{{"productId", "p-other"}, {"unitPrice", 12}}});
  EXPECT_EQ(price("p-other"), 10);
  EXPECT_TRUE(catalog_was_dropped());
}

TEST_F(RememberSalePricesTest, KeepsTheCachedCatalogWhenNoPriceChanged) {
  add_product("p1", "10");
  set_setting("pricing.useLastUsedPrice", "true");
  cache_catalog_with_hidden_change();
  // One price within half a cent, one line that is not an object and one without a product: none
  // may change a price, fail the call or drop the catalog.
  remember_sale_prices(state_, {Json{{"productId", "p1"}, {"unitPrice", 10.001}}, Json("p1"),
                                Json{{"unitPrice", 12}}});
  EXPECT_EQ(price("p1"), 10);
  EXPECT_FALSE(catalog_was_dropped());
}

}  // namespace
}  // namespace pos
