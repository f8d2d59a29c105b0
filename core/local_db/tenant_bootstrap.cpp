/*
 * Sets up a till's local store for one tenant: it makes sure the business tables exist, records
 * the industry, and writes the rows that tie tenant, store, location, register, terminal and user
 * together. The schema step runs only when the process is still onboarding or the store lacks the
 * tenants table, and it must come first because the upserts need those tables. The rows then go in
 * under one immediate transaction, and a checkpoint follows the commit. Each step depends on the
 * one before, and the first failure ends the call with its error, leaving earlier finished steps
 * in place.
 */
#include "core/local_db/tenant_bootstrap.h"

#include <vector>

#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/migrations.h"
#include "core/local_db/row_writer.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/store_scope.h"
#include "core/local_db/transaction.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

// 30 × 86,400,000 ms, which is more than a signed 32-bit integer holds, hence int64_t.
constexpr int64_t kRefreshLifetimeMs = 2592000000;  // 30 days

// The tenant's industry word; an onboarding code counts as retail.
std::string industry_name(int64_t code) { return code == 0 ? "retail" : industry_folder_name(code); }

// Upserts, never INSERT OR REPLACE: replacing a tenant or store row would delete it first and
// cascade that delete into the orders and other rows that reference it.
std::vector<StatementEntry> bootstrap_statements(const TenantBootstrap& b, int64_t now) {
  std::string now_text = std::to_string(now);
  // With now = 1700000000000 the token expires at 1702592000000.
  std::string expiry_text = std::to_string(now + kRefreshLifetimeMs);
  // Parents come before the rows that name them. The register id serves as the key of both the
  // registers and the terminals row, and the location takes the store's name. On a repeat call
  // with the same ids the rows are updated in place and keep their created_at, except the refresh
  // token: its id is derived from the user, so a new token replaces the user's earlier one and
  // restarts its created_at.
  return {
      {"INSERT INTO tenants (id, name, industry, industry_code, revenue_authority, is_active, "
       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?6) ON CONFLICT(id) DO UPDATE SET "
       "name = excluded.name, industry = excluded.industry, industry_code = excluded.industry_code, "
       "revenue_authority = excluded.revenue_authority, is_active = 1, updated_at = excluded.updated_at",
       {b.tenant_id, b.tenant_name, industry_name(b.industry_code), std::to_string(b.industry_code),
        std::to_string(b.revenue_authority), now_text}},
      {"INSERT INTO stores (id, tenant_id, name, is_active, created_at, updated_at) "
       "VALUES (?1, ?2, ?3, 1, ?4, ?4) ON CONFLICT(id) DO UPDATE SET tenant_id = excluded.tenant_id, "
       "name = excluded.name, is_active = 1, updated_at = excluded.updated_at",
       {b.store_id, b.tenant_id, b.store_name, now_text}},
      {"INSERT INTO locations (id, tenant_id, store_id, name, is_active, created_at, updated_at) "
       "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?5) ON CONFLICT(id) DO UPDATE SET tenant_id = "
       "excluded.tenant_id, store_id = excluded.store_id, name = excluded.name, is_active = 1, "
       "updated_at = excluded.updated_at",
       {b.location_id, b.tenant_id, b.store_id, b.store_name, now_text}},
      {"INSERT INTO registers (id, tenant_id, location_id, name, is_active, is_inventory_coordinator, "
       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, 1, 1, ?5, ?5) ON CONFLICT(id) DO UPDATE SET "
       "tenant_id = excluded.tenant_id, location_id = excluded.location_id, name = excluded.name, "
       "is_active = 1, is_inventory_coordinator = 1, updated_at = excluded.updated_at",
       {b.register_id, b.tenant_id, b.location_id, b.register_name, now_text}},
      {"INSERT INTO terminals (id, tenant_id, location_id, store_id, name, display_name, "
       "is_primary_inventory, is_active, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5, 1, "
       "1, ?6, ?6) ON CONFLICT(id) DO UPDATE SET tenant_id = excluded.tenant_id, location_id = "
       "excluded.location_id, store_id = excluded.store_id, name = excluded.name, display_name = "
       "excluded.display_name, is_primary_inventory = 1, is_active = 1, updated_at = "
       "excluded.updated_at",
       {b.register_id, b.tenant_id, b.location_id, b.store_id, b.register_name, now_text}},
      {"INSERT INTO users (id, tenant_id, username, email, display_name, password_hash, role, "
       "is_active, require_password_change, created_at, updated_at) VALUES (?1, ?2, ?3, ?3, ?4, ?5, "
       "1, 1, 0, ?6, ?6) ON CONFLICT(id) DO UPDATE SET tenant_id = excluded.tenant_id, username = "
       "excluded.username, email = excluded.email, display_name = excluded.display_name, "
       "password_hash = excluded.password_hash, role = 1, is_active = 1, require_password_change = "
       "0, updated_at = excluded.updated_at",
       {b.user_id, b.tenant_id, b.user_email, b.user_display_name, b.password_hash, now_text}},
      {"INSERT INTO refresh_tokens (id, tenant_id, user_id, token, expires_at, is_revoked, "
       "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 0, ?6, ?6) ON CONFLICT(id) DO UPDATE SET "
       "tenant_id = excluded.tenant_id, user_id = excluded.user_id, token = excluded.token, "
       "expires_at = excluded.expires_at, is_revoked = 0, created_at = excluded.created_at, "
       "updated_at = excluded.updated_at",
       {"refresh-" + b.user_id, b.tenant_id, b.user_id, b.refresh_token, expiry_text, now_text}},
      {"INSERT INTO onboarding_state (id, state, tenant_id, last_publish_error, updated_at) VALUES "
       "(1, ?1, ?2, NULL, ?3) ON CONFLICT(id) DO UPDATE SET state = excluded.state, tenant_id = "
       "excluded.tenant_id, last_publish_error = NULL, updated_at = excluded.updated_at",
       {b.onboarding_state, b.tenant_id, now_text}},
  };
}

}  // namespace

