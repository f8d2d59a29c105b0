/*
 * Maps the method and path of each industry request to its handler, its guard and the fixed
 * arguments it needs. Plain collections share generic adapters that learn from the row which
 * records to work on, so a new collection often needs only rows and no code. Handlers with their
 * own signatures are fitted to the common one by the small functions and templates below. None of
 * these wrappers checks who is calling: the right to act is stated in the row, so a row that
 * points an existing handler at a new path must state its guard again.
 */
#include "core/api_runtime/industry/industry_routes.h"

#include <string>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/industry/hospital.h"
#include "core/api_runtime/industry/hospital_dashboard.h"
#include "core/api_runtime/industry/hotel.h"
#include "core/api_runtime/industry/invoice_reports.h"
#include "core/api_runtime/industry/invoices.h"
#include "core/api_runtime/industry/menu_boards.h"
#include "core/api_runtime/industry/modifier_groups.h"
#include "core/api_runtime/industry/invoicing_dashboard.h"
#include "core/api_runtime/industry/invoicing_documents.h"
#include "core/api_runtime/industry/modifiers.h"
#include "core/api_runtime/industry/pharmacy_operations.h"
#include "core/api_runtime/industry/pharmacy_safety.h"
#include "core/api_runtime/industry/recalls.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/recurring_invoices.h"
#include "core/api_runtime/industry/reorder_suggestions.h"
#include "core/api_runtime/industry/salon.h"
#include "core/api_runtime/industry/salon_bookings.h"
#include "core/api_runtime/industry/stocktakes.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

using enum RouteGuard;

// Counting, reordering and recalling stock.
constexpr const char* kManageInventory = "inventory.manage";
// Posting a count, which sets stock levels.
constexpr const char* kApproveStockAdjustment = "inventory.stock_adjustment.approve";
// Voiding an invoice, as voiding a sale.
constexpr const char* kApproveVoid = "void.approve";
// Loyalty rules and tiers and campaigns decide what a customer earns and is given off.
constexpr const char* kManagePromotions = "promotions.manage";

// One record of the row's collection by its path id: 200 with it, or 404 with an empty body.
ApiResponse get_collection_record(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  // The collection key comes from the row and the id from the path, which lets one handler serve
  // folios, invoices, recalls and other collections. GET /api/hotel/folios/42 has the row argument
  // "hotelFolios", so record "42" of that collection is looked up. A row that uses this handler
  // must therefore carry a collection key and have a placeholder spelled {id} in its path.
  return record_or_404_response(state, args.arg, args.param("id"));
}

// The pharmacy's own routes; the path names the patient (a customer) or the prescription.
ApiResponse patient_safety_route(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  // The parameter name has to match the placeholder in the row's path, here {customerId}. The
  // compiler does not connect the two strings, so renaming one means renaming the other by hand.
  return get_patient_safety_profile(state, args.param("customerId"));
}
// Written out by hand because `with_request_and_path_id` does not fit: that template reads a
// parameter called "id" and passes the request before it, whereas this handler is keyed by
// {customerId} and takes the id first. Its row asks for a manager, and the wrapper itself does not
// look at the caller, so any further row for it needs the same guard.
ApiResponse patient_profile_route(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args) {
  // For PUT /api/pharmacy/patient-safety/7/profile the call receives "7" as the customer and the
  // request as it came; the body is not parsed or checked at this level.
  return save_patient_safety_profile(state, args.param("customerId"), request);
}
// Has the same shape as the profile route and the same manager guard in the table, but its row is
// a POST that adds to what the patient has, while the profile row is a PUT that saves it. The two
// share the {customerId} placeholder, so the paths should keep naming the patient alike.
ApiResponse patient_allergy_route(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args) {
  // The path alone decides which patient the allergy goes to; the request is passed on whole and
  // this wrapper takes no customer from the body.
  return add_patient_allergy(state, args.param("customerId"), request);
}
// The path's placeholder is the usual {id}, yet the template for a request and an id still cannot
// be used, because `attach_prescription_order` takes the id before the request. A template
// argument must match the parameter order exactly, so such a handler needs either its own wrapper,
// as here, or a changed signature.
ApiResponse attach_order_route(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args) {
  // The id is the prescription's, not the order's: POST /api/prescriptions/12/attach-order passes
  // "12", and the order has to come from the request.
  return attach_prescription_order(state, args.param("id"), request);
}

