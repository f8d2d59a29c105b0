// The routes of the industry modules: restaurant, pharmacy, salon, hotel, invoicing, hospital.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/modifiers/for-product/{productId}", not_ported},  // list_modifiers_for_products
    {"POST", "/api/modifiers/for-products", not_ported},  // modifier_groups_for_products
    {"GET", "/api/modifiers/for-products/{productId}", not_ported},  // list_modifiers_for_products
    {"DELETE", "/api/modifiers/groups/{id}/modifiers/{modifierId}", not_ported},  // delete_modifier
    {"POST", "/api/restaurant/floor-areas", not_ported, manager, "floorAreas", nullptr,
     kRestaurantRouter},  // create_collection_record
    {"PATCH", "/api/restaurant/floor-areas/{id}", not_ported, manager, "floorAreas", nullptr,
     kRestaurantRouter | kNoSyncWake},  // update_collection_record
    {"GET", "/api/restaurant/menu-boards", not_ported},  // list_menu_boards
    {"POST", "/api/restaurant/menu-boards", not_ported},  // create_menu_board
    {"GET", "/api/restaurant/menu-boards/{id}", not_ported},  // get_menu_board
    {"PUT", "/api/restaurant/menu-boards/{id}", not_ported},  // update_menu_board
    {"DELETE", "/api/restaurant/menu-boards/{id}", not_ported},  // delete_menu_board
    {"POST", "/api/restaurant/menu-boards/{id}/activate", not_ported},  // activate_menu_board
    {"GET", "/api/restaurant/reports/food-cost", food_cost_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"GET", "/api/restaurant/reports/tips-by-method", tips_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables", not_ported, none, "tables", nullptr,
     kRestaurantRouter},  // create_collection_record
    {"POST", "/api/tables/merge", table_merge_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/move", no_content_route, none, nullptr, nullptr, kRestaurantRouter},
    {"POST", "/api/tables/split", table_split_route, none, nullptr, nullptr, kRestaurantRouter},
    {"PATCH", "/api/tables/{id}/layout", not_ported, manager,
     "tables"},  // update_collection_record
    {"PATCH", "/api/tables/{id}/status", not_ported, none,
     "tables"},  // set_collection_record_status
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
    // Invoicing
    {"GET", "/api/invoicing/dashboard/phase14", not_ported},  // invoicing_dashboard
    {"POST", "/api/invoicing/documents", not_ported, none,
     "invoicingDocuments"},  // create_collection_record
    {"POST", "/api/invoicing/documents/{id}/approve", not_ported, none, "invoicingDocuments",
     "approved"},  // write_collection_status
    {"POST", "/api/invoicing/documents/{id}/convert-to-invoice",
     not_ported},  // convert_invoicing_document
    {"POST", "/api/invoicing/documents/{id}/status", not_ported},  // set_invoicing_document_status
};

}  // namespace

std::span<const RouteRow> industry_module_routes() { return kRoutes; }

}  // namespace pos
