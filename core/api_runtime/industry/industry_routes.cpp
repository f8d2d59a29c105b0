#include "core/api_runtime/industry/industry_routes.h"

#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

using enum RouteGuard;

// One record of the row's collection by its path id: 200 with it, or 404 with an empty body.
ApiResponse get_collection_record(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  return record_or_404_response(state, args.arg, args.param("id"));
}

constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/tables/{id}", get_collection_record, none, "tables"},
    // Pharmacy
    {"GET", "/api/prescriptions/{id}", get_collection_record, none, "prescriptions"},
    // Salon and appointments
    {"GET", "/api/appointments/{id}", get_collection_record, none, "appointments"},
    // Hotel
    {"GET", "/api/hotel/folios/{id}", get_collection_record, none, "hotelFolios"},
    {"GET", "/api/hotel/reservations/{id}", get_collection_record, none, "hotelReservations"},
    // Invoicing
    {"GET", "/api/invoices/{id}", get_collection_record, none, "invoices"},
    {"GET", "/api/invoicing/documents/{id}", get_collection_record, none, "invoicingDocuments"},
    // Inventory
    {"GET", "/api/inventory/recalls/{id}", get_collection_record, none, "recalls"},
    {"GET", "/api/inventory/stocktakes/{id}", get_collection_record, none, "stocktakes"},
};

}  // namespace

std::span<const RouteRow> industry_routes() { return kRoutes; }

}  // namespace pos