// A charge or a payment of the folio the path names; the row's `arg` is the entry kind.
ApiResponse folio_entry_route(const ApiState& state, const ApiRequest& request,
                              const RouteArgs& args) {
  // The table gives "charges" to the /charge row and "payments" to the /payment row, so POST
  // /api/hotel/folios/42/payment calls this with folio "42" and kind "payments". The word matters:
  // `add_folio_entry` compares it exactly and treats every other kind as a charge, so a misspelt
  // row argument would compile and post a guest's payment as a charge.
  return add_folio_entry(state, args.param("id"), args.arg, request);
}

// Handlers that take plain arguments, as routes: the state alone, the request, the path's `id`.
template <ApiResponse (*handler)(const ApiState&)>
ApiResponse with_state(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  // The handler is a template argument, so each use, such as `with_state<pharmacy_dashboard>`, is
  // a separate plain function with the common route signature and can sit in a constexpr table
  // without a captured object. The request is dropped here: a query string or body sent to one of
  // these routes has no effect on the answer. A list that is to gain a filter has to move to
  // `with_request` and take the request as a parameter.
  return handler(state);
}
// For handlers that read the query or the body but need nothing from the path. The route arguments
// are dropped, so a row using this should have no placeholder whose value matters; the rows that
// use it now have none. It serves reads as well as writes: the clinical orders list takes its
// `encounterId` filter from the query this way.
template <ApiResponse (*handler)(const ApiState&, const ApiRequest&)>
ApiResponse with_request(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  // The handler's response is returned unchanged, so status and body, including the bare hospital
  // errors, are entirely the handler's.
  return handler(state, request);
}
// For reads named by the path alone, such as one patient or the beds of one ward. The request is
// dropped, so these answers cannot depend on a query. The template parameter fixes the handler's
// exact signature: naming a handler that also takes a request fails to compile instead of losing
// the request unnoticed.
template <ApiResponse (*handler)(const ApiState&, const std::string&)>
ApiResponse with_path_id(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  // GET /api/hospital/wards/5/beds calls `list_ward_beds` with "5". The name "id" is fixed here,
  // so the path in the table has to spell its placeholder {id}.
  return handler(state, args.param("id"));
}
// For acts on one record that also need the request. The handler must take state, request and id
// in exactly this order; the pharmacy handlers above take the id earlier and so have wrappers of
// their own. What the id names depends on the row: an admission, a ward, a reservation, a package
// on offer or one a customer holds. The handler, not this template, has to look it up in the right
// place.
template <ApiResponse (*handler)(const ApiState&, const ApiRequest&, const std::string&)>
ApiResponse with_request_and_path_id(const ApiState& state, const ApiRequest& request,
                                     const RouteArgs& args) {
  // POST /api/hospital/admissions/7/discharge becomes `discharge_admission(state, request, "7")`.
  // The id is passed on as text, without a check that such a record exists; for an unknown
  // admission the 404 comes from the handler.
  return handler(state, request, args.param("id"));
}

// A record row whose act a permission key names: the collection key as `arg`, the key asked first.
constexpr RouteRow permission_record_row(const char* method, const char* path,
                                         RouteHandler handler, const char* collection,
                                         const char* key, uint8_t flags = 0) {
  // Sets the guard and the key together, so a row built here cannot ask for a permission without
  // naming one. The members are positional, and the parameter order differs from the row's: the
  // key comes before the flags in the call but after them in the row. `arg2` is left null, so the
  // helper does not suit a row that also writes a fixed status; voiding an invoice needs "Voided"
  // there and is spelled out in full. With the flags left out, as for "wastageLogs", the row gets
  // 0; the modifier groups row passes `kRestaurantRouter`.
  return RouteRow{method, path, handler, RouteGuard::permission, collection, nullptr, flags, key};
}

