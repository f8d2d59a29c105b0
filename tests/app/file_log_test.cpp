/*
 * Checks that log lines land in one file per UTC day under a base directory's logs folder, with a
 * fixed line format. Each test pins the process's wall clock, appends lines and compares whole
 * files, so an extra or missing line fails as well. Lines go either to a base given in the call or
 * to the one set for the process.
 */
#include "core/app/file_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/settable_clock.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The process id and test name keep the folders of parallel runs apart, and clearing the folder
// first removes what an earlier run with the same id may have left.
class FileLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("pos-log-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The clock override outlives the fixture, so it is cleared here to keep a pinned time out of
    // later tests.
    platform::set_wall_clock_for_tests({});
    fs::remove_all(dir_);
  }
  void pin_clock_ms(int64_t unix_ms) {
    platform::set_wall_clock_for_tests([unix_ms] { return platform::ticks_from_unix_ms(unix_ms); });
  }
  fs::path dir_;
};

TEST_F(FileLogTest, LinesLandInTheFileOfTheirUtcDay) {
  pin_clock_ms(1709251199999);  // 2024-02-29T23:59:59.999Z
  append_log_line(dir_, "INFO", "api", "last of the day");
  // One millisecond later is already March 1, as 2024 is a leap year.
  pin_clock_ms(1709251200000);
  append_log_line(dir_, "WARN", "db-perf", "first of the next");
  EXPECT_EQ(read_file(dir_ / "logs" / "2024-02-29.log"),
            "2024-02-29T23:59:59.999Z [INFO] [api] last of the day\n");
  EXPECT_EQ(read_file(dir_ / "logs" / "2024-03-01.log"),
            "2024-03-01T00:00:00.000Z [WARN] [db-perf] first of the next\n");
}

TEST_F(FileLogTest, AlternatingBasesEachGetTheirOwnLines) {
  pin_clock_ms(1709208000000);  // 2024-02-29T12:00:00Z
  fs::path a = dir_ / "a", b = dir_ / "b";
  append_log_line(a, "INFO", "x", "1");
  append_log_line(b, "INFO", "x", "2");
  append_log_line(a, "INFO", "x", "3");
  EXPECT_EQ(read_file(a / "logs" / "2024-02-29.log"),
            "2024-02-29T12:00:00.000Z [INFO] [x] 1\n2024-02-29T12:00:00.000Z [INFO] [x] 3\n");
  EXPECT_EQ(read_file(b / "logs" / "2024-02-29.log"), "2024-02-29T12:00:00.000Z [INFO] [x] 2\n");
}

// Expects that nothing has set the base earlier in the same process, since the first one set
// stays.
TEST_F(FileLogTest, BaseDirectoryIsSetOnceAndNeededForLinesWithoutBase) {
  pin_clock_ms(0);
  log_info("app", "dropped");  // no base yet: nothing happens
  EXPECT_FALSE(log_base_dir());
  init_log_base_dir(dir_ / "first");
  init_log_base_dir(dir_ / "second");
  // The second call still creates its logs folder, though the base remains the first.
  EXPECT_TRUE(fs::is_directory(dir_ / "second" / "logs"));
  EXPECT_EQ(log_base_dir(), dir_ / "first");
  log_warn("sync", "kept\nacross lines");
  EXPECT_EQ(read_file(dir_ / "first" / "logs" / "1970-01-01.log"),
            "1970-01-01T00:00:00.000Z [WARN] [sync] kept\nacross lines\n");
}

TEST_F(FileLogTest, ClockBeforeTheEpochWritesTheEpoch) {
  // Returns tick 0 directly, without ticks_from_unix_ms, so it is not the same as pinning Unix
  // time 0.
  platform::set_wall_clock_for_tests([] { return int64_t{0}; });
  append_log_line(dir_, "ERROR", "app", "old");
  EXPECT_EQ(read_file(dir_ / "logs" / "1970-01-01.log"), "1970-01-01T00:00:00.000Z [ERROR] [app] old\n");
}

TEST_F(FileLogTest, UnwritableBaseDropsTheLineAndRecovers) {
  pin_clock_ms(0);
  // A regular file stands where a directory is needed, so no logs folder can be made beneath it.
  fs::path blocker = dir_ / "file";
  std::ofstream(blocker) << "not a folder";
  append_log_line(blocker, "INFO", "app", "lost");
  EXPECT_FALSE(ensure_logs_dir(blocker).ok());
  // A failed append must not stop later lines to a usable base.
  append_log_line(dir_, "INFO", "app", "written");
  EXPECT_EQ(read_file(dir_ / "logs" / "1970-01-01.log"), "1970-01-01T00:00:00.000Z [INFO] [app] written\n");
}

}  // namespace
}  // namespace pos
