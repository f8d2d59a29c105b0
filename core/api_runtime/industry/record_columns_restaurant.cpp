// The restaurant collections: modifier groups and their attachments to products.
#include "core/api_runtime/industry/record_columns.h"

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

constexpr RecordCollection kCollections[] = {
    {"modifierGroups", "modifier_groups", kModifierGroups},
    {"modifierAttachments", "product_modifier_groups", kModifierAttachments},
};

}  // namespace

std::span<const RecordCollection> restaurant_record_collections() { return kCollections; }

}  // namespace pos
