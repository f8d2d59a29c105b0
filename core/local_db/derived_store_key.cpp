#include "core/local_db/derived_store_key.h"

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/pbkdf2.h"
#include "core/base/text_helpers.h"
#include "core/local_db/store_key.h"
#include "platform/credential_store.h"

namespace pos {
namespace {

// The store's cipher settings (SQLCipher 4): a 16-byte salt opens the file, and the key is 32
// bytes of PBKDF2-HMAC-SHA512 over 256,000 rounds.
constexpr size_t kSaltBytes = 16;
constexpr size_t kKeyBytes = 32;
constexpr int kKdfRounds = 256000;
constexpr char kPlainHeader[] = "SQLite format 3";  // with its NUL, the first 16 bytes of a plain file

using Salt = std::array<unsigned char, kSaltBytes>;

std::optional<Salt> read_salt(const std::filesystem::path& store_file) {
  std::ifstream in(store_file, std::ios::binary);
  Salt salt{};
  if (!in.read(reinterpret_cast<char*>(salt.data()), salt.size())) return std::nullopt;
  if (std::memcmp(salt.data(), kPlainHeader, sizeof kPlainHeader) == 0) return std::nullopt;
  return salt;
}

// Empty when the derivation fails, so the store derives the key itself.
std::string derive(const std::string& passphrase, const Salt& salt) {
  std::array<unsigned char, kKeyBytes> key{};
  if (!pbkdf2_hmac(Pbkdf2Digest::sha512, passphrase, salt, kKdfRounds, key)) return {};
  std::string raw = "raw:" + encode_hex_lower(key.data(), key.size());
  OPENSSL_cleanse(key.data(), key.size());
  return raw;
}

// Never destroyed: a derivation ahead may still be running while the process ends.
std::mutex& cache_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<std::string, std::shared_future<std::string>>& cache() {
  static auto* derived = new std::map<std::string, std::shared_future<std::string>>;
  return *derived;
}

std::optional<std::string> raw_key_for(const std::string& passphrase, const Salt& salt) {
  const std::string slot = passphrase + ":" + encode_hex_lower(salt.data(), salt.size());
  std::promise<std::string> promise;
  std::shared_future<std::string> derived;
  bool deriving = false;
  {
    std::lock_guard lock(cache_mutex());
    auto found = cache().find(slot);
    if (found != cache().end()) {
      derived = found->second;
    } else {
      derived = promise.get_future().share();
      cache().emplace(slot, derived);
      deriving = true;
    }
  }
  if (deriving) {
    std::string raw = derive(passphrase, salt);
    if (raw.empty()) {
      std::lock_guard lock(cache_mutex());
      cache().erase(slot);
    }
    promise.set_value(std::move(raw));
  }
  const std::string& raw = derived.get();
  if (raw.empty()) return std::nullopt;
  return raw;
}

}  // namespace

std::optional<std::string> raw_store_key(const std::filesystem::path& store_file,
                                         const std::string& passphrase) {
  std::optional<Salt> salt = read_salt(store_file);
  if (!salt) return std::nullopt;
  return raw_key_for(passphrase, *salt);
}

void derive_store_key_ahead(const std::filesystem::path& store_file) {
  std::optional<Salt> salt = read_salt(store_file);
  if (!salt) return;
  // Only a key that is already stored: making one is the open's own business.
  platform::CredentialRead read =
      platform::read_credential(store_key_target_name(key_scope_dir(store_file)));
  if (read.state != platform::CredentialRead::State::found) return;
  std::string passphrase(read.blob.begin(), read.blob.end());
  std::thread([passphrase = std::move(passphrase), salt = *salt] {
    (void)raw_key_for(passphrase, salt);
  }).detach();
}

}  // namespace pos
