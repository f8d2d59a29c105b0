// A till whose data folder sits on a small file system that fills up: the sale it cannot store is
// said as a full disk, and once space is freed it sells again with every earlier sale kept.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TestResponse;

// A tmpfs of `size` on a fresh folder, in a mount namespace of this test process alone, so the
// machine's own mounts never see it and nothing is left behind when the process ends. The till
// started afterwards inherits the namespace.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const char* size) {
    dir_ = fs::temp_directory_path() / ("pos-small-fs-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    if (::unshare(CLONE_NEWNS) != 0) {
      why_not_ = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0) {
      why_not_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }
  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // Writes a filler file until the file system refuses more.
  void fill() {
    std::ofstream filler(dir_ / "filler", std::ios::binary);
    std::vector<char> block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
  }
  void free_space() { fs::remove(dir_ / "filler"); }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

TEST(StorageFullInTheTill, ASaleOnAFullDiskIsSaidAsSuchAndTheTillSellsAgainOnceFreed) {
  SmallFileSystem small("24m");
  if (!small.mounted()) GTEST_SKIP() << "cannot make a small file system here (" << small.why_not() << ")";
  testing_support::OnboardedTill till(1, small.dir());
  ASSERT_TRUE(till.ready());
  Json context = json_of(till.send("GET", "/api/terminals/context"));
  const std::string register_id = context["registers"][0]["id"].get<std::string>();
  const std::string location = context["locations"][0]["id"].get<std::string>();
  TestResponse product = till.send("POST", "/api/products?locationId=" + location,
                                   Json{{"name", "Tea"}, {"price", 50}, {"sku", "S1"},
                                        {"initialStock", 1000}}.dump());
  ASSERT_EQ(product.status, 201u) << product.body;
  const std::string tea = json_of(product)["id"].get<std::string>();
  ASSERT_EQ(till.send("POST", "/api/registersessions/open", Json{{"registerId", register_id}}.dump())
                .status,
            200u);
  const std::string target = "/api/orders?registerId=" + register_id;
  auto sell = [&](int n) {
    Json sale = {{"idempotencyKey", "chk-full-" + std::to_string(n)},
                 {"items", Json::array({{{"id", tea}, {"productId", tea}, {"productName", "Tea"},
                                         {"quantity", 1}, {"unitPrice", 50}, {"lineTotal", 50}}})},
                 {"payments", Json::array({{{"method", 1}, {"amount", 50}}})}};
    return till.send("POST", target, sale.dump());
  };

  std::vector<std::string> acknowledged;
  for (int n = 0; n < 3; ++n) {
    TestResponse sold = sell(n);
    ASSERT_EQ(sold.status, 201u) << sold.body;
    acknowledged.push_back(json_of(sold)["id"].get<std::string>());
  }

  small.fill();
  // Pages the store already holds may take a sale or two; the disk must refuse one soon.
  TestResponse refused;
  int n = 3;
  for (; n < 40; ++n) {
    refused = sell(n);
    if (refused.status != 201u) break;
    acknowledged.push_back(json_of(refused)["id"].get<std::string>());
  }
  ASSERT_EQ(refused.status, 507u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "storage_full");
  EXPECT_EQ(json_of(refused)["message"], "The till's disk is full. Free some space, then try again.");

  small.free_space();
  TestResponse again = sell(n);
  ASSERT_EQ(again.status, 201u) << again.body;
  acknowledged.push_back(json_of(again)["id"].get<std::string>());

  for (const std::string& id : acknowledged) {
    EXPECT_EQ(till.send("GET", "/api/orders/" + id).status, 200u) << id;
  }
  auto stored = query_rows_json(till.scope_dir(), "SELECT COUNT(*) AS n FROM orders", {});
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)[0]["n"], static_cast<int64_t>(acknowledged.size()));
}

}  // namespace
}  // namespace pos
