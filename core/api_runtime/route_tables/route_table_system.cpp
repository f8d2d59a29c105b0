// The routes of health and meta, settings, audit, hardware, images and system whose families are
// not built yet; a family that is built takes its rows into its own table.
#include "core/api_runtime/core_answers.h"
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

ApiResponse api_meta_route(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  return get_api_meta(state);
}

constexpr RouteRow kRoutes[] = {
    // Health and meta
    {"GET", "/api/health", health_route},
    {"GET", "/api/health/detail", health_detail_route},
    {"GET", "/api/health/meta", health_meta_route},
    {"GET", "/api/meta", api_meta_route},
    {"GET", "/health", health_route},
    // Settings, audit, hardware, images and system
    {"POST", "/api/hardware/barcode/lookup", barcode_lookup_route},
    permission_row("POST", "/api/hardware/drawer/open", drawer_open_route, "cash.drawer.open"),
    {"POST", "/api/hardware/printer/detect", printer_detect_route},
    {"POST", "/api/hardware/printer/test", printer_test_route},
};

}  // namespace

std::span<const RouteRow> system_access_routes() { return kRoutes; }

}  // namespace pos
