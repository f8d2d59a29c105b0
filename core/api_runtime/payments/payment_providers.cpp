/*
 * Lists and saves the payment providers of the current tenant. Listing merges the tenant's rows
 * with a fixed table of built-in ones, where a stored row hides the built-in of the same key, and
 * sorts the result by key. Saving upserts one row under the key in the path, filling fields the
 * body leaves out with defaults. Built-in providers are never written to the store by listing;
 * they are made afresh for each answer.
 */
#include "core/api_runtime/payments/payment_providers.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"

namespace pos {
namespace {

// The key is what a stored row must match to replace an entry. The method numbers have gaps and
// are not positions in this table.
constexpr BuiltInPaymentProvider kDefaultProviders[] = {
    {"cash", "Cash", 1, "cash"},
    {"card.manual", "Manual card", 2, "manual-card"},
    {"wallet.qr", "QR / wallet", 4, "qr-wallet"},
    {"bank.transfer", "Bank transfer", 6, "bank-transfer"},
    {"gift-card", "Gift card", 7, "gift-card"},
    {"store-credit", "Loyalty / store credit", 8, "store-credit"},
    {"offline.manual", "Offline manual reference", 9, "offline-manual"},
};

constexpr int64_t kCashMethod = 1;
constexpr const char* kDefaultMode = "offline-manual";

// Uses the same ten member names as the SELECT in list_payment_providers, so clients read both
// kinds alike. The null id and timestamps show that no row stands behind the entry.
Json built_in_provider(const BuiltInPaymentProvider& provider, const std::string& tenant_id) {
  Json object = Json::object();
  object["createdAt"] = nullptr;
  object["id"] = nullptr;
  object["isActive"] = true;
  object["label"] = provider.label;
  object["method"] = provider.method;
  object["mode"] = provider.mode;
  object["providerKey"] = provider.provider_key;
  object["settingsJson"] = "{}";
  object["tenantId"] = tenant_id;
  object["updatedAt"] = nullptr;
  return object;
}

// A row without a readable key counts as the empty text and so sorts to the front.
std::string listed_key(const Json& provider) {
  return json_field_string(provider, "providerKey").value_or("");
}

// Body `settings` as compact JSON (members in key order), any value null included; "{}" without.
std::string settings_json(const Json& body) {
  if (!body.is_object()) return "{}";
  auto settings = body.find("settings");
  if (settings == body.end()) return "{}";
  // The replace handler swaps invalid UTF-8 for a replacement character; the default handler would
  // throw on it.
  return settings->dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::span<const BuiltInPaymentProvider> default_payment_providers() { return kDefaultProviders; }

int64_t provider_method(const Json& body) {
  if (!body.is_object()) return kCashMethod;
  auto method = body.find("method");
  // Checked before json_field_i64 so that text such as "4" gives cash and not method 4.
  if (method == body.end() || !method->is_number()) return kCashMethod;
  return json_field_i64(body, "method").value_or(kCashMethod);
}

ApiResponse list_payment_providers(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::vector<Json>> stored = query_rows_json(
      state.data_dir,
      "SELECT id, tenant_id AS tenantId, provider_key AS providerKey, label, method, mode, "
      "is_active AS isActive, settings_json AS settingsJson, created_at AS createdAt, "
      "updated_at AS updatedAt FROM payment_providers WHERE tenant_id = ?1 ORDER BY provider_key",
      {*tenant});
  // If the read fails, the list falls back to the built-in providers alone.
  std::vector<Json> providers = stored.ok() ? std::move(stored).value() : std::vector<Json>{};

  // Keys are gathered before anything is appended, so the loop below compares against stored rows
  // and not against built-ins it has just added. A tenant with rows for "cash" and "voucher" gets
  // eight entries: its own two and the six other built-ins.
  std::vector<std::string> stored_keys;
  for (const Json& row : providers) {
    if (std::optional<std::string> key = json_field_string(row, "providerKey")) {
      stored_keys.push_back(*key);
    }
  }
  for (const BuiltInPaymentProvider& provider : kDefaultProviders) {
    if (std::find(stored_keys.begin(), stored_keys.end(), provider.provider_key) !=
        stored_keys.end()) {
      continue;
    }
    providers.push_back(built_in_provider(provider, *tenant));
  }
  // Stable, so a stored row stays before a built-in provider of the same key.
  std::stable_sort(providers.begin(), providers.end(), [](const Json& left, const Json& right) {
    // Plain byte order: "card.manual" comes before "cash", since r sorts before s.
    return listed_key(left) < listed_key(right);
  });
  return json_list_response(200, Json(providers));
}

ApiResponse save_payment_provider(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  const std::string& key = args.param("key");
  // The path decides which provider is saved. The body may leave its key out, but one that differs
  // is refused before anything is read or written.
  if (std::optional<std::string> body_key = json_field_string(body, "providerKey");
      body_key && *body_key != key) {
    return error_response(400, "provider_key_mismatch", "Provider key mismatch.");
  }

  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::string> actor = signed_in_user_id(state, kSystemActorId);
  if (!actor.ok()) return error_response(actor.error());
  // Defaults apply to updates as well as to new rows: a body holding just a label sets the method
  // back to 1, the mode to "offline-manual" and the settings to "{}". Callers must send every
  // field they want kept.
  const std::string label = json_field_string(body, "label").value_or(key);
  const int64_t method = provider_method(body);
  const std::string mode = json_field_string(body, "mode").value_or(kDefaultMode);
  const std::string is_active = json_field_flag_text(body, "isActive", true);
  // One reading of the clock, bound as milliseconds in text, fills both the creation and the
  // update stamp of a new row.
  const std::string now = std::to_string(now_unix_ms());

  // Looks up the id so that saving over an existing row answers with that row's id. Whether to
  // insert or update is left to the upsert, not to this read.
  Result<std::vector<Json>> existing = query_rows_json(
      state.data_dir,
      "SELECT id FROM payment_providers WHERE tenant_id = ?1 AND provider_key = ?2 LIMIT 1",
      {*tenant, key});
  std::optional<std::string> stored_id;
  if (existing.ok() && !existing->empty()) stored_id = json_field_string(existing->front(), "id");
  const std::string id = stored_id ? *stored_id : new_clock_uuid_text();

  // The conflict target relies on tenant_id and provider_key being unique together. The update
  // list leaves out id, created_at and created_by, so the values bound for them count on a first
  // insert only.
  Result<int64_t> saved = execute_sql(
      state.data_dir,
      "INSERT INTO payment_providers (id, tenant_id, provider_key, label, method, mode, "
      "is_active, settings_json, created_at, created_by, updated_at, updated_by) "
      "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12) "
      "ON CONFLICT(tenant_id, provider_key) DO UPDATE SET label = excluded.label, "
      "method = excluded.method, mode = excluded.mode, is_active = excluded.is_active, "
      "settings_json = excluded.settings_json, updated_at = excluded.updated_at, "
      "updated_by = excluded.updated_by",
      {id, *tenant, key, label, std::to_string(method), mode, is_active,
       settings_json(body), now, *actor, now, *actor});
  if (!saved.ok()) {
    return error_response(store_write_refusal(saved.error(), "payment_provider_save_failed"));
  }

  Json provider = Json::object();
  provider["id"] = id;
  // The flag was bound as text; comparing with "1" turns it back into a JSON boolean.
  provider["isActive"] = is_active == "1";
  provider["label"] = label;
  provider["method"] = method;
  provider["mode"] = mode;
  provider["providerKey"] = key;
  provider["tenantId"] = *tenant;
  return json_response(200, provider);
}

}  // namespace pos
