// The write routes every signed-in user may call. Each is the work of the till's floor (a sale,
// a tab, a booking, a kitchen status...) or writes nothing a price, a payment or a patient's
// safety depends on; the few public ones (signing in) answer before anyone is signed in.
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

// Each entry is a method, a path template and the reason the write is open. An entry adds no route
// and sets no guard: handlers and guards stay in the route tables. The method counts: POST
// /api/customers and PUT /api/customers/{id} are separate entries, and reads are not listed.
// Writes that carry a manager or owner guard in the system table, such as PUT /api/settings, are
// left out. A reason holds only while its handler behaves as described: "a fixed answer" for POST
// /api/hardware/printer/test rests on printer_test_route, so replacing that handler means judging
// the entry again.
constexpr OpenWriteRoute kOpenWrites[] = {
    // Signing in and out
    {"POST", "/api/auth/login", "signs a user in: public"},
    {"POST", "/api/auth/refresh", "renews the signed-in session from its refresh token: public"},
    {"POST", "/api/auth/logout", "ends the caller's own session"},
    {"POST", "/api/auth/manager-approvals",
     "an approval noted for the record; the approver signs it with their own password and must "
     "hold the key, and no act reads it"},
    {"POST", "/api/users/me/password", "a fixed answer that changes no user"},
    // Hardware at the till
    {"POST", "/api/hardware/barcode/lookup", "a fixed answer; the window's shell reads scans"},
    {"POST", "/api/hardware/printer/detect", "a fixed answer; the window's shell finds printers"},
    {"POST", "/api/hardware/printer/test", "a fixed answer; the window's shell prints"},
    // Set-up answers that write nothing
    {"POST", "/api/onboarding/discover", "a fixed answer: a setup code is needed"},
    {"POST", "/api/onboarding/list-tenants", "a fixed answer: a setup code is needed"},
    {"POST", "/api/onboarding/sync-governance-staff", "a fixed answer that writes nothing"},
    {"POST", "/api/terminals/register", "echoes the terminal back; writes nothing"},
    {"POST", "/api/inventory/reorder-suggestions/purchase-order",
     "a fixed answer; no purchase order is drafted"},
    // Sync
    {"POST", "/api/sync/conflicts/{id}/{action}",
     "chooses between two versions the till already holds; the request brings no values"},
    // The sale
    {"PUT", "/api/orderpad/state", "the order pad's open tabs"},
    {"POST", "/api/orders", "a sale; its prices and discounts ask their own keys"},
    {"PUT", "/api/orders/{id}", "an open tab changed; its prices ask their own keys"},
    {"POST", "/api/orders/{id}/payments", "a payment of a sale"},
    {"POST", "/api/orders/{id}/receipt/print", "prints a sale's receipt"},
    {"POST", "/api/promotions/calculate", "the cart's promotion worked out; writes nothing"},
    {"POST", "/api/suspendedcarts", "a cart parked at the till"},
    {"DELETE", "/api/suspendedcarts/{id}", "a parked cart dropped"},
    {"POST", "/api/suspendedcarts/{id}/recall", "a parked cart taken back to the till"},
    {"POST", "/api/fbr/orders/{orderId}/retry", "files a sale's own fiscal record again"},
    {"POST", "/api/fbr/pending/retry", "files the waiting fiscal records again"},
    {"POST", "/api/fbr/returns/{returnId}/credit-note",
     "files the credit note of a return already approved"},
    // Customers at the counter
    {"POST", "/api/customers", "a customer named at the sale"},
    {"PUT", "/api/customers/{id}", "a customer's details; balances move only through their routes"},
    {"POST", "/api/customers/{id}/consents", "a customer's own consent recorded"},
    {"POST", "/api/customers/{id}/notes", "a note on a customer"},
    {"POST", "/api/customers/{id}/tags", "tags on a customer"},
    {"POST", "/api/notifications/outbound", "a message queued to a customer who consented"},
    {"POST", "/api/notifications/outbound/{id}/status", "a queued message's delivery status"},
    // Restaurant floor and kitchen
    {"POST", "/api/kitchen/items/{id}/status", "a kitchen status"},
    {"POST", "/api/kitchen/orders/{id}/bump", "a kitchen status"},
    {"POST", "/api/modifiers/for-products",
     "the add-ons of a cart's products read; writes nothing"},
    {"PATCH", "/api/tables/{id}/status", "a table seated or cleared"},
    {"POST", "/api/tables/merge", "a fixed answer: checks are not merged on the till"},
    {"POST", "/api/tables/move", "a fixed answer: checks are not moved on the till"},
    {"POST", "/api/tables/split", "a fixed answer that writes nothing"},
    // Pharmacy counter
    {"POST", "/api/batches", "the batch desk: lot, expiry and count of a delivery received"},
    {"PUT", "/api/batches/{id}", "the batch desk: a received batch corrected"},
    {"POST", "/api/batches/pick-fefo", "the batch to dispense first, read; writes nothing"},
    {"POST", "/api/pharmacy/batch-recalls", "the operations desk: a recalled batch noted"},
    {"POST", "/api/pharmacy/claims", "the operations desk: a claim to an insurer"},
    {"POST", "/api/pharmacy/cold-chain-logs", "the operations desk: a fridge's temperature"},
    {"POST", "/api/pharmacy/controlled-approvals", "the operations desk: an approval noted"},
    {"POST", "/api/pharmacy/payers", "the operations desk: an insurer"},
    {"POST", "/api/pharmacy/refill-reminders", "a refill reminder"},
    {"POST", "/api/pharmacy/safety-check", "the check before a dispense; writes nothing"},
    {"POST", "/api/prescriptions", "a prescription brought to the counter"},
    {"POST", "/api/prescriptions/{id}/attach-order", "a prescription linked to its sale"},
    // Salon bookings
    {"POST", "/api/appointments/{id}/reminder/notify", "a booking's reminder"},
    {"PATCH", "/api/appointments/{id}/status", "a booking's status"},
    {"POST", "/api/salon/calendar/check-overlap", "a fixed answer that writes nothing"},
    {"POST", "/api/salon/customer-packages/{id}/decrement",
     "a visit paid from the sessions a customer bought"},
    // Hotel front desk
    {"POST", "/api/hotel/reservations", "a booking"},
    {"POST", "/api/hotel/reservations/{id}/assign-room", "a booking's room"},
    {"POST", "/api/hotel/reservations/{id}/status", "a booking's status"},
    {"POST", "/api/hotel/folios/open", "a stay's folio opened at check-in"},
    {"POST", "/api/hotel/folios/{id}/charge", "a charge posted to a stay"},
    {"POST", "/api/hotel/folios/{id}/payment", "a guest's payment"},
    {"POST", "/api/hotel/folios/{id}/settle", "a stay's folio settled at check-out"},
    {"POST", "/api/hotel/housekeeping", "a housekeeping task"},
    {"POST", "/api/hotel/housekeeping/{id}/start", "a housekeeping status"},
    {"POST", "/api/hotel/housekeeping/{id}/complete", "a housekeeping status"},
    {"POST", "/api/hotel/rooms/{id}/status", "a room's housekeeping status"},
    // Invoicing desk
    {"POST", "/api/invoices", "an invoice: the invoicing till's sale"},
    {"POST", "/api/invoices/{id}/mark-sent", "an invoice's status"},
    {"POST", "/api/invoices/{id}/payments", "a payment of an invoice, up to what is owed"},
    {"POST", "/api/invoicing/documents", "a quotation or order document"},
    {"POST", "/api/invoicing/documents/{id}/approve", "a document's status"},
    {"POST", "/api/invoicing/documents/{id}/convert-to-invoice", "a document made an invoice"},
    {"POST", "/api/invoicing/documents/{id}/status", "a document's status"},
    // Hospital desk and wards
    {"POST", "/api/hospital/patients", "a patient registered at the desk"},
    {"POST", "/api/hospital/encounters", "a visit"},
    {"POST", "/api/hospital/admissions", "an admission"},
    {"POST", "/api/hospital/clinical-orders", "a clinical order"},
    {"POST", "/api/hospital/clinical-tasks", "a clinical task"},
    {"POST", "/api/hospital/billable-services", "a service charged to a patient's stay"},
    {"POST", "/api/hospital/discharge-bills", "a discharge bill"},
    {"POST", "/api/hospital/payer-claims", "a claim to a payer"},
    {"POST", "/api/hospital/privacy-audits", "a record of who opened a patient's file"},
    {"POST", "/api/hospital/queue-tokens", "a queue token"},
};

}  // namespace

// Hands out a view of the constant array, not a copy; the entries and their texts last for the
// whole program, so the span may be kept. The entries are grouped by area of work and not sorted
// by path or method, so a reader looking for one route has to compare both method and path, and
// cannot use a binary search.
std::span<const OpenWriteRoute> open_write_routes() { return kOpenWrites; }

}  // namespace pos
