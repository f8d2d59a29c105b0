/*
 * Runs the schema scripts of a store and sets up its sync journal. A fixed list pairs collection
 * keys with tables, and each pair is turned into three triggers that record inserts, updates and
 * deletes in sync_dirty_entities, so the code that changes a tracked table need not journal the
 * change itself. Installation creates the journal table, then walks the list in order, skipping
 * tables the store lacks. Rows older than the triggers are journalled when a table is first
 * tracked; on a later run existing triggers stay and that seeding is skipped.
 */
#include "core/local_db/operational_tables.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <string>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/local_db/migrations.h"
#include "core/local_db/schema_bundles.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The key and the table often differ: "variants" is journalled from product_variants, "tables"
// from dining_tables. The key is stored in the journal, while the table name also forms the
// trigger names, so renaming either changes what an existing store is matched against. The size
// must follow the list: too many pairs do not compile, too few leave pairs of empty names at the
// end.
constexpr std::array<SyncedCollection, 75> kSyncedCollections{{
    {"orders", "orders"},
    {"categories", "categories"},
    {"products", "products"},
    {"variants", "product_variants"},
    {"components", "composite_product_components"},
    {"inventory", "inventory_levels"},
    {"transfers", "inventory_transfers"},
    {"stocktakes", "stocktake_sessions"},
    {"inventoryReservations", "inventory_reservations"},
    {"supplierCatalogItems", "supplier_catalog_items"},
    {"reorderSuggestions", "reorder_suggestions"},
    {"wastageLogs", "wastage_logs"},
    {"recalls", "recall_records"},
    {"fxRates", "fx_rates"},
    {"customers", "customers"},
    {"loyaltyTiers", "loyalty_tiers"},
    {"loyaltyRules", "loyalty_rules"},
    {"customerConsents", "customer_consents"},
    {"customerTags", "customer_tags"},
    {"customerNotes", "customer_notes"},
    {"customerHistoryEvents", "customer_history_events"},
    {"storeCreditLedger", "store_credit_ledger"},
    {"campaignRules", "campaign_rules"},
    {"notificationTemplates", "notification_templates"},
    {"outboundNotifications", "outbound_notifications"},
    {"notificationDeliveryAttempts", "notification_delivery_attempts"},
    {"vendors", "vendors"},
    {"promotions", "promotions"},
    {"auditLogs", "audit_logs"},
    {"giftCards", "gift_cards"},
    {"giftCardTransactions", "gift_card_transactions"},
    {"suspendedCarts", "suspended_carts"},
    {"registerSessions", "register_sessions"},
    {"purchaseOrders", "purchase_orders"},
    {"users", "users"},
    {"tables", "dining_tables"},
    {"modifierGroups", "modifier_groups"},
    {"modifierAttachments", "product_modifier_groups"},
    {"productBatches", "product_batches"},
    {"prescriptions", "prescriptions"},
    {"hotelRoomTypes", "room_types"},
    {"hotelRooms", "rooms"},
    {"hotelRatePlans", "rate_plans"},
    {"hotelReservations", "reservations"},
    {"hotelFolios", "folios"},
    {"folioCharges", "folio_charges"},
    {"folioPayments", "folio_payments"},
    {"hotelHousekeeping", "housekeeping_tasks"},
    {"appointments", "appointments"},
    {"staffSchedules", "staff_schedules"},
    {"staffTimeOff", "staff_time_off"},
    {"servicePackages", "service_packages"},
    {"customerPackages", "customer_packages"},
    {"invoices", "invoices"},
    {"invoicePayments", "invoice_payments"},
    {"recurringInvoices", "recurring_invoice_templates"},
    {"hospitalPatients", "patients"},
    {"hospitalWards", "hospital_wards"},
    {"hospitalBeds", "hospital_beds"},
    {"hospitalEncounters", "patient_encounters"},
    {"hospitalAdmissions", "patient_admissions"},
    {"clinicalOrders", "clinical_orders"},
    {"hospitalServiceCatalogItems", "hospital_service_catalog_items"},
    {"hospitalBillableServices", "hospital_billable_services"},
    {"hospitalPayerClaims", "hospital_payer_claims"},
    {"hospitalDischargeBills", "hospital_discharge_bills"},
    {"hospitalClinicalTasks", "hospital_clinical_tasks"},
    {"hospitalQueueTokens", "hospital_queue_tokens"},
    {"hospitalPrivacyAudits", "hospital_privacy_audit_events"},
    // Payment and fiscal history, journalled after the catalog and customer collections.
    {"payments", "payments"},
    {"fbrInvoices", "fbr_invoices"},
    {"paymentProviders", "payment_providers"},
    {"paymentSettlementBatches", "payment_settlement_batches"},
    {"paymentReconciliationLines", "payment_reconciliation_lines"},
    {"fiscalExchanges", "fiscal_exchange_logs"},
}};

// 2440587.5 is the Julian day of the Unix epoch and 86400000 the milliseconds in a day, so half a
// day after the epoch gives 0.5 * 86400000 = 43200000. The expression sits in the trigger body and
// is evaluated when the trigger fires, not when it is created.
constexpr std::string_view kNowMs = "cast((julianday('now') - 2440587.5)*86400000 as integer)";

// `row` is the trigger's own alias, "new" or "old". The journal holds one row per collection and
// entity: an order inserted, updated and then deleted leaves a single entry with operation
// 'delete' and revision 3. The conflict clause needs a unique key on (collection, entity_id).
std::string journal_statement(std::string_view collection, std::string_view row,
                              std::string_view operation) {
  return fmt::format(
      "INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, changed_at) "
      "VALUES ('{0}', {1}.id, '{2}', 1, {3}) ON CONFLICT(collection, entity_id) DO UPDATE SET "
      "operation='{2}', revision=revision+1, changed_at=excluded.changed_at;",
      collection, row, operation, kNowMs);
}

