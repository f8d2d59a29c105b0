#include "core/api_runtime/industry/industry_routes.h"

#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

using enum RouteGuard;

// One record of the row's collection by its path id: 200 with it, or 404 with an empty body.
ApiResponse get_collection_record(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  return record_or_404_response(state, args.arg, args.param("id"));
}

// A row's `arg` is its collection key; `arg2` the filter field (its value is the path parameter
// of that name) or the fixed status it writes.
constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/modifiers/groups", list_collection_adapter, none, "modifierGroups", nullptr,
     kRestaurantRouter},
    {"GET", "/api/restaurant/floor-areas/location/{locationId}", list_by_field_adapter, none,
     "floorAreas", "locationId", kRestaurantRouter | kEnsureFloorAreaSchema | kNoSyncWake},
    {"DELETE", "/api/restaurant/floor-areas/{id}", delete_record_adapter, manager, "floorAreas",
     nullptr, kRestaurantRouter | kNoSyncWake},
    {"GET", "/api/tables/location/{locationId}", list_by_field_adapter, none, "tables",
     "locationId"},
    {"GET", "/api/tables/{id}", get_collection_record, none, "tables"},
    {"DELETE", "/api/tables/{id}", delete_record_adapter, manager, "tables"},
    // Pharmacy
    {"GET", "/api/batches/by-product/{productId}", list_by_field_adapter, none, "batches",
     "productId"},
    {"GET", "/api/batches/expiring", list_collection_adapter, none, "batches"},
    {"GET", "/api/pharmacy/batch-recalls", list_collection_adapter, none, "pharmacyBatchRecalls"},
    {"GET", "/api/pharmacy/claims", list_collection_adapter, none, "pharmacyClaims"},
    {"GET", "/api/pharmacy/cold-chain-logs", list_collection_adapter, none,
     "pharmacyColdChainLogs"},
    {"GET", "/api/pharmacy/controlled-approvals", list_collection_adapter, none,
     "pharmacyControlledApprovals"},
    {"GET", "/api/pharmacy/formulary", list_collection_adapter, none, "pharmacyFormularyEntries"},
    {"GET", "/api/pharmacy/payers", list_collection_adapter, none, "pharmacyInsurancePayers"},
    {"GET", "/api/pharmacy/refill-reminders", list_collection_adapter, none,
     "pharmacyRefillReminders"},
    {"GET", "/api/pharmacy/reports/expiring-stock", list_collection_adapter, none, "batches"},
    {"GET", "/api/prescriptions/by-customer/{customerId}", list_by_field_adapter, none,
     "prescriptions", "customerId"},
    {"GET", "/api/prescriptions/{id}", get_collection_record, none, "prescriptions"},
    // Salon and appointments
    {"GET", "/api/appointments", list_collection_adapter, none, "appointments"},
    {"POST", "/api/appointments", create_record_adapter, none, "appointments"},
    {"GET", "/api/appointments/{id}", get_collection_record, none, "appointments"},
    {"PUT", "/api/appointments/{id}", update_record_adapter, none, "appointments"},
    {"PATCH", "/api/appointments/{id}/status", set_status_adapter, none, "appointments"},
    {"GET", "/api/salon/customers/{customerId}/packages", list_by_field_adapter, none,
     "salonCustomerPackages", "customerId"},
    {"GET", "/api/salon/packages", list_collection_adapter, none, "salonPackages"},
    {"POST", "/api/salon/packages", create_record_adapter, none, "salonPackages"},
    {"GET", "/api/salon/staff/{staffId}/schedules", list_by_field_adapter, none,
     "salonStaffSchedules", "staffId"},
    // Hotel
    {"GET", "/api/hotel/folios/{id}", get_collection_record, none, "hotelFolios"},
    {"POST", "/api/hotel/folios/{id}/settle", fixed_status_adapter, none, "hotelFolios",
     "Settled"},
    {"GET", "/api/hotel/housekeeping", list_collection_adapter, none, "hotelHousekeeping"},
    {"POST", "/api/hotel/housekeeping", create_record_adapter, none, "hotelHousekeeping"},
    {"POST", "/api/hotel/housekeeping/{id}/complete", fixed_status_adapter, none,
     "hotelHousekeeping", "Completed"},
    {"POST", "/api/hotel/housekeeping/{id}/start", fixed_status_adapter, none,
     "hotelHousekeeping", "InProgress"},
    {"GET", "/api/hotel/rate-plans", list_collection_adapter, none, "hotelRatePlans"},
    {"POST", "/api/hotel/rate-plans", create_record_adapter, none, "hotelRatePlans"},
    {"GET", "/api/hotel/reservations", list_collection_adapter, none, "hotelReservations"},
    {"POST", "/api/hotel/reservations", create_record_adapter, none, "hotelReservations"},
    {"GET", "/api/hotel/reservations/{id}", get_collection_record, none, "hotelReservations"},
    {"POST", "/api/hotel/reservations/{id}/status", set_status_adapter, none,
     "hotelReservations"},
    {"GET", "/api/hotel/room-types", list_collection_adapter, none, "hotelRoomTypes"},
    {"POST", "/api/hotel/room-types", create_record_adapter, none, "hotelRoomTypes"},
    {"GET", "/api/hotel/rooms", list_collection_adapter, none, "hotelRooms"},
    {"POST", "/api/hotel/rooms", create_record_adapter, none, "hotelRooms"},
    {"POST", "/api/hotel/rooms/{id}/status", set_status_adapter, none, "hotelRooms"},
    // Invoicing
    {"GET", "/api/invoices", list_collection_adapter, none, "invoices"},
    {"GET", "/api/invoices/recurring", list_collection_adapter, none, "recurringInvoices"},
    {"GET", "/api/invoices/{id}", get_collection_record, none, "invoices"},
    {"GET", "/api/invoicing/documents", list_collection_adapter, none, "invoicingDocuments"},
    {"GET", "/api/invoicing/documents/{id}", get_collection_record, none, "invoicingDocuments"},
    // Hospital
    {"GET", "/api/hospital/billable-services", list_collection_adapter, none,
     "hospitalBillableServices"},
    {"GET", "/api/hospital/clinical-tasks", list_collection_adapter, none,
     "hospitalClinicalTasks"},
    {"GET", "/api/hospital/discharge-bills", list_collection_adapter, none,
     "hospitalDischargeBills"},
    {"GET", "/api/hospital/payer-claims", list_collection_adapter, none, "hospitalPayerClaims"},
    {"GET", "/api/hospital/privacy-audits", list_collection_adapter, none,
     "hospitalPrivacyAudits"},
    {"GET", "/api/hospital/queue-tokens", list_collection_adapter, none, "hospitalQueueTokens"},
    {"GET", "/api/hospital/service-catalog", list_collection_adapter, none,
     "hospitalServiceCatalogItems"},
    // Inventory
    {"GET", "/api/inventory/recalls", list_collection_adapter, none, "recalls"},
    {"GET", "/api/inventory/recalls/{id}", get_collection_record, none, "recalls"},
    {"GET", "/api/inventory/reorder-suggestions", list_collection_adapter, none,
     "reorderSuggestions"},
    {"GET", "/api/inventory/reservations", list_collection_adapter, none,
     "inventoryReservations"},
    {"GET", "/api/inventory/stocktakes", list_collection_adapter, none, "stocktakes"},
    {"GET", "/api/inventory/stocktakes/{id}", get_collection_record, none, "stocktakes"},
    {"GET", "/api/inventory/supplier-catalog", list_collection_adapter, none,
     "supplierCatalogItems"},
    {"GET", "/api/inventory/wastage", list_collection_adapter, none, "wastageLogs"},
    // Campaigns, loyalty and notifications
    {"GET", "/api/campaigns", list_collection_adapter, none, "campaignRules"},
    {"GET", "/api/loyalty/rules", list_collection_adapter, none, "loyaltyRules"},
    {"GET", "/api/loyalty/tiers", list_collection_adapter, none, "loyaltyTiers"},
    {"GET", "/api/notifications/templates", list_collection_adapter, none,
     "notificationTemplates"},
};

}  // namespace

std::span<const RouteRow> industry_routes() { return kRoutes; }

}  // namespace pos
