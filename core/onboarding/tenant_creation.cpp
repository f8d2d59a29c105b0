/*
 * Turns an onboarding draft, or a short registration body, into a stored tenant, and creates the
 * current tenant's row and feature flags on demand. Both routes take the onboarding lock, refuse a
 * second tenant, keep a copy of the old document, fill in the new one, and then write the tenant
 * rows, the active-tenant record, the onboarding document and the auth document. Once writing has
 * begun, a failed step runs the undo with that copy before the error is returned. Publish takes
 * its owner from the draft's staff and clears the session, while register builds an administrator
 * from the body and stores a session for them. The two share build_tenant_bootstrap, which settles
 * ids and names through fallback chains.
 */
#include "core/onboarding/tenant_creation.h"

#include <cmath>
#include <filesystem>
#include <limits>
#include <variant>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_tokens.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/onboarding/desktop_modules.h"
#include "core/api_runtime/auth_settings/identity/passwords.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/tenant_scope.h"
#include "core/local_db/till_binding.h"
#include "core/onboarding/activation_undo.h"
#include "core/onboarding/draft_stores.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/tenant_activation.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

// Stands in for the tenant's name in publish when the draft's display name is absent or blank, and
// in ensure_local_tenant when it is absent.
constexpr const char* kDefaultBusinessName = "Local Tenant";
constexpr const char* kDefaultRegisterName = "Main Register";

// The onboarding industry names no business; a tenant created with it is a retail tenant, which
// also keeps its store out of the onboarding folder that publishing removes.
void retail_for_onboarding_industry(DraftData& draft) {
  // An absent industry stays absent here; the code that reads it later falls back to 1 by itself,
  // so both cases end as retail.
  if (draft.industry && *draft.industry == 0) draft.industry = 1;
}

// Folds a missing member into the empty text, so that a caller can test for both with one check.
std::string text_or_empty(const Json& body, const char* key) {
  return json_field_string(body, key).value_or("");
}

// Industries are 1 to 7; 0 (onboarding) counts as retail. Any other code would lay the store down
// in the retail folder while active-industry.txt names a code the next start cannot read.
Status refuse_unknown_industry(std::optional<int64_t> industry) {
  // An absent industry passes because it later reads as 1. With a value, 0 and 7 pass, while -1
  // and 8 get the 400.
  if (!industry || (*industry >= 0 && *industry <= 7)) return {};
  return fail(400, "invalid_industry", "Industry must be 1 (retail) to 7 (hospital).");
}

// Reduces a JSON value to the two texts kept in the flags table. Booleans count as they are and
// numbers count when they are whole and not zero, so 2 and 1.0 give "true" while 0 and 0.5 give
// "false". Texts, null, arrays and objects give "false", even the text "true".
std::string flag_text(const Json& value) {
  bool on = false;
  if (value.is_boolean()) {
    on = value.get<bool>();
  } else if (value.is_number_integer()) {
    // The integer is read in the signedness it was parsed with, so a value above the int64 range
    // is compared without being converted.
    on = value.is_number_unsigned() ? value.get<uint64_t>() != 0 : value.get<int64_t>() != 0;
  } else if (value.is_number_float()) {
    double number = value.get<double>();
    // The finite check comes first because trunc leaves an infinity unchanged, which would
    // otherwise pass as a whole number.
    on = std::isfinite(number) && std::trunc(number) == number && number != 0;
  }
  return on ? "true" : "false";
}

// Leaves the field alone when the body gives no usable text, so a partial body changes just the
// members it names and cannot clear one.
void set_text(std::optional<std::string>& field, const Json& body, const char* key) {
  if (auto text = json_field_string(body, key)) field = std::move(text);
}

// A member that is present but does not read as a whole number is ignored and the earlier value
// stays; it is not an error here.
void set_integer(std::optional<int64_t>& field, const Json& body, const char* key) {
  auto member = body.find(key);
  if (member == body.end()) return;
  if (auto number = whole_json_number(*member)) field = number;
}

