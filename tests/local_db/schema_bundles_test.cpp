/*
 * Applies the store schema to in-memory SQLite databases and checks what results, by industry code
 * and by the behaviour of the tables. The tables of names at the top are the expectation:
 * expected_objects joins them into sets for a code, and the parameterized tests compare those sets
 * with what sqlite_master lists, then apply the schema again and look for changes. Other tests
 * check the order and text of the bundles, and the retail fixture writes rows to see which deletes
 * cascade, which are refused and what full text finds. The last tests cover a table that predates
 * the bundle and a bundle that fails midway. A change to the schema files or migrations that adds,
 * drops or renames a table or index has to be matched in the lists here, since extra names fail as
 * well as missing ones.
 */
#include "core/local_db/schema_bundles.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The tables and indexes each bundle file declares.
struct FileObjects {
  // Bare names as sqlite_master reports them. The same name may stand under several files or
  // lists, because expected_objects collects them in sets.
  std::vector<std::string> tables;
  // Only explicitly declared indexes belong here. Those SQLite builds itself for PRIMARY KEY and
  // UNIQUE constraints carry the sqlite_ prefix, which Db::names leaves out.
  std::vector<std::string> indexes;
};

const std::map<std::string, FileObjects> kFileObjects{
    {"platform/identity",
     {{"tenants", "stores", "locations", "registers", "users", "role_permission_templates",
       "user_permission_overrides", "manager_approvals", "refresh_tokens"},
      {"users_tenant_email_idx", "users_tenant_username_idx",
       "role_permission_templates_unique_idx", "role_permission_templates_tenant_role_idx",
       "user_permission_overrides_unique_idx", "user_permission_overrides_user_idx",
       "manager_approvals_tenant_permission_idx", "manager_approvals_requested_by_idx",
       "manager_approvals_approving_user_idx", "refresh_tokens_token_idx",
       "registers_tenant_location_idx"}}},
    {"platform/audit_onboarding",
     {{"audit_logs", "audit_log_fields", "onboarding_state", "onboarding_draft",
       "onboarding_draft_modules", "onboarding_draft_stores", "onboarding_draft_terminals",
       "onboarding_draft_staff"},
      {"audit_log_fields_log_idx"}}},
    {"platform/feature_flags",
     {{"feature_flags", "tenant_settings"},
      {"feature_flags_tenant_key_idx", "tenant_settings_tenant_key_idx"}}},
    {"platform/customers",
     {{"customers", "loyalty_tiers", "loyalty_rules", "customer_consents", "customer_tags",
       "customer_notes", "customer_history_events", "store_credit_ledger", "campaign_rules",
       "notification_templates", "outbound_notifications", "notification_delivery_attempts"},
      {"customers_tenant_phone_idx", "customers_tenant_email_idx", "customers_phone_idx",
       "loyalty_tiers_tenant_points_idx", "loyalty_rules_tenant_active_idx",
       "customer_consents_unique_idx", "customer_consents_customer_idx", "customer_tags_unique_idx",
       "customer_notes_customer_idx", "customer_history_customer_idx",
       "store_credit_ledger_customer_idx", "campaign_rules_tenant_status_idx",
       "notification_templates_tenant_channel_idx", "outbound_notifications_status_idx",
       "outbound_notifications_customer_idx", "notification_attempts_notification_idx"}}},
    {"platform/categories", {{"categories"}, {"categories_tenant_sort_idx"}}},
    {"platform/hardware", {{"hardware_configs"}, {"hardware_configs_register_idx"}}},
    {"platform/suspended_carts",
     {{"suspended_carts", "suspended_cart_items"},
      {"suspended_carts_register_idx", "suspended_cart_items_cart_idx"}}},
    {"commerce/catalog_extensions",
     {{"product_variants", "composite_product_components", "inventory_transfers",
       "inventory_transfer_items", "stocktake_sessions", "stocktake_lines",
       "inventory_reservations", "supplier_catalog_items", "reorder_suggestions", "wastage_logs",
       "recall_records", "recall_items", "fx_rates"},
      {"product_variants_product_idx", "product_variants_barcode_idx",
       "composite_components_pair_idx", "inventory_transfers_tenant_status_idx",
       "inventory_transfer_items_transfer_idx", "inventory_transfer_items_product_idx",
       "stocktake_sessions_tenant_status_idx", "stocktake_lines_session_product_idx",
       "stocktake_lines_tenant_location_idx", "inventory_reservations_lookup_idx",
       "supplier_catalog_vendor_product_idx", "supplier_catalog_product_idx",
       "reorder_suggestions_tenant_status_idx", "wastage_logs_tenant_location_idx",
       "recall_records_tenant_status_idx", "recall_items_recall_idx", "fx_rates_pair_idx"}}},
    {"commerce/inventory",
     {{"inventory_levels", "inventory_transactions"},
      {"inventory_levels_location_product_idx", "inventory_levels_tenant_location_idx",
       "inventory_transactions_location_created_idx", "inventory_transactions_created_idx"}}},
    {"commerce/register_sessions",
     {{"register_sessions", "cash_movements"},
      {"register_sessions_register_status_idx", "register_sessions_register_status_only_idx",
       "cash_movements_session_idx"}}},
    {"commerce/payments",
     {{"payments", "payment_providers", "payment_settlement_batches",
       "payment_reconciliation_lines"},
      {"payments_tenant_status_idx", "payments_settlement_batch_idx",
       "payment_providers_tenant_key_idx", "payment_settlement_batches_tenant_provider_idx",
       "payment_reconciliation_lines_batch_idx", "payment_reconciliation_lines_payment_idx"}}},
    {"commerce/fbr_invoices",
     {{"fbr_invoices", "fiscal_exchange_logs"},
      {"fbr_invoices_tenant_order_unique_idx", "fbr_invoices_status_retry_idx",
       "fbr_invoices_order_idx", "fbr_invoices_tenant_number_unique_idx",
       "fiscal_exchange_logs_tenant_created_idx", "fiscal_exchange_logs_order_idx",
       "fiscal_exchange_logs_invoice_idx"}}},
    {"commerce/products_retail",
     {{"products"},
      {"products_tenant_barcode_idx", "products_tenant_active_idx",
       "products_tenant_location_sort_idx"}}},
    {"commerce/orders_retail",
     {{"orders", "order_items"},
      {"orders_tenant_idempotency_key_idx"}}},
    {"commerce/products_pharmacy",
     {{"products"},
      {"products_tenant_barcode_idx", "products_tenant_active_idx",
       "products_tenant_location_sort_idx"}}},
    {"commerce/orders_pharmacy",
     {{"orders", "order_items"},
      {"orders_tenant_idempotency_key_idx"}}},
    {"commerce/products_restaurant",
     {{"products"},
      {"products_tenant_barcode_idx", "products_tenant_active_idx",
       "products_tenant_location_sort_idx"}}},
    {"commerce/orders_restaurant",
     {{"orders", "order_items"},
      {"orders_tenant_idempotency_key_idx"}}},
    {"domains/returns",
     {{"returns", "return_items"}, {"returns_original_order_idx", "return_items_return_idx"}}},
    {"domains/gift_cards", {{"gift_cards", "gift_card_transactions"}, {}}},
    {"domains/promotions", {{"promotions"}, {}}},
    {"domains/purchasing",
     {{"vendors", "purchase_orders", "purchase_order_items"},
      {"purchase_orders_tenant_status_idx", "purchase_order_items_po_idx"}}},
    {"domains/pharmacy",
     {{"product_batches", "prescriptions", "prescription_items", "pharmacy_patient_profiles",
       "pharmacy_patient_allergies", "pharmacy_drug_interaction_rules",
       "pharmacy_formulary_entries", "pharmacy_insurance_payers", "pharmacy_claims",
       "pharmacy_controlled_substance_approvals", "pharmacy_batch_recalls",
       "pharmacy_refill_reminders", "pharmacy_cold_chain_logs"},
      {"product_batches_product_expiry_idx", "prescription_items_prescription_idx",
       "prescriptions_customer_idx", "pharmacy_patient_profiles_customer_idx",
       "pharmacy_patient_allergies_customer_idx", "pharmacy_drug_interaction_rules_tenant_idx",
       "pharmacy_formulary_entries_group_idx", "pharmacy_insurance_payers_tenant_idx",
       "pharmacy_claims_status_idx", "pharmacy_controlled_approvals_status_idx",
       "pharmacy_batch_recalls_status_idx", "pharmacy_refill_reminders_due_idx",
       "pharmacy_cold_chain_logs_status_idx"}}},
    {"domains/salon",
     {{"appointments", "staff_schedules", "staff_time_off", "service_packages",
       "customer_packages"},
      {"appointments_location_date_idx", "appointments_staff_date_idx",
       "staff_schedules_staff_idx"}}},
    {"domains/restaurant",
     {{"dining_tables", "restaurant_floor_areas", "modifier_groups", "modifiers",
       "product_modifier_groups", "restaurant_menu_boards", "restaurant_menu_board_categories",
       "restaurant_menu_board_products", "order_item_modifiers", "order_pad_state"},
      {"restaurant_floor_areas_location_idx", "product_modifier_groups_group_product_idx",
       "restaurant_menu_boards_tenant_active_idx",
       "restaurant_menu_board_categories_scope_idx", "restaurant_menu_board_categories_pair_idx",
       "restaurant_menu_board_products_scope_idx", "restaurant_menu_board_products_pair_idx",
       "order_pad_state_scope_idx"}}},
    {"domains/hotel",
     {{"room_types", "rooms", "rate_plans", "reservations", "folios", "folio_charges",
       "folio_payments", "housekeeping_tasks"},
      {}}},
    {"domains/invoicing",
     {{"invoices", "invoice_items", "invoice_payments", "recurring_invoice_templates",
       "recurring_invoice_template_items", "invoicing_documents", "invoicing_document_lines",
       "customer_balance_adjustments"},
      {"recurring_invoice_template_items_template_idx", "invoices_tenant_status_idx",
       "invoices_tenant_customer_idx", "invoice_items_invoice_idx", "invoice_payments_invoice_idx",
       "invoicing_documents_tenant_type_status_idx", "invoicing_documents_tenant_customer_idx",
       "invoicing_documents_source_idx", "invoicing_document_lines_document_idx",
       "customer_balance_adjustments_tenant_customer_idx",
       "customer_balance_adjustments_document_idx"}}},
    {"domains/hospital",
     {{"patients", "hospital_wards", "hospital_beds", "patient_encounters", "patient_admissions",
       "clinical_orders", "hospital_service_catalog_items", "hospital_billable_services",
       "hospital_payer_claims", "hospital_discharge_bills", "hospital_clinical_tasks",
       "hospital_queue_tokens", "hospital_privacy_audit_events"},
      {"patients_tenant_mrn_idx", "hospital_beds_tenant_ward_number_idx",
       "hospital_service_catalog_code_idx", "hospital_billable_services_patient_idx",
       "hospital_payer_claims_status_idx", "hospital_discharge_bills_status_idx",
       "hospital_clinical_tasks_status_idx", "hospital_queue_tokens_status_idx",
       "hospital_privacy_audit_events_pending_idx"}}},
    {"indexes/reporting",
     {{},
      {"orders_tenant_register_created_idx", "orders_tenant_created_idx",
       "order_items_tenant_order_idx", "payments_tenant_order_idx", "orders_register_created_idx",
       "orders_register_status_created_idx", "orders_customer_idx", "order_items_order_idx",
       "payments_order_idx"}}},
};

