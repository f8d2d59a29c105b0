/*
 * Keeps a draft's flat store and terminal fields in step with its store list, and builds the same
 * kind of list from cloud records. Reconciling settles the store id first and the terminal id
 * second, because the terminal is looked for inside the chosen store; the flat details are then
 * written over the matching entries. The cloud conversion joins three separate record lists on the
 * store id. Nothing is shared between calls: each function works on its arguments alone.
 */
#include "core/onboarding/draft_stores.h"

#include <cmath>
#include <limits>
#include <optional>

#include "core/base/time_ids.h"

namespace pos {
namespace {

// The pointer refers into draft.stores, so it holds only until that list grows or shrinks.
OnboardingStore* first_store_with_id(DraftData& draft, const std::string& id) {
  for (auto& store : draft.stores) {
    if (store.id == id) return &store;
  }
  return nullptr;
}

// Order of choice: the recorded id, the first store flagged as this one, the first store, a new
// id. A recorded id wins without a check that the list holds it.
std::string this_store_id(const DraftData& draft) {
  if (draft.store_id) return *draft.store_id;
  for (const auto& store : draft.stores) {
    if (store.is_this_store) return store.id;
  }
  if (!draft.stores.empty()) return draft.stores.front().id;
  return new_clock_uuid_text();
}

// Follows the same order as this_store_id, but looks only inside the given store, so a flag on
// another store's terminal has no effect.
std::string this_terminal_id(DraftData& draft, const std::string& store_id) {
  if (draft.terminal_id) return *draft.terminal_id;
  if (OnboardingStore* store = first_store_with_id(draft, store_id)) {
    for (const auto& terminal : store->terminals) {
      if (terminal.is_this_terminal) return terminal.id;
    }
    if (!store->terminals.empty()) return store->terminals.front().id;
  }
  return new_clock_uuid_text();
}

// A cloud flag counts only when it reads as true.
bool cloud_flag(const Json& record, const char* key) {
  return json_field_bool(record, key).value_or(false);
}

std::optional<std::string> cloud_text(const Json& record, const char* key) {
  return json_field_integer_text(record, key);
}

}  // namespace

void reconcile_draft_stores(DraftData& draft) {
  std::string store_id = this_store_id(draft);
  std::string store_name = draft.store_name     ? *draft.store_name
                           : draft.display_name ? *draft.display_name
                                                : std::string("Main Store");
  draft.store_id = store_id;
  // The new store takes the id just recorded, so the lookup further down is sure to find it.
  if (draft.stores.empty()) {
    OnboardingStore store;
    store.id = store_id;
    store.name = store_name;
    store.city = draft.store_city;
    store.address = draft.store_address;
    store.phone_number = draft.store_phone;
    store.is_this_store = true;
    draft.stores.push_back(std::move(store));
  }

  std::string terminal_id = this_terminal_id(draft, store_id);
  std::string terminal_name =
      draft.terminal_display_name ? *draft.terminal_display_name : std::string("Register 1");
  draft.terminal_id = terminal_id;
  // A draft that doesn't say whether this till holds the primary inventory counts as one that
  // does.
  bool primary = draft.is_primary_inventory.value_or(true);

  // Looked up only now, since the push_back above could have moved the stores. Null means that a
  // non-empty list lacks the recorded id; the flat ids are then set but the list stays as it was.
  OnboardingStore* store = first_store_with_id(draft, store_id);
  if (store == nullptr) return;
  store->name = store_name;
  store->city = draft.store_city;
  store->address = draft.store_address;
  store->phone_number = draft.store_phone;
  store->is_this_store = true;
  // A terminal is added only to a store that has none. Where terminals exist but none has the
  // chosen id, the loop below changes nothing.
  if (store->terminals.empty()) {
    store->terminals.push_back(
        {terminal_id, store_id, terminal_name, draft.terminal_serial_hint, primary, true});
  }
  for (auto& terminal : store->terminals) {
    if (terminal.id != terminal_id) continue;
    terminal.display_name = terminal_name;
    terminal.serial_hint = draft.terminal_serial_hint;
    terminal.is_primary_inventory = primary;
    terminal.is_this_terminal = true;
    // With duplicate ids, only the first terminal takes the flat details.
    break;
  }
}

std::vector<OnboardingStore> onboarding_stores_from_cloud(const std::vector<Json>& stores,
                                                          const std::vector<Json>& terminals,
                                                          const std::vector<Json>& users,
                                                          const std::string& chosen_store_id,
                                                          const std::string& chosen_terminal_id) {
  std::vector<OnboardingStore> result;
  for (const Json& record : stores) {
    if (!cloud_flag(record, "isActive")) continue;
    OnboardingStore store;
    store.id = cloud_text(record, "id").value_or("");
    store.name = cloud_text(record, "name").value_or("Store");
    store.city = cloud_text(record, "city");
    store.address = cloud_text(record, "address");
    store.phone_number = cloud_text(record, "phoneNumber");
    store.is_this_store = store.id == chosen_store_id;
    for (const Json& terminal_record : terminals) {
      std::optional<std::string> owner = cloud_text(terminal_record, "storeId");
      // A store record without an id gets the empty id, so an absent storeId must be tested for
      // itself, or terminals that name no store would be attached there.
      if (!owner || *owner != store.id) continue;
      OnboardingTerminal terminal;
      terminal.id = cloud_text(terminal_record, "id").value_or("");
      terminal.store_id = store.id;
      terminal.display_name = cloud_text(terminal_record, "displayName").value_or("Register");
      terminal.serial_hint = cloud_text(terminal_record, "serialHint");
      terminal.is_primary_inventory = cloud_flag(terminal_record, "isPrimaryInventory");
      terminal.is_this_terminal = terminal.id == chosen_terminal_id;
      store.terminals.push_back(std::move(terminal));
    }
    for (const Json& user : users) {
      std::optional<std::string> owner = cloud_text(user, "storeId");
      // Users must be active to be taken over, while terminals are taken whatever their state.
      if (!owner || *owner != store.id || !cloud_flag(user, "isActive")) continue;
      OnboardingStaff staff;
      staff.id = cloud_text(user, "id").value_or("");
      staff.store_id = store.id;
      std::optional<std::string> email = cloud_text(user, "email");
      staff.full_name = cloud_text(user, "fullName").value_or(email.value_or("Staff"));
      staff.email = email.value_or("");
      staff.role = json_field_i64(user, "role").value_or(3);
      staff.password_hash = cloud_text(user, "passwordHash").value_or("");
      store.staff.push_back(std::move(staff));
    }
    result.push_back(std::move(store));
  }
  return result;
}

std::optional<int64_t> whole_json_number(const Json& value) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Tested before the signed case because the JSON library also reports unsigned numbers as
  // integers; 9223372036854775808 would otherwise turn negative instead of giving the largest
  // value.
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    return number > static_cast<uint64_t>(kMax) ? kMax : static_cast<int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  double number = value.get<double>();
  // NaN differs from itself, so the fraction test below would reject it if it came first.
  if (std::isnan(number)) return 0;
  // 2.5 is refused and 2.0 goes on to give 2. Infinity equals its own truncation, so it passes and
  // is saturated below.
  if (std::trunc(number) != number) return std::nullopt;
  // The bound is 2^63, which a double holds exactly, unlike the largest int64_t. Casting a double
  // at or beyond it would be undefined behaviour.
  if (number >= 9223372036854775808.0) return kMax;
  if (number <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(number);
}

// Works on its own copy, so a caller that passes its list without moving it keeps the hashes.
std::vector<OnboardingStore> stores_without_password_hashes(std::vector<OnboardingStore> stores) {
  for (auto& store : stores) {
    for (auto& member : store.staff) member.password_hash.clear();
  }
  return stores;
}

}  // namespace pos