// Drops every earlier session user who is the owner under another record, then adds the owner;
// nobody stays logged in.
void make_owner_the_only_session_user(AuthStateFile& auth, const LocalUser& owner) {
  // Erasing before adding leaves one record for the owner. Matching on the id or the e-mail also
  // removes a record of the same person made under another id, for example by an earlier attempt.
  std::erase_if(auth.users, [&](const LocalUser& user) {
    return user.id == owner.id || equal_ignoring_ascii_case(user.email, owner.email);
  });
  auth.users.push_back(owner);
  auth.current_user_id.reset();
  auth.access_token.reset();
  auth.access_token_issued_at.reset();
  auth.refresh_token.reset();
}

// The draft's other people with an initial password sign in as themselves once the tenant
// exists. An earlier record under the same id or e-mail gives way; the owner's never does.
void add_draft_staff_users(AuthStateFile& auth, const DraftData& draft, const LocalUser& owner,
                           const std::string& now) {
  // Stores and members are taken in draft order, so when two members share an e-mail the later one
  // replaces the record just added for the earlier one.
  for (const auto& store : draft.stores) {
    for (const auto& member : store.staff) {
      // A member without a password hash or an e-mail has nothing to log in with, so no user
      // record is made and an existing one is left as it was.
      if (member.id == owner.id || member.password_hash.empty() || member.email.empty()) continue;
      if (equal_ignoring_ascii_case(member.email, owner.email)) continue;
      std::erase_if(auth.users, [&](const LocalUser& user) {
        return user.id == member.id || equal_ignoring_ascii_case(user.email, member.email);
      });
      LocalUser user;
      user.id = member.id;
      user.tenant_id = owner.tenant_id;
      user.email = member.email;
      // The e-mail doubles as the login name, just as it does for the owner.
      user.username = member.email;
      user.first_name = member.full_name;
      user.display_name = member.full_name;
      user.role = member.role;
      user.is_active = true;
      user.require_password_change = false;
      user.password_hash = member.password_hash;
      user.created_at = now;
      user.updated_at = now;
      auth.users.push_back(std::move(user));
    }
  }
}

}  // namespace

// Works as a patch over the stored draft: absent members keep their earlier values. The industry
// is copied unchecked, so a caller has to run refuse_unknown_industry afterwards, as publish does.
void merge_draft_fields(DraftData& draft, const Json& body) {
  if (!body.is_object()) return;
  set_text(draft.tenant_id, body, "tenantId");
  set_text(draft.registry_namespace, body, "registryNamespace");
  set_text(draft.display_name, body, "displayName");
  set_text(draft.business_type, body, "businessType");
  set_text(draft.store_id, body, "storeId");
  set_text(draft.store_name, body, "storeName");
  set_text(draft.store_city, body, "storeCity");
  set_text(draft.store_address, body, "storeAddress");
  set_text(draft.store_phone, body, "storePhone");
  set_text(draft.terminal_id, body, "terminalId");
  set_text(draft.terminal_display_name, body, "terminalDisplayName");
  set_text(draft.terminal_serial_hint, body, "terminalSerialHint");
  set_text(draft.governance_api_url, body, "governanceApiUrl");
  set_text(draft.pos_api_url, body, "posApiUrl");
  set_integer(draft.industry, body, "industry");
  set_integer(draft.revenue_authority, body, "revenueAuthority");
  if (auto primary = body.find("isPrimaryInventory");
      primary != body.end() && primary->is_boolean()) {
    draft.is_primary_inventory = primary->get<bool>();
  }
  // A given list replaces the old one as a whole. Elements that are not texts are dropped, and an
  // empty array stores an empty list, which differs from a draft that has no list at all.
  if (auto keys = body.find("moduleKeys"); keys != body.end() && keys->is_array()) {
    std::vector<std::string> texts;
    for (const Json& key : *keys) {
      if (key.is_string()) texts.push_back(key.get<std::string>());
    }
    draft.module_keys = std::move(texts);
  }
}

// The result points into the draft's staff vectors, so it stays valid only until one of them is
// changed. Null means that no member has both the owner role and a password hash.
const OnboardingStaff* find_draft_owner(const DraftData& draft) {
  for (const auto& store : draft.stores) {
    for (const auto& member : store.staff) {
      if (member.role == kRoleOwner && !member.password_hash.empty()) return &member;
    }
  }
  return nullptr;
}

