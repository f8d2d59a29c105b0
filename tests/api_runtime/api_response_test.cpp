/*
 * Pins the statuses and bodies that the API's response builders give, and how a request body is
 * parsed. Bodies are compared as raw text where order and spacing matter, and parsed first where
 * only single fields do. Each test builds its own values, so they can run in any order.
 */
#include "core/api_runtime/api_response.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(Envelopes, ErrorResponseIsByteExact) {
  ApiResponse r = error_response(403, "origin_not_allowed",
                                 "The local POS API only accepts requests from the POS app.");
  EXPECT_EQ(r.status, 403);
  EXPECT_STREQ(r.content_type, "application/json; charset=utf-8");
  EXPECT_TRUE(r.headers.empty());
  EXPECT_EQ(r.body,
            R"({"error":"origin_not_allowed","message":"The local POS API only accepts requests from the POS app.","runtime":"desktop-native"})");
}

TEST(Envelopes, JsonResponsesAreCompactAndSorted) {
  // The keys go in as zeta before alpha and b before a, so the expected text can only come from
  // sorting, at both levels.
  Json value = Json::object();
  value["zeta"] = 1;
  value["alpha"] = Json{{"b", 1.5}, {"a", nullptr}};
  EXPECT_EQ(json_response(201, value).body, R"({"alpha":{"a":null,"b":1.5},"zeta":1})");
  EXPECT_EQ(json_list_response(200, Json::array()).body, "[]");
  EXPECT_EQ(json_field_response("movedLines", 0).body, R"({"movedLines":0})");
  // This body is not sorted: `service` comes before `runtime`.
  EXPECT_EQ(health_response().body, R"({"ok":true,"service":"quorvel-pos-api","runtime":"desktop-native"})");
}

// A stored text or an echoed path that is not UTF-8 must not turn the answer into a 500.
TEST(Envelopes, TextThatIsNotUtf8IsWrittenAsReplacementCharacters) {
  // The literal is split because a hex escape swallows every hex digit after it, and `b` is one.
  // Neither 0xFF nor 0xFE can occur in UTF-8, so each becomes its own U+FFFD, the bytes EF BF BD.
  ApiResponse r = json_response(200, Json{{"bad", std::string("a\xff\xfe" "b")}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"bad\":\"a\xEF\xBF\xBD\xEF\xBF\xBD" "b\"}");

  // 0xC3 opens a two-byte sequence, but `(` cannot continue it: only the lead byte is replaced and
  // the bracket stays.
  ApiResponse error = error_response(404, "user_not_found", std::string("no user \xC3("));
  EXPECT_EQ(error.status, 404);
  Json body = Json::parse(error.body);
  EXPECT_EQ(body["error"], "user_not_found");
  EXPECT_EQ(body["message"], "no user \xEF\xBF\xBD(");

  ApiResponse not_ported = not_ported_response("/api/\xff");
  EXPECT_EQ(not_ported.status, 501);
  // The parser refuses invalid UTF-8, so acceptance shows that the path's 0xFF was not echoed raw.
  EXPECT_TRUE(Json::accept(not_ported.body));
}

// A store failure passed up as it came is decided in one place, for every route.
TEST(Envelopes, AStoreFailureWithoutAStatusIsDecidedByTheStoresText) {
  EXPECT_EQ(error_response(fail("FOREIGN KEY constraint failed")).status, 400);
  EXPECT_EQ(error_response(fail("UNIQUE constraint failed: users.tenant_id, users.email")).status, 409);
  ApiResponse own = error_response(fail("disk I/O error"));
  EXPECT_EQ(own.status, 500);
  EXPECT_EQ(Json::parse(own.body)["error"], "local_store_error");
  // The text alone would give 409, as above; a status set by the caller wins over it.
  EXPECT_EQ(error_response(fail(404, "user_not_found", "UNIQUE constraint failed")).status, 404);
}

TEST(Envelopes, NotPortedNamesThePath) {
  ApiResponse r = not_ported_response("/api/x%20y");
  EXPECT_EQ(r.status, 501);
  EXPECT_EQ(Json::parse(r.body)["message"], "/api/x%20y has not been ported to the Native-only desktop API yet.");
}

TEST(Envelopes, ParseJsonBody) {
  ApiRequest request;
  // A request without a body counts as an empty object, not as a syntax error.
  auto empty = parse_json_body(request);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), Json::object());

  request.body = " [1,2] ";
  EXPECT_EQ(parse_json_body(request).value(), Json::array({1, 2}));

  request.body = "{";
  auto bad = parse_json_body(request);
  ASSERT_FALSE(bad.ok());
  ApiResponse answer = error_response(bad.error());
  EXPECT_EQ(answer.status, 400);
  Json body = Json::parse(answer.body);
  EXPECT_EQ(body["error"], "invalid_json");
  // rfind from position 0 can match only at the start, making this a prefix test; of the parser's
  // own wording after it, only the line number is checked.
  EXPECT_EQ(body["message"].get<std::string>().rfind("Request body is not valid JSON: ", 0), 0u);
  EXPECT_NE(body["message"].get<std::string>().find("line 1"), std::string::npos);
}

TEST(Envelopes, HealthMetaKeepsDeclaredOrder) {
  ApiState state;
  state.data_dir = "/data/retail/local-tenant";
  state.resource_dir = "/opt/pos";
  std::string body = health_meta_response(state).body;
  // The prefix ends in a comma, so more fields must follow, but their content is left open.
  EXPECT_EQ(body.rfind(R"({"service":"quorvel-pos-api","runtime":"desktop-native","appDataDir":"/data/retail/local-tenant","resourcesDir":"/opt/pos","embeddedEnv":false,)", 0), 0u) << body;
}

}  // namespace
}  // namespace pos
