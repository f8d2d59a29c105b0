#pragma once
// The start-up side of updates: a release staged by an earlier run is installed before anything
// else starts.
namespace pos {

// True when this start is the first one after an update was applied. When it hands over to an
// installer it ends the process itself and does not return.
bool apply_staged_update_at_startup();

}  // namespace pos
