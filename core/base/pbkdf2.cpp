// The round function's own compressions are called on one padded block each: the generic HMAC
// path copies and cleans its contexts and pads its message at every round, a third of its time.
// These calls are deprecated in OpenSSL 3 and kept because no other call reaches the compression.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/base/pbkdf2.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace pos {
namespace {

// The digest-specific half of derive(): both step types offer the same names, so the template
// chooses the digest at compile time. `compress` mixes one whole block into the chaining words and
// does none of the buffering, length counting or padding that update and final do.
struct Sha256Steps {
  using Context = SHA256_CTX;
  static constexpr size_t kBlock = SHA256_CBLOCK;
  static constexpr size_t kDigest = SHA256_DIGEST_LENGTH;
  static void init(Context& c) { SHA256_Init(&c); }
  static void update(Context& c, const void* data, size_t size) { SHA256_Update(&c, data, size); }
  static void final(Context& c, unsigned char* out) { SHA256_Final(out, &c); }
  static void compress(Context& c, const unsigned char* block) { SHA256_Transform(&c, block); }
  static void digest(const unsigned char* data, size_t size, unsigned char* out) { SHA256(data, size, out); }
};

struct Sha512Steps {
  using Context = SHA512_CTX;
  static constexpr size_t kBlock = SHA512_CBLOCK;
  static constexpr size_t kDigest = SHA512_DIGEST_LENGTH;
  static void init(Context& c) { SHA512_Init(&c); }
  static void update(Context& c, const void* data, size_t size) { SHA512_Update(&c, data, size); }
  static void final(Context& c, unsigned char* out) { SHA512_Final(out, &c); }
  static void compress(Context& c, const unsigned char* block) { SHA512_Transform(&c, block); }
  static void digest(const unsigned char* data, size_t size, unsigned char* out) { SHA512(data, size, out); }
};

// The chaining words of a context as the digest's bytes (big-endian), as a final step writes them.
template <typename Steps>
void write_state(const typename Steps::Context& context, unsigned char* out) {
  // The word size follows the digest, 4 bytes for SHA-256 and 8 for SHA-512, so one loop serves
  // both. The highest byte goes first whatever the machine's byte order: 0x6a09e667 is written 6a
  // 09 e6 67.
  constexpr size_t kWordBytes = sizeof(context.h[0]);
  for (size_t i = 0; i < Steps::kDigest / kWordBytes; ++i) {
    const auto word = context.h[i];
    for (size_t b = 0; b < kWordBytes; ++b) {
      out[i * kWordBytes + b] = static_cast<unsigned char>(word >> (8 * (kWordBytes - 1 - b)));
    }
  }
}

// Expects at least one iteration and a non-empty `out`; pbkdf2_hmac turns other calls away first.
template <typename Steps>
void derive(std::string_view password, std::span<const uint8_t> salt, uint64_t iterations,
            std::span<uint8_t> out) {
  using Context = typename Steps::Context;
  constexpr size_t kBlock = Steps::kBlock;
  constexpr size_t kDigest = Steps::kDigest;

  // HMAC wants a key of exactly one block. A shorter password keeps the zeros behind it, one of
  // exactly kBlock bytes is used whole, and a longer one is replaced by its digest.
  std::array<unsigned char, kBlock> key{};
  if (password.size() > kBlock) {
    Steps::digest(reinterpret_cast<const unsigned char*>(password.data()), password.size(), key.data());
  } else if (!password.empty()) {
    std::memcpy(key.data(), password.data(), password.size());
  }
  std::array<unsigned char, kBlock> pad{};
  // Both contexts stop right after their key pad and are copied for each use, so the pads are
  // hashed once per call and not once per round.
  Context inner;
  Context outer;
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x36;
  Steps::init(inner);
  Steps::update(inner, pad.data(), pad.size());
  for (size_t i = 0; i < kBlock; ++i) pad[i] = key[i] ^ 0x5c;
  Steps::init(outer);
  Steps::update(outer, pad.data(), pad.size());

  // A round hashes one digest after one key block: its message fits one block with its padding,
  // whose length field never changes.
  std::array<unsigned char, kBlock> round{};
  // For SHA-256 the marker sits at byte 32 and the length is (64 + 32) * 8 = 768, 0x0300, in the
  // last two bytes. Later writes to `round` touch only its first kDigest bytes, so this padding
  // survives every round.
  round[kDigest] = 0x80;
  const uint64_t message_bits = (kBlock + kDigest) * 8;
  for (size_t b = 0; b < 8; ++b) round[kBlock - 1 - b] = static_cast<unsigned char>(message_bits >> (8 * b));

  std::array<unsigned char, kDigest> sum{};
  Context step;
  for (uint32_t index = 1, done = 0; done < out.size(); ++index) {
    const unsigned char counter[4] = {static_cast<unsigned char>(index >> 24), static_cast<unsigned char>(index >> 16),
                                      static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    // The first round hashes the salt and the block counter, whose length varies, so it needs the
    // buffered update and final.
    step = inner;
    Steps::update(step, salt.data(), salt.size());
    Steps::update(step, counter, sizeof counter);
    Steps::final(step, round.data());
    step = outer;
    Steps::update(step, round.data(), kDigest);
    Steps::final(step, round.data());
    std::memcpy(sum.data(), round.data(), kDigest);
    // Starts at 1 because the first round is already in `sum`. The copied contexts hold exactly
    // one absorbed block and nothing buffered, which is what lets a bare compression finish the
    // hash.
    for (uint64_t r = 1; r < iterations; ++r) {
      step = inner;
      Steps::compress(step, round.data());
      write_state<Steps>(step, round.data());
      step = outer;
      Steps::compress(step, round.data());
      write_state<Steps>(step, round.data());
      for (size_t i = 0; i < kDigest; ++i) sum[i] ^= round[i];
    }
    // The last block may be cut: 40 bytes under SHA-256 take 32, then 8.
    const size_t take = std::min(kDigest, out.size() - done);
    std::memcpy(out.data() + done, sum.data(), take);
    done += take;
  }
  // A plain memset before return could be dropped as a dead store. The contexts are wiped too,
  // since their state derives from the password.
  OPENSSL_cleanse(key.data(), key.size());
  OPENSSL_cleanse(pad.data(), pad.size());
  OPENSSL_cleanse(round.data(), round.size());
  OPENSSL_cleanse(sum.data(), sum.size());
  OPENSSL_cleanse(&inner, sizeof inner);
  OPENSSL_cleanse(&outer, sizeof outer);
  OPENSSL_cleanse(&step, sizeof step);
}

}  // namespace

bool pbkdf2_hmac(Pbkdf2Digest digest, std::string_view password, std::span<const uint8_t> salt,
                 uint64_t iterations, std::span<uint8_t> out) {
  if (iterations == 0 || out.empty()) {
    std::fill(out.begin(), out.end(), 0);
    return false;
  }
  if (digest == Pbkdf2Digest::sha256) {
    derive<Sha256Steps>(password, salt, iterations, out);
  } else {
    derive<Sha512Steps>(password, salt, iterations, out);
  }
  return true;
}

}  // namespace pos
