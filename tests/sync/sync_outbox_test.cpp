/*
 * Checks the outbox state from storage to acknowledgement: what the reader takes or refuses, what
 * fresh and unreadable stores load as, and what an accepted push changes. An acceptance is matched
 * to pending entries by entity; those entries become acked, their fingerprint and the sent payload
 * become the entity's hash and base, and the returned sequence joins the pull cursor's own
 * sequences. Applying results works on the stored rows, so tests save their state first and load
 * it again to see the outcome.
 */
#include "core/sync/sync_outbox.h"

#include <gtest/gtest.h>

#include "core/local_db/document_layer.h"
#include "tests/support/schema_store.h"

namespace pos {
namespace {

using testing_support::TenantStoreTest;

class SyncOutboxBook : public TenantStoreTest {
 protected:
  // Entries differ only in sequence, change id and fingerprint. They share the entity "order:o1"
  // unless a test changes the key, so several of them stand for successive edits of one order.
  static SyncPendingChange pending(int64_t sequence, const std::string& change_id,
                                   const std::string& fingerprint) {
    SyncPendingChange entry;
    entry.sequence = sequence;
    entry.entity_key = "order:o1";
    entry.fingerprint = fingerprint;
    entry.change = Json{{"entityType", "order"}, {"entityId", "o1"}, {"operation", "upsert"},
                        {"payload", {{"id", "o1"}}}};
    entry.change_id = change_id;
    return entry;
  }
  // A failed ASSERT leaves only this helper, so the calling test goes on with the failure
  // recorded.
  void save(const SyncOutboxState& state) {
    const Status saved = save_sync_outbox_state(scope_, state);
    ASSERT_TRUE(saved.ok()) << saved.error().message;
  }
  // A missing cursor document and one without the list both read as empty. The conversion expects
  // numbers, so a test that stores a malformed list has to record a sequence before it reads back.
  std::vector<int64_t> own_sequences() {
    const auto cursor = testing_support::stored_document(scope_, "sync.pullCursor");
    if (!cursor || !cursor->contains("ownSequences")) return {};
    return (*cursor)["ownSequences"].get<std::vector<int64_t>>();
  }
};

// Uses a store of its own, because the fixture's is already valid. The next sequence of 0 tells
// this outcome apart from a fresh store, which loads 1.
TEST_F(SyncOutboxBook, UnreadableStoreLoadsTheEmptyState) {
  testing_support::TempStoreEnv env;
  const auto scope = env.scope_dir();
  std::filesystem::create_directories(scope);
  testing_support::write_whole_file(scope / "pos-local.sqlite", "not a store at all");
  const SyncOutboxState state = load_sync_outbox_state(scope);
  EXPECT_EQ(state.next_sequence, 0);
  EXPECT_TRUE(state.pending.empty());
}

TEST_F(SyncOutboxBook, ReadsEntriesByTheStrictRules) {
  // The entry leaves out changeId, attempts and nextAttemptAt, and the document leaves out
  // entityBases and resolved. All of these may be absent and take empty or zero values.
  const Json entry = {{"sequence", 1}, {"entityKey", "order:o1"}, {"fingerprint", "f"},
                      {"change", nullptr}};
  const Json document = {{"nextSequence", 2}, {"entityHashes", Json::object()},
                         {"pending", Json::array({entry})}};
  const auto state = read_sync_outbox_state(document);
  ASSERT_TRUE(state.ok()) << state.error().message;
  ASSERT_EQ(state->pending.size(), 1u);
  EXPECT_EQ(state->pending[0].change_id, "");
  EXPECT_EQ(state->pending[0].attempts, 0);
  EXPECT_EQ(state->pending[0].next_attempt_at, 0);
  EXPECT_TRUE(state->entity_bases.empty());
  EXPECT_TRUE(state->resolved.empty());

  Json null_attempts = document;
  // Absent and null are different things to the reader: a missing attempts reads as 0, but an
  // explicit null refuses the whole document.
  null_attempts["pending"][0]["attempts"] = nullptr;
  EXPECT_FALSE(read_sync_outbox_state(null_attempts).ok());
  for (const char* key : {"nextSequence", "entityHashes", "pending"}) {
    // Each round starts from a full copy, so exactly one required key is missing at a time.
    Json missing = document;
    missing.erase(key);
    EXPECT_FALSE(read_sync_outbox_state(missing).ok()) << key;
  }
  Json bad_hash = document;
  bad_hash["entityHashes"]["order:o1"] = 3;
  EXPECT_FALSE(read_sync_outbox_state(bad_hash).ok());

  // The writer keeps the declared member order and writes every key.
  const OrderedJson written = sync_outbox_state_json(*state);
  // The keys are collected in the order they were written. An alphabetical container would put
  // entityBases first, not nextSequence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"nextSequence", "entityHashes", "entityBases",
                                            "pending", "resolved"}));
  EXPECT_TRUE(written["pending"][0]["lastError"].is_null());
  // The writer's output has to be acceptable to the strict reader, or a saved state could not be
  // loaded again.
  EXPECT_TRUE(read_sync_outbox_state(Json(written)).ok());
}

