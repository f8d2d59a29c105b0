#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/api_runtime/startup_settling.h"
#include "core/app/active_industry.h"
#include "core/app/active_scope.h"
#include "core/local_db/tenant_scope.h"
#include "tests/support/settable_clock.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

using Headers = std::vector<std::pair<std::string, std::string>>;

// A body that is not JSON makes the parse throw and so fails the test, while an object without
// "error" gives an empty string, which matches none of the expected codes.
std::string error_code_of(const ApiResponse& response) {
  return Json::parse(response.body).value("error", std::string());
}

// Every line written under <dir>/logs, in order.
std::vector<std::string> log_lines(const fs::path& dir) {
  std::vector<std::string> lines;
  std::error_code ec;
  // A missing folder means that nothing was logged, so it gives an empty list and no exception;
  // the tests that expect silence depend on this.
  if (!fs::exists(dir / "logs", ec)) return lines;
  // The order in which the iterator visits files is unspecified, so lines keep their order within
  // one file but not across files. The tests here expect one line at most.
  for (const auto& entry : fs::directory_iterator(dir / "logs")) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// A folder that lives as long as the object. Don't copy one: the first copy destroyed would delete
// the folder the other still uses.
class TempDir {
 public:
  TempDir() {
    // The process id keeps parallel runs apart and the counter keeps objects of one run apart: in
    // process 4242 the first two are pos-pipeline-4242-0 and pos-pipeline-4242-1.
    path_ = fs::temp_directory_path() / ("pos-pipeline-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(counter_++));
    // An earlier process with the same id may have left its folder behind, and old log files in it
    // would upset the line counts.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(CheckRequestOrigin, HostAndOriginTable) {
  struct Case {
    // An absent header and an empty one are different cases: nullopt passes the check, while "" is
    // refused for either header.
    std::optional<std::string> host;
    std::optional<std::string> origin;
    const char* refusal;  // nullptr when the request passes
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {"127.0.0.1:5000", "https://webshell.localhost", nullptr},
      {"LOCALHOST:5001", std::nullopt, nullptr},
      {"localhost", "http://webshell.localhost", nullptr},
      {"[::1]:5000", "webshell://localhost", nullptr},
      {"[::1", std::nullopt, nullptr},  // an unclosed bracket runs to the end
      {"evil.test", std::nullopt, "host_not_allowed"},
      {"localhost.evil.test", std::nullopt, "host_not_allowed"},
      {"127.0.0.2", std::nullopt, "host_not_allowed"},
      {"", std::nullopt, "host_not_allowed"},
      {"localhost\x01", std::nullopt, "host_not_allowed"},
      {"[::2]:5000", std::nullopt, "host_not_allowed"},
      {":5000", std::nullopt, "host_not_allowed"},
      // A request failing both checks is refused for its host.
      {"evil.test", "https://evil.test", "host_not_allowed"},
      {"127.0.0.1", "https://webshell.localhost/", "origin_not_allowed"},
      {"127.0.0.1", "HTTPS://webshell.localhost", "origin_not_allowed"},
      {"127.0.0.1", "", "origin_not_allowed"},
      {"127.0.0.1", "null", "origin_not_allowed"},
      {std::nullopt, "https://webshell.localhost:443", "origin_not_allowed"},
  };
  for (const Case& c : cases) {
    Result<std::optional<std::string>> check = check_request_origin(c.host, c.origin);
    std::string label = c.host.value_or("<none>") + " / " + c.origin.value_or("<none>");
    if (c.refusal == nullptr) {
      EXPECT_TRUE(check.ok()) << label;
      // A passing check hands back the origin exactly as it came, or nullopt if there was none.
      // That is the form build_http_response takes to decide on the CORS headers.
      EXPECT_EQ(check.value(), c.origin) << label;
    } else {
      // An assertion that stops the test, because the next lines read check.error(), which a
      // passing check does not have.
      ASSERT_FALSE(check.ok()) << label;
      EXPECT_EQ(error_response(check.error()).status, 403) << label;
      EXPECT_EQ(error_code_of(error_response(check.error())), c.refusal) << label;
    }
  }
}

// Compares the bodies byte for byte, so the order of the keys and the wording of the messages are
// fixed too.
TEST(CheckRequestOrigin, RefusalBodiesAreTheEnvelope) {
  EXPECT_EQ(error_response(check_request_origin("evil.test", std::nullopt).error()).body,
            R"({"error":"host_not_allowed","message":"The local POS API only answers loopback hosts.","runtime":"desktop-native"})");
  EXPECT_EQ(error_response(check_request_origin(std::nullopt, "https://webshell.localhost/").error()).body,
            R"({"error":"origin_not_allowed","message":"The local POS API only accepts requests from the POS app.","runtime":"desktop-native"})");
}

TEST(SplitPathAndQuery, LaterPieceWinsAndEmptyPiecesAreSkipped) {
  // The pieces are search=a%20b, search=c, an empty one and x. The second search replaces the
  // first, the empty piece adds no key, and x without an equals sign gets an empty value.
  PathAndQuery split = split_path_and_query("/api/products?search=a%20b&search=c&&x");
  EXPECT_EQ(split.path, "/api/products");
  EXPECT_EQ(split.query, (std::map<std::string, std::string>{{"search", "c"}, {"x", ""}}));
}

TEST(SplitPathAndQuery, PathStaysEncodedQueryIsDecoded) {
  // The %2F must stay encoded in the path, or the id a/b would look like two path segments. In the
  // query, na%6De becomes name and v%3D1+2 becomes v=1+2: the plus sign is not turned into a
  // space. Splitting happens at the first equals sign and before decoding, so k keeps a=b.
  PathAndQuery split = split_path_and_query("/api/products/a%2Fb?na%6De=v%3D1+2&k=a=b");
  EXPECT_EQ(split.path, "/api/products/a%2Fb");
  EXPECT_EQ(split.query, (std::map<std::string, std::string>{{"name", "v=1+2"}, {"k", "a=b"}}));
  // A target with no path, whether empty or starting at the question mark, counts as the root.
  EXPECT_EQ(split_path_and_query("").path, "/");
  EXPECT_EQ(split_path_and_query("?a=1").path, "/");
  EXPECT_TRUE(split_path_and_query("/x?").query.empty());
}

TEST(BuildHttpResponse, CorsHeadersOnlyForAnAcceptedOriginInOrder) {
  ApiResponse response = health_response();
  // Of these five headers two come through. A space is not allowed in a name, and a line break or
  // the DEL byte is not allowed in a value; a line break sent as it is could start a header of its
  // own. A tab is allowed in a value.
  response.headers = {{"X-Request-Id", "abc"}, {"Bad Name", "x"}, {"X-Split", "a\r\nInjected: 1"},
                      {"X-Tab", "a\tb"}, {"X-Del", "a\x7f"}};
  OutgoingResponse with_origin = build_http_response(response, std::string("https://webshell.localhost"));
  EXPECT_EQ(with_origin.status, 200);
  EXPECT_EQ(with_origin.headers,
            (Headers{{"Content-Type", "application/json; charset=utf-8"},
                     {"Vary", "Origin"},
                     {"Access-Control-Allow-Origin", "https://webshell.localhost"},
                     {"Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS"},
                     {"Access-Control-Allow-Headers",
                      "authorization, content-type, x-request-id, x-app-runtime, x-industry-code, idempotency-key"},
                     {"Access-Control-Max-Age", "600"},
                     {"X-Request-Id", "abc"},
                     {"X-Tab", "a\tb"}}));
  EXPECT_EQ(with_origin.body, response.body);

  // Vary is sent even without an origin, since a cache must know that the same address can answer
  // differently for another Origin.
  OutgoingResponse without = build_http_response(health_response(), std::nullopt);
  EXPECT_EQ(without.headers,
            (Headers{{"Content-Type", "application/json; charset=utf-8"}, {"Vary", "Origin"}}));
}

TEST(BuildHttpResponse, StatusOutsideTheHttpRangeBecomes200) {
  // 99 and 1000 lie just outside the accepted range, and 0 and 65535 are the ends of what uint16_t
  // can hold. 999 below is still inside and passes unchanged, although no standard status has that
  // number.
  for (uint16_t status : {0, 99, 1000, 65535}) {
    ApiResponse response;
    response.status = status;
    EXPECT_EQ(build_http_response(response, std::nullopt).status, 200) << status;
  }
  ApiResponse response;
  response.status = 999;
  EXPECT_EQ(build_http_response(response, std::nullopt).status, 999);
}

// The table fixes the edges of the rule. Methods are compared with their case, so "post" wakes
// nothing; 399 still counts as success and 404 does not. The path must go on past "/api" with a
// slash, and onboarding is excluded by plain prefix, so "/api/onboardingx" is left out as well.
TEST(IsSyncTriggerRequest, OnlySuccessfulWritesUnderApiOutsideOnboarding) {
  struct Case {
    const char* method;
    const char* path;
    uint16_t status;
    bool wakes;
  } cases[] = {
      {"POST", "/api/orders", 201, true},          {"PUT", "/api/products/1", 200, true},
      {"PATCH", "/api/settings", 204, true},       {"DELETE", "/api/products/1", 399, true},
      {"DELETE", "/api/products/1", 404, false},   {"GET", "/api/orders", 200, false},
      {"post", "/api/orders", 201, false},         {"POST", "/api/onboarding/publish", 200, false},
      {"POST", "/api/onboardingx", 200, false},    {"POST", "/health", 200, false},
      {"POST", "/api", 200, false},                {"OPTIONS", "/api/orders", 204, false},
  };
  for (const Case& c : cases) {
    ApiRequest request{c.method, c.path, {}, {}};
    ApiResponse response;
    response.status = c.status;
    EXPECT_EQ(is_sync_trigger_request(request, response), c.wakes) << c.method << " " << c.path;
  }
}

TEST(TruncateChars, CountsCharactersNotBytes) {
  std::string body(1205, 'a');
  // 1205 characters with a limit of 1200 leave 5 over. The ellipsis and the count come after the
  // kept text, so the result is longer than the limit; a text of exactly 1200 is left alone.
  EXPECT_EQ(truncate_chars(body, 1200), std::string(1200, 'a') + "\xE2\x80\xA6(+5 chars)");
  EXPECT_EQ(truncate_chars(std::string(1200, 'a'), 1200), std::string(1200, 'a'));
  // "é" is two bytes but one character.
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
  // Three characters in six bytes, cut to two, keep four bytes and report one character, not two
  // bytes. Cutting by bytes could split a character and leave invalid UTF-8.
  EXPECT_EQ(truncate_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9\xE2\x80\xA6(+1 chars)");
  EXPECT_EQ(truncate_chars("", 0), "");
  EXPECT_EQ(truncate_chars("ab", 0), "\xE2\x80\xA6(+2 chars)");
}

// OPTIONS is silent whatever the status, and so is a GET of the health paths, even at 500 or 503.
// Other GETs under /api are silent when they succeed, except for sync, fbr, auth and onboarding
// routes, but a 404 is logged. The exemptions belong to GET: a HEAD or a POST with the same kind
// of path is logged at 200.
TEST(RequestLogLine, ExemptionsTable) {
  struct Case {
    const char* method;
    const char* path;
    uint16_t status;
    bool logged;
  } cases[] = {
      {"OPTIONS", "/api/orders", 204, false},     {"OPTIONS", "/api/fbr/x", 500, false},
      {"GET", "/health", 500, false},             {"GET", "/api/health", 200, false},
      {"GET", "/api/auth/health", 503, false},    {"GET", "/api/products", 200, false},
      {"GET", "/api/products", 404, true},        {"GET", "/api/sync/status", 200, true},
      {"GET", "/api/fbr/invoices", 200, true},    {"GET", "/api/auth/me", 200, true},
      {"GET", "/api/onboarding/status", 200, true}, {"GET", "/api/health/meta", 200, false},
      {"POST", "/api/orders", 201, true},         {"POST", "/health", 200, true},
      {"HEAD", "/api/products", 200, true},
  };
  for (const Case& c : cases) {
    ApiRequest request{c.method, c.path, {}, {}};
    ApiResponse response;
    response.status = c.status;
    EXPECT_EQ(request_log_line(request, response, 1.0).has_value(), c.logged) << c.method << " " << c.path;
  }
}

TEST(RequestLogLine, NamesQueryKeysAndBodyLengthButNeverValues) {
  ApiRequest request{"POST", "/api/orders", {{"secret", "value-1"}}, "{\"pin\":\"1234\"}"};
  ApiResponse response;
  response.status = 201;
  response.body = "{\"id\":\"x\"}";
  // The query shows the key "secret" without value-1, and the body shows just its 14 bytes. A
  // successful write outside the fiscal routes leaves out the response body as well, and the time
  // is rounded to two decimals.
  EXPECT_EQ(*request_log_line(request, response, 12.345), "POST /api/orders query=secret -> 201 (12.35ms, req_body=14B)");
}

// A decoded query name may hold a line break or bytes that are not UTF-8; the line stays one line
// of valid text.
TEST(RequestLogLine, RequestTextCannotBreakOrForgeTheLine) {
  ApiRequest request{"GET", "/api/sync/\xff", {{"a\n2026-01-01T00:00:00.000Z [ERROR] [api] forged", "1"}}, {}};
  ApiResponse response;
  response.status = 200;
  // The 0xff byte becomes U+FFFD, the three bytes EF BF BD, and the line break becomes the four
  // visible characters \x0a. A log reader that splits on line breaks therefore still sees one
  // entry.
  EXPECT_EQ(*request_log_line(request, response, 0),
            "GET /api/sync/\xEF\xBF\xBD query=a\\x0a2026-01-01T00:00:00.000Z [ERROR] [api] forged -> 200 (0.00ms, "
            "req_body=0B)");
  EXPECT_EQ(rejected_request_log_line("GET", "/x\xff", std::nullopt, std::nullopt),
            "rejected GET /x\xEF\xBF\xBD origin=None host=None");
}

TEST(RequestLogLine, FailuresAndFiscalRoutesCarryTheResponseBody) {
  ApiRequest request{"GET", "/api/products", {}, {}};
  // A message of 1300 characters takes the body past the 1200 that a log line keeps.
  ApiResponse failed = error_response(404, "not_found", std::string(1300, 'x'));
  std::string line = *request_log_line(request, failed, 0.5);
  EXPECT_EQ(line.rfind("GET /api/products -> 404 (0.50ms, req_body=0B, resp={\"error\":\"not_found\"", 0), 0u);
  // The count comes from the size of the body because the JSON around the message is cut and
  // counted too. Bytes and characters agree here as the text is plain ASCII. The last two brackets
  // close the count and then the group that opened before the time.
  std::string expected_tail =
      "\xE2\x80\xA6(+" + std::to_string(failed.body.size() - 1200) + " chars))";
  EXPECT_EQ(line.substr(line.size() - expected_tail.size()), expected_tail);

  // A fiscal route carries its response body even on success, and an empty body is written as
  // <empty> so that it can't be mistaken for a field left out.
  ApiRequest fiscal{"POST", "/api/fbr/submit", {}, {}};
  ApiResponse empty;
  empty.status = 200;
  EXPECT_EQ(*request_log_line(fiscal, empty, 0), "POST /api/fbr/submit -> 200 (0.00ms, req_body=0B, resp=<empty>)");
}

// None stands for an absent header, and Some("...") holds a present one. Quotes and backslashes
// inside are escaped and the byte 0x01 is written as \x01, so the closing quote stays
// recognisable.
TEST(RejectedRequestLogLine, WritesHeadersAsOptionalValues) {
  EXPECT_EQ(rejected_request_log_line("GET", "/health", std::nullopt, std::string("evil.test")),
            "rejected GET /health origin=None host=Some(\"evil.test\")");
  EXPECT_EQ(rejected_request_log_line("POST", "/x", std::string("a\"b\\c\x01"), std::nullopt),
            "rejected POST /x origin=Some(\"a\\\"b\\\\c\\x01\") host=None");
}

TEST(TimingFlag, OnlyTheExactSpellingsSwitchItOn) {
  for (const char* on : {"1", "true", "TRUE", "yes", "YES"}) EXPECT_TRUE(timing_flag_from_env_value(on)) << on;
  // Nothing is trimmed and mixed case is not accepted, so " 1" and "Yes" leave timing off. The
  // null pointer below is what getenv returns for an unset variable.
  for (const char* off : {"Yes", "True", "0", "", " 1", "on"}) EXPECT_FALSE(timing_flag_from_env_value(off)) << off;
  EXPECT_FALSE(timing_flag_from_env_value(nullptr));
}

// The scheme is matched without regard to case and the spaces around the token are dropped, so
// "bearer  tok " gives "tok". A space must follow the scheme, and an empty token counts as no
// token at all.
TEST(BearerTokenFrom, TakesOnlyTheBearerScheme) {
  EXPECT_EQ(bearer_token_from(std::string("Bearer abc.def")), "abc.def");
  EXPECT_EQ(bearer_token_from(std::string("bearer  tok ")), "tok");
  EXPECT_EQ(bearer_token_from(std::string("Basic dXNlcjpwYXNz")), std::nullopt);
  EXPECT_EQ(bearer_token_from(std::string("Bearer ")), std::nullopt);
  EXPECT_EQ(bearer_token_from(std::string("Bearertoken")), std::nullopt);
  EXPECT_EQ(bearer_token_from(std::nullopt), std::nullopt);
}

TEST(RequestState, TakesTheCurrentIndustryAndActiveScope) {
  ApiState server;
  server.data_dir = "/data/retail/_pending";
  server.industry_code = 1;
  // With no industry set and no scope active, the request keeps the server's folder. This part
  // relies on no earlier test having left a scope active.
  set_active_industry_code(kIndustryUnset);
  EXPECT_EQ(request_state(server).industry_code, 1);
  EXPECT_EQ(request_state(server).data_dir, server.data_dir);
  set_active_industry_code(4);
  activate_tenant_scope("/data/restaurant/tenant-1");
  ApiState state = request_state(server);
  EXPECT_EQ(state.industry_code, 4);
  EXPECT_EQ(state.data_dir, fs::path("/data/restaurant/tenant-1"));
  // request_state returns a separate state, so the values of one request don't leak into the
  // server's own.
  EXPECT_EQ(server.data_dir, fs::path("/data/retail/_pending"));
  // The later tests of this process work in folders of their own.
  forget_tenant_scopes_for_tests();
  set_active_industry_code(kIndustryUnset);
}

// A request works in the server's own state only while that state names the request's industry
// and scope; any difference gets a copy with the request's values, as request_state makes it.
TEST(RequestState, TheServerStateServesOnlyWhenItNamesTheRequestsIndustryAndScope) {
  struct Case {
    const char* name;
    int64_t active_industry;
    std::optional<fs::path> active_scope;
    uint8_t server_industry;
    // True when the server's own object is expected back, false when a copy is. The two fields
    // after it are what the handler must see in either case.
    bool served_as_is;
    uint8_t industry;
    fs::path data_dir;
  };
  const fs::path own = "/data/retail/tenant-1";
  const std::vector<Case> cases = {
      {"nothing active", kIndustryUnset, std::nullopt, 1, true, 1, own},
      {"the same industry and scope", 1, own, 1, true, 1, own},
      {"another industry", 4, own, 1, false, 4, own},
      {"unset industry, server not retail", kIndustryUnset, std::nullopt, 4, false, 1, own},
      {"another scope", 1, fs::path("/data/retail/tenant-2"), 1, false, 1, "/data/retail/tenant-2"},
      {"the scope's text differs", 1, fs::path("/data/retail//tenant-1"), 1, false, 1,
       "/data/retail//tenant-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiState server;
    server.data_dir = own;
    server.industry_code = c.server_industry;
    // A scope activated for one row would still be active in the next, and the rows with nullopt
    // need none.
    forget_tenant_scopes_for_tests();
    set_active_industry_code(c.active_industry);
    if (c.active_scope) activate_tenant_scope(*c.active_scope);
    // Holds the copy when one is needed and stays empty otherwise. It must live as long as the
    // reference taken from the call below, which may refer to that copy.
    std::optional<ApiState> adjusted;
    const ApiState& state = state_for_request(server, adjusted);
    // Comparing addresses shows whether a copy was made; equal contents would not.
    EXPECT_EQ(&state == &server, c.served_as_is);
    EXPECT_EQ(adjusted.has_value(), !c.served_as_is);
    EXPECT_EQ(state.industry_code, c.industry);
    // Compares the text because fs::path equality ignores repeated separators:
    // "/data/retail//tenant-1" and "/data/retail/tenant-1" are equal as paths, and the last row
    // would prove nothing.
    EXPECT_EQ(state.data_dir.native(), c.data_dir.native());
    EXPECT_EQ(server.data_dir, own);
  }
  forget_tenant_scopes_for_tests();
  set_active_industry_code(kIndustryUnset);
}

class ServeRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = dir_.path() / "retail" / "_pending";
    // Capturing this is sound because state_, which holds the function, is a member of the same
    // fixture and ends with it.
    state_.dispatch = [this](const ApiRequest& request, const ApiState& state, const RequestCredentials& credentials) {
      seen_request_ = request;
      seen_industry_ = state.industry_code;
      seen_credentials_ = credentials;
      ++calls_;
      if (request.path == "/boom") throw std::runtime_error("exploded");
      if (request.path == "/api/missing") return error_response(404, "not_found", "No such thing.");
      return health_response();
    };
  }

  // Headers that are left out arrive as absent, which the host and origin check lets through, so a
  // test names only those it is about.
  OutgoingResponse serve(std::string method, std::string target, std::optional<std::string> host = std::nullopt,
                         std::optional<std::string> origin = std::nullopt,
                         std::optional<std::string> authorization = std::nullopt, std::string body = {}) {
    return serve_local_api_request(
        IncomingRequest{std::move(method), std::move(target), std::move(host), std::move(origin),
                        std::move(authorization), std::move(body)},
        state_);
  }

  TempDir dir_;
  ApiState state_;
  ApiRequest seen_request_;
  uint8_t seen_industry_ = 0;
  RequestCredentials seen_credentials_;
  int calls_ = 0;
};

TEST_F(ServeRequestTest, OnlyAnswersOfTheApiCountTowardsASettledStartUp) {
  // Two answers are needed. Both health calls and the refused request leave the count at 0,
  // /api/products makes it 1 and the 404 for /api/missing makes it 2, which settles the start-up.
  arm_startup_settling(StartupSettling{2, std::chrono::hours(1), [] { return int64_t{0}; }});
  serve("GET", "/health");
  serve("GET", "/health");
  serve("GET", "/api/products", std::string("evil.test"));  // refused before the router
  serve("GET", "/api/products");
  EXPECT_FALSE(startup_settled());
  serve("GET", "/api/missing");  // an error answer is an answer
  EXPECT_TRUE(startup_settled());
  // The settling belongs to the process, so it is armed again with zeros to keep this test's count
  // of two from reaching later tests.
  arm_startup_settling(StartupSettling{0, std::chrono::milliseconds(0), nullptr});
}

// A refusal is logged even for GET /health, which the ordinary request log leaves out. The line
// holds the path without its query, and the answer has no CORS headers because no origin was
// accepted.
TEST_F(ServeRequestTest, RefusalIsLoggedAndNeverReachesTheRouter) {
  OutgoingResponse answer = serve("GET", "/health?x=1", std::string("evil.test"));
  EXPECT_EQ(answer.status, 403);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(answer.headers, (Headers{{"Content-Type", "application/json; charset=utf-8"}, {"Vary", "Origin"}}));
  std::vector<std::string> lines = log_lines(state_.data_dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO] [api] rejected GET /health origin=None host=Some(\"evil.test\")"), std::string::npos)
      << lines[0];
}

TEST_F(ServeRequestTest, HandsTheRouterTheRequestAndTheBearerTokenButNoHeaders) {
  // state_ is not given this industry, so a 3 seen by the router shows that the active industry
  // was applied to the request.
  set_active_industry_code(3);
  OutgoingResponse answer = serve("POST", "/api/orders?a=%20b", std::string("127.0.0.1:5000"),
                                  std::string("https://webshell.localhost"), std::string("Bearer tok-1"), "{}");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(seen_request_.method, "POST");
  EXPECT_EQ(seen_request_.path, "/api/orders");
  EXPECT_EQ(seen_request_.query.at("a"), " b");
  EXPECT_EQ(seen_request_.body, "{}");
  EXPECT_EQ(seen_industry_, 3);
  EXPECT_EQ(seen_credentials_.bearer_token, "tok-1");
  // Content-Type and Vary, then the four CORS headers that an accepted origin brings.
  EXPECT_EQ(answer.headers.size(), 6u);
  std::vector<std::string> lines = log_lines(state_.data_dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("POST /api/orders query=a -> 200 ("), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("req_body=2B)"), std::string::npos) << lines[0];
}

TEST_F(ServeRequestTest, ElapsedTimeComesFromTheMonotonicClock) {
  // The first reading is 1,000,000,000 ns and the second 1,001,250,000 ns, so the log must show
  // 1.25ms. One more reading between start and end would show 2.50ms and fail the test.
  uint64_t now = 1'000'000'000;
  platform::set_monotonic_clock_for_tests([&now] {
    uint64_t reading = now;
    now += 1'250'000;  // each reading 1.25 ms after the last
    return reading;
  });
  // A request that ends in 404, because a successful GET of such a path would not be logged.
  serve("GET", "/api/missing");
  // The clock function refers to the local variable now, so it must be removed before the test
  // returns. It comes ahead of the ASSERT, which can leave the test early.
  platform::set_monotonic_clock_for_tests({});
  std::vector<std::string> lines = log_lines(state_.data_dir);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GET /api/missing -> 404 (1.25ms, req_body=0B, resp={\"error\":\"not_found\""),
            std::string::npos)
      << lines[0];
}

TEST_F(ServeRequestTest, HandlerFailureAnswers500WithCorsAndIsNotLogged) {
  // The exception is turned into an answer and does not escape the call. Its body has the single
  // field "error", without the message and runtime of the usual envelope, and the origin is still
  // allowed so that the app can read it.
  OutgoingResponse answer = serve("GET", "/boom", std::nullopt, std::string("webshell://localhost"));
  EXPECT_EQ(answer.status, 500);
  Json body = Json::parse(answer.body);
  ASSERT_EQ(body.size(), 1u);
  EXPECT_EQ(body["error"], "route handler panicked or was cancelled: handler failed: exploded");
  // Index 2 relies on the fixed order of the headers: Content-Type, Vary, then the allowed origin.
  EXPECT_EQ(answer.headers[2], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "webshell://localhost"}));
  EXPECT_TRUE(log_lines(state_.data_dir).empty());
}

