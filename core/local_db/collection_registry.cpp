/*
 * Maps the collection names callers pass to fixed SQL identifiers, and fills a record with the
 * rows that hang off it. Two constant tables drive this: one gives a key its SQL table and
 * filterable fields, the other holds the child queries. The table and column lookups use the
 * first, and a caller's text becomes an identifier only after it has matched a listed name.
 * Attaching child rows uses only the second and queries the store once per matching entry. Nothing
 * here changes shared state, so the calls need no particular order.
 */
#include "core/local_db/collection_registry.h"

#include <array>
#include <vector>

#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The texts are views of string literals, so rows can be constexpr and lookups can hand out
// pointers to them without any ownership.
struct RegistryRow {
  std::string_view key;
  std::string_view table;
  // The fields besides `id` and `tenantId` a list may be filtered by; unused entries are empty.
  std::array<std::string_view, 4> filters;
};

// A list shorter than four leaves the other filter slots as empty views; a fifth field does not
// compile until the array in RegistryRow grows. Filter fields are camelCase and must reach the
// real column name through snake_case, as floorName does with floor_name. Keys have to stay
// unique, because find_row stops at the first match.
constexpr RegistryRow kCollections[] = {
    {"tables", "dining_tables", {"locationId", "status"}},
    {"floorAreas", "restaurant_floor_areas", {"locationId", "floorName"}},
    {"modifierGroups", "modifier_groups", {}},
    {"modifierAttachments", "product_modifier_groups", {"modifierGroupId", "productId"}},
    {"hotelRooms", "rooms", {"locationId", "roomTypeId", "status"}},
    {"hotelRoomTypes", "room_types", {}},
    {"hotelRatePlans", "rate_plans", {}},
    {"hotelReservations", "reservations", {"roomTypeId", "roomId", "status"}},
    {"hotelFolios", "folios", {"reservationId", "status"}},
    {"hotelHousekeeping", "housekeeping_tasks", {"roomId", "status"}},
    {"appointments", "appointments", {"staffId", "customerId", "status"}},
    {"salonPackages", "service_packages", {}},
    {"salonCustomerPackages", "customer_packages", {"packageId", "customerId"}},
    {"salonStaffSchedules", "staff_schedules", {"staffId"}},
    {"salonStaffTimeOff", "staff_time_off", {}},
    {"prescriptions", "prescriptions", {"orderId", "customerId", "status"}},
    {"batches", "product_batches", {"locationId", "batchNumber", "productId", "status"}},
    {"pharmacyClaims", "pharmacy_claims", {"customerId", "status"}},
    {"pharmacyInsurancePayers", "pharmacy_insurance_payers", {"status"}},
    {"pharmacyFormularyEntries", "pharmacy_formulary_entries",
     {"substitutionGroup", "productId", "status"}},
    {"pharmacyBatchRecalls", "pharmacy_batch_recalls", {"productId", "status"}},
    {"pharmacyColdChainLogs", "pharmacy_cold_chain_logs", {"status"}},
    {"pharmacyControlledApprovals", "pharmacy_controlled_substance_approvals",
     {"productId", "status"}},
    {"pharmacyDrugInteractionRules", "pharmacy_drug_interaction_rules", {"isActive"}},
    {"pharmacyPatientProfiles", "pharmacy_patient_profiles", {"customerId"}},
    {"pharmacyPatientAllergies", "pharmacy_patient_allergies", {"customerId", "status"}},
    {"pharmacyRefillReminders", "pharmacy_refill_reminders", {"reminderStatus", "customerId"}},
    {"hospitalServiceCatalogItems", "hospital_service_catalog_items", {"locationId"}},
    {"hospitalBillableServices", "hospital_billable_services",
     {"locationId", "encounterId", "status"}},
    {"hospitalClinicalTasks", "hospital_clinical_tasks", {"locationId", "status"}},
    {"hospitalDischargeBills", "hospital_discharge_bills", {"locationId", "status"}},
    {"hospitalPayerClaims", "hospital_payer_claims", {"locationId", "status"}},
    {"hospitalPrivacyAudits", "hospital_privacy_audit_events", {"locationId"}},
    {"hospitalQueueTokens", "hospital_queue_tokens", {"locationId", "status"}},
    {"invoices", "invoices", {"customerId", "status"}},
    {"recurringInvoices", "recurring_invoice_templates", {"customerId"}},
    {"invoicingDocuments", "invoicing_documents", {"documentType", "customerId", "status"}},
    {"customerBalanceAdjustments", "customer_balance_adjustments", {"documentId", "customerId"}},
    {"recalls", "recall_records", {"status"}},
    {"recallItems", "recall_items", {"recallId"}},
    {"stocktakes", "stocktake_sessions", {"locationId", "status"}},
    {"stocktakeLines", "stocktake_lines", {"stocktakeId"}},
    {"wastageLogs", "wastage_logs", {"locationId"}},
    {"reorderSuggestions", "reorder_suggestions", {"locationId", "status"}},
    {"inventoryReservations", "inventory_reservations", {"locationId", "productId", "status"}},
    {"supplierCatalogItems", "supplier_catalog_items", {"vendorId", "productId"}},
    {"customerNotes", "customer_notes", {"customerId"}},
    {"customerTags", "customer_tags", {"customerId"}},
    {"customerConsents", "customer_consents", {"customerId"}},
    {"customerHistoryEvents", "customer_history_events", {"customerId"}},
    {"storeCreditLedger", "store_credit_ledger", {"customerId"}},
    {"loyaltyRules", "loyalty_rules", {}},
    {"loyaltyTiers", "loyalty_tiers", {}},
    {"campaignRules", "campaign_rules", {"status"}},
    {"notificationTemplates", "notification_templates", {"channel"}},
    {"outboundNotifications", "outbound_notifications", {"customerId", "channel", "status"}},
    {"notificationDeliveryAttempts", "notification_delivery_attempts", {"notificationId"}},
};
// Adding or dropping a row fails the build until this count is changed too; a duplicated key is
// not noticed.
static_assert(std::size(kCollections) == 57);

