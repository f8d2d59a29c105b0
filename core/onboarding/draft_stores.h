#pragma once
// The draft's store list: kept in agreement with the draft's own store and terminal fields, and
// built from the records the cloud holds for an existing tenant.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/json_fields.h"
#include "core/local_db/onboarding_state.h"

namespace pos {

// Makes the flat store and terminal fields and the store list agree: picks (or creates) this
// till's store and terminal, records their ids in the flat fields, and copies the flat details
// onto them. Other stores and terminals keep their flags.
void reconcile_draft_stores(DraftData& draft);

// The active cloud stores in order, each with its terminals and active users; the "this" flags
// mark the chosen store and terminal.
std::vector<OnboardingStore> onboarding_stores_from_cloud(const std::vector<Json>& stores,
                                                          const std::vector<Json>& terminals,
                                                          const std::vector<Json>& users,
                                                          const std::string& chosen_store_id,
                                                          const std::string& chosen_terminal_id);

// A JSON number as a whole signed 64-bit value: an integer as it is (larger unsigned values give
// the largest), a whole floating-point number saturated (NaN gives 0); nothing for a fraction or
// any other kind of value.
std::optional<int64_t> whole_json_number(const Json& value);

// Blanks every staff member's password hash, so that the written form carries none.
std::vector<OnboardingStore> stores_without_password_hashes(std::vector<OnboardingStore> stores);

}  // namespace pos
