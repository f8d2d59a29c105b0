#include "core/sync/sync_threads.h"

#include <thread>
#include <utility>

#include "core/api_runtime/background_threads.h"
#include "core/local_db/connection_registry.h"
#include "core/sync/sync_runtime.h"

namespace pos {

Status start_sync_thread(const ApiState& state, std::function<void(const ApiState&)> body) {
  std::function<void()> run = [copy = state, body = std::move(body)] {
    // A sync pass is many short store uses; a sale or a search waiting for the store goes first.
    BackgroundStoreWork background;
    body(copy);
  };
  if (state.sync != nullptr && state.sync->start_thread) return state.sync->start_thread(std::move(run));
  return start_background_thread(std::move(run));
}

bool sync_stop_requested(const ApiState& state) {
  if (state.sync != nullptr && state.sync->stop_requested) return state.sync->stop_requested();
  return shutdown_requested();
}

void sync_wait(const ApiState& state, std::chrono::milliseconds span) {
  if (state.sync != nullptr && state.sync->sleep) {
    state.sync->sleep(span);
  } else {
    std::this_thread::sleep_for(span);
  }
}

}  // namespace pos
