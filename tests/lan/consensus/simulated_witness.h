#pragma once
// The cloud witness of a simulated branch, as a voter: one vote per term, only for a log at least
// as recent as the one it last attested, and attestations only for the leader it voted for in its
// newest term.
#include <cstdint>
#include <optional>
#include <string>

#include "core/lan/consensus/consensus_node.h"

namespace consensus_test {

class SimulatedWitness {
 public:
  bool vote(const std::string& till, const pos::WitnessVoteRequest& request) {
    if (request.term < term_) return false;
    if (request.term > term_) {
      term_ = request.term;
      voted_for_.reset();
    }
    if (voted_for_ && *voted_for_ != till) return false;
    bool recent = request.last_log_term > attested_term_ ||
                  (request.last_log_term == attested_term_ && request.last_log_seq >= attested_seq_);
    if (!recent) return false;
    voted_for_ = till;
    return true;
  }

  // The attested sequence, or none for a till that does not lead the witness's term.
  std::optional<int64_t> attest(const std::string& till, const pos::WitnessAttestRequest& request) {
    if (request.term != term_ || voted_for_ != till) return std::nullopt;
    if (request.last_log_term > attested_term_ ||
        (request.last_log_term == attested_term_ && request.last_log_seq > attested_seq_)) {
      attested_term_ = request.last_log_term;
      attested_seq_ = request.last_log_seq;
    }
    return request.last_log_seq;
  }

 private:
  int64_t term_ = 0;
  std::optional<std::string> voted_for_;
  int64_t attested_term_ = 0, attested_seq_ = 0;
};

}  // namespace consensus_test
