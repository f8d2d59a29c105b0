#pragma once
// The LAN cluster's answers to the sync engine, as the start-up hands them to the sync runtime.
#include <memory>

#include "core/lan/transport/lan_routes.h"
#include "core/sync/lan_services.h"

namespace pos {

// `hooks` are what the LAN listener's routes answer with (the start-up fills them).
std::shared_ptr<const LanServices> lan_sync_services(LanRouteHooks hooks);

// The listener step of a background round: with `lan.enabled` exactly "true", a stored LAN
// identity and a certificate not yet past its notAfter, starts the listener unless one runs.
void start_lan_listener_thread(const ApiState& state, const LanRouteHooks& hooks);

}  // namespace pos
