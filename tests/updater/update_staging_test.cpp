#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "core/updater/staged_update.h"
#include "core/updater/update_digest.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/update_signing_key.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::StubCloud;
using testing_support::stub_reply;
using testing_support::StubRequest;

constexpr const char* kFeedPath = "/pos/stable/latest.json";
constexpr const char* kInstallerPath = "/dl/setup.exe";
const std::string kInstaller = "an installer for 1.0.17";

std::string logs_of(const fs::path& app_data_dir) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(app_data_dir / "logs", ignored)) all += read_whole_file(entry.path());
  return all;
}

class UpdateStaging : public ::testing::Test {
 protected:
  UpdateStaging() : cloud_(env_.root()) {
    roots_.set("POS_CLOUD_CA_FILE", cloud_.ca_file().string());
    config_.feed_url = cloud_.origin() + kFeedPath;
    config_.public_key = key_.public_key_base64();
    config_.running_version = "1.0.16";
  }

  Json manifest(const std::string& version) const {
    return Json{{"version", version},
                {"platforms",
                 {{"linux-x86_64", {{"url", cloud_.origin() + kInstallerPath}, {"signature", signature_}}}}}};
  }
  void offer(const std::string& version, const std::string& body = kInstaller) {
    cloud_.script("GET", kFeedPath, stub_reply(200, manifest(version).dump()));
    cloud_.script("GET", kInstallerPath, stub_reply(200, body));
  }
  fs::path dir() const { return staged_update_dir(env_.app_data_dir()); }
  void plant(const std::string& version, const std::string& state) {
    ASSERT_TRUE(write_staged_update(dir(), {version, "old.exe", "c2ln", std::string(64, '0'), state, 1}));
    testing_support::write_whole_file(dir() / "old.exe", "old");
  }
  size_t requests_to(const std::string& path) const {
    size_t count = 0;
    for (const StubRequest& request : cloud_.requests()) count += request.target == path;
    return count;
  }
  std::set<std::string> staged_files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir())) names.insert(entry.path().filename().string());
    return names;
  }

  testing_support::TempStoreEnv env_;
  testing_support::UpdateSigningKey key_;
  StubCloud cloud_;
  testing_support::ScopedEnv roots_;
  UpdaterConfig config_;
  // What the release steps sign: the version and the name the installer is published under.
  std::string signature_ = key_.signature_base64(kInstaller, {true, "version:1.0.17 file:setup.exe"});
};

