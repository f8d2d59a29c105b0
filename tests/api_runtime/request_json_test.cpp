/*
 * Pins how request bodies become JSON and what a client reads when they do not. Text goes through
 * parse_request_json, which gives either a value or an error with status, code and message, and
 * parse_json_body adds the rule for an empty body. The messages are compared in full because they
 * must name the position of the fault without repeating the body, which may hold a password.
 */
#include "core/api_runtime/request_json.h"

#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/api_response.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr std::string_view kPrefix = "Request body is not valid JSON: ";

struct RefusedBody {
  const char* name;
  std::string body;
  std::string message;  // after kPrefix
};

// Every refusal is 400 "invalid_json", quotes nothing of the body and serialises as UTF-8.
TEST(RequestJson, RefusesWhatIsNotJsonWithThePositionAndWithoutTheBody) {
  // Columns count bytes from 1. A body that stops too early is reported one past its end: "[1,2"
  // has four characters, so column 5. A number that is too large is reported at its last digit,
  // and "secret" in the trailing text at its first letter, column 9. The bodies that contain a NUL
  // give their length, since the literal would otherwise end there.
  const RefusedBody cases[] = {
      {"unterminated password", R"({"identifier":"a","password":"hunter2-secret)",
       "parse error at line 1, column 45: syntax error while parsing value - invalid string: "
       "missing closing quote"},
      {"bytes that are not UTF-8", std::string("\xff\xfe\x00", 3),
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"ill-formed UTF-8 in a string", std::string("{\"name\":\"ab\xc3(\"}"),
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte"},
      {"number beyond a double", R"({"identifier":1e400,"password":"x"})",
       "parse error at line 1, column 19: number overflow"},
      {"overflow on a later line", "{\n  \"total\": -2e308\n}",
       "parse error at line 2, column 17: number overflow"},
      {"trailing text", R"({"a":1} secret)",
       "parse error at line 1, column 9: syntax error while parsing value - invalid literal; "
       "expected end of input"},
      {"raw NUL in a string", std::string("{\"a\":\"x\0y\"}", 11),
       "parse error at line 1, column 8: syntax error while parsing value - invalid string: "
       "control character U+0000 (NUL) must be escaped to \\u0000"},
      {"lone surrogate", R"({"a":"\ud800"})",
       "parse error at line 1, column 13: syntax error while parsing value - invalid string: "
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"truncated array", "[1,2",
       "parse error at line 1, column 5: syntax error while parsing array - unexpected end of "
       "input; expected ']'"},
      {"nested deeper than the limit", std::string(kMaxRequestJsonDepth + 1, '[') +
                                           std::string(kMaxRequestJsonDepth + 1, ']'),
       "parse error at line 1, column 513: nesting deeper than 512 levels"},
  };
  for (const RefusedBody& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> parsed = parse_request_json(c.body);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().http_status, 400);
    EXPECT_EQ(parsed.error().code, "invalid_json");
    EXPECT_EQ(parsed.error().message, std::string(kPrefix) + c.message);
    // The JSON library's own syntax errors quote the input after the words "last read". That part
    // must be gone from the message.
    EXPECT_EQ(parsed.error().message.find("last read"), std::string::npos);
    // Two of the bodies contain this word, one inside a password and one after the closing brace.
    EXPECT_EQ(parsed.error().message.find("secret"), std::string::npos);
    EXPECT_TRUE(is_valid_utf8(parsed.error().message));
  }
}

TEST(RequestJson, ReadsValidBodiesWhole) {
  EXPECT_EQ(parse_request_json(" [1,2] ").value(), Json::array({1, 2}));
  // Brackets inside strings are text, not nesting.
  std::string brackets(2000, '[');
  // The 2000 brackets are far beyond the depth limit of 512, and the escaped quote after them must
  // not be taken for the end of the string.
  EXPECT_EQ(parse_request_json("{\"a\":\"" + brackets + "\\\"\"}").value()["a"], brackets + "\"");
  // Exactly 512 levels pass, while the refused case above has 513, so the two tests hold the limit
  // from both sides.
  std::string deepest = std::string(kMaxRequestJsonDepth, '[') + std::string(kMaxRequestJsonDepth, ']');
  EXPECT_TRUE(parse_request_json(deepest).ok());
  // A later duplicate key wins; a 40-digit integer is read as a double.
  Json value = parse_request_json(R"({"a":1,"a":2,"big":1234567890123456789012345678901234567890})").value();
  EXPECT_EQ(value["a"], 2);
  EXPECT_TRUE(value["big"].is_number_float());
  // An escaped NUL is a character like any other.
  EXPECT_EQ(parse_request_json(R"("a\u0000b")").value().get<std::string>(), std::string("a\0b", 3));
}

TEST(RequestJson, ParseJsonBodyReadsTheEmptyBodyAsAnObject) {
  ApiRequest request;
  // A request without a body reads as {}, so a handler can look up fields without a case of its
  // own for it.
  EXPECT_EQ(parse_json_body(request).value(), Json::object());
  request.body = std::string("\xff\xfe\x00", 3);
  ApiResponse answer = error_response(parse_json_body(request).error());
  EXPECT_EQ(answer.status, 400);
  EXPECT_TRUE(is_valid_utf8(answer.body));
  // The error answer has to be readable JSON itself, even when the body it refuses was not text at
  // all.
  EXPECT_EQ(Json::parse(answer.body)["error"], "invalid_json");
}

}  // namespace
}  // namespace pos
