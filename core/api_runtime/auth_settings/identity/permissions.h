#pragma once
// The seventeen permission keys and how a user's effective keys come about: the role's built-in
// defaults, adjusted key by key by the tenant's role template rows, then by the user's own
// override rows. The front end shows or hides screens by the effective keys; the few routes that
// must not trust the front end ask `user_holds_permission`.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// In their fixed order: the order of `allPermissions` and of the built-in defaults.
inline constexpr std::array<std::string_view, 17> kPermissionKeys = {
    "discount.override",
    "refund.approve",
    "void.approve",
    "price.override",
    "cash.drawer.open",
    "cash.movement.create",
    "register.close.blind",
    "reports.sensitive.view",
    "users.manage",
    "inventory.manage",
    "settings.fiscal_tax.manage",
    "promotions.manage",
    "purchasing.manage",
    "inventory.stock_adjustment.approve",
    "purchasing.purchase_order.approve",
    "sync.retry.force",
    "data.export",
};

// What each key lets a user do, said as the sentence a refused user reads: the act and who holds
// it by default. Same order as kPermissionKeys; the front end keeps the same sentences.
struct PermissionNeed {
  std::string_view key;
  std::string_view sentence;
};
inline constexpr std::array<PermissionNeed, 17> kPermissionNeeds = {{
    {"discount.override", "Giving a discount beyond the set limits needs a manager."},
    {"refund.approve", "Returns and refunds need a manager."},
    {"void.approve", "Voiding a sale needs a manager."},
    {"price.override", "Changing a price at the till needs a manager."},
    {"cash.drawer.open", "Opening the cash drawer without a sale needs a manager."},
    {"cash.movement.create", "Paying cash into or out of the drawer needs a cashier or a manager."},
    {"register.close.blind",
     "Seeing the expected cash, and closing a register without a count, needs a manager."},
    {"reports.sensitive.view", "Sensitive reports need a manager."},
    {"users.manage", "Managing users and their permissions needs the owner."},
    {"inventory.manage", "Changing products, categories, menus and stock needs a manager."},
    {"settings.fiscal_tax.manage", "Changing fiscal and tax settings needs the owner."},
    {"promotions.manage", "Managing promotions needs a manager."},
    {"purchasing.manage", "Managing suppliers and purchasing needs a manager."},
    {"inventory.stock_adjustment.approve", "Adjusting stock needs a manager."},
    {"purchasing.purchase_order.approve", "Approving a purchase order needs a manager."},
    {"sync.retry.force", "Forcing a sync retry needs a manager."},
    {"data.export", "Exporting data needs a manager."},
}};

// The sentence of `key`; for a key outside the table, "This needs a permission you do not have."
std::string_view permission_need(std::string_view key);

bool is_permission_key(std::string_view key);
// The seventeen keys in their fixed order, as a JSON array.
Json all_permissions_json();

// The built-in keys of a role number, in key order: every key below 2, all but `users.manage`
// and `settings.fiscal_tax.manage` for 2, `cash.movement.create` for 3, none above.
std::vector<std::string> role_default_permissions(int64_t role);

// Keys kept in ascending byte order, the order in which answers list them.
using PermissionSet = std::set<std::string>;

// Applies rows {permissionKey, isAllowed} in order: an `isAllowed` that reads as the number 0
// removes the key, anything else (another number, a boolean, null, no member) adds it. Rows that
// are not objects or whose key is not a text are skipped; unknown keys are added like any other.
void apply_permission_rows(PermissionSet& keys, const std::vector<Json>& rows);
// A numeric `isAllowed` (or a text that reads as one) becomes a JSON boolean; any other value
// stays as it is.
void normalize_is_allowed(Json& row);

// The role's keys for the current tenant: defaults, then the tenant's template rows for the role.
// A failed query counts as no rows.
PermissionSet role_permissions(const ApiState& state, int64_t role);
// As role_permissions, but a failed read (the tenant, the template query) is the answer: the form
// an access decision uses.
Result<PermissionSet> load_role_permissions(const ApiState& state, int64_t role);
// `user`'s effective keys: the role's keys, then the user's override rows. Never fails.
PermissionSet effective_permissions(const ApiState& state, const LocalUser& user);
// As effective_permissions, but a failed read (the tenant, a template or override query) is the
// answer: the form an access decision uses.
Result<PermissionSet> load_effective_permissions(const ApiState& state, const LocalUser& user);
// True when `user` is active and `key` is among its effective keys; false when they cannot be read.
bool user_holds_permission(const ApiState& state, const LocalUser& user, std::string_view key);

// The user's override rows of the current tenant, each normalized; [] when the query fails.
Json list_user_overrides(const ApiState& state, const std::string& user_id);

}  // namespace pos
