/*
 * Checks how a statement is sent to the Cloudflare D1 query endpoint and how its reply becomes
 * rows or one error text. The fixture aims the API base at a local stub and supplies the account
 * and token through the environment, so each test scripts a reply, runs one fixed query and looks
 * at the result and at the recorded requests. The request count also shows when a query stopped
 * before reaching the network.
 */
#include "core/cloud/governance_d1.h"

#include <gtest/gtest.h>

#include "core/cloud/cloud_trust.h"
#include "tests/support/http_client.h"
#include "tests/support/scoped_env.h"
#include "tests/support/stub_cloud.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::ScopedEnv;
using testing_support::StubCloud;
using testing_support::stub_reply;
using testing_support::TempStoreEnv;

// ACC and DB are the account set by the fixture and the database passed by its query, so a stub
// reply scripted here matches only if both land in the path.
const std::string kQueryPath = "/client/v4/accounts/ACC/d1/database/DB/query";

// Built in declaration order: folder, stub, environment. The CF_ variables are cleared so that
// values from the machine running the tests cannot stand in for the CLOUDFLARE_ ones.
struct D1Cloud {
  D1Cloud() : stub(folder.root()) {
    env.set(kCloudCaFileSetting, stub.ca_file().string())
        .set(kD1ApiBaseSetting, stub.origin() + "/")
        .set("CLOUDFLARE_ACCOUNT_ID", "ACC")
        .set("CLOUDFLARE_API_TOKEN", "TOKEN")
        .unset("CF_ACCOUNT_ID")
        .unset("CF_API_TOKEN");
  }
  Result<std::vector<Json>> query() { return query_governance_d1("DB", "SELECT 1", Json::array({"t1"})); }
  TempStoreEnv folder;
  StubCloud stub;
  ScopedEnv env;
};

TEST(GovernanceD1, SendsTheStatementWithParamsFirstAndTheToken) {
  D1Cloud cloud;
  cloud.stub.script("POST", kQueryPath, stub_reply(200, R"({"success":true,"result":[{"success":true,"results":[{"a":1}]}]})"));
  Result<std::vector<Json>> rows = cloud.query();
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(*rows, std::vector<Json>{Json({{"a", 1}})});
  ASSERT_EQ(cloud.stub.requests().size(), 1u);
  const auto request = cloud.stub.requests()[0];
  EXPECT_EQ(request.method, "POST");
  // The fixture's API base ends in a slash, yet the target has to start with exactly one.
  EXPECT_EQ(request.target, kQueryPath);
  EXPECT_EQ(*request.header("authorization"), "Bearer TOKEN");
  EXPECT_EQ(*request.header("content-type"), "application/json");
  // Compared as raw text, so the order of the members counts as well as their values.
  EXPECT_EQ(request.body, R"({"params":["t1"],"sql":"SELECT 1"})");
}

TEST(GovernanceD1, ReadsEveryReplyShape) {
  struct Case {
    unsigned status;
    std::string body;
    std::optional<std::vector<Json>> rows;  // none: fails with `error`
    std::string error;
  };
  // Success has to be the boolean true; the string "true" fails. Rows come from the first result
  // alone, so a failed second one is ignored, and a missing results member means no rows. An empty
  // error message is kept as it is, while a missing or unusable one gives the default text. An
  // HTTP failure puts the status phrase in front: 400 with "bad" ends in "HTTP 400 Bad Request:
  // bad".
  const Case cases[] = {
      {200, R"({"success":true,"result":[{"success":true,"results":[]}]})", std::vector<Json>{}, ""},
      {200, R"({"success":true,"result":[{"success":true}]})", std::vector<Json>{}, ""},
      {200, R"({"success":true,"result":[{"success":true,"results":[{"b":2}]},{"success":false}]})",
       std::vector<Json>{Json({{"b", 2}})}, ""},
      {200, R"({"success":false,"errors":[{"message":"boom"}]})", std::nullopt, "boom"},
      {200, R"({"success":false,"errors":[{"message":""}]})", std::nullopt, ""},
      {200, R"({"success":false})", std::nullopt, "Cloudflare D1 query failed"},
      {200, R"({"success":"true","result":[{"success":true}]})", std::nullopt, "Cloudflare D1 query failed"},
      {400, R"({"errors":[{"message":"bad"}]})", std::nullopt, "Cloudflare D1 query failed with HTTP 400 Bad Request: bad"},
      {599, R"({"errors":[7]})", std::nullopt, "Cloudflare D1 query failed with HTTP 599 <unknown status code>: Cloudflare D1 query failed"},
      {200, R"({"success":true,"result":[]})", std::nullopt, "Cloudflare D1 query returned no result"},
      {200, R"({"success":true})", std::nullopt, "Cloudflare D1 query returned no result"},
      {200, R"({"success":true,"result":[{"success":false}]})", std::nullopt, "Cloudflare D1 query was not successful"},
      {200, R"({"success":true,"result":[{"success":false,"error":"no such table"}]})", std::nullopt, "no such table"},
  };
  // A new fixture per case keeps the scripted replies of one from reaching the next.
  for (const Case& c : cases) {
    D1Cloud cloud;
    cloud.stub.script("POST", kQueryPath, stub_reply(c.status, c.body));
    Result<std::vector<Json>> rows = cloud.query();
    // Has to be fatal: the branch below reads either the rows or the error, and only the matching
    // one exists.
    ASSERT_EQ(rows.ok(), c.rows.has_value()) << c.body << (rows.ok() ? "" : rows.error().message);
    if (c.rows) {
      EXPECT_EQ(*rows, *c.rows) << c.body;
    } else {
      EXPECT_EQ(rows.error().message, c.error) << c.body;
    }
  }
}

