/*
 * Holds two constant tables, one that names the synced entities and one that orders their changes,
 * and answers lookups from them by linear scan. A row read starts from an entity key: the key is
 * split into type and id, the type is looked up, and the handling in its table row decides whether
 * the store's collection loader, a plain SELECT or nothing answers. The push order uses the rank
 * table alone, so a type can have a rank without being readable here. Nothing is changed at run
 * time, so the lookups share no mutable state.
 */
#include "core/sync/sync_entities.h"

#include <array>

#include "core/local_db/collection_documents.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// Each row gives entity type, collection, scope, table and handling. The names can't be derived
// from one another: "roomType" pairs with "hotelRoomTypes" and "room_types", and
// "hospitalAdmission" is read from "patient_admissions", so a new row needs each one spelled out.
// The size must grow with the rows: too many rows fail to compile, but too few leave blank entries
// at the end, and a lookup of an empty name would then match one of them.
constexpr std::array<SyncedEntity, 88> kEntities{{
    {"user", "users", "auth", "users", EntityHandling::kSpec},
    {"category", "categories", "catalog", "categories", EntityHandling::kSpec},
    {"component", "components", "catalog", "composite_product_components", EntityHandling::kSpec},
    {"fxRate", "fxRates", "catalog", "fx_rates", EntityHandling::kSpec},
    {"inventory", "inventory", "catalog", "inventory_levels", EntityHandling::kSpec},
    {"product", "products", "catalog", "products", EntityHandling::kSpec},
    {"transfer", "transfers", "catalog", "inventory_transfers", EntityHandling::kSpec},
    {"variant", "variants", "catalog", "product_variants", EntityHandling::kSpec},
    {"appointment", "appointments", "syncReplica", "appointments", EntityHandling::kSpec},
    {"auditLog", "auditLogs", "syncReplica", "audit_logs", EntityHandling::kSpec},
    {"campaignRule", "campaignRules", "syncReplica", "campaign_rules", EntityHandling::kSpec},
    {"clinicalOrder", "clinicalOrders", "syncReplica", "clinical_orders", EntityHandling::kSpec},
    {"customerBalanceAdjustment", "customerBalanceAdjustments", "syncReplica", "customer_balance_adjustments", EntityHandling::kDirect},
    {"customerConsent", "customerConsents", "syncReplica", "customer_consents", EntityHandling::kSpec},
    {"customerHistoryEvent", "customerHistoryEvents", "syncReplica", "customer_history_events", EntityHandling::kSpec},
    {"customerNote", "customerNotes", "syncReplica", "customer_notes", EntityHandling::kSpec},
    {"customerPackage", "customerPackages", "syncReplica", "customer_packages", EntityHandling::kSpec},
    {"customer", "customers", "syncReplica", "customers", EntityHandling::kSpec},
    {"customerTag", "customerTags", "syncReplica", "customer_tags", EntityHandling::kSpec},
    {"fbrInvoice", "fbrInvoices", "syncReplica", "fbr_invoices", EntityHandling::kDirectJournaled},
    {"fiscalExchange", "fiscalExchanges", "syncReplica", "fiscal_exchange_logs", EntityHandling::kDirectJournaled},
    {"floorArea", "floorAreas", "syncReplica", "restaurant_floor_areas", EntityHandling::kDirect},
    {"folioCharge", "folioCharges", "syncReplica", "folio_charges", EntityHandling::kSpec},
    {"folioPayment", "folioPayments", "syncReplica", "folio_payments", EntityHandling::kSpec},
    {"giftCard", "giftCards", "syncReplica", "gift_cards", EntityHandling::kSpec},
    {"giftCardTransaction", "giftCardTransactions", "syncReplica", "gift_card_transactions", EntityHandling::kSpec},
    {"hospitalAdmission", "hospitalAdmissions", "syncReplica", "patient_admissions", EntityHandling::kSpec},
    {"hospitalBed", "hospitalBeds", "syncReplica", "hospital_beds", EntityHandling::kSpec},
    {"hospitalBillableService", "hospitalBillableServices", "syncReplica", "hospital_billable_services", EntityHandling::kSpec},
    {"hospitalClinicalTask", "hospitalClinicalTasks", "syncReplica", "hospital_clinical_tasks", EntityHandling::kSpec},
    {"hospitalDischargeBill", "hospitalDischargeBills", "syncReplica", "hospital_discharge_bills", EntityHandling::kSpec},
    {"hospitalEncounter", "hospitalEncounters", "syncReplica", "patient_encounters", EntityHandling::kSpec},
    {"hospitalPatient", "hospitalPatients", "syncReplica", "patients", EntityHandling::kSpec},
    {"hospitalPayerClaim", "hospitalPayerClaims", "syncReplica", "hospital_payer_claims", EntityHandling::kSpec},
    {"hospitalPrivacyAudit", "hospitalPrivacyAudits", "syncReplica", "hospital_privacy_audit_events", EntityHandling::kSpec},
    {"hospitalQueueToken", "hospitalQueueTokens", "syncReplica", "hospital_queue_tokens", EntityHandling::kSpec},
    {"hospitalServiceCatalogItem", "hospitalServiceCatalogItems", "syncReplica", "hospital_service_catalog_items", EntityHandling::kSpec},
    {"hospitalWard", "hospitalWards", "syncReplica", "hospital_wards", EntityHandling::kSpec},
    {"hotelFolio", "hotelFolios", "syncReplica", "folios", EntityHandling::kSpec},
    {"hotelHousekeeping", "hotelHousekeeping", "syncReplica", "housekeeping_tasks", EntityHandling::kSpec},
    {"hotelRatePlan", "hotelRatePlans", "syncReplica", "rate_plans", EntityHandling::kSpec},
    {"hotelReservation", "hotelReservations", "syncReplica", "reservations", EntityHandling::kSpec},
    {"hotelRoom", "hotelRooms", "syncReplica", "rooms", EntityHandling::kSpec},
    {"roomType", "hotelRoomTypes", "syncReplica", "room_types", EntityHandling::kSpec},
    {"inventoryReservation", "inventoryReservations", "syncReplica", "inventory_reservations", EntityHandling::kSpec},
    {"invoicePayment", "invoicePayments", "syncReplica", "invoice_payments", EntityHandling::kSpec},
    {"invoice", "invoices", "syncReplica", "invoices", EntityHandling::kSpec},
    {"invoicingDocument", "invoicingDocuments", "syncReplica", "invoicing_documents", EntityHandling::kDirect},
    {"loyaltyRule", "loyaltyRules", "syncReplica", "loyalty_rules", EntityHandling::kSpec},
    {"loyaltyTier", "loyaltyTiers", "syncReplica", "loyalty_tiers", EntityHandling::kSpec},
    {"modifierAttachment", "modifierAttachments", "syncReplica", "product_modifier_groups", EntityHandling::kSpec},
    {"modifierGroup", "modifierGroups", "syncReplica", "modifier_groups", EntityHandling::kSpec},
    {"notificationDeliveryAttempt", "notificationDeliveryAttempts", "syncReplica", "notification_delivery_attempts", EntityHandling::kSpec},
    {"notificationTemplate", "notificationTemplates", "syncReplica", "notification_templates", EntityHandling::kSpec},
    {"order", "orders", "syncReplica", "orders", EntityHandling::kSpec},
    {"outboundNotification", "outboundNotifications", "syncReplica", "outbound_notifications", EntityHandling::kSpec},
    {"paymentProvider", "paymentProviders", "syncReplica", "payment_providers", EntityHandling::kDirectJournaled},
    {"paymentReconciliationLine", "paymentReconciliationLines", "syncReplica", "payment_reconciliation_lines", EntityHandling::kDirectJournaled},
    {"payment", "payments", "syncReplica", "payments", EntityHandling::kDirectJournaled},
    {"paymentSettlementBatch", "paymentSettlementBatches", "syncReplica", "payment_settlement_batches", EntityHandling::kDirectJournaled},
    {"pharmacyBatchRecall", "pharmacyBatchRecalls", "syncReplica", "pharmacy_batch_recalls", EntityHandling::kPullOnly},
    {"pharmacyClaim", "pharmacyClaims", "syncReplica", "pharmacy_claims", EntityHandling::kPullOnly},
    {"pharmacyColdChainLog", "pharmacyColdChainLogs", "syncReplica", "pharmacy_cold_chain_logs", EntityHandling::kPullOnly},
    {"pharmacyControlledApproval", "pharmacyControlledApprovals", "syncReplica", "pharmacy_controlled_substance_approvals", EntityHandling::kPullOnly},
    {"pharmacyDrugInteractionRule", "pharmacyDrugInteractionRules", "syncReplica", "pharmacy_drug_interaction_rules", EntityHandling::kDirect},
    {"pharmacyFormularyEntry", "pharmacyFormularyEntries", "syncReplica", "pharmacy_formulary_entries", EntityHandling::kPullOnly},
    {"pharmacyInsurancePayer", "pharmacyInsurancePayers", "syncReplica", "pharmacy_insurance_payers", EntityHandling::kPullOnly},
    {"pharmacyPatientAllergy", "pharmacyPatientAllergies", "syncReplica", "pharmacy_patient_allergies", EntityHandling::kDirect},
    {"pharmacyPatientProfile", "pharmacyPatientProfiles", "syncReplica", "pharmacy_patient_profiles", EntityHandling::kDirect},
    {"pharmacyRefillReminder", "pharmacyRefillReminders", "syncReplica", "pharmacy_refill_reminders", EntityHandling::kPullOnly},
    {"prescription", "prescriptions", "syncReplica", "prescriptions", EntityHandling::kSpec},
    {"productBatch", "productBatches", "syncReplica", "product_batches", EntityHandling::kSpec},
    {"promotion", "promotions", "syncReplica", "promotions", EntityHandling::kSpec},
    {"purchaseOrder", "purchaseOrders", "syncReplica", "purchase_orders", EntityHandling::kSpec},
    {"recall", "recalls", "syncReplica", "recall_records", EntityHandling::kSpec},
    {"recurringInvoice", "recurringInvoices", "syncReplica", "recurring_invoice_templates", EntityHandling::kSpec},
    {"registerSession", "registerSessions", "syncReplica", "register_sessions", EntityHandling::kSpec},
    {"reorderSuggestion", "reorderSuggestions", "syncReplica", "reorder_suggestions", EntityHandling::kSpec},
    {"servicePackage", "servicePackages", "syncReplica", "service_packages", EntityHandling::kSpec},
    {"staffSchedule", "staffSchedules", "syncReplica", "staff_schedules", EntityHandling::kSpec},
    {"staffTimeOff", "staffTimeOff", "syncReplica", "staff_time_off", EntityHandling::kSpec},
    {"stocktake", "stocktakes", "syncReplica", "stocktake_sessions", EntityHandling::kSpec},
    {"storeCreditLedger", "storeCreditLedger", "syncReplica", "store_credit_ledger", EntityHandling::kSpec},
    {"supplierCatalogItem", "supplierCatalogItems", "syncReplica", "supplier_catalog_items", EntityHandling::kSpec},
    {"suspendedCart", "suspendedCarts", "syncReplica", "suspended_carts", EntityHandling::kSpec},
    {"table", "tables", "syncReplica", "dining_tables", EntityHandling::kSpec},
    {"vendor", "vendors", "syncReplica", "vendors", EntityHandling::kSpec},
    {"wastageLog", "wastageLogs", "syncReplica", "wastage_logs", EntityHandling::kSpec},
}};

