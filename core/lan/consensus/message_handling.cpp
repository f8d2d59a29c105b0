// Incoming consensus messages: vote requests, answers to this node's vote requests, appends from
// the leader and answers to this node's appends. Every decision is saved before the reply that
// announces it; a store step that fails leaves the request unanswered, like a lost message.
#include <algorithm>
#include <limits>

#include "core/lan/consensus/consensus_node.h"

namespace pos {
namespace {

constexpr int64_t kMaxI64 = std::numeric_limits<int64_t>::max();
constexpr std::string_view kLogConflict = "ERR_LOG_CONFLICT";

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const Envelope& envelope_of(const LanMessage& message) {
  return std::visit([](const auto& m) -> const Envelope& { return m.envelope; }, message);
}

}  // namespace

void ConsensusNode::handle_consensus_message(const std::string& sender, const LanMessage& message,
                                             int64_t now, LanOutbox& outbox) {
  last_now_ = now;
  start(now);
  // A till answers and asks only for itself: one roster till must not vote or acknowledge as another.
  if (envelope_of(message).from != sender) return;
  // Nor does it hear itself: a peer address that leads back to this till would make it follow
  // itself as a leader, or count its own answers.
  if (envelope_of(message).from == settings_.own_terminal_id) return;
  if (const auto* vote_request = std::get_if<VoteRequest>(&message))
    handle_vote_request(*vote_request, now, outbox);
  else if (const auto* vote_response = std::get_if<VoteResponse>(&message))
    handle_vote_response(*vote_response, now, outbox);
  else if (const auto* append_request = std::get_if<AppendRequest>(&message))
    handle_append_request(*append_request, now, outbox);
  else if (const auto* append_response = std::get_if<AppendResponse>(&message))
    handle_append_response(*append_response, now, outbox);
  apply_committed();
}

Result<Envelope> ConsensusNode::own_envelope() {
  auto term = stored_current_term();
  if (!term) return std::move(term).error();
  return Envelope{1, *term, roster_epoch_, settings_.own_terminal_id};
}

std::optional<std::string> ConsensusNode::check_envelope(const Envelope& envelope, bool is_append,
                                                         int64_t now) {
  if (envelope.v > 1) {
    version_blocked_ = true;
    if (role_ == NodeRole::leader)
      if (auto term = stored_current_term()) step_down(*term, now);
    return "ERR_VERSION";
  }
  bool known = lists(voters_, envelope.from);
  // A till learns a roster change from its log, so an append comes also from a till of the roster
  // it moves to, from the voters before an uncommitted step, and, while its log holds no roster
  // step at all, from any leader.
  if (is_append)
    known = known || lists(target_.voters, envelope.from) ||
            (joint() && lists(previous_voters(), envelope.from)) || !roster_from_log_ || !roster_known_;
  if (!known) return "ERR_NOT_IN_ROSTER";
  if (envelope.roster_epoch > roster_epoch_) newer_roster_seen_ = true;
  return std::nullopt;
}

void ConsensusNode::handle_vote_request(const VoteRequest& request, int64_t now, LanOutbox& outbox) {
  const std::string& from = request.envelope.from;
  // A vote is granted by term and log alone: the candidate counts only the voters of its own
  // roster, and a till that refused for its own, older or newer, roster could leave a branch
  // without any majority (a till restarted on an empty store with a roster that drops it, or one
  // that an uncommitted step removes while it alone holds that step).
  auto refused = check_envelope(request.envelope, false, now);
  if (refused == "ERR_NOT_IN_ROSTER") refused.reset();
  if (!refused && conflict_) refused = std::string(kLogConflict);
  if (refused) {
    auto envelope = own_envelope();
    if (envelope) outbox.push_back({from, VoteResponse{*envelope, false, *refused, known_roster_list(), committed_entry()}});
    return;
  }
  note_peer_contact(from, now);
  auto row = store_->load_raft_state();
  if (!row) return;
  if (request.envelope.term < row->current_term) {
    outbox.push_back({from, VoteResponse{Envelope{1, row->current_term, roster_epoch_, settings_.own_terminal_id},
                                         false, "ERR_STALE_TERM", known_roster_list(), committed_entry()}});
    return;
  }
  // A till that hears from its leader ignores campaigns and keeps its term: a till the branch
  // removed, whose log stopped before the step that removed it, would otherwise raise the term
  // again and again and leave the branch without a leader. So does a till the roster no longer
  // lists that still takes the leader's appends: its raised term would come back in its answers
  // and depose the leader.
  const int64_t lower = settings_.election_timeout_lower_ms;
  bool unlisted_taking_appends = !lists(voters_, settings_.own_terminal_id) && append_heard_at_ &&
                                 now - *append_heard_at_ < lower;
  bool leader_heard = role_ == NodeRole::leader
                          ? has_live_quorum(now)
                          : (leader_id_.has_value() && now - leader_seen_at_ < lower) || unlisted_taking_appends;
  if (leader_heard && request.envelope.term > row->current_term) {
    outbox.push_back({from, VoteResponse{Envelope{1, row->current_term, roster_epoch_, settings_.own_terminal_id}, false,
                                         std::nullopt, known_roster_list(), committed_entry()}});
    return;
  }
  bool term_rose = request.envelope.term > row->current_term;
  RaftStateRow saved = *row;
  if (term_rose) {
    saved.current_term = request.envelope.term;
    saved.voted_for.reset();
  }
  bool may_vote = !saved.voted_for || *saved.voted_for == from;
  auto my_last_seq = store_->last_log_seq();
  if (!my_last_seq) return;
  auto my_last_term = store_->log_term_at(*my_last_seq);
  if (!my_last_term) return;
  int64_t last_term = my_last_term->value_or(0);
  bool up_to_date = request.last_log_term > last_term ||
                    (request.last_log_term == last_term && request.last_log_seq >= *my_last_seq);
  bool grant = may_vote && up_to_date;
  if (grant) saved.voted_for = from;
  saved.roster_epoch = roster_epoch_;
  if (!store_->save_raft_state(saved)) return;
  if (term_rose) {
    set_role(NodeRole::follower, now);
    leader_id_.reset();
    votes_.clear();
  }
  if (grant) draw_election_deadline(now);
  // The rosters this till knows go with the answer: a candidate of a branch not yet formed counts
  // the vote only beside a majority of each.
  outbox.push_back({from, VoteResponse{Envelope{1, saved.current_term, roster_epoch_, settings_.own_terminal_id},
                                       grant, std::nullopt, known_roster_list(), committed_entry()}});
}

void ConsensusNode::handle_vote_response(const VoteResponse& response, int64_t now, LanOutbox& outbox) {
  if (response.envelope.v >= 2) {
    version_blocked_ = true;
    return;
  }
  note_peer_contact(response.envelope.from, now);
  // A voter that heard of a commit this candidate missed may hold back its vote for a longer log
  // (a till the roster no longer lists may keep one forever); the commit it reports shows the
  // branch formed, and the candidate then needs only its voters.
  bool learned = learn_commit(response.committed);
  auto term = stored_current_term();
  if (!term) return;
  if (response.envelope.term > *term) {
    step_down(response.envelope.term, now);
    return;
  }
  bool campaigning = role_ == NodeRole::candidate || role_ == NodeRole::solo_leased;
  if (response.envelope.term != *term || !campaigning || !votes_.contains(settings_.own_terminal_id))
    return;
  // A voter may know a roster this candidate never held: its votes then count only beside a
  // majority of that roster, whose voters this campaign must ask too.
  if (!formed() && response.known_rosters) ask_reported_voters(*response.known_rosters, *term, outbox);
  if (!response.granted) {
    if (learned && votes_win(*term)) become_leader(now, outbox);
    return;
  }
  if (!formed()) {
    // A till of an earlier release names no rosters: before this candidate's log holds a step, its
    // vote counts only for a roster the candidate knows itself.
    RosterMap reported;
    if (response.known_rosters) {
      for (const KnownRoster& roster : *response.known_rosters)
        if (!roster.voters.empty()) reported.emplace(roster.epoch, roster.voters);
    } else if (!roster_from_log_ && !known_rosters_.contains(response.envelope.roster_epoch)) {
      return;
    }
    reported_[response.envelope.from] = std::move(reported);
  }
  votes_.insert(response.envelope.from);
  if (votes_win(*term)) become_leader(now, outbox);
}

// Whether the entry this till holds at `entry.seq` is another one: a term, kind or payload apart.
Result<bool> ConsensusNode::committed_differs(const LogEntry& entry) {
  auto stored = store_->load_log_entry(entry.seq);
  if (!stored) return std::move(stored).error();
  if (!*stored) return false;
  return (*stored)->term != entry.term || (*stored)->kind != entry.kind || (*stored)->payload != entry.payload;
}

void ConsensusNode::ask_reported_voters(const std::vector<KnownRoster>& rosters, int64_t term, LanOutbox& outbox) {
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return;
  auto last_term = store_->log_term_at(*last_seq);
  if (!last_term) return;
  for (const KnownRoster& roster : rosters)
    for (const std::string& voter : roster.voters) {
      if (voter == settings_.own_terminal_id || !asked_.insert(voter).second) continue;
      outbox.push_back({voter, VoteRequest{Envelope{1, term, roster_epoch_, settings_.own_terminal_id}, *last_seq,
                                           last_term->value_or(0)}});
    }
}

std::optional<CommittedEntry> ConsensusNode::committed_entry() {
  // A till holding a branch conflict vouches for no commit point.
  if (commit_seq_ <= 0 || conflict_) return std::nullopt;
  auto term = store_->log_term_at(commit_seq_);
  if (term && *term) return CommittedEntry{commit_seq_, **term};
  if (commit_seq_ != snapshot_seq_) return std::nullopt;
  auto snapshot = store_->load_snapshot();
  if (!snapshot || !*snapshot || (*snapshot)->last_included_seq != commit_seq_) return std::nullopt;
  return CommittedEntry{commit_seq_, (*snapshot)->last_included_term};
}

// Entries of one term at one sequence are the same entries, and so is every entry before them: a
// commit point another till reports is this till's own where its log holds that term there.
bool ConsensusNode::learn_commit(const std::optional<CommittedEntry>& committed) {
  if (!committed || conflict_ || committed->seq <= commit_seq_ || committed->term <= 0) return false;
  auto term = store_->log_term_at(committed->seq);
  if (!term || *term != committed->term) return false;
  commit_seq_ = committed->seq;
  (void)store_->mark_committed_through(commit_seq_);
  return true;
}

// The snapshot replaces the log in one durable step, and the state follows it at once: a till
// never reads as holding the snapshot's entries while it plans on an older state.
Status ConsensusNode::install_snapshot(const Snapshot& snapshot, AllocState kept, int64_t now) {
  if (Status replaced = store_->replace_log_with_snapshot(serialize_alloc_state(kept), snapshot.last_included_seq,
                                                           snapshot.last_included_term, now);
      !replaced)
    return replaced;
  snapshot_seq_ = snapshot.last_included_seq;
  state_ = std::move(kept);
  // A leader's snapshot saves its whole applied state, which may run past the sequence it replaces
  // the log through; every entry it applied was committed.
  commit_seq_ = std::max({commit_seq_, snapshot.last_included_seq, state_.applied_seq});
  if (auto row = store_->load_raft_state()) {
    RaftStateRow saved = *row;
    saved.last_applied_seq = state_.applied_seq;
    (void)store_->save_raft_state(saved);
  }
  return recompute_roster(now);
}

void ConsensusNode::handle_append_request(const AppendRequest& request, int64_t now, LanOutbox& outbox) {
  const std::string& from = request.envelope.from;
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return;
  auto reply = [&](int64_t term, bool ok, int64_t match, std::optional<std::string> error) {
    outbox.push_back({from, AppendResponse{Envelope{1, term, roster_epoch_, settings_.own_terminal_id}, ok,
                                           match, std::move(error)}});
  };
  if (auto refused = check_envelope(request.envelope, true, now)) {
    if (auto term = stored_current_term()) reply(*term, false, *last_seq, *refused);
    return;
  }
  note_peer_contact(from, now);
  auto row = store_->load_raft_state();
  if (!row) return;
  if (request.envelope.term < row->current_term) {
    reply(row->current_term, false, *last_seq, "ERR_STALE_TERM");
    return;
  }
  if (std::any_of(request.entries.begin(), request.entries.end(),
                  [](const LogEntry& entry) { return entry.entry_version > 1; })) {
    version_blocked_ = true;
    reply(row->current_term, false, *last_seq, "ERR_VERSION");
    return;
  }
  // One term has one leader: a second one means two majorities formed, and neither log can be
  // trusted over the other.
  if (!conflict_ && request.envelope.term == row->current_term &&
      (role_ == NodeRole::leader || (leader_id_ && *leader_id_ != from))) {
    std::string first = role_ == NodeRole::leader ? settings_.own_terminal_id : *leader_id_;
    hold_branch_conflict("two leaders in term " + std::to_string(row->current_term) + ": " + first + " and " + from,
                         now);
  }
  if (conflict_) {
    reply(row->current_term, false, *last_seq, std::string(kLogConflict));
    return;
  }
  bool term_rose = request.envelope.term > row->current_term;
  RaftStateRow saved = *row;
  if (term_rose) {
    saved.current_term = request.envelope.term;
    saved.voted_for.reset();
  }
  bool row_saved = !term_rose;
  // A till the roster does not list stays solo_leased while it keeps the leader's log.
  auto follow = [&] {
    bool listed = lists(voters_, settings_.own_terminal_id);
    set_role(listed ? NodeRole::follower : NodeRole::solo_leased, now);
    leader_id_ = listed ? std::optional<std::string>(from) : std::nullopt;
    votes_.clear();
    draw_election_deadline(now);
    quorum_seen_at_ = now;
    leader_seen_at_ = now;
    append_heard_at_ = now;
  };

  // A snapshot the log does not hold replaces the log. The state it brings replaces this till's
  // only when it is newer: an older snapshot must never roll an applied state back, and this till's
  // own state, which holds every entry the snapshot replaces, is then kept under the snapshot's
  // sequence instead.
  if (const auto& snapshot = request.snapshot;
      snapshot && snapshot->last_included_seq > snapshot_seq_) {
    auto term_there = store_->log_term_at(snapshot->last_included_seq);
    if (!term_there) return;
    if (term_there->has_value() && **term_there != snapshot->last_included_term &&
        snapshot->last_included_seq <= commit_seq_) {
      hold_branch_conflict("entry " + std::to_string(snapshot->last_included_seq) + " committed in term " +
                               std::to_string(**term_there) + " here, in term " +
                               std::to_string(snapshot->last_included_term) + " by " + from,
                           now);
      reply(row->current_term, false, *last_seq, std::string(kLogConflict));
      return;
    }
    if (*term_there != snapshot->last_included_term) {
      auto decoded = read_alloc_state(snapshot->state);
      if (!decoded) return;
      bool own_newer = state_.applied_seq >= snapshot->last_included_seq && state_.applied_seq >= decoded->applied_seq;
      AllocState kept = own_newer ? state_ : std::move(decoded).value();
      if (term_rose) {
        if (!store_->save_raft_state(saved)) return;
        row_saved = true;
        // The saved term belongs to this leader: a leader of an older term must not go on leading
        // in it when the installation fails.
        follow();
      }
      if (!install_snapshot(*snapshot, std::move(kept), now)) return;
      auto after = store_->last_log_seq();
      if (!after) return;
      last_seq = std::move(after);
    }
  }

  int64_t count = static_cast<int64_t>(request.entries.size());
  int64_t end = 0;
  bool overflows = request.prev_seq < 0 || __builtin_add_overflow(request.prev_seq, count, &end);
  if (overflows) {
    // A term row that could not be saved leaves the append unanswered: following a leader of a term
    // this till does not hold would take the old term's leader, heard next, for a second leader.
    if (!row_saved && !store_->save_raft_state(saved)) return;
    follow();
    reply(saved.current_term, false, *last_seq, "ERR_LOG_MISMATCH");
    return;
  }
  bool in_order = true;
  for (int64_t i = 0; i < count; ++i)
    if (request.entries[static_cast<size_t>(i)].seq != request.prev_seq + 1 + i) in_order = false;
  // This till holds what its snapshot replaced and the rows of its log, and nothing more: its
  // commit point may run past both, when it restarted in the middle of a catch-up from a snapshot
  // whose state is ahead of its log, and the entries between must still come. Committed entries
  // are the same on every till, so one held at or below the commit point matches.
  bool matches = request.prev_seq <= snapshot_seq_;
  if (!matches) {
    auto prev_term = store_->log_term_at(request.prev_seq);
    if (!prev_term) return;
    matches = request.prev_seq <= commit_seq_ ? prev_term->has_value() : *prev_term == request.prev_term;
    // A leader that names another term where this till committed holds another branch's log. (A
    // leader missing that entry itself names term 0.)
    if (matches && request.prev_seq <= commit_seq_ && request.prev_term > 0 && **prev_term != request.prev_term) {
      hold_branch_conflict("entry " + std::to_string(request.prev_seq) + " committed here in term " +
                               std::to_string(**prev_term) + ", in term " + std::to_string(request.prev_term) +
                               " by " + from,
                           now);
      reply(row->current_term, false, *last_seq, std::string(kLogConflict));
      return;
    }
  }
  if (!matches || !in_order) {
    if (!row_saved && !store_->save_raft_state(saved)) return;
    follow();
    int64_t match = std::max<int64_t>(0, std::min(request.prev_seq - 1, *last_seq));
    reply(saved.current_term, false, match, "ERR_LOG_MISMATCH");
    return;
  }

  // The newer term is saved before the log changes. A till that cannot hold the new leader's
  // term takes none of its entries either: it would go on in its old term, as that term's leader
  // perhaps, on a log the new leader cut back and rewrote.
  if (!row_saved) {
    if (!store_->save_raft_state(saved)) return;
    row_saved = true;
    follow();
  }

  std::vector<LogEntry> to_append;
  bool truncated = false;
  bool roster_step = false;
  for (const LogEntry& entry : request.entries) {
    if (entry.seq <= snapshot_seq_) continue;
    if (to_append.empty()) {
      auto stored_term = store_->log_term_at(entry.seq);
      if (!stored_term) return;
      // A committed entry is never replaced; one the log lacks is stored. A leader sending another
      // one where this till committed is another branch's.
      if (stored_term->has_value() && entry.seq <= commit_seq_) {
        auto differs = committed_differs(entry);
        if (!differs) return;
        if (*differs) {
          hold_branch_conflict("entry " + std::to_string(entry.seq) + " committed here differs from " + from +
                                   "'s " + entry.kind + " of term " + std::to_string(entry.term),
                               now);
          reply(row->current_term, false, *last_seq, std::string(kLogConflict));
          return;
        }
        continue;
      }
      if (*stored_term == entry.term) continue;
      if (*stored_term) {
        if (!store_->truncate_log_from(entry.seq)) return;
        truncated = true;
      }
    }
    roster_step = roster_step || entry.kind == "roster_change";
    to_append.push_back(entry);
  }
  if (!store_->append_log_entries(to_append, now)) return;
  if ((truncated || roster_step) && !recompute_roster(now)) return;
  follow();
  // The commit point never goes back: an append that arrives late carries an older one.
  int64_t commit = std::max(commit_seq_, std::min(request.commit_seq, end));
  if (commit > commit_seq_) {
    commit_seq_ = commit;
    (void)store_->mark_committed_through(commit);
  }
  reply(saved.current_term, true, end, std::nullopt);
}

void ConsensusNode::handle_append_response(const AppendResponse& response, int64_t now, LanOutbox& outbox) {
  if (response.envelope.v >= 2) {
    version_blocked_ = true;
    return;
  }
  // A till that committed something else than this leader's log answers so: two branches have met,
  // and this one stops granting too.
  if (!response.ok && response.error == kLogConflict) {
    hold_branch_conflict(response.envelope.from + " holds a branch log that differs from this till's", now);
    return;
  }
  auto term = stored_current_term();
  if (!term) return;
  if (response.envelope.term > *term) {
    step_down(response.envelope.term, now);
    return;
  }
  if (response.envelope.term != *term || role_ != NodeRole::leader) return;
  const std::string& peer = response.envelope.from;
  note_peer_contact(peer, now);
  if (!response.ok) {
    if (response.error != "ERR_LOG_MISMATCH") return;
    int64_t match = response.match_seq;
    next_seq_[peer] = match >= 1 && match <= kMaxI64 - 1 ? match + 1 : 1;
    build_append_for(peer, outbox);
    return;
  }
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return;
  // A till cannot hold more than this leader sent, and a late answer never lowers what it holds.
  int64_t match = std::min(response.match_seq, *last_seq);
  auto known = match_seq_.find(peer);
  if (known != match_seq_.end()) match = std::max(match, known->second);
  match = std::max<int64_t>(match, 0);
  match_seq_[peer] = match;
  next_seq_[peer] = match + 1;
  advance_commit();
  if (*last_seq >= match + 1) build_append_for(peer, outbox);
}

}  // namespace pos
