#include "platform/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/random.h"

namespace pos::platform {
namespace fs = std::filesystem;
namespace {

// Lowercase hex SHA-256 of the whole target name: file names stay short and free of separators.
std::string credential_file_name(std::string_view target_name) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(target_name.data(), target_name.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0x0F]);
  }
  return out;
}

int ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec.value() != 0 ? ec.value() : EIO;
  if (::chmod(dir.c_str(), 0700) != 0) return errno;
  return 0;
}

int write_all(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    result.state = CredentialRead::State::failed;
    result.error_code = errno;
    return result;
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
  fs::path temp = *dir / ("." + credential_file_name(target_name) + "." + random_hex(8) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = write_all(fd, blob.data(), blob.size());
  if (error == 0 && ::fchmod(fd, 0600) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return error;
  }
  // The rename is durable only once the directory entry is on disk.
  int dir_fd = ::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return 0;
}

}  // namespace pos::platform
