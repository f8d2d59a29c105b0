/*
 * Covers two helpers for register settings: ensure_hardware_config_row, which gives a register its
 * row in hardware_configs, and normalize_restaurant_order_type, which turns order type texts into
 * the codes 1 (takeaway), 2 (dine-in) and 3 (delivery). The row tests work on a store built from
 * the schema in a temporary directory, and read the rows back after each call. A result of 1 means
 * a row was inserted or raised, 0 that nothing changed. The normalizing tests work on JSON alone.
 */
#include "core/hardware/register_settings.h"

#include <gtest/gtest.h>

#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"

namespace pos {
namespace {

using testing_support::make_schema_store;
using testing_support::TempStoreEnv;

class RegisterSettingsRowTest : public ::testing::Test {
 protected:
  // Industry 4 stands for a restaurant. The tenant row says 'retail' in either case, so the
  // restaurant behaviour tested below does not hang on that column. The store has to be made
  // before the insert can run.
  ApiState state_for(int64_t industry) {
    ApiState state;
    state.data_dir = env_.scope_dir(industry == 4 ? "restaurant" : "retail");
    state.industry_code = static_cast<uint8_t>(industry);
    make_schema_store(state.data_dir, industry);
    run(state,
        "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('local-tenant', "
        "'T', 'retail', 0, 0)");
    return state;
  }
  // Columns come back under camelCase names, so tenant_id is read as tenantId. EXPECT is used
  // because ASSERT cannot return from a function that yields a value.
  Json rows(const ApiState& state) {
    auto found = query_rows_json(state.data_dir,
                                 "SELECT id, tenant_id, register_id, restaurant_default_order_type, "
                                 "printer_port, created_at FROM hardware_configs",
                                 {});
    EXPECT_TRUE(found.ok());
    return found.ok() ? Json(*found) : Json();
  }
  // A failed ASSERT leaves this helper, not the test that called it; the test is marked as failed
  // but runs on.
  void run(const ApiState& state, const std::string& sql) {
    auto done = execute_sql(state.data_dir, sql, {});
    ASSERT_TRUE(done.ok()) << done.error().message;
  }
  TempStoreEnv env_;
};

TEST_F(RegisterSettingsRowTest, TheFirstCallInsertsADefaultRowAndTheSecondChangesNothing) {
  ApiState state = state_for(1);
  auto first = ensure_hardware_config_row(state, "reg-1");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, 1);
  Json created = rows(state);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0]["tenantId"], "local-tenant");
  EXPECT_EQ(created[0]["registerId"], "reg-1");
  EXPECT_EQ(created[0]["printerPort"], "COM3");
  EXPECT_EQ(created[0]["restaurantDefaultOrderType"], 2);
  EXPECT_FALSE(created[0]["id"].get<std::string>().empty());
  EXPECT_TRUE(created[0]["createdAt"].is_number_integer());

  auto second = ensure_hardware_config_row(state, "reg-1");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, 0);
  // Comparing whole rows shows that the id and the creation time also survive the second call.
  EXPECT_EQ(rows(state), created);
}

TEST_F(RegisterSettingsRowTest, RestaurantTillsRaiseOnlyUntouchedTakeawayRows) {
  ApiState restaurant = state_for(4);
  // Both rows start with order type 1 and differ in updated_by alone, which is set on h2 below.
  // That column marks a deliberate choice: h1 is raised to 2, h2 keeps its 1.
  run(restaurant,
      "INSERT INTO hardware_configs (id, tenant_id, register_id, restaurant_default_order_type, "
      "created_at) VALUES ('h1', 'local-tenant', 'untouched', 1, 1), ('h2', 'local-tenant', "
      "'chosen', 1, 1)");
  run(restaurant, "UPDATE hardware_configs SET updated_by = 'owner' WHERE id = 'h2'");
  auto raised = ensure_hardware_config_row(restaurant, "untouched");
  ASSERT_TRUE(raised.ok()) << raised.error().message;
  EXPECT_EQ(*raised, 1);
  auto kept = ensure_hardware_config_row(restaurant, "chosen");
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(*kept, 0);
  Json found = rows(restaurant);
  EXPECT_EQ(found[0]["restaurantDefaultOrderType"], 2);
  EXPECT_EQ(found[1]["restaurantDefaultOrderType"], 1);
}

TEST_F(RegisterSettingsRowTest, RetailTillsNeverTouchAnExistingOrderType) {
  ApiState retail = state_for(1);
  // The same kind of row, type 1 without updated_by, would be raised to 2 on a restaurant till.
  run(retail,
      "INSERT INTO hardware_configs (id, tenant_id, register_id, restaurant_default_order_type, "
      "created_at) VALUES ('h1', 'local-tenant', 'reg', 1, 1)");
  auto result = ensure_hardware_config_row(retail, "reg");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(*result, 0);
  EXPECT_EQ(rows(retail)[0]["restaurantDefaultOrderType"], 1);
}

TEST_F(RegisterSettingsRowTest, AStoreErrorIsPassedOn) {
  ApiState state = state_for(1);
  run(state, "DROP TABLE hardware_configs");
  auto result = ensure_hardware_config_row(state, "reg");
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().message.find("hardware_configs"), std::string::npos)
      << result.error().message;
}

TEST(NormalizeRestaurantOrderTypeTest, KnownTextsAndIntegersBecomeCodes) {
  struct Case {
    const char* given;
    const char* expected;
  };
  // Texts are matched without regard to case, outer spaces or the separator, and a digit in quotes
  // becomes a number. Anything unknown stays as given, including 7 and -3. The last value is the
  // largest unsigned 64-bit integer, which a detour through a signed type would turn into -1.
  const Case cases[] = {
      {R"(" Take-Away ")", "1"}, {R"("DINE_IN")", "2"},   {R"("Delivery")", "3"},
      {R"("2")", "2"},           {R"("takeaway")", "1"},  {R"("dine-in")", "2"},
      {R"("counter")", R"("counter")"}, {R"("")", R"("")"}, {"7", "7"},
      {"-3", "-3"},              {"2.0", "2.0"},          {"null", "null"},
      {"true", "true"},          {"[1]", "[1]"},          {"18446744073709551615", "18446744073709551615"},
  };
  for (const Case& c : cases) {
    Json settings = {{"restaurant", {{"defaultOrderType", Json::parse(c.given)}, {"other", 1}}}};
    normalize_restaurant_order_type(settings);
    // The dumped text is compared because nlohmann's equality treats 2 and 2.0 as the same.
    EXPECT_EQ(settings["restaurant"]["defaultOrderType"].dump(), c.expected) << c.given;
    EXPECT_EQ(settings["restaurant"]["other"], 1);
  }
}

TEST(NormalizeRestaurantOrderTypeTest, OtherShapesPassUnchanged) {
  // Plain operator[] access would add a null member to the empty restaurant object and throw on
  // the list, so these shapes need checks before any access.
  for (const char* given : {R"({"session":{}})", R"({"restaurant":"dine-in"})",
                            R"({"restaurant":{}})", R"([1,2])", R"("x")"}) {
    Json settings = Json::parse(given);
    normalize_restaurant_order_type(settings);
    EXPECT_EQ(settings, Json::parse(given)) << given;
  }
}

}  // namespace
}  // namespace pos
