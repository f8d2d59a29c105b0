/*
 * Checks which LAN services a till's state is given: the one shared standalone object when the
 * state carries no sync runtime, and otherwise the object its runtime holds, which in a fresh
 * runtime is that same standalone one.
 */
#include "core/sync/lan_services.h"

#include <gtest/gtest.h>

#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

// Overrides one method and inherits the rest, so a 7 tells this object apart from the standalone
// one, which answers nullopt.
class CountingLan final : public LanServices {
 public:
  std::optional<int64_t> assigned_branch_sequence(std::string_view) const override { return 7; }
};

TEST(SyncLanServices, ATillWithoutTheLanAnswersAlone) {
  const ApiState state;
  const LanServices& lan = lan_services(state);
  // Compared by address, so another object with equal answers would fail.
  EXPECT_EQ(&lan, standalone_lan_services().get());
  EXPECT_EQ(lan.assigned_branch_sequence("c1"), std::nullopt);
  EXPECT_EQ(lan.build_lan_status(state), Json::parse(R"({"enabled":false,"peers":[]})"));
  EXPECT_EQ(lan.receipt_sequence_status(state),
            Json::parse(R"({"receipt_number":{"block":0,"enabled":false,"remaining":0}})"));
  lan.refill_receipt_lease_in_background(state);  // the upkeep steps have nothing to do
  lan.start_consensus_thread(state);
}

TEST(SyncLanServices, TheStatesRuntimeHandsInItsOwn) {
  auto runtime = std::make_shared<SyncRuntime>();
  EXPECT_EQ(runtime->lan, standalone_lan_services());
  runtime->lan = std::make_shared<CountingLan>();
  ApiState state;
  state.sync = runtime;
  EXPECT_EQ(lan_services(state).assigned_branch_sequence("c1"), 7);
}

}  // namespace
}  // namespace pos
