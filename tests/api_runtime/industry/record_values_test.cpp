// The reading rules of the record engine, one row per case.
#include "core/api_runtime/industry/record_values.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace pos {
namespace {

// Feeds single JSON records through read_record_column and read_request_amount and checks the text
// or number they give, or the refusal. The constants are one column per reading rule, and most
// read member "v" with the fallback "FB", a marker no case supplies as input, so a fallback shows
// even in number columns. The write context adds the time, the default location and the origin.
// The origin decides whether a bad amount is refused, as in a request, or let through, as in a
// pull.
constexpr RecordColumn kText{"c", {"v"}, ColumnRule::text, fixed("FB")};
constexpr RecordColumn kTextOrNumber{"c", {"v"}, ColumnRule::text_or_number, fixed("FB")};
constexpr RecordColumn kAmount{"c", {"v"}, ColumnRule::number, fixed("FB")};
constexpr RecordColumn kPrice{"c", {"v"}, ColumnRule::amount, fixed("FB")};
// Differs from kAmount only in the trailing false, true. That lets 1.7e12 pass in a request, while
// kAmount refuses 2e12.
constexpr RecordColumn kMillis{"c", {"v"}, ColumnRule::number, fixed("FB"), false, true};
constexpr RecordColumn kFlag{"c", {"v"}, ColumnRule::flag, fixed("FB")};
constexpr RecordColumn kSettings{"c", {"settings", "settingsJson"}, ColumnRule::json, fixed("{}")};

struct RuleCase {
  const RecordColumn* column;
  const char* record;  // JSON text
  std::optional<std::string> bound;  // none: refused with 400 invalid_amount
  RecordOrigin origin = RecordOrigin::request;
};

// Text is trimmed, and blank text counts as missing. Number text must match in full: "12kg" and "
// 12" take the fallback, but "inf", "nan" and "1e400" are refused in a request. In a pull "inf"
// takes the fallback, while 2e12 and a price of -5 are kept.
TEST(RecordValuesTest, EachRuleReadsItsValueOrTakesTheFallback) {
  // Flags accept only booleans, 0 and 1. An explicit null under settings is stored as the text
  // null, but a missing member gives {}. Object keys come out sorted and without blanks.
  const RuleCase cases[] = {
      {&kText, R"({"v":" Ali "})", "Ali"},
      {&kText, R"({"v":"  "})", "FB"},
      {&kText, R"({"v":5})", "FB"},
      {&kText, R"({})", "FB"},
      {&kTextOrNumber, R"({"v":true})", "1"},
      {&kTextOrNumber, R"({"v":7.50})", "7.5"},
      {&kTextOrNumber, R"({"v":null})", "FB"},
      {&kTextOrNumber, R"({"v":[]})", "FB"},
      {&kTextOrNumber, R"({"v":{}})", "FB"},
      {&kAmount, R"({"v":"12"})", "12"},
      {&kMillis, R"({"v":1.7e12})", "1700000000000"},
      {&kAmount, R"({"v":"12kg"})", "FB"},
      {&kAmount, R"({"v":" 12"})", "FB"},
      {&kAmount, R"({"v":true})", "FB"},
      {&kAmount, R"({"v":"inf"})", std::nullopt},
      {&kAmount, R"({"v":"nan"})", std::nullopt},
      {&kAmount, R"({"v":"1e400"})", std::nullopt},
      {&kAmount, R"({"v":2e12})", std::nullopt},
      {&kAmount, R"({"v":"inf"})", "FB", RecordOrigin::pull},
      {&kAmount, R"({"v":2e12})", "2000000000000", RecordOrigin::pull},
      {&kAmount, R"({"v":-5})", "-5"},
      {&kPrice, R"({"v":"12.5"})", "12.5"},
      {&kPrice, R"({"v":0})", "0"},
      {&kPrice, R"({"v":"12kg"})", "FB"},
      {&kPrice, R"({"v":-5})", std::nullopt},
      {&kPrice, R"({"v":"-0.01"})", std::nullopt},
      {&kPrice, R"({"v":"NaN"})", std::nullopt},
      {&kPrice, R"({"v":-5})", "-5", RecordOrigin::pull},
      {&kFlag, R"({"v":false})", "0"},
      {&kFlag, R"({"v":1})", "1"},
      {&kFlag, R"({"v":0})", "0"},
      {&kFlag, R"({"v":"true"})", "FB"},
      {&kFlag, R"({"v":2})", "FB"},
      {&kSettings, R"({"settings":null})", "null"},
      {&kSettings, R"({"settings":{"b":1,"a":[1, 2]}})", R"({"a":[1,2],"b":1})"},
      {&kSettings, R"({"settings":"abc"})", R"("abc")"},
      {&kSettings, R"({"settingsJson":" {\"x\":1} "})", R"({"x":1})"},
      {&kSettings, R"({"other":1})", "{}"},
      {&kText, R"("not an object")", "FB"},
  };
  for (const RuleCase& c : cases) {
    IndustryWriteContext context{"local-tenant", "2026-01-02T03:04:05Z", std::nullopt, c.origin};
    auto read = read_record_column(Json::parse(c.record), *c.column, context);
    if (!c.bound) {
      ASSERT_FALSE(read.ok()) << c.record;
      EXPECT_EQ(read.error().http_status, 400) << c.record;
      EXPECT_EQ(read.error().code, "invalid_amount");
      // The table does not say which reason applies, so either message passes: a price of -5 is a
      // number but below 0, while "NaN" is no usable number.
      EXPECT_TRUE(read.error().message == "The v must be a number." ||
                  read.error().message == "The v must be 0 or above.")
          << read.error().message;
      continue;
    }
    ASSERT_TRUE(read.ok()) << c.record << ": " << read.error().message;
    EXPECT_EQ(*read, c.bound) << c.record;
  }
}

TEST(RecordValuesTest, FallbacksComeFromTheWrite) {
  IndustryWriteContext context{"t", "2026-01-02T03:04:05Z", "loc-1", RecordOrigin::request};
  // No value stands for SQL NULL and differs from the empty string of fixed(""). The business date
  // is cut from the operation time, 2026-01-02T03:04:05Z to 2026-01-02.
  const std::pair<Fallback, std::optional<std::string>> cases[] = {
      {kNull, std::nullopt},
      {fixed(""), ""},
      {{FallbackKind::operation_time}, "2026-01-02T03:04:05Z"},
      {{FallbackKind::business_date}, "2026-01-02"},
      {{FallbackKind::default_location}, "loc-1"},
  };
  for (const auto& [fallback, bound] : cases) {
    RecordColumn column{"c", {"v"}, ColumnRule::text, fallback};
    // The empty object has no "v", so the fallback alone decides the result.
    auto read = read_record_column(Json::object(), column, context);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(*read, bound);
  }
  // A string that is not UTF-8 is written with the replacement character, not thrown on.
  EXPECT_EQ(compact_json_text(Json{{"k", std::string("a\xff")}}), "{\"k\":\"a\xEF\xBF\xBD\"}");
  // A later key is read when the first finds nothing.
  RecordColumn aliased{"c", {"a", "b"}, ColumnRule::number, fixed("0")};
  EXPECT_EQ(*read_record_column(Json{{"a", "x"}, {"b", 3}}, aliased, context), "3");
}

TEST(RecordValuesTest, ARequestAmountIsANumberWhenItIsThere) {
  // none: refused with 400 invalid_amount naming the member.
  const std::pair<const char*, std::optional<std::optional<double>>> cases[] = {
      {R"({})", std::optional<double>()},
      {R"({"v":null})", std::optional<double>()},
      {R"({"v":"  "})", std::optional<double>()},
      {R"({"v":12.5})", 12.5},
      {R"({"v":"-3"})", -3.0},
      {R"({"v":1e12})", 1e12},
      {R"({"v":"abc"})", std::nullopt},
      {R"({"v":"inf"})", std::nullopt},
      {R"({"v":"NaN"})", std::nullopt},
      {R"({"v":1e13})", std::nullopt},
      {R"({"v":true})", std::nullopt},
      {R"({"v":[1]})", std::nullopt},
  };
  for (const auto& [record, expected] : cases) {
    Result<std::optional<double>> read = read_request_amount(Json::parse(record), "v");
    if (!expected) {
      ASSERT_FALSE(read.ok()) << record;
      EXPECT_EQ(read.error().code, "invalid_amount") << record;
      EXPECT_EQ(read.error().message, "The v must be a number.") << record;
      continue;
    }
    ASSERT_TRUE(read.ok()) << record << ": " << read.error().message;
    EXPECT_EQ(*read, *expected) << record;
  }
  // A record that is not an object counts as having no amount, the same as {}, and is not refused.
  Result<std::optional<double>> not_object = read_request_amount(Json::array({1}), "v");
  ASSERT_TRUE(not_object.ok());
  EXPECT_FALSE(not_object->has_value());
}

}  // namespace
}  // namespace pos
