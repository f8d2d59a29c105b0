/*
 * Runs the startup step of the updater against stages planted in a temporary store, and the
 * refocus step against scripted window answers. A stage is built with a matching digest and
 * signature, spoiled in one respect, written to disk and applied; the return value, the folder
 * left behind and the log lines then show which decision was taken. A successful handover ends the
 * process, so that path runs in a child process while the parent inspects the files it leaves. The
 * refocus tests replace real waiting with a callback that also decides whether to go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/updater/staged_update.h"
#include "core/updater/update_digest.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/update_signing_key.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::write_whole_file;

const std::string kInstaller = "#!/bin/sh\nexit 0\n";

// Joins the text of all log files. With the error code overload a missing logs folder yields an
// empty string instead of an exception, which the tests expecting no log at all rely on. Callers
// that cut off earlier text by its length need that text to stay in front as the logs grow.
std::string logs_of(const fs::path& app_data_dir) {
  std::string all;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(app_data_dir / "logs", ignored)) all += read_whole_file(entry.path());
  return all;
}

// Declared ahead because a test uses it before its definition further down.
std::string recording_installer(const fs::path& out);

class StagedStartup : public ::testing::Test {
 protected:
  // The configured key belongs to the signing key of the same fixture, and 1.0.16 is running, so a
  // stage for 1.0.17 is both verifiable and newer unless a case changes that.
  StagedStartup() {
    config_.public_key = key_.public_key_base64();
    config_.running_version = "1.0.16";
  }
  fs::path dir() const { return staged_update_dir(env_.app_data_dir()); }

  // A stage that passes every check unless a case spoils it: signed as the release steps sign.
  StagedUpdate stage(const std::string& version, const std::string& bytes = kInstaller,
                     const std::string& signed_comment = "") {
    // An empty argument selects the matching comment, for 1.0.17 "version:1.0.17 file:setup.exe";
    // a case therefore cannot ask for an empty comment this way.
    const std::string comment = signed_comment.empty() ? "version:" + version + " file:setup.exe" : signed_comment;
    // Signature and digest are both taken from the bytes given here, so the same bytes must be
    // passed to plant, or the stage fails for a reason the case did not intend.
    return {version, "setup.exe", key_.signature_base64(bytes, {true, comment}), sha256_hex(bytes), "ready", 1};
  }
  // A failed assertion in here leaves only this helper; the calling test carries on.
  void plant(const StagedUpdate& record, const std::string& bytes = kInstaller) {
    ASSERT_TRUE(write_staged_update(dir(), record));
    // An installer name with a slash would put the file outside the staged folder, so only the
    // record is written for it. Other installers get the execute permission they need to be
    // started.
    if (record.installer.find('/') == std::string::npos) {
      write_whole_file(dir() / record.installer, bytes);
      fs::permissions(dir() / record.installer, fs::perms::owner_all);
    }
  }

  testing_support::TempStoreEnv env_;
  testing_support::UpdateSigningKey key_;
  UpdaterConfig config_;
};

TEST_F(StagedStartup, EachStageEndsAsTheDecisionTableSays) {
  struct Case {
    const char* name;
    std::function<void(StagedUpdate&, UpdaterConfig&, fs::path&)> spoil;  // the record, config, file to drop
    // True means that the staged version is the one now running, so the update has taken effect;
    // every other outcome in this table is false.
    bool returns;
    std::string log;  // empty: no updater line
  };
  const std::string failed = "[ERROR] [updater] apply-failed version=1.0.17 ";
  // The rows also fix the order of the checks. A stage for the running version counts as applied
  // even with no key configured, so that comparison comes before the key check. A key of one blank
  // counts as no key and drops the stage without an updater line.
  Case cases[] = {
      {"running version, applying", [](StagedUpdate& s, UpdaterConfig&, fs::path&) { s.version = "1.0.16", s.state = "applying"; },
       true, "[INFO] [updater] applied version=1.0.16\n"},
      {"running version, no key", [](StagedUpdate& s, UpdaterConfig& c, fs::path&) { s.version = "1.0.16", c.public_key = ""; },
       true, "[INFO] [updater] applied version=1.0.16\n"},
      {"applying another version", [](StagedUpdate& s, UpdaterConfig&, fs::path&) { s.state = "applying"; }, false,
       failed + "current=1.0.16 installer did not take effect\n"},
      {"no key", [](StagedUpdate&, UpdaterConfig& c, fs::path&) { c.public_key = " "; }, false, ""},
      {"older release", [](StagedUpdate& s, UpdaterConfig&, fs::path&) { s.version = "1.0.15"; }, false,
       "[ERROR] [updater] apply-failed version=1.0.15 current=1.0.16 not newer than the running version\n"},
      {"name leaving the folder", [](StagedUpdate& s, UpdaterConfig&, fs::path&) { s.installer = "../x.exe"; }, false,
       failed + "error=invalid installer name\n"},
      {"installer missing", [](StagedUpdate&, UpdaterConfig&, fs::path& drop) { drop = "setup.exe"; }, false,
       failed + "error=No such file or directory\n"},
      {"digest in upper case",
       [](StagedUpdate& s, UpdaterConfig&, fs::path&) {
         // The digest comparison is case-sensitive: the same hexadecimal digits in capitals are a
         // mismatch. The cast to unsigned char is needed because toupper is undefined for negative
         // values.
         for (char& c : s.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
       },
       false, failed + "staged package digest mismatch\n"},
      {"signature of other bytes",
       [this](StagedUpdate& s, UpdaterConfig&, fs::path&) { s.signature = key_.signature_base64("other"); }, false,
       failed + "signature verification failed: "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all rows, so the log length is noted first and only text added by
    // this row is examined.
    const size_t logged_before = logs_of(env_.app_data_dir()).size();
    StagedUpdate record = stage("1.0.17");
    // Each row spoils its own copy of the configuration; changing the fixture's would carry an
    // emptied key into the following rows.
    UpdaterConfig config = config_;
    fs::path drop;
    c.spoil(record, config, drop);
    plant(record);
    if (!drop.empty()) fs::remove(dir() / drop);
    write_whole_file(env_.app_data_dir() / "x.exe", kInstaller);

    EXPECT_EQ(apply_staged_update_at_startup(config), c.returns);
    // Whatever the outcome, applied or refused, the staged folder must be gone, or the next start
    // would meet the same stage again.
    EXPECT_FALSE(fs::exists(dir()));
    const std::string log = logs_of(env_.app_data_dir()).substr(logged_before);
    if (c.log.empty()) {
      EXPECT_EQ(log.find("[updater]"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
  }
}

// The signatures here match the installer bytes; what is wrong is what the signed comment says.
// The record is not covered by that signature, so its version and file name must agree with the
// comment: a record for 9.9.9 cannot carry an installer signed as 1.0.10. The version 1.0.17-01
// fails earlier, since a numeric pre-release part may not start with a zero.
TEST_F(StagedStartup, AStageIsInstalledOnlyAsTheVersionAndFileItsSignatureNames) {
  struct Case {
    const char* name;
    std::string record_version;
    std::string signed_comment;
    std::string error;
  } cases[] = {
      {"an older installer, validly signed, under a newer record", "9.9.9", "version:1.0.10 file:setup.exe",
       "the release's signed comment names version 1.0.10, not 9.9.9"},
      {"a comment without a version", "1.0.17", "timestamp:1700000000\tfile:setup.exe\thashed",
       "the release's signed comment names no version"},
      {"a comment whose version differs from the record", "1.0.17", "version:1.0.18 file:setup.exe",
       "the release's signed comment names version 1.0.18, not 1.0.17"},
      {"a comment whose file name differs", "1.0.17", "version:1.0.17 file:QuorvelPOS_1.0.17_x64-setup.exe",
       "the release's signed comment names the file QuorvelPOS_1.0.17_x64-setup.exe, not setup.exe"},
      {"a version that is not semantic", "1.0.17", "version:1.0.17-01 file:setup.exe",
       "the release's signed comment names the version \"1.0.17-01\", not a semantic version"},
  };
  const fs::path out = env_.root() / "installer-saw";
  // The script redirects into this folder and does not create it, so it must exist beforehand.
  fs::create_directories(out);
  const std::string bytes = recording_installer(out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t logged_before = logs_of(env_.app_data_dir()).size();
    plant(stage(c.record_version, bytes, c.signed_comment), bytes);
    // Returning at all means no installer was handed over: that ends the process.
    EXPECT_FALSE(apply_staged_update_at_startup(config_));
    EXPECT_FALSE(fs::exists(dir()));
    // The args file is the first thing the script writes, so its absence is a sign that the script
    // was not run.
    EXPECT_FALSE(fs::exists(out / "args"));
    const std::string log = logs_of(env_.app_data_dir()).substr(logged_before);
    EXPECT_NE(log.find("[ERROR] [updater] apply-failed version=" + c.record_version + " " + c.error + "\n"),
              std::string::npos)
        << log;
    // The "applying" line belongs to the handover; a refused stage must not reach it.
    EXPECT_EQ(log.find("applying"), std::string::npos) << log;
  }
}

// A record that cannot be parsed is treated like no stage at all: the folder stays as it was and
// nothing is logged, unlike a readable record that fails a check, whose folder is removed.
TEST_F(StagedStartup, NoOrDamagedStageChangesNothing) {
  EXPECT_FALSE(apply_staged_update_at_startup(config_));
  fs::create_directories(dir());
  write_whole_file(dir() / "staged.json", "{\"version\": \"1.0.17\"");
  write_whole_file(dir() / "setup.exe", kInstaller);
  EXPECT_FALSE(apply_staged_update_at_startup(config_));
  EXPECT_EQ(read_whole_file(dir() / "staged.json"), "{\"version\": \"1.0.17\"");
  EXPECT_TRUE(fs::exists(dir() / "setup.exe"));
  EXPECT_EQ(logs_of(env_.app_data_dir()), "");
}

TEST_F(StagedStartup, AnInstallerThatCannotStartIsDropped) {
  plant(stage("1.0.17"));
  // Without the execute permission the stage still passes its checks, and only starting the
  // installer fails.
  fs::permissions(dir() / "setup.exe", fs::perms::owner_read | fs::perms::owner_write);
  if (::access((dir() / "setup.exe").c_str(), X_OK) == 0) GTEST_SKIP() << "this user may run any file";
  EXPECT_FALSE(apply_staged_update_at_startup(config_));
  EXPECT_FALSE(fs::exists(dir()));
  const std::string log = logs_of(env_.app_data_dir());
  // The failure comes after the handover was announced, so both lines must be in the log: first
  // the attempt, then the system's reason for refusing.
  EXPECT_NE(log.find("[INFO] [updater] applying version=1.0.17 current=1.0.16\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[ERROR] [updater] apply-failed version=1.0.17 error=Permission denied\n"), std::string::npos)
      << log;
}

// The installer records what it was given; the test waits for its "done" file, written last.
std::string recording_installer(const fs::path& out) {
  const std::string o = out.string();
  // Field 6 of the stat file is the session id, so sid equals pid when the script leads its own
  // session. Splitting on spaces works only while the process name in field 2 contains none, and
  // the output path must not contain a single quote.
  return "#!/bin/sh\n"
         "echo \"$@\" > '" + o + "/args'\n"
         "echo $$ > '" + o + "/pid'\n"
         "cut -d' ' -f6 /proc/$$/stat > '" + o + "/sid'\n"
         "readlink /proc/$$/fd/0 > '" + o + "/stdin'\n"
         "touch '" + o + "/done'\n";
}

TEST_F(StagedStartup, AReadyStageHandsOverToItsInstallerAndEndsTheProcess) {
  // The fast style forks at the death test, so the child sees the stage planted above. The
  // threadsafe style would run the test again in a new process with a store of its own, and the
  // parent would look in the wrong folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  const fs::path out = env_.root() / "installer-saw";
  fs::create_directories(out);
  const std::string bytes = recording_installer(out);
  plant(stage("1.0.17", bytes), bytes);

  // The call runs in the child, so only its effects on disk reach the checks below. The empty
  // pattern accepts any error output.
  EXPECT_EXIT(apply_staged_update_at_startup(config_), ::testing::ExitedWithCode(0), "");

  // The installer runs on its own after this process's child ended; give it a bounded time.
  for (int i = 0; i < 500 && !fs::exists(out / "done"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop allows 500 pauses of 20 ms, about ten seconds, before this counts as a failure.
  ASSERT_TRUE(fs::exists(out / "done"));
  EXPECT_EQ(read_whole_file(out / "args"), "/S /R /UPDATE\n");
  // Equal ids mean the installer was started in a session of its own, detached from that of the
  // process that launched it.
  EXPECT_EQ(read_whole_file(out / "sid"), read_whole_file(out / "pid"));
  EXPECT_EQ(read_whole_file(out / "stdin"), "/dev/null\n");
  // The stage must survive the handover in state "applying". The next start compares its version
  // with the running one and reports either that it was applied or that the installer did not take
  // effect.
  std::optional<StagedUpdate> left = read_staged_update(dir());
  ASSERT_TRUE(left);
  EXPECT_EQ(left->state, "applying");
  EXPECT_NE(logs_of(env_.app_data_dir()).find("[INFO] [updater] applying version=1.0.17 current=1.0.16\n"),
            std::string::npos);
}

// Answers the refocus thread's questions from a script and counts its requests.
class ScriptedWindows final : public WindowHost {
 public:
  explicit ScriptedWindows(std::vector<Result<WindowFocus>> answers) : answers_(std::move(answers)) {}
  Status create_window(const WindowRequest&) override { return fail("not here"); }
  Result<WindowFocus> window_focus(const std::string& label) override {
    labels.push_back(label);
    // The last answer repeats once the script is used up, so a single answer stands for a window
    // that never changes. The script must not be empty: size minus one would wrap around and the
    // index would be out of range.
    Result<WindowFocus> answer = answers_[std::min(questions, answers_.size() - 1)];
    ++questions;
    return answer;
  }
  void unminimize_and_focus(const std::string&) override { ++raises; }

  size_t questions = 0;
  size_t raises = 0;
  std::vector<std::string> labels;

 private:
  std::vector<Result<WindowFocus>> answers_;
};

TEST_F(StagedStartup, RefocusStopsOnceTheMainWindowHasTheFocus) {
  ScriptedWindows windows({WindowFocus::focused});
  std::vector<std::chrono::milliseconds> waits;
  // The callback stands in for the pause and returns true to continue, so no test really waits.
  focus_main_window_after_relaunch(windows, [&](std::chrono::milliseconds pause) {
    waits.push_back(pause);
    return true;
  });
  // One pause of 250 ms comes before the first question; a focused window then ends the work
  // without a raise or a log line.
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});
  EXPECT_EQ(windows.questions, 1u);
  EXPECT_EQ(windows.labels, std::vector<std::string>{"main"});
  EXPECT_EQ(windows.raises, 0u);
  EXPECT_EQ(logs_of(env_.app_data_dir()), "");
}

TEST_F(StagedStartup, RefocusRaisesAnUnfocusedWindowAndGivesUpAfterTwelveAttempts) {
  ScriptedWindows found_late({WindowFocus::absent, WindowFocus::unfocused, fail("no answer"), WindowFocus::focused});
  focus_main_window_after_relaunch(found_late, [](std::chrono::milliseconds) { return true; });
  EXPECT_EQ(found_late.questions, 4u);
  // The raises come from the unfocused window and the failed answer. An absent window is not
  // raised, as the second script shows, and a focused one ends the loop.
  EXPECT_EQ(found_late.raises, 2u);

  ScriptedWindows never({WindowFocus::absent});
  int waits = 0;
  // The counter is above zero after each increment, so the callback always continues and the limit
  // of twelve attempts alone ends the loop.
  focus_main_window_after_relaunch(never, [&](std::chrono::milliseconds) { return ++waits > 0; });
  EXPECT_EQ(waits, 12);
  EXPECT_EQ(never.raises, 0u);
  EXPECT_EQ(never.questions, 12u);
  EXPECT_NE(logs_of(env_.app_data_dir()).find("[WARN] [updater] relaunched window could not be brought to the foreground\n"),
            std::string::npos);
}

TEST_F(StagedStartup, RefocusEndsQuietlyWhenTheProcessIsEnding) {
  ScriptedWindows windows({WindowFocus::unfocused});
  int waits = 0;
  // The third pause returns false: two pauses are each followed by a question, and the loop stops
  // before a third one. Ending this way is not a failure, so the warning about the foreground is
  // not logged.
  focus_main_window_after_relaunch(windows, [&](std::chrono::milliseconds) { return ++waits < 3; });
  EXPECT_EQ(windows.questions, 2u);
  EXPECT_EQ(logs_of(env_.app_data_dir()), "");
}

}  // namespace
}  // namespace pos
