/*
 * Keeps an update installer and a JSON record of it in one folder under the application data, and
 * runs it at a later start. At startup the recorded version decides first: equal to the running
 * one means the install worked, and a record already marked as applying means it did not. Any
 * other stage must pass the key, version, name, digest and signature checks. The record is then
 * marked as applying, the installer is spawned and the process exits, so the next start can tell
 * the outcome. A refused stage is deleted. A separate step brings the relaunched window to the
 * front.
 */
#include "core/updater/staged_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>

#include "core/app/file_log.h"
#include "core/updater/update_digest.h"
#include "core/updater/update_signature.h"
#include "core/updater/version_order.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"

extern char** environ;

namespace pos {
namespace {

constexpr const char* kRecordFile = "staged.json";
constexpr const char* kMainWindowLabel = "main";
// Twelve tries, each after a wait of 250 ms, give the window about 3 seconds.
constexpr int kRefocusAttempts = 12;
constexpr std::chrono::milliseconds kRefocusInterval{250};

void log_updater(const std::filesystem::path& base, std::string_view level, const std::string& message) {
  append_log_line(base, level, "updater", message);
}

bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  // Setting bit 0x20 folds ASCII capitals without a locale: 'E' is 0x45 and becomes 0x65, 'e'. The
  // dot is compared unchanged.
  return tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
}

// The path of a URL, still percent-encoded: after the authority, before any query or fragment.
std::string_view url_path(std::string_view url) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // Whichever mark comes first ends the authority. After the scheme, host/a/b.exe?x=1 gives
  // /a/b.exe, while host?x=/b.exe gives nothing, because its slash belongs to the query.
  size_t path_start = rest.find_first_of("/?#");
  if (path_start == std::string_view::npos || rest[path_start] != '/') return {};
  rest.remove_prefix(path_start);
  return rest.substr(0, rest.find_first_of("?#"));
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::strerror(errno));
  return bytes;
}

// Logs the failure, drops the stage and answers false: how every refused stage ends.
bool refuse_stage(const std::filesystem::path& base, const std::filesystem::path& dir, const std::string& message) {
  log_updater(base, "ERROR", message);
  // Takes the installer along with the record, so the next start finds no stage and does not
  // repeat the attempt.
  discard_staged_update(dir);
  return false;
}

}  // namespace

// The keys must match those read_staged_update looks up: a key renamed on one side only makes
// every written record read as no stage.
OrderedJson StagedUpdate::to_json() const {
  OrderedJson json;
  json["version"] = version;
  json["installer"] = installer;
  json["signature"] = signature;
  json["sha256"] = sha256;
  json["state"] = state;
  json["staged_at_ms"] = staged_at_ms;
  return json;
}

std::filesystem::path staged_update_dir(const std::filesystem::path& app_data_dir) {
  return app_data_dir / "updates" / "staged";
}

// All or nothing: a missing file, broken JSON, a missing key or a value of the wrong type gives no
// stage. Whether the values make sense, such as the installer name, is left to the startup checks.
std::optional<StagedUpdate> read_staged_update(const std::filesystem::path& dir) {
  Result<std::string> text = read_whole_file(dir / kRecordFile);
  if (!text) return std::nullopt;
  // The last argument turns parse exceptions off; broken text gives a discarded value, which the
  // object check then refuses.
  Json json = Json::parse(*text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  StagedUpdate update;
  for (auto [key, field] : {std::pair{"version", &update.version}, std::pair{"installer", &update.installer},
                            std::pair{"signature", &update.signature}, std::pair{"sha256", &update.sha256},
                            std::pair{"state", &update.state}}) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  // A time beyond 64 bits parses as a decimal number and so reads as no stage.
  auto staged_at = json.find("staged_at_ms");
  // Only a whole number from 0 up passes; -1 or 1.5 makes the whole record read as no stage.
  if (staged_at == json.end() || !staged_at->is_number_unsigned()) return std::nullopt;
  update.staged_at_ms = staged_at->get<uint64_t>();
  return update;
}

// Creates the folder when needed, so a first stage takes no preparation. The record is readable
// and writable by its owner only.
Status write_staged_update(const std::filesystem::path& dir, const StagedUpdate& update) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  error = platform::write_file_atomically(dir / kRecordFile, update.to_json().dump(2),
                                          std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (error) return fail(error.message());
  return {};
}

// Reports nothing, and a folder that does not exist is no error, so it may be called whether or
// not a stage is there.
void discard_staged_update(const std::filesystem::path& dir) {
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

// A list of allowed characters keeps the name a single path component. setup-1.2_x64.exe passes,
// ../setup.exe fails at the slash and my%20setup.exe at the percent sign; a bare ".." fails for
// lack of the ending.
bool is_plain_installer_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || !ends_with_exe(name)) return false;
  for (char c : name) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_';
    if (!allowed) return false;
  }
  return true;
}

// Prefers the last segment of the URL's path and otherwise builds a name from the version. The
// path is not decoded, so an escaped name falls back, as does a path ending in a slash. The built
// name is not checked here; the startup check applies to it as well.
std::string installer_file_name(std::string_view url, std::string_view version) {
  std::string_view path = url_path(url);
  if (!path.empty() && path[0] == '/') {
    std::string_view last = path.substr(path.rfind('/') + 1);
    if (is_plain_installer_name(last)) return std::string(last);
  }
  return "QuorvelPOS_" + std::string(version) + "_x64-setup.exe";
}

