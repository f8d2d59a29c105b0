#pragma once
// What the sync engine's threads share beside the store, carried by the API state (ApiState::sync)
// so that every handler and every thread it starts reaches the same services. The start-up hands
// in the LAN cluster's answers and the reader of the login session and runtime configuration;
// tests hand in their own.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/sync/lan_services.h"

namespace pos {

// What a sync call needs of the login session and the runtime configuration, which modules above
// this one keep; read afresh on every call.
struct SyncCloudSession {
  std::optional<std::string> access_token;  // none when nobody is signed in or the session is unreadable
  std::optional<std::string> pos_api_url;   // the runtime configuration's, else POS_API_URL; untrimmed
  std::optional<std::string> tenant_id;     // the runtime configuration's
};

struct SyncRuntime {
  std::shared_ptr<const LanServices> lan = standalone_lan_services();  // never null
  // The onboarding module's reader, which the start-up hands in.
  std::function<SyncCloudSession(const ApiState&)> read_cloud_session;
};

// The LAN services of the state's sync runtime; a till without one answers alone.
const LanServices& lan_services(const ApiState& state);
// The session through the state's sync runtime; without a reader, an empty one (nobody signed in,
// no cloud).
SyncCloudSession sync_cloud_session(const ApiState& state);

}  // namespace pos