// The child rows a read record of the collection carries, each query set under its member(s).
struct ChildRows {
  std::string_view key;
  // Two names when the same rows must appear under both. With one name the second slot is an empty
  // view, which attach_child_rows skips.
  std::array<std::string_view, 2> members;
  std::string_view sql;
};

// A collection with several child arrays has one entry per query, such as invoices with items and
// payments. Arrays follow rowid order, except modifiers, which are limited to active rows and
// sorted by sort_order, with rowid settling ties.
constexpr ChildRows kChildRows[] = {
    {"recalls", {"items"}, "SELECT * FROM recall_items WHERE recall_id = ?1 ORDER BY rowid"},
    {"invoices", {"items"}, "SELECT * FROM invoice_items WHERE invoice_id = ?1 ORDER BY rowid"},
    {"invoices", {"payments"},
     "SELECT * FROM invoice_payments WHERE invoice_id = ?1 ORDER BY rowid"},
    {"stocktakes", {"lines"},
     "SELECT * FROM stocktake_lines WHERE stocktake_id = ?1 ORDER BY rowid"},
    {"hotelFolios", {"charges"}, "SELECT * FROM folio_charges WHERE folio_id = ?1 ORDER BY rowid"},
    {"hotelFolios", {"payments"},
     "SELECT * FROM folio_payments WHERE folio_id = ?1 ORDER BY rowid"},
    {"modifierGroups", {"modifiers"},
     "SELECT * FROM modifiers WHERE modifier_group_id = ?1 AND is_active = 1 "
     "ORDER BY sort_order, rowid"},
    {"recurringInvoices", {"lineItems", "items"},
     "SELECT * FROM recurring_invoice_template_items WHERE template_id = ?1 ORDER BY rowid"},
    {"invoicingDocuments", {"lines", "items"},
     "SELECT * FROM invoicing_document_lines WHERE document_id = ?1 ORDER BY rowid"},
};

// The pointer refers to the constant array, so it stays valid for the whole run and is never
// freed. Both callers test for null, which stands for an unlisted key.
const RegistryRow* find_row(std::string_view key) {
  for (const RegistryRow& row : kCollections) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

// "roomTypeId" -> "room_type_id".
std::string snake_case(std::string_view field) {
  std::string column;
  for (char c : field) {
    // Only ASCII capitals are rewritten; digits and other characters pass through. A leading
    // capital would gain a leading underscore, so StaffId would give _staff_id.
    if (c >= 'A' && c <= 'Z') {
      column.push_back('_');
      column.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      column.push_back(c);
    }
  }
  return column;
}

}  // namespace

std::optional<std::string> collection_table_name(std::string_view collection_key) {
  const RegistryRow* row = find_row(collection_key);
  if (row == nullptr) return std::nullopt;
  return std::string(row->table);
}

std::optional<std::string> collection_column_name(std::string_view collection_key,
                                                  std::string_view field) {
  if (field == "id") return std::string("id");
  if (field == "tenantId") return std::string("tenant_id");
  const RegistryRow* row = find_row(collection_key);
  // An empty field has to be turned away here: unused filter slots are empty too, so it would
  // match one of them and yield an empty column name.
  if (row == nullptr || field.empty()) return std::nullopt;
  for (std::string_view filter : row->filters) {
    // The match is against this collection's own list: for hotelRooms, roomTypeId gives
    // room_type_id, while floorName gives nothing although floorAreas accepts it.
    if (filter == field) return snake_case(field);
  }
  return std::nullopt;
}

// In this fixed-width form the value also compares as plain text after any earlier time written
// the same way.
std::string far_future_date() { return "2099-12-31T00:00:00.000Z"; }

Json attach_child_rows(const std::filesystem::path& scope_dir, const std::string& collection_key,
                       Json row) {
  if (!row.is_object()) return row;
  auto id = row.find("id");
  // Without a text id there is nothing to bind, so the row goes back as it came, without even
  // empty child arrays.
  if (id == row.end() || !id->is_string()) return row;
  const std::string record_id = id->get<std::string>();
  for (const ChildRows& child : kChildRows) {
    // The loop does not stop after a match, since invoices and hotelFolios each own two entries.
    if (child.key != collection_key) continue;
    // The queries are fixed texts; the record's id is their one bound parameter.
    Result<std::vector<Json>> rows = query_rows_json(scope_dir, std::string(child.sql), {record_id});
    // A failed query leaves an empty array, just like a record without children; the member is
    // present either way and the error is not passed on.
    Json list = rows.ok() ? Json(std::move(*rows)) : Json::array();
    for (std::string_view member : child.members) {
      // Replaces whatever the row already held under that name. A recurringInvoices row gets the
      // same list twice, as lineItems and as items, each its own copy.
      if (!member.empty()) row[std::string(member)] = list;
    }
  }
  return row;
}

}  // namespace pos
