#pragma once
// The branch cluster as this till's consensus node sees it: role, term, leader, commit and log
// position, the quorum of roster voters and the cloud witness, with the open counts of the
// till's own lease tables. The sync status, a peer's summary and the leader's report to the
// cloud all read it.
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"

namespace pos {

// The cluster status object, or null while the till has no consensus node (or its lock is
// poisoned). Reads the store's counts before it takes the node lock.
Json build_cluster_status(const ApiState& state);

// One {"present","runtime":"desktop","terminalId"} per voter, in roster order.
Json build_quorum_members(const std::vector<std::string>& voters, const std::vector<std::string>& present);

}  // namespace pos
