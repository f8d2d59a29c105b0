// The sales-side routes whose handlers are not built yet: reports. Each answers 501 until its
// family's own table takes the row over; the built orders, returns, promotions, parked carts, the
// order pad, the kitchen display, register sessions, gift cards, providers, settlements and
// payments live in orders_routes.cpp and payments_routes.cpp, the customers, loyalty and
// notifications in customer_routes.cpp, the payment reports in reports_routes.cpp, the fiscal
// routes in fbr_routes.cpp.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Reports
    {"GET", "/api/reports/commissions", empty_list_route},
};

}  // namespace

std::span<const RouteRow> sales_customer_routes() { return kRoutes; }

}  // namespace pos
