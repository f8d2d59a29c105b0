// Push batches against the fake sync cloud: the answers, the window, the pause, bisection, retries,
// dead letters and refused credentials, one scripted case per row.
#include "core/sync/push_batch.h"

#include <gtest/gtest.h>

#include "core/sync/cloud_senders.h"
#include "core/sync/device_credential.h"
#include "core/sync/push_worker.h"
#include "tests/sync/push_fixture.h"

namespace pos {
namespace {

using testing_support::ChangeRefusal;
using testing_support::stored_document;

constexpr int64_t kLater = 700'000;  // past the longest retry delay (640 s)

// The outcome of a batch that must not fail.
std::optional<PushBatchOutcome> outcome(const SyncResult<PushBatchOutcome>& result) {
  // A failed push is recorded without stopping the case; the nullopt then also differs from
  // whichever outcome the caller expected.
  if (!result.ok()) {
    ADD_FAILURE() << format_sync_error(result.error());
    return std::nullopt;
  }
  return result.value();
}

std::string change_id_of(const Json& body, size_t index) { return body["changes"][index]["changeId"]; }

// A 413 on the first request of `products` changes; the next request's size.
PushCase too_large(const std::string& name, int products, const std::string& answer, size_t next) {
  return {name, [=](SyncPushStore& t) {
            t.add_products(products);
            t.answer_push(413, answer);
            // The 500 ends the push right after the resized request, so exactly two sizes are seen
            // and no accepted batch can grow the window before it is checked.
            t.answer_push(500, R"({"error":"stop"})");
            EXPECT_FALSE(t.push().ok());
            EXPECT_EQ(t.push_sizes(), (std::vector<size_t>{static_cast<size_t>(products), next}));
            EXPECT_EQ(t.runtime_->push_window.load(), next);
            EXPECT_EQ(t.stored_window(), static_cast<int64_t>(next));
          }};
}

// Scripted answers are used up in order, and after them the fake cloud answers for itself. The
// counts passed to answer_push therefore decide at which request a case turns from failing to
// succeeding.
const std::vector<PushCase> kCases = {
    {"ThreeOrdersAckedWithTheirSequences",
     [](SyncPushStore& t) {
       for (const char* id : {"o1", "o2", "o3"}) t.add_order(id);
       // Moves the fake's counter on, so the acked changes get 101 to 103 and cannot be mistaken
       // for positions in the batch.
       t.fake_->burn_sequences(100);
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       EXPECT_EQ(t.states(), Json::parse(R"([{"entityKey":"order:o1","state":"acked"},
                                             {"entityKey":"order:o2","state":"acked"},
                                             {"entityKey":"order:o3","state":"acked"}])"));
       // An ack also stores each sent order as JSON text in its hash row, where a later push finds
       // its base.
       const Json hashes = t.rows("SELECT entity_key, payload FROM sync_entity_hashes ORDER BY entity_key");
       ASSERT_EQ(hashes.size(), 3u);
       for (size_t i = 0; i < 3; ++i) {
         EXPECT_EQ(hashes[i]["entityKey"], "order:o" + std::to_string(i + 1));
         ASSERT_TRUE(hashes[i]["payload"].is_string());
         EXPECT_EQ(Json::parse(hashes[i]["payload"].get<std::string>())["id"], "o" + std::to_string(i + 1));
       }
       std::optional<Json> cursor = stored_document(t.scope_, "sync.pullCursor");
       ASSERT_TRUE(cursor.has_value());
       EXPECT_EQ((*cursor)["ownSequences"], Json::array({101, 102, 103}));
       EXPECT_EQ(t.log_count("push results: 3 acked, 0 retry-pending, 0 rejected, 0 dead of 3 change(s)"), 1u);
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::NothingToSend);
       EXPECT_EQ(t.push_bodies().size(), 1u);
     }},
    {"TooLargeJumpsToTheEstimateAndFullBatchesGrow",
     [](SyncPushStore& t) {
       t.add_products(200);
       t.answer_push(413, R"({"statementCount":5000,"limit":2000})");
       t.answer_push(500, R"({"error":"stop"})");
       SyncResult<PushBatchOutcome> stopped = t.push();
       ASSERT_FALSE(stopped.ok());
       EXPECT_EQ(stopped.error().status, 500);
       // The estimate scales the batch by the limit and takes off a tenth: 200 * 2000 / 5000 = 80,
       // less 10% gives 72.
       EXPECT_EQ(t.push_sizes(), (std::vector<size_t>{200, 72}));
       EXPECT_EQ(t.runtime_->push_window.load(), 72u);
       EXPECT_EQ(t.stored_window(), 72);
       EXPECT_EQ(t.log_count("push rejected as too large; retrying with 72 changes"), 1u);
       EXPECT_EQ(t.log_count("push failed (rejected): cloud rejected the request with HTTP 500"), 1u);

       // This push starts with the kept window of 72. As the batch was full and accepted, the
       // window grows by half: 72 + 36 = 108.
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       EXPECT_EQ(t.push_sizes().back(), 72u);
       EXPECT_EQ(t.runtime_->push_window.load(), 108u);
       EXPECT_EQ(t.stored_window(), 108);
     }},
    too_large("TooLargeWithoutNumbersHalves", 10, R"({"error":"too large"})", 5),
    too_large("TooLargeAtTheLimitKeepsTheMargin", 3, R"({"statementCount":40, "limit":40})", 2),
    too_large("TooLargeEstimateAboveTheBatchHalves", 3, R"({"statementCount":40,"limit":80})", 1),
    {"TooLargeSingleChangeIsRetriedThenDeadLettered",
     [](SyncPushStore& t) {
       t.add_product("p1");
       t.answer_push(413, R"({"error":"payload_too_large"})", 4);
       // A single change cannot be split, so the refusal is counted against the change itself.
       // That is progress even though nothing was accepted.
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       const std::string id = change_id_of(t.push_bodies()[0], 0);
       Json row = t.outbox_row(id);
       EXPECT_EQ(row["state"], "pending");
       EXPECT_EQ(row["attempts"], 1);
       EXPECT_TRUE(row["lastError"].get<std::string>().starts_with(
           "cloud_rejected_413: cloud rejected the request with HTTP 413: "))
           << row["lastError"];
       // The first refusal puts the change off by 10 s of wall time, which is why the loop below
       // moves the clock before each further push.
       EXPECT_EQ(row["nextAttemptAt"], SyncPushStore::kNowMs + 10'000);
       EXPECT_EQ(t.log_count("cloud refused change " + id + " (product:p1), attempt 1 of 4: "), 1u);
       for (int refusal = 2; refusal <= 4; ++refusal) {
         t.advance_wall_ms(kLater);
         EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       }
       EXPECT_EQ(t.outbox_row(id)["state"], "dead");
       EXPECT_EQ(t.log_count("dead-lettering change " + id + " (product:p1) after 4 definitive rejection(s)"), 1u);
       EXPECT_EQ(t.runtime_->push_window.load(), 0u);

       t.add_product("p2");
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       // The four scripted refusals are used up, so p2 is accepted, and the dead change travels
       // under deadLetters instead of changes.
       const Json last = t.push_bodies().back();
       ASSERT_EQ(last["changes"].size(), 1u);
       EXPECT_EQ(last["changes"][0]["entityId"], "p2");
       ASSERT_EQ(last["deadLetters"].size(), 1u);
       EXPECT_EQ(last["deadLetters"][0]["changeId"], id);
     }},
    {"BusyCloudParksPushesWithDoublingPauses",
     [](SyncPushStore& t) {
       t.add_product("p1");
       t.answer_push(503, R"({"error":"busy"})", 7);
       // Pauses double from 2 s up to a cap of 60 s: after 32000 the next would be 64000, so it
       // stays at 60000.
       for (int64_t pause : {2000, 4000, 8000, 16000, 32000, 60000, 60000}) {
         EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Paused);
         EXPECT_EQ(t.runtime_->push_paused_until_ms.load() - static_cast<int64_t>(monotonic_now_ms()), pause);
         EXPECT_GE(t.log_count("pausing pushes for " + std::to_string(pause) + "ms"), 1u);
         // The clock stands still in the 60000 rounds, so the seventh push goes out inside the
         // sixth pause: a direct push does not wait for the deadline, the worker below does. It
         // also leaves a whole pause to split into 10000 and 50000.
         if (pause < 60000) t.advance_monotonic_ms(pause);
       }
       EXPECT_EQ(t.runtime_->push_backpressure_count.load(), 7u);

       t.advance_monotonic_ms(10'000);
       const size_t requests = t.fake_->requests().size();
       // The worker finds 60000 - 10000 = 50000 ms left and returns before sending, so the request
       // count must not move.
       EXPECT_FALSE(run_push_worker(t.state_).has_value());
       EXPECT_EQ(t.log_count("push parked for another 50000ms after cloud backpressure"), 1u);
       EXPECT_EQ(t.fake_->requests().size(), requests);

       t.advance_monotonic_ms(50'000);
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       // One accepted push clears both the count and the deadline, so the next busy spell starts
       // again from the shortest pause.
       EXPECT_EQ(t.runtime_->push_backpressure_count.load(), 0u);
       EXPECT_EQ(t.runtime_->push_paused_until_ms.load(), 0);
     }},
    {"RefusedBatchIsBisectedToTheOffenderWhichIsDeadLetteredAndReportedOnce",
     [](SyncPushStore& t) {
       t.add_products(8);
       // Four refusals take one push from 8 changes to 4, 2 and 1, keeping the first half each
       // time; the change left alone at the end takes the blame.
       t.answer_push(400, R"({"error":"invalid_change"})", 4);
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       EXPECT_EQ(t.push_sizes(), (std::vector<size_t>{8, 4, 2, 1}));
       const std::string id = change_id_of(t.push_bodies()[0], 0);
       EXPECT_EQ(change_id_of(t.push_bodies()[3], 0), id);
       EXPECT_EQ(t.log_count("bisecting to 1 change(s) to find the offending one"), 1u);
       Json row = t.outbox_row(id);
       EXPECT_EQ(row["attempts"], 1);
       EXPECT_TRUE(row["lastError"].get<std::string>().starts_with(
           "cloud_rejected_400: cloud rejected the request with HTTP 400: "))
           << row["lastError"];
       EXPECT_EQ(row["nextAttemptAt"], SyncPushStore::kNowMs + 10'000);
       // Unlike the sizes tried after a 413, these halvings are not kept as the window, so later
       // batches start at full size.
       EXPECT_EQ(t.runtime_->push_window.load(), 0u);

       // Once p1 is due again the batch is back at 8, so each round needs all four refusals to
       // reach it. A leftover answer would refuse the push that follows the loop.
       for (int refusal = 2; refusal <= 4; ++refusal) {
         t.advance_wall_ms(kLater);
         t.answer_push(400, R"({"error":"invalid_change"})", 4);
         EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       }
       EXPECT_EQ(t.outbox_row(id)["state"], "dead");
       EXPECT_EQ(t.log_count("dead-lettering change " + id + " (product:p1) after 4 definitive rejection(s)"), 1u);

       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       const Json last = t.push_bodies().back();
       EXPECT_EQ(last["changes"].size(), 7u);
       ASSERT_EQ(last["deadLetters"].size(), 1u);
       const Json& letter = last["deadLetters"][0];
       EXPECT_EQ(letter["changeId"], id);
       EXPECT_EQ(letter["state"], "dead");
       EXPECT_EQ(letter["entityType"], "product");
       EXPECT_EQ(letter["entityId"], "p1");
       EXPECT_TRUE(letter["lastError"].get<std::string>().starts_with("cloud_rejected_400: "));
       // The clock moved once in each of rounds 2 to 4, hence three steps. Once this time is set
       // the letter is not sent again, so the next push has nothing to do.
       EXPECT_EQ(t.outbox_row(id)["reportedAt"], SyncPushStore::kNowMs + 3 * kLater);

       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::NothingToSend);
       EXPECT_EQ(t.fake_->dead_letters().size(), 1u);
     }},
    {"DependencyNotYetInTheCloudIsRetriedTwentyTimes",
     [](SyncPushStore& t) {
       t.add_product("p1");
       t.fake_->refuse_changes([](const Json&) { return ChangeRefusal{"fk_pending", "x"}; });
       // fk_pending has its own limit of 20 attempts, against 4 for a definitive refusal. Nineteen
       // answers leave the row pending and count as no progress; the twentieth settles it as dead,
       // which does count.
       for (int answer = 1; answer < 20; ++answer) {
         EXPECT_EQ(outcome(t.push()), PushBatchOutcome::NoProgress) << answer;
         t.advance_wall_ms(kLater);
       }
       const std::string id = change_id_of(t.push_bodies()[0], 0);
       Json row = t.outbox_row(id);
       EXPECT_EQ(row["state"], "pending");
       EXPECT_EQ(row["attempts"], 19);
       EXPECT_EQ(row["lastError"], "fk_pending");
       EXPECT_EQ(t.log_count("push results: 0 acked, 1 retry-pending, 0 rejected, 0 dead of 1 change(s)"), 19u);

       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       EXPECT_EQ(t.outbox_row(id)["state"], "dead");
       EXPECT_EQ(t.log_count("dead-lettering change " + id + " (product:p1) after 20 fk_pending attempts"), 1u);
     }},
    {"RefusalWithoutReasonIsRejected",
     [](SyncPushStore& t) {
       t.add_products(2);
       // Journals the products first so that their change ids are known; the push must reuse these
       // ids for the scripted answer to match.
       const std::vector<Json> queued = t.pass();
       ASSERT_EQ(queued.size(), 2u);
       const std::string first = queued[0]["changeId"], second = queued[1]["changeId"];
       t.answer_push(200, Json{{"results",
                                {{{"changeId", first}, {"accepted", false}, {"detail", "d"}},
                                 {{"changeId", second}, {"accepted", false}}}}}
                              .dump());
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       // A refusal that gives no reason is final at the first answer, with no retries. A detail,
       // where there is one, is appended to the stored error.
       EXPECT_EQ(t.outbox_row(first)["state"], "rejected");
       EXPECT_EQ(t.outbox_row(first)["lastError"], "rejected: d");
       EXPECT_EQ(t.outbox_row(second)["state"], "rejected");
       EXPECT_EQ(t.outbox_row(second)["lastError"], "rejected");
       EXPECT_EQ(t.log_count("cloud rejected change " + first + " (product:p1): rejected: d"), 1u);
     }},
    {"ResultForAnUnknownChangeCountsAsAckedAndChangesNothing",
     [](SyncPushStore& t) {
       t.add_product("p1");
       t.answer_push(200, R"({"results":[{"changeId":"chg-unknown","accepted":true}]})");
       // The totals count the results in the answer, not the rows they match, hence 1 acked while
       // p1 is still pending.
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       EXPECT_EQ(t.states(), Json::parse(R"([{"entityKey":"product:p1","state":"pending"}])"));
       EXPECT_EQ(t.log_count("push results: 1 acked, 0 retry-pending, 0 rejected, 0 dead of 1 change(s)"), 1u);
     }},
    {"AnswerAcceptingNothingLeavesTheOutboxPending",
     [](SyncPushStore& t) {
       t.add_products(3);
       t.answer_push(200, R"({"results":[]})");
       SyncResult<PushBatchOutcome> result = t.push();
       // HTTP 200 alone is not success: when no change is accepted the push returns an error and
       // the rows stay queued.
       ASSERT_FALSE(result.ok());
       EXPECT_EQ(result.error().kind, SyncErrorKind::LocalFault);
       EXPECT_EQ(result.error().message,
                 "Cloud accepted 0 of 3 change(s). Dependencies may still be missing in cloud — will retry.");
       EXPECT_EQ(t.rows("SELECT DISTINCT state FROM sync_outbox"), Json::parse(R"([{"state":"pending"}])"));
       EXPECT_EQ(t.log_count("push returned 0 accepted of 3 queued change(s); leaving outbox pending for retry"), 1u);
     }},
    {"RefusedOnboardingKeyIsReplacedWithTheSessionAndSentOnce",
     [](SyncPushStore& t) {
       const std::string refused_key = "k" + std::string(39, 'e');
       t.store_key(refused_key);
       t.sign_in("session-push-refused-key");
       t.add_product("p1");
       // Both pushes are refused to show the limit: the first 401 trades the session for a new
       // key, the second ends the push without another exchange.
       t.answer_push(401, R"({"error":"unauthorized"})", 2);
       SyncResult<PushBatchOutcome> result = t.push();
       ASSERT_FALSE(result.ok());
       EXPECT_EQ(result.error().kind, SyncErrorKind::Rejected);
       EXPECT_EQ(result.error().status, 401);
       EXPECT_EQ(t.request_paths(),
                 (std::vector<std::string>{"/api/sync/push", "/api/sync/credential", "/api/sync/push"}));
       const auto requests = t.fake_->requests();
       EXPECT_EQ(requests[0].bearer, refused_key);
       EXPECT_EQ(requests[1].bearer, "session-push-refused-key");
       EXPECT_EQ(requests[2].bearer, t.fake_->sync_key());
       EXPECT_EQ(t.rows("SELECT onboarding_token_plain AS k FROM tenants WHERE id = 't1'")[0]["k"], t.fake_->sync_key());
       EXPECT_EQ(t.log_count("push failed (rejected): cloud rejected the request with HTTP 401"), 1u);
     }},
    {"RefusedOnboardingKeyWithoutASessionIsErased",
     [](SyncPushStore& t) {
       t.store_key("k" + std::string(39, 'e'));
       t.add_product("p1");
       // No answer is scripted, so the fake itself refuses this key. With no session to obtain
       // another, the key is erased and the error becomes NotApplicable instead of a 401.
       SyncResult<PushBatchOutcome> result = t.push();
       ASSERT_FALSE(result.ok());
       EXPECT_EQ(result.error().kind, SyncErrorKind::NotApplicable);
       EXPECT_EQ(result.error().message, kStoredKeyRefusedText);
       EXPECT_TRUE(t.rows("SELECT onboarding_token_plain AS k FROM tenants WHERE id = 't1'")[0]["k"].is_null());
       EXPECT_EQ(t.request_paths(), std::vector<std::string>{"/api/sync/push"});
       EXPECT_EQ(t.log_count(std::string("push failed (not_applicable): ") + kStoredKeyRefusedText), 1u);
     }},
    {"RefusedDeviceCredentialIsRevokedWithoutResend",
     [](SyncPushStore& t) {
       const std::string device = "dvc_" + std::string(64, 'a');
       ASSERT_TRUE(store_device_credential(t.scope_, {"d1", device, false}).ok());
       // A session is present to show that it goes unused: a refused device credential is not
       // exchanged, only marked as revoked in place.
       t.sign_in("session-push-device");
       t.add_product("p1");
       t.answer_push(401, R"({"error":"revoked"})");
       SyncResult<PushBatchOutcome> result = t.push();
       ASSERT_FALSE(result.ok());
       EXPECT_EQ(result.error().kind, SyncErrorKind::NotApplicable);
       EXPECT_EQ(result.error().message, kDeviceCredentialRevokedText);
       std::optional<StoredDeviceCredential> stored = read_device_credential(t.state_);
       ASSERT_TRUE(stored.has_value());
       EXPECT_TRUE(stored->revoked);
       EXPECT_EQ(t.request_paths(), std::vector<std::string>{"/api/sync/push"});
       EXPECT_EQ(t.fake_->requests()[0].bearer, device);
     }},
    {"DeadLettersTravelAloneAndAreReportedOnlyWhenAccepted",
     [](SyncPushStore& t) {
       // Writes a row that is already dead. It leaves out the report time, which reads 0 until the
       // cloud has accepted the letter.
       auto dead_row = [&](const std::string& id) {
         t.run("INSERT INTO sync_outbox (change_id, sequence, entity_key, fingerprint, payload, state, attempts, "
               "last_error, next_attempt_at, created_at, updated_at) VALUES ('" + id + "', 1, 'product:" + id +
               "', 'f', '{}', 'dead', 4, 'cloud_rejected_400: x', 0, 1, 1)");
       };
       dead_row("gone1");
       t.answer_push(400, R"({"error":"bad"})");
       SyncResult<PushBatchOutcome> refused = t.push();
       ASSERT_FALSE(refused.ok());
       EXPECT_EQ(refused.error().status, 400);
       EXPECT_EQ(t.outbox_row("gone1")["reportedAt"], 0);
       // A refused request that held only letters is not logged as a failed push, and the letter
       // stays unreported, so the next push sends it again.
       EXPECT_EQ(t.log_count("push failed"), 0u);

       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       // Neither request carries a change; a waiting letter is reason enough to send one.
       EXPECT_EQ(t.push_sizes(), (std::vector<size_t>{0, 0}));
       EXPECT_EQ(t.push_bodies().back()["deadLetters"],
                 Json::parse(R"([{"attempts":4,"changeId":"gone1","entityId":"gone1","entityType":"product",
                                  "lastError":"cloud_rejected_400: x","state":"dead"}])"));
       EXPECT_EQ(t.outbox_row("gone1")["reportedAt"], SyncPushStore::kNowMs);
       EXPECT_EQ(t.log_count("push accepted 0 of 0 change(s)"), 1u);
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::NothingToSend);
     }},
    {"RedirectedBranchIsLoggedAndEntityAcknowledgementsApply",
     [](SyncPushStore& t) {
       t.add_product("p1");
       // The results are empty, but a separate list names the accepted entity, so p1 is acked by
       // its type and id instead of its change id.
       t.answer_push(200, R"({"results":[],"accepted":[{"entityType":"product","entityId":"p1"}],
                              "branchId":"s1","branchRedirectedFrom":"b0"})");
       EXPECT_EQ(outcome(t.push()), PushBatchOutcome::Progress);
       EXPECT_EQ(t.log_count("cloud filed this push under branch s1, not b0 — this terminal is enrolled elsewhere"), 1u);
       EXPECT_EQ(t.log_count("push accepted 1 of 1 change(s)"), 1u);
       EXPECT_EQ(t.states(), Json::parse(R"([{"entityKey":"product:p1","state":"acked"}])"));
     }},
};

