/*
 * Turns the tenant's stored texts into the timing a consensus node starts with. Each text goes
 * through one strict reader that yields a number in range or nothing, and nothing leaves the
 * default standing. The result is then copied into the node's own settings type.
 */
#include "core/lan/consensus/consensus_config.h"

#include <algorithm>
#include <charconv>

#include "core/api_runtime/request_context.h"

namespace pos {

std::optional<int64_t> read_bounded_setting(const std::optional<std::string>& text, int64_t low, int64_t high) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // from_chars would take a sign of its own: the one sign has been read above.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr uint64_t kMaxMagnitude = 9'223'372'036'854'775'807ULL;
  // A negative number may be one larger in magnitude, because the lowest int64 is
  // -9223372036854775808.
  if (magnitude > kMaxMagnitude + (negative ? 1 : 0)) return std::nullopt;
  // Subtracting in unsigned arithmetic avoids negating a signed value that may not fit: 5 wraps to
  // 2^64 - 5, which casts to -5, and the lowest int64 works the same way.
  const int64_t value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  // Out of range means none, never the nearest limit: 499 for a range from 500 is dropped.
  if (value < low || value > high) return std::nullopt;
  return value;
}

ConsensusConfig consensus_config_from(std::string terminal_id, const std::optional<std::string>& election_timeout,
                                      const std::optional<std::string>& heartbeat,
                                      const std::optional<std::string>& witness) {
  // The solo delay has no setting among these arguments and keeps its default.
  ConsensusConfig config;
  config.terminal_id = std::move(terminal_id);
  if (std::optional<int64_t> lower = read_bounded_setting(election_timeout, 500, 30'000)) {
    config.election_timeout_min_ms = *lower;
    // Both limits move together. The upper one is at most twice the lower: 500 gives 1000, while
    // 2000 gives 3000. Without a readable lower limit both defaults stay.
    config.election_timeout_max_ms = std::min(std::max(*lower, int64_t{3000}), 2 * *lower);
  }
  if (std::optional<int64_t> interval = read_bounded_setting(heartbeat, 50, 5000)) config.heartbeat_ms = *interval;
  config.witness_enabled = witness == std::optional<std::string>("true");
  return config;
}

ConsensusConfig read_consensus_config(const ApiState& state, std::string terminal_id) {
  return consensus_config_from(std::move(terminal_id), read_tenant_setting(state, "lan.electionTimeoutMs"),
                               read_tenant_setting(state, "lan.heartbeatMs"),
                               read_tenant_setting(state, "lan.witness.enabled"));
}

bool lan_flag_on(const ApiState& state, const std::string& key) {
  return read_tenant_setting(state, key) == std::optional<std::string>("true");
}

// Every field must be carried over here; one left out would silently run on the node's own
// default.
NodeSettings node_settings_of(const ConsensusConfig& config) {
  NodeSettings settings;
  settings.own_terminal_id = config.terminal_id;
  settings.election_timeout_lower_ms = config.election_timeout_min_ms;
  settings.election_timeout_upper_ms = config.election_timeout_max_ms;
  settings.heartbeat_ms = config.heartbeat_ms;
  settings.solo_timeout_ms = config.solo_after_ms;
  settings.witness_enabled = config.witness_enabled;
  return settings;
}

}  // namespace pos
