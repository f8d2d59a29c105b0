// The sync routes; the rows whose handlers are not built yet answer 501.
#include "core/sync/sync_routes.h"

#include "core/sync/cloud_health.h"
#include "core/sync/sync_credential_route.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    {"GET", "/api/sync/conflicts", not_ported},  // list_sync_conflicts
    {"POST", "/api/sync/conflicts/{id}/{action}", not_ported, none, nullptr, nullptr,
     kSyncConflictMatcher},  // resolve_sync_conflict
    {"GET", "/api/sync/credential", get_sync_credential},
    {"POST", "/api/sync/force", not_ported},  // force_sync
    {"GET", "/api/sync/health", get_sync_health},
    {"GET", "/api/sync/status", not_ported},  // get_sync_status
};

}  // namespace

std::span<const RouteRow> sync_routes() { return kRoutes; }

}  // namespace pos
