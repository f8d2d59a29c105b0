/*
 * Checks the pieces that a staged update rests on: the version order that decides whether a
 * release is newer, the file name taken from a download address, and the record kept as
 * staged.json. The record tests write to a temporary store, read back through the updater's own
 * functions and finally remove the folder. Doubtful input has a quiet outcome throughout: not
 * newer, the fallback name, or no record.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/updater/staged_update.h"
#include "core/updater/version_order.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::write_whole_file;

// Numeric pre-release parts compare as numbers, so rc.10 is above rc.9, and a number ranks below a
// word, so 1.0.16-1 is not newer than 1.0.16-a. Text after a plus sign has no effect on the order.
// An empty running version makes even 9.9.9 not newer.
TEST(VersionOrder, SemanticVersionPrecedence) {
  struct Case {
    const char* candidate;
    const char* running;
    bool newer;
  } cases[] = {
      {"1.0.17", "1.0.16", true},       {"1.0.10", "1.0.9", true},          {"1.0.9", "1.0.10", false},
      {"1.0.17-rc.1", "1.0.16", true},  {"1.0.16-rc.1", "1.0.16", false},   {"1.0.16", "1.0.16-rc.1", true},
      {"1.0.16+b", "1.0.16", false},    {"1.0.16", "1.0.16+b", false},      {"1.0.16", "1.0.16", false},
      {"1.0.15", "1.0.16", false},      {"2.0.0", "1.99.99", true},         {"1.0.16-rc.10", "1.0.16-rc.9", true},
      {"1.0.16-rc.1.x", "1.0.16-rc.1", true}, {"1.0.16-beta", "1.0.16-alpha", true}, {"1.0.16-1", "1.0.16-a", false},
      // Not semantic versions: never newer.
      {"1.0", "1.0.16", false},         {"v1.0.17", "1.0.16", false},       {"1.0.017", "1.0.16", false},
      {"1.0.17-", "1.0.16", false},     {"1.0.17-rc..1", "1.0.16", false},  {"9.9.9", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer_version(c.candidate, c.running), c.newer) << c.candidate << " vs " << c.running;
  }
}

TEST(InstallerFileName, KeepsOnlyAPlainExeName) {
  // The fallback carries the version passed as the second argument, 1.0.17 in the loop below.
  const std::string fallback = "QuorvelPOS_1.0.17_x64-setup.exe";
  struct Case {
    std::string url;
    std::string name;
  } cases[] = {
      {"https://dl.example/releases/Setup-2.0.EXE", "Setup-2.0.EXE"},
      {"https://dl.example/releases/Setup-2.0.EXE?token=1#x", "Setup-2.0.EXE"},
      {"https://dl.example/releases/setup.msi", fallback},
      {"https://dl.example/releases/my%20setup.exe", fallback},
      {"https://dl.example/releases/", fallback},
      {"https://dl.example", fallback},
      {"https://dl.example/" + std::string(125, 'a') + ".exe", fallback},
      {"https://dl.example/" + std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
      {"https://dl.example/..%2F..%2Fx.exe", fallback},
      {"not a url", fallback},
  };
  // The length limit falls at 128 characters: 124 letters plus .exe are kept, 125 plus .exe make
  // 129 and give the fallback. The query and fragment are cut before the name is judged, and
  // percent escapes are refused rather than decoded.
  for (const Case& c : cases) EXPECT_EQ(installer_file_name(c.url, "1.0.17"), c.name) << c.url;
  for (const char* bad : {"../x.exe", "a/b.exe", "", ".exe.bak", "x.ex"}) EXPECT_FALSE(is_plain_installer_name(bad));
}

class StagedRecord : public ::testing::Test {
 protected:
  fs::path dir() const { return staged_update_dir(env_.app_data_dir()); }
  testing_support::TempStoreEnv env_;
};

TEST_F(StagedRecord, WritesThePrettyFormAndReadsItBack) {
  StagedUpdate update{"1.0.17", "setup.exe", "c2ln", std::string(64, 'a'), "ready", 1700000000123};
  ASSERT_TRUE(write_staged_update(dir(), update));
  EXPECT_EQ(dir(), env_.app_data_dir() / "updates" / "staged");
  // The text is compared byte for byte, so key order, two-space indentation and the absence of a
  // final line break are all part of the format.
  EXPECT_EQ(read_whole_file(dir() / "staged.json"),
            "{\n"
            "  \"version\": \"1.0.17\",\n"
            "  \"installer\": \"setup.exe\",\n"
            "  \"signature\": \"c2ln\",\n"
            "  \"sha256\": \"" + std::string(64, 'a') + "\",\n"
            "  \"state\": \"ready\",\n"
            "  \"staged_at_ms\": 1700000000123\n"
            "}");
  std::optional<StagedUpdate> read = read_staged_update(dir());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->to_json(), update.to_json());
}

TEST_F(StagedRecord, ReadsOnlyACompleteWellTypedRecord) {
  // These four fields are valid in every row that uses them, so the outcome there depends only on
  // the version, the time and any extra key.
  const std::string rest = R"("installer":"s.exe","signature":"x","sha256":"y","state":"ready")";
  struct Case {
    const char* name;
    std::string text;
    bool reads;
  } cases[] = {
      {"keys in another order, unknown key", R"({"staged_at_ms":5,"extra":1,"version":"1.0.17",)" + rest + "}", true},
      {"missing key", R"({"version":"1.0.17",)" + rest + "}", false},
      {"time as text", R"({"staged_at_ms":"5","version":"1.0.17",)" + rest + "}", false},
      {"negative time", R"({"staged_at_ms":-5,"version":"1.0.17",)" + rest + "}", false},
      {"time beyond 64 bits", R"({"staged_at_ms":18446744073709551616,"version":"1.0.17",)" + rest + "}", false},
      {"version as number", R"({"staged_at_ms":5,"version":1,)" + rest + "}", false},
      {"damaged", "{\"version\":", false},
  };
  // Each round overwrites the same file. The time must be a non-negative JSON integer;
  // 18446744073709551616 is 2 to the power of 64, one past the unsigned 64-bit range.
  for (const Case& c : cases) {
    fs::create_directories(dir());
    write_whole_file(dir() / "staged.json", c.text);
    EXPECT_EQ(read_staged_update(dir()).has_value(), c.reads) << c.name;
  }
  // Discarding removes the folder itself, not just the record, and reading afterwards gives no
  // record instead of an error.
  discard_staged_update(dir());
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_FALSE(read_staged_update(dir()));
  discard_staged_update(dir());  // nothing to remove: ignored
}

}  // namespace
}  // namespace pos
