#include "core/lan/status/lan_summary.h"

#include "core/lan/pki/signed_roster.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/sync_runtime.h"

namespace pos {

Json build_lan_summary(const ApiState& state, const PeerIdentity& caller) {
  Result<CloudContext> context = build_cloud_context(state);
  // placeholder: the cluster status of the consensus node (role, term, leader and quorum, read
  // under the node's lock) fills these once the node runs in the process; a till without a node
  // answers as one still discovering its branch.
  Json summary = Json::object();
  summary["from"] = context.ok() ? context->register_id : std::string();
  summary["leaderId"] = nullptr;
  summary["leases"] = lan_services(state).receipt_sequence_status(state);
  summary["peer"] = Json{{"terminalId", caller.terminal_id()}};
  summary["quorum"] = nullptr;
  summary["role"] = "discovering";
  summary["rosterEpoch"] = current_roster_epoch(state.data_dir);
  summary["term"] = 0;
  summary["v"] = 1;
  return summary;
}

}  // namespace pos
