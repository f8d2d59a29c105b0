#pragma once
// What a consensus node is built with: this till's terminal id and its timing, read from the
// tenant settings when the node is made. A change of timing counts from the next node.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/lan/consensus/consensus_node.h"

namespace pos {

struct ConsensusConfig {
  std::string terminal_id;
  int64_t election_timeout_min_ms = 1500;
  int64_t election_timeout_max_ms = 3000;
  int64_t heartbeat_ms = 500;
  int64_t solo_after_ms = 3000;
  bool witness_enabled = false;
};

// A decimal integer with an optional sign and nothing else (no spaces), within [low, high]; none
// otherwise.
std::optional<int64_t> read_bounded_setting(const std::optional<std::string>& text, int64_t low, int64_t high);

// The settings' texts as they are stored (none when unset): `lan.electionTimeoutMs`,
// `lan.heartbeatMs` and `lan.witness.enabled`. A text that does not read keeps the default silently.
ConsensusConfig consensus_config_from(std::string terminal_id, const std::optional<std::string>& election_timeout,
                                      const std::optional<std::string>& heartbeat,
                                      const std::optional<std::string>& witness);
ConsensusConfig read_consensus_config(const ApiState& state, std::string terminal_id);

// A flag setting is on only when it reads exactly "true".
bool lan_flag_on(const ApiState& state, const std::string& key);

NodeSettings node_settings_of(const ConsensusConfig& config);

}  // namespace pos
