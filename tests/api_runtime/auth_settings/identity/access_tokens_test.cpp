#include "core/api_runtime/auth_settings/identity/access_tokens.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <string>

#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/api_runtime/json_fields.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

constexpr int64_t kNowMs = 1'800'000'000'000;

class AccessTokens : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"JWT_SECRET", "JWT_ISSUER", "JWT_AUDIENCE", "JWT_EXPIRATION_MINUTES"}) {
      unsetenv(name);
    }
    platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs); });
  }
  void TearDown() override { platform::set_wall_clock_for_tests({}); }

  static LocalUser user() {
    LocalUser u;
    u.id = "user-1";
    u.tenant_id = "t1";
    u.email = "a@b.example";
    u.display_name = "Ann Bee";
    u.role = 2;
    return u;
  }

  struct Parts {
    std::string header, claims, signature;
  };
  static Parts split(const std::string& token) {
    size_t a = token.find('.');
    size_t b = token.find('.', a + 1);
    return {token.substr(0, a), token.substr(a + 1, b - a - 1), token.substr(b + 1)};
  }
  static Json claims_of(const std::string& token) {
    return Json::parse(*decode_base64url(split(token).claims));
  }
};

TEST_F(AccessTokens, Base64UrlEncodesWithoutPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"},
               {"\xfb\xff", "-_8"}};
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64url(c.in), c.out);
    EXPECT_EQ(decode_base64url(c.out), c.in);
  }
  EXPECT_FALSE(decode_base64url("Zm9v=").has_value());
  EXPECT_FALSE(decode_base64url("Z").has_value());
}

TEST_F(AccessTokens, WithoutSecretTheTokenIsOpaqueAndRandom) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "   "}) {
    if (value) setenv("JWT_SECRET", value, 1);
    std::string token = issue_access_token(user());
    EXPECT_EQ(token.rfind("native-access-", 0), 0u) << token;
    EXPECT_EQ(token.find('.'), std::string::npos);
    EXPECT_NE(token, issue_access_token(user()));
  }
  EXPECT_EQ(new_refresh_token().rfind("native-refresh-", 0), 0u);
  EXPECT_NE(new_refresh_token(), new_refresh_token());
}

TEST_F(AccessTokens, SignedTokenCarriesTheClaimsWithDefaults) {
  setenv("JWT_SECRET", "s3cret", 1);
  std::string token = issue_access_token(user());
  Parts parts = split(token);
  EXPECT_EQ(parts.header, encode_base64url(R"({"alg":"HS256","typ":"JWT"})"));
  EXPECT_EQ(*decode_base64url(parts.claims),
            R"({"TenantId":"t1","aud":"pos-terminal","email":"a@b.example","exp":1800028800,)"
            R"("iat":1800000000,"iss":"pos-api","name":"Ann Bee","role":"2","sub":"user-1"})");
  EXPECT_EQ(token.find_first_of("=+/"), std::string::npos);
}

TEST_F(AccessTokens, SignatureIsStandardHs256) {
  setenv("JWT_SECRET", "s3cret", 1);
  std::string token = issue_access_token(user());
  Parts parts = split(token);
  std::string input = parts.header + "." + parts.claims;
  unsigned char mac[32];
  unsigned int size = 0;
  HMAC(EVP_sha256(), "s3cret", 6, reinterpret_cast<const unsigned char*>(input.data()), input.size(),
       mac, &size);
  EXPECT_EQ(parts.signature, encode_base64url(mac, size));
}

TEST_F(AccessTokens, LifetimeSetting) {
  setenv("JWT_SECRET", "s3cret", 1);
  struct Case {
    const char* minutes;
    int64_t lifetime;
  } cases[] = {{"60", 3600}, {"+2", 120}, {"-5", 28800}, {"1h", 28800}, {"", 28800},
               {"99999999999999999999", 28800}};
  for (const auto& c : cases) {
    setenv("JWT_EXPIRATION_MINUTES", c.minutes, 1);
    Json claims = claims_of(issue_access_token(user()));
    EXPECT_EQ(claims["exp"].get<int64_t>() - claims["iat"].get<int64_t>(), c.lifetime) << c.minutes;
  }
  setenv("JWT_ISSUER", "me", 1);
  setenv("JWT_AUDIENCE", "\"them\"", 1);
  Json claims = claims_of(issue_access_token(user()));
  EXPECT_EQ(claims["iss"], "me");
  EXPECT_EQ(claims["aud"], "them");
}

TEST_F(AccessTokens, SignedTokenVerifiesUntilItExpires) {
  setenv("JWT_SECRET", "s3cret", 1);
  setenv("JWT_EXPIRATION_MINUTES", "10", 1);
  std::string token = issue_access_token(user());
  EXPECT_TRUE(access_token_signature_and_expiry_valid(token));

  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs + 600'000); });
  EXPECT_FALSE(access_token_signature_and_expiry_valid(token));
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(kNowMs); });

  std::string tampered = token;
  tampered[split(token).header.size() + 3] ^= 1;
  EXPECT_FALSE(access_token_signature_and_expiry_valid(tampered));
  EXPECT_FALSE(access_token_signature_and_expiry_valid(token + ".x"));

  setenv("JWT_SECRET", "other", 1);
  EXPECT_FALSE(access_token_signature_and_expiry_valid(token));
  unsetenv("JWT_SECRET");
  EXPECT_FALSE(access_token_signature_and_expiry_valid(token));
  EXPECT_TRUE(access_token_signature_and_expiry_valid(new_opaque_access_token()));
}

TEST_F(AccessTokens, SecretsCompareWhole) {
  EXPECT_TRUE(secrets_equal("abc", "abc"));
  EXPECT_FALSE(secrets_equal("abc", "abd"));
  EXPECT_FALSE(secrets_equal("abc", "abcd"));
  EXPECT_FALSE(secrets_equal("", "a"));
}

}  // namespace
}  // namespace pos
