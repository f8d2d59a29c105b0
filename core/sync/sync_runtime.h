#pragma once
// What the sync engine's threads share beside the store, carried by the API state (ApiState::sync)
// so that every handler and every thread it starts reaches the same services. The start-up hands
// in the LAN cluster's answers, the reader of the login session and runtime configuration, and
// the steps only higher modules have; tests hand in their own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"
#include "core/local_db/sync_store_ops.h"
#include "core/sync/lan_services.h"
#include "core/sync/realtime_socket_settings.h"

namespace pos {

// What a sync call needs of the login session and the runtime configuration, which modules above
// this one keep; read afresh on every call.
struct SyncCloudSession {
  std::optional<std::string> access_token;  // none when nobody is signed in or the session is unreadable
  std::optional<std::string> pos_api_url;   // the runtime configuration's, else POS_API_URL; untrimmed
  std::optional<std::string> tenant_id;     // the runtime configuration's
};

// What the sync engine asks of the modules above it. An empty step is the till's standalone
// answer: no cloud context (nothing connects) and nothing refreshed.
struct SyncCloudSteps {
  // The context of a credentialed cloud call (build_cloud_context). Blocking.
  std::function<Result<CloudContext>(const ApiState&)> build_cloud_context;
  // Brings the governed settings and then the tenant's modules up to date; results ignored. Blocking.
  std::function<void(const ApiState&)> refresh_governed_settings;
  // One pull from the cloud, the number of changes applied; empty means pull_from_cloud. Blocking.
  std::function<SyncResult<int64_t>(const ApiState&)> pull;
  // Writes a pulled record of a payment or fiscal collection through the record engine, and drops
  // the entity's journal row and stores its base in the same transaction. Empty: such records are
  // refused.
  std::function<Status(const ApiState&, std::string_view collection, const Json& record, const EntityHashUpsert& base)>
      write_replica_record;
  // The fiscal retry thread's body (fbr_retry_thread): one pass over the register's due fiscal
  // invoices, which clears `fbr_retry_in_flight` as its last act. Empty: no retry is started.
  std::function<void(const ApiState&)> fbr_retry_pass;
};

struct SyncRuntime {
  std::shared_ptr<const LanServices> lan = standalone_lan_services();  // never null
  // The onboarding module's reader, which the start-up hands in.
  std::function<SyncCloudSession(const ApiState&)> read_cloud_session;
  SyncCloudSteps steps;
  RealtimeSocketOptions realtime;
  // Every wait of the sync engine's threads (back-fill pauses, the sync worker's delay, the
  // background worker's slices); empty sleeps the calling thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts one sync thread; empty is start_background_thread. Tests hand in one that refuses.
  std::function<Status(std::function<void()>)> start_thread;
  // The exit asked for; empty is shutdown_requested.
  std::function<bool()> stop_requested;

  // The process-wide flags. They belong to the runtime, not to its configuration, so they stay
  // writable through the state's shared const pointer.
  mutable std::atomic<bool> realtime_socket_started{false};
  mutable std::atomic<bool> realtime_socket_connected{false};
  // Wall clock in Unix milliseconds until which the background worker polls fast; the last writer wins.
  mutable std::atomic<int64_t> fast_poll_deadline{0};
  // Held by whoever runs a pull outside a sync cycle; taken only by exchange, never waited for.
  mutable std::atomic<bool> sync_busy{false};
  // A local write asked for a cycle; cleared by the sync worker before each cycle.
  mutable std::atomic<bool> sync_requested{false};
  // At most one sync worker: set by whoever starts it, cleared by the worker as it leaves.
  mutable std::atomic<bool> sync_worker_running{false};
  // The background worker was started; cleared again only when its thread could not start.
  mutable std::atomic<bool> background_worker_started{false};
  // Wall clock in Unix milliseconds of the last push thread start; moved only by compare-and-swap.
  mutable std::atomic<int64_t> last_push_spawn_at{0};
  // Wall clock in Unix milliseconds of the last status and health refresh starts; moved only by
  // compare-and-swap.
  mutable std::atomic<uint64_t> last_status_refresh_ms{0};
  mutable std::atomic<uint64_t> last_health_refresh_ms{0};

  // The push's adaptive batch size: 0 is no cap, else 1 to 200.
  mutable std::atomic<uint64_t> push_window{0};
  // 429 and 503 answers since the last accepted push.
  mutable std::atomic<uint32_t> push_backpressure_count{0};
  // On monotonic_now_ms, the time until which pushes are parked; 0 when they are not.
  mutable std::atomic<int64_t> push_paused_until_ms{0};
  // Set for the whole of one push run; a second run seeing it returns at once.
  mutable std::atomic<bool> push_in_progress{false};
  // The stored push window has been read in this process.
  mutable std::atomic<bool> push_window_loaded{false};

  // The sync lock. Each push batch holds it from its collection pass to the end of its
  // bookkeeping, the round trip included, and every pull holds it for its whole run; nothing else
  // takes it, and no route handler waits on it. It keeps a pull page fetched before a push was
  // acknowledged from being applied after it (writing another till's older version over the
  // change just pushed), two writers of the outbox from putting back rows the other settled, and
  // two pulls from moving the cursor back.
  mutable std::mutex sync_lock;
  // Wall clock in Unix milliseconds of the last fiscal retry start; moved only by compare-and-swap.
  mutable std::atomic<int64_t> last_fbr_retry_at{0};
  // Set while a fiscal retry pass runs: by start_fbr_retry_if_due, cleared by the pass when it ends.
  mutable std::atomic<bool> fbr_retry_in_flight{false};
};

// The LAN services of the state's sync runtime; a till without one answers alone.
const LanServices& lan_services(const ApiState& state);
// The session through the state's sync runtime; without a reader, an empty one (nobody signed in,
// no cloud).
SyncCloudSession sync_cloud_session(const ApiState& state);
// The cloud context through the state's sync runtime; "POS API URL is not configured" without one.
Result<CloudContext> sync_cloud_context(const ApiState& state);

// Holds `sync_busy` from a successful take until it goes out of scope, an exception included:
// a flag left set would skip every later pull.
class SyncBusyClaim {
 public:
  explicit SyncBusyClaim(const SyncRuntime& runtime) : flag_(runtime.sync_busy), held_(!flag_.exchange(true)) {}
  ~SyncBusyClaim() {
    if (held_) flag_.store(false);
  }
  SyncBusyClaim(const SyncBusyClaim&) = delete;
  SyncBusyClaim& operator=(const SyncBusyClaim&) = delete;

  // False when another pull held the flag already.
  bool held() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

}  // namespace pos
