/*
 * Asks peers for their summary and writes the result of each call to the peer registry.
 * start_peer_probe_thread passes its launch conditions, claims the time slot and then the running
 * flag, and starts a thread that runs probe_peers. probe_peers drives one coroutine at a time on a
 * private io_context, racing each request against a timer. fetch_peer_summary and
 * fetch_peer_summary_in_time make the same request, for coroutines and for blocking callers, and
 * share summary_of to judge the reply.
 */
#include "core/lan/transport/peer_probe.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/api_runtime/background_threads.h"
#include "core/api_runtime/blocking_bridges.h"
#include "core/api_runtime/request_context.h"
#include "core/base/time_ids.h"
#include "core/lan/transport/lan_log.h"
#include "core/lan/transport/lan_peer_client.h"
#include "core/lan/transport/lan_runtime.h"

// GCC's inliner pairs Asio's coroutine frame allocation (aligned_new) with the frame's sized
// operator delete and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace pos {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr const char* kSummaryPath = "/lan/v1/summary";

std::string no_answer_text(std::chrono::milliseconds limit) {
  return "no answer within " + std::to_string(limit.count()) + " ms";
}

// The summary of a 200 answer; any other status is the peer's refusal, with its body.
Result<PeerSummary> summary_of(Result<LanPeerReply> reply, const tcp::endpoint& address) {
  // A transport failure keeps its own code, which probe_peers and fetch_peer_summary_in_time
  // compare later.
  if (!reply.ok()) return std::move(reply).error();
  if (reply->reply_status != 200) {
    // The body comes from the peer and may hold invalid UTF-8; the replace handler substitutes
    // such bytes where the default dump would throw.
    return fail("peer " + lan_address_text(address) + " answered " + std::to_string(reply->reply_status) + ": " +
                reply->reply_body.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  PeerSummary summary;
  summary.summary = std::move(reply->reply_body);
  summary.rtt_ms = reply->rtt_ms;
  summary.peer = std::move(reply->peer);
  return summary;
}

Result<std::shared_ptr<const LanTlsConfig>> no_configuration(const tcp::endpoint& address) {
  return fail("TLS handshake with " + lan_address_text(address) + ": no client configuration");
}

asio::awaitable<Result<PeerSummary>> summary_within(std::shared_ptr<const LanTlsConfig> config, tcp::endpoint address,
                                                    std::string terminal_id, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  // The limit counts from here, so it covers the whole request, connecting included.
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  // Both awaitables are named before the race: temporaries inside a co_await are fragile here.
  asio::awaitable<Result<PeerSummary>> request = fetch_peer_summary(std::move(config), address, std::move(terminal_id));
  asio::awaitable<void> expiry = timer.async_wait(asio::use_awaitable);
  // The first to finish wins and the other is cancelled. A request that fails returns a Result
  // rather than throwing, so it also wins the race, and a refused connection is reported without
  // waiting for the timer.
  std::variant<Result<PeerSummary>, std::monostate> raced = co_await (std::move(request) || std::move(expiry));
  if (raced.index() == 0) co_return std::get<0>(std::move(raced));
  co_return fail(0, kPeerTimeoutCode, no_answer_text(limit));
}

// Who answered by its own account: the summary's "from", empty when there is none. The
// certificate has already been found to name the terminal asked.
std::string answering_terminal(const PeerSummary& answer) {
  // Looking up a member by name suits only an object; a 200 answer may carry any JSON value.
  if (!answer.summary.is_object()) return {};
  auto member = answer.summary.find("from");
  return member != answer.summary.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// now - then without overflow; a time in the future gives a negative difference.
int64_t elapsed_ms(int64_t now_ms, int64_t then_ms) {
  int64_t difference = 0;
  // Subtracting a negative time can only overflow upwards and a non-negative one only downwards,
  // so the sign of then_ms picks the limit: now 1 and then INT64_MIN give INT64_MAX.
  if (__builtin_sub_overflow(now_ms, then_ms, &difference)) {
    return then_ms < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return difference;
}

// Marks the probe idle however its thread ends.
class ProbeRunning {
 public:
  // Does not set the flag; start_peer_probe_thread has already done so before the thread exists.
  explicit ProbeRunning(std::atomic<bool>& flag) : flag_(flag) {}
  ~ProbeRunning() { flag_.store(false); }
  ProbeRunning(const ProbeRunning&) = delete;
  ProbeRunning& operator=(const ProbeRunning&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

asio::awaitable<Result<PeerSummary>> fetch_peer_summary(std::shared_ptr<const LanTlsConfig> config,
                                                       tcp::endpoint address, std::string terminal_id) {
  // Checked before the configuration is handed to the client, so a missing one becomes an ordinary
  // failure.
  if (config == nullptr) co_return no_configuration(address).error();
  Result<LanPeerReply> reply = co_await send_lan_peer_request(address, std::move(terminal_id), std::move(config), "GET",
                                                              kSummaryPath, std::nullopt);
  co_return summary_of(std::move(reply), address);
}

Result<PeerSummary> fetch_peer_summary_in_time(const tcp::endpoint& address, const std::string& terminal_id,
                                               std::shared_ptr<const LanTlsConfig> config,
                                               std::chrono::milliseconds limit) {
  if (config == nullptr) return no_configuration(address).error();
  Result<LanPeerReply> reply =
      call_lan_peer(address, terminal_id, std::move(config), "GET", kSummaryPath, std::nullopt, limit);
  // Rewords the client's timeout to match summary_within: a limit of 3000 gives "no answer within
  // 3000 ms". Other failures pass through summary_of unchanged.
  if (!reply.ok() && reply.error().code == kPeerTimeoutCode) return fail(0, kPeerTimeoutCode, no_answer_text(limit));
  return summary_of(std::move(reply), address);
}

Status probe_peers(const ApiState& state, const PeerProbeSetup& setup, const std::vector<PeerAddress>& peers) {
  if (!setup.client_tls) return fail("LAN certificate is not enrolled yet");
  // Built once and shared by the calls of this cycle, so a configuration that cannot be built ends
  // it before any peer is marked as failed.
  Result<std::shared_ptr<const LanTlsConfig>> config = setup.client_tls();
  if (!config.ok()) return std::move(config).error();
  // Optional so that it can be destroyed and built again after an exception, which is the only way
  // to drop what is still queued on it.
  std::optional<asio::io_context> runtime;
  try {
    runtime.emplace(1);
  } catch (const std::exception& error) {
    return fail(std::string("probe runtime: ") + error.what());
  }
  const PeerRegistry& registry = lan_runtime(state).peers;
  for (const auto& [terminal_id, address] : peers) {
    // Stays empty if the coroutine ends by an exception, because asio::detached discards it; the
    // check after the run turns that into a recorded failure.
    std::optional<Result<PeerSummary>> outcome;
    // The lambda outlives its coroutine: both end before the next peer.
    auto probe = [&]() -> asio::awaitable<void> {
      outcome = co_await summary_within(*config, address, terminal_id, setup.limit);
    };
    asio::co_spawn(*runtime, probe(), asio::detached);
    try {
      // An io_context that has run out of work stays stopped, and without restart the run for the
      // second peer would return at once.
      runtime->restart();
      runtime->run();
    } catch (const std::exception& error) {
      outcome = fail(std::string("request to ") + lan_address_text(address) + ": " + error.what());
      // The abandoned call must not resume on the next peer's turn: a fresh runtime drops it.
      runtime.reset();
      try {
        runtime.emplace(1);
      } catch (const std::exception& again) {
        // Records this peer before giving up the cycle; the peers after it keep the results of
        // their earlier probe.
        record_peer_probe_failure(registry, terminal_id, outcome->error().message, now_unix_ms());
        return fail(std::string("probe runtime: ") + again.what());
      }
    }
    // Read after the call, so the recorded time is when the probe ended, up to the limit later
    // than its start.
    const int64_t now = now_unix_ms();
    if (!outcome) {
      record_peer_probe_failure(registry, terminal_id,
                                "request to " + lan_address_text(address) + ": the call ended without an answer", now);
      continue;
    }
    if (!outcome->ok()) {
      // Only this code proves that the address belongs to another terminal. Other failures may
      // pass, so they leave the address usable for the next cycle.
      if (outcome->error().code == kPeerOtherTerminalCode) {
        refuse_peer_address(registry, terminal_id, address, outcome->error().message, now);
      } else {
        record_peer_probe_failure(registry, terminal_id, outcome->error().message, now);
      }
      continue;
    }
    const std::string answered = answering_terminal(outcome->value());
    // A second check on top of the certificate: the summary must name the same terminal. A
    // mismatch counts as a failed probe but does not refuse the address.
    if (answered != terminal_id) {
      record_peer_probe_failure(registry, terminal_id, "address answered as '" + answered + "'", now);
      continue;
    }
    record_peer_probe_success(registry, terminal_id, outcome->value().rtt_ms, now);
  }
  return {};
}

void peer_probe_thread_main(const ApiState& state, const PeerProbeSetup& setup, const std::vector<PeerAddress>& peers) {
  Status done;
  {
    // The inner scope clears the flag before the log call, so writing the log does not hold up the
    // next probe.
    ProbeRunning running(lan_runtime(state).peer_probe_running);
    done = probe_peers(state, setup, peers);
  }
  if (!done.ok()) log_lan_info(state.data_dir, "peer probe cycle skipped: " + done.error().message);
}

void start_peer_probe_thread(const ApiState& state, PeerProbeSetup setup) {
  if (read_tenant_setting(state, "lan.enabled") != std::optional<std::string>("true")) return;
  const LanRuntime& runtime = lan_runtime(state);
  // Port 0 means the listener is not bound.
  if (runtime.lan_listener_port.load() == 0) return;
  const int64_t now = now_unix_ms();
  // The list is fixed at launch; an address learnt while the thread runs waits for the next cycle.
  std::vector<PeerAddress> peers =
      usable_peer_addresses(list_known_peers(runtime.peers), now, peer_directory_fallback(runtime.peers, now));
  if (peers.empty()) return;
  int64_t last = runtime.last_probe_launch_ms.load();
  if (elapsed_ms(now, last) < kPeerProbeIntervalMs) return;
  // If two callers read the same last launch time, only one exchange succeeds and the other
  // leaves, so one interval starts one probe at most.
  if (!runtime.last_probe_launch_ms.compare_exchange_strong(last, now)) return;
  // A cycle can outlast the interval: four silent peers at 3000 ms each take about 12 s against 10
  // s. The launch time is already claimed here, so the next try comes a full interval later.
  if (runtime.peer_probe_running.exchange(true)) return;
  // The thread gets its own copies of the state, setup and peers, as it outlives this call.
  Status started = start_background_thread([state, setup = std::move(setup), peers = std::move(peers)] {
    peer_probe_thread_main(state, setup, peers);
  });
  if (!started.ok()) {
    // No thread runs, so no ProbeRunning will clear the flag; left set, it would block every later
    // probe.
    runtime.peer_probe_running.store(false);
    log_lan_info(state.data_dir, "peer probe cycle skipped: " + started.error().message);
  }
}

}  // namespace pos