Status ensure_owner_user(DraftData& draft, const Json& body) {
  // An owner already in the draft wins: the body's owner members are then not even read, which
  // lets a caller repeat the call without adding a second owner.
  if (find_draft_owner(draft) != nullptr) return {};
  std::string full_name = text_or_empty(body, "ownerFullName");
  std::string email = text_or_empty(body, "ownerEmail");
  std::string password = text_or_empty(body, "ownerPassword");
  if (full_name.empty() || email.find('@') == std::string::npos || password.size() < 8) {
    return fail(400, "owner_user_required",
                "Owner full name, valid email, and an initial password of at least 8 characters "
                "are required.");
  }
  // Only the store whose id equals the draft's store id will do, with no fallback to the first
  // one. Publish therefore reconciles the draft's stores before calling this.
  OnboardingStore* store = nullptr;
  if (draft.store_id) {
    for (auto& candidate : draft.stores) {
      if (candidate.id == *draft.store_id) {
        store = &candidate;
        break;
      }
    }
  }
  if (store == nullptr) {
    return fail(400, "store_required",
                "Store and terminal details are required before creating the owner user.");
  }
  OnboardingStaff owner;
  owner.id = new_clock_uuid_text();
  owner.store_id = store->id;
  owner.full_name = full_name;
  owner.email = email;
  // The draft keeps the hash and not the password itself; find_draft_owner and the later user
  // record work from that hash.
  owner.password_hash = hash_local_password(password);
  owner.role = kRoleOwner;
  // Growing this vector can move its members, so a pointer taken from find_draft_owner before this
  // call must be looked up again, as publish does.
  store->staff.push_back(std::move(owner));
  return {};
}

// Collects what write_tenant_rows needs without storing anything. Each id comes from the most
// explicit source that has one; fresh ids appear only at the end of a chain, so two calls on a
// draft without stores give different ones.
TenantBootstrap build_tenant_bootstrap(const OnboardingStateFile& document, const LocalUser& owner,
                                       const std::string& business_name,
                                       const std::string& refresh_token) {
  // Static, so that the reference below has something lasting to refer to when the document
  // carries no draft.
  static const DraftData kNoDraft;
  const DraftData& d = document.draft ? *document.draft : kNoDraft;
  TenantBootstrap b;
  // The document's own id comes first, then the draft's, then the owner's. Both routes set all
  // three to the same id before calling, so the chain matters for a caller that has not.
  b.tenant_id = document.tenant_id ? *document.tenant_id
                : d.tenant_id      ? *d.tenant_id
                                   : owner.tenant_id;
  // A display name made up of blanks counts as absent: "  " yields the business name passed in.
  b.tenant_name = d.display_name && !trim_unicode(*d.display_name).empty() ? *d.display_name
                                                                            : business_name;
  // The order is the draft's chosen store, the store marked as this one, the first in the list,
  // and last a new id. With stores A and B where B is marked, B is taken; with neither marked, A.
  if (d.store_id) {
    b.store_id = *d.store_id;
  } else {
    for (const auto& store : d.stores) {
      if (store.is_this_store) {
        b.store_id = store.id;
        break;
      }
    }
    if (b.store_id.empty()) b.store_id = d.stores.empty() ? new_clock_uuid_text() : d.stores[0].id;
  }
  // Can stay null when the chosen id is not in the list, so the uses below test it before reading
  // a name or a terminal.
  const OnboardingStore* this_store = nullptr;
  for (const auto& store : d.stores) {
    if (store.id == b.store_id) {
      this_store = &store;
      break;
    }
  }
  // Uses the tenant's name as the last resort, so that name has to be settled first.
  b.store_name = d.store_name ? *d.store_name : this_store ? this_store->name : b.tenant_name;
  b.location_id = b.store_id;
  if (d.terminal_id) {
    b.register_id = *d.terminal_id;
  } else if (this_store != nullptr && !this_store->terminals.empty()) {
    b.register_id = this_store->terminals.front().id;
    // The first terminal is already set as the answer; one marked as this terminal replaces it.
    // With T1 and a marked T2, the register becomes T2.
    for (const auto& terminal : this_store->terminals) {
      if (terminal.is_this_terminal) {
        b.register_id = terminal.id;
        break;
      }
    }
  } else {
    b.register_id = new_clock_uuid_text();
  }
  b.register_name = d.terminal_display_name.value_or(kDefaultRegisterName);
  // An absent industry is read as 1, the same fallback that publish uses to choose the tenant's
  // folder, so the rows and the folder agree.
  b.industry_code = d.industry.value_or(1);
  b.revenue_authority = d.revenue_authority.value_or(1);
  b.user_id = owner.id;
  b.user_email = owner.email;
  b.user_display_name = owner.display_name;
  b.password_hash = owner.password_hash;
  b.refresh_token = refresh_token;
  b.onboarding_state = document.state;
  return b;
}

