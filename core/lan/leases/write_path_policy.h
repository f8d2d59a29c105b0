#pragma once
// The one place that decides how a write to branch-wide state goes while the till may belong to a
// LAN cluster: through the leader, from a lease the till holds, under a policy, or queued for the
// leader until the cluster can be reached again.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// The kind of write.
enum class LanWriteClass : uint8_t {
  guarded_decrement = 0,   // takes from a limited branch-wide quantity that tills lease
  additive_write = 1,      // only adds and never conflicts
  allocation = 2,          // needs a new allocation
  config_change = 3,       // changes a branch-wide setting
  independent_write = 4,   // an entity no other till shares
  shared_state_write = 5,  // any other write to branch-shared state
};

// The till's lease for the item the write concerns.
enum class LeaseStanding : uint8_t { lease_used_up = 0, lease_covers = 1, no_lease = 2 };

// What the caller does with the write.
enum class LanWriteDisposition : uint8_t {
  write_locally = 0,
  via_leader = 1,
  from_lease = 2,
  allowed_flagged = 3,
  blocked = 4,
  queue_for_leader = 5,  // store it in lan_shared_config_queue for the leader
  refused = 6,
};

struct LanWriteVerdict {
  std::string path;  // names the road taken, such as "queued_shared_config"
  LanWriteDisposition disposition = LanWriteDisposition::refused;
};

// What the verdict depends on besides the write itself.
struct LanWriteInputs {
  bool live_quorum = false;
  std::optional<std::string> stock_policy;   // `lan.policy.stockExhausted`
  std::optional<std::string> fiscal_policy;  // `lan.policy.fiscalExhausted`
  bool cloud_reachable = true;
};

// The verdict from the inputs alone. Any class value outside the enum is "unspecified_action".
LanWriteVerdict decide_lan_write(LanWriteClass write_class, LeaseStanding standing, bool fiscal,
                                 const LanWriteInputs& inputs);

// The verdict on one write; `fiscal` selects the fiscal exhaustion policy for a guarded decrement.
// Reads the live quorum, both policies and the cloud's last known reachability on every call,
// whatever the class. Changes nothing and logs nothing.
LanWriteVerdict classify_lan_write(const ApiState& state, LanWriteClass write_class,
                                   LeaseStanding standing, bool fiscal);

}  // namespace pos
