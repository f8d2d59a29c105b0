/*
 * Checks how settings are read: text is split into key and value pairs, loaded once, then looked
 * up with the process environment taking precedence. The cloud origin and number settings are then
 * driven through environment variables. The first load wins for the whole process, yet the tests
 * load different texts, so each must start with nothing loaded, as in a process of its own.
 */
#include "core/embedded_env/embedded_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace pos {
namespace {

TEST(EmbeddedEnv, BuiltinTextYieldsOnlyTheCloudOrigin) {
  EXPECT_EQ(kBuiltinEnvText.size(), 145u);
  EXPECT_EQ(kDefaultCloudOrigin.size(), 30u);
  load_embedded_env(kBuiltinEnvText);
  ASSERT_TRUE(embedded_env_loaded());
  // The whole map is compared, so one extra key fails. The pair itself needs 47 characters (16 + 1
  // + 30); the rest of the 145 must yield no entry.
  EXPECT_EQ(*embedded_env(), (EmbeddedEnv{{"POS_CLOUD_ORIGIN", std::string(kDefaultCloudOrigin)}}));
}

// The first '=' splits the line, so "K==v" gives "=v". Outer spaces go first, then one matching
// pair of quotes, which keeps the spaces inside them. A lone or mismatched quote stays, and '#'
// starts a comment only at the head of a line.
TEST(EmbeddedEnv, ParseLineCases) {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    const char* line;
    Pair expected;
  } cases[] = {
      {"A=1", Pair({"A", "1"})},
      {"  KEY  =  \"  word  \"", Pair({"KEY", "  word  "})},
      {"K=\"\"", std::nullopt},
      {"K=", std::nullopt},
      {"K=\"", Pair({"K", "\""})},
      {"K='x\"", Pair({"K", "'x\""})},
      {"K='v'", Pair({"K", "v"})},
      {"no equals", std::nullopt},
      {"=value", std::nullopt},
      {"K==v", Pair({"K", "=v"})},
      {"# K=v", std::nullopt},
      {"K=v # not a comment", Pair({"K", "v # not a comment"})},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_env_line(c.line), c.expected) << c.line;
}

TEST(EmbeddedEnv, LastOccurrenceWinsAndOnlyTheFirstLoadCounts) {
  load_embedded_env("A=1\r\nB=x\nA=2");
  load_embedded_env("A=3\n");
  EXPECT_EQ(lookup_env_value("A"), "2");
  EXPECT_EQ(lookup_env_value("B"), "x");
}

TEST(EmbeddedEnv, ProcessEnvironmentComesFirstUnlessBlank) {
  ::unsetenv("POS_TEST_KEY");
  EXPECT_EQ(lookup_env_value("POS_TEST_KEY"), std::nullopt);  // before load: process only
  ::setenv("POS_TEST_KEY", "'from process'", 1);
  EXPECT_EQ(lookup_env_value("POS_TEST_KEY"), "from process");
  load_embedded_env("POS_TEST_KEY=builtin\n");
  EXPECT_EQ(lookup_env_value("POS_TEST_KEY"), "from process");
  for (const char* blank : {"   ", "\"\"", ""}) {
    ::setenv("POS_TEST_KEY", blank, 1);
    // Each blank is empty once trimmed and unquoted, so the loaded text answers instead.
    EXPECT_EQ(lookup_env_value("POS_TEST_KEY"), "builtin") << "[" << blank << "]";
  }
  ::unsetenv("POS_TEST_KEY");
}

TEST(EmbeddedEnv, CloudOriginSwitch) {
  load_embedded_env(kBuiltinEnvText);
  // Cleared so that credentials in the caller's environment cannot decide the results below.
  for (const char* key : {"CLOUDFLARE_ACCOUNT_ID", "CLOUDFLARE_API_TOKEN", "GOVERNANCE_D1_DATABASE_ID", "CF_ACCOUNT_ID"}) {
    ::unsetenv(key);
  }
  ::setenv("POS_CLOUD_ORIGIN", "   ", 1);
  EXPECT_EQ(cloud_origin(), kDefaultCloudOrigin);
  EXPECT_TRUE(cloud_backend_configured());

  ::setenv("POS_CLOUD_ORIGIN", "OFF", 1);
  // The switch is case-sensitive: "OFF" is taken as an origin.
  EXPECT_EQ(cloud_origin(), "OFF");
  EXPECT_TRUE(cloud_backend_configured());

  ::setenv("POS_CLOUD_ORIGIN", "off", 1);
  ::setenv("CF_ACCOUNT_ID", "a", 1);
  // "off" still yields the default origin, but it no longer counts as a configured backend.
  EXPECT_EQ(cloud_origin(), kDefaultCloudOrigin);
  EXPECT_FALSE(direct_d1_credentials_present());
  EXPECT_EQ(missing_cloud_config_keys(), std::vector<std::string>{"POS_CLOUD_ORIGIN"});

  ::setenv("CLOUDFLARE_ACCOUNT_ID", "a", 1);
  ::setenv("CLOUDFLARE_API_TOKEN", "t", 1);
  ::setenv("GOVERNANCE_D1_DATABASE_ID", "d", 1);
  // The three credentials together suffice even while the origin is still "off".
  EXPECT_TRUE(cloud_backend_configured());
  EXPECT_TRUE(missing_cloud_config_keys().empty());
}

TEST(EmbeddedEnv, PositiveNumberSettingsTakeOnlyPositiveWholeNumbersThatFit) {
  const struct {
    const char* text;
    std::optional<uint64_t> expected;
  } cases[] = {{"250", 250},          {" 40 ", 40},  {"0", std::nullopt},   {"-5", std::nullopt},
               {"1.5", std::nullopt}, {"12ms", std::nullopt}, {"", std::nullopt},
               {"999999999", 999999999}, {"1000000000", std::nullopt}};
  for (const auto& c : cases) {
    ::setenv("POS_TEST_NUMBER", c.text, 1);
    // The 9 limits the digits: 999999999 has nine and passes, 1000000000 has ten and gives
    // nothing.
    EXPECT_EQ(lookup_positive_env_number("POS_TEST_NUMBER", 9), c.expected) << '"' << c.text << '"';
  }
  ::unsetenv("POS_TEST_NUMBER");
  EXPECT_EQ(lookup_positive_env_number("POS_TEST_NUMBER"), std::nullopt);
}

}  // namespace
}  // namespace pos
