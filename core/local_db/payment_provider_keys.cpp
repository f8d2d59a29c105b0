/*
 * Works out which provider a payment belongs to as an SQL expression, and uses it to fill blank
 * provider keys in payments. The expression tries the tenant's stored providers, then the built-in
 * list, which is written into the SQL as an inline table. A store without payment_providers gets
 * the built-in part alone.
 */
#include "core/local_db/payment_provider_keys.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

#include "core/local_db/migrations.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr BuiltInProviderMethod kBuiltIn[] = {
    {"cash", 1},      {"card.manual", 2},  {"wallet.qr", 4},      {"bank.transfer", 6},
    {"gift-card", 7}, {"store-credit", 8}, {"offline.manual", 9},
};

}  // namespace

std::span<const BuiltInProviderMethod> built_in_provider_methods() { return kBuiltIn; }

namespace {

// `stored_override` is further SQL for the WHERE clause, empty for none. Method 1 gives 'cash';
// method 3 matches no row, which makes the scalar subquery NULL.
std::string built_in_key_sql(const std::string& method, const std::string& stored_override) {
  std::string built_in;
  for (const BuiltInProviderMethod& provider : kBuiltIn) {
    built_in += built_in.empty() ? "SELECT '" : " UNION ALL SELECT '";
    built_in += std::string(provider.provider_key) + "' AS provider_key, " +
                std::to_string(provider.method) + " AS method";
  }
  return "(SELECT d.provider_key FROM (" + built_in + ") d WHERE d.method = " + method +
         stored_override + ")";
}

}  // namespace

std::string payment_provider_key_sql(std::string_view tenant, std::string_view method) {
  const std::string t(tenant);
  const std::string m = "CAST(" + std::string(method) + " AS INTEGER)";
  // A tenant that stored 'cash' under method 9 and nothing under method 1 gets NULL for method 1,
  // since its own row overrides the built-in one.
  return "COALESCE((SELECT pp.provider_key FROM payment_providers pp WHERE pp.tenant_id = " + t +
         " AND pp.method = " + m + " ORDER BY pp.is_active DESC, pp.provider_key LIMIT 1), " +
         built_in_key_sql(m, " AND NOT EXISTS (SELECT 1 FROM payment_providers pp WHERE "
                             "pp.tenant_id = " + t + " AND pp.provider_key = d.provider_key)") +
         ")";
}

Status fill_payment_provider_keys(sqlite3* db) {
  // A layout older than the payment's provider column has nowhere to keep one.
  Result<std::vector<std::string>> columns = table_column_names(db, "payments");
  if (!columns.ok()) return columns.error();
  auto has = [&](std::string_view name) {
    return std::find(columns->begin(), columns->end(), name) != columns->end();
  };
  if (!has("provider_key") || !has("method")) return {};
  Result<bool> providers = table_exists(db, "payment_providers");
  if (!providers.ok()) return providers.error();
  // The columns are qualified because a bare `method` inside the subqueries would resolve to their
  // own column.
  const std::string key =
      *providers ? payment_provider_key_sql("payments.tenant_id", "payments.method")
                 : built_in_key_sql("CAST(payments.method AS INTEGER)", "");
  return run_batch(db, "UPDATE payments SET provider_key = " + key +
                           " WHERE provider_key IS NULL OR trim(provider_key) = '';");
}

}  // namespace pos
