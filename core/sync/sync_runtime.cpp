#include "core/sync/sync_runtime.h"

namespace pos {

SyncCloudSession sync_cloud_session(const ApiState& state) {
  if (state.sync != nullptr && state.sync->read_cloud_session) return state.sync->read_cloud_session(state);
  return {};
}

}  // namespace pos
