#include "core/onboarding/command_onboarding.h"

#include <array>
#include <limits>
#include <utility>

#include "core/base/json_text.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/state_fields.h"
#include "core/local_db/store_init.h"
#include "core/local_db/tenant_scope.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kOnboardingKey = "onboarding";
constexpr const char* kAccessTokenKey = "auth.accessToken";
constexpr const char* kRefreshTokenKey = "auth.refreshToken";

// Index = industry code; 0 (onboarding) has no name of its own and reads as retail.
constexpr std::array<std::string_view, 8> kIndustryNames{
    "retail", "retail", "pharmacy", "salon", "restaurant", "hotel", "invoicing", "hospital"};

// ---- decoding what the page sends ----

Error field_error(std::string_view key, std::string_view expected) {
  return fail("invalid field `" + std::string(key) + "`: expected " + std::string(expected));
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Result<std::string> required_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return field_error(key, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_text(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) return field_error(key, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

Result<int32_t> required_i32(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  std::optional<int64_t> number = value != nullptr ? json_as_i64(*value) : std::nullopt;
  if (!number || *number < std::numeric_limits<int32_t>::min() ||
      *number > std::numeric_limits<int32_t>::max()) {
    return field_error(key, "a 32-bit integer");
  }
  return static_cast<int32_t>(*number);
}

Result<const Json*> required_array(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_array()) return field_error(key, "an array");
  return value;
}

Status require_object(const Json& value, std::string_view what) {
  if (!value.is_object()) return fail("expected " + std::string(what) + " object");
  return {};
}

Result<DraftTerminal> decode_terminal(const Json& value) {
  if (Status s = require_object(value, "a terminal"); !s) return std::move(s).error();
  Result<std::string> id = required_text(value, "id");
  if (!id) return std::move(id).error();
  Result<std::string> name = required_text(value, "name");
  if (!name) return std::move(name).error();
  return DraftTerminal{std::move(*id), std::move(*name)};
}

Result<DraftStaff> decode_staff(const Json& value) {
  if (Status s = require_object(value, "a staff member"); !s) return std::move(s).error();
  Result<std::string> id = required_text(value, "id");
  if (!id) return std::move(id).error();
  Result<std::string> email = required_text(value, "email");
  if (!email) return std::move(email).error();
  Result<std::string> display_name = required_text(value, "displayName");
  if (!display_name) return std::move(display_name).error();
  Result<int32_t> role = required_i32(value, "role");
  if (!role) return std::move(role).error();
  return DraftStaff{std::move(*id), std::move(*email), std::move(*display_name), *role};
}

Result<DraftStore> decode_store(const Json& value) {
  if (Status s = require_object(value, "a store"); !s) return std::move(s).error();
  Result<std::string> id = required_text(value, "id");
  if (!id) return std::move(id).error();
  Result<std::string> name = required_text(value, "name");
  if (!name) return std::move(name).error();
  DraftStore store{std::move(*id), std::move(*name), {}, {}};
  Result<const Json*> terminals = required_array(value, "terminals");
  if (!terminals) return std::move(terminals).error();
  for (const Json& item : **terminals) {
    Result<DraftTerminal> terminal = decode_terminal(item);
    if (!terminal) return std::move(terminal).error();
    store.terminals.push_back(std::move(*terminal));
  }
  Result<const Json*> staff = required_array(value, "staff");
  if (!staff) return std::move(staff).error();
  for (const Json& item : **staff) {
    Result<DraftStaff> member = decode_staff(item);
    if (!member) return std::move(member).error();
    store.staff.push_back(std::move(*member));
  }
  return store;
}

// ---- the stored document ----

// The stored document as an object to change, or `fallback` when nothing is stored. A document
// the store holds but cannot read is an error: saving over it would replace what it holds.
Result<Json> document_to_change(const fs::path& scope_dir, Json fallback) {
  Result<std::optional<Json>> stored = read_document(scope_dir, kOnboardingKey);
  if (!stored) return std::move(stored).error();
  if (!*stored || !(*stored)->is_object()) return fallback;
  return std::move(**stored);
}

// The document's draft when it is an object, else an empty object.
Json draft_member(const Json& document) {
  const Json* draft = document.is_object() ? member(document, "draft") : nullptr;
  return draft != nullptr && draft->is_object() ? *draft : Json::object();
}

std::optional<std::string> stored_token(const fs::path& scope_dir, const char* key) {
  Result<std::optional<Json>> stored = read_document(scope_dir, key);
  if (!stored || !*stored || !(*stored)->is_string()) return std::nullopt;
  return (*stored)->get<std::string>();
}

// The item's id, or a new one for an item stored without a usable id.
std::string id_or_new(const Json& item) {
  std::optional<std::string> id = non_blank_string_field(item, "id");
  return id ? std::move(*id) : new_clock_uuid_text();
}

}  // namespace

OrderedJson onboarding_draft_to_json(const OnboardingDraft& draft) {
  OrderedJson stores = OrderedJson::array();
  for (const DraftStore& store : draft.stores) {
    OrderedJson terminals = OrderedJson::array();
    for (const DraftTerminal& terminal : store.terminals) {
      terminals.push_back(OrderedJson{{"id", terminal.id}, {"name", terminal.name}});
    }
    OrderedJson staff = OrderedJson::array();
    for (const DraftStaff& member : store.staff) {
      staff.push_back(OrderedJson{{"id", member.id},
                                  {"email", member.email},
                                  {"displayName", member.display_name},
                                  {"role", member.role}});
    }
    stores.push_back(OrderedJson{{"id", store.id},
                                 {"name", store.name},
                                 {"terminals", std::move(terminals)},
                                 {"staff", std::move(staff)}});
  }
  return OrderedJson{{"businessName", text_or_null(draft.business_name)},
                     {"industry", text_or_null(draft.industry)},
                     {"stores", std::move(stores)}};
}

OrderedJson onboarding_status_to_json(const OnboardingStatus& status) {
  return OrderedJson{{"isOnboarded", status.is_onboarded},
                     {"apiUrl", text_or_null(status.api_url)},
                     {"tenantId", text_or_null(status.tenant_id)},
                     {"storeId", text_or_null(status.store_id)},
                     {"terminalId", text_or_null(status.terminal_id)},
                     {"thisTerminalId", text_or_null(status.this_terminal_id)},
                     {"accessToken", text_or_null(status.access_token)},
                     {"refreshToken", text_or_null(status.refresh_token)}};
}

Result<OnboardingDraft> onboarding_draft_from_json(const Json& value) {
  if (Status s = require_object(value, "an onboarding draft"); !s) return std::move(s).error();
  Result<std::optional<std::string>> business_name = optional_text(value, "businessName");
  if (!business_name) return std::move(business_name).error();
  Result<std::optional<std::string>> industry = optional_text(value, "industry");
  if (!industry) return std::move(industry).error();
  Result<const Json*> stores = required_array(value, "stores");
  if (!stores) return std::move(stores).error();
  OnboardingDraft draft{std::move(*business_name), std::move(*industry), {}};
  for (const Json& item : **stores) {
    Result<DraftStore> store = decode_store(item);
    if (!store) return std::move(store).error();
    draft.stores.push_back(std::move(*store));
  }
  return draft;
}

Result<AddDraftStoreRequest> add_draft_store_request_from_json(const Json& value) {
  if (Status s = require_object(value, "a store request"); !s) return std::move(s).error();
  Result<std::string> name = required_text(value, "name");
  if (!name) return std::move(name).error();
  return AddDraftStoreRequest{std::move(*name)};
}

Result<AddDraftTerminalRequest> add_draft_terminal_request_from_json(const Json& value) {
  if (Status s = require_object(value, "a terminal request"); !s) return std::move(s).error();
  Result<std::string> name = required_text(value, "name");
  if (!name) return std::move(name).error();
  return AddDraftTerminalRequest{std::move(*name)};
}

Result<AddDraftStaffRequest> add_draft_staff_request_from_json(const Json& value) {
  if (Status s = require_object(value, "a staff request"); !s) return std::move(s).error();
  Result<std::string> email = required_text(value, "email");
  if (!email) return std::move(email).error();
  Result<std::string> display_name = required_text(value, "displayName");
  if (!display_name) return std::move(display_name).error();
  Result<int32_t> role = required_i32(value, "role");
  if (!role) return std::move(role).error();
  return AddDraftStaffRequest{std::move(*email), std::move(*display_name), *role};
}

Result<ChooseThisTerminalRequest> choose_this_terminal_request_from_json(const Json& value) {
  if (Status s = require_object(value, "a terminal choice"); !s) return std::move(s).error();
  Result<std::string> store_id = required_text(value, "storeId");
  if (!store_id) return std::move(store_id).error();
  Result<std::string> terminal_id = required_text(value, "terminalId");
  if (!terminal_id) return std::move(terminal_id).error();
  return ChooseThisTerminalRequest{std::move(*store_id), std::move(*terminal_id)};
}

std::string industry_name_of_code(int64_t code) {
  if (code < 0 || code >= static_cast<int64_t>(kIndustryNames.size())) return "retail";
  return std::string(kIndustryNames[static_cast<size_t>(code)]);
}

int64_t industry_code_of_name(std::string_view name) {
  std::string key(trim_unicode(name));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (size_t code = 1; code < kIndustryNames.size(); ++code) {
    if (kIndustryNames[code] == key) return static_cast<int64_t>(code);
  }
  return 1;
}

void set_optional_string_field(Json& object, std::string_view key,
                               const std::optional<std::string>& text) {
  const bool usable = text && !trim_unicode(*text).empty();
  object[std::string(key)] = usable ? Json(*text) : Json(nullptr);
}

DraftTerminal draft_terminal_from_json(const Json& item) {
  std::optional<std::string> name = non_blank_string_field(item, "displayName");
  if (!name) name = non_blank_string_field(item, "name");
  return DraftTerminal{id_or_new(item),
                       name.value_or("Terminal")};
}

DraftStaff draft_staff_from_json(const Json& item) {
  std::optional<std::string> display_name = non_blank_string_field(item, "fullName");
  if (!display_name) display_name = non_blank_string_field(item, "displayName");
  std::optional<int64_t> role = integer_field(item, "role");
  return DraftStaff{id_or_new(item),
                    non_blank_string_field(item, "email").value_or(""),
                    display_name.value_or("Staff"),
                    // A wider stored role keeps its low 32 bits, as the record's type holds them.
                    role ? static_cast<int32_t>(*role) : 4};
}

DraftStore draft_store_from_json(const Json& item) {
  DraftStore store{id_or_new(item),
                   non_blank_string_field(item, "name").value_or("Store"),
                   {},
                   {}};
  if (!item.is_object()) return store;
  if (const Json* terminals = member(item, "terminals"); terminals && terminals->is_array()) {
    for (const Json& terminal : *terminals) store.terminals.push_back(draft_terminal_from_json(terminal));
  }
  if (const Json* staff = member(item, "staff"); staff && staff->is_array()) {
    for (const Json& person : *staff) store.staff.push_back(draft_staff_from_json(person));
  }
  return store;
}

Json draft_store_to_json(const DraftStore& store) {
  Json terminals = Json::array();
  for (const DraftTerminal& terminal : store.terminals) {
    terminals.push_back(Json{{"id", terminal.id},
                             {"storeId", store.id},
                             {"displayName", terminal.name},
                             {"serialHint", nullptr},
                             {"isPrimaryInventory", false},
                             {"isThisTerminal", false}});
  }
  Json staff = Json::array();
  for (const DraftStaff& member : store.staff) {
    staff.push_back(Json{{"id", member.id},
                         {"storeId", store.id},
                         {"fullName", member.display_name},
                         {"email", member.email},
                         {"role", member.role},
                         {"passwordHash", ""},
                         {"dateOfBirth", nullptr},
                         {"gender", nullptr},
                         {"address", nullptr},
                         {"shiftTiming", nullptr}});
  }
  return Json{{"id", store.id},
              {"name", store.name},
              {"city", nullptr},
              {"address", nullptr},
              {"phoneNumber", nullptr},
              {"isThisStore", false},
              {"terminals", std::move(terminals)},
              {"staff", std::move(staff)}};
}

OnboardingDraft load_draft(const fs::path& scope_dir) {
  OnboardingDraft draft;
  Result<std::optional<Json>> stored = read_document(scope_dir, kOnboardingKey);
  if (!stored || !*stored || !(*stored)->is_object()) return draft;
  const Json* d = member(**stored, "draft");
  if (d == nullptr || !d->is_object()) return draft;

  draft.business_name = non_blank_string_field(*d, "displayName");
  if (std::optional<int64_t> code = integer_field(*d, "industry")) {
    draft.industry = industry_name_of_code(*code);
  } else {
    draft.industry = non_blank_string_field(*d, "industry");
  }
  if (const Json* stores = member(*d, "stores"); stores && stores->is_array()) {
    for (const Json& store : *stores) draft.stores.push_back(draft_store_from_json(store));
  }
  return draft;
}

Status save_draft(const fs::path& scope_dir, const OnboardingDraft& draft) {
  Result<fs::path> prepared = initialize_local_store(scope_dir);
  if (!prepared) return std::move(prepared).error();
  Result<Json> document = document_to_change(
      scope_dir, Json{{"state", kOnboardingLocalDraft}, {"tenantId", nullptr}, {"draft", nullptr}});
  if (!document) return std::move(document).error();

  Json d = draft_member(*document);
  set_optional_string_field(d, "displayName", draft.business_name);
  if (draft.industry) d["industry"] = industry_code_of_name(*draft.industry);
  Json stores = Json::array();
  for (const DraftStore& store : draft.stores) stores.push_back(draft_store_to_json(store));
  d["stores"] = std::move(stores);

  const Json* state = member(*document, "state");
  if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>() != kOnboardingBound) {
    (*document)["state"] = kOnboardingLocalDraft;
  }
  (*document)["draft"] = std::move(d);
  return write_document(scope_dir, kOnboardingKey, *document);
}

