/*
 * Pins down how a request path is cut into segments and how one segment is percent-decoded.
 * Splitting hands out raw views and decoding takes one segment at a time, so an escaped slash
 * turns into "/" inside its segment instead of making a new one.
 */
#include "core/api_runtime/path_params.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(DecodePathSegment, DecodesEscapesInEitherCase) {
  struct Case {
    const char* raw;
    const char* decoded;
  } cases[] = {
      {"a%2Fb", "a/b"},       {"a%2fb", "a/b"},     {"a%20b", "a b"},
      {"a+b", "a+b"},         {"%C3%A9", "\xC3\xA9"}, {"plain", "plain"},
      {"", ""},               {"%41%42", "AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_path_segment(c.raw), c.decoded) << c.raw;
}

TEST(DecodePathSegment, KeepsPercentWithoutTwoHexDigits) {
  EXPECT_EQ(decode_path_segment("100%"), "100%");
  EXPECT_EQ(decode_path_segment("%4"), "%4");
  EXPECT_EQ(decode_path_segment("%zz%41"), "%zzA");
  // The first percent is followed by "%4", which is not two hex digits, so it stays as text. The
  // scan goes on at the next character, where "%41" gives "A".
  EXPECT_EQ(decode_path_segment("%%41"), "%A");
}

TEST(DecodePathSegment, InvalidUtf8StaysAsSent) {
  EXPECT_EQ(decode_path_segment("%FF"), "%FF");
  // The byte C3 opens a two-byte UTF-8 sequence that ends here unfinished.
  EXPECT_EQ(decode_path_segment("a%C3"), "a%C3");
  // One bad escape leaves the whole segment undecoded, good escapes included.
  EXPECT_EQ(decode_path_segment("%20%FF"), "%20%FF");
}

TEST(SplitPathSegments, TrimsOuterSlashesAndKeepsInnerEmptySegments) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_path_segments("/api/orders/abc/"), (V{"api", "orders", "abc"}));
  // The inner "//" leaves one empty segment, so the segments after it keep their positions; the
  // outer runs of slashes leave none.
  EXPECT_EQ(split_path_segments("///api/orders//receipt//"), (V{"api", "orders", "", "receipt"}));
  EXPECT_EQ(split_path_segments("/api/orders/"), (V{"api", "orders"}));
  EXPECT_EQ(split_path_segments("/"), V{});
  EXPECT_EQ(split_path_segments(""), V{});
}

}  // namespace
}  // namespace pos