TEST_F(SyncOutboxBook, FreshStoreLoadsSequenceOne) {
  const SyncOutboxState state = load_sync_outbox_state(scope_);
  EXPECT_EQ(state.next_sequence, 1);
  EXPECT_TRUE(state.entity_hashes.empty());
  EXPECT_TRUE(state.entity_bases.empty());
  EXPECT_TRUE(state.pending.empty());
  EXPECT_TRUE(state.resolved.empty());
}

TEST_F(SyncOutboxBook, AcceptedEntityIsAckedWithItsBaseAndSequence) {
  SyncOutboxState state = load_sync_outbox_state(scope_);
  state.pending.push_back(pending(1, "c1", "f1"));
  // The next sequence stays one past the highest one given out, here entry 1.
  state.next_sequence = 2;
  save(state);
  Json row = rows("SELECT state, payload FROM sync_outbox")[0];
  EXPECT_EQ(row["state"], "pending");
  EXPECT_EQ(Json::parse(row["payload"].get<std::string>()), state.pending[0].change);

  // An empty accepted list changes nothing.
  ASSERT_TRUE(apply_push_results(scope_, {}, std::vector<Json>{state.pending[0].change}).ok());
  // Having been sent is not enough: without an acceptance the row stays pending and no hash is
  // stored.
  EXPECT_EQ(rows("SELECT state FROM sync_outbox")[0]["state"], "pending");
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM sync_entity_hashes")[0]["n"], 0);

  // The 7 is the sequence that comes back with the acceptance. It differs from the entry's own
  // outbox sequence of 1, so the later check shows which of the two lands in ownSequences.
  const std::vector<SyncPushAccepted> accepted = {{"order", "o1", 7}};
  const std::vector<Json> sent = {state.pending[0].change};
  const Status applied = apply_push_results(scope_, accepted, sent);
  ASSERT_TRUE(applied.ok()) << applied.error().message;
  EXPECT_EQ(rows("SELECT state FROM sync_outbox")[0]["state"], "acked");
  const Json hash = rows("SELECT fingerprint, payload FROM sync_entity_hashes")[0];
  EXPECT_EQ(hash["fingerprint"], "f1");
  EXPECT_EQ(Json::parse(hash["payload"].get<std::string>()), (Json{{"id", "o1"}}));
  EXPECT_EQ(own_sequences(), (std::vector<int64_t>{7}));

  // A later push whose payload is no object keeps the old base.
  SyncOutboxState next = load_sync_outbox_state(scope_);
  // The acked row stays in the table but is not loaded as pending, so it would not be sent a
  // second time.
  EXPECT_TRUE(next.pending.empty());
  next.pending.push_back(pending(2, "c2", "f2"));
  save(next);
  Json null_payload = next.pending[0].change;
  null_payload["payload"] = nullptr;
  ASSERT_TRUE(
      apply_push_results(scope_, accepted, std::vector<Json>{null_payload}).ok());
  const SyncOutboxState after = load_sync_outbox_state(scope_);
  // Hash and base move separately: the fingerprint advances from "f1" to "f2", while a null
  // payload leaves the earlier base in place.
  EXPECT_EQ(after.entity_hashes.at("order:o1"), "f2");
  EXPECT_EQ(after.entity_bases.at("order:o1"), (Json{{"id", "o1"}}));
}

