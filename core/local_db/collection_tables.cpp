/*
 * Holds, as constant data behind small lookup functions, how collections relate to their child
 * tables and to the canonical documents. The table list is built on first use by taking the synced
 * collections in their given order and joining each to its child list by key. The document lists
 * are kept separately and say which collections make up each document. Spans and pointers handed
 * out refer to static data that does not change once built, so callers may keep them.
 */
#include "core/local_db/collection_tables.h"

#include <array>
#include <vector>

#include "core/local_db/operational_tables.h"

namespace pos {
namespace {

// Upper bound on the entries taken from synced_collections, and also the sum of the document lists
// below: 7 catalog, 61 replica and 1 auth. An entry past the bound gets no table here, so
// find_collection_table returns null for it.
constexpr size_t kSyncedCollectionCount = 69;

// Must be declared before kOrderChildren, whose items entry points at it. Orders are the one
// collection with two levels of children: an order has items, and an item has modifiers tied to it
// by order_item_id.
constexpr ChildTable kOrderLineModifiers{"modifiers", "order_item_modifiers", "order_item_id"};
constexpr std::array<ChildTable, 2> kOrderChildren{{
    {"items", "order_items", "order_id", &kOrderLineModifiers},
    {"payments", "payments", "order_id"},
}};
constexpr std::array<ChildTable, 1> kTransferChildren{{
    {"items", "inventory_transfer_items", "transfer_id"}}};
constexpr std::array<ChildTable, 1> kStocktakeChildren{{
    {"lines", "stocktake_lines", "stocktake_id"}}};
constexpr std::array<ChildTable, 1> kRecallChildren{{{"items", "recall_items", "recall_id"}}};
constexpr std::array<ChildTable, 1> kAuditLogChildren{{
    {"fields", "audit_log_fields", "audit_log_id"}}};
constexpr std::array<ChildTable, 1> kSuspendedCartChildren{{
    {"items", "suspended_cart_items", "cart_id"}}};
constexpr std::array<ChildTable, 1> kRegisterSessionChildren{{
    {"movements", "cash_movements", "session_id"}}};
constexpr std::array<ChildTable, 1> kPurchaseOrderChildren{{
    {"items", "purchase_order_items", "purchase_order_id"}}};
constexpr std::array<ChildTable, 1> kModifierGroupChildren{{
    {"modifiers", "modifiers", "modifier_group_id"}}};
constexpr std::array<ChildTable, 1> kPrescriptionChildren{{
    {"items", "prescription_items", "prescription_id"}}};
constexpr std::array<ChildTable, 2> kFolioChildren{{
    {"charges", "folio_charges", "folio_id"},
    {"payments", "folio_payments", "folio_id"},
}};
constexpr std::array<ChildTable, 2> kInvoiceChildren{{
    {"items", "invoice_items", "invoice_id"},
    {"payments", "invoice_payments", "invoice_id"},
}};
constexpr std::array<ChildTable, 1> kRecurringInvoiceChildren{{
    {"items", "recurring_invoice_template_items", "template_id"}}};

struct ChildList {
  std::string_view collection;
  // A view, not a copy: it stays valid because the arrays above have static storage.
  std::span<const ChildTable> children;
};

// Joined to the collections by exact key in table_list. A key that matches no synced collection is
// passed over without an error, and a collection not named here keeps an empty child list.
constexpr std::array<ChildList, 13> kChildLists{{
    {"orders", kOrderChildren},
    {"transfers", kTransferChildren},
    {"stocktakes", kStocktakeChildren},
    {"recalls", kRecallChildren},
    {"auditLogs", kAuditLogChildren},
    {"suspendedCarts", kSuspendedCartChildren},
    {"registerSessions", kRegisterSessionChildren},
    {"purchaseOrders", kPurchaseOrderChildren},
    {"modifierGroups", kModifierGroupChildren},
    {"prescriptions", kPrescriptionChildren},
    {"hotelFolios", kFolioChildren},
    {"invoices", kInvoiceChildren},
    {"recurringInvoices", kRecurringInvoiceChildren},
}};

// document_scope_of searches this list as well, so adding or removing a key also changes which
// document that collection is reported to belong to.
constexpr std::array<std::string_view, 7> kCatalogCollections{
    "categories", "products", "variants", "components", "inventory", "transfers", "fxRates"};

// The size has to follow the entries: too small does not compile, but too large compiles and
// leaves an empty key at the end. folioCharges, folioPayments and invoicePayments are listed in
// their own right, although hotelFolios and invoices also have child arrays for charges and
// payments.
constexpr std::array<std::string_view, 61> kReplicaCollections{
    "orders",
    "registerSessions",
    "suspendedCarts",
    "customers",
    "loyaltyTiers",
    "loyaltyRules",
    "customerConsents",
    "customerTags",
    "customerNotes",
    "customerHistoryEvents",
    "storeCreditLedger",
    "campaignRules",
    "notificationTemplates",
    "outboundNotifications",
    "notificationDeliveryAttempts",
    "stocktakes",
    "inventoryReservations",
    "supplierCatalogItems",
    "reorderSuggestions",
    "wastageLogs",
    "recalls",
    "auditLogs",
    "tables",
    "modifierGroups",
    "promotions",
    "vendors",
    "purchaseOrders",
    "giftCards",
    "giftCardTransactions",
    "modifierAttachments",
    "productBatches",
    "prescriptions",
    "hotelRoomTypes",
    "hotelRooms",
    "hotelRatePlans",
    "hotelReservations",
    "hotelFolios",
    "folioCharges",
    "folioPayments",
    "hotelHousekeeping",
    "appointments",
    "staffSchedules",
    "staffTimeOff",
    "servicePackages",
    "customerPackages",
    "invoices",
    "invoicePayments",
    "recurringInvoices",
    "hospitalPatients",
    "hospitalWards",
    "hospitalBeds",
    "hospitalEncounters",
    "hospitalAdmissions",
    "clinicalOrders",
    "hospitalServiceCatalogItems",
    "hospitalBillableServices",
    "hospitalPayerClaims",
    "hospitalDischargeBills",
    "hospitalClinicalTasks",
    "hospitalQueueTokens",
    "hospitalPrivacyAudits",
};

constexpr std::array<std::string_view, 1> kAuthCollections{"users"};
// These members of the auth document are not collections, so canonical_document_collections gives
// only users for it and a caller must ask auth_session_fields for the rest.
constexpr std::array<std::string_view, 4> kAuthSessionFields{"currentUserId", "accessToken",
                                                             "refreshToken", "accessTokenIssuedAt"};

// The lambda runs on the first call only, and concurrent first callers wait for it to finish. The
// vector is not modified afterwards, which keeps the addresses of its elements valid.
const std::vector<CollectionTable>& table_list() {
  static const std::vector<CollectionTable> tables = [] {
    std::vector<CollectionTable> out;
    auto synced = synced_collections();
    // Stops at the shorter limit: of 75 synced entries the last 6 would be left out, while 60
    // entries would give 60 tables with no read past the end.
    for (size_t i = 0; i < kSyncedCollectionCount && i < synced.size(); ++i) {
      CollectionTable table{synced[i].collection, synced[i].table, {}};
      for (const auto& list : kChildLists) {
        if (list.collection == table.collection) table.children = list.children;
      }
      out.push_back(table);
    }
    return out;
  }();
  return tables;
}

}  // namespace

std::span<const CollectionTable> collection_tables() { return table_list(); }

// The pointer leads into the static list, so the caller neither frees it nor needs to copy the
// entry.
const CollectionTable* find_collection_table(std::string_view collection_key) {
  for (const auto& table : table_list()) {
    if (table.collection == collection_key) return &table;
  }
  return nullptr;
}

// Has to name the same keys as canonical_document_collections; a key added only here would pass as
// canonical yet have no collections.
bool is_canonical_document_key(std::string_view key) {
  return key == "auth" || key == "catalog" || key == "syncReplica";
}

std::span<const std::string_view> canonical_document_collections(std::string_view key) {
  if (key == "catalog") return kCatalogCollections;
  if (key == "syncReplica") return kReplicaCollections;
  if (key == "auth") return kAuthCollections;
  return {};
}

std::span<const std::string_view> auth_session_fields() { return kAuthSessionFields; }

// Anything that is neither users nor a catalog key falls through to syncReplica, even a key that
// exists nowhere: inventory gives catalog, customers gives syncReplica, and so does a misspelt
// name. Use find_collection_table to learn whether a key is known.
std::string_view document_scope_of(std::string_view collection_key) {
  if (collection_key == "users") return "auth";
  for (auto key : kCatalogCollections) {
    if (key == collection_key) return "catalog";
  }
  return "syncReplica";
}

}  // namespace pos
