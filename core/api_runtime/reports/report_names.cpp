/*
 * Finds display names for the ids on a set of orders: the distinct ids of each kind are collected
 * first, then one or two sources fill that kind's map. The sources share the map and insert only
 * ids it lacks, so the source read first wins: the registers table before the terminal context,
 * the local users before the users table. Changing the order of those calls changes which name a
 * report shows. A kind with no ids on the orders is not read at all.
 */
#include "core/api_runtime/reports/report_names.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

// Stands where a report's name would in the log, so a failed read here gives "report names report
// read failed: ..." whichever report asked.
constexpr std::string_view kReport = "report names";

std::vector<std::string> ids_of(const std::vector<Json>& orders, std::string_view key) {
  // The set drops repeats, so an id found on 500 orders is bound once.
  std::set<std::string> ids;
  for (const Json& order : orders) {
    if (auto id = json_field_string(order, key)) ids.insert(std::move(*id));
  }
  return std::vector<std::string>(ids.begin(), ids.end());
}

// Rows {id, name} of `select` (?1 the tenant, ending in "IN (") for the ids; a blank name is no
// name, and an id already named keeps its first name.
void read_names(const ApiState& state, std::string_view table, const std::string& select,
                const std::string& tenant, const std::vector<std::string>& ids,
                std::unordered_map<std::string, std::string>& names) {
  report_rows_for_ids(state, kReport, table, select, tenant, ids, [&](const Json& row) {
    auto id = json_field_string(row, "id");
    auto name = json_field_string(row, "name");
    if (id && name) names.try_emplace(std::move(*id), std::move(*name));
  });
}

void context_register_names(const ApiState& state,
                            std::unordered_map<std::string, std::string>& names) {
  const ApiResponse reply = build_terminal_context(state);
  // Parsing with exceptions off turns a malformed body into a discarded value, which is not an
  // object and so ends at the check below. That check also has to come before the indexing,
  // because `context` is const and reading an absent key from it is undefined.
  const Json context = Json::parse(reply.body, nullptr, false);
  if (!context.is_object() || !context.contains("registers") || !context["registers"].is_array()) {
    return;
  }
  // Adds every named register of the context, not just those on the orders; the extra entries are
  // never looked up.
  for (const Json& entry : context["registers"]) {
    auto id = json_field_string(entry, "id");
    auto name = json_field_string(entry, "name");
    if (id && name) names.try_emplace(std::move(*id), std::move(*name));
  }
}

void local_user_names(const ApiState& state, std::unordered_map<std::string, std::string>& names) {
  Result<std::shared_ptr<const AuthStateFile>> auth = load_auth_snapshot(state.data_dir);
  if (!auth.ok() || !*auth) return;
  for (const LocalUser& user : (*auth)->users) {
    std::string name(trim_unicode(user.display_name));
    // The outer trim covers a missing half: an empty first name and "Khan" give " Khan", then
    // "Khan". With both empty only the space is left, the name becomes empty and the user is
    // skipped.
    if (name.empty()) name = std::string(trim_unicode(user.first_name + " " + user.last_name));
    if (!user.id.empty() && !name.empty()) names.try_emplace(user.id, std::move(name));
  }
}

}  // namespace

std::optional<std::string> ReportNames::of(
    const std::unordered_map<std::string, std::string>& names,
    const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto found = names.find(*id);
  if (found == names.end()) return std::nullopt;
  return found->second;
}

ReportNames load_report_names(const ApiState& state, const std::vector<Json>& orders) {
  ReportNames names;
  const std::string tenant = current_tenant_id(state).value_or(std::string());
  const std::vector<std::string> registers = ids_of(orders, "registerId");
  const std::vector<std::string> cashiers = ids_of(orders, "cashierId");
  const std::vector<std::string> customers = ids_of(orders, "customerId");
  // Each read finds its rows by their ids; the tenant ("+") only checks them, so no read walks
  // the tenant's whole table by its tenant index.
  if (!registers.empty()) {
    read_names(state, "registers",
               "SELECT id, name FROM registers WHERE +tenant_id = ?1 AND id IN (", tenant,
               registers, names.registers);
    context_register_names(state, names.registers);
  }
  if (!cashiers.empty()) {
    local_user_names(state, names.cashiers);
    read_names(state, "users",
               "SELECT id, COALESCE(NULLIF(TRIM(display_name), ''), TRIM(COALESCE(first_name, '') "
               "|| ' ' || COALESCE(last_name, ''))) AS name FROM users WHERE +tenant_id = ?1 AND id "
               "IN (",
               tenant, cashiers, names.cashiers);
  }
  if (!customers.empty()) {
    read_names(state, "customers",
               "SELECT id, TRIM(first_name || ' ' || last_name) AS name FROM customers WHERE "
               "+tenant_id = ?1 AND id IN (",
               tenant, customers, names.customers);
  }
  return names;
}

}  // namespace pos
