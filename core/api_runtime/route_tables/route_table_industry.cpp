// The routes of the industry modules: restaurant, pharmacy, salon, hotel, invoicing, hospital.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/restaurant/reports/food-cost", food_cost_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"GET", "/api/restaurant/reports/tips-by-method", tips_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables/merge", table_merge_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/move", no_content_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/split", table_split_route, none, nullptr, nullptr, kRestaurantRouter},
    // Pharmacy
    {"GET", "/api/pharmacy/reports/controlled-substances-log", empty_list_route},
    {"GET", "/api/pharmacy/reports/prescriptions-by-doctor", empty_list_route},
    {"GET", "/api/pharmacy/reports/sales-by-category", empty_list_route},
    // Salon and appointments
    {"GET", "/api/salon/calendar", not_ported},  // get_salon_calendar
    {"POST", "/api/salon/calendar/check-overlap", overlap_check_route},
    {"POST", "/api/salon/customer-packages/{id}/decrement", not_ported},  // redeem_package_session
    {"POST", "/api/salon/packages/{id}/purchase", not_ported},  // purchase_salon_package
    {"POST", "/api/salon/staff/schedules", not_ported, none,
     "salonStaffSchedules"},  // create_collection_record
    {"POST", "/api/salon/staff/time-off", not_ported, none,
     "salonStaffTimeOff"},  // create_collection_record
    // Hotel
    {"POST", "/api/hotel/folios/open", not_ported},  // open_hotel_folio
    {"POST", "/api/hotel/folios/{id}/charge", not_ported, none, "charges"},  // add_folio_entry
    {"POST", "/api/hotel/folios/{id}/payment", not_ported, none, "payments"},  // add_folio_entry
    {"GET", "/api/hotel/reservations/availability", not_ported},  // list_hotel_rooms
    {"POST", "/api/hotel/reservations/{id}/assign-room", not_ported},  // assign_reservation_room
};

}  // namespace

std::span<const RouteRow> industry_module_routes() { return kRoutes; }

}  // namespace pos
