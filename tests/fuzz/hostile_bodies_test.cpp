// Bodies that are not JSON, sent to the real till over loopback: each is a clear 400
// "invalid_json" whose answer is valid UTF-8 JSON, and neither the answer nor the API log quotes
// the body.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/base/json.h"
#include "core/base/text_helpers.h"
#include "tests/fuzz/till_client.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos::fuzz {
namespace {
namespace fs = std::filesystem;

// Joins the text of the .log files at any depth under the folder. A folder that cannot be opened
// gives an empty text instead of an exception, so a caller looking for absent words must also look
// for some that are present.
std::string all_logs(const fs::path& dir) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
    if (entry.path().extension() != ".log") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

TEST(HostileBodiesOverHttp, AreInvalidJsonAndNeverQuoted) {
  testing_support::TempStoreEnv env;
  testing_support::TillProcess till(env);
  ASSERT_TRUE(till.ready());
  TillClient client(till.port());
  struct Case {
    const char* name;
    std::string body;
  };
  // The three raw bytes carry an explicit length because a plain C string would end at the NUL.
  // The number and the nesting follow JSON's grammar: 1e400 is refused for its range, the balanced
  // brackets for their depth.
  const Case cases[] = {
      {"unterminated password", R"({"identifier":"a","password":"hunter2-secret)"},
      {"bytes that are not UTF-8", std::string("\xff\xfe\x00", 3)},
      {"a number beyond a double", R"({"identifier":1e400,"password":"hunter2-secret"})"},
      {"nested 10,000 deep", std::string(10'000, '[') + std::string(10'000, ']')},
      {"a password with a bad byte", "{\"identifier\":\"a\",\"password\":\"hunter2-secret\xff\"}"},
  };
  // Before onboarding these answer without a session, as the set-up screens need.
  for (const char* path : {"/api/auth/login", "/api/onboarding/local-draft", "/api/onboarding/draft/this-terminal"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      std::optional<testing_support::TestResponse> answer = client.send("POST", path, c.body, "");
      // Stops here without an answer, since the lines below dereference it.
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 400) << answer->body;
      ASSERT_TRUE(is_valid_utf8(answer->body));
      // Checked before parsing, which would throw on a malformed answer.
      ASSERT_TRUE(Json::accept(answer->body)) << answer->body;
      Json body = Json::parse(answer->body);
      EXPECT_EQ(body["error"], "invalid_json");
      // Only the start is compared, as the position and detail after it differ by body.
      EXPECT_EQ(body["message"].get<std::string>().rfind("Request body is not valid JSON: parse error at line ", 0), 0u)
          << body["message"];
      EXPECT_EQ(answer->body.find("hunter2-secret"), std::string::npos);
    }
  }
  // The till ends before its logs are read, so nothing is still being written to them.
  till.stop(SIGTERM);
  std::string logs = all_logs(env.app_data_dir());
  // Shows that the logs were found and record these requests; without it, the next check would
  // also pass on empty text.
  EXPECT_NE(logs.find("POST /api/auth/login -> 400"), std::string::npos);
  EXPECT_EQ(logs.find("hunter2-secret"), std::string::npos);
}

}  // namespace
}  // namespace pos::fuzz
