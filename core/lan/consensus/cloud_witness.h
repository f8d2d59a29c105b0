#pragma once
// The cloud witness: the cloud's vote for a branch whose even number of tills cannot form a
// majority alone, and its attestation of how far a backed leader's log reaches. Once per pass the
// node thread takes what the node wants of the witness, asks the cloud with the till's credential
// and hands the answers back. One failure holds back every witness call for a second.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/cloud_context.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/cloud/cloud_request.h"
#include "core/lan/consensus/consensus_node.h"

namespace pos {

inline constexpr int64_t kWitnessRetryMs = 1000;

struct WitnessVoteReply {
  bool granted = false;
  std::optional<std::string> reason;
};

struct WitnessAttestReply {
  bool ok = false;
  std::optional<std::string> reason;
  int64_t attested_log_seq = 0;
};

// Absent members take their defaults, null reads as no reason, other members are ignored; a value
// that is no object or a member of the wrong type fails, naming "struct WitnessVoteReply" or
// "struct WitnessAttestReply".
Result<WitnessVoteReply> read_witness_vote_reply(const Json& value);
Result<WitnessAttestReply> read_witness_attest_reply(const Json& value);

Json witness_vote_body(const CloudContext& context, const WitnessVoteRequest& request);
Json witness_attest_body(const CloudContext& context, const WitnessAttestRequest& request);

// One POST each; no credential handling.
SyncResult<WitnessVoteReply> send_witness_vote_request(const std::string& url, const std::string& bearer,
                                                       const std::string& terminal_id, const Json& body);
SyncResult<WitnessAttestReply> send_witness_attest_request(const std::string& url, const std::string& bearer,
                                                           const std::string& terminal_id, const Json& body);

// The node thread's witness step: the pending vote request (taken, sent or not) and a due
// attestation, asked of the cloud and recorded in the node.
void run_witness_step(const ApiState& state);

}  // namespace pos