// Success means only that the process was started. Nobody waits for it, so an installer that fails
// later is noticed at the next start, through the record still marked as applying.
Status launch_update_installer(const std::filesystem::path& installer) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  // These calls return the error number instead of setting errno, hence strerror(rc). From here on
  // each exit must destroy what was initialised before it.
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return fail(std::strerror(rc));
  if (int rc = posix_spawnattr_init(&attributes); rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return fail(std::strerror(rc));
  }
  // With its standard streams on /dev/null the installer does not hold on to those of this
  // process.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // A session of its own: the installer outlives this process and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  const std::string program = installer.string();
  // argv takes pointers to writable characters, so the switches are arrays and the program name is
  // a copy; all of them must live until posix_spawn returns.
  char arg_s[] = "/S";
  char arg_r[] = "/R";
  char arg_update[] = "/UPDATE";
  std::string program_arg = program;
  char* argv[] = {program_arg.data(), arg_s, arg_r, arg_update, nullptr};
  pid_t child = 0;
  int rc = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return fail(std::strerror(rc));
  return {};
}

// True only when the staged version is the one now running. False covers both no stage and a
// dropped one, and a successful launch does not return at all.
bool apply_staged_update_at_startup(const UpdaterConfig& config) {
  std::optional<std::filesystem::path> base = platform::application_data_dir();
  if (!base) return false;
  const std::filesystem::path dir = staged_update_dir(*base);
  std::optional<StagedUpdate> stage = read_staged_update(dir);
  if (!stage) return false;
  const std::string& running = config.running_version;
  const std::string& version = stage->version;

  if (version == running) {
    log_updater(*base, "INFO", "applied version=" + running);
    discard_staged_update(dir);
    return true;
  }
  // Must come after the equality test: a successful install also leaves the record marked as
  // applying and would be reported here as failed. Coming before the launch, it keeps an installer
  // without effect from being run again at every start.
  if (stage->state == kStagedApplying) {
    return refuse_stage(*base, dir,
                        "apply-failed version=" + version + " current=" + running + " installer did not take effect");
  }
  // Without a key no signature can be checked, so the stage is dropped, with no log line.
  if (!update_key_set(config)) {
    discard_staged_update(dir);
    return false;
  }
  // A validly signed older release must not roll the till back to a known fault.
  if (!is_newer_version(version, running)) {
    return refuse_stage(*base, dir,
                        "apply-failed version=" + version + " current=" + running + " not newer than the running version");
  }
  // The record's name is joined to the folder, so it must not lead out of it.
  if (!is_plain_installer_name(stage->installer)) {
    return refuse_stage(*base, dir, "apply-failed version=" + version + " error=invalid installer name");
  }
  const std::filesystem::path installer = dir / stage->installer;
  Result<std::string> bytes = read_whole_file(installer);
  if (!bytes) return refuse_stage(*base, dir, "apply-failed version=" + version + " error=" + bytes.error().message);
  // Catches a package that no longer matches its record. The digest comes from that same unsigned
  // record, so it says nothing about origin; that is left to the signature check.
  if (sha256_hex(*bytes) != stage->sha256) {
    return refuse_stage(*base, dir, "apply-failed version=" + version + " staged package digest mismatch");
  }
  // The record is not signed: the installer runs only when its signed comment names the version
  // and file the record holds, and that version is the newer one checked above.
  Result<SignedRelease> signed_release =
      verify_signed_release(*bytes, stage->signature, config.public_key, version, stage->installer);
  if (!signed_release) {
    return refuse_stage(*base, dir, "apply-failed version=" + version + " " + signed_release.error().message);
  }
  // Marked before the launch, because afterwards this process is gone. If the mark cannot be
  // written the installer is not run, since the next start could not tell a failed install from a
  // fresh stage.
  stage->state = kStagedApplying;
  if (Status written = write_staged_update(dir, *stage); !written) {
    return refuse_stage(*base, dir, "apply-failed version=" + version + " error=" + written.error().message);
  }
  log_updater(*base, "INFO", "applying version=" + version + " current=" + running);
  // A failed launch drops the stage, and this process carries on with the running version. After a
  // successful one _exit ends it at once, without running destructors or exit handlers.
  if (Status launched = launch_update_installer(installer); !launched) {
    return refuse_stage(*base, dir, "apply-failed version=" + version + " error=" + launched.error().message);
  }
  ::_exit(0);
}

// Waits before each try, the first included, since a relaunched window may not exist yet. The loop
// ends early when the window reports focus or when `wait` returns false; neither case logs the
// warning.
void focus_main_window_after_relaunch(WindowHost& windows, const RefocusWait& wait) {
  for (int attempt = 0; attempt < kRefocusAttempts; ++attempt) {
    if (!wait(kRefocusInterval)) return;
    Result<WindowFocus> focus = windows.window_focus(kMainWindowLabel);
    // An absent window uses up a try without a focus call. A failed query is not taken as absent:
    // it falls through and the window is asked to come forward anyway.
    if (focus && *focus == WindowFocus::absent) continue;
    if (focus && *focus == WindowFocus::focused) return;
    windows.unminimize_and_focus(kMainWindowLabel);
  }
  if (std::optional<std::filesystem::path> base = platform::application_data_dir()) {
    log_updater(*base, "WARN", "relaunched window could not be brought to the foreground");
  }
}

}  // namespace pos
