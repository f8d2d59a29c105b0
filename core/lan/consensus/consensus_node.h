#pragma once
// The branch consensus node: one per till. The tills of a branch elect a leader among the voters,
// the leader replicates the allocation log, an entry commits once a majority holds it, and every
// till applies committed entries to its allocation state. The voters themselves travel in the log
// as "roster_change" steps, one voter at a time, and while a step is uncommitted a vote or a commit
// needs a majority of the voters before it and of the voters after it.
//
// Before its log holds a step, a till's voters are those of its initial roster: the first roster
// it ran under, whose epoch it keeps in its stored term row. A roster handed to it later is only
// the target its leader moves the log to; it never replaces the voters outside the log, as tills
// built from different rosters could otherwise form two majorities. The first leader writes its
// initial roster as the log's first step. Votes are granted by term and log alone, and a candidate
// counts only the voters of its own roster.
//
// Until the branch has committed a roster step, tills may hold different rosters (a till whose
// store was replaced, or a new one, knows only the newest). A voter then tells the candidate every
// roster it holds or was handed, and a candidate wins, and a leader commits, only with a majority
// of each roster known to itself or to a voter it counts: two tills that could each gather a
// majority share a voter whenever some roster is known on both sides. A vote answer also carries
// the voter's commit point: a candidate whose log holds the same term there holds the same entries
// up to it, committed, and so learns the branch formed even when the leader that committed them
// is lost before telling it. A till that still hears a second leader of its term, or a log that
// differs from what it committed, holds that conflict: it no longer leads, votes or takes entries,
// and so grants nothing.
//
// A till whose store was replaced comes back with an empty log and no memory of its votes. A
// candidate on an empty log therefore wins only with so many grants that every majority of its
// roster meets them in a till that kept its store.
//
// A state machine: every operation takes node time (signed milliseconds of the monotonic clock)
// and, where it may send, an outbox that the caller sends after releasing the node. It reads no
// clock, starts no thread and takes no lock; the caller holds the node lock. The only I/O is the
// consensus store, and a store read that fails ends the step it belongs to without a decision.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/consensus/consensus_store.h"
#include "core/lan/leases/alloc_state.h"
#include "core/lan/transport/lan_messages.h"

namespace pos {

enum class NodeRole : uint8_t { discovering = 0, follower = 1, candidate = 2, leader = 3, solo_leased = 4 };

// "discovering", "follower", "candidate", "leader" or "solo_leased".
std::string_view node_role_name(NodeRole role);

// The voter id of the cloud witness; never one of the roster's voters.
inline constexpr std::string_view kCloudWitnessId = "@cloud-witness";

// The refusal of a proposal on a node that does not lead.
inline constexpr std::string_view kNotLeader = "ERR_NOT_LEADER";

struct OutgoingLanMessage {
  std::string to;
  LanMessage message;
};
using LanOutbox = std::vector<OutgoingLanMessage>;

struct NodeSettings {
  std::string own_terminal_id;
  int64_t election_timeout_lower_ms = 1500;
  int64_t election_timeout_upper_ms = 3000;
  int64_t heartbeat_ms = 500;
  int64_t solo_timeout_ms = 3000;
  bool fixed_timeout = false;  // leaves out the 500 ms every election deadline adds
  bool witness_enabled = false;
};

// A signed roster as the node needs it: the voters in roster order, its epoch and its document.
struct NodeRoster {
  std::vector<std::string> voters;
  int64_t epoch = 0;
  Json document;
  bool operator==(const NodeRoster&) const = default;
};

struct WitnessVoteRequest {
  int64_t term = 0;
  int64_t roster_epoch = 0;
  int64_t last_log_term = 0;
  int64_t last_log_seq = 0;
  bool operator==(const WitnessVoteRequest&) const = default;
};

struct WitnessAttestRequest {
  int64_t term = 0;
  int64_t last_log_term = 0;
  int64_t last_log_seq = 0;
  bool operator==(const WitnessAttestRequest&) const = default;
};

struct CompactResult {
  bool compacted = false;
  int64_t seq = 0;
};

class ConsensusNode {
 public:
  // Restores the applied state from the stored snapshot and replays the committed entries after
  // it. Fails when a store read fails or the stored snapshot's state does not read: a till must
  // never run on an empty state that would hand out receipt numbers and stock again.
  static Result<ConsensusNode> open(NodeSettings settings, std::shared_ptr<ConsensusStore> store,
                                    NodeRoster roster);

  // The periodic step: timers, heartbeats, elections, the solo turn, then apply.
  void tick(int64_t now, LanOutbox& outbox);

  // One incoming message; `sender` is the verified peer (for an answer: the till the request went
  // to). A message whose `from` is another till is dropped.
  void handle_consensus_message(const std::string& sender, const LanMessage& message, int64_t now,
                                LanOutbox& outbox);
  // The envelope refusal of an incoming request, if any ("ERR_VERSION", "ERR_NOT_IN_ROSTER").
  std::optional<std::string> check_envelope(const Envelope& envelope, bool is_append, int64_t now);
  Result<Envelope> own_envelope();

