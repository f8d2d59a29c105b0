/*
 * Serves the onboarding requests that read and edit the draft's stores, registers and staff. Apart
 * from the plain read, a handler loads the onboarding document, changes its draft in memory, saves
 * the document whole and answers only once the save has succeeded. The edits of single items and
 * the choice of this till's register start from load_normalized, which they count on for a draft
 * to work in. Saving the local draft starts from the document as stored, because it merges a whole
 * body and settles tenant, owner and state itself.
 */
#include "core/onboarding/draft_routes.h"

#include <utility>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/store_init.h"
#include "core/onboarding/draft_stores.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/tenant_creation.h"

namespace pos {
namespace {

// The body, or the 400 answer; a body that is not an object reads as if every member were missing.
using Body = Result<Json>;

// Callers dereference the draft without a check, so normalising must leave one in place, also when
// there is no document and an empty one is used instead.
OnboardingStateFile load_normalized(const ApiState& state) {
  return normalize_onboarding_state(
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{}));
}

// The pointer leads into the draft's vector, so it holds only until a store is added or removed.
// Callers use it to change the store's own lists, which does not move the store.
OnboardingStore* find_store(DraftData& draft, const std::string& id) {
  for (auto& store : draft.stores) {
    if (store.id == id) return &store;
  }
  return nullptr;
}

ApiResponse store_not_found() {
  return error_response(404, "store_not_found", "Draft store was not found.");
}

ApiResponse empty_json_response(uint16_t status) {
  ApiResponse response;
  response.status = status;
  return response;
}

// Reads the document afresh instead of taking one from the caller, so after a removal it shows
// what was really stored. The document is not normalised here; without a draft the answer carries
// an empty store list.
ApiResponse draft_view(const ApiState& state) {
  OnboardingStateFile document =
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  OrderedJson stores = OrderedJson::array();
  if (document.draft) {
    // Password hashes live in the stored staff records, so the stores must go through this step
    // before they are turned into JSON.
    for (const auto& store : stores_without_password_hashes(document.draft->stores)) {
      stores.push_back(onboarding_store_to_json(store));
    }
  }
  OrderedJson view = OrderedJson::object();
  view["status"] = runtime_config_json(resolve_runtime_config(document));
  view["stores"] = std::move(stores);
  return json_response(200, view);
}

ApiResponse status_of(const OnboardingStateFile& document) {
  return onboarding_state_response(resolve_runtime_config(document));
}

// Staff added without a usable role become cashiers: an unexplained default must never hand out
// the owner's rights.
int64_t staff_role(const Json& body) {
  if (!body.is_object()) return kRoleCashier;
  auto role = body.find("role");
  // A role sent as text, such as "2", is not a number and so gives a cashier, as does a number
  // that cannot be read as a whole one.
  if (role == body.end() || !role->is_number()) return kRoleCashier;
  return whole_json_number(*role).value_or(kRoleCashier);
}

// Shared by the terminal and register routes. It keeps the choice in two forms that must agree:
// the ids and descriptive fields on the draft itself, and the "this" flags on its stores and
// terminals.
ApiResponse choose_this_terminal(const ApiState& state, const Json& body) {
  std::string store_id = json_field_string(body, "storeId").value_or("");
  std::string terminal_id = json_field_string(body, "terminalId").value_or("");
  OnboardingStateFile document = load_normalized(state);
  DraftData& draft = *document.draft;
  draft.store_id = store_id;
  draft.terminal_id = terminal_id;
  // The draft's own store and register fields describe the chosen ones: every later save rewrites
  // this till's store and register from them, so stale fields would rename the chosen register.
  for (auto& store : draft.stores) {
    // Assigned on every store, not just the match, so the flag of an earlier choice is cleared in
    // the same pass.
    store.is_this_store = store.id == store_id;
    if (store.is_this_store) {
      draft.store_name = store.name;
      draft.store_city = store.city;
      draft.store_address = store.address;
      draft.store_phone = store.phone_number;
    }
    // Terminals of the other stores are visited as well, since the previously chosen register may
    // belong to one of them and has to lose its flag.
    for (auto& terminal : store.terminals) {
      terminal.is_this_terminal = terminal.id == terminal_id;
      // Comes after the flag is set: the registers not chosen still need theirs cleared, but must
      // not overwrite the draft's register fields.
      if (!terminal.is_this_terminal) continue;
      draft.terminal_display_name = terminal.display_name;
      draft.terminal_serial_hint = terminal.serial_hint;
      draft.is_primary_inventory = terminal.is_primary_inventory;
    }
  }
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return status_of(document);
}

}  // namespace

