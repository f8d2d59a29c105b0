#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/random.h"

namespace pos::platform {
namespace fs = std::filesystem;
namespace {

int write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

std::error_code write_file_atomically(const fs::path& path, std::string_view bytes,
                                      fs::perms mode) {
  fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // A random name per write, so two writers never share a temporary file.
  fs::path temp = dir / ("." + path.filename().string() + "." + random_hex(8) + ".tmp");
  auto bits = static_cast<mode_t>(mode & fs::perms::mask);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, bits);
  if (fd < 0) return {errno, std::generic_category()};
  int error = write_all(fd, bytes);
  // The umask may have narrowed the mode given to open.
  if (error == 0 && ::fchmod(fd, bits) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return {error, std::generic_category()};
  }
  // The rename is durable only once the directory entry is on disk.
  sync_directory(dir);
  return {};
}

void sync_directory(const std::filesystem::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace pos::platform
