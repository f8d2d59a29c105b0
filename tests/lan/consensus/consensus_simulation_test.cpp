// The branch simulation over fixed seeds; a failure prints its seed, and POS_SIM_SEED=n replays it
// with the whole event trail (POS_SIM_SEEDS=n with POS_SIM_FIRST_SEED runs fresh ones).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "tests/lan/consensus/consensus_simulation.h"

namespace consensus_test {
namespace {

std::filesystem::path ram_folder() {
  std::filesystem::path shm("/dev/shm");
  std::error_code error;
  return std::filesystem::is_directory(shm, error) ? shm / "pos-consensus-sim" : std::filesystem::temp_directory_path();
}

int64_t env_number(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoll(text) : fallback;
}

void run_seeds(const std::vector<uint64_t>& seeds, Family family, CatchUpFaults catch_up = {}) {
  Totals totals;
  bool trail = std::getenv("POS_SIM_SEED") != nullptr;
  for (uint64_t seed : seeds) {
    std::string failure = simulate_branch(seed, family, ram_folder(), trail, catch_up, totals);
    ++totals.seeds;
    if (!failure.empty()) {
      ++totals.breaks;
      ADD_FAILURE() << failure;
    }
  }
  std::cout << "consensus simulation: " << totals.seeds << " seeds, " << totals.steps << " steps, "
            << totals.elections << " elections, " << totals.commits << " commits, " << totals.restarts
            << " restarts, " << totals.roster_steps << " roster steps, " << totals.stalled << " stalled by a lost first roster, "
            << totals.breaks << " invariant breaks\n";
}

std::vector<uint64_t> seeds_or(std::vector<uint64_t> fixed) {
  if (int64_t one = env_number("POS_SIM_SEED", 0)) return {static_cast<uint64_t>(one)};
  if (int64_t count = env_number("POS_SIM_SEEDS", 0)) {
    std::vector<uint64_t> seeds;
    int64_t first = env_number("POS_SIM_FIRST_SEED", 1);
    for (int64_t i = 0; i < count; ++i) seeds.push_back(static_cast<uint64_t>(first + i));
    return seeds;
  }
  return fixed;
}

// Seed 4 catches a vote announced before it is saved, 5 an older snapshot installed over a newer
// state, 47 a follower taking the leader's commit point past its own entries, 300030 a snapshot
// saved but its log never wiped, which left the till's state behind for good.
TEST(ConsensusSimulation, ThreeVoters) { run_seeds(seeds_or({1, 2, 4, 5, 23, 47, 300030}), Family::three); }

// Tills catching up from snapshots that run several appends ahead of the log, with installs
// whose log wipe fails and restarts in the middle of a catch-up, and long outages that may fall
// before the branch's first roster step. Seed 36 catches a leader whose log lost entries to a
// restart in its catch-up, 81 a till that saved a snapshot but never wiped its log and so never
// applied again, 900432 a till that stored a roster step while its store failed to read the log
// back and went on counting the voters before it.
// 12200460 brings t2 back 5 s into the calm, beside a t1 with a stale log that keeps campaigning:
// the branch needs more than the usual calm to elect and then finish its roster change.
TEST(ConsensusSimulation, CatchUpFaults) {
  run_seeds(seeds_or({36, 81, 900432, 12200460}), Family::three, CatchUpFaults{true, true, true});
}

// Seeds divisible by three change the branch during the run.
TEST(ConsensusSimulation, ChangingBranch) { run_seeds(seeds_or({3, 6, 9, 18}), Family::three); }

// In 16600684 t4's store refused the term row of t2's new term, and t4 followed t2 all the same:
// t5's next append, of the term t4 still held, read as a second leader of that term.
TEST(ConsensusSimulation, FiveVoters) { run_seeds(seeds_or({11, 12, 15, 16600684}), Family::five); }

// Seed 6 switches the leader off for good while t4 lacks its step: the others must still elect.
// Seed 16 catches the witness counted toward one majority alone while a step is uncommitted, and
// 1630083 a leader lost for good after only t4 received the step removing t4: t4 alone can lead.
// In 12800305 t2 wins term 5 with the witness and a vote cast before term 6 began, after t4 led
// term 6 and committed an entry t2 lacks: a leader of an earlier term, which can commit nothing.
// In 18800408 the leader t2, whose store refused the term row of t3's newer term, took t3's append
// all the same: it cut its own log back to t3's and led on in its old term on what was left.
TEST(ConsensusSimulation, WitnessBranch) {
  run_seeds(seeds_or({1, 2, 3, 4, 6, 16, 1630083, 12800305, 18800408}), Family::witness);
}

// Tills built from two rosters before the branch has formed: one leader per term all the same.
// Seed 9400075 loses the leader t2 after it committed through t3's copy: t3 needs t4 for a majority
// of epoch 2, and t4, which epoch 1 does not list, holds a longer log; only t4's commit point tells
// t3 the branch formed. Seed 9400155 catches a till left applied past its commit point by a
// snapshot whose state runs past the sequence it replaces. In 15000056 the store refused the
// first leader's opening step and the leader granted a lease at sequence 1: its log never held a
// roster step, and the branch never moved to epoch 2.
TEST(ConsensusSimulation, TwoRosters) {
  run_seeds(seeds_or({1, 2, 3, 4, 5, 6, 9400075, 9400155, 15000056}), Family::two_rosters);
}

// Tills on empty stores handed the newer roster before the branch has formed, with the first
// voter back or lost for good: one branch all the same. Seed 9200024 lost t1 and then the leader
// t2 for good after t2 committed the first step with t3's copy alone, and ended without a leader as
// it must (t3 never learned the step committed, and the first roster had lost its majority); the
// node test of a till holding the first step uncommitted plays that, as the seed now runs
// otherwise. Seed 9300617 loses t2 likewise with t1 back: only t4, which never knew epoch 1, holds
// a log long enough to lead, and it must ask t1 once t3 reports that roster. In 13200968 t2 led the
// first branch with t3 and came back on an empty store handed epoch 2: it must not lead t4, new,
// while t3 alone keeps the branch's log.
TEST(ConsensusSimulation, BlankStores) {
  run_seeds(seeds_or({1, 2, 3, 4, 5, 6, 9200024, 9300617, 13200968}), Family::blank_stores);
}

// t1's registry lists t2 at t1's own listener: it must keep leading, with the witness, instead
// of following itself and campaigning again every few seconds.
TEST(ConsensusSimulation, AVoterAddressedAtTheLeadersOwnListener) {
  run_seeds(seeds_or({1, 2, 3, 7}), Family::self_addressed);
}

}  // namespace
}  // namespace consensus_test
