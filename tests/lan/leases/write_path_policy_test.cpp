// The write-path policy: the verdict table, and what classify_lan_write reads from the till.
#include "core/lan/leases/write_path_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/api_runtime/tenant_settings.h"
#include "core/base/time_ids.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/local_db/document_layer.h"
#include "core/sync/sync_runtime.h"
#include "tests/api_runtime/auth_settings/settings_fixture.h"

namespace pos {
namespace {

using W = LanWriteClass;
using S = LeaseStanding;
using D = LanWriteDisposition;
// Stands for a policy setting that the till does not have, which differs from one with an unknown
// text.
const std::optional<std::string> kNone;

// One row of the table: the four inputs of decide_lan_write, then the path and disposition it must
// return.
struct Case {
  W write_class;
  S standing;
  bool fiscal;
  LanWriteInputs inputs;
  const char* path;
  D disposition;
};

// The fields are, in order: live quorum, stock policy, fiscal policy, cloud reachable.
LanWriteInputs quorum() { return {true, kNone, kNone, true}; }
// Inputs without a quorum. By default no policy is set and the cloud is reachable, so a row spells
// out just what it varies.
LanWriteInputs alone(std::optional<std::string> stock = kNone, std::optional<std::string> fiscal = kNone,
                     bool cloud = true) {
  return {false, std::move(stock), std::move(fiscal), cloud};
}

// Gives the tests a till with a settings store, in which the quorum, the policies and the health
// document can be set one at a time before classify_lan_write is asked.
class LanWritePath : public testing_support::SettingsStoreTest {
 protected:
  // The state carries the start-up's sync runtime, whose quorum answer is `quorum_`.
  void hand_in_quorum() {
    auto runtime = std::make_shared<SyncRuntime>();
    LanConsensusHooks hooks;
    // Captures the fixture, so a later change of quorum_ takes effect without handing in a new
    // runtime.
    hooks.lan_has_live_quorum = [this](const ApiState&) {
      ++quorum_asked_;
      return quorum_;
    };
    runtime->lan = lan_sync_services({}, hooks);
    state_.sync = runtime;
  }
  // Stored as the owner's setting. ASSERT in a helper ends the helper alone, so the test goes on
  // after a failed write.
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(upsert_tenant_setting(state_, key, value, now_unix_ms(), kSettingSourceOwner).ok());
  }
  void health(const Json& document) { ASSERT_TRUE(write_document(state_.data_dir, "sync.lastHealth", document).ok()); }
  LanWriteVerdict classify(W write_class, S standing, bool fiscal) {
    return classify_lan_write(state_, write_class, standing, fiscal);
  }

