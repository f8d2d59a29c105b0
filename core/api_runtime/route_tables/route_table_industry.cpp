// The routes of the industry modules: restaurant, pharmacy, salon, hotel, invoicing, hospital.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

// The restaurant rows carry a flag so that a restaurant till answers them before the main
// dispatcher. Flags are the seventh column, hence the none and two nulls before them; without
// these the flag would land in the guard column and not compile. The pharmacy and salon rows need
// only the defaults.
constexpr RouteRow kRoutes[] = {
    // Restaurant
    {"GET", "/api/restaurant/reports/food-cost", food_cost_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"GET", "/api/restaurant/reports/tips-by-method", tips_report_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables/merge", table_merge_not_built_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables/move", table_move_not_built_route, none, nullptr, nullptr,
     kRestaurantRouter},
    {"POST", "/api/tables/split", table_split_route, none, nullptr, nullptr, kRestaurantRouter},
    // Pharmacy
    {"GET", "/api/pharmacy/reports/controlled-substances-log", empty_list_route},
    {"GET", "/api/pharmacy/reports/prescriptions-by-doctor", empty_list_route},
    {"GET", "/api/pharmacy/reports/sales-by-category", empty_list_route},
    // Salon and appointments
    {"POST", "/api/salon/calendar/check-overlap", overlap_check_route},
};

}  // namespace

// A view of constant rows that last as long as the program, so nothing is copied or freed.
std::span<const RouteRow> industry_module_routes() { return kRoutes; }

}  // namespace pos