  bool has_live_quorum(int64_t now);
  std::vector<std::string> live_voters(int64_t now) const;  // bytewise ascending
  void note_peer_contact(const std::string& peer, int64_t now);

  // Records the newest stored roster as the roster to move to; an older epoch is ignored. The
  // voters change only through the log.
  void apply_roster(std::vector<std::string> voters, int64_t epoch, Json document, int64_t now);
  // The next "roster_change" payload a leader should propose, or none.
  std::optional<Json> next_roster_step();

  void become_leader(int64_t now, LanOutbox& outbox);
  void step_down(int64_t term, int64_t now);
  Result<int64_t> stored_current_term();

  void on_witness_vote(int64_t term, bool granted, int64_t now, LanOutbox& outbox);
  std::optional<WitnessAttestRequest> witness_attest_request(int64_t now);
  void on_witness_attest(int64_t term, int64_t attested_seq, int64_t now);
  // The cloud refused an attestation: the witness backs no term and counts in no vote.
  void withdraw_witness();
  bool witness_backs_current_term();
  std::optional<int64_t> witness_backed_term();
  int64_t witness_attested_seq();

  std::vector<std::string> replication_peers() const;
  void replicate_to_peers(LanOutbox& outbox);
  void build_append_for(const std::string& peer, LanOutbox& outbox);
  int64_t count_replicas_at(int64_t seq) const;
  void advance_commit();
  void apply_committed();
  // The new entry's sequence; "ERR_NOT_LEADER" on a node that does not lead, or the store's error.
  Result<int64_t> propose(const std::string& kind, const Json& payload, int64_t created_at,
                          LanOutbox& outbox);
  // The applied state with every stored entry after it applied, committed or not.
  Result<AllocState> projected_state();
  CompactResult compact_log(int64_t upto);

  // The node thread's part.
  void set_witness_enabled(bool enabled);
  std::vector<std::pair<int64_t, ApplyOutcome>> take_apply_outcomes();
  std::optional<WitnessVoteRequest> take_pending_witness_vote();

  const NodeSettings& settings() const { return settings_; }
  NodeRole role() const { return role_; }
  // One (node time, role) pair per role change.
  const std::vector<std::pair<int64_t, NodeRole>>& role_history() const { return role_history_; }
  const std::optional<std::string>& leader_id() const { return leader_id_; }
  int64_t commit_seq() const { return commit_seq_; }
  const AllocState& state() const { return state_; }
  const std::vector<std::pair<int64_t, ApplyOutcome>>& apply_outcomes() const { return apply_outcomes_; }
  const std::optional<WitnessVoteRequest>& pending_witness_vote() const { return pending_witness_vote_; }
  const std::vector<std::string>& voters() const { return voters_; }
  int64_t roster_epoch() const { return roster_epoch_; }
  const std::vector<std::string>& removed_voters() const { return removed_voters_; }
  const NodeRoster& target_roster() const { return target_; }
  const NodeRoster& initial_roster() const { return initial_; }
  // False while the roster could not be read back from the store: the node then neither campaigns
  // nor counts votes or commits until a read succeeds.
  bool roster_known() const { return roster_known_; }
  const std::set<std::string>& votes() const { return votes_; }
  // Node time each till was last heard from.
  const std::map<std::string, int64_t>& last_contact() const { return last_contact_; }
  std::optional<int64_t> next_seq(const std::string& peer) const;
  std::optional<int64_t> match_seq(const std::string& peer) const;
  int64_t election_deadline() const { return election_deadline_; }
  bool version_blocked() const { return version_blocked_; }
  bool newer_roster_seen() const { return newer_roster_seen_; }
  // Every roster this till holds or was handed, by epoch.
  const std::map<int64_t, std::vector<std::string>>& known_rosters() const { return known_rosters_; }
  // The branch has committed a roster step, as far as this till knows.
  bool formed() const;
  // What this till heard that its committed log or its term's leader contradicts, once it did.
  const std::optional<std::string>& branch_conflict() const { return conflict_; }
  // Holds a conflict (also one remembered from before a restart): the till stops leading and from
  // then on neither votes nor takes entries.
  void hold_branch_conflict(std::string detail, int64_t now);

 private:
  ConsensusNode(NodeSettings settings, std::shared_ptr<ConsensusStore> store, NodeRoster roster);

  struct ProjectedRoster;
  Result<ProjectedRoster> project(AllocState& state);
  Status recompute_roster(int64_t now);
  void set_voters(std::vector<std::string> voters, int64_t epoch, int64_t now);