OnboardingStatus load_onboarding_status(const fs::path& scope_dir) {
  Json document = nullptr;
  if (Result<std::optional<Json>> stored = read_document(scope_dir, kOnboardingKey); stored && *stored) {
    document = std::move(**stored);
  }
  const Json* d = document.is_object() ? member(document, "draft") : nullptr;
  const Json draft = d != nullptr ? *d : Json(nullptr);

  OnboardingStatus status;
  status.api_url = non_blank_string_field(draft, "posApiUrl");
  status.tenant_id = non_blank_string_field(document, "tenantId");
  if (!status.tenant_id) status.tenant_id = non_blank_string_field(draft, "tenantId");
  status.store_id = non_blank_string_field(draft, "storeId");
  status.terminal_id = non_blank_string_field(draft, "terminalId");
  status.this_terminal_id = status.terminal_id;
  status.access_token = stored_token(scope_dir, kAccessTokenKey);
  status.refresh_token = stored_token(scope_dir, kRefreshTokenKey);
  const Json* state = document.is_object() ? member(document, "state") : nullptr;
  status.is_onboarded = state != nullptr && state->is_string() &&
                        state->get_ref<const std::string&>() == kOnboardingBound;
  return status;
}

Status save_onboarding_status(const fs::path& scope_dir, const OnboardingStatus& status) {
  Result<fs::path> prepared = initialize_local_store(scope_dir);
  if (!prepared) return std::move(prepared).error();
  Result<Json> document = document_to_change(
      scope_dir,
      Json{{"state", kOnboardingUninitialized}, {"tenantId", nullptr}, {"draft", nullptr}});
  if (!document) return std::move(document).error();

  Json d = draft_member(*document);
  set_optional_string_field(d, "tenantId", status.tenant_id);
  set_optional_string_field(d, "posApiUrl", status.api_url);
  set_optional_string_field(d, "storeId", status.store_id);
  set_optional_string_field(d, "terminalId",
                            status.terminal_id ? status.terminal_id : status.this_terminal_id);

  (*document)["state"] = status.is_onboarded ? kOnboardingBound : kOnboardingUninitialized;
  (*document)["tenantId"] = text_or_null(status.tenant_id);
  (*document)["lastPublishError"] = nullptr;
  (*document)["draft"] = std::move(d);

  if (Status written = write_document(scope_dir, kOnboardingKey, *document); !written) return written;
  if (Status written = write_document(scope_dir, kAccessTokenKey, text_or_null(status.access_token));
      !written) {
    return written;
  }
  return write_document(scope_dir, kRefreshTokenKey, text_or_null(status.refresh_token));
}

void remember_active_tenant(const fs::path& scope_dir, const std::string& tenant_id) {
  (void)write_active_tenant(scope_dir, tenant_id);
}

}  // namespace pos