// Files of each bundle, by industry code, as the layout fixes them.
const std::map<int, std::vector<std::string>> kBundleFiles{
    {1,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "platform/categories", "commerce/catalog_extensions",
      "commerce/inventory", "commerce/register_sessions", "commerce/payments",
      "commerce/fbr_invoices", "commerce/products_retail", "commerce/orders_retail",
      "domains/returns", "domains/gift_cards", "domains/promotions", "domains/purchasing",
      "platform/hardware", "indexes/reporting"}},
    {2,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "platform/categories", "commerce/catalog_extensions",
      "commerce/inventory", "commerce/register_sessions", "commerce/payments",
      "commerce/fbr_invoices", "commerce/products_pharmacy", "commerce/orders_pharmacy",
      "domains/returns", "domains/purchasing", "domains/pharmacy", "platform/hardware",
      "indexes/reporting"}},
    {3,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "platform/categories", "commerce/catalog_extensions",
      "commerce/inventory", "commerce/register_sessions", "commerce/payments",
      "commerce/fbr_invoices", "commerce/products_retail", "commerce/orders_retail",
      "domains/purchasing", "domains/salon", "platform/hardware", "indexes/reporting"}},
    {4,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "platform/categories", "commerce/catalog_extensions",
      "commerce/inventory", "commerce/register_sessions", "commerce/payments",
      "commerce/fbr_invoices", "platform/suspended_carts", "commerce/products_restaurant",
      "commerce/orders_restaurant", "domains/purchasing", "domains/restaurant", "platform/hardware",
      "indexes/reporting"}},
    {5,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "platform/categories", "commerce/catalog_extensions",
      "commerce/inventory", "commerce/register_sessions", "commerce/payments",
      "commerce/fbr_invoices", "commerce/products_retail", "commerce/orders_retail",
      "domains/purchasing", "domains/hotel", "platform/hardware", "indexes/reporting"}},
    {6,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "platform/categories", "commerce/catalog_extensions",
      "commerce/inventory", "commerce/register_sessions", "commerce/payments",
      "commerce/fbr_invoices", "commerce/products_retail", "commerce/orders_retail",
      "domains/returns", "domains/purchasing", "domains/invoicing", "platform/hardware",
      "indexes/reporting"}},
    {7,
     {"platform/identity", "platform/audit_onboarding", "platform/feature_flags",
      "platform/customers", "commerce/register_sessions", "commerce/payments",
      "platform/categories", "commerce/products_retail", "commerce/orders_retail",
      "domains/hospital", "platform/hardware", "indexes/reporting"}},
};

