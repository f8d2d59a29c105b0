/*
 * Checks pbkdf2_hmac against OpenSSL's PKCS5_PBKDF2_HMAC. Both helpers take the same password,
 * salt, round count and key size, one asking the library and the other the code under test, and
 * the tests compare the two keys byte for byte. No expected key is written down, so a new input
 * shape needs only another row. Refused input is tested apart, without the library.
 */
#include "core/base/pbkdf2.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace pos {
namespace {

std::vector<uint8_t> library_key(Pbkdf2Digest digest, const std::string& password,
                                 const std::vector<uint8_t>& salt, int iterations, size_t size) {
  std::vector<uint8_t> key(size);
  const EVP_MD* md = digest == Pbkdf2Digest::sha256 ? EVP_sha256() : EVP_sha512();
  // OpenSSL returns 1 on success. The size is passed on its own, so a zero byte inside the
  // password does not end it.
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                              static_cast<int>(salt.size()), iterations, md, static_cast<int>(size),
                              key.data()),
            1);
  return key;
}

std::vector<uint8_t> own_key(Pbkdf2Digest digest, const std::string& password,
                             const std::vector<uint8_t>& salt, uint64_t iterations, size_t size) {
  // The 0xAA filling makes bytes that the derivation fails to write stand out in the comparison.
  std::vector<uint8_t> key(size, 0xAA);
  EXPECT_TRUE(pbkdf2_hmac(digest, password, salt, iterations, key));
  return key;
}

// Passwords around the digest's block size (64 and 128 bytes: a longer one is hashed first),
// salts from none to several blocks, one round and many, keys shorter and longer than a digest.
TEST(Pbkdf2, GivesTheLibrarysKeyForEveryShapeOfInput) {
  struct Case {
    size_t password_size;
    size_t salt_size;
    int iterations;
    size_t key_size;
  };
  // Key sizes that are no multiple of the digest test the cut of the last block: 33 bytes need two
  // SHA-256 blocks with one byte used from the second, and 130 bytes need three SHA-512 blocks
  // with two used from the third.
  const std::vector<Case> cases = {
      {0, 16, 1, 32},   {1, 0, 2, 32},    {13, 16, 1000, 32}, {63, 8, 3, 1},     {64, 16, 257, 64},
      {65, 16, 5, 33},  {127, 200, 9, 65}, {128, 16, 11, 100}, {129, 16, 100, 130}, {300, 1, 2, 32},
  };
  for (Pbkdf2Digest digest : {Pbkdf2Digest::sha256, Pbkdf2Digest::sha512}) {
    for (const Case& c : cases) {
      std::string password;
      // The pattern is fixed, so a failure repeats, and it runs through zero as well: at i = 145
      // the sum is 5376, which is 21 * 256, so the 300-byte password holds a zero byte.
      for (size_t i = 0; i < c.password_size; ++i) password.push_back(static_cast<char>(i * 37 + 11));
      std::vector<uint8_t> salt;
      for (size_t i = 0; i < c.salt_size; ++i) salt.push_back(static_cast<uint8_t>(i * 53 + 7));
      SCOPED_TRACE(testing::Message() << (digest == Pbkdf2Digest::sha256 ? "sha256" : "sha512")
                                      << " password " << c.password_size << " salt " << c.salt_size
                                      << " rounds " << c.iterations << " key " << c.key_size);
      EXPECT_EQ(own_key(digest, password, salt, static_cast<uint64_t>(c.iterations), c.key_size),
                library_key(digest, password, salt, c.iterations, c.key_size));
    }
  }
}

// The till's own parameters: the store key (SHA-512, 256,000 rounds, a 16-byte salt, 32 bytes)
// and a local password (SHA-256, 100,000 rounds).
TEST(Pbkdf2, GivesTheLibrarysKeyAtTheTillsOwnRounds) {
  const std::string passphrase(64, 'c');
  const std::vector<uint8_t> salt(16, 0x5a);
  EXPECT_EQ(own_key(Pbkdf2Digest::sha512, passphrase, salt, 256000, 32),
            library_key(Pbkdf2Digest::sha512, passphrase, salt, 256000, 32));
  EXPECT_EQ(own_key(Pbkdf2Digest::sha256, "owner-secret-1", salt, 100000, 32),
            library_key(Pbkdf2Digest::sha256, "owner-secret-1", salt, 100000, 32));
}

TEST(Pbkdf2, NoRoundsOrNoRoomIsRefused) {
  const std::vector<uint8_t> salt(16, 1);
  std::vector<uint8_t> key(32, 0xAA);
  EXPECT_FALSE(pbkdf2_hmac(Pbkdf2Digest::sha512, "secret", salt, 0, key));
  // A refusal must also clear the buffer: the 0xAA bytes are gone and a caller that ignores the
  // result finds only zeros.
  EXPECT_EQ(key, std::vector<uint8_t>(32, 0));
  EXPECT_FALSE(pbkdf2_hmac(Pbkdf2Digest::sha256, "secret", salt, 1, std::span<uint8_t>()));
}

}  // namespace
}  // namespace pos