ApiResponse handle_onboarding_get_draft(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return draft_view(state);
}

ApiResponse handle_onboarding_add_draft_store(const ApiState& state, const ApiRequest& request,
                                              const RouteArgs&) {
  Body parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  OnboardingStateFile document = load_normalized(state);
  DraftData& draft = *document.draft;
  OnboardingStore store;
  // The id is made here; one sent in the body is not looked at.
  store.id = new_clock_uuid_text();
  store.name = json_field_string(body, "name").value_or("Main Store");
  store.city = json_field_string(body, "city");
  store.address = json_field_string(body, "address");
  store.phone_number = json_field_string(body, "phoneNumber");
  // Must be worked out before the push below, when the list can still be empty. The first store
  // becomes this till's store, and later ones wait for choose_this_terminal.
  store.is_this_store = draft.stores.empty();
  // The draft gets a copy; the local store is what the answer is built from.
  draft.stores.push_back(store);
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return json_response(200, onboarding_store_to_json(store));
}

ApiResponse handle_onboarding_remove_draft_store(const ApiState& state, const ApiRequest&,
                                                 const RouteArgs& args) {
  const std::string& store_id = args.param("storeId");
  OnboardingStateFile document = load_normalized(state);
  // The store's terminals and staff are held inside it and go with it. An id that matches nothing
  // is no error: the document is saved and the answer is 204 all the same, so a repeated request
  // is harmless.
  std::erase_if(document.draft->stores,
                [&](const OnboardingStore& store) { return store.id == store_id; });
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return empty_json_response(204);
}

ApiResponse handle_onboarding_add_draft_terminal(const ApiState& state, const ApiRequest& request,
                                                 const RouteArgs& args) {
  Body parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  const std::string& store_id = args.param("storeId");
  OnboardingStateFile document = load_normalized(state);
  OnboardingStore* store = find_store(*document.draft, store_id);
  // Returns before anything is changed or saved.
  if (store == nullptr) return store_not_found();
  OnboardingTerminal terminal;
  terminal.id = new_clock_uuid_text();
  terminal.store_id = store_id;
  terminal.display_name = json_field_string(body, "displayName").value_or("Register");
  terminal.serial_hint = json_field_string(body, "serialHint");
  if (body.is_object()) {
    auto primary = body.find("isPrimaryInventory");
    // Only a JSON true sets the flag; 1 or "true" leaves the register non-primary.
    terminal.is_primary_inventory =
        primary != body.end() && primary->is_boolean() && primary->get<bool>();
  }
  // A new register is not this till's own, even in the first store; that takes a separate request
  // to choose it.
  terminal.is_this_terminal = false;
  store->terminals.push_back(terminal);
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return json_response(200, onboarding_terminal_to_json(terminal));
}

ApiResponse handle_onboarding_remove_draft_terminal(const ApiState& state,
                                                    const ApiRequest&,
                                                    const RouteArgs& args) {
  const std::string& terminal_id = args.param("id");
  OnboardingStateFile document = load_normalized(state);
  // The route names no store, so the terminal is looked for in all of them. As with stores, an
  // unknown id still ends in 204.
  for (auto& store : document.draft->stores) {
    std::erase_if(store.terminals,
                  [&](const OnboardingTerminal& terminal) { return terminal.id == terminal_id; });
  }
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return empty_json_response(204);
}

