#pragma once
// One pass of the consensus node thread: make the node once the till has a cloud context and a
// stored roster, keep its roster and witness flag current, ask the cloud witness, tick the node
// and hand its messages to the courier.
#include "core/api_runtime/api_types.h"
#include "core/lan/consensus/consensus_transport.h"

namespace pos {

enum class PassEnd { next_pass, leave };

// Leaves (having removed the node) once `lan.enabled` no longer reads exactly "true".
PassEnd run_consensus_pass(const ApiState& state, ConsensusCourier& courier);

}  // namespace pos