  bool quorum_ = false;
  int quorum_asked_ = 0;
};

TEST_F(LanWritePath, EveryRowOfTheTable) {
  // A value outside the classes used in the table. It must be refused with and without a quorum,
  // even when a lease covers the write, and not fall into some other branch.
  const W unknown = static_cast<W>(9);
  // The rows follow the order of decision. Additive and independent writes are settled first, then
  // a live quorum sends known classes to the leader, even an allocation with the cloud down.
  // Without a quorum a covering lease wins over any policy. The policy defaults are opposite: a
  // non-fiscal decrement is allowed and flagged unless the stock policy is exactly "block", while
  // a fiscal one is blocked unless the fiscal policy is exactly "allow_and_flag". So "Block" does
  // not block, and a stock policy of "allow_and_flag" does nothing for a fiscal write.
  const Case cases[] = {
      // Additive and independent writes stay local whatever else holds.
      {W::additive_write, S::no_lease, false, alone(kNone, kNone, false), "unconstrained_additive_path", D::write_locally},
      {W::additive_write, S::lease_used_up, true, quorum(), "unconstrained_additive_path", D::write_locally},
      {W::independent_write, S::no_lease, true, alone("block", kNone, false), "independent_entity", D::write_locally},
      {W::independent_write, S::lease_covers, false, quorum(), "independent_entity", D::write_locally},
      // With a live quorum the leader decides, whatever the lease standing.
      {W::guarded_decrement, S::lease_covers, false, quorum(), "leader_guarded_decrement", D::via_leader},
      {W::guarded_decrement, S::lease_used_up, true, quorum(), "leader_guarded_decrement", D::via_leader},
      {W::guarded_decrement, S::no_lease, false, quorum(), "leader_guarded_decrement", D::via_leader},
      {W::allocation, S::no_lease, false, {true, kNone, kNone, false}, "leader_allocates", D::via_leader},
      {W::config_change, S::no_lease, false, quorum(), "leader_applies_config", D::via_leader},
      {W::shared_state_write, S::no_lease, false, quorum(), "leader_applies_write", D::via_leader},
      {unknown, S::no_lease, false, quorum(), "unspecified_action", D::refused},
      {unknown, S::lease_covers, false, alone(), "unspecified_action", D::refused},
      // Without one: the lease, then the policies, compared byte for byte.
      {W::guarded_decrement, S::lease_covers, true, alone("block"), "within_lease", D::from_lease},
      {W::guarded_decrement, S::lease_used_up, false, alone("block"), "exhausted_policy_block", D::blocked},
      {W::guarded_decrement, S::lease_used_up, false, alone("Block"), "exhausted_policy_allow_and_flag", D::allowed_flagged},
      {W::guarded_decrement, S::lease_used_up, false, alone(" block"), "exhausted_policy_allow_and_flag", D::allowed_flagged},
      {W::guarded_decrement, S::lease_used_up, false, alone(), "exhausted_policy_allow_and_flag", D::allowed_flagged},
      {W::guarded_decrement, S::lease_used_up, true, alone("allow_and_flag"), "exhausted_policy_block", D::blocked},
      {W::guarded_decrement, S::no_lease, true, alone(), "no_lease_policy_block", D::blocked},
      {W::guarded_decrement, S::no_lease, true, alone("block", "allow_and_flag"), "no_lease_policy_allow_and_flag", D::allowed_flagged},
      {W::guarded_decrement, S::no_lease, true, alone(kNone, "Allow_and_flag"), "no_lease_policy_block", D::blocked},
      {W::guarded_decrement, S::no_lease, false, alone(), "no_lease_policy_allow_and_flag", D::allowed_flagged},
      {W::guarded_decrement, S::no_lease, false, alone("block"), "no_lease_policy_block", D::blocked},
      {W::allocation, S::lease_covers, false, alone(), "cloud_allocator_fallback", D::write_locally},
      {W::allocation, S::no_lease, false, alone(kNone, kNone, false), "no_allocator_reachable", D::blocked},
      {W::config_change, S::lease_covers, false, alone(), "queued_shared_config", D::queue_for_leader},
      {W::shared_state_write, S::no_lease, false, alone(), "shared_state_read_only", D::refused},
  };
  for (const Case& c : cases) {
    // The class and standing are printed as numbers, since several rows share the same path.
    LanWriteVerdict verdict = decide_lan_write(c.write_class, c.standing, c.fiscal, c.inputs);
    EXPECT_EQ(verdict.path, c.path) << static_cast<int>(c.write_class) << "/" << static_cast<int>(c.standing);
    EXPECT_EQ(verdict.disposition, c.disposition) << c.path;
  }
}

// The steps build on each other: settings and health written earlier stay in force for the later
// checks, so their order matters.
TEST_F(LanWritePath, ReadsTheQuorumThePoliciesAndTheCloudsLastHealth) {
  // No sync runtime: no node, so no quorum.
  EXPECT_EQ(classify(W::config_change, S::no_lease, false).path, "queued_shared_config");
  // From here on the hook answers; quorum_ is still false, and the additive write would be local
  // either way.
  hand_in_quorum();
  EXPECT_EQ(classify(W::additive_write, S::no_lease, false).path, "unconstrained_additive_path");
  EXPECT_EQ(quorum_asked_, 1) << "the quorum is read whatever the class";
  quorum_ = true;
  EXPECT_EQ(classify(W::config_change, S::no_lease, false).path, "leader_applies_config");
  // Must go back to false, or the leader would decide every decrement and allocation below and
  // neither policy nor cloud would count.
  quorum_ = false;

  // No stock policy is stored yet, so the default applies. After "block" is written the same call
  // has to change its answer, which shows that the setting is read anew.
  EXPECT_EQ(classify(W::guarded_decrement, S::lease_used_up, false).disposition, D::allowed_flagged);
  set("lan.policy.stockExhausted", "block");
  EXPECT_EQ(classify(W::guarded_decrement, S::lease_used_up, false).path, "exhausted_policy_block");
  // A fiscal write is blocked here by its own default, not by the stock policy just set.
  EXPECT_EQ(classify(W::guarded_decrement, S::no_lease, true).path, "no_lease_policy_block");
  set("lan.policy.fiscalExhausted", "allow_and_flag");
  // The stock policy is still "block", so this result can come from the fiscal setting alone.
  EXPECT_EQ(classify(W::guarded_decrement, S::no_lease, true).path, "no_lease_policy_allow_and_flag");

  // Only the JSON false makes the cloud unreachable.
  EXPECT_EQ(classify(W::allocation, S::no_lease, false).path, "cloud_allocator_fallback") << "no health yet";
  // The text "false", the number 0 and null look like a no but count as reachable. Each document
  // is written under the same name, so a pass must see the latest one.
  for (const Json& reachable : {Json(true), Json("false"), Json(0), Json(nullptr)}) {
    health(Json{{"cloudReachable", reachable}});
    EXPECT_EQ(classify(W::allocation, S::no_lease, false).path, "cloud_allocator_fallback") << reachable.dump();
  }
  // The extra checkedAt field shows that other content in the document does not disturb the
  // reading.
  health(Json{{"cloudReachable", false}, {"checkedAt", 1}});
  LanWriteVerdict verdict = classify(W::allocation, S::no_lease, false);
  EXPECT_EQ(verdict.path, "no_allocator_reachable");
  EXPECT_EQ(verdict.disposition, D::blocked);
  // An independent write needs neither leader nor cloud, so it stays local with both out of reach.
  EXPECT_EQ(classify(W::independent_write, S::no_lease, false).disposition, D::write_locally);
}

}  // namespace
}  // namespace pos
