/*
 * Holds the small text helpers to exact results: hex, HTML escaping, trimming and splitting,
 * upper-casing, fiscal status labels and number display. The helpers are called directly with no
 * shared state, so the tests can run in any order. Malformed UTF-8 recurs in the inputs because
 * such bytes must pass through unchanged.
 */
#include "core/base/text_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pos {
namespace {

TEST(Hex, EncodesAndDecodes) {
  EXPECT_EQ(decode_hex("0aFf"), (std::vector<uint8_t>{0x0a, 0xff}));
  // Empty text decodes to an empty list, which is a success; an odd digit count or a letter
  // outside the hex digits gives no value.
  EXPECT_EQ(decode_hex(""), std::vector<uint8_t>{});
  EXPECT_FALSE(decode_hex("abc"));
  EXPECT_FALSE(decode_hex("zz"));
  EXPECT_EQ(encode_hex_lower(std::vector<uint8_t>{0x0a, 0xff}), "0aff");
}

TEST(TextHelpers, EscapesFlattensAndLowers) {
  // The & of an entity already present is escaped again, and the apostrophe is left alone.
  EXPECT_EQ(html_escape("<a href=\"x\">&amp;'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&amp;amp;'&lt;/a&gt;");
  // CR and LF become one space each, hence two spaces between A and B; those at the ends are
  // trimmed away.
  EXPECT_EQ(flatten_line_breaks("\tA\r\nB \n"), "A  B");
  EXPECT_EQ(trim_lowercase("  ParaCETAMOL ß "), "paracetamol ß");
}

TEST(TextHelpers, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode("\u00a0\u3000 a b\t\u2028"), "a b");
  EXPECT_EQ(trim_unicode("   "), "");
  EXPECT_EQ(trim_unicode("\xff x"), "\xff x");  // invalid bytes are not white space
}

TEST(TextHelpers, SplitsAtTheWhiteSpaceTrimmingKnows) {
  using Words = std::vector<std::string_view>;
  EXPECT_EQ(split_unicode_words(" al\u3000kh\u00a0\t"), (Words{"al", "kh"}));
  EXPECT_EQ(split_unicode_words("sa\"ra"), (Words{"sa\"ra"}));
  EXPECT_EQ(split_unicode_words("\u2028 \n"), Words{});
  EXPECT_EQ(split_unicode_words(""), Words{});
  EXPECT_EQ(split_unicode_words("\xff x"), (Words{"\xff", "x"}));  // a malformed byte is a letter
}

TEST(TextHelpers, FiscalStatusLabels) {
  struct Case {
    std::optional<double> status;
    const char* label;
  } cases[] = {
      {std::nullopt, "Not submitted"}, {1, "Pending"},   {2, "Submitted"}, {2.9, "Submitted"},
      {3, "Failed"},                   {4, "Skipped"},   {0, "Status 0"},  {-1, "Status -1"},
      {NAN, "Status 0"},               {1e300, "Status 9223372036854775807"},
  };
  // A fraction is cut off, so 2.9 is labelled as 2. NaN counts as 0, and 1e300 is held at the
  // largest int64_t.
  for (const auto& c : cases) EXPECT_EQ(fiscal_status_label(c.status), c.label);
}

// The whole text upper-cased, characters that grow included (the coupons compare this way).
TEST(TextHelpers, UpperTextMapsEveryCharacter) {
  // Some literals are split, as in "\x9F" "e", because a hex escape would otherwise take the
  // following e or b as a further digit.
  const std::pair<const char*, const char*> cases[] = {
      {"save10", "SAVE10"},
      {" bogo ", " BOGO "},
      {"stra\xC3\x9F" "e", "STRASSE"},                 // ß
      {"\xEF\xAC\x81le", "FILE"},                     // the ﬁ ligature
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // é
      {"tier-Gold-9", "TIER-GOLD-9"},
      {"a\xFF" "b", "A\xFF" "B"},                      // a malformed byte stays
      {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(upper_text(input), expected) << input;
}

// The digits are the shortest that read back as the same double, so 0.1 + 0.2 keeps its trailing
// 4.
TEST(TextHelpers, DisplayNumberHasNoExponent) {
  EXPECT_EQ(display_number(5), "5");
  EXPECT_EQ(display_number(2.5), "2.5");
  EXPECT_EQ(display_number(1e21), "1000000000000000000000");
  EXPECT_EQ(display_number(1e-7), "0.0000001");
  EXPECT_EQ(display_number(0.1 + 0.2), "0.30000000000000004");
}

}  // namespace
}  // namespace pos