TEST(GovernanceD1, ABodyThatIsNotJsonFailsBeforeTheStatusIsRead) {
  D1Cloud cloud;
  // The error speaks of invalid JSON and not of HTTP 502, because the body is parsed first.
  cloud.stub.script("POST", kQueryPath, stub_reply(502, "<html>Bad gateway</html>"));
  Result<std::vector<Json>> rows = cloud.query();
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.error().message.starts_with("Cloudflare D1 response was not valid JSON: ")) << rows.error().message;
}

TEST(GovernanceD1, TheAccountAndTokenComeFromTheDeploymentAndStayOutOfErrors) {
  D1Cloud cloud;
  cloud.stub.script("POST", kQueryPath, stub_reply(200, R"({"success":true,"result":[{"success":true}]})"));
  // Moves both values to the CF_ names, which serve when the CLOUDFLARE_ ones are unset.
  cloud.env.unset("CLOUDFLARE_ACCOUNT_ID").set("CF_ACCOUNT_ID", "ACC").unset("CLOUDFLARE_API_TOKEN").set("CF_API_TOKEN", "TOKEN");
  EXPECT_TRUE(cloud.query().ok());
  ASSERT_EQ(cloud.stub.requests().size(), 1u);
  EXPECT_EQ(cloud.stub.requests()[0].target, kQueryPath);

  // With nothing configured the account is reported first, and the token only once the account is
  // there. Neither failure sends anything, so the count stays at 1.
  cloud.env.unset("CF_ACCOUNT_ID").unset("CF_API_TOKEN");
  EXPECT_EQ(cloud.query().error().message, "CLOUDFLARE_ACCOUNT_ID is not configured in embedded .env");
  cloud.env.set("CLOUDFLARE_ACCOUNT_ID", "ACC");
  EXPECT_EQ(cloud.query().error().message, "CLOUDFLARE_API_TOKEN is not configured in embedded .env");
  EXPECT_EQ(cloud.stub.requests().size(), 1u);

  // Refused in the clear and unreachable: neither text names the account or the token.
  cloud.env.set("CLOUDFLARE_ACCOUNT_ID", "ACC-SECRET").set("CLOUDFLARE_API_TOKEN", "TOKEN-SECRET");
  for (const std::string& base : {std::string("http://cloudflare.example"), "https://127.0.0.1:" + std::to_string(testing_support::free_port_run(1))}) {
    cloud.env.set(kD1ApiBaseSetting, base);
    Result<std::vector<Json>> rows = cloud.query();
    ASSERT_FALSE(rows.ok());
    EXPECT_TRUE(rows.error().message.starts_with("Cloudflare D1 query failed: ")) << rows.error().message;
    // Both values contain SECRET, so one search covers the two. The account is part of the request
    // path, which means that quoting the URL in the error would already give it away.
    EXPECT_EQ(rows.error().message.find("SECRET"), std::string::npos) << rows.error().message;
  }
  EXPECT_EQ(cloud.stub.requests().size(), 1u);
}

TEST(GovernanceD1, TheFirstErrorMessageOfAReply) {
  EXPECT_EQ(parse_d1_response(Json::parse(R"({"errors":[{"message":"m"},{"message":"n"}]})")), "m");
  // No errors, a message that is not a string, an entry that is not an object, and replies that
  // are not objects at all end in the same default text.
  for (const char* reply : {R"({"errors":[]})", R"({"errors":[{"message":3}]})", R"({"errors":["m"]})", R"([])", "null"}) {
    EXPECT_EQ(parse_d1_response(Json::parse(reply)), "Cloudflare D1 query failed") << reply;
  }
}

}  // namespace
}  // namespace pos
