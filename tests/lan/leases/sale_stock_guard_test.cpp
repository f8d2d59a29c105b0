#include "core/lan/leases/sale_stock_guard.h"

#include <gtest/gtest.h>

#include "tests/api_runtime/orders/sale_effects_fixture.h"

namespace pos {
namespace {

class SaleStockGuardTest : public testing_support::SaleEffectsFixture {};

TEST_F(SaleStockGuardTest, PassesWhateverTheLanSettingHolds) {
  // A constrained product with nothing left: the guard would have something to ask about.
  add_product("p1", "10");
  run("UPDATE products SET track_constrained = 1 WHERE id = 'p1'");
  add_level("p1", "0");
  const std::vector<Json> lines = {Json{{"productId", "p1"}, {"quantity", 2}}};

  EXPECT_FALSE(lan_guard_sale_stock(state_, lines, "order-1"));
  for (const char* setting : {"false", "TRUE", "true"}) {
    SCOPED_TRACE(setting);
    run("INSERT INTO tenant_settings (id, tenant_id, key, value) VALUES ('lan', 'local-tenant', "
        "'lan.enabled', ?1) ON CONFLICT(id) DO UPDATE SET value = excluded.value",
        {setting});
    EXPECT_FALSE(lan_guard_sale_stock(state_, lines, "order-1"));
    EXPECT_FALSE(lan_guard_sale_stock(state_, {}, "order-1"));
  }
}

}  // namespace
}  // namespace pos
