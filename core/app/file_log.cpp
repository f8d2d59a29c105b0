#include "core/app/file_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/base/time_ids.h"
#include "platform/app_paths.h"

namespace pos {
namespace {

std::once_flag base_once;
std::atomic<const std::filesystem::path*> base_dir{nullptr};

// The open file and the path it was opened for; the lock serialises choosing, opening and writing.
std::mutex file_mutex;
int open_fd = -1;
// Never destroyed: a background store check may still log a line while the process exits and
// the static objects of this file are being torn down.
std::filesystem::path& open_path() {
  static auto* path = new std::filesystem::path;
  return *path;
}

void close_open_file() {
  if (open_fd >= 0) ::close(open_fd);
  open_fd = -1;
  open_path().clear();
}

}  // namespace

void append_log_line(const std::optional<std::filesystem::path>& base, std::string_view level,
                     std::string_view target, std::string_view message) {
  // An empty base never means the working directory: such a line goes to the process's log folder.
  std::filesystem::path dir;
  if (base && !base->empty()) {
    dir = *base;
  } else if (const auto* stored = base_dir.load()) {
    dir = *stored;
  } else {
    return;
  }
  std::string timestamp = iso8601_millis_from_unix_ms(now_unix_ms());
  std::filesystem::path path = dir / "logs" / (timestamp.substr(0, 10) + ".log");
  std::string line;
  line.reserve(timestamp.size() + level.size() + target.size() + message.size() + 8);
  line.append(timestamp).append(" [").append(level).append("] [").append(target).append("] ");
  line.append(message).push_back('\n');

  std::lock_guard lock(file_mutex);
  if (open_fd < 0 || open_path() != path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    close_open_file();
    if (fd < 0) return;
    open_fd = fd;
    open_path() = path;
  }
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(open_fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_open_file();
      return;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

Result<std::filesystem::path> ensure_logs_dir(const std::filesystem::path& dir) {
  std::filesystem::path logs = dir / "logs";
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);
  if (ec) return fail(ec.message());
  return logs;
}

void init_log_base_dir(std::filesystem::path dir) {
  (void)ensure_logs_dir(dir);
  std::call_once(base_once, [&] { base_dir.store(new std::filesystem::path(std::move(dir))); });
}

std::optional<std::filesystem::path> log_base_dir() {
  if (const auto* stored = base_dir.load()) return *stored;
  return std::nullopt;
}

void write_app_log(std::string_view message) {
  auto dir = platform::application_data_dir();
  append_log_line(dir ? *dir : platform::temp_dir() / "verorizavirive", "INFO", "app", message);
}

void log_app_message(const std::string& message) { write_app_log(message); }

void log_info(std::string_view target, std::string_view message) {
  append_log_line(std::nullopt, "INFO", target, message);
}

void log_warn(std::string_view target, std::string_view message) {
  append_log_line(std::nullopt, "WARN", target, message);
}

void log_error(std::string_view target, std::string_view message) {
  append_log_line(std::nullopt, "ERROR", target, message);
}

}  // namespace pos
