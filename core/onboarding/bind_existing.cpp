/*
 * Binds the till to a business that already exists in the cloud, and separately parses a strict
 * BindResult from text. The handler validates the request, takes the onboarding lock, calls the
 * cloud, then turns the one DeviceBindResult into an onboarding draft, a list of local users and
 * an owner. Nothing is written locally until all of these are known. The store writes then run in
 * a fixed order behind an ActivationUndo, and the process switches to the tenant's scope only
 * after the last of them succeeds.
 */
#include "core/onboarding/bind_existing.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/access_tokens.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/app/active_scope.h"
#include "core/app/file_log.h"
#include "core/cloud/unique_json.h"
#include "core/local_db/onboarding_state.h"
#include "core/local_db/tenant_scope.h"
#include "core/local_db/till_binding.h"
#include "core/onboarding/activation_undo.h"
#include "core/onboarding/draft_stores.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/tenant_activation.h"
#include "core/onboarding/tenant_creation.h"
#include "core/onboarding/tenant_modules.h"
#include "core/sync/device_credential.h"
#include "core/sync/device_enrolment.h"
#include "core/sync/strict_record.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr const char* kDefaultTenantName = "Governance Tenant";
constexpr const char* kDefaultStoreName = "Store";

// A flag that yields no boolean counts as false, so a store or user without a readable isActive is
// left out.
bool reads_true(const Json& record, const char* key) {
  return json_field_bool(record, key).value_or(false);
}

// Industries are 1 to 7. Any other code, the onboarding code 0 included, would name no business
// folder (or the onboarding folder this bind removes), so the tenant counts as retail.
std::optional<int64_t> bound_industry(const Json& tenant) {
  std::optional<int64_t> code = json_field_i64(tenant, "industry");
  if (code && (*code < 1 || *code > 7)) return 1;
  // An absent code stays absent in the draft; the handler picks the scope as industry 1 in that
  // case.
  return code;
}

// The result points into bound.stores, so `bound` must outlive it. An inactive store with the
// right id gives null, just like an unknown one.
const Json* chosen_store_record(const DeviceBindResult& bound, const std::string& store_id) {
  for (const Json& store : bound.stores) {
    if (json_field_integer_text(store, "id") == store_id && reads_true(store, "isActive")) return &store;
  }
  return nullptr;
}

// Keeps the cloud's order, which matters because the handler takes its owner from the front of
// this list. Inactive records and those that do not read as a local user are dropped without
// failing the bind.
std::vector<LocalUser> importable_users(const DeviceBindResult& bound, const std::string& tenant_id) {
  std::vector<LocalUser> users;
  for (const Json& record : bound.users) {
    if (!reads_true(record, "isActive")) continue;
    if (std::optional<LocalUser> user = local_user_from_json(record, tenant_id)) users.push_back(std::move(*user));
  }
  return users;
}

DraftData draft_from_binding(const Json& body, const DeviceBindResult& bound, const Json& store,
                             const std::string& tenant_id, const std::string& store_id) {
  const Json& tenant = bound.tenant;
  DraftData draft;
  draft.tenant_id = tenant_id;
  draft.registry_namespace = json_field_integer_text(tenant, "registryNamespace");
  // Always holds a value after this line, which the handler relies on when it dereferences
  // display_name.
  draft.display_name = json_field_integer_text(tenant, "businessName").value_or(kDefaultTenantName);
  draft.business_type = json_field_integer_text(tenant, "businessType");
  draft.industry = bound_industry(tenant);
  draft.revenue_authority = json_field_i64(tenant, "revenueAuthority");
  draft.store_id = store_id;
  draft.store_name = json_field_integer_text(store, "name").value_or(kDefaultStoreName);
  draft.store_city = json_field_integer_text(store, "city");
  draft.store_address = json_field_integer_text(store, "address");
  draft.store_phone = json_field_integer_text(store, "phoneNumber");
  draft.terminal_id = bound.register_id;
  draft.terminal_display_name = bound.register_name;
  draft.terminal_serial_hint = json_field_string(body, "registerSerialHint");
  // registerSerialHint wins; terminalSerialHint is consulted only when the first gives nothing.
  if (!draft.terminal_serial_hint) draft.terminal_serial_hint = json_field_string(body, "terminalSerialHint");
  const Json* primary = body.is_object() && body.contains("isPrimaryInventory") ? &body.at("isPrimaryInventory") : nullptr;
  // Absent or non-boolean counts as true, so only an explicit false makes this till non-primary.
  draft.is_primary_inventory = primary != nullptr && primary->is_boolean() ? primary->get<bool>() : true;
  draft.module_keys = selected_modules_member(tenant);
  draft.governance_api_url = json_field_string(body, "governanceApiUrl");
  // An address in the request takes precedence over the one the cloud returned.
  draft.pos_api_url = json_field_string(body, "posApiUrl").value_or(bound.pos_api_url);

  draft.stores = onboarding_stores_from_cloud(bound.stores, bound.terminals, bound.users, store_id, bound.register_id);
  for (OnboardingStore& listed : draft.stores) {
    if (listed.id != store_id) continue;
    // The cloud's lists may not mention the register just bound. It is then appended to the chosen
    // store, so the draft's store list always agrees with its terminal_id when that store is
    // listed.
    bool has_register = false;
    for (const OnboardingTerminal& terminal : listed.terminals) has_register |= terminal.id == bound.register_id;
    if (!has_register) {
      listed.terminals.push_back({bound.register_id, store_id, bound.register_name,
                                  json_field_string(body, "terminalSerialHint"), *draft.is_primary_inventory, true});
    }
    break;
  }
  return draft;
}