// Table names come from the fixed list above, never from outside input, so they may be quoted
// into the trigger text.
std::string trigger_batch(const SyncedCollection& pair) {
  const std::string name = fmt::format("sync_dirty_{}", pair.table);
  // IF NOT EXISTS matches on the name alone, so a changed trigger body does not reach a store that
  // already has the trigger unless that one is dropped first. The delete trigger reads "old"
  // because a deleted row has no "new".
  return fmt::format(
      "CREATE TRIGGER IF NOT EXISTS \"{0}_ai\" AFTER INSERT ON \"{1}\" BEGIN {2} END;\n"
      "CREATE TRIGGER IF NOT EXISTS \"{0}_au\" AFTER UPDATE ON \"{1}\" BEGIN {2} END;\n"
      "CREATE TRIGGER IF NOT EXISTS \"{0}_ad\" AFTER DELETE ON \"{1}\" BEGIN {3} END;",
      name, pair.table, journal_statement(pair.collection, "new", "upsert"),
      journal_statement(pair.collection, "old", "delete"));
}

Result<bool> trigger_exists(sqlite3* db, const std::string& name) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db,
                         "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name = ?1",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  sqlite3_bind_text(stmt, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  const int rc = sqlite3_step(stmt);
  // The count is read before finalize, which ends the statement and its current row.
  const bool found = rc == SQLITE_ROW && sqlite3_column_int64(stmt, 0) > 0;
  sqlite3_finalize(stmt);
  // COUNT(*) gives one row even when nothing matches, so any other result of the step is an error
  // and not a "no".
  if (rc != SQLITE_ROW) return fail(sqlite_error_text(db));
  return found;
}

// Journals the rows that were written before the table was tracked; the number inserted.
Result<int64_t> seed_existing_rows(sqlite3* db, const SyncedCollection& pair) {
  // DO NOTHING leaves an entry that is already in the journal with its operation and revision. The
  // WHERE has a second use: without one, SQLite would parse the ON after a SELECT source as a join
  // condition.
  const std::string sql = fmt::format(
      "INSERT INTO sync_dirty_entities (collection, entity_id, operation, revision, changed_at) "
      "SELECT ?1, id, 'upsert', 1, ?2 FROM \"{}\" WHERE id IS NOT NULL "
      "ON CONFLICT(collection, entity_id) DO NOTHING",
      pair.table);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
    return fail(sqlite_error_text(db));
  }
  sqlite3_bind_text(stmt, 1, pair.collection.data(), static_cast<int>(pair.collection.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 2, now_unix_ms());
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite_error_text(db));
  // Rows skipped by DO NOTHING are not counted: a table of 10 rows with 3 already journalled gives
  // 7.
  return static_cast<int64_t>(sqlite3_changes(db));
}

}  // namespace

// The span points at a constant with static storage, so it stays valid for the life of the
// program.
std::span<const SyncedCollection> synced_collections() { return kSyncedCollections; }

// Stops at the first step that fails and returns its error. No transaction is opened here, so a
// caller that wants the steps to succeed or fail together has to hold one.
Status run_operational_scripts(sqlite3* db) {
  if (Status s = run_batch(db, std::string(schema_file_text("operational/operational_tables.sql")));
      !s.ok()) {
    return s;
  }
  // Stores made before the session kept its token's issue time.
  if (Status s = add_column_if_missing(db, "auth_session", "access_token_issued_at", "integer"); !s.ok()) {
    return s;
  }
  if (Status s =
          run_batch(db, std::string(schema_file_text("operational/legacy_onboarding_drop.sql")));
      !s.ok()) {
    return s;
  }
  return run_batch(db, std::string(schema_file_text("commerce/catalog_extensions.sql")));
}

Status install_sync_dirty_triggers(sqlite3* db) {
  // The journal table comes first because the seeding below inserts into it and the triggers write
  // to it as soon as they fire.
  if (Status s =
          run_batch(db, std::string(schema_file_text("operational/sync_dirty_entities.sql")));
      !s.ok()) {
    return s;
  }
  for (const SyncedCollection& pair : kSyncedCollections) {
    Result<bool> present = table_exists(db, pair.table);
    if (!present.ok()) return present.error();
    // A table the store lacks is not an error. Should it appear later, the next run finds it
    // without triggers and then both installs and seeds it.
    if (!*present) continue;
    // Asked before the batch below creates the triggers; asked afterwards the answer would be yes
    // each time and no table would be seeded. The insert trigger stands for the set of three.
    Result<bool> tracked = trigger_exists(db, fmt::format("sync_dirty_{}_ai", pair.table));
    if (!tracked.ok()) return tracked.error();
    // Runs for tracked tables too, which adds back any of the three triggers that is missing.
    if (Status s = run_batch(db, trigger_batch(pair)); !s.ok()) return s;
    if (*tracked) continue;
    Result<std::vector<std::string>> columns = table_column_names(db, pair.table);
    if (!columns.ok()) return columns.error();
    bool has_id = false;
    for (const std::string& column : *columns) has_id = has_id || column == "id";
    if (!has_id) continue;
    Result<int64_t> seeded = seed_existing_rows(db, pair);
    if (!seeded.ok()) return seeded.error();
    if (*seeded > 0) {
      log_info("sync", fmt::format("journalled {} pre-existing {} row(s) on first tracking",
                                   *seeded, pair.collection));
    }
  }
  return {};
}

}  // namespace pos
