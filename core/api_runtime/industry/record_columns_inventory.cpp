// The inventory collections: product batches, recalls and their items, stocktakes and their
// lines, wastage, stock reservations, reorder suggestions and supplier catalog items.
#include "core/api_runtime/industry/record_columns.h"

namespace pos {
namespace {

using enum ColumnRule;
using namespace common_columns;

// A batch without a product binds NULL, which the table refuses: the store's error is the answer.
constexpr RecordColumn kBatches[] = {
    {"product_id", {"productId"}, text},
    kLocationId,
    {"batch_number", {"batchNumber"}, text, fixed("BATCH")},
    {"lot_number", {"lotNumber"}, text},
    {"manufacture_date", {"manufactureDate"}, text_or_number},
    {"expiry_date", {"expiryDate", "expiresAt"}, text_or_number, {FallbackKind::far_future}},
    {"quantity", {"quantity"}, number, fixed("0")},
    {"status", {"status"}, number, fixed("1")},
    kCreatedAt,
    kUpdatedAt,
};

// Numbers made from the time repeat within one second.
constexpr RecordColumn kRecalls[] = {
    {"recall_number", {"recallNumber"}, text, {FallbackKind::numbered, "RCL-"}},
    {"title", {"title"}, text, fixed("Recall")},
    {"reason", {"reason"}, text},
    {"status", {"status"}, text, fixed("open")},
    {"supplier_reference", {"supplierReference"}, text},
    {"effective_at", {"effectiveAt"}, time, kNow},
    {"closed_at", {"closedAt"}, text_or_number},
    {"closed_by", {"closedBy"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// An item that names no recall or product gets the empty text there, not NULL, so it is not
// refused the way a batch without a product is. An item with just those two ids stores
// affected_quantity 0 and disposition "hold", and leaves batch_number, lot_number and notes NULL.
constexpr RecordColumn kRecallItems[] = {
    {"recall_id", {"recallId"}, text, fixed("")},
    {"product_id", {"productId"}, text, fixed("")},
    {"batch_number", {"batchNumber"}, text},
    {"lot_number", {"lotNumber"}, text},
    {"affected_quantity", {"affectedQuantity"}, number, fixed("0")},
    {"disposition", {"disposition"}, text, fixed("hold")},
    {"notes", {"notes"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// Submitting, approving, posting and cancelling each have a time and a person column with no
// fallback, so a draft holds NULL in all eight; a fallback of the current time would make a fresh
// draft look posted. Nothing in this list ties status to those times: each is stored as the record
// gives it. A missing stocktake number is made from the time behind "STK-", so two made in the
// same second get the same one.
constexpr RecordColumn kStocktakes[] = {
    kLocationId,
    {"stocktake_number", {"stocktakeNumber"}, text, {FallbackKind::numbered, "STK-"}},
    {"status", {"status"}, text, fixed("draft")},
    {"scope_json", {"scope", "scopeJson"}, json, fixed("{}")},
    {"notes", {"notes"}, text},
    {"started_at", {"startedAt"}, text_or_number},
    {"submitted_at", {"submittedAt"}, text_or_number},
    {"submitted_by", {"submittedBy"}, text},
    {"approved_at", {"approvedAt"}, text_or_number},
    {"approved_by", {"approvedBy"}, text},
    {"posted_at", {"postedAt"}, text_or_number},
    {"posted_by", {"postedBy"}, text},
    {"cancelled_at", {"cancelledAt"}, text_or_number},
    {"cancelled_by", {"cancelledBy"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// The variances are read from the record and not worked out from the other columns: expected 10
// and counted 7 without a varianceQuantity store a variance of 0, not -3. Whoever sends a line
// must send both variances with it. A missing counted_at becomes the current time, while
// approved_at and posted_at stay NULL until the record carries them.
constexpr RecordColumn kStocktakeLines[] = {
    {"stocktake_id", {"stocktakeId"}, text, fixed("")},
    kLocationId,
    {"product_id", {"productId"}, text, fixed("")},
    {"expected_quantity", {"expectedQuantity"}, number, fixed("0")},
    {"counted_quantity", {"countedQuantity"}, number, fixed("0")},
    {"variance_quantity", {"varianceQuantity"}, number, fixed("0")},
    {"unit_cost", {"unitCost"}, number, fixed("0")},
    {"variance_value", {"varianceValue"}, number, fixed("0")},
    // An empty reason is one the counter gave: posting keeps it empty rather than its default.
    {"reason", {"reason"}, said_text},
    {"counted_at", {"countedAt"}, time, kNow},
    {"counted_by", {"countedBy"}, text},
    {"approved_at", {"approvedAt"}, text_or_number},
    {"approved_by", {"approvedBy"}, text},
    {"posted_at", {"postedAt"}, text_or_number},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// A record without a status counts as "posted", where a stocktake starts as "draft", so wastage
// that still awaits approval has to say so. occurred_at falls back to the time of writing; a loss
// sent late needs its own occurredAt to keep the right day. The total cost has no column: quantity
// 3 at unit_cost 50 is stored as those two numbers.
constexpr RecordColumn kWastage[] = {
    kLocationId,
    {"product_id", {"productId"}, text, fixed("")},
    {"quantity", {"quantity"}, number, fixed("0")},
    {"unit_cost", {"unitCost"}, number, fixed("0")},
    {"reason", {"reason"}, text, fixed("Wastage")},
    {"reference_type", {"referenceType"}, text},
    {"reference_id", {"referenceId"}, text},
    {"status", {"status"}, text, fixed("posted")},
    {"occurred_at", {"occurredAt"}, time, kNow},
    {"approved_at", {"approvedAt"}, text_or_number},
    {"approved_by", {"approvedBy"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// An expiry left out stays NULL, unlike a batch's, which falls back to a far future date, so
// readers have to handle a reservation with no end. Status and release are separate columns:
// sending releasedAt alone fills released_at and leaves the status at its "active" fallback.
constexpr RecordColumn kReservations[] = {
    kLocationId,
    {"product_id", {"productId"}, text, fixed("")},
    {"quantity_reserved", {"quantityReserved"}, number, fixed("0")},
    {"status", {"status"}, text, fixed("active")},
    {"reference_type", {"referenceType"}, text},
    {"reference_id", {"referenceId"}, text},
    {"expires_at", {"expiresAt"}, text_or_number},
    {"released_at", {"releasedAt"}, text_or_number},
    {"released_by", {"releasedBy"}, text},
    {"notes", {"notes"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// The suggested quantity falls back to 1 and is not derived from the stock figures: current 2 and
// reorder point 10 without a suggestedQuantity store 1, not 8. An open suggestion has NULL in the
// purchase order and dismissal columns. The vendor may be missing and is then NULL, while a
// missing product becomes the empty text.
constexpr RecordColumn kReorderSuggestions[] = {
    kLocationId,
    {"product_id", {"productId"}, text, fixed("")},
    {"vendor_id", {"vendorId"}, text},
    {"current_quantity", {"currentQuantity"}, number, fixed("0")},
    {"reorder_point", {"reorderPoint"}, number, fixed("0")},
    {"suggested_quantity", {"suggestedQuantity"}, number, fixed("1")},
    {"status", {"status"}, text, fixed("open")},
    {"reason", {"reason"}, text},
    {"generated_at", {"generatedAt"}, time, kNow},
    {"converted_purchase_order_id", {"convertedPurchaseOrderId"}, text},
    {"dismissed_at", {"dismissedAt"}, text_or_number},
    {"dismissed_by", {"dismissedBy"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// With only its two ids, a record becomes an active, not preferred offer at cost 0, with a minimum
// order of 1 and a lead time of 0 days. No column here is marked as kept, so a newer record that
// takes the place of an older one must carry the cost, SKU and name again; what it leaves out is
// stored as the fallback or NULL.
constexpr RecordColumn kSupplierCatalog[] = {
    {"vendor_id", {"vendorId"}, text, fixed("")},
    {"product_id", {"productId"}, text, fixed("")},
    {"supplier_sku", {"supplierSku"}, text},
    {"supplier_name", {"supplierName"}, text},
    {"unit_cost", {"unitCost"}, number, fixed("0")},
    {"minimum_order_quantity", {"minimumOrderQuantity"}, number, fixed("1")},
    {"lead_time_days", {"leadTimeDays"}, number, fixed("0")},
    {"is_preferred", {"isPreferred"}, flag, fixed("0")},
    {"is_active", {"isActive"}, flag, fixed("1")},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// Catalog items and stocktake lines have a second unique key and nothing points at them: a new
// id for the same vendor and product (or stocktake and product) replaces the older row.
constexpr RecordCollection kCollections[] = {
    {"batches", "product_batches", kBatches},
    {"recalls", "recall_records", kRecalls},
    {"recallItems", "recall_items", kRecallItems},
    {"stocktakes", "stocktake_sessions", kStocktakes},
    {"stocktakeLines", "stocktake_lines", kStocktakeLines, WholeRowForm::replacing},
    {"wastageLogs", "wastage_logs", kWastage},
    {"inventoryReservations", "inventory_reservations", kReservations},
    {"reorderSuggestions", "reorder_suggestions", kReorderSuggestions},
    {"supplierCatalogItems", "supplier_catalog_items", kSupplierCatalog, WholeRowForm::replacing},
};

}  // namespace

// The span points into the constant array above, which lasts as long as the program, so callers
// may hold on to it. The column lists are local to this file and reach callers only through their
// entry in kCollections; a new list without an entry there is never written.
std::span<const RecordCollection> inventory_record_collections() { return kCollections; }

}  // namespace pos
