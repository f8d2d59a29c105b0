/*
 * Reads verdicts and error texts out of authority replies and writes the log line for a
 * submission. The JSON readers test a value's kind before taking it, which keeps an odd reply from
 * throwing. Both places that shorten text use `cut_chars`, so a cut falls between characters and
 * not inside a multi-byte one.
 */
#include "core/desktop_fbr/fiscal_replies.h"

#include <fmt/format.h>

#include "core/app/file_log.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

// The byte offset after the first `max_chars` characters and the number of characters in all.
struct CharCut {
  size_t end = 0;
  size_t count = 0;
};

// `end` starts at the full length, so a text within the limit stays whole. The loop runs on past
// the cut to get the full count: "abcde" with a limit of 3 gives end 3 and count 5.
CharCut cut_chars(std::string_view text, size_t max_chars) {
  CharCut cut{text.size(), 0};
  size_t pos = 0;
  while (pos < text.size()) {
    if (cut.count == max_chars) cut.end = pos;
    bool valid = true;
    next_code_point(text, pos, valid);
    ++cut.count;
  }
  return cut;
}

std::string reply_number_text(const Json& value) {
  // The unsigned test must come first: `is_number_integer` is also true for unsigned values, and
  // one above the signed maximum would print as negative.
  if (value.is_number_unsigned()) return std::to_string(value.get<uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  return display_number(value.get<double>());
}

}  // namespace

std::optional<std::string> first_reply_text(const Json& reply, std::initializer_list<std::string_view> keys) {
  if (!reply.is_object()) return std::nullopt;
  for (std::string_view key : keys) {
    auto found = reply.find(key);
    if (found == reply.end()) continue;
    if (found->is_string()) return found->get<std::string>();
    if (found->is_boolean()) return found->get<bool>() ? "true" : "false";
    if (found->is_number()) return reply_number_text(*found);
    return std::nullopt;
  }
  return std::nullopt;
}

bool reply_code_is_100(const Json& reply) {
  if (!reply.is_object()) return false;
  auto code = reply.find("Code");
  if (code == reply.end()) return false;
  // A float does not pass, so 100.0 is not a match.
  if (code->is_number_integer()) return *code == 100;
  return code->is_string() && trim_unicode(code->get_ref<const std::string&>()) == "100";
}

std::optional<bool> fiscal_status_ok(const std::optional<std::string_view>& status) {
  if (!status) return std::nullopt;
  std::string_view trimmed = trim_unicode(*status);
  // A blank status is a definite no, while an absent one leaves the question open.
  if (trimmed.empty()) return false;
  return equal_ignoring_ascii_case(trimmed, "ok") || equal_ignoring_ascii_case(trimmed, "success");
}

std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  // The search starts behind the opening tag, so a stray closing tag earlier in the text is not
  // paired with it.
  size_t end = text.find("</" + std::string(tag) + ">", start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trim_unicode(text.substr(start, end - start)));
}

std::string http_error_text(uint16_t status, std::string_view body) {
  std::string_view trimmed = trim_unicode(body);
  if (trimmed.empty()) return fmt::format("HTTP {}", status);
  std::optional<std::string> detail = xml_tag_text(trimmed, "am:description");
  if (!detail) detail = xml_tag_text(trimmed, "am:message");
  if (!detail) detail = std::string(trimmed.substr(0, cut_chars(trimmed, 300).end));
  return fmt::format("HTTP {}: {}", status, *detail);
}

std::string abbreviate_chars(std::string_view text, size_t max_chars) {
  CharCut cut = cut_chars(text, max_chars);
  if (cut.count <= max_chars) return std::string(text);
  // The note comes on top of the limit: "abcdef" with a limit of 4 gives "abcd" and a note of 2
  // characters cut.
  return fmt::format("{}\u2026(+{} chars)", text.substr(0, cut.end), cut.count - max_chars);
}

void log_submit_request(const std::optional<std::filesystem::path>& base, std::string_view order_id,
                        std::string_view url, const FiscalSubmissionConfig& config,
                        const FiscalInvoicePayload& payload) {
  // Masking happens on the whole payload before it is shortened to 2000 characters, so the cut
  // cannot expose part of the key.
  append_log_line(
      base, "INFO", "fbr",
      fmt::format("submit request order_id={} url={} pos_id={} post_url={} ra={} bearer_token_present={} "
                  "bearer_token_len={} payload={}",
                  order_id, url, config.pos_id, config.post_url, static_cast<uint64_t>(config.revenue_authority),
                  !config.bearer_token.empty(), config.bearer_token.size(),
                  abbreviate_chars(fiscal_payload_record_text(payload), 2000)));
}

}  // namespace pos