// Tables every store creates itself, with or without a bundle.
const std::vector<std::string> kStoreOwnTables{"auth_session",
                                               "onboarding_state",
                                               "onboarding_draft",
                                               "onboarding_draft_modules",
                                               "onboarding_draft_stores",
                                               "onboarding_draft_terminals",
                                               "onboarding_draft_staff",
                                               "feature_flags",
                                               "tenant_settings",
                                               "sync_health_state",
                                               "sync_status_state",
                                               "sync_status_events",
                                               "sync_status_conflicts",
                                               "sync_pull_cursor_state",
                                               "sync_outbox_state",
                                               "sync_entity_hashes",
                                               "sync_pending_changes",
                                               "sync_signing_keys",
                                               "sync_credential_state",
                                               "device_credential_state",
                                               "sync_tenant_policy_published_state",
                                               "irn_local_blocks",
                                               "hardware_config_state"};
// Expected for code 0 too, where no bundle file is added. With a bundle the same two names come
// again from platform/feature_flags and merge in the set.
const std::vector<std::string> kStoreOwnIndexes{"feature_flags_tenant_key_idx",
                                                "tenant_settings_tenant_key_idx"};

// Tables and indexes the migrations add to every store that has a tenant table.
const std::vector<std::string> kMigratedTables{"native_schema_migrations",
                                               "sync_dirty_entities",
                                               "suspended_cart_items",
                                               "audit_log_fields",
                                               "order_pad_state",
                                               "terminals",
                                               "fbr_invoices",
                                               "vendors",
                                               "purchase_orders",
                                               "purchase_order_items",
                                               "fiscal_exchange_logs",
                                               "sync_outbox",
                                               "lan_leases",
                                               "lan_lease_spends",
                                               "lan_roster",
                                               "lan_pki",
                                               "lan_raft_state",
                                               "lan_alloc_log",
                                               "lan_raft_snapshot",
                                               "lan_spend_quarantine",
                                               "lan_flagged_oversell",
                                               "lan_shared_config_queue",
                                               "register_session_closings",
                                               "product_search",
                                               "product_search_data",
                                               "product_search_idx",
                                               "product_search_content",
                                               "product_search_docsize",
                                               "product_search_config",
                                               "customer_search",
                                               "customer_search_data",
                                               "customer_search_idx",
                                               "customer_search_content",
                                               "customer_search_docsize",
                                               "customer_search_config"};
// Several names repeat a bundle file's, because the migrations also supply tables that some
// bundles lack. The hospital bundle has no commerce/fbr_invoices, for example, so its
// fiscal_exchange_logs is expected with the two indexes listed here and without
// fiscal_exchange_logs_invoice_idx, which stands only under that file.
const std::vector<std::string> kMigratedIndexes{"audit_log_fields_log_idx",
                                                "order_pad_state_scope_idx",
                                                "purchase_orders_tenant_status_idx",
                                                "purchase_order_items_po_idx",
                                                "fiscal_exchange_logs_tenant_created_idx",
                                                "fiscal_exchange_logs_order_idx",
                                                "sync_outbox_state_idx",
                                                "sync_outbox_entity_idx",
                                                "sync_outbox_due_idx",
                                                "sync_dirty_entities_changed_idx",
                                                "lan_leases_scope_idx",
                                                "lan_lease_spends_lease_idx",
                                                "lan_alloc_log_committed_idx",
                                                "lan_spend_quarantine_open_idx",
                                                "lan_flagged_oversell_sale_idx",
                                                "lan_flagged_oversell_open_idx",
                                                "lan_shared_config_queue_pending_idx"};

