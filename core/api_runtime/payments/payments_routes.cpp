// The payments routes that are built; the other sales and payment rows still answer 501 from
// core/api_runtime/route_tables/route_table_sales.cpp.
#include "core/api_runtime/payments/payments_routes.h"

#include "core/api_runtime/payments/cash_movements.h"
#include "core/api_runtime/payments/register_close_out.h"
#include "core/api_runtime/payments/register_sessions.h"

namespace pos {
namespace {

constexpr RouteRow kRoutes[] = {
    // Register sessions
    {"GET", "/api/registersessions/current", get_current_register_session},
    {"POST", "/api/registersessions/open", open_register_session},
    {"GET", "/api/registersessions/recent", list_recent_register_sessions},
    permission_row("POST", "/api/registersessions/{id}/cash-movements", record_cash_movement,
                   "cash.movement.create"),
    {"POST", "/api/registersessions/{id}/close", close_register_session},
};

}  // namespace

std::span<const RouteRow> payments_routes() { return kRoutes; }

}  // namespace pos