// Can be called repeatedly: the tenant row is inserted once and the flags are overwritten by key.
// The flag reader and the module sync of tenant_modules.cpp both store through here.
Status ensure_local_tenant(const ApiState& state, const Json& flags) {
  Result<std::string> current_tenant = current_tenant_id(state);
  if (!current_tenant.ok()) return std::move(current_tenant).error();
  const std::string& tenant_id = current_tenant.value();
  int64_t industry = current_industry_code(state);
  std::string now = std::to_string(now_unix_ms());
  OnboardingStateFile onboarding =
      load_onboarding_document(state.data_dir).value_or(OnboardingStateFile{});
  std::string name = onboarding.draft && onboarding.draft->display_name
                         ? *onboarding.draft->display_name
                         : std::string(kDefaultBusinessName);
  // OR IGNORE leaves an existing row as it is, so a later call does not overwrite a tenant's name
  // or industry with the values computed above.
  Result<int64_t> tenant = execute_sql(
      state.data_dir,
      "INSERT OR IGNORE INTO tenants (id, name, industry, industry_code, revenue_authority, "
      "is_active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, 1, ?5, ?5)",
      {tenant_id, name, industry_folder_name(industry), std::to_string(industry), now});
  if (!tenant.ok()) return std::move(tenant).error();
  // Anything but an object asks for the tenant row alone.
  if (!flags.is_object()) return {};

  // One time is taken for the whole batch, so flags stored together carry the same updated_at.
  std::string flag_time = std::to_string(now_unix_ms());
  for (const auto& [key, value] : flags.items()) {
    // The industry is a code and not a switch; flag_text would turn 5 into "true". The reader puts
    // the code back from its own argument.
    if (key == "industry") continue;
    // The new id is used only when the row is inserted. On a conflict over tenant and key the old
    // row keeps its id, and just its value and time change.
    Result<int64_t> stored = execute_sql(
        state.data_dir,
        "INSERT INTO feature_flags (id, tenant_id, key, value, updated_at) VALUES (?1, ?2, ?3, ?4, "
        "?5) ON CONFLICT(tenant_id, key) DO UPDATE SET value = excluded.value, updated_at = "
        "excluded.updated_at",
        {new_clock_uuid_text(), tenant_id, key, flag_text(value), flag_time});
    if (!stored.ok()) return std::move(stored).error();
  }
  return {};
}

