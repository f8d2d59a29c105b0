// The restaurant collections: modifier groups and their attachments to products; the floor
// plan's dining tables and floor areas.
#include "core/api_runtime/industry/record_columns.h"
#include "core/local_db/floor_area_schema.h"

namespace pos {
namespace {

using enum ColumnRule;
using namespace common_columns;

// The group row alone: its modifiers are rows of their own, added one by one.
constexpr RecordColumn kModifierGroups[] = {
    {"name", {"name"}, text, fixed("Modifier group")},
    {"min_select", {"minSelect"}, number, fixed("0")},
    {"max_select", {"maxSelect"}, number, fixed("1")},
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

// A link without a group or a product binds NULL, which the table refuses.
constexpr RecordColumn kModifierAttachments[] = {
    {"modifier_group_id", {"modifierGroupId"}, text},
    {"product_id", {"productId"}, text},
    kCreatedAt,
};

// The fallbacks of the size, place and shape columns are the table's own defaults.
constexpr RecordColumn kDiningTables[] = {
    kLocationId,
    {"name", {"name"}, text, fixed("Table")},
    {"capacity", {"capacity"}, number, fixed("4")},
    {"floor_name", {"floorName"}, text, fixed("Main floor")},
    {"area_name", {"areaName"}, text, fixed("Main dining")},
    {"layout_x", {"layoutX"}, number, fixed("10")},
    {"layout_y", {"layoutY"}, number, fixed("10")},
    {"layout_width", {"layoutWidth"}, number, fixed("18")},
    {"layout_height", {"layoutHeight"}, number, fixed("14")},
    {"rotation", {"rotation"}, number, fixed("0")},
    {"shape", {"shape"}, text, fixed("rectangle")},
    {"status", {"status"}, number, fixed("1")},
    {"current_order_id", {"currentOrderId"}, text},
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kFloorAreas[] = {
    kLocationId,
    {"floor_name", {"floorName"}, text, fixed("Main floor")},
    {"name", {"name"}, text, fixed("Area")},
    {"layout_x", {"layoutX"}, number, fixed("5")},
    {"layout_y", {"layoutY"}, number, fixed("5")},
    {"layout_width", {"layoutWidth"}, number, fixed("35")},
    {"layout_height", {"layoutHeight"}, number, fixed("30")},
    {"color", {"color"}, text, fixed("slate")},
    kIsActive,
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// Stores made before the floor plan's current form are brought up to it before each write.
Status prepare_dining_tables(const ApiState& state) {
  return migrate_dining_table_layout(state.data_dir);
}
Status prepare_floor_areas(const ApiState& state) {
  return ensure_floor_area_schema(state.data_dir);
}

constexpr RecordCollection kCollections[] = {
    {"modifierGroups", "modifier_groups", kModifierGroups},
    {"modifierAttachments", "product_modifier_groups", kModifierAttachments},
    {"tables", "dining_tables", kDiningTables, WholeRowForm::refusing, prepare_dining_tables},
    {"floorAreas", "restaurant_floor_areas", kFloorAreas, WholeRowForm::refusing,
     prepare_floor_areas},
};

}  // namespace

std::span<const RecordCollection> restaurant_record_collections() { return kCollections; }

}  // namespace pos
