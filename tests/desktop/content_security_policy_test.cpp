/*
 * Pins the content security policy that the desktop shell builds from a cloud origin and renders
 * into one header string. A policy starts in content_security_policy, can be changed by its
 * caller, and reaches its final form in content_security_policy_header, which mixes in the global
 * and page script hashes. The header is split back by parse_header, so the expectations depend on
 * the directives and on the order of sources inside each, not on the order of the directives. The
 * last test checks that the generated app context went through the same building with the default
 * origin.
 */
#include "desktop/app_config/content_security_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/embedded_env/embedded_env.h"
#include "desktop/app_config/app_context.h"

namespace pos::app_config {
namespace {

// The header split back into directive -> sources.
std::map<std::string, std::string> parse_header(const std::string& header) {
  std::map<std::string, std::string> directives;
  size_t start = 0;
  // Using <= gives an empty header, or one ending in "; ", a pass with an empty part, which then
  // fails the space check instead of going unnoticed.
  while (start <= header.size()) {
    size_t end = header.find("; ", start);
    std::string part = header.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t space = part.find(' ');
    // ASSERT macros need a void function, so parsing goes on after a failure. Without a space,
    // npos + 1 wraps to 0 and the whole part becomes both key and value.
    EXPECT_NE(space, std::string::npos) << part;
    EXPECT_FALSE(directives.contains(part.substr(0, space))) << "repeated " << part;
    directives[part.substr(0, space)] = part.substr(space + 1);
    if (end == std::string::npos) break;
    // Steps over the two-character separator: in "default-src 'self'; object-src 'none'" end is 18
    // and the next part starts at 20.
    start = end + 2;
  }
  return directives;
}

TEST(ContentSecurityPolicy, HeaderForACloudOriginWithHashes) {
  ContentSecurityPolicy policy = content_security_policy("https://cloud.test");
  std::vector<std::string_view> global = {"'sha256-G1'", "'sha256-G2'"};
  std::vector<std::string_view> page = {"'sha256-P1'"};
  std::map<std::string, std::string> directives = parse_header(content_security_policy_header(policy, global, page));

  // The count equals the number of directives checked below, so an extra directive fails here. It
  // also has to come first, because operator[] inserts absent names.
  ASSERT_EQ(directives.size(), 11u);
  EXPECT_EQ(directives["connect-src"],
            "'self' ipc: http://ipc.localhost http://localhost:* http://127.0.0.1:* ws://localhost:5180 "
            "ws://127.0.0.1:5180 https://cloud.test wss://cloud.test");
  EXPECT_EQ(directives["script-src"], "'self' 'sha256-G1' 'sha256-G2' 'sha256-P1'");
  // Takes no hash, since browsers ignore 'unsafe-inline' in a directive that also lists one.
  EXPECT_EQ(directives["style-src"], "'self' 'unsafe-inline'");
  EXPECT_EQ(directives["object-src"], "'none'");
  EXPECT_EQ(directives["default-src"], "'self'");
  EXPECT_EQ(directives["base-uri"], "'self'");
  EXPECT_EQ(directives["form-action"], "'self'");
  EXPECT_EQ(directives["font-src"], "'self' data:");
  EXPECT_EQ(directives["frame-src"], "'self' blob: data:");
  EXPECT_EQ(directives["worker-src"], "'self' blob:");
  EXPECT_EQ(directives["img-src"],
            "'self' data: blob: https: asset: http://asset.localhost http://localhost:* http://127.0.0.1:*");
}

TEST(ContentSecurityPolicy, CloudOriginFormsAndExemptDirectives) {
  struct Case {
    std::string_view origin;
    std::string_view connect_tail;
  } cases[] = {
      {"https://cloud.test", " https://cloud.test wss://cloud.test"},
      {"https://cloud.test/", " https://cloud.test wss://cloud.test"},
      {"http://cloud.test:8443/api", " https://cloud.test:8443 wss://cloud.test:8443"},
      {"cloud.test", " https://cloud.test wss://cloud.test"},
      {"", " ws://127.0.0.1:5180"},
  };
  for (const Case& c : cases) {
    // Whatever scheme comes in, the host and port go out as https and wss, and a path or trailing
    // slash is dropped. An empty origin adds nothing, so the list ends with its last fixed source.
    EXPECT_TRUE(content_security_policy(c.origin).directives["connect-src"].ends_with(c.connect_tail)) << c.origin;
  }

  // An exempt script-src would take no hash either: exemption means "exactly as configured".
  ContentSecurityPolicy policy = content_security_policy("https://cloud.test");
  policy.exempt_directives.push_back("script-src");
  std::vector<std::string_view> hashes = {"'sha256-G1'"};
  EXPECT_EQ(parse_header(content_security_policy_header(policy, hashes, hashes))["script-src"], "'self'");
}

TEST(ContentSecurityPolicy, TheContextCarriesTheBuiltInCloudOrigin) {
  Context context = generate_app_context();
  // The default origin must carry a scheme, because the host is cut out just after "://".
  std::string host(kDefaultCloudOrigin.substr(kDefaultCloudOrigin.find("://") + 3));
  EXPECT_TRUE(context.security.directives["connect-src"].ends_with(" https://" + host + " wss://" + host));
}

}  // namespace
}  // namespace pos::app_config