// A row's `arg` is its collection key; `arg2` the filter field (its value is the path parameter
// of that name) or the fixed status it writes.
constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/modifiers/groups", list_collection_adapter, none, "modifierGroups", nullptr,
     kRestaurantRouter},
    // Add-ons and menu boards price what a sale sells, so changing them is a catalog change.
    permission_record_row("POST", "/api/modifiers/groups", create_record_adapter, "modifierGroups",
                          kManageInventory, kRestaurantRouter),
    permission_row("DELETE", "/api/modifiers/groups/{id}", delete_modifier_group,
                   kManageInventory),
    permission_row("POST", "/api/modifiers/groups/{id}/attach/{productId}", attach_modifier_group,
                   kManageInventory),
    permission_row("POST", "/api/modifiers/groups/{id}/modifiers", save_modifier,
                   kManageInventory),
    {"GET", "/api/modifiers/for-product/{productId}", list_modifiers_for_products},
    {"GET", "/api/modifiers/for-products/{productId}", list_modifiers_for_products},
    {"POST", "/api/modifiers/for-products", modifier_groups_for_products},
    permission_row("DELETE", "/api/modifiers/groups/{id}/modifiers/{modifierId}", delete_modifier,
                   kManageInventory),
    {"GET", "/api/restaurant/floor-areas/location/{locationId}", list_by_field_adapter, none,
     "floorAreas", "locationId", kRestaurantRouter | kEnsureFloorAreaSchema | kNoSyncWake},
    {"POST", "/api/restaurant/floor-areas", create_record_adapter, manager, "floorAreas", nullptr,
     kRestaurantRouter},
    {"PATCH", "/api/restaurant/floor-areas/{id}", update_record_adapter, manager, "floorAreas",
     nullptr, kRestaurantRouter | kNoSyncWake},
    {"DELETE", "/api/restaurant/floor-areas/{id}", delete_record_adapter, manager, "floorAreas",
     nullptr, kRestaurantRouter | kNoSyncWake},
    {"GET", "/api/restaurant/menu-boards", list_menu_boards},
    permission_row("POST", "/api/restaurant/menu-boards", create_menu_board, kManageInventory),
    {"GET", "/api/restaurant/menu-boards/{id}", get_menu_board},
    permission_row("PUT", "/api/restaurant/menu-boards/{id}", update_menu_board,
                   kManageInventory),
    permission_row("DELETE", "/api/restaurant/menu-boards/{id}", delete_menu_board,
                   kManageInventory),
    permission_row("POST", "/api/restaurant/menu-boards/{id}/activate", activate_menu_board,
                   kManageInventory),
    {"GET", "/api/tables/location/{locationId}", list_by_field_adapter, none, "tables",
     "locationId"},
    // A new table is a change of the floor plan, as its layout is.
    {"POST", "/api/tables", create_record_adapter, manager, "tables", nullptr, kRestaurantRouter},
    {"GET", "/api/tables/{id}", get_collection_record, none, "tables"},
    {"DELETE", "/api/tables/{id}", delete_record_adapter, manager, "tables"},
    {"PATCH", "/api/tables/{id}/layout", update_record_adapter, manager, "tables"},
    {"PATCH", "/api/tables/{id}/status", set_status_adapter, none, "tables"},
    // Pharmacy
    {"GET", "/api/batches/by-product/{productId}", list_by_field_adapter, none, "batches",
     "productId"},
    {"GET", "/api/batches/expiring", list_collection_adapter, none, "batches"},
    {"POST", "/api/batches", create_record_adapter, none, "batches"},
    {"PUT", "/api/batches/{id}", update_record_adapter, none, "batches"},
    {"GET", "/api/pharmacy/batch-recalls", list_collection_adapter, none, "pharmacyBatchRecalls"},
    {"POST", "/api/pharmacy/batch-recalls", create_record_adapter, none, "pharmacyBatchRecalls"},
    {"GET", "/api/pharmacy/claims", list_collection_adapter, none, "pharmacyClaims"},
    {"POST", "/api/pharmacy/claims", create_record_adapter, none, "pharmacyClaims"},
    {"GET", "/api/pharmacy/cold-chain-logs", list_collection_adapter, none,
     "pharmacyColdChainLogs"},
    {"POST", "/api/pharmacy/cold-chain-logs", create_record_adapter, none,
     "pharmacyColdChainLogs"},
    {"GET", "/api/pharmacy/controlled-approvals", list_collection_adapter, none,
     "pharmacyControlledApprovals"},
    {"POST", "/api/pharmacy/controlled-approvals", create_record_adapter, none,
     "pharmacyControlledApprovals"},
    {"GET", "/api/pharmacy/dashboard", with_state<pharmacy_dashboard>},
    // The safety check before a dispense reads these rules.
    {"POST", "/api/pharmacy/drug-interaction-rules", create_record_adapter, manager,
     "pharmacyDrugInteractionRules"},
    {"GET", "/api/pharmacy/formulary", list_collection_adapter, none, "pharmacyFormularyEntries"},
    // What a patient's cover dispenses, as the interaction rules: a manager's.
    {"POST", "/api/pharmacy/formulary", create_record_adapter, manager, "pharmacyFormularyEntries"},
    {"GET", "/api/pharmacy/payers", list_collection_adapter, none, "pharmacyInsurancePayers"},
    {"POST", "/api/pharmacy/payers", create_record_adapter, none, "pharmacyInsurancePayers"},
    {"GET", "/api/pharmacy/patient-safety/{customerId}", patient_safety_route},
    // The safety check before a dispense reads a patient's allergies, medications and pregnancy:
    // taking one off would let a dangerous dispense pass.
    {"POST", "/api/pharmacy/patient-safety/{customerId}/allergies", patient_allergy_route, manager},
    {"PUT", "/api/pharmacy/patient-safety/{customerId}/profile", patient_profile_route, manager},
    {"GET", "/api/pharmacy/refill-reminders", list_collection_adapter, none,
     "pharmacyRefillReminders"},
    {"POST", "/api/pharmacy/refill-reminders", create_record_adapter, none,
     "pharmacyRefillReminders"},
    {"GET", "/api/pharmacy/reports/expiring-stock", list_collection_adapter, none, "batches"},
    {"POST", "/api/pharmacy/safety-check", with_request<pharmacy_safety_check>},
    {"GET", "/api/pharmacy/substitutions", with_request<list_drug_substitutions>},
    {"POST", "/api/prescriptions", create_record_adapter, none, "prescriptions"},
    {"GET", "/api/prescriptions/by-customer/{customerId}", list_by_field_adapter, none,
     "prescriptions", "customerId"},
    {"GET", "/api/prescriptions/{id}", get_collection_record, none, "prescriptions"},
    {"POST", "/api/prescriptions/{id}/attach-order", attach_order_route},
    // Salon and appointments
    {"GET", "/api/appointments", list_collection_adapter, none, "appointments"},
    {"POST", "/api/appointments", create_salon_booking, cashier, "appointments"},
    {"GET", "/api/appointments/{id}", get_collection_record, none, "appointments"},
    {"PUT", "/api/appointments/{id}", update_salon_booking, cashier, "appointments"},
    {"PATCH", "/api/appointments/{id}/status", set_status_adapter, none, "appointments"},
    {"GET", "/api/salon/calendar", with_state<get_salon_calendar>},
    {"POST", "/api/salon/customer-packages/{id}/decrement",
     with_request_and_path_id<redeem_package_session>},
    {"GET", "/api/salon/customers/{customerId}/packages", list_by_field_adapter, none,
     "salonCustomerPackages", "customerId"},
    {"GET", "/api/salon/packages", list_collection_adapter, none, "salonPackages"},
    // A package's price and sessions are what a customer pays for a visit.
    {"POST", "/api/salon/packages", create_record_adapter, manager, "salonPackages"},
    // Selling sessions without a sale is a manager's.
    {"POST", "/api/salon/packages/{id}/purchase", with_request_and_path_id<purchase_salon_package>,
     manager},
    {"POST", "/api/salon/staff/schedules", create_record_adapter, manager, "salonStaffSchedules"},
    {"POST", "/api/salon/staff/time-off", create_record_adapter, manager, "salonStaffTimeOff"},
    {"GET", "/api/salon/staff/{staffId}/schedules", list_by_field_adapter, none,
     "salonStaffSchedules", "staffId"},
    // Hotel
    {"POST", "/api/hotel/folios/open", with_request<open_hotel_folio>},
    {"GET", "/api/hotel/folios/{id}", get_collection_record, none, "hotelFolios"},
    {"POST", "/api/hotel/folios/{id}/charge", folio_entry_route, none, "charges"},
    {"POST", "/api/hotel/folios/{id}/payment", folio_entry_route, none, "payments"},
    {"POST", "/api/hotel/folios/{id}/settle", fixed_status_adapter, none, "hotelFolios",
     "Settled"},
    {"GET", "/api/hotel/housekeeping", list_collection_adapter, none, "hotelHousekeeping"},
    {"POST", "/api/hotel/housekeeping", create_record_adapter, none, "hotelHousekeeping"},
    {"POST", "/api/hotel/housekeeping/{id}/complete", fixed_status_adapter, none,
     "hotelHousekeeping", "Completed"},
    {"POST", "/api/hotel/housekeeping/{id}/start", fixed_status_adapter, none,
     "hotelHousekeeping", "InProgress"},
    {"GET", "/api/hotel/rate-plans", list_collection_adapter, none, "hotelRatePlans"},
    // Rate plans, room types and rooms price a stay; the front desk books against them.
    {"POST", "/api/hotel/rate-plans", create_record_adapter, manager, "hotelRatePlans"},
    {"GET", "/api/hotel/reservations", list_collection_adapter, none, "hotelReservations"},
    {"POST", "/api/hotel/reservations", create_record_adapter, none, "hotelReservations"},
    {"GET", "/api/hotel/reservations/availability", with_state<list_hotel_rooms>},
    {"GET", "/api/hotel/reservations/{id}", get_collection_record, none, "hotelReservations"},
    {"POST", "/api/hotel/reservations/{id}/assign-room",
     with_request_and_path_id<assign_reservation_room>},
    {"POST", "/api/hotel/reservations/{id}/status", set_status_adapter, none,
     "hotelReservations"},
    {"GET", "/api/hotel/room-types", list_collection_adapter, none, "hotelRoomTypes"},
    {"POST", "/api/hotel/room-types", create_record_adapter, manager, "hotelRoomTypes"},
    {"GET", "/api/hotel/rooms", list_collection_adapter, none, "hotelRooms"},
    {"POST", "/api/hotel/rooms", create_record_adapter, manager, "hotelRooms"},
    {"POST", "/api/hotel/rooms/{id}/status", set_status_adapter, none, "hotelRooms"},
    // Invoicing
    {"GET", "/api/invoices", list_collection_adapter, none, "invoices"},
    {"POST", "/api/invoices", create_invoice_route},
    {"GET", "/api/invoices/recurring", list_collection_adapter, none, "recurringInvoices"},
    // A template bills a customer again and again without anyone at the till.
    {"POST", "/api/invoices/recurring", create_record_adapter, manager, "recurringInvoices"},
    {"POST", "/api/invoices/recurring/{id}/generate-now", generate_recurring_invoice_route,
     manager},
    {"GET", "/api/invoices/reports/summary", invoices_summary_route},
    {"GET", "/api/invoices/{id}", get_collection_record, none, "invoices"},
    {"POST", "/api/invoices/{id}/mark-sent", fixed_status_adapter, none, "invoices", "Sent"},
    {"POST", "/api/invoices/{id}/payments", invoice_payment_route},
    {"POST", "/api/invoices/{id}/void", fixed_status_adapter, permission, "invoices", "Voided", 0,
     kApproveVoid},
    {"POST", "/api/invoicing/balance-adjustments", create_record_adapter, manager,
     "customerBalanceAdjustments"},
    {"GET", "/api/invoicing/dashboard/phase14", invoicing_dashboard_route},
    {"GET", "/api/invoicing/documents", list_collection_adapter, none, "invoicingDocuments"},
    {"POST", "/api/invoicing/documents", create_record_adapter, none, "invoicingDocuments"},
    {"GET", "/api/invoicing/documents/{id}", get_collection_record, none, "invoicingDocuments"},
    {"POST", "/api/invoicing/documents/{id}/approve", fixed_status_adapter, none,
     "invoicingDocuments", "approved"},
    {"POST", "/api/invoicing/documents/{id}/convert-to-invoice", convert_invoicing_document_route},
    {"POST", "/api/invoicing/documents/{id}/status", invoicing_document_status_route},
    {"GET", "/api/invoicing/reports/customer-statement/{customerId}", customer_statement_route},
    // Hospital
    {"GET", "/api/hospital/admissions", with_state<list_hospital_admissions>},
    {"POST", "/api/hospital/admissions", with_request<admit_patient>},
    {"POST", "/api/hospital/admissions/{id}/discharge",
     with_request_and_path_id<discharge_admission>, manager},
    {"GET", "/api/hospital/billable-services", list_collection_adapter, none,
     "hospitalBillableServices"},
    {"GET", "/api/hospital/clinical-orders", with_request<list_clinical_orders>},
    {"POST", "/api/hospital/clinical-orders", with_request<create_clinical_order>},
    {"POST", "/api/hospital/billable-services", create_record_adapter, none,
     "hospitalBillableServices"},
    {"GET", "/api/hospital/clinical-tasks", list_collection_adapter, none,
     "hospitalClinicalTasks"},
    {"POST", "/api/hospital/clinical-tasks", create_record_adapter, none,
     "hospitalClinicalTasks"},
    {"GET", "/api/hospital/dashboard", hospital_dashboard},
    {"GET", "/api/hospital/discharge-bills", list_collection_adapter, none,
     "hospitalDischargeBills"},
    {"GET", "/api/hospital/encounters", with_state<list_hospital_encounters>},
    {"POST", "/api/hospital/encounters", with_request<create_encounter>},
    {"GET", "/api/hospital/patients", with_state<list_hospital_patients>},
    {"POST", "/api/hospital/patients", with_request<create_hospital_patient>},
    {"GET", "/api/hospital/patients/{id}", with_path_id<get_hospital_patient>},
    {"POST", "/api/hospital/discharge-bills", create_record_adapter, none,
     "hospitalDischargeBills"},
    {"GET", "/api/hospital/payer-claims", list_collection_adapter, none, "hospitalPayerClaims"},
    {"POST", "/api/hospital/payer-claims", create_record_adapter, none, "hospitalPayerClaims"},
    {"GET", "/api/hospital/privacy-audits", list_collection_adapter, none,
     "hospitalPrivacyAudits"},
    {"POST", "/api/hospital/privacy-audits", create_record_adapter, none,
     "hospitalPrivacyAudits"},
    {"GET", "/api/hospital/queue-tokens", list_collection_adapter, none, "hospitalQueueTokens"},
    {"POST", "/api/hospital/queue-tokens", create_record_adapter, none, "hospitalQueueTokens"},
    {"GET", "/api/hospital/service-catalog", list_collection_adapter, none,
     "hospitalServiceCatalogItems"},
    {"GET", "/api/hospital/wards", with_state<list_hospital_wards>},
    // Wards and beds are the hospital's structure; the service catalogue its price list.
    {"POST", "/api/hospital/wards", with_request<create_hospital_ward>, manager},
    {"GET", "/api/hospital/wards/{id}/beds", with_path_id<list_ward_beds>},
    {"POST", "/api/hospital/wards/{id}/beds", with_request_and_path_id<create_ward_bed>, manager},
    {"POST", "/api/hospital/service-catalog", create_record_adapter, manager,
     "hospitalServiceCatalogItems"},
    // Inventory
    {"GET", "/api/inventory/recalls", list_collection_adapter, none, "recalls"},
    permission_row("POST", "/api/inventory/recalls", create_recall, kManageInventory),
    {"GET", "/api/inventory/recalls/{id}", get_collection_record, none, "recalls"},
    {"GET", "/api/inventory/reorder-suggestions", list_collection_adapter, none,
     "reorderSuggestions"},
    permission_record_row("POST", "/api/inventory/reorder-suggestions", create_record_adapter,
                          "reorderSuggestions", kManageInventory),
    permission_row("POST", "/api/inventory/reorder-suggestions/generate",
                   generate_reorder_suggestions, kManageInventory),
    permission_row("POST", "/api/inventory/reorder-suggestions/{id}/dismiss",
                   dismiss_reorder_suggestion, kManageInventory),
    {"GET", "/api/inventory/reservations", list_collection_adapter, none,
     "inventoryReservations"},
    permission_record_row("POST", "/api/inventory/reservations", create_record_adapter,
                          "inventoryReservations", kManageInventory),
    {"GET", "/api/inventory/stocktakes", list_collection_adapter, none, "stocktakes"},
    {"GET", "/api/inventory/stocktakes/{id}", get_collection_record, none, "stocktakes"},
    permission_row("POST", "/api/inventory/stocktakes", create_stocktake, kManageInventory),
    permission_row("PUT", "/api/inventory/stocktakes/{id}/lines", save_stocktake_lines,
                   kManageInventory),
    {"POST", "/api/inventory/stocktakes/{id}/post", fixed_stocktake_status, permission, "posted",
     nullptr, 0, kApproveStockAdjustment},
    // The status route; setting "posted" through it posts as the row above does.
    permission_row("POST", "/api/inventory/stocktakes/{id}/status", post_stocktake,
                   kManageInventory),
    {"GET", "/api/inventory/supplier-catalog", list_collection_adapter, none,
     "supplierCatalogItems"},
    permission_record_row("PUT", "/api/inventory/supplier-catalog", create_record_adapter,
                          "supplierCatalogItems", kManageInventory),
    {"GET", "/api/inventory/wastage", list_collection_adapter, none, "wastageLogs"},
    permission_record_row("POST", "/api/inventory/wastage", create_record_adapter, "wastageLogs",
                          kManageInventory),
    // Campaigns, loyalty and notifications: the customers screen saves a new programme under an
    // id it made, so a save creates what it does not find.
    {"GET", "/api/campaigns", list_collection_adapter, none, "campaignRules"},
    permission_record_row("PUT", "/api/campaigns/{id}", save_record_adapter, "campaignRules",
                          kManagePromotions),
    {"GET", "/api/loyalty/rules", list_collection_adapter, none, "loyaltyRules"},
    permission_record_row("PUT", "/api/loyalty/rules/{id}", save_record_adapter, "loyaltyRules",
                          kManagePromotions),
    {"GET", "/api/loyalty/tiers", list_collection_adapter, none, "loyaltyTiers"},
    permission_record_row("PUT", "/api/loyalty/tiers/{id}", save_record_adapter, "loyaltyTiers",
                          kManagePromotions),
    {"GET", "/api/notifications/templates", list_collection_adapter, none,
     "notificationTemplates"},
    // The words every message to a customer is sent in.
    {"PUT", "/api/notifications/templates/{id}", save_record_adapter, manager,
     "notificationTemplates"},
};

}  // namespace

// The span takes its length from the array, so a new row is served without a count to update, and
// the array has static storage, so the view stays valid for the life of the program. Two literal
// paths also fit an {id} row and stand before it: /api/hotel/reservations/availability and
// /api/invoices/recurring. Keep that order, since a lookup that takes the first fit would
// otherwise read "availability" as a reservation's id. The stocktake post row is unusual in that
// its `arg` is the status "posted", not a collection key.
std::span<const RouteRow> industry_routes() { return kRoutes; }

}  // namespace pos
