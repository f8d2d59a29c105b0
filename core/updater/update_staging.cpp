// The page's background staging of a newer signed release.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/app/file_log.h"
#include "core/base/time_ids.h"
#include "core/updater/staged_update.h"
#include "core/updater/update_digest.h"
#include "core/updater/version_order.h"
#include "platform/app_paths.h"

namespace pos {
namespace {

using StageAnswer = Result<std::optional<std::string>>;

// Created with owner-only rights from the start: the installer is run from here at the next start.
Status write_installer(const std::filesystem::path& path, const std::string& bytes) {
  // The mode given here applies only when the file is created; O_CLOEXEC keeps the descriptor out
  // of programs started meanwhile.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
  if (fd < 0) return fail(std::strerror(errno));
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // A signal arrived before anything was written, so the same range is tried again. A short
    // write is no error either: the loop goes on from `written`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return fail(std::strerror(error));
    }
    written += static_cast<size_t>(n);
  }
  // An earlier file of the same name keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0700) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(std::strerror(error));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(std::strerror(errno));
  return {};
}

// Logs the message and returns the same text, so the page's error and the log line agree.
StageAnswer stage_failure(const std::filesystem::path& base, std::string message) {
  append_log_line(base, "ERROR", "updater", message);
  return fail(std::move(message));
}

}  // namespace

StageAnswer desktop_stage_update(const UpdaterConfig& config) {
  if (!update_key_set(config)) return std::optional<std::string>();
  std::optional<std::filesystem::path> base = platform::application_data_dir();
  if (!base) return fail("unknown path: no application data directory");
  const std::filesystem::path dir = staged_update_dir(*base);
  const std::string& running = config.running_version;

  // A kept stage answers without any network request, so a still newer release is not looked for
  // while it waits.
  if (std::optional<StagedUpdate> stage = read_staged_update(dir)) {
    // Only a ready stage that would move the till forward is kept; anything else is replaced.
    if (stage->version != running && stage->state == kStagedReady && is_newer_version(stage->version, running)) {
      return std::optional<std::string>(stage->version);
    }
  }

  Result<std::optional<AvailableUpdate>> checked = check_for_update(config);
  // A failed check is answered like "nothing newer", without a log line; being offline therefore
  // shows no error on the page.
  if (!checked || !*checked) return std::optional<std::string>();
  const AvailableUpdate& update = **checked;
  // Settled before the download, because the signed comment must name exactly this file.
  const std::string name = installer_file_name(update.url, update.version);

  Result<std::string> bytes = download_update(config, update, name);
  if (!bytes) return stage_failure(*base, "download-failed version=" + update.version + " error=" + bytes.error().message);

  // The digest is taken from the verified bytes in memory, not read back from disk.
  StagedUpdate record{update.version, name, update.signature, sha256_hex(*bytes), kStagedReady,
                      static_cast<uint64_t>(now_unix_ms())};
  // Only now, with a verified replacement in hand, is the old folder removed; a failed download
  // leaves it as it was.
  discard_staged_update(dir);
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(error.message());
  // The installer goes first and the record last: without staged.json, read_staged_update finds
  // nothing, so an interrupted write does not pass for a ready stage.
  if (Status written = write_installer(dir / name, *bytes); !written) {
    return stage_failure(*base, "stage-failed version=" + update.version + " error=" + written.error().message);
  }
  if (Status written = write_staged_update(dir, record); !written) {
    // Without its record the installer is of no use, so the folder goes too.
    discard_staged_update(dir);
    return stage_failure(*base, "stage-failed version=" + update.version + " error=" + written.error().message);
  }
  append_log_line(*base, "INFO", "updater",
                  "staged version=" + update.version + " current=" + running + " bytes=" + std::to_string(bytes->size()));
  return std::optional<std::string>(update.version);
}

}  // namespace pos