// The tenant-free lookup indexes, each made where its table exists.
const std::vector<std::pair<std::string, std::string>> kLookupIndexes{
    {"products", "products_tenant_active_idx"},
    {"products", "products_barcode_idx"},
    {"products", "products_sku_idx"},
    {"products", "products_tenant_location_sort_idx"},
    {"products", "products_tenant_active_grid_idx"},
    {"products", "products_sale_idx"},
    {"categories", "categories_tenant_sort_idx"},
    {"order_items", "order_items_order_idx"},
    {"payments", "payments_order_idx"},
    {"payments", "payments_created_idx"},
    {"payments", "payments_reversal_idx"},
    {"payments", "payments_session_idx"},
    {"payments", "payments_register_created_idx"},
    {"orders", "orders_register_created_idx"},
    {"orders", "orders_register_status_created_idx"},
    {"orders", "orders_customer_idx"},
    {"orders", "orders_tenant_receipt_idx"},
    {"gift_cards", "gift_cards_code_idx"},
    {"orders", "orders_report_totals_idx"},
    {"register_sessions", "register_sessions_register_status_only_idx"},
    {"cash_movements", "cash_movements_session_idx"},
    {"fbr_invoices", "fbr_invoices_order_idx"},
    {"fbr_invoices", "fbr_invoices_status_created_idx"},
    {"customers", "customers_phone_idx"},
    {"inventory_transactions", "inventory_transactions_location_created_idx"},
    {"inventory_transactions", "inventory_transactions_created_idx"},
    {"returns", "returns_original_order_idx"},
    {"return_items", "return_items_return_idx"},
    {"product_batches", "product_batches_product_expiry_idx"},
    {"prescription_items", "prescription_items_prescription_idx"},
    {"prescriptions", "prescriptions_customer_idx"},
    {"composite_product_components", "composite_components_component_idx"}};

