/*
 * Drives several consensus nodes by hand: the test supplies the time, and an outbox passed from
 * round to round stands in for the network. Opening a node puts it on its till's store; ticking
 * gathers what it wants to send, and delivery feeds the replies back until they run out. Between
 * node and store sits a wrapper that refuses chosen calls. Stores are kept apart from nodes, so
 * reopening a node finds its earlier log and term, while wiping moves the till to a fresh folder.
 */
#include "tests/lan/consensus/node_fixture.h"

#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"

namespace consensus_test {

using namespace pos;

namespace {
// An Error converts to both Result and Status, so one helper serves the loads and the saves.
Error refused(const char* call) { return fail(std::string(call) + " refused by the test"); }
}  // namespace

// The call's name is turned into a string, so an entry in `failing` must match the method name
// exactly. The set is read on each call, which lets a test switch a failure on and off while a
// node runs. A refused call never reaches the real store. The expansion ends in a return, so it
// has to be the last statement of a body.
#define POS_FLAKY(call, ...)                                     \
  if (failing.contains(#call)) return refused(#call);            \
  return real_.call(__VA_ARGS__)

Result<RaftStateRow> FlakyStore::load_raft_state() { POS_FLAKY(load_raft_state); }
Result<std::vector<LogEntry>> FlakyStore::load_log_entries_from(int64_t from_seq, int64_t limit) {
  POS_FLAKY(load_log_entries_from, from_seq, limit);
}
Result<std::optional<LogEntry>> FlakyStore::load_log_entry(int64_t seq) { POS_FLAKY(load_log_entry, seq); }
Result<int64_t> FlakyStore::load_committed_seq() { POS_FLAKY(load_committed_seq); }
Result<std::optional<int64_t>> FlakyStore::log_term_at(int64_t seq) { POS_FLAKY(log_term_at, seq); }
Result<int64_t> FlakyStore::last_log_seq() { POS_FLAKY(last_log_seq); }
Result<int64_t> FlakyStore::last_log_term() { POS_FLAKY(last_log_term); }
Result<std::optional<StoredSnapshot>> FlakyStore::load_snapshot() { POS_FLAKY(load_snapshot); }
Result<std::optional<StoredRoster>> FlakyStore::load_roster(int64_t epoch) { POS_FLAKY(load_roster, epoch); }
Result<std::vector<StoredRoster>> FlakyStore::load_roster_history() {
  // Naming "load_roster" cuts off both ways of reading rosters; naming "load_roster_history"
  // leaves the lookup by epoch working.
  if (failing.contains("load_roster")) return refused("load_roster");
  POS_FLAKY(load_roster_history);
}
Status FlakyStore::save_raft_state(const RaftStateRow& row) { POS_FLAKY(save_raft_state, row); }
Status FlakyStore::append_log_entries(const std::vector<LogEntry>& list, int64_t created_at) {
  POS_FLAKY(append_log_entries, list, created_at);
}
Status FlakyStore::truncate_log_from(int64_t seq) { POS_FLAKY(truncate_log_from, seq); }
Status FlakyStore::mark_committed_through(int64_t seq) { POS_FLAKY(mark_committed_through, seq); }
Status FlakyStore::compact_log_through(int64_t seq) { POS_FLAKY(compact_log_through, seq); }
Status FlakyStore::save_snapshot(const OrderedJson& state, int64_t last_included_seq,
                                 int64_t last_included_term, int64_t created_at) {
  POS_FLAKY(save_snapshot, state, last_included_seq, last_included_term, created_at);
}

Status FlakyStore::replace_log_with_snapshot(const OrderedJson& state, int64_t last_included_seq,
                                             int64_t last_included_term, int64_t created_at) {
  // The refusal comes before the real store is touched, so the old log and snapshot both stay,
  // just as a rolled back transaction would leave them.
  for (const char* step : {"save_snapshot", "truncate_log_from"})
    if (failing.contains(step)) return refused(step);
  POS_FLAKY(replace_log_with_snapshot, state, last_included_seq, last_included_term, created_at);
}

#undef POS_FLAKY

// Both ends are included: entries(3, 5, 2) gives seqs 3, 4 and 5 of term 2 with change ids c3 to
// c5. With from above to the list is empty. The change id depends on the seq alone, so the same
// seq in another term repeats it.
std::vector<LogEntry> entries(int64_t from, int64_t to, int64_t term) {
  std::vector<LogEntry> list;
  for (int64_t seq = from; seq <= to; ++seq)
    list.push_back(LogEntry{seq, term, 1, "shared_config",
                            Json{{"changeId", "c" + std::to_string(seq)}, {"entityId", "e"},
                                 {"entityType", "product"}}});
  return list;
}

void store_roster(const std::filesystem::path& scope, const Voters& voters, int64_t epoch, Json document) {
  if (!document.is_object()) document = Json::object();
  document["terminals"] = Json::array();
  for (const std::string& id : voters) document["terminals"].push_back(Json{{"certFingerprint", "f-" + id}, {"terminalId", id}});
  // OR IGNORE lets a node be reopened on an epoch already stored: a row that clashes with a
  // constraint is dropped without an error, and the earlier one stays.
  auto stored = execute_sql(scope, "INSERT OR IGNORE INTO lan_roster (roster_epoch, document, received_at) VALUES (?1, ?2, 0)",
                            {std::to_string(epoch), document.dump()});
  ASSERT_TRUE(stored.ok()) << stored.error().message;
}

LogEntry roster_step(int64_t seq, int64_t term, const Voters& voters, int64_t epoch) {
  return LogEntry{seq, term, 1, "roster_change",
                  Json{{"document", Json{{"epoch", epoch}}}, {"rosterEpoch", epoch}, {"voters", voters}}};
}

// prev_seq and prev_term describe the entry just before the list, as in prev_seq 3 with entries 4
// and 5. Nothing here checks that they join up, so a test can also build a gap or a conflicting
// term.
AppendRequest append(const std::string& from, int64_t term, int64_t prev_seq, int64_t prev_term,
                     std::vector<LogEntry> list, int64_t commit_seq) {
  AppendRequest request;
  request.envelope = Envelope{1, term, 1, from};
  request.prev_seq = prev_seq;
  request.prev_term = prev_term;
  request.entries = std::move(list);
  request.commit_seq = commit_seq;
  return request;
}

VoteRequest vote_request(const std::string& from, int64_t term, int64_t last_seq, int64_t last_term) {
  return VoteRequest{Envelope{1, term, 1, from}, last_seq, last_term};
}

FlakyStore& ConsensusNode::store(const std::string& id) {
  auto found = stores_.find(id);
  if (found != stores_.end()) return *found->second;
  std::filesystem::path scope = scope_of(id);
  // The schema has to be in the folder before a store is opened on it.
  pos::testing_support::make_schema_store(scope);
  auto made = std::make_shared<FlakyStore>(scope);
  stores_[id] = made;
  return *made;
}

// The node goes first because it shares ownership of the store. The generation must rise before
// store() runs, since scope_of reads it: otherwise the new store would open the old folder with
// its rows. The first wipe of "T1" moves it to "T1-1".
void ConsensusNode::wipe(const std::string& id) {
  nodes_.erase(id);
  stores_.erase(id);
  ++generation_[id];
  store(id);
}

std::filesystem::path ConsensusNode::scope_of(const std::string& id) {
  int generation = generation_[id];
  return env_.scope_dir("retail", generation == 0 ? id : id + "-" + std::to_string(generation));
}

NodeSettings ConsensusNode::settings(const std::string& id) const {
  NodeSettings settings;
  settings.own_terminal_id = id;
  // Past the latest first deadline (3500 ms), so a campaign is not cut short by the solo turn.
  settings.solo_timeout_ms = 5000;
  return settings;
}

pos::ConsensusNode& ConsensusNode::open(const std::string& id, const Voters& voters, int64_t epoch,
                                        bool witness) {
  // Creates the store if it is new; without this, stores_.at below would throw. The roster is then
  // saved before the node is built, so the node can find in its history the epoch it is handed.
  store(id);
  store_roster(scope_of(id), voters, epoch, Json{{"epoch", epoch}});
  NodeSettings chosen = settings(id);
  chosen.witness_enabled = witness;
  auto made = new_consensus_node(chosen, stores_.at(id), NodeRoster{voters, epoch, Json{{"epoch", epoch}}});
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().message);
  nodes_[id] = std::make_unique<pos::ConsensusNode>(std::move(made).value());
  return *nodes_[id];
}

void ConsensusNode::deliver(LanOutbox outbox, int64_t now) {
  // Replies go into the next round, so messages move in waves. The limit of 500 rounds stops nodes
  // that would answer each other forever; whatever is left then is dropped.
  for (int round = 0; round < 500 && !outbox.empty(); ++round) {
    LanOutbox next;
    for (OutgoingLanMessage& message : outbox) {
      // Only the receiver is checked, so a message already sent by a till that is now down still
      // arrives.
      if (!nodes_.contains(message.to) || down_.contains(message.to)) continue;
      std::string sender = std::visit([](const auto& m) { return m.envelope.from; }, message.message);
      // Blocking works one way: the pair (A, B) drops what A sends to B, while B still reaches A.
      if (blocked_.contains({sender, message.to})) continue;
      nodes_.at(message.to)->handle_consensus_message(sender, message.message, now, next);
    }
    outbox = std::move(next);
  }
}

void ConsensusNode::tick_all(int64_t now) {
  now_ = now;
  LanOutbox outbox;
  // All nodes tick before anything is delivered, so two whose deadlines have both passed campaign
  // without having heard of each other.
  for (auto& [id, node] : nodes_)
    if (!down_.contains(id)) node->tick(now, outbox);
  deliver(std::move(outbox), now);
}

void ConsensusNode::campaign(const std::string& id) {
  LanOutbox outbox;
  node(id).tick(now_, outbox);
  // The deadline is read after the first tick, so it is the one that tick left in place. Time
  // never moves back: with now at 4000 and a deadline of 3200, the second tick runs at 4000.
  now_ = std::max(now_, node(id).election_deadline());
  node(id).tick(now_, outbox);
  deliver(std::move(outbox), now_);
}

}  // namespace consensus_test
