/*
 * Asks the cloud to vote for this till or to attest its log, and feeds the answers to the
 * consensus node. Each step copies the node's wishes under the node lock, releases it for the HTTP
 * call, then takes it again to record the result. A slow cloud therefore never holds up other
 * users of the node, but the node may have changed or gone by the time the answer arrives. Replies
 * go through strict readers, so a malformed member is a failed call and not a refusal.
 */
#include "core/lan/consensus/cloud_witness.h"

#include <algorithm>

#include "core/cloud/cloud_senders.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/pki/lan_enrolment.h"
#include "core/lan/transport/branch_lan_url.h"
#include "core/lan/transport/lan_log.h"
#include "core/sync/cloud_senders.h"

namespace pos {
namespace {

// Names the member, the wanted type and the struct: a text in granted reads as expected a boolean
// in struct WitnessVoteReply.
Error wrong_member(const char* member, const char* expected, const char* record) {
  return fail(std::string("invalid type for `") + member + "`, expected " + expected + " in struct " + record);
}

// Only an absent member reads as false. A null is not a boolean and fails.
Result<bool> read_flag(const Json& value, const char* member, const char* record) {
  auto found = value.find(member);
  if (found == value.end()) return false;
  if (!found->is_boolean()) return wrong_member(member, "a boolean", record);
  return found->get<bool>();
}

Result<std::optional<std::string>> read_reason(const Json& value, const char* record) {
  auto found = value.find("reason");
  if (found == value.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return wrong_member("reason", "a string", record);
  return std::optional<std::string>(found->get<std::string>());
}

// The JSON type's name for the message, so a list reads as "invalid type: array".
std::string kind_of(const Json& value) { return value.type_name(); }

}  // namespace

Result<WitnessVoteReply> read_witness_vote_reply(const Json& value) {
  if (!value.is_object()) return fail("invalid type: " + kind_of(value) + ", expected struct WitnessVoteReply");
  WitnessVoteReply reply;
  Result<bool> granted = read_flag(value, "granted", "WitnessVoteReply");
  if (!granted.ok()) return std::move(granted).error();
  reply.granted = *granted;
  Result<std::optional<std::string>> reason = read_reason(value, "WitnessVoteReply");
  if (!reason.ok()) return std::move(reason).error();
  reply.reason = std::move(reason).value();
  return reply;
}

Result<WitnessAttestReply> read_witness_attest_reply(const Json& value) {
  if (!value.is_object()) return fail("invalid type: " + kind_of(value) + ", expected struct WitnessAttestReply");
  WitnessAttestReply reply;
  Result<bool> ok = read_flag(value, "ok", "WitnessAttestReply");
  if (!ok.ok()) return std::move(ok).error();
  reply.ok = *ok;
  Result<std::optional<std::string>> reason = read_reason(value, "WitnessAttestReply");
  if (!reason.ok()) return std::move(reason).error();
  reply.reason = std::move(reason).value();
  auto seq = value.find("attestedLogSeq");
  if (seq != value.end()) {
    // Signed and unsigned numbers are held apart in the JSON value. An unsigned one is compared
    // with INT64_MAX before the cast, so it cannot turn negative; a larger one, a fraction or a
    // null ends in the error below.
    if (seq->is_number_integer() && !seq->is_number_unsigned()) {
      reply.attested_log_seq = seq->get<int64_t>();
    } else if (seq->is_number_unsigned() && seq->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
      reply.attested_log_seq = static_cast<int64_t>(seq->get<uint64_t>());
    } else {
      return wrong_member("attestedLogSeq", "a signed 64-bit integer", "WitnessAttestReply");
    }
  }
  return reply;
}

// The till's register_id travels as terminalId. The roster epoch goes with a vote only; the
// attestation body has none.
Json witness_vote_body(const CloudContext& context, const WitnessVoteRequest& request) {
  return Json{{"branchId", context.branch_id},         {"lastLogSeq", request.last_log_seq},
              {"lastLogTerm", request.last_log_term},   {"rosterEpoch", request.roster_epoch},
              {"term", request.term},                   {"terminalId", context.register_id}};
}

Json witness_attest_body(const CloudContext& context, const WitnessAttestRequest& request) {
  return Json{{"branchId", context.branch_id},       {"lastLogSeq", request.last_log_seq},
              {"lastLogTerm", request.last_log_term}, {"term", request.term},
              {"terminalId", context.register_id}};
}

SyncResult<WitnessVoteReply> send_witness_vote_request(const std::string& url, const std::string& bearer,
                                                       const std::string& terminal_id, const Json& body) {
  return send_cloud_request<WitnessVoteReply>("POST", url, bearer, terminal_id, body, read_witness_vote_reply);
}

SyncResult<WitnessAttestReply> send_witness_attest_request(const std::string& url, const std::string& bearer,
                                                           const std::string& terminal_id, const Json& body) {
  return send_cloud_request<WitnessAttestReply>("POST", url, bearer, terminal_id, body, read_witness_attest_reply);
}

void run_witness_step(const ApiState& state) {
  ConsensusRuntime& runtime = consensus_runtime(state);
  std::optional<WitnessVoteRequest> vote;
  std::optional<WitnessAttestRequest> attest;
  {
    // Both wishes are read under one lock, so they describe the same state of the node. The vote
    // is taken out of the node, while the attestation is a copy to be compared with the reply
    // later.
    auto guard = runtime.node_lock.lock();
    if (guard.poisoned() || !runtime.node) return;
    vote = runtime.node->take_pending_witness_vote();
    attest = runtime.node->witness_attest_request(node_now_ms());
  }
  if (!vote && !attest) return;
  const int64_t now = node_now_ms();
  // A vote request taken while calls are held back is lost: the node asks again at its next election.
  if (now < runtime.witness_retry_at_ms.load()) return;
  Result<CloudContext> built = lan_cloud_context(state);
  // No call was made, so no hold-back is set and the next pass may try again at once.
  if (!built.ok()) return;
  CloudContext context = std::move(built).value();

  if (vote) {
    const std::string url = branch_lan_url(context.pos_api_base_url, "witness/vote");
    // The helper supplies the bearer for each send, so the callback must use the one it is handed
    // and keep none of its own. A missing body goes out as an empty object.
    SyncResult<WitnessVoteReply> sent = send_credentialed_cloud_request<WitnessVoteReply>(
        state, context, witness_vote_body(context, *vote), [&](const std::string& bearer, const std::optional<Json>& body) {
          return send_witness_vote_request(url, bearer, context.register_id, body.value_or(Json::object()));
        });
    const std::string term = std::to_string(vote->term);
    if (!sent.ok()) {
      // The hold-back is shared by both kinds of call, and the return also drops the attestation
      // read in this pass.
      runtime.witness_retry_at_ms.store(now + kWitnessRetryMs);
      log_lan_info(state.data_dir,
                   "witness vote term " + term + " unavailable: " + lan_outside_text(format_sync_error(sent.error())));
      return;
    }
    const WitnessVoteReply& reply = sent.value();
    LanOutbox produced;
    {
      auto guard = runtime.node_lock.lock();
      // The node gets the term that was asked about, not its present one: it may have moved on
      // during the call. A refusal is recorded too.
      if (!guard.poisoned() && runtime.node) runtime.node->on_witness_vote(vote->term, reply.granted, node_now_ms(), produced);
    }
    // Messages made by the vote are queued after the node lock is released, even if there are
    // none.
    queue_lan_messages(runtime, std::move(produced));
    log_lan_info(state.data_dir, "witness vote term " + term + ": " + (reply.granted ? "granted" : "refused") + " (" +
                                     (reply.reason ? lan_outside_text(*reply.reason) : std::string("-")) + ")");
  }

  if (attest) {
    const std::string url = branch_lan_url(context.pos_api_base_url, "witness/attest");
    SyncResult<WitnessAttestReply> sent = send_credentialed_cloud_request<WitnessAttestReply>(
        state, context, witness_attest_body(context, *attest),
        [&](const std::string& bearer, const std::optional<Json>& body) {
          return send_witness_attest_request(url, bearer, context.register_id, body.value_or(Json::object()));
        });
    if (!sent.ok()) {
      // A call that failed says nothing about the log, so the node's backing is left alone and
      // only the next calls are delayed.
      runtime.witness_retry_at_ms.store(now + kWitnessRetryMs);
      return;
    }
    const WitnessAttestReply& reply = sent.value();
    {
      auto guard = runtime.node_lock.lock();
      if (guard.poisoned() || !runtime.node) return;
      if (reply.ok) {
        // The witness is credited with no more than was asked about: a reply of 120 to a request
        // at 100 records 100, a reply of 90 records 90.
        runtime.node->on_witness_attest(attest->term, std::min(reply.attested_log_seq, attest->last_log_seq),
                                        node_now_ms());
        return;
      }
      // An answer that is not ok is a decision by the cloud, unlike a failed call: the node drops
      // the witness at once, and no hold-back is set.
      runtime.node->withdraw_witness();
    }
    // Logged outside the lock, so writing the log does not keep the node waiting.
    log_lan_info(state.data_dir, "witness withdrawn at term " + std::to_string(attest->term) + ": " +
                                     (reply.reason ? lan_outside_text(*reply.reason) : std::string("-")));
  }
}

}  // namespace pos
