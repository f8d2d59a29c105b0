#pragma once
// The branch's network for the partition suite: one namespace per till and one for the bridge,
// each till's link to the bridge (10.231.0.1-3/24), the fake cloud's address 10.231.0.254 on the
// bridge, and every till's default route to it. The bridge namespace forwards nothing, so no
// packet can leave. The faults the suite needs: a till's link down, a pair cut both ways or one
// way (iptables in the tills' namespaces; where the kernel refuses the rules, blackhole host routes
// on both sides, so no cut is one way). Everything is removed when the object goes, failed checks
// or not.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/netns.h"

namespace pos::testing_support {

inline constexpr const char* kBranchCloudAddress = "10.231.0.254";

class BranchNetwork {
 public:
  // Names carry `tag` (the test's pid), so parallel runs never meet.
  explicit BranchNetwork(const std::string& tag);
  ~BranchNetwork();
  BranchNetwork(const BranchNetwork&) = delete;
  BranchNetwork& operator=(const BranchNetwork&) = delete;

  // Why the network is not usable; none once every link and route is in place.
  const std::optional<std::string>& problem() const { return problem_; }
  const NetworkNamespace& till(size_t index) const { return *tills_.at(index); }
  const NetworkNamespace& bridge() const { return *bridge_; }
  static std::string till_address(size_t index) { return "10.231.0." + std::to_string(index + 1); }
  // False when the kernel refused the cut rules: cuts are then two-way only.
  bool one_way_cuts() const { return one_way_cuts_; }

  // The till's link to the bridge goes down (up again with heal()).
  bool isolate(size_t index);
  // Packets from `from` to `to` are dropped; with `both_ways` the answers too.
  bool cut(size_t from, size_t to, bool both_ways);
  // Every link up and every cut removed.
  bool heal();

 private:
  bool iptables(size_t index, const std::vector<std::string>& args);

  std::unique_ptr<NetworkNamespace> bridge_;
  std::array<std::unique_ptr<NetworkNamespace>, 3> tills_;
  std::optional<std::string> problem_;
  bool one_way_cuts_ = true;
  std::vector<size_t> isolated_;
  bool cuts_made_ = false;
};

}  // namespace pos::testing_support