TEST_F(UpdateStaging, NoKeyMeansNoRequestEvenBesideAReadyStage) {
  plant("1.0.17", "ready");
  config_.public_key = " \n";
  offer("1.0.17");
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_TRUE(staged);
  EXPECT_FALSE(*staged);
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(UpdateStaging, AReadyNewerStageIsAnsweredWithoutAsking) {
  plant("1.0.17", "ready");
  offer("1.0.18");
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_TRUE(staged && *staged);
  EXPECT_EQ(**staged, "1.0.17");
  EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(UpdateStaging, ANewerReleaseIsStagedWithItsRecord) {
  offer("1.0.17");
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_TRUE(staged) << staged.error().message;
  ASSERT_TRUE(*staged);
  EXPECT_EQ(**staged, "1.0.17");
  EXPECT_EQ(staged_files(), (std::set<std::string>{"setup.exe", "staged.json"}));
  std::optional<StagedUpdate> record = read_staged_update(dir());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->version, "1.0.17");
  EXPECT_EQ(record->installer, "setup.exe");
  EXPECT_EQ(record->signature, signature_);
  EXPECT_EQ(record->state, "ready");
  EXPECT_EQ(record->sha256, sha256_hex(read_whole_file(dir() / "setup.exe")));
  EXPECT_GT(record->staged_at_ms, 1'600'000'000'000u);
  EXPECT_EQ(fs::status(dir() / "setup.exe").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(read_whole_file(dir() / "staged.json"), record->to_json().dump(2));
  EXPECT_NE(logs_of(env_.app_data_dir())
                .find("[INFO] [updater] staged version=1.0.17 current=1.0.16 bytes=" + std::to_string(kInstaller.size())),
            std::string::npos);
  const StubRequest download = cloud_.requests().back();
  ASSERT_TRUE(download.header("accept"));
  EXPECT_EQ(*download.header("accept"), "application/octet-stream");
}

TEST_F(UpdateStaging, StagesThatCannotMoveTheTillForwardAreReplaced) {
  for (auto [version, state] : {std::pair{"1.0.16", "ready"}, {"1.0.17", "applying"}, {"1.0.1", "ready"}}) {
    plant(version, state);
    offer("1.0.17");
    Result<std::optional<std::string>> staged = desktop_stage_update(config_);
    ASSERT_TRUE(staged && *staged) << version;
    EXPECT_EQ(**staged, "1.0.17");
    EXPECT_EQ(staged_files(), (std::set<std::string>{"setup.exe", "staged.json"})) << version << " " << state;
    EXPECT_EQ(read_staged_update(dir())->state, "ready");
  }
}

TEST_F(UpdateStaging, OnlyANewerReleaseIsDownloaded) {
  for (const char* version : {"1.0.15", "1.0.16", "1.0.16+build.2"}) {
    offer(version);
    Result<std::optional<std::string>> staged = desktop_stage_update(config_);
    ASSERT_TRUE(staged) << version;
    EXPECT_FALSE(*staged) << version;
  }
  cloud_.script("GET", kFeedPath, stub_reply(204, ""));
  Result<std::optional<std::string>> none = desktop_stage_update(config_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(requests_to(kInstallerPath), 0u);
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(logs_of(env_.app_data_dir()), "");
}

TEST_F(UpdateStaging, AnUnusableFeedAnswersNull) {
  for (auto reply : {stub_reply(500, "{}"), stub_reply(200, "not json"), stub_reply(200, R"({"version":"soon"})"),
                     stub_reply(200, R"({"version":"1.0.17","platforms":{"windows-x86_64":{"url":"x","signature":"y"}}})")}) {
    cloud_.script("GET", kFeedPath, reply);
    Result<std::optional<std::string>> staged = desktop_stage_update(config_);
    ASSERT_TRUE(staged) << reply.body;
    EXPECT_FALSE(*staged) << reply.body;
  }
  EXPECT_EQ(requests_to(kInstallerPath), 0u);
}

TEST_F(UpdateStaging, AFailedDownloadIsLoggedAndReported) {
  cloud_.script("GET", kFeedPath, stub_reply(200, manifest("1.0.17").dump()));
  cloud_.script("GET", kInstallerPath, stub_reply(404, "gone"));
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_FALSE(staged);
  const std::string expected = "download-failed version=1.0.17 error=Download request failed with status: 404 Not Found";
  EXPECT_EQ(staged.error().message, expected);
  EXPECT_NE(logs_of(env_.app_data_dir()).find("[ERROR] [updater] " + expected + "\n"), std::string::npos);
}

TEST_F(UpdateStaging, AWronglySignedInstallerIsNeverWritten) {
  plant("1.0.16", "ready");  // ignored, but kept when nothing new verifies
  offer("1.0.17", "an installer someone changed");
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().message.rfind("download-failed version=1.0.17 error=signature verification failed: ", 0), 0u)
      << staged.error().message;
  EXPECT_EQ(staged_files(), (std::set<std::string>{"old.exe", "staged.json"}));
  EXPECT_EQ(read_staged_update(dir())->version, "1.0.16");
}

TEST_F(UpdateStaging, AnInstallerWhoseSignedCommentIsNotTheManifestsReleaseIsNeverWritten) {
  struct Case {
    const char* name;
    testing_support::MinisignOptions signed_as;
    std::string error;
  } cases[] = {
      {"an older release, validly signed", {true, "version:1.0.10 file:setup.exe"},
       "the release's signed comment names version 1.0.10, not 1.0.17"},
      {"minisign's own comment, without a version", {true, "timestamp:1700000000\tfile:setup.exe\thashed"},
       "the release's signed comment names no version"},
      {"another version than the manifest's", {false, "file:setup.exe\tversion:1.0.18"},
       "the release's signed comment names version 1.0.18, not 1.0.17"},
      {"another file name", {true, "version:1.0.17 file:QuorvelPOS_1.0.10_x64-setup.exe"},
       "the release's signed comment names the file QuorvelPOS_1.0.10_x64-setup.exe, not setup.exe"},
      {"two versions", {true, "version:1.0.17 version:1.0.10 file:setup.exe"},
       "the release's signed comment names its version twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plant("1.0.16", "ready");  // ignored, and kept when nothing new is staged
    signature_ = key_.signature_base64(kInstaller, c.signed_as);
    offer("1.0.17");
    Result<std::optional<std::string>> staged = desktop_stage_update(config_);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().message, "download-failed version=1.0.17 error=" + c.error);
    EXPECT_NE(logs_of(env_.app_data_dir()).find("[ERROR] [updater] " + staged.error().message + "\n"), std::string::npos);
    EXPECT_EQ(staged_files(), (std::set<std::string>{"old.exe", "staged.json"}));
    EXPECT_EQ(read_staged_update(dir())->version, "1.0.16");
  }
}

TEST_F(UpdateStaging, TheManifestEntryIsTheKindThenThePlatformThenTheTopLevel) {
  const std::string url = cloud_.origin() + kInstallerPath;
  auto entry = [&](const std::string& signature) { return Json{{"url", url}, {"signature", signature}}; };
  const std::string bad = key_.signature_base64("something else");
  config_.installer_kind = "deb";
  struct Case {
    const char* name;
    Json manifest;
  } cases[] = {
      {"kind entry first",
       {{"version", "1.0.17"}, {"url", url}, {"signature", bad},
        {"platforms", {{"linux-x86_64-deb", entry(signature_)}, {"linux-x86_64", entry(bad)}}}}},
      {"plain entry next",
       {{"version", "1.0.17"}, {"url", url}, {"signature", bad},
        {"platforms", {{"linux-x86_64-rpm", entry(bad)}, {"linux-x86_64", entry(signature_)}}}}},
      {"top level last",
       {{"version", "1.0.17"}, {"url", url}, {"signature", signature_}, {"platforms", {{"windows-x86_64", entry(bad)}}}}},
  };
  for (const Case& c : cases) {
    discard_staged_update(dir());
    cloud_.script("GET", kFeedPath, stub_reply(200, c.manifest.dump()));
    cloud_.script("GET", kInstallerPath, stub_reply(200, kInstaller));
    Result<std::optional<std::string>> staged = desktop_stage_update(config_);
    EXPECT_TRUE(staged && *staged) << c.name << ": " << (staged ? "" : staged.error().message);
  }
}

TEST_F(UpdateStaging, ARedirectIsNotFollowed) {
  testing_support::StubReply moved = stub_reply(302, "");
  moved.headers.emplace_back("Location", cloud_.origin() + "/elsewhere.json");
  cloud_.script("GET", kFeedPath, moved);
  cloud_.script("GET", "/elsewhere.json", stub_reply(200, manifest("1.0.17").dump()));
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_TRUE(staged);
  EXPECT_FALSE(*staged);
  EXPECT_EQ(requests_to("/elsewhere.json"), 0u);
}

TEST_F(UpdateStaging, PlainHttpIsUsedOnlyOnLoopback) {
  testing_support::StubCloudOptions plain;
  plain.tls = false;
  StubCloud local(env_.root(), plain);
  local.script("GET", kFeedPath,
               stub_reply(200, Json{{"version", "1.0.17"}, {"url", local.origin() + kInstallerPath},
                                    {"signature", signature_}}.dump()));
  local.script("GET", kInstallerPath, stub_reply(200, kInstaller));
  config_.feed_url = local.origin() + kFeedPath;
  Result<std::optional<std::string>> staged = desktop_stage_update(config_);
  ASSERT_TRUE(staged && *staged) << (staged ? "" : staged.error().message);
}

TEST_F(UpdateStaging, PlainHttpOffLoopbackIsRefusedBeforeAnyConnection) {
  config_.feed_url = "http://updates.example.invalid/pos/stable/latest.json";
  Result<std::optional<AvailableUpdate>> checked = check_for_update(config_);
  ASSERT_FALSE(checked);
  EXPECT_NE(checked.error().message.find("https"), std::string::npos) << checked.error().message;
}

}  // namespace
}  // namespace pos
