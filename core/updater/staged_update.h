#pragma once
// The staged folder and its record: a signed release downloaded while the till works, installed at
// the next start before anything else runs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/hardware/window_host.h"
#include "core/updater/update_feed.h"

namespace pos {

inline constexpr const char* kStagedReady = "ready";
inline constexpr const char* kStagedApplying = "applying";

struct StagedUpdate {
  std::string version;
  std::string installer;  // file name inside the staged folder
  std::string signature;  // as the release manifest carries it
  std::string sha256;     // 64 lowercase hex digits of the installer file
  std::string state;      // kStagedReady or kStagedApplying
  uint64_t staged_at_ms = 0;

  // The six keys in this order.
  OrderedJson to_json() const;
};

// <app data dir>/updates/staged; creates nothing.
std::filesystem::path staged_update_dir(const std::filesystem::path& app_data_dir);
// The record in <dir>/staged.json; nothing when it is missing, unreadable or lacks a key or a type.
std::optional<StagedUpdate> read_staged_update(const std::filesystem::path& dir);
// Creates `dir` and replaces staged.json whole with the record's two-space pretty form (no final
// line feed). Errors are the operating system's text.
Status write_staged_update(const std::filesystem::path& dir, const StagedUpdate& update);
// Removes the folder and everything in it; failures are ignored.
void discard_staged_update(const std::filesystem::path& dir);

// The last path segment of `url` when it is a plain installer name (1 to 128 bytes of ASCII
// letters, digits, "-", "." and "_", ending ".exe" in any case), else
// "QuorvelPOS_<version>_x64-setup.exe".
std::string installer_file_name(std::string_view url, std::string_view version);
bool is_plain_installer_name(std::string_view name);

// Starts the installer with "/S" "/R" "/UPDATE" in a session of its own, standard streams on
// /dev/null, without waiting for it. Errors are the operating system's text.
Status launch_update_installer(const std::filesystem::path& installer);

// The page's background staging: the version staged now or earlier, nothing when there is nothing
// to stage, or the error the page receives. Lines go to the updater log under the data directory.
Result<std::optional<std::string>> desktop_stage_update(const UpdaterConfig& config);

// True when this start is the first one after an update was applied. When it hands over to an
// installer it ends the process itself (exit code 0) and does not return.
bool apply_staged_update_at_startup(const UpdaterConfig& config);

// Brings the relaunched main window to the front: up to twelve attempts, `wait` (250 ms) before
// each; one WARN line when none finds it focused. A wait that answers false (the process is
// ending) finishes the thread at once, without touching the windows again.
using RefocusWait = std::function<bool(std::chrono::milliseconds)>;
void focus_main_window_after_relaunch(WindowHost& windows, const RefocusWait& wait);

}  // namespace pos