// One push rank and the types that share it. The array is as wide as the largest group, rank 100,
// which fills all 17 slots; an 18th type there needs a wider array. In the smaller groups the rest
// of the slots are empty views, which sync_rank has to keep from matching.
struct RankGroup {
  int64_t rank;
  std::array<std::string_view, 17> types;  // unused slots stay empty
};

// The ranks follow what a record refers to: "category" (100) goes before "product" (200), then
// "variant" (210), "inventory" (220), "transfer" (300), "order" (400) and "giftCardTransaction"
// (500). A type belongs in one group only, because sync_rank lets a later match replace an earlier
// one. "flaggedOversell" is ranked here but has no row in kEntities, so the entity lookups answer
// none for it.
constexpr std::array<RankGroup, 8> kRanks{{
    {100, {"campaignRule", "category", "customer", "floorArea", "fxRate",
           "hospitalServiceCatalogItem", "hospitalWard", "loyaltyRule", "loyaltyTier",
           "modifierGroup", "notificationTemplate", "paymentProvider", "promotion", "roomType",
           "table", "user", "vendor"}},
    {200, {"giftCard", "hospitalBed", "hotelRoom", "modifierAttachment", "product", "productBatch",
           "servicePackage", "staffSchedule"}},
    {210, {"component", "variant"}},
    {220, {"inventory", "supplierCatalogItem"}},
    {300, {"appointment", "hospitalAdmission", "hospitalEncounter", "hotelReservation",
           "prescription", "purchaseOrder", "recurringInvoice", "registerSession", "stocktake",
           "suspendedCart", "transfer"}},
    {400, {"clinicalOrder", "hospitalDischargeBill", "hotelFolio", "invoice", "invoicingDocument",
           "order", "payment", "paymentSettlementBatch"}},
    {500, {"auditLog", "fbrInvoice", "fiscalExchange", "giftCardTransaction",
           "outboundNotification", "storeCreditLedger", "wastageLog"}},
    {550, {"flaggedOversell"}},
}};
// The rank of a type that no group lists, such as "customerNote" or "recall": after the catalogue
// groups up to 220 and before the records from 300 on.
constexpr int64_t kDefaultRank = 250;

