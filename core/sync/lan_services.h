#pragma once
// What the sync engine asks of the branch's LAN cluster: the branch sequence the cluster may have
// given an outgoing change, the upkeep steps the background worker runs on every pass, and the two
// LAN blocks of the sync status. The LAN modules implement it and the start-up hands their answers
// in (SyncRuntime); these defaults are what a till without the LAN answers. core/lan/ may use
// core/sync/, never the other way round, so this interface is the sync engine's only road there.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

class LanServices {
 public:
  virtual ~LanServices() = default;

  // The branch sequence the replicated allocation state assigned to `change_id`; none without a
  // consensus node.
  virtual std::optional<int64_t> assigned_branch_sequence(std::string_view change_id) const;

  // Upkeep steps: each decides itself whether it has work and logs its own failures.
  virtual void refill_receipt_lease_in_background(const ApiState& state) const;
  virtual void request_stock_lease(const ApiState& state) const;
  virtual void publish_shared_config_queue(const ApiState& state) const;
  virtual void lan_pki_upkeep(const ApiState& state) const;
  virtual void start_lan_listener_thread(const ApiState& state) const;
  virtual void start_lan_discovery(const ApiState& state) const;
  virtual void start_peer_probe_thread(const ApiState& state) const;
  virtual void start_consensus_thread(const ApiState& state) const;

  // The sync status's `lan` block: {"enabled":false,"peers":[]} here.
  virtual Json build_lan_status(const ApiState& state) const;
  // The sync status's `leases` block: {"receipt_number":{"block":0,"enabled":false,"remaining":0}}
  // here.
  virtual Json receipt_sequence_status(const ApiState& state) const;
};

// The answers of a till without the LAN; one shared instance.
std::shared_ptr<const LanServices> standalone_lan_services();

}  // namespace pos
