// The sales-side routes whose handlers are not built yet: fiscal and reports. Each answers 501
// until its family's own table takes the row over; the built orders, returns, promotions, parked
// carts, the order pad, the kitchen display, register sessions, gift cards, providers, settlements
// and payments live in orders_routes.cpp and payments_routes.cpp, the customers, loyalty and
// notifications in customer_routes.cpp, the payment reports in reports_routes.cpp.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Fiscal
    {"GET", "/api/fbr/health", not_ported},  // fbr_health_route
    {"GET", "/api/fbr/orders/{orderId}", not_ported},  // get_fiscal_order_status
    {"POST", "/api/fbr/orders/{orderId}/retry", not_ported},  // retry_fbr_order_route
    {"POST", "/api/fbr/pending/retry", not_ported},  // retry_pending_fbr_route
    {"POST", "/api/fbr/returns/{returnId}/credit-note", not_ported},  // record_credit_note_status
    // Reports
    {"GET", "/api/reports/commissions", empty_list_route},
};

}  // namespace

std::span<const RouteRow> sales_customer_routes() { return kRoutes; }

}  // namespace pos