// Returns a pointer into the constant table, so it stays valid for the whole run and the caller
// owns nothing. Null means the type is unknown, and each caller here checks for that before using
// it.
const SyncedEntity* find_entity(std::string_view entity_type) {
  for (const SyncedEntity& entity : kEntities) {
    if (entity.entity_type == entity_type) return &entity;
  }
  return nullptr;
}

}  // namespace

// The span and the text its entries view are static, so callers may keep them.
std::span<const SyncedEntity> synced_entities() { return kEntities; }

// The views in the answer point at the table's literals, not at the argument, so they outlive the
// caller's string.
std::optional<ScopedCollection> entity_type_collection(std::string_view entity_type) {
  const SyncedEntity* entity = find_entity(entity_type);
  if (entity == nullptr) return std::nullopt;
  return ScopedCollection{entity->scope, entity->collection};
}

// The reverse lookup takes the first row with that collection, so it is exact only while
// collections stay unique: "hotelRoomTypes" gives "roomType", and a second row with the same
// collection would never be found.
std::optional<std::string_view> collection_entity_type(std::string_view collection) {
  for (const SyncedEntity& entity : kEntities) {
    if (entity.collection == collection) return entity.entity_type;
  }
  return std::nullopt;
}

// Returns owned strings, so the parts stay valid after the key's buffer is gone. Only the first
// colon cuts: "order:ord_1" gives ("order", "ord_1") and "order:a:b" gives ("order", "a:b"), so an
// id may hold colons but an entity type may not.
std::pair<std::string, std::string> split_entity_key(std::string_view entity_key) {
  const size_t colon = entity_key.find(':');
  // "item" is no entity type in kEntities, so a bare id such as "ord_1" later reads as an unknown
  // type and finds no record.
  if (colon == std::string_view::npos) return {"item", std::string(entity_key)};
  // With the colon last, as in "order:", the second substr starts exactly at the end, which is
  // allowed and gives an empty id.
  return {std::string(entity_key.substr(0, colon)), std::string(entity_key.substr(colon + 1))};
}

