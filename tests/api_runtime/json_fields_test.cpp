/*
 * Pins down how loosely typed JSON members are turned into integers, doubles, booleans, text and
 * lists, and what counts as absent. Most cases wrap one value in an object and read it back, where
 * nullopt means that the value cannot be used. The last tests cover the editors, which change a
 * JSON object in place by inserting, merging or replacing members.
 */
#include "core/api_runtime/json_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pos {
namespace {

// Wraps a value as the member "v", the name the readers are then asked for.
Json field(Json value) { return Json{{"v", std::move(value)}}; }

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Doubles are accepted when whole, so 3.0 gives 3 and 3.5 gives nothing. Numbers beyond the range
// are clamped to its ends, but text beyond it is refused: 1e300 gives kMax, while
// "9223372036854775808", one above kMax, gives nullopt.
TEST(JsonFields, IntegerReader) {
  struct Case {
    Json value;
    std::optional<int64_t> expected;
  } cases[] = {
      {3.0, 3},         {3.5, std::nullopt}, {1e300, kMax},        {-1e300, kMin},
      {18446744073709551615ULL, kMax},       {"+42", 42},          {" 42", std::nullopt},
      {"-", std::nullopt},                   {"9223372036854775808", std::nullopt},
      {"-9223372036854775808", kMin},        {"", std::nullopt},   {true, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_field_i64(field(c.value), "v"), c.expected) << c.value;
  EXPECT_EQ(json_field_i64(field(1), "missing"), std::nullopt);
  // A value that is not an object has no members, so it reads as absent and does not throw.
  EXPECT_EQ(json_field_i64(Json::array({1}), "v"), std::nullopt);
}

// Accepts digits after at most one plus sign, with leading zeros allowed. The largest 64-bit value
// is read exactly, and one more is refused rather than wrapped to 0.
TEST(JsonFields, UnsignedCountReader) {
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  const struct {
    std::string_view text;
    std::optional<uint64_t> count;
  } cases[] = {
      {"0", 0},          {"+7", 7},   {"007", 7},          {"", std::nullopt}, {"+", std::nullopt},
      {"-3", std::nullopt}, {" 5", std::nullopt}, {"1e3", std::nullopt}, {"++1", std::nullopt},
      {"18446744073709551615", kTop}, {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned_number_text(c.text), c.count) << c.text;
}

// Text matches exact spellings: "yes" and "TRUE" are true, while "Yes" and "True" are false, not
// absent. Whole numbers are true unless 0, but a fraction such as 0.5 gives nullopt.
TEST(JsonFields, BoolReader) {
  struct Case {
    Json value;
    std::optional<bool> expected;
  } cases[] = {
      {"Yes", false}, {"yes", true},  {"TRUE", true},        {"1", true},          {"True", false},
      {"", false},    {0, false},     {2, true},             {0.5, std::nullopt},  {nullptr, std::nullopt},
      {true, true},   {-1, true},     {Json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(json_field_bool(field(c.value), "v"), c.expected) << c.value;
}

TEST(JsonFields, DoubleReader) {
  EXPECT_EQ(json_field_f64(field("1e3"), "v"), 1000.0);
  // NaN is unequal even to itself, so it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(*json_field_f64(field("NaN"), "v")));
  EXPECT_EQ(json_field_f64(field("-Infinity"), "v"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(json_field_f64(field(".5"), "v"), 0.5);
  EXPECT_EQ(json_field_f64(field(""), "v"), std::nullopt);
  EXPECT_EQ(json_field_f64(field(" 5"), "v"), std::nullopt);
  EXPECT_EQ(json_field_f64(field("1e"), "v"), std::nullopt);
  EXPECT_EQ(json_field_f64(field(true), "v"), std::nullopt);
  EXPECT_EQ(json_field_f64(field(7), "v"), 7.0);
}

// The readers differ in strictness: json_field_text also turns numbers and booleans into text,
// json_field_string takes only text and trims it, and json_field_str returns the text untouched,
// even when empty.
TEST(JsonFields, TextReaders) {
  EXPECT_EQ(json_field_text(field(5), "v"), "5");
  EXPECT_EQ(json_field_text(field(2.50), "v"), "2.5");
  EXPECT_EQ(json_field_text(field("   a   "), "v"), "a");
  EXPECT_EQ(json_field_text(field("   "), "v"), std::nullopt);
  EXPECT_EQ(json_field_text(field(false), "v"), "0");
  EXPECT_EQ(json_field_text(field(Json::array()), "v"), std::nullopt);

  EXPECT_EQ(json_field_string(field("  x "), "v"), "x");
  EXPECT_EQ(json_field_string(field(3), "v"), std::nullopt);
  EXPECT_EQ(json_field_str(field("  x "), "v"), "  x ");
  EXPECT_EQ(json_field_str(field(""), "v"), "");

  // Unlike json_field_i64, this reader refuses a double even when it is whole.
  EXPECT_EQ(json_field_integer_text(field(7.0), "v"), std::nullopt);
  EXPECT_EQ(json_field_integer_text(field(-3), "v"), "-3");
  EXPECT_EQ(json_field_integer_text(field(" 12 "), "v"), "12");
  EXPECT_EQ(json_field_integer_text(field(18446744073709551615ULL), "v"), "18446744073709551615");

  // Unusable values give the fallback, and usable ones are written anew, so "1.50" becomes "1.5".
  EXPECT_EQ(json_field_number_text(field("abc"), "v", 0), "0");
  EXPECT_EQ(json_field_number_text(field("1.50"), "v", 0), "1.5");
  EXPECT_EQ(json_field_number_text(field(true), "v", 2.5), "2.5");

  // The text "false" is not taken as a boolean here, so the default of true stands and gives "1".
  EXPECT_EQ(json_field_flag_text(field("false"), "v", true), "1");
  EXPECT_EQ(json_field_flag_text(field(false), "v", true), "0");
  EXPECT_EQ(json_field_flag_text(field(0), "v", false), "0");
}

// Entries are trimmed before duplicates are dropped, so " a" and "a" become one. The number and
// the empty text are left out.
TEST(JsonFields, StringListKeepsFirstOccurrences) {
  Json value = field(Json::array({" a", "a", 3, "", "b"}));
  EXPECT_EQ(json_field_string_list(value, "v"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(json_field_string_list(field("a"), "v").empty());
}

// A blank value under the first name counts as missing, so the alias is read.
TEST(JsonFields, NestedFieldFallsBackToItsAlias) {
  Json value = {{"rule_config", "x"}, {"ruleConfig", "  "}};
  EXPECT_EQ(json_nested_field_string(value, "ruleConfig", "rule_config"), "x");
  EXPECT_EQ(json_nested_field_string(Json::object(), "ruleConfig", "rule_config"), std::nullopt);
}

// Inserting into something that is not an object replaces it with one. The merge is shallow: the
// new "a" replaces the old one whole, so "x" is lost, and a source that is not an object changes
// nothing.
TEST(JsonEditors, InsertAndMerge) {
  Json target = "text";
  json_insert(target, "b", 1);
  json_insert(target, "a", 2);
  EXPECT_EQ(target.dump(), R"({"a":2,"b":1})");

  Json merged = {{"a", {{"x", 1}}}, {"keep", true}};
  json_merge_objects(merged, Json{{"a", {{"y", 2}}}});
  EXPECT_EQ(merged.dump(), R"({"a":{"y":2},"keep":true})");
  json_merge_objects(merged, Json::array());
  EXPECT_EQ(merged.dump(), R"({"a":{"y":2},"keep":true})");
}

// A value is replaced when it is missing, blank or matched by the given predicate.
// "/api/invoice//" matches despite its trailing slashes, while "/health" does not and is kept.
TEST(JsonEditors, CopyFieldOrDefaultReplacesBlankAndStaleValues) {
  Json settings = {{"path", "/api/invoice//"}, {"kept", "/health"}, {"blank", " "}};
  for (const char* key : {"path", "kept", "blank", "missing"}) {
    json_copy_field_or_default(settings, key, "/default", is_fiscal_invoice_path);
  }
  EXPECT_EQ(settings["path"], "/default");
  EXPECT_EQ(settings["kept"], "/health");
  EXPECT_EQ(settings["blank"], "/default");
  EXPECT_EQ(settings["missing"], "/default");
  EXPECT_FALSE(is_fiscal_invoice_path("/api/Invoice"));
  EXPECT_TRUE(is_fiscal_invoice_path("/api/IMSFiscal/Get/"));
  EXPECT_FALSE(is_fiscal_invoice_path(""));
}

}  // namespace
}  // namespace pos
