// Reading an authority's reply whatever its shape, and the texts the fiscal log carries.
#include "core/desktop_fbr/fiscal_replies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::read_whole_file;
using testing_support::TempStoreEnv;

TEST(FiscalReplies, FirstReplyTextTakesTheFirstPresentKey) {
  struct Case {
    Json reply;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{{"InvoiceNumber", nullptr}, {"invoiceNo", "X1"}}, std::nullopt},
      {{{"invoiceNo", "X1"}}, "X1"},
      {{{"InvoiceNumber", 123456}}, "123456"},
      {{{"InvoiceNumber", 12.0}}, "12"},
      {{{"InvoiceNumber", 12.5}}, "12.5"},
      {{{"InvoiceNumber", -3}}, "-3"},
      {{{"InvoiceNumber", true}}, "true"},
      {{{"InvoiceNumber", ""}}, ""},
      {{{"InvoiceNumber", " A "}}, " A "},
      {{{"InvoiceNumber", Json::array({"A"})}, {"invoiceNo", "X1"}}, std::nullopt},
      {{{"InvoiceNumber", {{"n", 1}}}}, std::nullopt},
      {{{"other", "A"}}, std::nullopt},
      {Json::array({{{"InvoiceNumber", "A"}}}), std::nullopt},
      {"InvoiceNumber", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_reply_text(c.reply, {"InvoiceNumber", "invoiceNo"}), c.expected) << c.reply;
  }
}

TEST(FiscalReplies, CodeAndStatusSigns) {
  // The code must be the integer 100 or text that is exactly "100" once trimmed. The float 100.0,
  // "0100" and a lower-case key are refused.
  const std::vector<std::pair<Json, bool>> codes = {
      {{{"Code", 100}}, true},     {{{"Code", " 100 "}}, true},  {{{"Code", "100"}}, true},
      {{{"Code", "101"}}, false},  {{{"Code", 100.5}}, false},   {{{"Code", 100.0}}, false},
      {{{"Code", "100.0"}}, false}, {{{"Code", "0100"}}, false}, {{{"code", 100}}, false},
      {Json::object(), false},     {100, false}};
  for (const auto& [reply, expected] : codes) EXPECT_EQ(reply_code_is_100(reply), expected) << reply;

  // The status is trimmed and compared without regard to case. A missing status gives no answer,
  // which callers can tell apart from false, the result for a blank or unknown one.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<bool>>> statuses = {
      {" SUCCESS ", true}, {"Ok", true}, {"okay", false}, {" ", false}, {"", false}, {std::nullopt, std::nullopt}};
  for (const auto& [status, expected] : statuses) {
    EXPECT_EQ(fiscal_status_ok(status), expected) << status.value_or("<none>");
  }
}

TEST(FiscalReplies, XmlTagAndHttpErrorText) {
  // This fault holds both a message and a description, so the error text built from it shows which
  // of the two wins.
  const std::string fault =
      "<am:fault xmlns:am=\"http://wso2.org/apimanager\"><am:code>900901</am:code>"
      "<am:message>Invalid Credentials</am:message>"
      "<am:description> Make sure you have given the correct access token </am:description></am:fault>";
  struct TagCase {
    std::string text;
    std::string tag;
    std::optional<std::string> expected;
  };
  // The opening tag is matched literally, so an attribute or a different letter case finds
  // nothing. The first complete pair wins and its text is trimmed, so a tag holding one space
  // gives an empty string rather than no result. A closing tag before the opening one does not
  // count.
  const std::vector<TagCase> tags = {
      {fault, "am:message", "Invalid Credentials"},
      {"<a>one</a><a>two</a>", "a", "one"},
      {"<a> </a>", "a", ""},
      {"<a>open only", "a", std::nullopt},
      {"</a><a>x", "a", std::nullopt},
      {"<a id=\"1\">x</a>", "a", std::nullopt},
      {"<A>x</A>", "a", std::nullopt},
  };
  for (const TagCase& c : tags) EXPECT_EQ(xml_tag_text(c.text, c.tag), c.expected) << c.text;

  const std::string long_body(1000, 'e');
  std::string wide_body;
  // This makes 400 characters in 800 bytes, so a limit counted in bytes would cut at a different
  // place than one counted in characters.
  for (int i = 0; i < 400; ++i) wide_body += "\xC3\xA9";  // é, two bytes each
  // A description is preferred to a message, and a message to the raw body. The raw body is
  // trimmed and cut to 300 characters, which for the two-byte text is 600 bytes. A body of white
  // space only leaves the bare status.
  const std::vector<std::tuple<uint16_t, std::string, std::string>> errors = {
      {500, "", "HTTP 500"},
      {500, " \n\t ", "HTTP 500"},
      {500, long_body, "HTTP 500: " + long_body.substr(0, 300)},
      {401, fault, "HTTP 401: Make sure you have given the correct access token"},
      {502, "<am:message> Bad gateway </am:message>", "HTTP 502: Bad gateway"},
      {503, "  busy  ", "HTTP 503: busy"},
      {500, wide_body, "HTTP 500: " + wide_body.substr(0, 600)},
  };
  for (const auto& [status, body, expected] : errors) {
    EXPECT_EQ(http_error_text(status, body), expected) << body.substr(0, 40);
  }
}