TEST_F(ServeRequestTest, OnboardingScopeLogsUnderTheApplicationDataDirectory) {
  // For a folder under _onboarding the logs go two levels up, to the root of the temporary
  // directory. With the fixture's usual retail/_pending they stay in the data folder itself.
  state_.data_dir = dir_.path() / "_onboarding" / "_pending";
  serve("GET", "/api/missing");
  EXPECT_EQ(log_lines(dir_.path()).size(), 1u);
  EXPECT_TRUE(log_lines(state_.data_dir).empty());
}

TEST_F(ServeRequestTest, TimingLinesFollowTheVariable) {
  ::setenv("POS_NATIVE_API_TIMING", "yes", 1);
  ::testing::internal::CaptureStderr();
  // Neither of these two requests gets a line in the request log, yet both are timed: the timing
  // lines do not follow the log's exemptions.
  serve("GET", "/health");
  serve("OPTIONS", "/api/orders");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[native-api] GET /health -> 200 in "), std::string::npos) << err;
  EXPECT_NE(err.find("[native-api] OPTIONS /api/orders -> 200 in "), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
}

TEST_F(ServeRequestTest, TimingLinesStayOffForOtherSpellings) {
  ::setenv("POS_NATIVE_API_TIMING", "Yes", 1);
  ::testing::internal::CaptureStderr();
  // When both timing tests share a process, the new spelling has to take effect after "yes" was in
  // force, so the variable can't be read once and remembered. The comparison with "" also demands
  // that nothing else is written to stderr.
  serve("GET", "/health");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Both answers carry Content-Type alone, without even Vary, and a plain text body instead of the
// JSON envelope. A body over the limit gives 413 and one that can't be read gives 400, with the
// caller's message after the same fixed opening.
TEST(BodyAnswers, PlainTextWithoutCors) {
  OutgoingResponse too_large = body_too_large_response();
  EXPECT_EQ(too_large.status, 413);
  EXPECT_EQ(too_large.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(too_large.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
  EXPECT_EQ(body_unreadable_response("partial message").body, "Failed to buffer the request body: partial message");
  EXPECT_EQ(body_unreadable_response("x").status, 400);
}

}  // namespace
}  // namespace pos