// Validates and completes everything in memory first, so the early error returns leave the stored
// draft as it was. The writes begin after the undo object exists.
ApiResponse handle_onboarding_publish(const ApiState& state, const ApiRequest& request,
                                      const RouteArgs&) {
  // Held from the "already bound" check to the activation: a double-click makes one tenant.
  auto onboarding_lock = lock_onboarding_changes();
  // Has to run under the lock taken above; checked before it, two requests could both find the
  // till unbound.
  if (Status allowed = refuse_second_tenant(state); !allowed) return error_response(allowed.error());
  Result<OnboardingStateFile> loaded_document = load_onboarding_document(state.data_dir);
  if (!loaded_document.ok()) return error_response(loaded_document.error());
  // Copied before the next line moves the document away. The undo needs the document as it was
  // loaded, not the normalized and edited one.
  const OnboardingStateFile previous_document = loaded_document.value();
  // The line below dereferences the draft without a test, so it relies on normalizing to supply
  // one.
  OnboardingStateFile document = normalize_onboarding_state(std::move(loaded_document).value());
  // A reference into the document, so each edit to the draft is part of what is saved later.
  DraftData& draft = *document.draft;

  if (!request.body.empty()) {
    auto parsed = parse_json_body(request);
    if (!parsed.ok()) return error_response(parsed.error());
    const Json& body = parsed.value();
    // A missing body or an empty object publishes the stored draft without edits, and the owner
    // must then already be in it.
    if (body.is_object() && !body.empty()) {
      merge_draft_fields(draft, body);
      if (Status known = refuse_unknown_industry(draft.industry); !known) {
        return error_response(known.error());
      }
      // A blank id is dropped so that the choice below falls through to the existing folder or a
      // new id and not to a blank folder name.
      if (draft.tenant_id && trim_unicode(*draft.tenant_id).empty()) draft.tenant_id.reset();
      reconcile_draft_stores(draft);
      if (Status owner = ensure_owner_user(draft, body); !owner) {
        return error_response(owner.error());
      }
      document.state = kOnboardingLocalDraft;
      document.tenant_id = draft.tenant_id;
    }
  }
  // Checks again because without a body the code above was skipped, and the stored draft may hold
  // an industry that has not been checked in this request.
  if (Status known = refuse_unknown_industry(draft.industry); !known) {
    return error_response(known.error());
  }

  // Looked up after the last change to the staff lists. The code below edits other draft members
  // only, so the pointer stays valid while the owner record is filled.
  const OnboardingStaff* owner_member = find_draft_owner(draft);
  if (owner_member == nullptr) {
    return error_response(400, "owner_user_required",
                          "Create at least one owner or manager user with an initial password "
                          "before creating the local tenant.");
  }
  // A tenant folder already on disk is reused before a new id is made, so data stored there stays
  // with the tenant.
  std::string tenant_id = draft.tenant_id ? *draft.tenant_id
                                          : existing_tenant_folder(state.data_dir).value_or(
                                                new_clock_uuid_text());
  // The id may come from the request body and is about to name a folder, so it is checked before a
  // path is built from it.
  if (!is_valid_tenant_folder_name(tenant_id)) {
    return error_response(400, "invalid_tenant_id", "The tenant id cannot be used as a folder name.");
  }
  // Must come before the scope is chosen: an industry of 0 would otherwise select the onboarding
  // folder for the new tenant.
  retail_for_onboarding_industry(draft);
  document.state = kOnboardingBound;
  document.tenant_id = tenant_id;
  draft.tenant_id = tenant_id;

  // The chosen data folder can differ from the one the request came in with. The tenant is written
  // through target from here on, while the old document was read from state.
  Result<NewTenantScope> scope = choose_new_tenant_scope(state, draft.industry.value_or(1), tenant_id);
  if (!scope.ok()) return error_response(scope.error());
  const ApiState& target = scope->target;
  const std::optional<fs::path>& base = scope->base;
  const std::string& active_folder = scope->active_folder;

  // Goes into the tenant rows only; the auth document gets no token because publish leaves nobody
  // logged in.
  std::string refresh_token = new_refresh_token();
  std::string now = now_iso8601();
  LocalUser owner;
  owner.id = owner_member->id;
  owner.tenant_id = tenant_id;
  owner.email = owner_member->email;
  owner.username = owner_member->email;
  owner.first_name = owner_member->full_name;
  owner.display_name = owner_member->full_name;
  owner.role = owner_member->role;
  owner.is_active = true;
  owner.require_password_change = false;
  owner.password_hash = owner_member->password_hash;
  owner.created_at = now;
  owner.updated_at = now;
  std::string business_name = draft.display_name && !trim_unicode(*draft.display_name).empty()
                                  ? *draft.display_name
                                  : std::string(kDefaultBusinessName);

  // Every step that can fail comes before the activation, and a failure takes back what the
  // earlier steps stored: the till never answers 200 with a tenant it will not find again.
  ActivationUndo undo(target.data_dir, base, previous_document);
  // Every failure after this point has to return through this lambda, since a plain error_response
  // would leave the earlier writes in place.
  auto failed_with = [&](const Error& error) {
    undo.run();
    return error_response(error);
  };
  // Built after the state and tenant id were set above, so the rows carry the bound state and the
  // final id.
  TenantBootstrap bootstrap = build_tenant_bootstrap(document, owner, business_name, refresh_token);
  if (Status written = write_tenant_rows(target.data_dir, bootstrap); !written) {
    return failed_with(written.error());
  }
  if (Status modules = save_desktop_modules(target, document.draft); !modules) {
    return failed_with(modules.error());
  }
  if (Status recorded = record_active_tenant(target.data_dir, active_folder); !recorded) {
    return failed_with(recorded.error());
  }
  {
    // Taken inside the onboarding lock, the same order as in register; taking them the other way
    // round elsewhere could deadlock. It spans load, change and save so that no login stored in
    // between is overwritten.
    auto changes = lock_auth_document_changes();
    Result<AuthStateFile> loaded = load_auth_document_for_change(target.data_dir);
    if (!loaded.ok()) return failed_with(loaded.error());
    AuthStateFile auth = std::move(loaded).value();
    // The owner goes in first; the staff step then skips members with the owner's id or e-mail,
    // which keeps this record from being replaced.
    make_owner_the_only_session_user(auth, owner);
    add_draft_staff_users(auth, draft, owner, now);
    if (Status saved = save_onboarding_state(target.data_dir, document); !saved) {
      return failed_with(saved.error());
    }
    if (Status saved = save_auth_state(target.data_dir, auth); !saved) {
      return failed_with(saved.error());
    }
  }
  // Runs after both documents are stored and the auth lock has been released by the end of the
  // block above.
  activate_tenant_scope(target.data_dir);
  // Only once the tenant's documents are safely stored: the onboarding folder still holds the
  // draft a failed save would otherwise have lost.
  if (base) remove_onboarding_scope(*base);
  return onboarding_state_response(resolve_runtime_config(document));
}

