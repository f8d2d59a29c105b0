#include "core/api_runtime/auth_settings/identity/passwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/local_users.h"

namespace pos {
namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t end = text.find(':', start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// One hash shared by the cases below: each derivation runs the full iteration count.
const std::string& stored_secret() {
  static const std::string stored = hash_local_password("Secret-42");
  return stored;
}

TEST(LocalPasswords, StoredTextHasTheWrittenForm) {
  auto parts = split(stored_secret());
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], "local-pbkdf2-v1");
  EXPECT_EQ(parts[1], "100000");
  EXPECT_FALSE(parts[2].empty());
  EXPECT_EQ(parts[2].size() % 2, 0u);
  EXPECT_EQ(parts[3].size(), 64u);
  for (const auto& part : {parts[2], parts[3]}) {
    EXPECT_EQ(part.find_first_not_of("0123456789abcdef"), std::string::npos) << part;
  }
}

TEST(LocalPasswords, ChecksTheRightPasswordAndRefusesAnotherCase) {
  EXPECT_TRUE(verify_password_text(stored_secret(), "Secret-42"));
  EXPECT_FALSE(verify_password_text(stored_secret(), "secret-42"));
  EXPECT_FALSE(verify_password_text(stored_secret(), ""));
}

TEST(LocalPasswords, TwoHashesOfOnePasswordDifferAndBothCheck) {
  std::string again = hash_local_password("Secret-42");
  EXPECT_NE(again, stored_secret());
  EXPECT_NE(split(again)[2], split(stored_secret())[2]);
  EXPECT_TRUE(verify_password_text(again, "Secret-42"));
}

TEST(LocalPasswords, KnownVectorChecks) {
  // The published PBKDF2-HMAC-SHA-256 vector: "password", salt "salt", 1 iteration, 32 bytes.
  const std::string salt_hex = "73616c74";
  const std::string key_hex = "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";
  EXPECT_TRUE(verify_password_text("local-pbkdf2-v1:1:" + salt_hex + ":" + key_hex, "password"));
  EXPECT_TRUE(verify_password_text("p2:1:" + salt_hex + ":" + key_hex, "password"));
  EXPECT_TRUE(verify_password_text("p2:+1:" + upper(salt_hex) + ":" + upper(key_hex), "password"));
  // A shorter expected key compares only that many derived bytes.
  EXPECT_TRUE(verify_password_text("p2:1:" + salt_hex + ":" + key_hex.substr(0, 32), "password"));
  EXPECT_FALSE(verify_password_text("p2:2:" + salt_hex + ":" + key_hex, "password"));
}

TEST(LocalPasswords, MalformedStoredTextsNeverMatch) {
  auto parts = split(stored_secret());
  const std::string& tag = parts[0];
  const std::string& salt = parts[2];
  const std::string& key = parts[3];
  struct Case {
    std::string stored;
    bool expected;
  } cases[] = {
      {"", false},
      {tag + ":100000:" + salt, false},
      {tag + ":100000:" + salt + ":" + key + ":x", false},
      {"local-pbkdf2-v2:100000:" + salt + ":" + key, false},
      {"P2:100000:" + salt + ":" + key, false},
      {tag + ":0:" + salt + ":" + key, false},
      {tag + ":-5:" + salt + ":" + key, false},
      {tag + ": 100000:" + salt + ":" + key, false},
      {tag + ":4294967296:" + salt + ":" + key, false},
      {tag + ":1e5:" + salt + ":" + key, false},
      {tag + ":100000:" + salt.substr(1) + ":" + key, false},
      {tag + ":100000:g" + salt.substr(1) + ":" + key, false},
      {tag + ":100000:" + salt + ":", false},
      {tag + ":100000:" + salt + ":" + key.substr(1), false},
      {tag + ":+100000:" + salt + ":" + key, true},
      {"p2:100000:" + salt + ":" + key, true},
      {tag + ":100000:" + upper(salt) + ":" + upper(key), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verify_password_text(c.stored, "Secret-42"), c.expected) << c.stored;
  }
}

TEST(LocalPasswords, UserWithoutHashCannotLogIn) {
  LocalUser user;
  EXPECT_FALSE(verify_local_password(user, ""));
  user.password_hash = stored_secret();
  EXPECT_TRUE(verify_local_password(user, "Secret-42"));
}

// A stored round count is outside input (it arrives with synced staff data): one beyond the cap
// fails without a derivation, instead of holding the check for hours.
TEST(LocalPasswords, RoundCountsAboveTheCapFailAtOnce) {
  auto parts = split(stored_secret());
  for (const char* rounds : {"4000000000", "4294967295", "10000001"}) {
    std::string stored = parts[0] + ":" + rounds + ":" + parts[2] + ":" + parts[3];
    EXPECT_FALSE(verify_password_text(stored, "Secret-42")) << rounds;
  }
  EXPECT_EQ(kMaxStoredPasswordIterations, 10'000'000u);
}

}  // namespace
}  // namespace pos
