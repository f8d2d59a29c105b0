// The leader's side of the log: appends to each peer, the commit rule, apply, proposals and
// compaction.
#include <algorithm>
#include <limits>

#include "core/lan/consensus/consensus_node.h"

namespace pos {
namespace {

constexpr int64_t kMaxEntriesPerAppend = 64;

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::optional<int64_t> ConsensusNode::next_seq(const std::string& peer) const {
  auto it = next_seq_.find(peer);
  return it == next_seq_.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

std::optional<int64_t> ConsensusNode::match_seq(const std::string& peer) const {
  auto it = match_seq_.find(peer);
  return it == match_seq_.end() ? std::nullopt : std::optional<int64_t>(it->second);
}

std::vector<std::string> ConsensusNode::replication_peers() const {
  std::vector<std::string> peers;
  for (const std::string& voter : voters_)
    if (voter != settings_.own_terminal_id) peers.push_back(voter);
  for (const std::string& removed : removed_voters_)
    if (removed != settings_.own_terminal_id && !lists(peers, removed)) peers.push_back(removed);
  // While a step is uncommitted the voters before it count toward every commit, even where this
  // node learnt the step from its own log on opening and never saw them leave.
  if (joint())
    for (const std::string& before : previous_voters())
      if (before != settings_.own_terminal_id && !lists(peers, before)) peers.push_back(before);
  // Before the branch has formed, the voters of every roster its commits need.
  if (!formed())
    for (const auto& [epoch, voters] : required_rosters())
      for (const std::string& voter : voters)
        if (voter != settings_.own_terminal_id && !lists(peers, voter)) peers.push_back(voter);
  return peers;
}

void ConsensusNode::replicate_to_peers(LanOutbox& outbox) {
  for (const std::string& peer : replication_peers()) build_append_for(peer, outbox);
}

void ConsensusNode::build_append_for(const std::string& peer, LanOutbox& outbox) {
  auto known_next = next_seq_.find(peer);
  int64_t next = known_next != next_seq_.end() && known_next->second >= 2 ? known_next->second : 1;
  int64_t prev = next - 1;
  auto snapshot = store_->load_snapshot();
  auto term = stored_current_term();
  if (!snapshot || !term) return;
  AppendRequest request;
  int64_t start = next;
  // Entries the snapshot replaced are gone from the log: a peer behind it gets the snapshot, or
  // the entries after it would land after a hole.
  if (*snapshot && (*snapshot)->last_included_seq > prev) {
    const StoredSnapshot& stored = **snapshot;
    request.snapshot = Snapshot{stored.last_included_seq, stored.last_included_term, stored.document};
    request.prev_seq = stored.last_included_seq;
    request.prev_term = stored.last_included_term;
    start = stored.last_included_seq + 1;
  } else {
    auto prev_term = store_->log_term_at(prev);
    if (!prev_term) return;
    request.prev_seq = prev;
    request.prev_term = prev_term->value_or(0);
  }
  auto entries = store_->load_log_entries_from(start, kMaxEntriesPerAppend);
  if (!entries) return;
  // Only the run that follows prevSeq without a gap goes out.
  int64_t expected = request.prev_seq + 1;
  for (LogEntry& entry : *entries) {
    if (entry.seq != expected) break;
    request.entries.push_back(std::move(entry));
    ++expected;
  }
  request.envelope = Envelope{1, *term, roster_epoch_, settings_.own_terminal_id};
  request.commit_seq = commit_seq_;
  outbox.push_back({peer, std::move(request)});
}

int64_t ConsensusNode::count_replicas_at(int64_t seq) const {
  int64_t count = 1;
  for (const auto& [peer, match] : match_seq_)
    if (peer != settings_.own_terminal_id && match >= seq && lists(voters_, peer)) ++count;
  return count;
}

// Holds when the tills holding `seq` are a majority of the voters and, while a roster step is
// uncommitted, of the voters before it as well; before the branch has formed, also of every roster
// this leader knows or was elected under.
bool ConsensusNode::commit_count_holds(int64_t seq, int64_t witness_seq) const {
  if (!roster_known_) return false;
  std::set<std::string> holders;
  for (const auto& [peer, match] : match_seq_)
    if (match >= seq) holders.insert(peer);
  holders.insert(settings_.own_terminal_id);
  bool witness = witness_seq >= seq;
  return holds_majorities(holders, witness, formed() ? RosterMap{} : required_rosters());
}

void ConsensusNode::advance_commit() {
  auto end = store_->last_log_seq();
  auto term = stored_current_term();
  if (!end || !term) return;
  int64_t witness_seq = witness_counts(*term) ? witness_attested_seq_ : 0;
  int64_t committed = commit_seq_;
  for (int64_t seq = commit_seq_ + 1; seq <= *end; ++seq) {
    if (!commit_count_holds(seq, witness_seq)) break;
    auto entry_term = store_->log_term_at(seq);
    if (!entry_term) return;
    // Only an entry of the current term commits by counting; the ones before it commit with it.
    if (*entry_term == *term) committed = seq;
  }
  if (committed > commit_seq_) {
    commit_seq_ = committed;
    (void)store_->mark_committed_through(committed);
  }
}

void ConsensusNode::apply_committed() {
  while (state_.applied_seq < commit_seq_) {
    auto entry = store_->load_log_entry(state_.applied_seq + 1);
    if (!entry || !*entry) break;
    if ((*entry)->entry_version > 1) {
      version_blocked_ = true;
      break;
    }
    ApplyOutcome outcome = apply_log_entry(state_, **entry);
    if (!std::holds_alternative<apply_outcome::Skipped>(outcome))
      apply_outcomes_.emplace_back((*entry)->seq, std::move(outcome));
  }
  // A roster read that failed when a step was stored leaves the voters behind the log. Once every
  // step the node knew of has applied, its voters are those of the applied state; when they are
  // not, a step came in unread, and the roster is read again.
  bool steps_ahead = std::any_of(roster_steps_.begin(), roster_steps_.end(),
                                 [&](const auto& step) { return step.first > state_.applied_seq; });
  if (!steps_ahead && !state_.roster_voters.empty() &&
      (state_.roster_voters != voters_ || state_.roster_epoch != roster_epoch_))
    (void)recompute_roster(last_now_);
  auto row = store_->load_raft_state();
  if (row && row->last_applied_seq != state_.applied_seq) {
    RaftStateRow saved = *row;
    saved.last_applied_seq = state_.applied_seq;
    (void)store_->save_raft_state(saved);
  }
}

Result<int64_t> ConsensusNode::propose(const std::string& kind, const Json& payload, int64_t created_at,
                                       LanOutbox& outbox) {
  if (role_ != NodeRole::leader || conflict_) return fail(409, std::string(kNotLeader), std::string(kNotLeader));
  // The term's opening entry goes first: an entry of this term written before it would count as the
  // opening, and a log without a roster step would never take one.
  (void)open_term(created_at);
  if (!term_opened_) return fail("the leader could not open its term in the branch log");
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return std::move(last_seq).error();
  auto term = stored_current_term();
  if (!term) return std::move(term).error();
  if (*last_seq == std::numeric_limits<int64_t>::max()) return fail("the branch log is full");
  LogEntry entry{*last_seq + 1, *term, 1, kind, payload};
  if (Status stored = store_->append_log_entries({entry}, created_at); !stored)
    return std::move(stored).error();
  if (kind == "roster_change") (void)recompute_roster(created_at);  // a failed read leaves the roster unknown
  advance_commit();
  apply_committed();
  replicate_to_peers(outbox);
  return entry.seq;
}

CompactResult ConsensusNode::compact_log(int64_t upto) {
  int64_t through = std::min({upto, commit_seq_, state_.applied_seq});
  // A snapshot already replaces the log through `snapshot_seq_`; one further back would claim
  // entries the log no longer holds.
  if (through <= 0 || through <= snapshot_seq_) return {};
  if (role_ == NodeRole::leader) {
    for (const std::string& voter : voters_) {
      if (voter == settings_.own_terminal_id) continue;
      auto match = match_seq_.find(voter);
      if (match == match_seq_.end() || match->second < through) return {};
    }
  }
  auto term = store_->log_term_at(through);
  if (!term || !*term) return {};
  if (!store_->save_snapshot(serialize_alloc_state(state_), through, **term, last_now_)) return {};
  snapshot_seq_ = through;
  if (!store_->compact_log_through(through)) return {};
  return {true, through};
}

}  // namespace pos