// Checks the body, hashes the password and only then takes the onboarding lock. It writes into the
// current data folder, so unlike publish it neither chooses a scope nor activates or removes one.
ApiResponse handle_onboarding_register_tenant(const ApiState& state, const ApiRequest& request,
                                              const RouteArgs&) {
  auto parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = parsed.value();
  const char* kRequired = "businessName, adminEmail and adminPassword are required";
  // The three members are checked in turn and share one message; the error code tells which was
  // the first one missing.
  std::optional<std::string> business_name = json_field_string(body, "businessName");
  if (!business_name) return error_response(400, "missing_business_name", kRequired);
  std::optional<std::string> email = json_field_string(body, "adminEmail");
  if (!email) return error_response(400, "missing_admin_email", kRequired);
  std::optional<std::string> password = json_field_string(body, "adminPassword");
  if (!password) return error_response(400, "missing_admin_password", kRequired);

  // Starts as retail and changes only when the text reads as a number: " 5 " gives 5, "abc" stays
  // 1, and "9" is read and then refused with a 400.
  std::optional<int64_t> industry = 1;
  if (auto text = json_field_str(body, "industry")) {
    if (auto code = parse_signed_number_text(trim_unicode(*text))) industry = *code;
  }
  if (Status known = refuse_unknown_industry(industry); !known) return error_response(known.error());

  // Hashed before any lock is taken: the derivation takes a while, and logins wait on the auth lock.
  std::string password_hash = hash_local_password(*password);

  // Held from the "already bound" check to the end of the writes: a double-click makes one tenant.
  auto onboarding_lock = lock_onboarding_changes();
  if (Status allowed = refuse_second_tenant(state); !allowed) return error_response(allowed.error());
  Result<OnboardingStateFile> loaded_document = load_onboarding_document(state.data_dir);
  if (!loaded_document.ok()) return error_response(loaded_document.error());
  // Kept for the undo, as the document is moved from on the next line.
  const OnboardingStateFile previous_document = loaded_document.value();
  OnboardingStateFile document = normalize_onboarding_state(std::move(loaded_document).value());
  // An existing tenant folder gives its name as the id, so a registration over kept data continues
  // with the same tenant.
  std::string tenant_id = existing_tenant_folder(state.data_dir).value_or(new_clock_uuid_text());
  std::string store_id = new_clock_uuid_text();
  std::string terminal_id = new_clock_uuid_text();
  document.state = kOnboardingBound;
  document.tenant_id = tenant_id;
  DraftData& draft = *document.draft;
  draft.tenant_id = tenant_id;
  draft.display_name = *business_name;
  draft.store_name = *business_name;
  // Ids already in the draft are kept, since its stores and terminals may refer to them; the new
  // ones fill gaps. The names above are overwritten by the business name regardless.
  if (!draft.store_id) draft.store_id = store_id;
  if (!draft.terminal_id) draft.terminal_id = terminal_id;
  if (!draft.terminal_display_name) draft.terminal_display_name = kDefaultRegisterName;
  if (!draft.is_primary_inventory) draft.is_primary_inventory = true;
  draft.industry = industry;
  retail_for_onboarding_industry(draft);
  // A draft that already lists stores keeps them untouched. Otherwise one store with one terminal
  // is made from the ids settled above, so build_tenant_bootstrap finds the same store and
  // register. The values are given by position and depend on the field order of the structs.
  if (draft.stores.empty()) {
    OnboardingStore store{*draft.store_id, *business_name, draft.store_city, draft.store_address,
                          draft.store_phone, true, {}, {}};
    store.terminals.push_back({*draft.terminal_id, *draft.store_id, *draft.terminal_display_name,
                               draft.terminal_serial_hint, true, true});
    draft.stores.push_back(std::move(store));
  }

  std::string refresh_token = new_refresh_token();
  // Without a display name of their own, the administrator is shown under the business name.
  std::string display_name = json_field_string(body, "adminDisplayName").value_or(*business_name);
  LocalUser user;
  user.id = new_clock_uuid_text();
  user.tenant_id = tenant_id;
  user.email = *email;
  user.username = *email;
  user.first_name = display_name;
  user.display_name = display_name;
  user.role = kRoleOwner;
  user.password_hash = std::move(password_hash);
  user.created_at = now_iso8601();
  user.updated_at = now_iso8601();
  // Issued once the user record is complete. The same token is stored as the session below and
  // returned, so the client's copy matches the stored one.
  std::string access_token = issue_access_token(user);

  // A failed step takes back what the earlier ones stored, so the till stays unbound.
  ActivationUndo undo(state.data_dir, std::nullopt, previous_document);
  // Later failures return through here. The undo gets no onboarding folder because this route does
  // not move the tenant to another one.
  auto failed_with = [&](const Error& error) {
    undo.run();
    return error_response(error);
  };
  // Receives the refresh token that also goes into the session and the answer, so all three hold
  // the same value.
  TenantBootstrap bootstrap = build_tenant_bootstrap(document, user, *business_name, refresh_token);
  if (Status written = write_tenant_rows(state.data_dir, bootstrap); !written) {
    return failed_with(written.error());
  }
  if (Status recorded = record_active_tenant(state.data_dir, tenant_id); !recorded) {
    return failed_with(recorded.error());
  }
  if (Status saved = save_onboarding_state(state.data_dir, document); !saved) {
    return failed_with(saved.error());
  }
  // The auth lock covers only the session document's load, change and save.
  {
    auto changes = lock_auth_document_changes();
    Result<AuthStateFile> loaded = load_auth_document_for_change(state.data_dir);
    if (!loaded.ok()) return failed_with(loaded.error());
    AuthStateFile auth = std::move(loaded).value();
    // Makes the administrator the current user, where publish clears these members. The tokens and
    // the user must be saved together for the session to hold.
    auth.current_user_id = user.id;
    auth.access_token = access_token;
    auth.access_token_issued_at = token_issue_time_now();
    auth.refresh_token = refresh_token;
    // The user's id was made in this call, so an earlier record of the same person can be
    // recognized only by its e-mail.
    std::erase_if(auth.users, [&](const LocalUser& other) { return other.email == user.email; });
    auth.users.push_back(user);
    if (Status saved = save_auth_state(state.data_dir, auth); !saved) {
      return failed_with(saved.error());
    }
  }

  // The name and the id each appear under two keys with the same value, as does the access token
  // further down.
  Json tenant = Json::object();
  tenant["businessName"] = *business_name;
  tenant["displayName"] = *business_name;
  tenant["id"] = tenant_id;
  tenant["tenantId"] = tenant_id;
  Json answer = Json::object();
  answer["accessToken"] = access_token;
  answer["refreshToken"] = refresh_token;
  answer["tenant"] = std::move(tenant);
  answer["token"] = access_token;
  answer["user"] = Json(user_record_json(user));
  return json_response(201, answer);
}

}  // namespace pos
