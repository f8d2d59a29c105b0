/*
 * Keeps a folder that the till's user alone can enter, and replaces a file in it in one step.
 * private_runtime_dir picks the folder, creates it if needed and has check_private_dir verify it;
 * replace_private_file then writes a temporary file there and renames it over the old one. Each of
 * these two steps works on an opened folder descriptor, so it keeps to one folder even if the path
 * changes meanwhile.
 */
#include "core/hardware/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/app_paths.h"
#include "platform/random.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

std::string errno_text(int error) { return std::strerror(error); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens `dir` without following a link in its last component and checks it is a folder of this
// user; narrows its mode to 0700.
Status check_private_dir(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      return fail("refusing " + dir.string() + ": not a private folder");
    }
    return fail(errno_text(errno));
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return fail(errno_text(errno));
  if (info.st_uid != ::geteuid()) return fail("refusing " + dir.string() + ": owned by another user");
  // The mask also takes in the setuid, setgid and sticky bits, so 0755 and 01700 are both brought
  // to 0700.
  if ((info.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return fail(errno_text(errno));
  return {};
}

std::optional<fs::path> runtime_base() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path base(value);
  std::error_code ec;
  // A relative or missing folder is treated as unset, which sends private_runtime_dir to the app
  // data folder.
  if (!base.is_absolute() || !fs::is_directory(base, ec)) return std::nullopt;
  return base / platform::kAppIdentifier;
}

}  // namespace

Result<fs::path> private_runtime_dir(const std::optional<fs::path>& app_data_dir) {
  fs::path dir;
  if (auto runtime = runtime_base()) {
    dir = *runtime;
  } else if (app_data_dir) {
    std::error_code ec;
    fs::create_directories(*app_data_dir, ec);
    if (ec) return fail(ec.message());
    dir = *app_data_dir / "runtime";
  } else {
    return fail("no private folder for the till's runtime files");
  }
  // An existing entry is no error here: check_private_dir decides next whether it is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_text(errno));
  if (Status checked = check_private_dir(dir); !checked) return std::move(checked).error();
  return dir;
}

Result<fs::path> replace_private_file(const fs::path& dir, std::string_view name,
                                      std::string_view content) {
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(errno_text(errno));
  // The temporary file sits in the same folder so that the rename stays on one file system. The
  // random part keeps two writers apart, and O_EXCL fails on a name already taken.
  std::string temp_name = "." + std::string(name) + "." + platform::random_hex(8) + ".tmp";
  int raw = ::openat(dir_fd.get(), temp_name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return fail(errno_text(errno));
  Status written;
  {
    Fd file(raw);
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
      ssize_t n = ::write(file.get(), data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // A write of zero bytes sets no errno, so EIO is reported for it.
        written = fail(errno_text(n < 0 ? errno : EIO));
        break;
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
  }
  // Reached only with every byte written, so a reader opening the name gets the old content or the
  // whole new one.
  if (written && ::renameat(dir_fd.get(), temp_name.c_str(), dir_fd.get(),
                            std::string(name).c_str()) != 0) {
    written = fail(errno_text(errno));
  }
  // On failure the temporary file is removed and the previous file stays as it was.
  if (!written) {
    ::unlinkat(dir_fd.get(), temp_name.c_str(), 0);
    return std::move(written).error();
  }
  return dir / std::string(name);
}

}  // namespace pos
