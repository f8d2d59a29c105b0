// The sync routes.
#include "core/sync/sync_routes.h"

#include "core/sync/cloud_health.h"
#include "core/sync/sync_conflicts.h"
#include "core/sync/sync_credential_route.h"
#include "core/sync/sync_status.h"

namespace pos {
namespace {

using enum RouteGuard;

// The sync screen is open to every signed-in user; only a forced cycle asks for its permission.
constexpr RouteRow kRoutes[] = {
    {"GET", "/api/sync/conflicts", list_sync_conflicts},
    {"POST", "/api/sync/conflicts/{id}/{action}", resolve_sync_conflict, none, nullptr, nullptr,
     kSyncConflictMatcher},
    {"GET", "/api/sync/credential", get_sync_credential},
    permission_row("POST", "/api/sync/force", force_sync, "sync.retry.force"),
    {"GET", "/api/sync/health", get_sync_health},
    {"GET", "/api/sync/status", get_sync_status},
};

}  // namespace

std::span<const RouteRow> sync_routes() { return kRoutes; }

}  // namespace pos