TEST_F(SyncOutboxBook, AllPendingEntriesOfAnAcceptedEntityLeaveInOrder) {
  SyncOutboxState state = load_sync_outbox_state(scope_);
  state.pending = {pending(1, "c1", "f1"), pending(2, "c2", "f2"), pending(3, "c9", "f3")};
  // The third entry is moved to another entity and must survive, since acceptance goes by entity
  // key and not by position in the list.
  state.pending[2].entity_key = "order:o9";
  save(state);
  // An accepted entity without a pending entry still has its branch sequence recorded.
  const std::vector<SyncPushAccepted> accepted = {{"order", "o1", std::nullopt},
                                                  {"order", "o7", 11}};
  // The sent list is empty, yet the entries of "order:o1" are still acked. The sent changes are
  // not needed to find the entries.
  ASSERT_TRUE(apply_push_results(scope_, accepted, {}).ok());
  const SyncOutboxState after = load_sync_outbox_state(scope_);
  ASSERT_EQ(after.pending.size(), 1u);
  EXPECT_EQ(after.pending[0].entity_key, "order:o9");
  // Both "f1" and "f2" belonged to the accepted order, and the later entry's fingerprint is the
  // one kept.
  EXPECT_EQ(after.entity_hashes.at("order:o1"), "f2");
  // The row reader returns the column change_id as "changeId", so the expected JSON uses that
  // form.
  EXPECT_EQ(rows("SELECT change_id, state FROM sync_outbox ORDER BY change_id"),
            (Json::parse(R"([{"changeId":"c1","state":"acked"},{"changeId":"c2","state":"acked"},
                             {"changeId":"c9","state":"pending"}])")));
  // The first acceptance carried no sequence and adds nothing; only the 11 is recorded.
  EXPECT_EQ(own_sequences(), (std::vector<int64_t>{11}));
}

TEST_F(SyncOutboxBook, OwnSequencesStaySortedUniqueAndBounded) {
  ASSERT_TRUE(write_document(scope_, "sync.pullCursor",
                             Json{{"cursor", 4}, {"ownSequences", {1, 3}}})
                  .ok());
  // Merging 5, 3, 5 into 1, 3 drops both the repeat within the input and the 3 already stored.
  ASSERT_TRUE(record_own_sequences(scope_, std::vector<int64_t>{5, 3, 5}).ok());
  EXPECT_EQ(own_sequences(), (std::vector<int64_t>{1, 3, 5}));

  // The list is filled to its limit with 1 to 2000. Adding 5000 makes 2001 values, so the
  // smallest, 1, is dropped and the list then runs from 2 to 5000.
  std::vector<int64_t> many(2000);
  for (int64_t i = 0; i < 2000; ++i) many[static_cast<size_t>(i)] = i + 1;
  ASSERT_TRUE(write_document(scope_, "sync.pullCursor",
                             Json{{"cursor", 4}, {"ownSequences", many}})
                  .ok());
  ASSERT_TRUE(record_own_sequences(scope_, std::vector<int64_t>{5000}).ok());
  const std::vector<int64_t> bounded = own_sequences();
  ASSERT_EQ(bounded.size(), 2000u);
  EXPECT_EQ(bounded.front(), 2);
  EXPECT_EQ(bounded.back(), 5000);

  ASSERT_TRUE(write_document(scope_, "sync.pullCursor",
                             Json{{"cursor", 4}, {"ownSequences", Json::parse(
                                                                      R"([2, 1.5, "3", null])")}})
                  .ok());
  ASSERT_TRUE(record_own_sequences(scope_, std::vector<int64_t>{9}).ok());
  // Only the whole number 2 survives from the stored list. The fraction, the string and the null
  // are discarded without failing the call.
  EXPECT_EQ(own_sequences(), (std::vector<int64_t>{2, 9}));

  ASSERT_TRUE(
      write_document(scope_, "sync.pullCursor", Json{{"cursor", 4}, {"ownSequences", "x"}}).ok());
  ASSERT_TRUE(record_own_sequences(scope_, std::vector<int64_t>{8}).ok());
  // A stored value that is not a list counts as empty, so the new sequence stands alone.
  EXPECT_EQ(own_sequences(), (std::vector<int64_t>{8}));
  // Recording sequences rewrites the same document that holds the pull position, so the cursor of
  // 4 has to come through every rewrite.
  EXPECT_EQ(testing_support::stored_document(scope_, "sync.pullCursor")->value("cursor", 0), 4);
}

}  // namespace
}  // namespace pos
