#pragma once
// The "onboarding" document: how far onboarding has come, the tenant once known, the last publish
// error and the draft of the tenant being set up. It is read and written whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kOnboardingUninitialized = "Uninitialized";
inline constexpr const char* kOnboardingLocalDraft = "LocalDraft";
inline constexpr const char* kOnboardingBound = "Bound";

struct OnboardingTerminal {
  std::string id;
  std::string store_id;
  std::string display_name;
  std::optional<std::string> serial_hint;
  bool is_primary_inventory = false;
  bool is_this_terminal = false;
};

struct OnboardingStaff {
  std::string id;
  std::string store_id;
  std::string full_name;
  std::optional<std::string> date_of_birth;
  std::optional<std::string> gender;
  std::string email;
  std::optional<std::string> address;
  int64_t role = 3;
  std::optional<std::string> shift_timing;
  std::string password_hash;  // empty when no password was given; never written when empty
};

struct OnboardingStore {
  std::string id;
  std::string name;
  std::optional<std::string> city;
  std::optional<std::string> address;
  std::optional<std::string> phone_number;
  bool is_this_store = false;
  std::vector<OnboardingTerminal> terminals;
  std::vector<OnboardingStaff> staff;
};

// The flat store and terminal fields describe this till's own; `stores` is the operator's list.
struct DraftData {
  std::optional<std::string> tenant_id;
  std::optional<std::string> registry_namespace;
  std::optional<std::string> display_name;
  std::optional<std::string> business_type;
  std::optional<int64_t> industry;
  std::optional<int64_t> revenue_authority;
  std::optional<std::string> store_id;
  std::optional<std::string> store_name;
  std::optional<std::string> store_city;
  std::optional<std::string> store_address;
  std::optional<std::string> store_phone;
  std::optional<std::string> terminal_id;
  std::optional<std::string> terminal_display_name;
  std::optional<std::string> terminal_serial_hint;
  std::optional<bool> is_primary_inventory;
  std::optional<std::vector<std::string>> module_keys;
  std::optional<std::string> governance_api_url;
  std::optional<std::string> pos_api_url;
  std::vector<OnboardingStore> stores;
};

struct OnboardingStateFile {
  std::string state = kOnboardingUninitialized;  // free text; compared byte for byte
  std::optional<std::string> tenant_id;
  std::optional<DraftData> draft;
  std::optional<std::string> last_publish_error;
};

// A flag given either as a JSON boolean or as an integer in the signed 64-bit range (true when not
// 0); anything else fails with "data did not match any variant of untagged enum BoolOrInt".
Result<bool> bool_or_int_from_json(const Json& value);

// The document read from JSON: an object by member names, an array by position. Nothing when a
// required member is missing or any member has the wrong type.
std::optional<OnboardingStateFile> onboarding_state_from_json(const Json& value);

// The JSON forms, members in declared order, absent values as null, an empty `passwordHash` left
// out.
OrderedJson onboarding_state_to_json(const OnboardingStateFile& document);
OrderedJson draft_data_to_json(const DraftData& draft);
OrderedJson onboarding_store_to_json(const OnboardingStore& store);
OrderedJson onboarding_terminal_to_json(const OnboardingTerminal& terminal);
OrderedJson onboarding_staff_to_json(const OnboardingStaff& staff);

// The scope's stored document; the default document (state "Uninitialized", nothing else) when
// none is stored or it is malformed. Fails only when the store cannot be read, and the caller
// decides what an unreadable document means.
Result<OnboardingStateFile> load_onboarding_document(const std::filesystem::path& scope_dir);
// The same, shared and parsed once per change of the stored document (read on every request).
Result<std::shared_ptr<const OnboardingStateFile>> load_onboarding_snapshot(
    const std::filesystem::path& scope_dir);

// "Uninitialized" becomes "LocalDraft"; a missing draft becomes an empty one.
OnboardingStateFile normalize_onboarding_state(OnboardingStateFile document);

// Writes the whole document; fails with 500 "native_api_state_serialize_failed" or
// "native_api_state_sqlite_write_failed".
Status save_onboarding_state(const std::filesystem::path& scope_dir,
                             const OnboardingStateFile& document);

}  // namespace pos