  void start(int64_t now);
  void set_role(NodeRole role, int64_t now);
  void draw_election_deadline(int64_t now);
  void campaign(int64_t now, LanOutbox& outbox);
  void clear_witness_backing();
  bool joint() const;
  // The voters before the oldest uncommitted roster step; only while joint().
  const std::vector<std::string>& previous_voters() const;
  bool witness_counts(int64_t term) const;
  bool majority_of(const std::vector<std::string>& set, const std::set<std::string>& ids,
                   bool witness) const;
  using RosterMap = std::map<int64_t, std::vector<std::string>>;
  bool holds_majorities(const std::set<std::string>& ids, bool witness, const RosterMap& rosters) const;
  bool votes_win(int64_t term);
  // Whether a win with the votes `ids` holds even when this till, on an empty log, lost its store.
  bool outlasts_a_lost_store(const std::set<std::string>& ids);
  // The rosters whose majorities an unformed branch needs: this till's own, and those the voters
  // of its winning election reported.
  RosterMap required_rosters() const;
  std::vector<KnownRoster> known_roster_list() const;
  void learn_roster(const std::vector<std::string>& voters, int64_t epoch);
  bool commit_count_holds(int64_t seq, int64_t witness_seq) const;
  enum class RosterPlan { none, step, own_removal };
  RosterPlan plan_roster_step(Json* payload);
  bool target_lists_own() const;
  bool campaigns_for_target(int64_t now) const;
  bool waits_for_branch_log();
  // Own id among the voters, or among the voters before an uncommitted step.
  bool among_voters() const;
  bool open_term(int64_t now);
  Json roster_step_copy() const;

  void handle_vote_request(const VoteRequest& request, int64_t now, LanOutbox& outbox);
  void handle_vote_response(const VoteResponse& response, int64_t now, LanOutbox& outbox);
  // Asks the voters of rosters a voter reported that this campaign has not asked yet.
  void ask_reported_voters(const std::vector<KnownRoster>& rosters, int64_t term, LanOutbox& outbox);
  void handle_append_request(const AppendRequest& request, int64_t now, LanOutbox& outbox);
  void handle_append_response(const AppendResponse& response, int64_t now, LanOutbox& outbox);
  Status install_snapshot(const Snapshot& snapshot, AllocState kept, int64_t now);
  Result<bool> committed_differs(const LogEntry& entry);
  // This till's commit point and the term of its entry there, when its log or snapshot holds it.
  std::optional<CommittedEntry> committed_entry();
  // Takes another till's commit point where this log holds the same term at that sequence; true
  // when the commit point moved.
  bool learn_commit(const std::optional<CommittedEntry>& committed);

  NodeSettings settings_;
  std::shared_ptr<ConsensusStore> store_;
  NodeRoster initial_;  // the roster of the voters before the log's first step
  NodeRoster target_;   // the newest stored roster, to move to one voter at a time
  std::vector<std::string> voters_;
  int64_t roster_epoch_ = 0;
  Json roster_document_;  // the document of the newest roster step, or of the initial roster
  bool roster_known_ = true;
  bool term_opened_ = false;  // this leader's log holds an entry of its term
  // The roster steps above the applied state, each with the voters before it.
  std::vector<std::pair<int64_t, std::vector<std::string>>> roster_steps_;
  bool roster_from_log_ = false;              // the log or the state holds a roster step
  std::vector<std::string> removed_voters_;
  AllocState state_;
  // The last sequence the stored snapshot replaces: this till holds every entry up to it, and the
  // rows of its log after it.
  int64_t snapshot_seq_ = 0;
  std::vector<std::pair<int64_t, ApplyOutcome>> apply_outcomes_;
  std::optional<std::string> leader_id_;
  uint64_t rng_state_ = 0;
  int64_t commit_seq_ = 0;
  std::set<std::string> votes_;
  int64_t election_deadline_ = 0;
  int64_t next_heartbeat_at_ = 0;
  int64_t quorum_seen_at_ = 0;
  int64_t leader_seen_at_ = 0;  // node time this till last led or followed a leader
  std::optional<int64_t> append_heard_at_;  // node time this till last took a leader's append
  int64_t last_now_ = 0;
  std::map<std::string, int64_t> last_contact_;
  std::map<std::string, int64_t> next_seq_;
  std::map<std::string, int64_t> match_seq_;
  std::optional<int64_t> witness_backing_term_;
  int64_t witness_attested_seq_ = 0;
  int64_t witness_valid_until_ = 0;
  int64_t witness_expires_at_ = 0;
  std::optional<WitnessVoteRequest> pending_witness_vote_;
  bool version_blocked_ = false;
  bool newer_roster_seen_ = false;
  RosterMap known_rosters_;
  std::map<std::string, RosterMap> reported_;  // what each voter granting this campaign holds
  std::set<std::string> asked_;                // the tills this campaign asked for their vote
  RosterMap won_rosters_;  // the rosters this leader's election was a majority of
  std::optional<std::string> conflict_;
  bool started_ = false;
  NodeRole role_ = NodeRole::discovering;
  std::vector<std::pair<int64_t, NodeRole>> role_history_;
};

// The node of `settings.own_terminal_id` over `store`, built with the stored roster.
inline Result<ConsensusNode> new_consensus_node(NodeSettings settings,
                                                std::shared_ptr<ConsensusStore> store,
                                                NodeRoster roster) {
  return ConsensusNode::open(std::move(settings), std::move(store), std::move(roster));
}

}  // namespace pos
