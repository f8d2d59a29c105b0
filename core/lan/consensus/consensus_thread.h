#pragma once
// The consensus node thread: one per till while `lan.enabled` reads exactly "true", a pass every
// 100 ms plus the pass's own time, its peer requests running between passes on its own
// single-threaded I/O runtime. The background worker asks for it on every round; it ends by
// itself when the setting goes off (taking the node with it), and the next round may start it
// again.
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

// Starts the thread when `lan.enabled` is exactly "true", the LAN listener has a port, the LAN
// identity and a roster are stored and no thread runs; otherwise does nothing.
void start_consensus_thread(const ApiState& state);

// The thread: runs the node, logs why it stopped, and clears the started flag last.
void consensus_thread_body(const ApiState& state);

// The passes until the setting goes off (or the process or a caller asks the thread to end);
// "consensus runtime: <reason>" when the thread's I/O runtime cannot be made.
std::optional<std::string> run_consensus_node(const ApiState& state);

// Asks the state's thread to end after its current pass and waits until it has.
void stop_consensus_thread(const ApiState& state);

}  // namespace pos