// The tenant's users replace this tenant's earlier ones; users of other tenants stay, and nobody
// stays signed in.
void import_users(AuthStateFile& auth, const std::vector<LocalUser>& users, const std::string& tenant_id) {
  // Erasing before appending keeps a repeated bind from doubling the users: with two old users of
  // this tenant, one of another and three imported, four remain.
  std::erase_if(auth.users, [&](const LocalUser& user) { return user.tenant_id == tenant_id; });
  auth.users.insert(auth.users.end(), users.begin(), users.end());
  auth.current_user_id.reset();
  auth.access_token.reset();
  auth.access_token_issued_at.reset();
  auth.refresh_token.reset();
}

}  // namespace

// Every return before the undo exists leaves the local store as it was; from then on a failure
// must go through failed_with.
ApiResponse handle_onboarding_bind_existing(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  // A body that is valid JSON but no object, such as [], becomes an empty object and is answered
  // with missing_tenant_id.
  const Json body = parsed->is_object() ? std::move(parsed).value() : Json::object();
  std::optional<std::string> tenant_id = json_field_string(body, "tenantId");
  if (!tenant_id) return error_response(400, "missing_tenant_id", "tenantId is required.");
  std::optional<std::string> store_id = json_field_string(body, "storeId");
  if (!store_id) return error_response(400, "missing_store_id", "storeId is required.");
  std::optional<EnrolmentState> enrolment = current_enrolment_state();
  if (!enrolment) {
    return error_response(400, "setup_code_required", "Enter the setup code before choosing a store and register.");
  }

  // Held from the "already bound" check to the activation, the cloud call included: a bound till
  // never binds a second tenant into its store.
  auto onboarding_lock = lock_onboarding_changes();
  if (Status allowed = refuse_second_tenant(state); !allowed) return error_response(allowed.error());
  // Read before anything changes, because this is the document the undo writes back.
  Result<OnboardingStateFile> previous_document = load_onboarding_document(state.data_dir);
  if (!previous_document.ok()) return error_response(previous_document.error());

  Result<DeviceBindResult> outcome = bind_device(body, *enrolment);
  if (!outcome.ok()) return error_response(outcome.error());
  const DeviceBindResult& bound = *outcome;

  // A cloud answer without a tenantId is refused here too, since an empty optional differs from
  // every string.
  if (json_field_integer_text(bound.tenant, "tenantId") != *tenant_id) {
    return error_response(409, "tenant_mismatch", "The setup code belongs to a different business. Restart setup.");
  }
  const Json* store = chosen_store_record(bound, *store_id);
  if (store == nullptr) return error_response(404, "store_not_found", "Store was not found in governance.");
  std::vector<LocalUser> users = importable_users(bound, *tenant_id);
  // The first active user with a password hash becomes the owner: given A without a hash, then B
  // and C with one, B is chosen. The pointer refers into `users`, which must not be changed while
  // it is in use.
  const LocalUser* owner = nullptr;
  for (const LocalUser& user : users) {
    if (!user.password_hash.empty()) {
      owner = &user;
      break;
    }
  }
  if (owner == nullptr) {
    return error_response(400, "owner_user_required",
                          "Add an owner or choose an existing active governance user with a password before "
                          "binding this terminal.");
  }

  OnboardingStateFile document;
  document.state = kOnboardingBound;
  document.tenant_id = *tenant_id;
  document.draft = draft_from_binding(body, bound, *store, *tenant_id, *store_id);
  const std::string tenant_name = *document.draft->display_name;

  // Uses the same fallback industry, 1, when the draft carries none.
  Result<NewTenantScope> scope = choose_new_tenant_scope(state, document.draft->industry.value_or(1), *tenant_id);
  if (!scope.ok()) return error_response(scope.error());
  const fs::path& target = scope->target.data_dir;

  // Every step that can fail comes before the activation, and a failure takes back what the
  // earlier steps stored. The pending enrolment stays, so the operator can choose again.
  ActivationUndo undo(target, scope->base, *previous_document);
  // Runs the undo before answering, so the caller sees the error only once the rollback has been
  // attempted.
  auto failed_with = [&](const Error& error) {
    undo.run();
    return error_response(error);
  };
  TenantBootstrap bootstrap = build_tenant_bootstrap(document, *owner, tenant_name, new_refresh_token());
  if (Status written = write_tenant_rows(target, bootstrap); !written) return failed_with(written.error());
  if (Status recorded = record_active_tenant(target, scope->active_folder); !recorded) {
    return failed_with(recorded.error());
  }
  // The credential goes into the target scope, not the scope the request came in on, because the
  // till works from the target after activation.
  if (Status stored = store_device_credential(target, {enrolment->device_id, enrolment->credential, false}); !stored) {
    return failed_with(Error{500, "device_credential_store_failed", stored.error().message});
  }
  {
    // Held across load, change and both saves, so another change to the auth document cannot slip
    // in between and be overwritten. The block ends before the activation, which releases it.
    auto changes = lock_auth_document_changes();
    Result<AuthStateFile> loaded = load_auth_document_for_change(target);
    if (!loaded.ok()) return failed_with(loaded.error());
    AuthStateFile auth = std::move(loaded).value();
    import_users(auth, users, *tenant_id);
    // The document that says Bound is saved ahead of the users; if the auth save then fails, the
    // undo deals with the Bound document as well.
    if (Status saved = save_onboarding_state(target, document); !saved) return failed_with(saved.error());
    if (Status saved = save_auth_state(target, auth); !saved) return failed_with(saved.error());
  }
  // No later step can turn the answer into a failure, so the undo is never run against an active
  // scope.
  activate_tenant_scope(target);
  // Only once the tenant's documents are stored: the onboarding folder still holds what a failed
  // step would otherwise have lost.
  if (scope->base) remove_onboarding_scope(*scope->base);
  clear_enrolment_state();
  append_log_line(target, "INFO", "sync", "till enrolled as device " + enrolment->device_id + " for tenant " + *tenant_id);
  return onboarding_state_response(resolve_runtime_config(document));
}

// Reads role into 64 bits first so that an oversized number can be refused instead of wrapped:
// 2147483648 is one past the int32 maximum and is reported as not an i32.
Result<BindResult> bind_result_from_json_text(const std::string& text) {
  Result<Json> parsed = parse_json_unique_members(text);
  if (!parsed.ok()) return std::move(parsed).error();
  BindResult result;
  int64_t role = 0;
  StrictRecord record(*parsed, "BindResult");
  record.text("token", result.token);
  record.text("refreshToken", result.refresh_token);
  record.text("tenantId", result.tenant_id);
  record.text("userId", result.user_id);
  record.integer("role", role);
  // The range is looked at only while the record is still good, so an earlier refusal is not
  // followed by a second one about role.
  if (record.ok() && (role < std::numeric_limits<int32_t>::min() || role > std::numeric_limits<int32_t>::max())) {
    record.refuse("role", "i32");
  }
  result.role = static_cast<int32_t>(role);
  return record.finish(std::move(result));
}

}  // namespace pos