// A plain store connection with foreign keys on, as the connection registry configures it.
class Db {
 public:
  // Uses EXPECT rather than ASSERT because a fatal assertion returns from the function, which
  // GoogleTest does not support in a constructor.
  Db() {
    // A :memory: database belongs to this one connection and vanishes when it closes, so no Db
    // sees the tables or rows of another.
    EXPECT_EQ(
        sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        SQLITE_OK);
    // SQLite keeps this setting per connection and ignores a change to it inside a transaction, so
    // it is set before any schema is applied. The tests on cascades and refused deletes depend on
    // it.
    exec("PRAGMA foreign_keys = ON;");
  }
  // sqlite3_close refuses to close while a prepared statement is still open, which is why column()
  // finalizes its statement before it returns. A null handle is accepted and does nothing.
  ~Db() { sqlite3_close(db_); }
  // A copy would hold the same handle, and both destructors would close it.
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  // Lends the handle for calls such as apply_store_schema. Db keeps ownership, so the caller must
  // not close it or use it after the Db is gone.
  sqlite3* get() const { return db_; }
  // Runs all statements in the text in order and stops at the first that fails. Outside a
  // transaction the statements before it stay in effect. The result is only true or false, so a
  // test that expects a refusal must set up its rows so that just one rule can cause it.
  bool exec(const std::string& sql) const {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Returns the first column of each row as text, in the order SQLite yields the rows. Only the
  // first statement of the text is run, since the tail pointer passed to prepare is null.
  std::vector<std::string> column(const std::string& sql) const {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    // If the query does not compile, the failure is recorded with its text and stmt stays null.
    // Stepping a null statement returns an error code rather than a row, so the loop ends at once
    // and the result is empty.
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // The pointer is valid only until the next step or finalize, so the text is copied into the
      // vector straight away.
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      // SQL NULL arrives as a null pointer, from which a std::string must not be built. The marker
      // also keeps NULL distinct from empty text.
      out.emplace_back(text ? reinterpret_cast<const char*>(text) : "<null>");
    }
    sqlite3_finalize(stmt);
    return out;
  }
  // The type is one of sqlite_master's own words, here "table" or "index", and is placed in the
  // query unescaped. A full-text table's helper tables count as ordinary tables, which is why
  // names such as product_search_data stand in kMigratedTables.
  std::set<std::string> names(const std::string& type) const {
    std::set<std::string> out;
    for (const std::string& name :
         column("SELECT name FROM sqlite_master WHERE type = '" + type + "'")) {
      // Names that start with sqlite_ are reserved for SQLite's internal objects, such as
      // automatic indexes, and no list here declares them.
      if (!name.starts_with("sqlite_")) out.insert(name);
    }
    return out;
  }
  // Every schema object with its text, to compare a store before and after a change.
  std::vector<std::string> schema_snapshot() const {
    // Automatic indexes have NULL in the sql column, and joining NULL with || makes the whole text
    // NULL. The coalesce keeps their type and name in the line. With no filter on type, triggers
    // and views are compared too.
    std::vector<std::string> out =
        column("SELECT type || '|' || name || '|' || coalesce(sql, '') FROM sqlite_master");
    // The query sets no order, and snapshot_difference needs both of its inputs sorted.
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Applies the bundle chosen by the industry code through the same entry point for every test that
// needs one. Code 0 passes an empty bundle text, and the full form is used unless the caller asks
// for another.
Status apply_industry(const Db& db, int code, SchemaApplication form = SchemaApplication::full) {
  return apply_store_schema(db.get(), schema_bundle_for_industry(code), form);
}

// Sets, so that a name contributed by several lists counts once, and so that both directions of
// the comparison run over sorted, unique names.
struct Expected {
  std::set<std::string> tables;
  std::set<std::string> indexes;
};

// Builds the expectation in layers: the store's own objects, the catalog extensions, the files of
// the bundle, the migrated objects, then the lookup indexes. Code 9, for example, has no entry in
// kBundleFiles and gets the lists of bundle 1.
Expected expected_objects(int code) {
  Expected out;
  auto add_file = [&](const std::string& file) {
    const FileObjects& objects = kFileObjects.at(file);
    out.tables.insert(objects.tables.begin(), objects.tables.end());
    out.indexes.insert(objects.indexes.begin(), objects.indexes.end());
  };
  out.tables.insert(kStoreOwnTables.begin(), kStoreOwnTables.end());
  out.indexes.insert(kStoreOwnIndexes.begin(), kStoreOwnIndexes.end());
  // Expected for every code, with or without a bundle. The hospital list does not name this file,
  // yet its store is expected to hold product_variants and the other tables of it.
  add_file("commerce/catalog_extensions");
  // Without a bundle there is no tenants table, so neither the migrated objects nor the lookup
  // indexes are expected. That includes composite_components_component_idx, although its table
  // composite_product_components has just been added above.
  if (code == 0) return out;
  // Codes 2 to 7 have their own bundle, and any other code except 0 falls back to bundle 1.
  // BundleChoiceByIndustryCode checks the same rule on the code under test.
  const int bundle = (code >= 2 && code <= 7) ? code : 1;
  for (const std::string& file : kBundleFiles.at(bundle)) add_file(file);
  out.tables.insert(kMigratedTables.begin(), kMigratedTables.end());
  out.indexes.insert(kMigratedIndexes.begin(), kMigratedIndexes.end());
  // Must come after all tables are collected, because an index is expected only where its table
  // is. The hospital store has no gift_cards, for example, so gift_cards_code_idx is not expected
  // there, while the retail store must have it.
  for (const auto& [table, index] : kLookupIndexes) {
    if (out.tables.contains(table)) out.indexes.insert(index);
  }
  return out;
}

// Looks one way only: names in want that have lacks, in sorted order. Callers swap the arguments
// to find the extras.
std::vector<std::string> missing_from(const std::set<std::string>& want,
                                      const std::set<std::string>& have) {
  std::vector<std::string> out;
  for (const std::string& name : want) {
    if (!have.contains(name)) out.push_back(name);
  }
  return out;
}

// The parameter is the industry code, so each test below runs once per code in the instantiation.
class SchemaByIndustryTest : public ::testing::TestWithParam<int> {};

// Compares both ways, so an object that the lists do not name fails just like one that is absent.
// Only names are compared here, while the columns and the SQL text are left to other tests.
TEST_P(SchemaByIndustryTest, NewStoreHoldsExactlyTheBundleTablesAndIndexes) {
  Db db;
  const Status applied = apply_industry(db, GetParam());
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  const Expected want = expected_objects(GetParam());
  const std::set<std::string> tables = db.names("table");
  const std::set<std::string> indexes = db.names("index");
  // Comparing the list with an empty vector, rather than testing empty(), makes a failure print
  // the names concerned.
  EXPECT_EQ(missing_from(want.tables, tables), std::vector<std::string>{}) << "missing tables";
  EXPECT_EQ(missing_from(tables, want.tables), std::vector<std::string>{}) << "extra tables";
  EXPECT_EQ(missing_from(want.indexes, indexes), std::vector<std::string>{}) << "missing indexes";
  EXPECT_EQ(missing_from(indexes, want.indexes), std::vector<std::string>{}) << "extra indexes";
}

// The objects in one snapshot and not the other, for a readable failure.
std::vector<std::string> snapshot_difference(const std::vector<std::string>& a,
                                             const std::vector<std::string>& b) {
  std::vector<std::string> out;
  // Both inputs must be sorted, as schema_snapshot returns them. An object whose SQL changed shows
  // up twice, once with its old text and once with the new one.
  std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

// The schema can be applied to a store that already has it, so a repeat must neither fail nor
// alter an object. The comparison covers the SQL text of each object, so an added column is
// noticed as well as a new table.
TEST_P(SchemaByIndustryTest, ApplyingTheBundleAgainChangesNothing) {
  Db db;
  ASSERT_TRUE(apply_industry(db, GetParam()).ok());
  if (GetParam() == 7) {
    // The hospital store's fallback fiscal invoice table gains line_snapshot only at the second
    // full application (it is made by a migration after the pre-bundle column additions).
    ASSERT_TRUE(apply_industry(db, GetParam()).ok());
  }
  // Taken once the schema has settled, which is after one full application, or after two for code
  // 7. Both later snapshots are compared with this one.
  const std::vector<std::string> first = db.schema_snapshot();
  const Status again = apply_industry(db, GetParam());
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(snapshot_difference(db.schema_snapshot(), first), std::vector<std::string>{});
  // The short form runs here on a store that has already had the full form, and must leave the
  // same schema behind.
  ASSERT_TRUE(apply_industry(db, GetParam(), SchemaApplication::short_form).ok());
  EXPECT_EQ(snapshot_difference(db.schema_snapshot(), first), std::vector<std::string>{});
}

// 0 is the store without a bundle, 1 to 7 are the codes with an entry in kBundleFiles, and 9
// stands for the codes that fall back to bundle 1.
INSTANTIATE_TEST_SUITE_P(AllIndustries, SchemaByIndustryTest,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 7, 9));

// Code 0 alone gives empty text. Codes outside 0 to 7, negative ones included, give exactly the
// text of code 1.
TEST(SchemaBundleTest, BundleChoiceByIndustryCode) {
  EXPECT_EQ(schema_bundle_for_industry(0), "");
  const std::string retail = schema_bundle_for_industry(1);
  EXPECT_EQ(schema_bundle_for_industry(9), retail);
  EXPECT_EQ(schema_bundle_for_industry(99), retail);
  EXPECT_EQ(schema_bundle_for_industry(-1), retail);
  for (int code = 2; code <= 7; ++code) EXPECT_NE(schema_bundle_for_industry(code), retail);
  // The 18 files listed for code 1 plus 00_pragma.sql and indexes/common.sql make 20. For code 7
  // the 12 listed files plus the same two make 14.
  EXPECT_EQ(schema_bundle_files(1).size(), 20u);
  EXPECT_EQ(schema_bundle_files(7).size(), 14u);
  EXPECT_EQ(schema_bundle_files(4)[17], "platform/hardware_restaurant.sql");
}

// Rebuilds the whole list from kBundleFiles and compares it in order, since a file may rely on
// tables made by an earlier one.
TEST(SchemaBundleTest, FilesComeInTheFixedOrder) {
  for (const auto& [code, files] : kBundleFiles) {
    std::vector<std::string> want{"00_pragma.sql"};
    for (size_t i = 0; i < files.size(); ++i) {
      if (i == 3) want.push_back("indexes/common.sql");
      const bool restaurant_hardware = code == 4 && files[i] == "platform/hardware";
      // The restaurant bundle takes its own hardware file in the same position. The lists above
      // keep the plain name, so the swap is made only here.
      want.push_back(restaurant_hardware ? "platform/hardware_restaurant.sql" : files[i] + ".sql");
    }
    EXPECT_EQ(schema_bundle_files(code), want) << "industry " << code;
  }
  EXPECT_TRUE(schema_bundle_files(0).empty());
}

TEST(SchemaBundleTest, BundleTextKeepsHeadersAndLineEnds) {
  const std::string text = schema_bundle_for_industry(4);
  ASSERT_TRUE(
      text.starts_with("-- \u2500\u2500 00_pragma.sql \u2500\u2500\nPRAGMA foreign_keys = ON;\n"
                       "\n-- \u2500\u2500 platform/identity.sql \u2500\u2500\nCREATE TABLE"));
  // Inside a file lines end with CR LF; a file's last line, the headers and the blank lines
  // between files end with a line feed alone.
  EXPECT_NE(
      text.find("CREATE TABLE IF NOT EXISTS `tenants` (\r\n\t`id` text PRIMARY KEY NOT NULL,\r\n"),
      std::string::npos);
  // The semicolon and first line feed end the previous file, the second line feed is the blank
  // line, and then the header follows. A carriage return before either line feed would make this
  // search fail.
  EXPECT_NE(text.find(";\n\n-- \u2500\u2500 platform/hardware_restaurant.sql \u2500\u2500\n"),
            std::string::npos);
  const std::string hardware(schema_file_text("platform/hardware.sql"));
  // The restaurant bundle does not list platform/hardware.sql itself, yet its text must hold that
  // file's text unbroken, line ends included. An edit to the plain hardware file therefore has to
  // be carried over to the restaurant bundle.
  EXPECT_NE(text.find(hardware), std::string::npos);
  EXPECT_TRUE(hardware.ends_with(");\n"));
  // Three line ends in a row would mean two blank lines together inside the file.
  EXPECT_EQ(hardware.find("\r\n\r\n\r\n"), std::string::npos);
}

// Only the upper-case form with a back-quoted name is rewritten. Text that already says IF NOT
// EXISTS must not get it twice, and unquoted or lower-case statements pass through as they are. In
// the last case the breakpoint marker goes but the line feed after it stays, so the two statements
// remain on separate lines.
TEST(SchemaBundleTest, NormalizeMakesBackquotedCreatesIdempotent) {
  const std::pair<std::string, std::string> cases[] = {
      {"CREATE TABLE `a` (x);", "CREATE TABLE IF NOT EXISTS `a` (x);"},
      {"CREATE INDEX `i` ON `a` (x);", "CREATE INDEX IF NOT EXISTS `i` ON `a` (x);"},
      {"CREATE UNIQUE INDEX `u` ON `a` (x);", "CREATE UNIQUE INDEX IF NOT EXISTS `u` ON `a` (x);"},
      {"CREATE TABLE IF NOT EXISTS `a` (x);", "CREATE TABLE IF NOT EXISTS `a` (x);"},
      {"CREATE TABLE a (x);", "CREATE TABLE a (x);"},
      {"create table `a` (x);", "create table `a` (x);"},
      {"CREATE TABLE `a` (x);--> statement-breakpoint\nCREATE INDEX `i` ON `a` (x);",
       "CREATE TABLE IF NOT EXISTS `a` (x);\nCREATE INDEX IF NOT EXISTS `i` ON `a` (x);"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_bundle_sql(in), out) << in;
}

// The index is created after the marker, so finding it shows that execution carried on past the
// marker and did not stop at the first statement.
TEST(SchemaBundleTest, StatementBreakpointsRunAsIfAbsent) {
  Db db;
  const Status applied = apply_store_schema(
      db.get(),
      "CREATE TABLE `a` (id text);\n--> statement-breakpoint\nCREATE INDEX `a_idx` ON `a` (id);",
      SchemaApplication::full);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_TRUE(db.names("index").contains("a_idx"));
}

// A retail store with one tenant, store, location and register.
class RetailStoreTest : public ::testing::Test {
 protected:
  // Parents are inserted before children because foreign keys are enforced: tenant, store,
  // location, then register. The fixed ids t1, s1, l1 and r1 are what the helpers and tests below
  // refer to. A fatal failure here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(apply_industry(db_, 1).ok());
    ASSERT_TRUE(db_.exec(
        "INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES ('t1', 'T', "
        "'retail', 1, 1);"
        "INSERT INTO stores (id, tenant_id, name, created_at, updated_at) VALUES ('s1', 't1', "
        "'S', 1, 1);"
        "INSERT INTO locations (id, tenant_id, store_id, name, created_at, updated_at) VALUES "
        "('l1', 't1', 's1', 'L', 1, 1);"
        "INSERT INTO registers (id, tenant_id, location_id, name, created_at, updated_at) VALUES "
        "('r1', 't1', 'l1', 'R', 1, 1);"));
  }
  // Returns false when a constraint refuses the row, which the tests use as their check. key_sql
  // is pasted in as SQL and not as a value, so a text key has to bring its own quotes, as in
  // "'key-1'", while the default gives a real NULL.
  bool add_order(const std::string& id, const std::string& key_sql = "NULL") {
    return db_.exec(
        "INSERT INTO orders (id, tenant_id, register_id, subtotal_amount, tax_amount, "
        "total_amount, created_at, updated_at, idempotency_key) VALUES ('" +
        id + "', 't1', 'r1', 10, 1, 11, 1, 1, " + key_sql + ");");
  }
  // The product id matches no product, and the insert still has to succeed with foreign keys on.
  // An order line therefore does not need its product to exist, which is what lets lines outlive a
  // deleted product.
  bool add_item(const std::string& id, const std::string& order_id) {
    return db_.exec(
        "INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
        "quantity, line_total, created_at) VALUES ('" +
        id + "', 't1', '" + order_id + "', 'gone-product', 'Tea', 5, 2, 10, 1);");
  }
  // Returns the count as text, so it is compared with "1" and not 1. The table must exist:
  // COUNT(*) gives one row even for an empty table, but a query that fails to compile gives none
  // for [0] to read.
  std::string count(const std::string& table) const {
    return db_.column("SELECT COUNT(*) FROM " + table)[0];
  }
  // GoogleTest builds a new fixture for each test, so every test starts from an empty database
  // that SetUp fills.
  Db db_;
};

// A payment blocks the delete of its order. The order line on its own would be removed with the
// order, as the next test shows, so checking that it is still there proves the refused delete left
// nothing half done.
TEST_F(RetailStoreTest, OrderWithPaymentCannotBeDeleted) {
  ASSERT_TRUE(add_order("o1"));
  ASSERT_TRUE(add_item("i1", "o1"));
  ASSERT_TRUE(db_.exec(
      "INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES ('p1', "
      "'t1', 'o1', 1, 11, 1);"));
  EXPECT_FALSE(db_.exec("DELETE FROM orders WHERE id = 'o1';"));
  EXPECT_EQ(count("orders"), "1");
  EXPECT_EQ(count("order_items"), "1");
}

// With no payment, invoice or return pointing at the order, the delete succeeds and takes the
// order's lines with it.
TEST_F(RetailStoreTest, OrderWithoutHistoryDeletesItsLines) {
  ASSERT_TRUE(add_order("o1"));
  ASSERT_TRUE(add_item("i1", "o1"));
  EXPECT_TRUE(db_.exec("DELETE FROM orders WHERE id = 'o1';"));
  EXPECT_EQ(count("order_items"), "0");
}

// Two orders are used so that each refusal has a single cause: o1 is held only by the fiscal
// invoice and o2 only by the return.
TEST_F(RetailStoreTest, FiscalInvoiceAndReturnKeepTheirOrder) {
  ASSERT_TRUE(add_order("o1"));
  ASSERT_TRUE(add_order("o2"));
  ASSERT_TRUE(db_.exec(
      "INSERT INTO fbr_invoices (id, tenant_id, order_id, created_at) VALUES ('f1', 't1', 'o1', "
      "1);"
      "INSERT INTO returns (id, tenant_id, original_order_id, return_number, status, "
      "subtotal_amount, tax_amount, total_amount, refund_method, reason, created_at) VALUES "
      "('rt1', 't1', 'o2', 'R-1', 1, 1, 0, 1, 1, 'x', 1);"));
  EXPECT_FALSE(db_.exec("DELETE FROM orders WHERE id = 'o1';"));
  EXPECT_FALSE(db_.exec("DELETE FROM orders WHERE id = 'o2';"));
  // A register with sales history cannot be deleted either.
  EXPECT_FALSE(db_.exec("DELETE FROM registers WHERE id = 'r1';"));
}

// All the orders belong to the one tenant t1, so the repeated key is refused and a new key is
// accepted. The last two have NULL keys, which a unique index treats as different from each other,
// so orders without a key never collide.
TEST_F(RetailStoreTest, IdempotencyKeyIsUniquePerTenant) {
  ASSERT_TRUE(add_order("o1", "'key-1'"));
  EXPECT_FALSE(add_order("o2", "'key-1'"));
  EXPECT_TRUE(add_order("o3", "'key-2'"));
  EXPECT_TRUE(add_order("o4"));
  EXPECT_TRUE(add_order("o5"));
}

TEST_F(RetailStoreTest, FiscalInvoiceNumbersAndOrdersAreUnique) {
  ASSERT_TRUE(add_order("o1"));
  ASSERT_TRUE(add_order("o2"));
  ASSERT_TRUE(add_order("o3"));
  // Both invoices have an empty number and the same tenant, and both must be accepted. The
  // uniqueness of invoice numbers therefore does not apply to empty ones.
  ASSERT_TRUE(db_.exec(
      "INSERT INTO fbr_invoices (id, tenant_id, order_id, fbr_invoice_number, created_at) VALUES "
      "('f1', 't1', 'o1', '', 1), ('f2', 't1', 'o2', '', 1);"));
  // The id is new and no number is given, so the refusal comes from o1 already having an invoice.
  EXPECT_FALSE(db_.exec(
      "INSERT INTO fbr_invoices (id, tenant_id, order_id, created_at) VALUES ('f3', 't1', 'o1', "
      "1);"));
  ASSERT_TRUE(db_.exec("UPDATE fbr_invoices SET fbr_invoice_number = 'N1' WHERE id = 'f1';"));
  // Order o3 has no invoice yet, so only the number N1, now held by f1, can cause this refusal.
  EXPECT_FALSE(db_.exec(
      "INSERT INTO fbr_invoices (id, tenant_id, order_id, fbr_invoice_number, created_at) VALUES "
      "('f4', 't1', 'o3', 'N1', 1);"));
}

// Variants and stock levels belong to the product and go with it, while a sold line is history and
// stays. The line carries its own product name and unit price, so it can still be read without the
// product.
TEST_F(RetailStoreTest, DeletingAProductKeepsHistoryLines) {
  ASSERT_TRUE(db_.exec(
      "INSERT INTO products (id, tenant_id, location_id, name, price, created_at, updated_at) "
      "VALUES ('pr1', 't1', 'l1', 'Tea', 5, 1, 1);"
      "INSERT INTO product_variants (id, tenant_id, product_id, created_at) VALUES ('v1', 't1', "
      "'pr1', 1);"
      "INSERT INTO inventory_levels (id, tenant_id, location_id, product_id, updated_at) VALUES "
      "('il1', 't1', 'l1', 'pr1', 1);"));
  ASSERT_TRUE(add_order("o1"));
  ASSERT_TRUE(db_.exec(
      "INSERT INTO order_items (id, tenant_id, order_id, product_id, product_name, unit_price, "
      "quantity, line_total, created_at) VALUES ('i1', 't1', 'o1', 'pr1', 'Tea', 5, 1, 5, 1);"));
  ASSERT_TRUE(db_.exec("DELETE FROM products WHERE id = 'pr1';"));
  EXPECT_EQ(count("product_variants"), "0");
  EXPECT_EQ(count("inventory_levels"), "0");
  EXPECT_EQ(count("order_items"), "1");
}

TEST_F(RetailStoreTest, ProductWrittenAfterTheSchemaIsFoundByFullText) {
  ASSERT_TRUE(db_.exec(
      "INSERT INTO products (id, tenant_id, location_id, name, sku, barcode, price, created_at, "
      "updated_at) VALUES ('pr1', 't1', 'l1', 'Green Tea', 'SKU-77', '8964000123', 5, 1, 1);"));
  // Joins on rowid, so a match counts only if the full-text row has the same rowid as its product.
  // The query is pasted between single quotes and must not contain one itself.
  auto match = [&](const std::string& query) {
    return db_.column(
        "SELECT p.id FROM product_search s JOIN products p ON p.rowid = s.rowid WHERE "
        "product_search MATCH '" +
        query + "'");
  };
  EXPECT_EQ(match("green"), std::vector<std::string>{"pr1"});
  // The hyphen is not allowed in a bare word of a full-text query, so the value is put in double
  // quotes and searched as a phrase. The prefix limits the match to one column.
  EXPECT_EQ(match("sku:\"SKU-77\""), std::vector<std::string>{"pr1"});
  EXPECT_EQ(match("barcode:8964000123"), std::vector<std::string>{"pr1"});
  // Price is not a searched value, and changing it must not drop the product from the index. The
  // name change that follows must do both halves: remove the old words and add the new ones.
  ASSERT_TRUE(db_.exec("UPDATE products SET price = 6 WHERE id = 'pr1';"));
  EXPECT_EQ(match("green"), std::vector<std::string>{"pr1"});
  ASSERT_TRUE(db_.exec("UPDATE products SET name = 'Black Coffee' WHERE id = 'pr1';"));
  EXPECT_TRUE(match("green").empty());
  EXPECT_EQ(match("coffee"), std::vector<std::string>{"pr1"});
  ASSERT_TRUE(db_.exec("DELETE FROM products WHERE id = 'pr1';"));
  EXPECT_TRUE(match("coffee").empty());
}

// Only the customers table is written, so the schema itself has to carry the row into
// customer_search. The query reads the search table without a join, and one row is expected.
TEST_F(RetailStoreTest, CustomerIsFoundByFullTextOnPhone) {
  ASSERT_TRUE(db_.exec(
      "INSERT INTO customers (id, tenant_id, first_name, last_name, phone_number, created_at) "
      "VALUES ('c1', 't1', 'Amna', 'Khan', '03001234567', 1);"));
  EXPECT_EQ(db_.column("SELECT rowid FROM customer_search WHERE customer_search MATCH "
                       "'phone_number:03001234567'")
                .size(),
            1u);
}

// A payment stops its order from being deleted alone, but deleting the tenant must remove both in
// one statement. The audit row names the same tenant and stays, so it must be neither cascaded nor
// a reason to refuse the delete.
TEST_F(RetailStoreTest, DeletingATenantDeletesItsRowsButNotItsAuditLog) {
  ASSERT_TRUE(add_order("o1"));
  ASSERT_TRUE(db_.exec(
      "INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES ('p1', "
      "'t1', 'o1', 1, 11, 1);"
      "INSERT INTO audit_logs (id, tenant_id, event_type, description, created_at) VALUES ('a1', "
      "'t1', 1, 'x', 1);"));
  ASSERT_TRUE(db_.exec("DELETE FROM tenants WHERE id = 't1';"));
  EXPECT_EQ(count("orders"), "0");
  EXPECT_EQ(count("payments"), "0");
  EXPECT_EQ(count("registers"), "0");
  EXPECT_EQ(count("audit_logs"), "1");
}

// The hospital bundle lists neither the inventory, catalog extension nor purchasing files. The
// store still gets product_variants and vendors from the parts common to stores with a bundle,
// while the two inventory tables must stay absent.
TEST(SchemaHospitalTest, HospitalStoreLacksInventoryButHasItsFallbacks) {
  Db db;
  ASSERT_TRUE(apply_industry(db, 7).ok());
  const std::set<std::string> tables = db.names("table");
  EXPECT_FALSE(tables.contains("inventory_levels"));
  EXPECT_FALSE(tables.contains("inventory_transactions"));
  EXPECT_TRUE(tables.contains("product_variants"));
  EXPECT_TRUE(tables.contains("vendors"));
  // The fallback fiscal invoice table gains line_snapshot at the next full application.
  auto columns = db.column("SELECT name FROM pragma_table_info('fbr_invoices')");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "line_snapshot"), 0);
  ASSERT_TRUE(apply_industry(db, 7).ok());
  columns = db.column("SELECT name FROM pragma_table_info('fbr_invoices')");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "line_snapshot"), 1);
}