Result<fs::path> bootstrap_tenant_database(const fs::path& scope_dir, const TenantBootstrap& b) {
  // Written before the store is opened, so an attempt that fails further down is logged too. It
  // carries ids only, not the password hash or the refresh token.
  append_log_line(scope_dir, "INFO", "db",
                  "bootstrap_onboarding tenant=" + b.tenant_id + " store=" + b.store_id +
                      " terminal=" + b.register_id);
  Result<fs::path> store = initialize_local_store(scope_dir);
  if (!store.ok()) return store;

  // Read once up front, because set_active_industry_code below changes the answer while the later
  // steps still depend on it.
  const bool onboarding = active_industry_code() == 0;
  // A store laid down after a reset took the bundle this process started with: the onboarding one,
  // without the business tables, when the till was first set up in this process.
  Result<bool> has_business_tables =
      with_store_file(*store, [](sqlite3* db) { return table_exists(db, "tenants"); });
  // A failed lookup is an error of its own and is not taken as a missing table.
  if (!has_business_tables.ok()) return std::move(has_business_tables).error();
  // A till with a nonzero active code but no tenants table gets the schema here, yet skips the
  // industry recording below.
  if (onboarding || !*has_business_tables) {
    Status schema = with_store_file(*store, [&](sqlite3* db) -> Status {
      Status done = run_batch(db, normalize_bundle_sql(schema_bundle_for_industry(b.industry_code)));
      if (done.ok()) done = run_schema_migrations(db);
      return done;
    });
    if (!schema.ok()) return std::move(schema).error();
    // The industry's tables are new: a layout kept as missing before them is stale.
    forget_store_layouts(store_key_text(*store));
  }
  if (onboarding) {
    // The industry file goes two levels above the scope: for root/x/t1 that is root. A path as
    // short as x/t1 has no such level, so no file is written and only the process's code changes.
    if (scope_dir.has_parent_path() && scope_dir.parent_path().has_parent_path()) {
      // The next start finds the tenant's store only through this file.
      Status recorded = write_active_industry(scope_dir.parent_path().parent_path(), b.industry_code);
      if (!recorded.ok()) return std::move(recorded).error();
    }
    // Set only once the schema and the file have succeeded; after an earlier failure the code
    // stays 0 and the next call takes the onboarding path again.
    set_active_industry_code(b.industry_code);
  }

  std::vector<StatementEntry> statements = bootstrap_statements(b, now_unix_ms());
  Status written = with_store_file(*store, [&](sqlite3* db) {
    return in_transaction(db, TransactionKind::immediate, [&](sqlite3* held) -> Status {
      // Moves foreign key checks to the commit, so rows may be briefly inconsistent between
      // statements, but a violation still left then fails the commit. SQLite switches this off at
      // every commit or rollback, so it has to be set inside this transaction.
      Status done = run_batch(held, "PRAGMA defer_foreign_keys = ON;");
      for (size_t i = 0; done.ok() && i < statements.size(); ++i) {
        Result<int64_t> ran = execute_on(held, statements[i].sql, statements[i].params);
        if (!ran.ok()) done = std::move(ran).error();
      }
      return done;
    });
  });
  if (!written.ok()) return std::move(written).error();

  // Copies the write-ahead log into the database file and cuts the log to zero length. It has to
  // run after the commit, as SQLite cannot checkpoint from inside a write transaction. An error
  // here is returned although the rows are already committed.
  Status checkpointed = with_store_file(
      *store, [](sqlite3* db) { return run_batch(db, "PRAGMA wal_checkpoint(TRUNCATE);"); });
  if (!checkpointed.ok()) return std::move(checkpointed).error();
  return store;
}

}  // namespace pos
