// The two key derivations a started till waits for before its first signed-in answer: the store's
// cipher key (PBKDF2-HMAC-SHA512, 256,000 rounds) and a local password's check (PBKDF2-HMAC-SHA256,
// 100,000 rounds), each beside the library's generic derivation of the same key.
// `pos_bench --micro --benchmark_filter=KeyDerivation` prints them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <string>

#include "core/base/pbkdf2.h"

namespace {

const std::string kPassphrase(64, 'c');
const std::array<uint8_t, 16> kSalt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

void BM_KeyDerivationStoreKey(benchmark::State& state) {
  std::array<uint8_t, 32> key{};
  for (auto _ : state) {
    pos::pbkdf2_hmac(pos::Pbkdf2Digest::sha512, kPassphrase, kSalt, 256000, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_KeyDerivationStoreKey)->Unit(benchmark::kMillisecond);

void BM_KeyDerivationStoreKeyLibrary(benchmark::State& state) {
  std::array<uint8_t, 32> key{};
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(kPassphrase.data(), static_cast<int>(kPassphrase.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), 256000, EVP_sha512(), static_cast<int>(key.size()),
                      key.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_KeyDerivationStoreKeyLibrary)->Unit(benchmark::kMillisecond);

void BM_KeyDerivationPassword(benchmark::State& state) {
  std::array<uint8_t, 32> key{};
  for (auto _ : state) {
    pos::pbkdf2_hmac(pos::Pbkdf2Digest::sha256, "owner-secret-1", kSalt, 100000, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_KeyDerivationPassword)->Unit(benchmark::kMillisecond);

void BM_KeyDerivationPasswordLibrary(benchmark::State& state) {
  const std::string password = "owner-secret-1";
  std::array<uint8_t, 32> key{};
  for (auto _ : state) {
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), kSalt.data(),
                      static_cast<int>(kSalt.size()), 100000, EVP_sha256(), static_cast<int>(key.size()),
                      key.data());
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_KeyDerivationPasswordLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