class SyncPushBatch : public SyncPushStore, public ::testing::WithParamInterface<PushCase> {};

// An ASSERT inside a case returns only from its lambda, which is enough because nothing follows
// this call.
TEST_P(SyncPushBatch, Case) { GetParam().run(*this); }

INSTANTIATE_TEST_SUITE_P(Table, SyncPushBatch, ::testing::ValuesIn(kCases), push_case_name);

TEST(SyncPushBatchReaders, ErrorBodyIntegersAndDeadLetters) {
  struct Case {
    const char* body;
    std::optional<int64_t> limit;
  } cases[] = {
      {R"({"limit":2000})", 2000},          {R"({"limit": 	12,"x":1})", 12},
      {R"({"limit":-5})", std::nullopt},     {R"({"limit":"7"})", std::nullopt},
      {R"({"limits":3})", std::nullopt},     {R"({"limit":99999999999999999999})", std::nullopt},
      {"limit:4", std::nullopt},             {R"({"a":{"limit":9},"limit":1})", 9},
  };
  // The first quoted name wins at whatever depth, so the nested 9 is found before the outer 1.
  // Negative, quoted and overflowing numbers give no value, and neither does a longer name such as
  // limits.
  for (const Case& c : cases) EXPECT_EQ(error_body_integer(c.body, "limit"), c.limit) << c.body;

  // The key is split at its first colon, so o:1 stays whole, and attempts may arrive as text. A
  // missing state reads as dead and a missing error as null.
  EXPECT_EQ(dead_letter_from_row(Json{{"changeId", "c1"}, {"entityKey", "order:o:1"}, {"attempts", "3"}}),
            (Json{{"attempts", 3}, {"changeId", "c1"}, {"entityId", "o:1"}, {"entityType", "order"},
                  {"lastError", nullptr}, {"state", "dead"}}));
  // A key without a colon becomes the id, with item as its type; missing attempts count as 0, and
  // a given state is kept.
  EXPECT_EQ(dead_letter_from_row(Json{{"changeId", "c2"}, {"entityKey", "loose"}, {"state", "rejected"},
                                      {"lastError", "rejected: d"}}),
            (Json{{"attempts", 0}, {"changeId", "c2"}, {"entityId", "loose"}, {"entityType", "item"},
                  {"lastError", "rejected: d"}, {"state", "rejected"}}));
  // A changeId that is not a string gives no letter at all, rather than one with a converted id.
  EXPECT_FALSE(dead_letter_from_row(Json{{"changeId", 5}}).has_value());
}

}  // namespace
}  // namespace pos
