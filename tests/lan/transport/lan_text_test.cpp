/*
 * Table-driven checks of two text helpers: lan_outside_text, which turns foreign text into one
 * bounded line, and branch_lan_url, which places a service name below an API base address.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/lan/transport/branch_lan_url.h"
#include "core/lan/transport/lan_log.h"

namespace pos {
namespace {

TEST(LanOutsideText, OutsideTextBecomesOneBoundedLine) {
  struct Case {
    std::string text;
    std::string line;
  };
  // Escaping comes before the cut at 500 characters: 499 letters and a newline escape to 501, so
  // the cut falls between the backslash and the n, leaving one over. Characters are counted, not
  // bytes, so each é counts once.
  const Case cases[] = {
      {"plain", "plain"},
      {"x\ny\r\tz", "x\\ny\\r\\tz"},
      {std::string("a\0b\x1b\x7f", 5), "a\\u0000b\\u001b\\u007f"},
      {"\xc2\x85next", "\\u0085next"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {std::string(500, 'a'), std::string(500, 'a')},
      {std::string(499, 'a') + "\n", std::string(499, 'a') + "\\… (+1 chars)"},
      {std::string(498, 'a') + "éé" + "bc", std::string(498, 'a') + "éé… (+2 chars)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lan_outside_text(c.text), c.line);
}

TEST(LanOutsideText, TheBranchLanServiceSitsBelowTheApi) {
  struct Case {
    const char* base;
    const char* url;
  };
  // An api segment already in the base is kept, even with v2 after it; otherwise one is added once
  // trailing slashes are gone.
  const Case cases[] = {
      {"https://c.example/api/", "https://c.example/api/branch-lan/roster"},
      {"https://c.example/api", "https://c.example/api/branch-lan/roster"},
      {"https://c.example/api/v2", "https://c.example/api/v2/branch-lan/roster"},
      {"https://c.example/x", "https://c.example/x/api/branch-lan/roster"},
      {"https://c.example//", "https://c.example/api/branch-lan/roster"},
  };
  for (const Case& c : cases) EXPECT_EQ(branch_lan_url(c.base, "roster"), c.url) << c.base;
}

}  // namespace
}  // namespace pos
