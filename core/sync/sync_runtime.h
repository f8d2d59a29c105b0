#pragma once
// What the sync engine's threads share beside the store, carried by the API state (ApiState::sync)
// so that every handler and every thread it starts reaches the same services. The start-up hands
// in the LAN cluster's answers; tests hand in their own.
#include <memory>

#include "core/api_runtime/api_types.h"
#include "core/sync/lan_services.h"

namespace pos {

struct SyncRuntime {
  std::shared_ptr<const LanServices> lan = standalone_lan_services();  // never null
};

// The LAN services of the state's sync runtime; a till without one answers alone.
const LanServices& lan_services(const ApiState& state);

}  // namespace pos
