#pragma once
// The branch of the partition run: three real tills of tenant "tenant-lan", branch "main-7"
// (terminals t1, t2, t3), each in its own namespace of the branch network, the fake cloud in the
// bridge namespace over HTTPS. Each till is published on loopback, seeded while stopped through
// the store code, then started inside its namespace; it can be killed and started again on the
// same folders. Every process started here is ended by its own pid.
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "tests/lan_cluster/branch_network.h"
#include "tests/support/http_client.h"
#include "tests/support/lan_test_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::testing_support {

inline constexpr const char* kBranchTenant = "tenant-lan";
inline constexpr const char* kBranchId = "main-7";
inline constexpr const char* kBranchLocation = "main-7";

// Products with the same ids on every till, and the level each starts at.
struct BranchProduct {
  const char* id;
  const char* name;
  double level;
  bool constrained;
};
inline constexpr std::array<BranchProduct, 3> kBranchProducts{{
    {"widget-1", "Widget", 40, true},
    {"gadget-1", "Gadget", 25, true},
    {"tea-1", "Tea", 100000, false},
}};

// The last status a till answered.
struct TillView {
  std::string role;
  int64_t term = 0;
  std::string leader_id;
  int64_t commit_seq = -1;
};

struct BranchTill {
  size_t index = 0;
  std::string terminal;
  std::unique_ptr<TempStoreEnv> env;
  std::filesystem::path scope;

  std::mutex mutex;  // guards what follows
  std::unique_ptr<TillProcess> process;
  uint16_t port = 0;
  std::string token;
  bool up = false;
  uint64_t generation = 0;  // counts starts
  std::optional<TillView> view;
  std::vector<pid_t> pids;  // every process of this till, to check none is left
};

class PartitionBranch {
 public:
  PartitionBranch(BranchNetwork& network, const std::filesystem::path& folder);
  ~PartitionBranch();

  // Cloud up, tills published, seeded and started; the reason when something failed.
  std::optional<std::string> start();
  BranchTill& till(size_t index) { return *tills_.at(index); }
  LanTestCloud& cloud() { return *cloud_; }
  size_t size() const { return tills_.size(); }

  // SIGKILL by pid; the till counts as down until restart().
  bool kill(size_t index);
  // Started again on the same folders inside its namespace and signed in there.
  bool restart(size_t index);
  // SIGTERM to every till, each reaped.
  void stop_all();

  // One request to the till from inside its namespace (the calling thread must be in it); none
  // when the till is down or the connection failed.
  std::optional<TestResponse> send(size_t index, const std::string& method, const std::string& target,
                                   const std::string& body = {});

  // Each store read through the store code, under its till's credential folder, tills stopped.
  Json read_rows(size_t index, const std::string& sql);

  std::vector<pid_t> all_pids();

 private:
  std::optional<std::string> publish_and_seed(BranchTill& till);
  bool launch(BranchTill& till);

  BranchNetwork& network_;
  std::filesystem::path folder_;
  std::unique_ptr<LanTestCloud> cloud_;
  std::vector<std::unique_ptr<BranchTill>> tills_;
};

}  // namespace pos::testing_support
