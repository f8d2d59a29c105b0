/*
 * Forwards session and cloud-context requests to the functions held in the state's sync runtime.
 */
#include "core/sync/sync_runtime.h"

namespace pos {

SyncCloudSession sync_cloud_session(const ApiState& state) {
  if (state.sync != nullptr && state.sync->read_cloud_session) return state.sync->read_cloud_session(state);
  return {};
}

Result<CloudContext> sync_cloud_context(const ApiState& state) {
  // Calling an empty std::function throws, so an unset step becomes an error.
  if (state.sync == nullptr || !state.sync->steps.build_cloud_context) return fail("POS API URL is not configured");
  return state.sync->steps.build_cloud_context(state);
}

}  // namespace pos