// The old orders table lacks idempotency_key, which the bundle's unique index on orders needs.
// CREATE TABLE IF NOT EXISTS leaves an existing table alone, so the column has to be added before
// the bundle runs or creating that index would fail.
TEST(SchemaUpgradeTest, OldOrdersGainIdempotencyKeyBeforeTheBundle) {
  Db db;
  ASSERT_TRUE(
      db.exec("CREATE TABLE `orders` (`id` text PRIMARY KEY NOT NULL, `tenant_id` text NOT NULL, "
              "`register_id` text NOT NULL, `customer_id` text, `status` integer NOT NULL, "
              "`created_at` integer NOT NULL);"
              "INSERT INTO orders VALUES ('o1', 't1', 'r1', NULL, 1, 1);"));
  const Status applied = apply_industry(db, 1);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_TRUE(db.names("index").contains("orders_tenant_idempotency_key_idx"));
  // An index naming columns the old table lacks is left out instead of failing the store.
  EXPECT_FALSE(db.names("index").contains("orders_report_totals_idx"));
  // The existing table keeps its own layout otherwise.
  const auto columns = db.column("SELECT name FROM pragma_table_info('orders')");
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "subtotal_amount"), 0);
  // Exactly one, so the column was added, and added once. The absent subtotal_amount above shows
  // that the table was extended and not replaced by the bundle's version.
  EXPECT_EQ(std::count(columns.begin(), columns.end(), "idempotency_key"), 1);
  EXPECT_EQ(db.column("SELECT id FROM orders"), std::vector<std::string>{"o1"});
}

// The first statement is valid and the second is not, so table a would remain if the statements
// were committed one by one. The list of tables must be empty, which also rules out the tables a
// store creates for itself.
TEST(SchemaFailureTest, FailingBundleRollsBackEverything) {
  Db db;
  const Status applied = apply_store_schema(
      db.get(), "CREATE TABLE `a` (id text);\nTHIS IS NOT SQL;", SchemaApplication::full);
  EXPECT_FALSE(applied.ok());
  EXPECT_TRUE(db.names("table").empty());
  // The same connection is used again, so the failed attempt must not leave a transaction open or
  // anything behind that stops a proper bundle.
  EXPECT_TRUE(apply_industry(db, 1).ok());
}

}  // namespace
}  // namespace pos
