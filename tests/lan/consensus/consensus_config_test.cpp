// The node's timing from the tenant settings: exact decimal integers in range, else the defaults.
#include <gtest/gtest.h>

#include "core/lan/consensus/consensus_config.h"

namespace {

using pos::consensus_config_from;

TEST(ConsensusSettings, ElectionTimeoutGivesBothBounds) {
  struct Case {
    std::optional<std::string> text;
    int64_t low, high;
  };
  // The setting gives the lower bound, from 500 to 30000. The rows fit an upper bound of twice
  // that, held to 3000 but never below the lower one: 500 gives 1000, 2000 gives 3000 and 5000
  // stays 5000. A bad value replaces both bounds with 1500 and 3000.
  const Case cases[] = {
      {"1000", 1000, 2000}, {"2000", 2000, 3000}, {"5000", 5000, 5000}, {"500", 500, 1000},
      {"+30000", 30000, 30000}, {"499", 1500, 3000}, {"30001", 1500, 3000}, {" 1500", 1500, 3000},
      {"1500 ", 1500, 3000}, {"1.5e3", 1500, 3000}, {"-1000", 1500, 3000}, {"", 1500, 3000},
      {"+", 1500, 3000}, {"99999999999999999999", 1500, 3000}, {std::nullopt, 1500, 3000},
  };
  for (const Case& c : cases) {
    pos::ConsensusConfig config = consensus_config_from("T1", c.text, std::nullopt, std::nullopt);
    EXPECT_EQ(config.election_timeout_min_ms, c.low) << c.text.value_or("(unset)");
    EXPECT_EQ(config.election_timeout_max_ms, c.high) << c.text.value_or("(unset)");
  }
}

TEST(ConsensusSettings, HeartbeatAndWitnessFlag) {
  struct Case {
    std::string text;
    int64_t heartbeat;
  };
  // Both ends of 50 to 5000 are allowed. One step outside, or a form such as "1e2", gives the
  // default of 500 and not the nearest bound.
  for (const Case& c : {Case{"50", 50}, Case{"5000", 5000}, Case{"49", 500}, Case{"5001", 500}, Case{"1e2", 500}}) {
    EXPECT_EQ(consensus_config_from("T1", std::nullopt, c.text, std::nullopt).heartbeat_ms, c.heartbeat) << c.text;
  }
  EXPECT_TRUE(consensus_config_from("T1", std::nullopt, std::nullopt, "true").witness_enabled);
  // Only the exact text "true" turns the witness on: case, a trailing space and "1" all matter.
  for (const char* off : {"TRUE", "true ", "1", ""}) {
    EXPECT_FALSE(consensus_config_from("T1", std::nullopt, std::nullopt, std::string(off)).witness_enabled) << off;
  }
  pos::ConsensusConfig config = consensus_config_from("T7", std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(config.terminal_id, "T7");
  EXPECT_EQ(config.solo_after_ms, 3000);
}

}  // namespace
