#pragma once
// The sync engine's view of the login session and the runtime configuration (SyncCloudSession),
// which the start-up hands to the sync runtime.
#include "core/api_runtime/api_types.h"
#include "core/sync/sync_runtime.h"

namespace pos {

// The "auth" document's access token (none when it cannot be read), and the runtime configuration's
// POS API URL (else POS_API_URL) and tenant id; an unreadable onboarding document reads as the
// default one.
SyncCloudSession read_sync_cloud_session(const ApiState& state);

}  // namespace pos