ApiResponse handle_onboarding_add_draft_staff(const ApiState& state, const ApiRequest& request,
                                              const RouteArgs& args) {
  Body parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  const std::string& store_id = args.param("storeId");
  OnboardingStateFile document = load_normalized(state);
  OnboardingStore* store = find_store(*document.draft, store_id);
  if (store == nullptr) return store_not_found();
  OnboardingStaff staff;
  staff.id = new_clock_uuid_text();
  staff.store_id = store_id;
  staff.full_name = json_field_string(body, "fullName").value_or("Staff");
  staff.date_of_birth = json_field_string(body, "dateOfBirth");
  staff.gender = json_field_string(body, "gender");
  staff.email = json_field_string(body, "email").value_or("");
  staff.address = json_field_string(body, "address");
  staff.role = staff_role(body);
  staff.shift_timing = json_field_string(body, "shiftTiming");
  // Only the hash enters the document, never the password as sent. Without a password the hash is
  // left unset.
  if (auto password = json_field_string(body, "password")) {
    staff.password_hash = hash_local_password(*password);
  }
  // The draft receives its own copy, hash included, so clearing the hash on the local record
  // further down affects the answer alone.
  store->staff.push_back(staff);
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  // The hash stays in the document for publishing; no answer hands it out.
  staff.password_hash.clear();
  return json_response(200, onboarding_staff_to_json(staff));
}

ApiResponse handle_onboarding_remove_draft_staff(const ApiState& state, const ApiRequest&,
                                                 const RouteArgs& args) {
  const std::string& staff_id = args.param("staffId");
  OnboardingStateFile document = load_normalized(state);
  // An unknown store is passed over rather than answered with 404, unlike when staff are added.
  // This removal also answers with the whole draft view instead of an empty 204.
  if (OnboardingStore* store = find_store(*document.draft, args.param("storeId"))) {
    std::erase_if(store->staff, [&](const OnboardingStaff& staff) { return staff.id == staff_id; });
  }
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return draft_view(state);
}

ApiResponse handle_onboarding_choose_this_terminal(const ApiState& state,
                                                   const ApiRequest& request, const RouteArgs&) {
  Body parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  return choose_this_terminal(state, parsed.value());
}

ApiResponse handle_onboarding_choose_this_register(const ApiState& state,
                                                   const ApiRequest& request, const RouteArgs&) {
  Body parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  Json body = std::move(parsed).value();
  // A registerId takes precedence over a terminalId in the same body. The assignment is reached
  // only when the field was found, so the body is an object by then.
  if (auto register_id = json_field_string(body, "registerId")) body["terminalId"] = *register_id;
  return choose_this_terminal(state, body);
}

// The order of the steps carries the rules: merge the body, put the tenant back, reconcile the
// stores, see to the owner, and only then touch the document. Any failure on the way returns
// before the save, so the stored document stays as it was.
ApiResponse handle_onboarding_save_local_draft(const ApiState& state, const ApiRequest& request,
                                               const RouteArgs&) {
  Body parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  OnboardingStateFile document =
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  DraftData draft = document.draft ? *document.draft : DraftData{};
  // A till that has a tenant keeps it while its owner edits the draft, bound or moved back to a
  // draft: its records are the tenant's, and a body naming another tenant would point every later
  // write at rows the store does not hold.
  const std::optional<std::string> kept_tenant = document.tenant_id;
  merge_draft_fields(draft, body);
  // Has to follow the merge to win over the body: with "t-1" in the document and "t-2" in the
  // request, the draft ends up with "t-1". A blank stored tenant does not count as one and gives
  // way to the body's.
  if (kept_tenant && !trim_unicode(*kept_tenant).empty()) draft.tenant_id = kept_tenant;
  // A blank tenant is turned into an absent one, so that the document's tenant, copied from the
  // draft below, is never blank text.
  if (draft.tenant_id && trim_unicode(*draft.tenant_id).empty()) draft.tenant_id.reset();
  reconcile_draft_stores(draft);
  if (Status owner = ensure_owner_user(draft, body); !owner) return error_response(owner.error());
  // Set whatever the state was before, so saving a draft on a bound till takes it back to a local
  // draft.
  document.state = kOnboardingLocalDraft;
  // Must come before the next line, which moves the draft away.
  document.tenant_id = draft.tenant_id;
  document.draft = std::move(draft);
  // The local store is prepared before the document is written; if that fails, the answer is a 500
  // and the new draft is not recorded.
  if (auto prepared = initialize_local_store(state.data_dir); !prepared.ok()) {
    return error_response(500, "native_api_sqlite_bootstrap_failed", prepared.error().message);
  }
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return error_response(saved.error());
  }
  return status_of(document);
}

}  // namespace pos
