#include "platform/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/hex.h"
#include "platform/random.h"

namespace pos::platform {
namespace fs = std::filesystem;
namespace {

// Lowercase hex SHA-256 of the whole target name: file names stay short and free of separators.
std::string credential_file_name(std::string_view target_name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(target_name.data(), target_name.size(), digest, &length, EVP_sha256(), nullptr);
  return encode_hex_lower(digest, length);
}

// Creates the folder private to this user when it is missing. A folder that exists is left as it
// is: the setting may name any folder, and its mode is its owner's business (each credential
// file is private on its own).
int ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return 0;
  if (dir.has_parent_path()) {
    fs::create_directories(dir.parent_path(), ec);
    if (ec) return ec.value() != 0 ? ec.value() : EIO;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  // The umask may have narrowed the mode; it cannot have widened it.
  if (::chmod(dir.c_str(), 0700) != 0) return errno;
  return 0;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

std::optional<fs::path> credential_dir() {
  const char* value = std::getenv("POS_CREDENTIAL_DIR");
  if (value != nullptr && *value != '\0') return fs::path(value);
  auto config = application_config_dir();
  if (!config) return std::nullopt;
  return *config / "credentials";
}

CredentialRead read_credential(std::string_view target_name) {
  CredentialRead result;
  auto dir = credential_dir();
  if (!dir) {
    result.state = CredentialRead::State::failed;
    result.error_code = ENOENT;
    return result;
  }
  fs::path path = *dir / credential_file_name(target_name);
  auto refuse = [&](const std::string& what) {
    result.state = CredentialRead::State::failed;
    result.error_code = EPERM;
    result.problem = "The local database key file " + path.string() + " " + what +
                     "; it must be a regular file of this user with mode 0600";
    return result;
  };
  // No link is followed and nothing but a regular file is read (a FIFO would block the open).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    if (errno == ELOOP) return refuse("is a symbolic link");
    result.state = CredentialRead::State::failed;
    result.error_code = errno;
    return result;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.state = CredentialRead::State::failed;
    result.error_code = errno;
    ::close(fd);
    return result;
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0600) {
    ::close(fd);
    if (!S_ISREG(info.st_mode)) return refuse("is not a regular file");
    if (info.st_uid != ::geteuid()) return refuse("belongs to another user");
    return refuse("has mode " + mode_text(info.st_mode));
  }
  uint8_t buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.state = CredentialRead::State::failed;
      result.error_code = errno;
      result.blob.clear();
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    result.blob.insert(result.blob.end(), buffer, buffer + n);
  }
  ::close(fd);
  result.state = CredentialRead::State::found;
  return result;
}

int write_credential(std::string_view target_name, const std::vector<uint8_t>& blob) {
  auto dir = credential_dir();
  if (!dir) return ENOENT;
  if (int error = ensure_private_dir(*dir); error != 0) return error;
  fs::path path = *dir / credential_file_name(target_name);
  std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  return write_file_atomically(path, bytes, fs::perms::owner_read | fs::perms::owner_write).value();
}

int create_credential(std::string_view target_name, const std::vector<uint8_t>& blob) {
  auto dir = credential_dir();
  if (!dir) return ENOENT;
  if (int error = ensure_private_dir(*dir); error != 0) return error;
  fs::path path = *dir / credential_file_name(target_name);
  // Written whole under a private name first, then linked into place: link never replaces, so of
  // two writers racing for one key exactly one wins and the other reads the winner's key.
  fs::path temp = *dir / ("." + path.filename().string() + "." + random_hex(8) + ".new");
  std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  std::error_code written = write_file_atomically(temp, bytes, fs::perms::owner_read | fs::perms::owner_write);
  if (written) return written.value();
  int error = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  ::unlink(temp.c_str());
  if (error == 0) sync_directory(*dir);
  return error;
}

}  // namespace pos::platform
