#include "platform/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/hex.h"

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

int ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return ec.value() != 0 ? ec.value() : EIO;
  if (::chmod(dir.c_str(), 0700) != 0) return errno;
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
  std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
  return write_file_atomically(path, bytes, fs::perms::owner_read | fs::perms::owner_write).value();
}

}  // namespace pos::platform
