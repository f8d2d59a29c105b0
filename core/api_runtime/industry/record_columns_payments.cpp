// The payment-side collections: payments, providers, settlement batches, reconciliation lines and
// fiscal invoice records, which the sync pull brings from the cloud.
#include "core/api_runtime/industry/record_columns.h"

namespace pos {
namespace {

using enum ColumnRule;

// Covers created_at and a settlement batch's opened_at: a batch sent without an opening time
// counts as opened when it is written.
constexpr Fallback kNow{FallbackKind::now};
// A fallback kind apart from kNow, used for updated_at alone. Swapping the two changes which time
// is stamped on a record that has no updatedAt.
constexpr Fallback kWriteTime{FallbackKind::operation_time};
// An array cannot be spread into another array's initializer, so each list below names these four
// elements by index. The two person columns have no fallback and stay NULL when the record names
// nobody.
constexpr RecordColumn kAudit[] = {
    {"created_at", {"createdAt"}, time, kNow},
    {"created_by", {"createdBy"}, text},
    {"updated_at", {"updatedAt"}, text_or_number, kWriteTime},
    {"updated_by", {"updatedBy"}, text},
};
// A fifth column added to kAudit would still compile and yet be missing from each list, since they
// name the elements one by one. This stops the build until the lists are extended too.
static_assert(std::size(kAudit) == 4);

// The amount falls back to 0, but amount_paid and change_amount have no fallback, so NULL there
// means "not given" and differs from a real 0. A payment with only an amount of 500 stores status
// "captured", refunded_amount 0 and is_refunded 0, with captured_at NULL despite the status. The
// refund flag and the refunded amount are read separately, so a sender that changes one has to
// send the other.
constexpr RecordColumn kPayments[] = {
    {"order_id", {"orderId"}, text, fixed("")},
    {"method", {"method"}, number, fixed("1")},
    {"provider_key", {"providerKey"}, text},
    {"status", {"status"}, text, fixed("captured")},
    {"amount", {"amount"}, number, fixed("0")},
    {"amount_paid", {"amountPaid"}, text_or_number},
    {"change_amount", {"changeAmount"}, text_or_number},
    {"card_last4", {"cardLast4"}, text},
    {"reference_number", {"referenceNumber"}, text},
    {"transaction_id", {"transactionId"}, text},
    {"terminal_reference", {"terminalReference"}, text},
    {"authorization_code", {"authorizationCode"}, text},
    {"settlement_batch_id", {"settlementBatchId"}, text},
    {"reversal_of_payment_id", {"reversalOfPaymentId"}, text},
    {"refunded_amount", {"refundedAmount"}, number, fixed("0")},
    {"failure_reason", {"failureReason"}, text},
    {"captured_at", {"capturedAt"}, text_or_number},
    {"reversed_at", {"reversedAt"}, text_or_number},
    {"is_refunded", {"isRefunded"}, flag, fixed("0")},
    // Where the money moved and the shift that counted it, as the till that took it recorded.
    {"register_id", {"registerId"}, text},
    {"session_id", {"sessionId"}, text},
    kAudit[0], kAudit[1], kAudit[2], kAudit[3],
};

// The fallback key "offline.manual" is the same one settlement batches use, so a provider and a
// batch that both leave it out still match; change the two together. The method falls back to 9
// here but to 1 for a payment. Settings are accepted under either member name, and become an empty
// object when missing.
constexpr RecordColumn kPaymentProviders[] = {
    {"provider_key", {"providerKey"}, text, fixed("offline.manual")},
    {"label", {"label"}, text, fixed("Payment provider")},
    {"method", {"method"}, number, fixed("9")},
    {"mode", {"mode"}, text, fixed("offline-manual")},
    {"is_active", {"isActive"}, flag, fixed("1")},
    {"settings_json", {"settings", "settingsJson"}, json, fixed("{}")},
    kAudit[0], kAudit[1], kAudit[2], kAudit[3],
};

// The variance is stored as sent: expected 1000 and settled 990 without a varianceAmount give 0,
// not -10. business_date has a fallback kind of its own, so it need not be the day part of
// opened_at. An open batch keeps closed_at NULL.
constexpr RecordColumn kSettlementBatches[] = {
    {"location_id", {"locationId"}, text},
    {"register_id", {"registerId"}, text},
    {"provider_key", {"providerKey"}, text, fixed("offline.manual")},
    {"status", {"status"}, text, fixed("open")},
    {"business_date", {"businessDate"}, text, {FallbackKind::business_date}},
    {"opened_at", {"openedAt"}, time, kNow},
    {"closed_at", {"closedAt"}, text_or_number},
    {"expected_amount", {"expectedAmount"}, number, fixed("0")},
    {"settled_amount", {"settledAmount"}, number, fixed("0")},
    {"variance_amount", {"varianceAmount"}, number, fixed("0")},
    {"reference_number", {"referenceNumber"}, text},
    {"notes", {"notes"}, text},
    kAudit[0], kAudit[1], kAudit[2], kAudit[3],
};

// The status does not follow from the amounts. A line with expected 100 and settled 90 that sends
// neither status nor variance is stored as "matched" with variance 0, so the sender has to report
// a difference itself. A line without a payment keeps payment_id NULL, while a missing batch id
// becomes the empty text.
constexpr RecordColumn kReconciliationLines[] = {
    {"settlement_batch_id", {"settlementBatchId"}, text, fixed("")},
    {"payment_id", {"paymentId"}, text},
    {"status", {"status"}, text, fixed("matched")},
    {"expected_amount", {"expectedAmount"}, number, fixed("0")},
    {"settled_amount", {"settledAmount"}, number, fixed("0")},
    {"variance_amount", {"varianceAmount"}, number, fixed("0")},
    {"notes", {"notes"}, text},
    kAudit[0], kAudit[1], kAudit[2], kAudit[3],
};

// The submission times are read as texts: a number there stores NULL. The line snapshot belongs
// to the fiscal worker, so a rewritten or pulled record keeps the one its row had.
constexpr RecordColumn kFbrInvoices[] = {
    {"order_id", {"orderId"}, text, fixed("")},
    {"status", {"status"}, number, fixed("0")},
    {"invoice_type", {"invoiceType"}, number, fixed("1")},
    {"total_amount", {"totalAmount"}, number, fixed("0")},
    {"tax_amount", {"taxAmount"}, number, fixed("0")},
    {"fbr_invoice_number", {"fbrInvoiceNumber"}, text},
    {"pos_id", {"posId"}, text},
    {"error_message", {"errorMessage"}, text},
    {"attempts", {"attempts"}, number, fixed("0")},
    {"last_attempt_at", {"lastAttemptAt"}, text},
    {"next_retry_at", {"nextRetryAt"}, text},
    {"submitted_at", {"submittedAt"}, text},
    {"response_code", {"responseCode"}, text},
    {"response_message", {"responseMessage"}, text},
    {"response_invoice_number", {"responseInvoiceNumber"}, text},
    kAudit[0], kAudit[1], kAudit[2], kAudit[3],
    {"line_snapshot", {}, text, kNull, /*kept=*/true},
};

// No table points at payment_providers; the others are referenced (fiscal_exchange_logs points at
// fbr_invoices), so their records never replace another row.
constexpr RecordCollection kCollections[] = {
    {"payments", "payments", kPayments},
    {"paymentProviders", "payment_providers", kPaymentProviders, WholeRowForm::replacing},
    {"paymentSettlementBatches", "payment_settlement_batches", kSettlementBatches},
    {"paymentReconciliationLines", "payment_reconciliation_lines", kReconciliationLines},
    {"fbrInvoices", "fbr_invoices", kFbrInvoices},
};

}  // namespace

// Callers see the lists above through this span alone, and its length comes from the array, so a
// new entry in kCollections needs no change here.
std::span<const RecordCollection> payment_record_collections() { return kCollections; }

}  // namespace pos
