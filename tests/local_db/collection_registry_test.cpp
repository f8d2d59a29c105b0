/*
 * Checks the two name lookups a query relies on: a collection key gives its SQL table, and a key
 * with a filter field gives a column. Both return an empty optional for a name they do not accept,
 * so a caller must test the result before building SQL from it.
 */
#include "core/local_db/collection_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pos {
namespace {

TEST(CollectionRegistryTest, KeysAreMatchedExactly) {
  // Case and whitespace count: "hotelRooms" gives "rooms", while "HotelRooms", a trailing space
  // and the table name itself give nothing.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"hotelRooms", "rooms"},
      {"salonPackages", "service_packages"},
      {"salonCustomerPackages", "customer_packages"},
      {"modifierAttachments", "product_modifier_groups"},
      {"notificationDeliveryAttempts", "notification_delivery_attempts"},
      {"HotelRooms", std::nullopt},
      {"hotel_rooms", std::nullopt},
      {"rooms", std::nullopt},
      {"hotelRooms ", std::nullopt},
      {"", std::nullopt},
      {"salonStaffSchedules", "staff_schedules"},
      {"salonStaffTimeOff", "staff_time_off"},
      {"staffSchedules", std::nullopt},
  };
  for (const auto& [key, table] : cases) {
    EXPECT_EQ(collection_table_name(key), table) << key;
  }
}

TEST(CollectionRegistryTest, FilterFieldsGiveTheirSnakeCaseColumn) {
  // tenantId and id resolve even under the unknown key "nope"; other fields depend on the
  // collection, so isActive is accepted for pharmacyDrugInteractionRules and refused for
  // modifierGroups.
  const std::tuple<const char*, const char*, std::optional<std::string>> cases[] = {
      {"tables", "locationId", "location_id"},
      {"tables", "name", std::nullopt},
      {"nope", "tenantId", "tenant_id"},
      {"nope", "id", "id"},
      {"nope", "locationId", std::nullopt},
      {"hotelRooms", "roomTypeId", "room_type_id"},
      {"modifierGroups", "isActive", std::nullopt},
      {"pharmacyDrugInteractionRules", "isActive", "is_active"},
      {"pharmacyRefillReminders", "reminderstatus", std::nullopt},
      {"tables", "", std::nullopt},
      {"salonStaffSchedules", "staffId", "staff_id"},
      {"salonStaffTimeOff", "staffId", std::nullopt},
  };
  for (const auto& [key, field, column] : cases) {
    EXPECT_EQ(collection_column_name(key, field), column) << key << " " << field;
  }
  EXPECT_EQ(far_future_date(), "2099-12-31T00:00:00.000Z");
}

}  // namespace
}  // namespace pos
