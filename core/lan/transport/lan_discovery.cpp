/*
 * Runs one round of keeping this till findable: it starts multicast DNS if no daemon is held yet,
 * then reports to the cloud directory, then reads it. A round does nothing unless the tenant
 * setting lan.enabled is "true" and the listener has published its port. Time stamps in LanRuntime
 * space out the three steps independently, and a step that fails leaves the later ones to run.
 */
#include "core/lan/transport/lan_discovery.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/lan/transport/branch_directory.h"
#include "core/lan/transport/lan_log.h"
#include "core/lan/transport/lan_runtime.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

// Takes the interval's turn: true when at least `interval` ms passed since the stamp (a stamp in
// the future counts as none passed) and this caller moved it to `now` before anyone else.
bool take_turn(std::atomic<int64_t>& stamp, int64_t now, int64_t interval) {
  int64_t last = stamp.load();
  // A stamp of 100000 with a 60000 ms interval refuses at 159999 and lets through at 160000. A
  // stamp ahead of the clock refuses until the clock has passed it by the whole interval.
  if (std::max<int64_t>(now - last, 0) < interval) return false;
  return stamp.compare_exchange_strong(last, now);
}

void start_mdns_once(const ApiState& state, const LanDiscoverySetup& setup, const LanRuntime& runtime, uint16_t port,
                     int64_t now) {
  {
    std::lock_guard lock(runtime.mdns_daemon_mutex);
    // The lock covers only this look at the slot, not the start itself; the turn taken below keeps
    // a second caller from starting another daemon meanwhile.
    if (runtime.mdns_daemon_slot) return;
  }
  if (!take_turn(runtime.last_mdns_attempt_ms, now, kMdnsRetryMs)) return;
  // Without a cloud context there is no branch or terminal to announce; the attempt still counts.
  if (state.sync == nullptr || !state.sync->steps.build_cloud_context) return;
  Result<CloudContext> context = state.sync->steps.build_cloud_context(state);
  if (!context.ok()) return;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return;

  MdnsAnnouncement announcement;
  announcement.tenant = *tenant;
  announcement.branch = context->branch_id;
  announcement.terminal = context->register_id;
  announcement.epoch = setup.roster_epoch ? setup.roster_epoch(state) : 0;
  announcement.port = port;
  MdnsLogger log = [scope = state.data_dir](std::string_view line) { log_lan_info(scope, line); };
  const MdnsStarter& start = setup.start_mdns ? setup.start_mdns : MdnsStarter(start_mdns_discovery);
  Result<std::shared_ptr<MdnsDaemonHandle>> started = start(announcement, log, runtime.peers);
  if (!started.ok()) {
    log_lan_info(state.data_dir, "mDNS start failed (directory fallback active): " + started.error().message);
    return;
  }
  {
    std::lock_guard lock(runtime.mdns_daemon_mutex);
    // A filled slot is what stops later rounds from starting again.
    runtime.mdns_daemon_slot = std::move(started).value();
  }
  log_lan_info(state.data_dir, "mDNS announcing " + lan_outside_text(announcement.terminal) + " on port " +
                                   std::to_string(announcement.port));
}

}  // namespace

void start_lan_discovery(const ApiState& state, const LanDiscoverySetup& setup) {
  if (read_tenant_setting(state, "lan.enabled") != std::optional<std::string>("true")) return;
  const LanRuntime& runtime = lan_runtime(state);
  const auto port = static_cast<uint16_t>(runtime.lan_listener_port.load());
  if (port == 0) return;

  start_mdns_once(state, setup, runtime, port, now_unix_ms());
  // The turn is used up before the request goes out, so a failed report also waits the full
  // interval. The clock is read afresh for each step because the ones before may have blocked on
  // the network.
  if (take_turn(runtime.last_directory_report_ms, now_unix_ms(), kDirectoryReportMs)) {
    if (Status reported = report_directory_entry(state); !reported.ok()) {
      log_lan_info(state.data_dir, "directory self-report deferred: " + reported.error().message);
    }
  }
  if (take_turn(runtime.last_directory_lookup_ms, now_unix_ms(), kDirectoryLookupMs)) {
    if (Status looked_up = lookup_branch_directory(state); !looked_up.ok()) {
      log_lan_info(state.data_dir, "directory fetch deferred: " + looked_up.error().message);
    }
  }
}

}  // namespace pos
