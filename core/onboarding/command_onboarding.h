#pragma once
// The shell's side of onboarding: the records its onboarding commands exchange with the page, and
// the operations that map them onto the stored state. There is one stored state: the document
// "onboarding" that the local API's onboarding routes read and write too, plus the cloud session's
// two token documents. Every change reads the whole document, changes it and writes it whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/onboarding/onboarding_status_view.h"

namespace pos {

struct DraftTerminal {
  std::string id;
  std::string name;
};

struct DraftStaff {
  std::string id;
  std::string email;
  std::string display_name;
  int32_t role = 4;  // a user role code: 1 owner, 2 manager, 3 cashier, 4 staff
};

struct DraftStore {
  std::string id;
  std::string name;
  std::vector<DraftTerminal> terminals;
  std::vector<DraftStaff> staff;
};

// The command side's draft: less than the document's; its industry is a name ("retail", ...).
struct OnboardingDraft {
  std::optional<std::string> business_name;
  std::optional<std::string> industry;
  std::vector<DraftStore> stores;
};

struct AddDraftStoreRequest {
  std::string name;
};

struct AddDraftTerminalRequest {
  std::string name;
};

struct AddDraftStaffRequest {
  std::string email;
  std::string display_name;
  int32_t role = 4;
};

struct ChooseThisTerminalRequest {
  std::string store_id;
  std::string terminal_id;
};

// The till's binding as the command side sees it.
struct OnboardingStatus {
  bool is_onboarded = false;
  std::optional<std::string> api_url;
  std::optional<std::string> tenant_id;
  std::optional<std::string> store_id;
  std::optional<std::string> terminal_id;
  std::optional<std::string> this_terminal_id;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

// The JSON forms the page receives: members in declaration order, absent values as null.
OrderedJson onboarding_draft_to_json(const OnboardingDraft& draft);
OrderedJson onboarding_status_to_json(const OnboardingStatus& status);

// The records as the page sends them. Every required member must be there with its type (texts,
// arrays, a role within the signed 32-bit range); unknown members are ignored. A failure names
// the first member that is missing or of the wrong type.
Result<OnboardingDraft> onboarding_draft_from_json(const Json& value);
Result<AddDraftStoreRequest> add_draft_store_request_from_json(const Json& value);
Result<AddDraftTerminalRequest> add_draft_terminal_request_from_json(const Json& value);
Result<AddDraftStaffRequest> add_draft_staff_request_from_json(const Json& value);
Result<ChooseThisTerminalRequest> choose_this_terminal_request_from_json(const Json& value);

// The stored industry code as a name: 2..7 by the table, everything else "retail".
std::string industry_name_of_code(int64_t code);
// The name as a stored code, trimmed and with its ASCII letters lowercased; 1 (retail) for an
// empty or unknown name.
int64_t industry_code_of_name(std::string_view name);

// Sets `key` of the object to the text, untrimmed, when it is present and not blank; else to null.
void set_optional_string_field(Json& object, std::string_view key,
                               const std::optional<std::string>& text);

// Items of the stored document's store list. An item without a usable id gets a new one (it keeps
// it only once the draft is saved); missing names read as "Store", "Terminal" and "Staff", and a
// role that is not a whole number as 4.
DraftStore draft_store_from_json(const Json& item);
DraftTerminal draft_terminal_from_json(const Json& item);
DraftStaff draft_staff_from_json(const Json& item);
// The store in the document's form. What only the local API edits (city, address, phone, the
// "this" and primary flags, serial hints, staff details and password hashes) is reset.
Json draft_store_to_json(const DraftStore& store);

// The scope the commands work in is onboarding_command_scope_dir (onboarding_status_view.h).

// The stored draft; the empty draft when none is stored or the document cannot be read.
OnboardingDraft load_draft(const std::filesystem::path& scope_dir);
// Replaces the document's draft business name, industry (only when the draft names one) and whole
// store list, and moves the state to "LocalDraft" unless it is "Bound". The document's other
// members are carried through. Refuses, writing nothing, when the stored document cannot be read.
Status save_draft(const std::filesystem::path& scope_dir, const OnboardingDraft& draft);
// The stored binding; an empty status when the document cannot be read.
OnboardingStatus load_onboarding_status(const std::filesystem::path& scope_dir);
// Records the binding in the document's draft, sets the state to "Bound" or "Uninitialized" from
// `is_onboarded`, clears the publish error, then writes the two token documents. Refuses, writing
// nothing, when the stored document cannot be read; a later failing write leaves the earlier ones.
Status save_onboarding_status(const std::filesystem::path& scope_dir,
                              const OnboardingStatus& status);
// Names the tenant in the active-tenant file of the scope's industry folder, for the next start.
// Failures are dropped: the binding itself is already stored.
void remember_active_tenant(const std::filesystem::path& scope_dir, const std::string& tenant_id);

}  // namespace pos
