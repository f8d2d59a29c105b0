/*
 * Brings a tenant's centrally set settings into the local tenant settings. The rows come from the
 * device's own cloud record or, when there is no such reply, from a direct database query; both
 * are brought to one row shape and go through the same filter before being stored. The list of
 * governed keys serves twice, as the filter on incoming rows and as the key list of the query, so
 * the two can't drift apart.
 */
#include "core/onboarding/governance_policy.h"

#include <algorithm>

#include "core/api_runtime/tenant_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {

// The keys are put between single quotes in the query without escaping, so none may contain a
// quote. A change in their number must also be made in the header's declaration.
const std::array<std::string_view, 19> kGovernedSettingKeys = {
    "tax.mode",
    "tax.universalRate",
    "session.requireOpenSession",
    "session.closeVarianceThreshold",
    "pricing.allowPriceOverride",
    "pricing.useLastUsedPrice",
    "lan.enabled",
    "lan.receiptSequence.enabled",
    "lan.branchPrefix",
    "lan.lease.receiptBlockSize",
    "lan.lease.refillAtPct",
    "lan.lease.numberTtlHours",
    "lan.lease.stockTtlHours",
    "lan.policy.fiscalExhausted",
    "lan.policy.stockExhausted",
    "lan.constrainedThreshold",
    "lan.electionTimeoutMs",
    "lan.heartbeatMs",
    "lan.witness.enabled",
};

namespace {

bool is_governed_key(std::string_view key) {
  return std::find(kGovernedSettingKeys.begin(), kGovernedSettingKeys.end(), key) !=
         kGovernedSettingKeys.end();
}

// The key list is ours, never input, so it can be written into the statement; the tenant id is
// bound.
std::string tenant_policy_query() {
  std::string sql =
      "SELECT key, value, updated_at FROM tenant_policy_settings WHERE tenant_id = ?1 AND key IN (";
  for (size_t i = 0; i < kGovernedSettingKeys.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += "'";
    sql += kGovernedSettingKeys[i];
    sql += "'";
  }
  sql += ")";
  return sql;
}

}  // namespace

// The names are tried in the order listed; the failure text mentions only the first.
Result<std::string> governance_database_id() {
  for (const char* name : {"GOVERNANCE_D1_DATABASE_ID", "CLOUDFLARE_GOVERNANCE_D1_DATABASE_ID",
                           "D1_GOVERNANCE_DATABASE_ID"}) {
    if (auto value = lookup_env_value(name)) return *value;
  }
  return fail("GOVERNANCE_D1_DATABASE_ID is not configured in embedded .env");
}

std::vector<Json> device_policy_rows(const Json& entries) {
  std::vector<Json> rows;
  if (!entries.is_array()) return rows;
  for (const Json& entry : entries) {
    // Starting from nulls gives every row all three members. An entry that isn't an object still
    // yields a row, which apply_tenant_policy_rows then drops for want of a text key.
    Json row = {{"key", nullptr}, {"value", nullptr}, {"updated_at", nullptr}};
    if (entry.is_object()) {
      if (auto key = entry.find("key"); key != entry.end()) row["key"] = *key;
      if (auto value = entry.find("value"); value != entry.end()) row["value"] = *value;
      if (auto at = entry.find("updatedAt"); at != entry.end()) row["updated_at"] = *at;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<int64_t> apply_tenant_policy_rows(const ApiState& state, const std::vector<Json>& rows) {
  int64_t written = 0;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    auto key = row.find("key");
    auto value = row.find("value");
    // The order of the tests matters: get_ref throws on a value that isn't a string, so the type
    // is checked first.
    if (key == row.end() || !key->is_string() || !is_governed_key(key->get_ref<const std::string&>())) {
      continue;
    }
    if (value == row.end() || !value->is_string()) continue;
    std::optional<int64_t> set_at = json_field_i64(row, "updated_at");
    // A row without a usable time is skipped, as there would be nothing to weigh against the time
    // of a local value.
    if (!set_at || *set_at <= 0) continue;
    Status stored = upsert_tenant_setting(state, key->get<std::string>(), value->get<std::string>(),
                                          *set_at, kSettingSourceGovernance);
    if (!stored.ok()) return std::move(stored).error();
    ++written;
  }
  return written;
}

Result<int64_t> load_tenant_policy_settings(const ApiState& state,
                                            const GovernanceSources& sources) {
  if (!cloud_backend_configured()) return int64_t{0};
  // An unreadable tenant reads as the default one, which pulls nothing and writes nothing.
  std::string tenant_id = current_tenant_id(state).value_or(kDefaultTenantId);
  if (tenant_id == kDefaultTenantId) return int64_t{0};

  Result<std::optional<Json>> device = sources.fetch_device_self(state);
  if (!device.ok()) return std::move(device).error();
  // Any reply settles the matter, even one without a policy list: no rows are then written, the
  // result is 0 and the database isn't asked.
  if (const std::optional<Json>& reply = *device) {
    std::vector<Json> rows;
    if (reply->is_object()) {
      if (auto policy = reply->find("policy"); policy != reply->end() && policy->is_array()) {
        rows = device_policy_rows(*policy);
      }
    }
    return apply_tenant_policy_rows(state, rows);
  }

  // Having no direct credentials is a normal state and gives 0, but having them without a database
  // id is reported as a failure.
  if (!direct_d1_credentials_present()) return int64_t{0};
  Result<std::string> database_id = governance_database_id();
  if (!database_id.ok()) return std::move(database_id).error();
  // Built once, on the first call that gets here; the text depends only on the fixed key list, and
  // the tenant id is passed separately for each query.
  static const std::string query = tenant_policy_query();
  Result<std::vector<Json>> rows =
      sources.query_governance_d1(*database_id, query, Json::array({tenant_id}));
  if (!rows.ok()) return std::move(rows).error();
  return apply_tenant_policy_rows(state, *rows);
}

}  // namespace pos
