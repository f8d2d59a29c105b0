#pragma once
// A seeded simulation of a branch: lost, repeated and late messages, split networks, restarts and
// failing store calls, with a client proposing on whichever till leads. The safety rules are
// checked after every step.
#include <cstdint>
#include <filesystem>
#include <string>

namespace consensus_test {

// What the runs of a test came to, added up over its seeds.
struct Totals {
  int64_t seeds = 0, steps = 0, elections = 0, commits = 0, restarts = 0, roster_steps = 0, breaks = 0;
  // Runs whose first roster lost a majority for good before any live till saw a step commit: they
  // must end without a leader.
  int64_t stalled = 0;
};

// Which branch a seed runs: three or five voters, or four with the cloud witness; a witness
// branch of an even seed moves from three voters to four, one of an odd seed starts with four.
// A self-addressed branch is t1 and the witness alone: t2 is in the roster but never runs, and
// t1's peer address for t2 leads back to t1's own listener. A two-roster branch starts with its
// first voter t1 off, is moved from {t1, t2, t3} to {t2, t3, t4} before t1 is back, restarts t2
// on the new roster, and cuts t2 off from t3 when t1 returns holding the first. A blank-store branch
// is a two-roster branch whose t2 comes back on an empty store, like the new t4 knowing only the
// new roster; t3 is handed the new roster before t1 returns, and in half the seeds t1 never does.
enum class Family { three, five, witness, self_addressed, two_rosters, blank_stores };

// Faults aimed at a till catching up from a snapshot, each off unless a test asks for it.
struct CatchUpFaults {
  bool install_faults = false;  // the store fails to wipe the log under a snapshot being installed
  bool restarts = false;        // a till restarts right after an append of its catch-up
  bool long_lag = false;        // compaction leaves more entries than one append carries
};

// Runs one seed's branch in stores under `folder` and adds its figures to `totals`; the answer is
// the first broken rule with the seed (and, with `trail`, the whole event trail), else empty.
std::string simulate_branch(uint64_t seed, Family family, const std::filesystem::path& folder, bool trail,
                            CatchUpFaults catch_up, Totals& totals);

}  // namespace consensus_test