// The outer Result says whether the read worked and the inner optional whether there is a record.
// Keep the two apart: a caller that took a failed read for a missing row could treat an existing
// record as gone.
Result<std::optional<Json>> read_entity_row(const std::filesystem::path& scope_dir,
                                            std::string_view entity_key) {
  const auto [entity_type, id] = split_entity_key(entity_key);
  const SyncedEntity* entity = find_entity(entity_type);
  // An unknown type is a successful read with no record, not an error, so keys this table doesn't
  // know don't stop the caller.
  if (entity == nullptr) return std::optional<Json>();
  switch (entity->handling) {
    case EntityHandling::kSpec:
      // The loader's Result is passed on as it is, so its failure and its "no record" reach the
      // caller unchanged.
      return load_collection_entity(scope_dir, entity->collection, id);
    case EntityHandling::kDirectJournaled:
    // Both direct kinds are read the same way; whether a type is journaled makes no difference to
    // a read. A table name can't be a bound parameter in SQL, so it is joined into the text, while
    // the id, which does come from the key, is bound as ?1.
    case EntityHandling::kDirect: {
      // The table name comes from the constant table above, never from the key.
      auto rows = query_rows_json(
          scope_dir, "SELECT * FROM " + std::string(entity->table) + " WHERE id = ?1", {id});
      // A failed query leaves as an error here, before the row count is looked at; only a query
      // that worked may report an absent row.
      if (!rows.ok()) return std::move(rows).error();
      if (rows->empty()) return std::optional<Json>();
      // The id is expected to pick one row; should there be several, the last one is taken. It is
      // moved out, since the row list ends with this block.
      return std::optional<Json>(std::move(rows->back()));
    }
    // Pull-only types answer none without touching the store, even when their table holds a row
    // with this id.
    case EntityHandling::kPullOnly:
      return std::optional<Json>();
  }
  // Reached only if the handling holds a value outside the enumerators above.
  return std::optional<Json>();
}

// For callers to whom "could not read" and "not there" mean the same. Where the difference
// matters, for instance before treating a record as deleted, use read_entity_row.
std::optional<Json> load_entity_row(const std::filesystem::path& scope_dir,
                                    std::string_view entity_key) {
  Result<std::optional<Json>> row = read_entity_row(scope_dir, entity_key);
  if (!row.ok()) return std::nullopt;
  return std::move(*row);
}

// Meant for an ascending sort. With an order and its customer both deleted, the ranks are -400 and
// -100, so the order goes first; as upserts they are 400 and 100, so the customer goes first. An
// unlisted type gets 250, or -250 for a delete.
int64_t sync_rank(std::string_view entity_type, std::string_view operation) {
  int64_t rank = kDefaultRank;
  // An empty type would equal the unused slots of the smaller groups and end with the last group's
  // rank, 550; this check keeps it at the default 250.
  if (!entity_type.empty()) {
    for (const RankGroup& group : kRanks) {
      for (std::string_view type : group.types) {
        // The scan goes on after a match, so with a type in two groups the later group's rank
        // would stand.
        if (type == entity_type) rank = group.rank;
      }
    }
  }
  // Only the exact word "delete" negates; any other operation, an empty one included, ranks as an
  // upsert.
  return operation == "delete" ? -rank : rank;
}

}  // namespace pos
