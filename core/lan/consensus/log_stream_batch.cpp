/*
 * Turns the leader's committed log rows into JSON frames under one hold of the node lock,
 * returning the cursor to resume from.
 */
#include "core/lan/consensus/log_stream_batch.h"

#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/transport/lan_messages.h"

namespace pos {

LanStreamBatch collect_stream_batch(const ApiState& state, const PeerIdentity&, int64_t cursor) {
  LanStreamBatch batch{{}, cursor};
  ConsensusRuntime& runtime = consensus_runtime(state);
  auto guard = runtime.node_lock.lock();
  if (guard.poisoned() || !runtime.node || !runtime.store) return batch;
  if (runtime.node->role() != NodeRole::leader) return batch;
  const int64_t commit_seq = runtime.node->commit_seq();
  // The limit counts frames, not sequences tried: cursor 10, commit point 13 and no entry 12 give
  // frames 11 and 13.
  for (int64_t seq = cursor + 1; seq <= commit_seq && batch.frames.size() < kLogStreamBatchLimit; ++seq) {
    Result<std::optional<LogEntry>> entry = runtime.store->load_log_entry(seq);
    // A failed read counts as a missing entry: one bad row never stops the stream.
    if (!entry.ok() || !*entry) continue;
    batch.frames.push_back(Json{{"entry", serialize_log_entry(**entry)}, {"type", "entry"}, {"v", 1}});
    // Moves only with a frame, so entries missing at the end of the range are tried again when
    // this cursor comes back.
    batch.cursor = seq;
  }
  return batch;
}

}  // namespace pos