TEST(FiscalReplies, AbbreviateCountsCharacters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const std::string exact(2000, 'a');
  const std::string over = exact + "b";
  // This text is exactly at the limit in characters but 2 bytes over it, so it must come back
  // whole.
  const std::string wide = std::string(1999, 'a') + "\xE2\x82\xAC";  // 2000 characters, 2002 bytes
  EXPECT_EQ(abbreviate_chars(exact, 2000), exact);
  EXPECT_EQ(abbreviate_chars(over, 2000), exact + ellipsis + "(+1 chars)");
  EXPECT_EQ(abbreviate_chars(wide, 2000), wide);
  EXPECT_EQ(abbreviate_chars(wide + "x", 2000), wide + ellipsis + "(+1 chars)");
  // One of three characters is kept, without splitting its three bytes, and the suffix counts the
  // 2 that were dropped.
  EXPECT_EQ(abbreviate_chars("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", 1), "\xE2\x82\xAC" + ellipsis + "(+2 chars)");
  EXPECT_EQ(abbreviate_chars("", 0), "");
}

// What `write` adds to the day's file (the log keeps the file open, so it is never removed here).
std::string appended_line(const fs::path& day_file, const std::function<void()>& write) {
  // The old size marks where the new text starts, so earlier lines in the same file do not matter.
  // This relies on the log having reached the file by the time `write` returns.
  size_t before = fs::exists(day_file) ? read_whole_file(day_file).size() : 0;
  write();
  return read_whole_file(day_file).substr(before);
}

TEST(FiscalReplies, SubmitRequestLineNeverCarriesTheToken) {
  TempStoreEnv env;
  // The fixed time is 2025-03-01 10:15:30 UTC. It decides both the stamp on the line and the name
  // of the day's file, so it must be set before anything is logged.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1740824130000); });
  const fs::path day_file = env.root() / "logs" / "2025-03-01.log";

  FiscalSubmissionConfig config;
  config.pos_id = "12345";
  // The token is a string that occurs nowhere else in the line, so searching for it is a fair
  // test. Its 5 characters show up as the logged length.
  config.bearer_token = "zq7Kx";
  config.post_url = "http://127.0.0.1:8524/api/IMSFiscal/GetInvoiceNumberByModel";
  Json order = {{"items", {{{"productId", "p-1"}, {"quantity", 1}, {"lineTotal", 10}}}}, {"totalAmount", 10}};
  // KPRA is the harder case, as its payload carries the token as a member. The line must therefore
  // hold the masked record text and not the raw dump.
  for (RevenueAuthority authority : {RevenueAuthority::fbr, RevenueAuthority::kpra}) {
    config.revenue_authority = authority;
    Json payload = build_fiscal_invoice_payload(config, order, "R-1", "2025-03-01 10:15:30", 1);
    std::string text = appended_line(day_file, [&] {
      log_submit_request(env.root(), "o-1", config.post_url, config, payload);
    });
    std::string expected = "2025-03-01T10:15:30.000Z [INFO] [fbr] submit request order_id=o-1 url=" +
                           config.post_url + " pos_id=12345 post_url=" + config.post_url +
                           " ra=" + std::to_string(static_cast<int>(authority)) +
                           " bearer_token_present=true bearer_token_len=5 payload=" +
                           fiscal_payload_record_text(payload) + "\n";
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.find("zq7Kx"), std::string::npos) << text;
  }

  config.bearer_token.clear();
  // The dump is 3022 characters long and all ASCII, so its byte size equals its character count.
  // The log keeps 2000 of them and the suffix reads +1022. The line break right after the suffix
  // shows that the payload ends the line.
  Json big = {{"items", Json::array()}, {"note", std::string(3000, 'n')}};
  std::string text =
      appended_line(day_file, [&] { log_submit_request(env.root(), "o-2", config.post_url, config, big); });
  EXPECT_NE(text.find("bearer_token_present=false bearer_token_len=0 payload="), std::string::npos);
  EXPECT_NE(text.find("\xE2\x80\xA6(+" + std::to_string(big.dump().size() - 2000) + " chars)\n"),
            std::string::npos);
  // An empty function removes the fixed clock. Without this, later tests in the same process would
  // still see the frozen time.
  platform::set_wall_clock_for_tests({});
}

}  // namespace
}  // namespace pos
