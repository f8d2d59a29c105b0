#include "core/local_db/migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/time_ids.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/fk_migrations.h"
#include "core/local_db/operational_tables.h"
#include "core/local_db/payment_provider_keys.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_init.h"
#include "core/local_db/table_layout_cache.h"

namespace pos {
namespace {

constexpr std::string_view kMigrationTable =
    "CREATE TABLE IF NOT EXISTS native_schema_migrations (id TEXT PRIMARY KEY NOT NULL, "
    "applied_at INTEGER NOT NULL);";
constexpr std::string_view kOperationalMarker = "operational_schema_migrations_v1";

struct ColumnStep {
  std::string_view table;
  std::string_view column;
  std::string_view declaration;
};

Status add_columns(sqlite3* db, std::span<const ColumnStep> steps) {
  for (const ColumnStep& step : steps) {
    if (Status s = add_column_if_missing(db, step.table, step.column, step.declaration); !s.ok()) {
      return s;
    }
  }
  return {};
}

Status run_file(sqlite3* db, std::string_view path) {
  return run_batch(db, std::string(schema_file_text(path)));
}

constexpr std::array<ColumnStep, 29> kDesktopExtraColumns{{
    {"sync_entity_hashes", "payload", "text"},
    {"orders", "void_reason", "text"},
    {"orders", "seat_label", "text"},
    {"orders", "guest_count", "integer"},
    {"product_batches", "order_id", "text"},
    {"product_batches", "cost_per_unit", "numeric"},
    {"product_batches", "expires_at", "text"},
    {"products", "brand", "text"},
    {"prescriptions", "order_id", "text"},
    {"appointments", "service_id", "text"},
    {"appointments", "starts_at", "text"},
    {"appointments", "ends_at", "text"},
    {"service_packages", "sessions_total", "integer"},
    {"invoice_items", "tax_amount", "numeric NOT NULL DEFAULT 0"},
    {"invoice_payments", "payment_method", "text"},
    {"product_variants", "name", "text"},
    {"product_variants", "price", "numeric"},
    {"tenants", "schema_name", "text"},
    {"tenants", "business_type", "text"},
    {"tenants", "contact_person", "text NOT NULL DEFAULT ''"},
    {"tenants", "mobile", "text"},
    {"tenants", "email", "text"},
    {"tenants", "address", "text NOT NULL DEFAULT ''"},
    {"tenants", "industry_code", "integer NOT NULL DEFAULT 99"},
    {"tenants", "revenue_authority", "integer NOT NULL DEFAULT 1"},
    {"tenants", "selected_modules", "text NOT NULL DEFAULT '[]'"},
    {"tenants", "is_active", "integer NOT NULL DEFAULT 1"},
    {"tenants", "onboarding_token_id", "text"},
    {"tenants", "onboarding_token_plain", "text"},
}};

Status desktop_extra_schema(sqlite3* db) {
  if (Status s = run_file(db, "operational/desktop_extra_carts_audit_pad.sql"); !s.ok()) return s;
  if (Status s = add_columns(db, kDesktopExtraColumns); !s.ok()) return s;
  return run_file(db, "operational/desktop_extra_terminals_fbr.sql");
}

template <size_t N>
Status columns_only(sqlite3* db, const std::array<ColumnStep, N>& steps) {
  return add_columns(db, steps);
}

constexpr std::array<ColumnStep, 3> kPaymentConfirmation{{
    {"payments", "amount_paid", "numeric"},
    {"payments", "change_amount", "numeric"},
    {"payments", "card_last4", "text"},
}};
constexpr std::array<ColumnStep, 1> kRequireCardLast4{
    {{"hardware_configs", "payments_require_card_last4", "integer NOT NULL DEFAULT 1"}}};
constexpr std::array<ColumnStep, 1> kSkipConfirmation{
    {{"hardware_configs", "payments_skip_payment_confirmation", "integer NOT NULL DEFAULT 0"}}};
constexpr std::array<ColumnStep, 1> kMenuTilePrice{
    {{"hardware_configs", "restaurant_menu_tile_show_price_with_tax",
      "integer NOT NULL DEFAULT 1"}}};
constexpr std::array<ColumnStep, 1> kPosFee{
    {{"hardware_configs", "fbr_pos_fee_amount", "numeric NOT NULL DEFAULT 1"}}};
constexpr std::array<ColumnStep, 5> kPromotionRules{{
    {"promotions", "minimum_subtotal", "numeric"},
    {"promotions", "product_id", "text"},
    {"promotions", "rule_config", "text"},
    {"promotions", "created_by", "text"},
    {"promotions", "updated_by", "text"},
}};
constexpr std::array<ColumnStep, 2> kSortOrder{{
    {"categories", "sort_order", "integer NOT NULL DEFAULT 0"},
    {"products", "sort_order", "integer NOT NULL DEFAULT 0"},
}};
constexpr std::array<ColumnStep, 2> kDeadLetterReporting{{
    {"sync_outbox", "reported_at", "integer NOT NULL DEFAULT 0"},
    {"sync_outbox_state", "push_window", "integer NOT NULL DEFAULT 0"},
}};
// The push order of a pending change (its entity type's rank, negated for a delete), kept by the
// sync engine beside the change, so the first changes due are read off an index in that order
// instead of ranking every waiting change on each pass. With the entity key, the index also
// answers the status views' list of waiting changes without reading their records.
constexpr std::array<ColumnStep, 1> kPushRank{{{"sync_outbox", "push_rank", "integer"}}};
constexpr const char* kPushRankIndex =
    "CREATE INDEX IF NOT EXISTS `sync_outbox_due_idx` ON `sync_outbox` "
    "(`state`,`push_rank`,`sequence`,`change_id`,`entity_key`);";
// The register a movement of money happened at and the drawer session it counts in, which may
// differ from its order's: a tab opened at one till can be paid, refunded or voided at another.
constexpr std::array<ColumnStep, 4> kPaymentMovementRegister{{
    {"payments", "register_id", "text"},
    {"payments", "session_id", "text"},
    {"register_session_closings", "cash_voids", "numeric NOT NULL DEFAULT 0"},
    {"register_session_closings", "total_voids", "numeric NOT NULL DEFAULT 0"},
}};
constexpr std::array<ColumnStep, 1> kConstrainedStock{
    {{"products", "track_constrained", "integer NOT NULL DEFAULT 0"}}};
constexpr std::array<ColumnStep, 1> kRecurringInvoiceFrequency{
    {{"recurring_invoice_templates", "frequency", "text"}}};

// The sold line each returned unit came back from, so a product sold on two lines at two prices
// returns each unit at its own line's price; a layout without returns is passed over.
constexpr std::array<ColumnStep, 1> kReturnedLine{{{"return_items", "order_item_id", "text"}}};

// Where a return's credit note is recorded; a layout without returns is passed over.
constexpr std::array<ColumnStep, 4> kCreditNoteColumns{{
    {"returns", "fbr_status", "text"},
    {"returns", "fbr_credit_note_number", "text"},
    {"returns", "fbr_credit_note_error", "text"},
    {"returns", "fbr_credit_note_submitted_at", "text"},
}};

Status catalog_customer_search(sqlite3* db) {
  Result<bool> products = table_exists(db, "products");
  if (!products.ok()) return products.error();
  if (*products) {
    if (Status s = run_file(db, "operational/catalog_search_products.sql"); !s.ok()) return s;
  }
  Result<bool> customers = table_exists(db, "customers");
  if (!customers.ok()) return customers.error();
  if (*customers) return run_file(db, "operational/catalog_search_customers.sql");
  return {};
}

Status lan_sync_outbox(sqlite3* db) {
  if (Status s = run_file(db, "operational/lan_sync_outbox_v1.sql"); !s.ok()) return s;
  Result<bool> pending = table_exists(db, "sync_pending_changes");
  if (!pending.ok()) return pending.error();
  if (!*pending) return {};
  return run_file(db, "operational/lan_sync_outbox_move.sql");
}

// Rows written before payments named their register were taken at their order's; a session open
// across the upgrade keeps counting the rows it took before it.
Status payment_movement_register(sqlite3* db) {
  if (Status s = add_columns(db, kPaymentMovementRegister); !s.ok()) return s;
  return run_batch(
      db,
      "UPDATE payments SET register_id = (SELECT o.register_id FROM orders o WHERE o.id = "
      "payments.order_id) WHERE register_id IS NULL; UPDATE payments SET session_id = (SELECT s.id "
      "FROM register_sessions s WHERE s.register_id = payments.register_id AND s.status = 1 AND "
      "s.opened_at <= payments.created_at ORDER BY s.rowid DESC LIMIT 1) WHERE session_id IS NULL "
      "AND created_at >= (SELECT MIN(opened_at) FROM register_sessions WHERE status = 1);");
}

struct OperationalMigration {
  std::string_view id;
  Status (*run)(sqlite3* db);
};

constexpr std::array<OperationalMigration, 28> kOperationalMigrations{{
    {"desktop_extra_schema_v1", desktop_extra_schema},
    {"payment_confirmation_fields_v1",
     [](sqlite3* db) { return columns_only(db, kPaymentConfirmation); }},
    {"payment_settings_require_card_last4_v1",
     [](sqlite3* db) { return columns_only(db, kRequireCardLast4); }},
    {"payment_settings_skip_payment_confirmation_v1",
     [](sqlite3* db) { return columns_only(db, kSkipConfirmation); }},
    {"restaurant_menu_tile_show_price_with_tax_v1",
     [](sqlite3* db) { return columns_only(db, kMenuTilePrice); }},
    {"fbr_pos_fee_amount_v1", [](sqlite3* db) { return columns_only(db, kPosFee); }},
    {"purchasing_dependency_tables_v1",
     [](sqlite3* db) { return run_file(db, "domains/purchasing.sql"); }},
    {"retail_promotion_rule_columns_v1",
     [](sqlite3* db) { return columns_only(db, kPromotionRules); }},
    {"fiscal_exchange_logs_v1",
     [](sqlite3* db) { return run_file(db, "operational/fiscal_exchange_logs_v1.sql"); }},
    {"catalog_customer_search_fts_v1", catalog_customer_search},
    {"catalog_sort_order_v1", [](sqlite3* db) { return columns_only(db, kSortOrder); }},
    {"lan_sync_outbox_v1", lan_sync_outbox},
    {"sync_outbox_dead_letter_reporting_v1",
     [](sqlite3* db) { return columns_only(db, kDeadLetterReporting); }},
    {"lan_lease_tables_v1",
     [](sqlite3* db) { return run_file(db, "operational/lan_lease_tables_v1.sql"); }},
    {"lan_pki_tables_v1",
     [](sqlite3* db) { return run_file(db, "operational/lan_pki_tables_v1.sql"); }},
    {"lan_raft_tables_v1",
     [](sqlite3* db) { return run_file(db, "operational/lan_raft_tables_v1.sql"); }},
    {"lan_reconcile_tables_v1",
     [](sqlite3* db) { return run_file(db, "operational/lan_reconcile_tables_v1.sql"); }},
    {"lan_constrained_stock_v1", [](sqlite3* db) { return columns_only(db, kConstrainedStock); }},
    {"lan_oversell_tables_v1",
     [](sqlite3* db) { return run_file(db, "operational/lan_oversell_tables_v1.sql"); }},
    {"lan_shared_config_queue_v1",
     [](sqlite3* db) { return run_file(db, "operational/lan_shared_config_queue_v1.sql"); }},
    {"recurring_invoice_frequency_v1",
     [](sqlite3* db) { return columns_only(db, kRecurringInvoiceFrequency); }},
    {"returns_credit_note_columns_v1", [](sqlite3* db) { return columns_only(db, kCreditNoteColumns); }},
    {"sync_outbox_push_rank_v1",
     [](sqlite3* db) {
       if (Status s = columns_only(db, kPushRank); !s.ok()) return s;
       return run_batch(db, kPushRankIndex);
     }},
    // Payments written before the sale named their provider: a settlement batch, which takes only
    // its provider's payments, could never take them.
    {"payment_provider_keys_v1", fill_payment_provider_keys},
    // What a session's drawer counted at its close, kept so later changes cannot rewrite a
    // finished shift.
    {"register_session_closings_v1",
     [](sqlite3* db) { return run_file(db, "operational/register_session_closings_v1.sql"); }},
    {"return_items_sold_line_v1", [](sqlite3* db) { return columns_only(db, kReturnedLine); }},
    {"payment_movement_register_v1", payment_movement_register},
    // Its questions go to the (tenant, register, created) index; the receipt-number index takes
    // its place on every sale's write.
    {"orders_tenant_register_idx_drop_v1",
     [](sqlite3* db) { return run_batch(db, "DROP INDEX IF EXISTS orders_tenant_register_idx;"); }},
}};

// The queries of the local API name a register, order, customer or phone but not the tenant, so
// the tenant-leading composite indexes cannot serve them.
struct LookupIndex {
  std::string_view table;
  std::string_view name;
  std::string_view columns;
};

constexpr std::array<LookupIndex, 32> kLookupIndexes{{
    {"products", "products_tenant_active_idx", "tenant_id, is_active"},
    // The scan look-ups match the code alone, across tenants; without these a scan reads every
    // product row.
    {"products", "products_barcode_idx", "barcode"},
    {"products", "products_sku_idx", "sku"},
    {"products", "products_tenant_location_sort_idx", "tenant_id, location_id, sort_order"},
    // Holds every column the product grid's page choice reads, so choosing the first page of a
    // large catalog reads this index and not the product rows.
    {"products", "products_tenant_active_grid_idx", "tenant_id, is_active, category_id, sort_order, name, id"},
    // Holds what a sale reads of each product its lines name (price, category, tax rate, tenant),
    // so the sale finds them in this small index instead of seeking each product's row as well.
    {"products", "products_sale_idx", "id, tenant_id, price, category_id, tax_rate"},
    {"categories", "categories_tenant_sort_idx", "tenant_id, sort_order"},
    {"order_items", "order_items_order_idx", "order_id"},
    {"payments", "payments_order_idx", "order_id"},
    // The drawer counts a register's payment rows by their own time, and asks of a voided
    // order's tender whether its void wrote a reversal.
    {"payments", "payments_created_idx", "created_at"},
    {"payments", "payments_reversal_idx", "reversal_of_payment_id"},
    // A session's drawer reads the rows taken in it, and a register's z-report those taken at it.
    {"payments", "payments_session_idx", "session_id"},
    {"payments", "payments_register_created_idx", "register_id, created_at"},
    {"orders", "orders_register_created_idx", "register_id, created_at"},
    {"orders", "orders_register_status_created_idx", "register_id, status, created_at"},
    {"orders", "orders_customer_idx", "customer_id"},
    // A sale asks whether the receipt number it drew is on an order already: one entry, however
    // many orders the till took in that second. It takes the place of the (tenant, register)
    // index, whose questions the (tenant, register, created) index answers, so a sale writes no
    // more index pages than before.
    {"orders", "orders_tenant_receipt_idx", "tenant_id, receipt_number"},
    // Covers the sales reports' totals: the paid orders of a tenant in a time range, of one
    // register or all, summed without reading a row of the table.
    {"orders", "orders_report_totals_idx",
     "tenant_id, status, created_at, register_id, subtotal_amount, tax_amount, discount_amount, "
     "total_amount"},
    {"register_sessions", "register_sessions_register_status_only_idx", "register_id, status"},
    {"cash_movements", "cash_movements_session_idx", "session_id"},
    {"fbr_invoices", "fbr_invoices_order_idx", "order_id"},
    // The retry pass's unfiled invoices, oldest first, without reading the filed ones.
    {"fbr_invoices", "fbr_invoices_status_created_idx", "status, created_at"},
    {"customers", "customers_phone_idx", "phone_number"},
    // A sale reads the gift cards its tenders name by code before it draws a receipt number.
    {"gift_cards", "gift_cards_code_idx", "code"},
    {"inventory_transactions", "inventory_transactions_location_created_idx",
     "location_id, created_at"},
    {"inventory_transactions", "inventory_transactions_created_idx", "created_at"},
    {"returns", "returns_original_order_idx", "original_order_id"},
    {"return_items", "return_items_return_idx", "return_id"},
    {"product_batches", "product_batches_product_expiry_idx", "product_id, expiry_date"},
    {"prescription_items", "prescription_items_prescription_idx", "prescription_id"},
    {"prescriptions", "prescriptions_customer_idx", "customer_id"},
    // Whether a sold product is some deal's component, asked when a paid order's prices are
    // remembered.
    {"composite_product_components", "composite_components_component_idx", "component_product_id"},
}};

Result<int64_t> count_where_id(sqlite3* db, const char* sql, std::string_view id) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  if (!id.empty()) {
    sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(stmt);
  const int64_t count = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
  return count;
}

Status forget_operational_ids(sqlite3* db) {
  std::string sql = "DELETE FROM native_schema_migrations WHERE id IN (";
  for (size_t i = 0; i < kOperationalMigrations.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ")";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  for (size_t i = 0; i < kOperationalMigrations.size(); ++i) {
    const std::string_view id = kOperationalMigrations[i].id;
    sqlite3_bind_text(stmt, static_cast<int>(i + 1), id.data(), static_cast<int>(id.size()),
                      SQLITE_TRANSIENT);
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  return {};
}

}  // namespace

std::vector<std::string> operational_migration_ids() {
  std::vector<std::string> ids;
  for (const OperationalMigration& m : kOperationalMigrations) ids.emplace_back(m.id);
  return ids;
}

Result<bool> is_schema_migration_applied(sqlite3* db, std::string_view id) {
  Result<int64_t> tables =
      count_where_id(db,
                     "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                     "'native_schema_migrations'",
                     {});
  if (!tables.ok()) return tables.error();
  if (*tables == 0) return false;
  Result<int64_t> rows =
      count_where_id(db, "SELECT COUNT(*) FROM native_schema_migrations WHERE id = ?1", id);
  if (!rows.ok()) return rows.error();
  return *rows > 0;
}

Status record_schema_migration(sqlite3* db, std::string_view id) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(
          db, "INSERT OR REPLACE INTO native_schema_migrations (id, applied_at) VALUES (?1, ?2)",
          -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  const int64_t now = now_unix_ms();
  sqlite3_bind_text(stmt, 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 2, now < 0 ? 0 : now);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  return {};
}

Result<std::vector<std::string>> table_column_names(sqlite3* db, std::string_view table) {
  const std::string sql = fmt::format("PRAGMA table_info(\"{}\")", table);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  std::vector<std::string> names;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(stmt, 1);
    names.emplace_back(name ? reinterpret_cast<const char*>(name) : "");
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  return names;
}

Status add_column_if_missing(sqlite3* db, std::string_view table, std::string_view column,
                             std::string_view declaration) {
  Result<bool> present = table_exists(db, table);
  if (!present.ok()) return present.error();
  if (!*present) return {};
  Result<std::vector<std::string>> columns = table_column_names(db, table);
  if (!columns.ok()) return columns.error();
  for (const std::string& name : *columns) {
    if (name == column) return {};
  }
  if (Status s = run_batch(
          db, fmt::format("ALTER TABLE {} ADD COLUMN {} {};", table, column, declaration));
      !s.ok()) {
    return s;
  }
  forget_table_columns(table);
  return {};
}

// Whether `table` has every column of the index's column list ("a, b, c").
Result<bool> has_index_columns(sqlite3* db, const LookupIndex& index) {
  Result<std::vector<std::string>> columns = table_column_names(db, index.table);
  if (!columns.ok()) return std::move(columns).error();
  std::string_view rest = index.columns;
  while (!rest.empty()) {
    const size_t comma = rest.find(", ");
    const std::string_view column = rest.substr(0, comma);
    if (std::find(columns->begin(), columns->end(), column) == columns->end()) return false;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return true;
}

Status ensure_lookup_indexes(sqlite3* db) {
  for (const LookupIndex& index : kLookupIndexes) {
    Result<bool> present = table_exists(db, index.table);
    if (!present.ok()) return present.error();
    if (!*present) continue;
    // A table older than one of the columns goes without the index rather than keep the store
    // from opening.
    Result<bool> complete = has_index_columns(db, index);
    if (!complete.ok()) return complete.error();
    if (!*complete) continue;
    if (Status s = run_batch(db, fmt::format("CREATE INDEX IF NOT EXISTS {} ON {} ({})", index.name,
                                             index.table, index.columns));
        !s.ok()) {
      return s;
    }
  }
  return {};
}

Status run_customers_migration(const std::filesystem::path& scope_dir, const std::string& batch) {
  Result<std::filesystem::path> store_file = initialize_local_store(scope_dir);
  if (!store_file.ok()) return std::move(store_file).error();
  return with_store_file(*store_file, [&](sqlite3* db) { return run_batch(db, batch); });
}

Status run_operational_migrations(sqlite3* db) {
  if (Status s = run_batch(db, std::string(kMigrationTable)); !s.ok()) return s;
  for (const OperationalMigration& migration : kOperationalMigrations) {
    Result<bool> applied = is_schema_migration_applied(db, migration.id);
    if (!applied.ok()) return applied.error();
    if (*applied) continue;
    if (Status s = migration.run(db); !s.ok()) return s;
    if (Status s = record_schema_migration(db, migration.id); !s.ok()) return s;
  }
  return {};
}

Status run_schema_migrations(sqlite3* db) {
  Result<bool> has_tenants = table_exists(db, "tenants");
  if (!has_tenants.ok()) return has_tenants.error();
  // A store without a tenant (the onboarding scope) holds only the store's own tables.
  if (!*has_tenants) return {};
  if (Status s = run_batch(db, std::string(kMigrationTable)); !s.ok()) return s;
  Result<bool> marked = is_schema_migration_applied(db, kOperationalMarker);
  if (!marked.ok()) return marked.error();
  // A store that predates the marker runs the whole set again; every step is idempotent.
  if (!*marked) {
    if (Status s = forget_operational_ids(db); !s.ok()) return s;
  }
  if (Status s = run_operational_migrations(db); !s.ok()) return s;
  if (Status s = record_schema_migration(db, kOperationalMarker); !s.ok()) return s;
  if (Status s = migrate_order_items_drop_product_cascade(db); !s.ok()) return s;
  if (Status s = migrate_history_fk_no_cascade(db); !s.ok()) return s;
  if (Status s = ensure_lookup_indexes(db); !s.ok()) return s;
  return install_sync_dirty_triggers(db);
}

}  // namespace pos
