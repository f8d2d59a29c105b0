// The node's state, timers, elections, quorum, roster steps and the cloud witness.
#include "core/lan/consensus/consensus_node.h"

#include <algorithm>
#include <limits>

namespace pos {
namespace {

bool lists(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

const std::string kWitness(kCloudWitnessId);

}  // namespace

std::string_view node_role_name(NodeRole role) {
  switch (role) {
    case NodeRole::discovering: return "discovering";
    case NodeRole::follower: return "follower";
    case NodeRole::candidate: return "candidate";
    case NodeRole::leader: return "leader";
    case NodeRole::solo_leased: return "solo_leased";
  }
  return "discovering";
}

struct ConsensusNode::ProjectedRoster {
  std::vector<std::string> voters;
  int64_t epoch = 0;
  Json document;
  std::vector<std::pair<int64_t, std::vector<std::string>>> steps;
  bool from_log = false;
};

ConsensusNode::ConsensusNode(NodeSettings settings, std::shared_ptr<ConsensusStore> store,
                             NodeRoster roster)
    : settings_(std::move(settings)), store_(std::move(store)), initial_(roster), target_(std::move(roster)) {
  rng_state_ = fnv1a64(settings_.own_terminal_id) ^ 0x9e3779b97f4a7c15ULL;
  voters_ = initial_.voters;
  roster_epoch_ = initial_.epoch;
  roster_document_ = initial_.document;
}

Result<ConsensusNode> ConsensusNode::open(NodeSettings settings, std::shared_ptr<ConsensusStore> store,
                                          NodeRoster roster) {
  ConsensusNode node(std::move(settings), std::move(store), std::move(roster));
  // The first roster this till runs under stays its initial roster: its epoch is kept in the term
  // row, and a later roster it is handed is only a target.
  auto row = node.store_->load_raft_state();
  if (!row) return std::move(row).error();
  if (row->roster_epoch == 0 && node.initial_.epoch != 0) {
    RaftStateRow saved = *row;
    saved.roster_epoch = node.initial_.epoch;
    if (Status kept = node.store_->save_raft_state(saved); !kept) return std::move(kept).error();
  } else if (row->roster_epoch != 0 && row->roster_epoch != node.initial_.epoch) {
    auto first = node.store_->load_roster(row->roster_epoch);
    if (!first) return std::move(first).error();
    if (*first && !(*first)->voters.empty())
      node.initial_ = NodeRoster{(*first)->voters, (*first)->epoch, (*first)->document};
  }
  node.voters_ = node.initial_.voters;
  node.roster_epoch_ = node.initial_.epoch;
  node.roster_document_ = node.initial_.document;
  auto history = node.store_->load_roster_history();
  if (!history) return std::move(history).error();
  for (const StoredRoster& roster : *history) node.learn_roster(roster.voters, roster.epoch);
  node.learn_roster(node.initial_.voters, node.initial_.epoch);
  node.learn_roster(node.target_.voters, node.target_.epoch);
  auto committed = node.store_->load_committed_seq();
  if (!committed) return std::move(committed).error();
  node.commit_seq_ = *committed;
  auto snapshot = node.store_->load_snapshot();
  if (!snapshot) return std::move(snapshot).error();
  if (*snapshot) {
    auto state = read_alloc_state((*snapshot)->document);
    if (!state)
      return fail("the stored consensus snapshot does not read: " + state.error().message);
    node.state_ = std::move(state).value();
    node.snapshot_seq_ = (*snapshot)->last_included_seq;
  }
  // Replay stops at the first entry the log lacks: applying past a hole would skip an entry.
  for (int64_t seq = node.state_.applied_seq + 1; seq <= node.commit_seq_; ++seq) {
    auto entry = node.store_->load_log_entry(seq);
    if (!entry) return std::move(entry).error();
    if (!*entry) break;
    apply_log_entry(node.state_, **entry);
  }
  // The applied state holds only committed entries, and a snapshot may hold more of them than the
  // marks of the log: a mark that failed is not retried, and a snapshot saves the whole applied state.
  node.commit_seq_ = std::max(node.commit_seq_, node.state_.applied_seq);
  if (Status roster_read = node.recompute_roster(0); !roster_read) return std::move(roster_read).error();
  return node;
}

Result<AllocState> ConsensusNode::projected_state() {
  AllocState state = state_;
  auto roster = project(state);
  if (!roster) return std::move(roster).error();
  return state;
}

// Applies every stored entry after the applied state to `state` and says which voters the newest
// roster step leaves, and which it replaced.
Result<ConsensusNode::ProjectedRoster> ConsensusNode::project(AllocState& state) {
  auto effective = [this](const AllocState& s) {
    return s.roster_voters.empty() ? std::make_pair(initial_.voters, initial_.epoch)
                                   : std::make_pair(s.roster_voters, s.roster_epoch);
  };
  ProjectedRoster roster;
  int64_t from = state.applied_seq + 1;
  while (true) {
    auto batch = store_->load_log_entries_from(from, 256);
    if (!batch) return std::move(batch).error();
    if (batch->empty()) break;
    for (const LogEntry& entry : *batch) {
      if (entry.seq <= state.applied_seq) continue;
      if (entry.kind == "roster_change") roster.steps.emplace_back(entry.seq, effective(state).first);
      apply_log_entry(state, entry);
    }
    if (batch->back().seq == std::numeric_limits<int64_t>::max()) break;
    from = batch->back().seq + 1;
  }
  auto [voters, epoch] = effective(state);
  roster.voters = std::move(voters);
  roster.epoch = epoch;
  roster.from_log = !state.roster_voters.empty();
  roster.document = roster.from_log ? state.roster_document : initial_.document;
  return roster;
}

// A roster that could not be read back is unknown, not the one read before: a step stored meanwhile
// may have moved a voter, and a till counting the older voters could win a term alone or write a
// step from them.
Status ConsensusNode::recompute_roster(int64_t now) {
  AllocState state = state_;
  auto roster = project(state);
  if (!roster) {
    roster_known_ = false;
    return std::move(roster).error();
  }
  roster_known_ = true;
  roster_steps_ = std::move(roster->steps);
  roster_from_log_ = roster->from_log;
  roster_document_ = std::move(roster->document);
  if (roster->voters != voters_ || roster->epoch != roster_epoch_)
    set_voters(std::move(roster->voters), roster->epoch, now);
  return {};
}

void ConsensusNode::set_voters(std::vector<std::string> voters, int64_t epoch, int64_t now) {
  for (const std::string& voter : voters_)
    if (!lists(voters, voter) && !lists(removed_voters_, voter)) removed_voters_.push_back(voter);
  std::erase_if(removed_voters_, [&](const std::string& id) { return lists(voters, id); });
  voters_ = std::move(voters);
  roster_epoch_ = epoch;
  newer_roster_seen_ = false;
  if (started_ && !lists(voters_, settings_.own_terminal_id)) {
    set_role(NodeRole::solo_leased, now);
    leader_id_.reset();
  }
}

void ConsensusNode::apply_roster(std::vector<std::string> voters, int64_t epoch, Json document,
                                 int64_t /*now*/) {
  learn_roster(voters, epoch);
  if (epoch < target_.epoch) return;
  target_ = NodeRoster{std::move(voters), epoch, std::move(document)};
}

// The first copy of an epoch stays: a signed roster never changes under its epoch.
void ConsensusNode::learn_roster(const std::vector<std::string>& voters, int64_t epoch) {
  if (voters.empty()) return;
  known_rosters_.emplace(epoch, voters);
}

std::vector<KnownRoster> ConsensusNode::known_roster_list() const {
  std::vector<KnownRoster> list;
  for (const auto& [epoch, voters] : known_rosters_) list.push_back(KnownRoster{epoch, voters});
  return list;
}

bool ConsensusNode::formed() const {
  if (!state_.roster_voters.empty()) return true;
  return std::any_of(roster_steps_.begin(), roster_steps_.end(),
                     [&](const auto& step) { return step.first <= commit_seq_; });
}

ConsensusNode::RosterMap ConsensusNode::required_rosters() const {
  RosterMap rosters = known_rosters_;
  for (const auto& [epoch, voters] : won_rosters_) rosters.emplace(epoch, voters);
  return rosters;
}

void ConsensusNode::hold_branch_conflict(std::string detail, int64_t now) {
  if (!conflict_) conflict_ = std::move(detail);
  if (role_ == NodeRole::leader) leader_seen_at_ = now;
  set_role(NodeRole::solo_leased, now);
  leader_id_.reset();
  votes_.clear();
}

bool ConsensusNode::target_lists_own() const { return lists(target_.voters, settings_.own_terminal_id); }

// A till with nothing in its log, whose voters come from its initial roster rather than from the
// log, campaigns only when it is that roster's first voter. A new branch then has one
// candidate for its first election, and a newcomer joining a branch that already runs waits for
// its leader's log (whose roster steps make it a voter): two newcomers of a changed roster would
// otherwise elect each other from empty logs beside that leader.
bool ConsensusNode::waits_for_branch_log() {
  const std::string& own = settings_.own_terminal_id;
  if (roster_from_log_ || voters_.empty() || voters_.front() == own) return false;
  // The first voter of the roster it moves to starts the branch too: with the first voter of the
  // initial roster lost for good, the branch still forms once majorities of both rosters agree.
  if (!target_.voters.empty() && target_.voters.front() == own) return false;
  auto last_seq = store_->last_log_seq();
  return !last_seq || *last_seq == 0;
}

// A voter the newest roster drops leaves the elections to the voters it keeps, unless the branch
// has gone without a leader for two election periods: a leader lost for good in the middle of a
// change, beside newcomers that still wait for its log, would otherwise leave nobody to lead. The
// time counts from the last leader this till led or followed, as the vote requests of candidates
// that cannot win keep its quorum in sight. The same holds for a leader that handed over its own
// removal: the newest entries may be on its log alone, and no other voter wins without its vote.
bool ConsensusNode::campaigns_for_target(int64_t now) const {
  if (target_lists_own()) return true;
  // Before its log holds a roster step, a till the newest roster drops has no branch to keep
  // alive: the tills of that roster form it.
  if (!roster_from_log_) return false;
  return now - leader_seen_at_ >= 2 * settings_.election_timeout_upper_ms;
}

// A voter that an uncommitted step removes still decides elections beside the voters after it,
// and may have to lead: it may hold the step alone when the leader that wrote it is lost.
bool ConsensusNode::among_voters() const {
  const std::string& own = settings_.own_terminal_id;
  return lists(voters_, own) || (joint() && lists(previous_voters(), own));
}

// The newest roster step of the log as it stands, or the initial roster before the first step.
Json ConsensusNode::roster_step_copy() const {
  return Json{{"document", roster_document_}, {"rosterEpoch", roster_epoch_}, {"voters", voters_}};
}

// A new leader appends an entry of its own term at once: the entries before it commit with it, so
// a duplicate matched by one of them is answered without waiting for a sale. The entry is a roster
// step that moves nobody: on a log without one, this till's initial roster, which becomes the
// branch's first step.
bool ConsensusNode::open_term(int64_t now) {
  if (role_ != NodeRole::leader || term_opened_ || !roster_known_) return false;
  auto term = stored_current_term();
  auto last_seq = store_->last_log_seq();
  if (!term || !last_seq) return false;
  auto last_term = store_->log_term_at(*last_seq);
  if (!last_term) return false;
  if (last_term->value_or(0) == *term) {
    term_opened_ = true;
    return false;
  }
  if (*last_seq == std::numeric_limits<int64_t>::max()) return false;
  LogEntry entry{*last_seq + 1, *term, 1, "roster_change", roster_step_copy()};
  if (!store_->append_log_entries({entry}, now)) return false;
  term_opened_ = true;
  (void)recompute_roster(now);
  advance_commit();
  return true;
}

ConsensusNode::RosterPlan ConsensusNode::plan_roster_step(Json* payload) {
  if (role_ != NodeRole::leader || !roster_known_) return RosterPlan::none;
  auto term = store_->load_raft_state();
  auto committed_term = store_->log_term_at(commit_seq_);
  if (!term || !committed_term) return RosterPlan::none;
  if (joint()) {
    // A step of this term is on its way. One of an earlier term commits only with an entry of
    // this term: a copy of the newest step, which moves nobody, is that entry.
    auto step_term = store_->log_term_at(roster_steps_.back().first);
    if (!step_term || *step_term == term->current_term) return RosterPlan::none;
    if (payload) *payload = roster_step_copy();
    return RosterPlan::step;
  }
  // The log's first step is the initial roster this leader wrote on taking office; a target older
  // than the log's roster is none, as a step of an older epoch moves nobody.
  if (!roster_from_log_ || target_.epoch < roster_epoch_) return RosterPlan::none;
  if (target_.epoch == roster_epoch_ && target_.voters == voters_) return RosterPlan::none;
  // Nothing moves before an entry of this leader's own term has committed.
  if (commit_seq_ == 0 || committed_term->value_or(-1) != term->current_term) return RosterPlan::none;
  std::vector<std::string> step = voters_;
  int64_t epoch = target_.epoch;
  {
    const std::string& own = settings_.own_terminal_id;
    auto missing = std::find_if(target_.voters.begin(), target_.voters.end(),
                                [&](const std::string& id) { return !lists(step, id); });
    auto surplus = std::find_if(step.begin(), step.end(), [&](const std::string& id) {
      return id != own && !lists(target_.voters, id);
    });
    if (missing != target_.voters.end()) {
      step.push_back(*missing);
    } else if (surplus != step.end()) {
      step.erase(surplus);
    } else if (!target_lists_own() && lists(step, own)) {
      // Only this till's own removal is left: another voter proposes it.
      return RosterPlan::own_removal;
    } else {
      step = target_.voters;
    }
  }
  if (payload) *payload = Json{{"document", target_.document}, {"rosterEpoch", epoch}, {"voters", step}};
  return RosterPlan::step;
}

std::optional<Json> ConsensusNode::next_roster_step() {
  Json payload;
  if (plan_roster_step(&payload) != RosterPlan::step) return std::nullopt;
  return payload;
}

void ConsensusNode::set_role(NodeRole role, int64_t now) {
  if (role == role_) return;
  role_ = role;
  role_history_.emplace_back(now, role);
}

void ConsensusNode::draw_election_deadline(int64_t now) {
  int64_t lower = settings_.election_timeout_lower_ms;
  int64_t upper = settings_.election_timeout_upper_ms;
  uint64_t offset = 0;
  if (lower < upper) {
    rng_state_ ^= rng_state_ >> 12;
    rng_state_ ^= rng_state_ << 25;
    rng_state_ ^= rng_state_ >> 27;
    uint64_t span = static_cast<uint64_t>(upper) - static_cast<uint64_t>(lower) + 1;
    offset = (rng_state_ * 0x2545f4914f6cdd1dULL) % span;
  }
  election_deadline_ = now + lower + static_cast<int64_t>(offset) + (settings_.fixed_timeout ? 0 : 500);
}

void ConsensusNode::start(int64_t now) {
  if (started_) return;
  started_ = true;
  quorum_seen_at_ = now;
  leader_seen_at_ = now;
  draw_election_deadline(now);
  if (!lists(voters_, settings_.own_terminal_id)) set_role(NodeRole::solo_leased, now);
}

Result<int64_t> ConsensusNode::stored_current_term() {
  auto row = store_->load_raft_state();
  if (!row) return std::move(row).error();
  return row->current_term;
}

bool ConsensusNode::witness_counts(int64_t term) const {
  return witness_backing_term_ == term && votes_.contains(kWitness);
}

// The witness adds one only to an even set: in an odd set a till plus the witness could be a
// majority while the other tills are one too.
bool ConsensusNode::majority_of(const std::vector<std::string>& set, const std::set<std::string>& ids,
                                bool witness) const {
  size_t count = 0;
  for (const std::string& voter : set)
    if (ids.contains(voter)) ++count;
  if (witness && set.size() % 2 == 0) ++count;
  return count > set.size() / 2;
}

bool ConsensusNode::joint() const {
  return !roster_steps_.empty() && roster_steps_.back().first > commit_seq_;
}

const std::vector<std::string>& ConsensusNode::previous_voters() const {
  for (const auto& [seq, before] : roster_steps_)
    if (seq > commit_seq_) return before;
  return voters_;
}

bool ConsensusNode::holds_majorities(const std::set<std::string>& ids, bool witness,
                                     const RosterMap& rosters) const {
  if (!majority_of(voters_, ids, witness)) return false;
  if (joint() && !majority_of(previous_voters(), ids, witness)) return false;
  for (const auto& [epoch, voters] : rosters)
    if (!voters.empty() && !majority_of(voters, ids, witness)) return false;
  return true;
}

// Before the branch has formed, a granted vote counts only among votes that are a majority of every
// roster its voter reported: a voter that knows a roster the others miss may make a majority harder
// rather than easier, so every set of the granted votes is tried, all of them first.
bool ConsensusNode::votes_win(int64_t term) {
  if (!roster_known_) return false;
  bool witness = witness_counts(term);
  if (formed()) return holds_majorities(votes_, witness, {}) && outlasts_a_lost_store(votes_);
  const std::string& own = settings_.own_terminal_id;
  std::vector<std::string> granted;
  for (const std::string& id : votes_)
    if (id != own && id != kWitness) granted.push_back(id);
  if (granted.size() > 16) granted.resize(16);
  const uint32_t sets = 1u << granted.size();
  for (uint32_t mask = sets; mask-- > 0;) {
    std::set<std::string> ids{own};
    if (votes_.contains(kWitness)) ids.insert(kWitness);
    RosterMap rosters = known_rosters_;
    for (size_t i = 0; i < granted.size(); ++i) {
      if (!(mask & (1u << i))) continue;
      ids.insert(granted[i]);
      if (auto reported = reported_.find(granted[i]); reported != reported_.end())
        for (const auto& [epoch, voters] : reported->second) rosters.emplace(epoch, voters);
    }
    if (holds_majorities(ids, witness, rosters) && outlasts_a_lost_store(ids)) {
      won_rosters_ = std::move(rosters);
      return true;
    }
  }
  return false;
}

// A candidate on an empty log may be a till whose store was replaced: it may have held entries a
// majority needed, and it no longer knows the terms it voted in. Its voters' grants show only that
// their logs are no longer than its own, so they must reach two of any majority it is not among and
// one of a majority it is among, and so a till that kept the entries, with one holder lost: the
// grants of all but a majority less two of the other voters of each roster it runs under (on three
// voters, both others). A candidate whose log holds an entry wins as ever. So does a win the witness
// grants: the witness grants only a log as recent as the one it last attested, the memory a
// replaced store lacks.
bool ConsensusNode::outlasts_a_lost_store(const std::set<std::string>& ids) {
  if (ids.contains(kWitness)) return true;
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return false;
  if (*last_seq > 0) return true;
  const std::string& own = settings_.own_terminal_id;
  auto covered = [&](const std::vector<std::string>& roster) {
    size_t others = 0;
    size_t granted = 0;
    for (const std::string& voter : roster) {
      if (voter == own) continue;
      ++others;
      if (votes_.contains(voter)) ++granted;
    }
    size_t majority = roster.size() / 2 + 1;
    size_t needed = roster.size() - majority + (lists(roster, own) ? 1 : 2);
    return granted >= std::min(needed, others);
  };
  return covered(voters_) && (!joint() || covered(previous_voters()));
}

std::vector<std::string> ConsensusNode::live_voters(int64_t now) const {
  std::vector<std::string> live;
  for (const std::string& voter : voters_) {
    auto contact = last_contact_.find(voter);
    if (voter == settings_.own_terminal_id ||
        (contact != last_contact_.end() && now - contact->second <= 2 * settings_.election_timeout_upper_ms))
      live.push_back(voter);
  }
  std::sort(live.begin(), live.end());
  return live;
}

bool ConsensusNode::has_live_quorum(int64_t now) {
  std::vector<std::string> live = live_voters(now);
  std::set<std::string> ids(live.begin(), live.end());
  auto term = stored_current_term();
  if (term && witness_counts(*term)) ids.insert(kWitness);
  return majority_of(voters_, ids, ids.contains(kWitness));
}

void ConsensusNode::note_peer_contact(const std::string& peer, int64_t now) {
  if (peer == settings_.own_terminal_id) return;
  last_contact_[peer] = now;
  if (has_live_quorum(now)) quorum_seen_at_ = now;
}

void ConsensusNode::clear_witness_backing() {
  witness_backing_term_.reset();
  witness_attested_seq_ = 0;
  votes_.erase(kWitness);
}

void ConsensusNode::set_witness_enabled(bool enabled) {
  if (settings_.witness_enabled && !enabled) clear_witness_backing();
  settings_.witness_enabled = enabled;
}

std::vector<std::pair<int64_t, ApplyOutcome>> ConsensusNode::take_apply_outcomes() {
  return std::exchange(apply_outcomes_, {});
}

std::optional<WitnessVoteRequest> ConsensusNode::take_pending_witness_vote() {
  return std::exchange(pending_witness_vote_, std::nullopt);
}

void ConsensusNode::tick(int64_t now, LanOutbox& outbox) {
  last_now_ = now;
  start(now);
  if (!roster_known_) (void)recompute_roster(now);
  if (witness_backing_term_ && now >= witness_expires_at_) clear_witness_backing();
  if (role_ == NodeRole::leader) {
    if (open_term(now)) replicate_to_peers(outbox);
    if (now >= next_heartbeat_at_) {
      next_heartbeat_at_ = now + settings_.heartbeat_ms;
      replicate_to_peers(outbox);
    }
    if (!has_live_quorum(now) && now - quorum_seen_at_ > 2 * settings_.election_timeout_upper_ms) {
      if (auto term = stored_current_term()) step_down(*term, now);
    } else if (plan_roster_step(nullptr) == RosterPlan::own_removal) {
      if (auto term = stored_current_term()) step_down(*term, now);
    } else if (roster_known_ && !among_voters()) {
      // The step that removes this leader has committed: the voters after it elect the next one.
      if (auto term = stored_current_term()) step_down(*term, now);
      set_role(NodeRole::solo_leased, now);
    }
  } else {
    if (now >= election_deadline_) {
      draw_election_deadline(now);
      if (roster_known_ && among_voters() && campaigns_for_target(now) && !version_blocked_ && !conflict_ &&
          !waits_for_branch_log())
        campaign(now, outbox);
    }
    bool may_turn_solo = role_ == NodeRole::discovering || role_ == NodeRole::follower ||
                         role_ == NodeRole::candidate;
    if (may_turn_solo && now - quorum_seen_at_ >= settings_.solo_timeout_ms && !has_live_quorum(now)) {
      set_role(NodeRole::solo_leased, now);
      leader_id_.reset();
    }
  }
  apply_committed();
}

void ConsensusNode::campaign(int64_t now, LanOutbox& outbox) {
  auto row = store_->load_raft_state();
  auto last_seq = store_->last_log_seq();
  if (!row || !last_seq) return;
  auto last_term = store_->log_term_at(*last_seq);
  if (!last_term) return;
  // Entries are stored before the term of the append that brought them: a till that stopped in
  // between holds entries of a term above its own, in which a leader is already elected.
  int64_t term = std::max(row->current_term, last_term->value_or(0)) + 1;
  RaftStateRow saved{term, settings_.own_terminal_id, roster_epoch_, row->last_applied_seq};
  if (!store_->save_raft_state(saved)) return;
  if (role_ != NodeRole::candidate && role_ != NodeRole::solo_leased) set_role(NodeRole::candidate, now);
  leader_id_.reset();
  votes_ = {settings_.own_terminal_id};
  reported_.clear();
  won_rosters_.clear();
  if (votes_win(term)) {
    become_leader(now, outbox);
    return;
  }
  auto wants_witness = [&](const std::vector<std::string>& set) {
    std::vector<std::string> live = live_voters(now);
    std::set<std::string> ids(live.begin(), live.end());
    return set.size() > 1 && set.size() % 2 == 0 && !majority_of(set, ids, false);
  };
  if (settings_.witness_enabled && (wants_witness(voters_) || (joint() && wants_witness(previous_voters()))))
    pending_witness_vote_ = WitnessVoteRequest{term, roster_epoch_, last_term->value_or(0), *last_seq};
  std::vector<std::string> asked = voters_;
  if (joint())
    for (const std::string& voter : previous_voters())
      if (!lists(asked, voter)) asked.push_back(voter);
  if (!formed())
    for (const auto& [epoch, voters] : known_rosters_)
      for (const std::string& voter : voters)
        if (!lists(asked, voter)) asked.push_back(voter);
  asked_ = std::set<std::string>(asked.begin(), asked.end());
  for (const std::string& voter : asked) {
    if (voter == settings_.own_terminal_id) continue;
    VoteRequest request{Envelope{1, term, roster_epoch_, settings_.own_terminal_id}, *last_seq,
                        last_term->value_or(0)};
    outbox.push_back({voter, request});
  }
}

void ConsensusNode::become_leader(int64_t now, LanOutbox& outbox) {
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return;
  set_role(NodeRole::leader, now);
  leader_id_ = settings_.own_terminal_id;
  quorum_seen_at_ = now;
  leader_seen_at_ = now;
  next_seq_.clear();
  match_seq_.clear();
  for (const std::string& peer : replication_peers()) {
    next_seq_[peer] = *last_seq + 1;
    match_seq_[peer] = 0;
  }
  next_heartbeat_at_ = now + settings_.heartbeat_ms;
  term_opened_ = false;
  (void)open_term(now);
  replicate_to_peers(outbox);
}

void ConsensusNode::step_down(int64_t term, int64_t now) {
  if (role_ == NodeRole::leader) leader_seen_at_ = now;
  if (auto row = store_->load_raft_state(); row && row->current_term < term) {
    RaftStateRow saved = *row;
    saved.current_term = term;
    saved.voted_for.reset();
    (void)store_->save_raft_state(saved);
  }
  set_role(NodeRole::follower, now);
  leader_id_.reset();
  votes_.clear();
  draw_election_deadline(now);
}

void ConsensusNode::on_witness_vote(int64_t term, bool granted, int64_t now, LanOutbox& outbox) {
  auto current = stored_current_term();
  if (!current || term != *current || !among_voters()) return;
  if (granted) {
    bool campaigning = (role_ == NodeRole::candidate || role_ == NodeRole::solo_leased) &&
                       votes_.contains(settings_.own_terminal_id);
    if (role_ != NodeRole::leader && !campaigning) return;
    if (witness_backing_term_ != term) {
      witness_backing_term_ = term;
      witness_attested_seq_ = 0;
    }
    witness_valid_until_ = now + 2000;
    witness_expires_at_ = now + 6000;
    votes_.insert(kWitness);
    if (role_ != NodeRole::leader && votes_win(term)) become_leader(now, outbox);
  } else if (witness_backing_term_ == term) {
    clear_witness_backing();
  }
}

std::optional<WitnessAttestRequest> ConsensusNode::witness_attest_request(int64_t now) {
  auto term = stored_current_term();
  if (role_ != NodeRole::leader || !term || !witness_counts(*term)) return std::nullopt;
  auto last_seq = store_->last_log_seq();
  if (!last_seq) return std::nullopt;
  int64_t m = *last_seq;
  if (witness_attested_seq_ < m && commit_seq_ < m) {
    int64_t replicas = count_replicas_at(m);
    if (replicas > static_cast<int64_t>(voters_.size() / 2) && now < witness_valid_until_) return std::nullopt;
  } else if (now < witness_valid_until_) {
    return std::nullopt;
  }
  auto last_term = store_->log_term_at(m);
  if (!last_term) return std::nullopt;
  return WitnessAttestRequest{*term, last_term->value_or(0), m};
}

void ConsensusNode::on_witness_attest(int64_t term, int64_t attested_seq, int64_t now) {
  auto current = stored_current_term();
  if (!current || witness_backing_term_ != term || *current != term) return;
  witness_valid_until_ = now + 2000;
  witness_expires_at_ = now + 6000;
  witness_attested_seq_ = std::max(witness_attested_seq_, attested_seq);
  advance_commit();
  apply_committed();
}

void ConsensusNode::withdraw_witness() { clear_witness_backing(); }

bool ConsensusNode::witness_backs_current_term() {
  auto term = stored_current_term();
  return term && witness_counts(*term);
}

std::optional<int64_t> ConsensusNode::witness_backed_term() {
  auto term = stored_current_term();
  if (term && witness_counts(*term)) return *term;
  return std::nullopt;
}

int64_t ConsensusNode::witness_attested_seq() {
  return witness_backs_current_term() ? witness_attested_seq_ : 0;
}

}  // namespace pos
