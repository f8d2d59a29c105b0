/*
 * Gathers this till's identity, cluster state, receipt leases and roster epoch into one JSON
 * object for the calling peer. Each part has a fallback, so a till without a cloud context or
 * cluster status still answers with the same set of keys.
 */
#include "core/lan/status/lan_summary.h"

#include <limits>

#include "core/lan/consensus/cluster_status.h"
#include "core/lan/pki/signed_roster.h"
#include "core/onboarding/runtime_config.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

// A member of the cluster status as it stands; null when the status or the member is missing.
Json cluster_member(const Json& cluster, const char* name) {
  if (!cluster.is_object()) return Json();
  auto found = cluster.find(name);
  return found == cluster.end() ? Json() : *found;
}

}  // namespace

Json build_lan_summary(const ApiState& state, const PeerIdentity& caller) {
  Result<CloudContext> context = build_cloud_context(state);
  const Json cluster = build_cluster_status(state);
  const Json role = cluster_member(cluster, "role");
  const Json term = cluster_member(cluster, "term");
  // An unsigned JSON number also counts as an integer, so one above the int64 maximum is excluded
  // here; it would not fit the signed read below. Such a term, like a missing one, is reported as
  // 0.
  const bool whole_term = term.is_number_integer() &&
                          !(term.is_number_unsigned() &&
                            term.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  Json summary = Json::object();
  summary["from"] = context.ok() ? context->register_id : std::string();
  summary["leaderId"] = cluster_member(cluster, "leaderId");
  summary["leases"] = lan_services(state).receipt_sequence_status(state);
  summary["peer"] = Json{{"terminalId", caller.terminal_id()}};
  summary["quorum"] = cluster_member(cluster, "quorum");
  // Until the cluster status has a role in text form, the till reports itself as discovering.
  summary["role"] = role.is_string() ? role : Json("discovering");
  summary["rosterEpoch"] = current_roster_epoch(state.data_dir);
  summary["term"] = whole_term ? term.get<int64_t>() : 0;
  summary["v"] = 1;
  return summary;
}

}  // namespace pos
