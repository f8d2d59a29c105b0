/*
 * Supplies the answers of a till without a LAN cluster and picks the implementation callers talk
 * to. The upkeep steps do nothing and the status blocks report the LAN as disabled. lan_services
 * prefers the object in the sync runtime and otherwise falls back to one shared default, so
 * callers need no null check.
 */
#include "core/sync/lan_services.h"

#include "core/sync/sync_runtime.h"

namespace pos {

std::optional<int64_t> LanServices::assigned_branch_sequence(std::string_view) const {
  return std::nullopt;
}

void LanServices::refill_receipt_lease_in_background(const ApiState&) const {}
void LanServices::request_stock_lease(const ApiState&) const {}
void LanServices::publish_shared_config_queue(const ApiState&) const {}
void LanServices::lan_pki_upkeep(const ApiState&) const {}
void LanServices::start_lan_listener_thread(const ApiState&) const {}
void LanServices::start_lan_discovery(const ApiState&) const {}
void LanServices::start_peer_probe_thread(const ApiState&) const {}
void LanServices::start_consensus_thread(const ApiState&) const {}

Json LanServices::build_lan_status(const ApiState&) const {
  return Json{{"enabled", false}, {"peers", Json::array()}};
}

Json LanServices::receipt_sequence_status(const ApiState&) const {
  return Json{{"receipt_number", Json{{"block", 0}, {"enabled", false}, {"remaining", 0}}}};
}

std::shared_ptr<const LanServices> standalone_lan_services() {
  static const std::shared_ptr<const LanServices> standalone = std::make_shared<LanServices>();
  return standalone;
}

// The reference is borrowed: the runtime's object lasts while something holds it, the shared
// default until the process ends.
const LanServices& lan_services(const ApiState& state) {
  if (state.sync != nullptr && state.sync->lan != nullptr) return *state.sync->lan;
  return *standalone_lan_services();
}

}  // namespace pos
