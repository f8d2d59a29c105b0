#include "core/api_runtime/request_json.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/base/lossy_text.h"

namespace pos {
namespace {

constexpr std::string_view kInvalidJsonPrefix = "Request body is not valid JSON: ";

// The first parser failure of a text, as the parser reports it.
struct ParseFailure {
  size_t chars_read = 0;   // where the parser stopped
  std::string last_token;  // the text it was reading, as it quotes it in its message
  int id = 0;              // nlohmann's exception id: 101 syntax, 406 number overflow
  std::string what;
};

// Reads a text for its first failure only; the value itself comes from the DOM parser.
class FailureRecorder final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& error) override {
    failure = ParseFailure{position, last_token, error.id, error.what()};
    return false;
  }

  std::optional<ParseFailure> failure;
};

// "line L, column C" after `chars_read` bytes, counted as the parser counts them.
std::string position_text(std::string_view text, size_t chars_read) {
  std::string_view read = text.substr(0, std::min(chars_read, text.size()));
  size_t newlines = static_cast<size_t>(std::count(read.begin(), read.end(), '\n'));
  size_t last_newline = read.rfind('\n');
  size_t column = last_newline == std::string_view::npos ? read.size() : read.size() - last_newline - 1;
  return "line " + std::to_string(newlines + 1) + ", column " + std::to_string(column);
}

// The offset of the bracket that opens one level more than kMaxRequestJsonDepth; brackets inside
// strings are text.
std::optional<size_t> too_deep_at(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxRequestJsonDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::nullopt;
}

// The parser's own sentence without its "[json.exception...] " tag and without the "last read"
// quote of the input; a failure of any other shape gets a sentence of ours with the position.
std::string failure_text(std::string_view text, const ParseFailure& failure) {
  constexpr std::string_view kSyntaxTag = "[json.exception.parse_error.101] ";
  const std::string quoted = "; last read: '" + failure.last_token + "'";
  std::string sentence = failure.what;
  if (failure.id == 101 && sentence.starts_with(kSyntaxTag)) {
    sentence.erase(0, kSyntaxTag.size());
    if (size_t at = sentence.find(quoted); at != std::string::npos) sentence.erase(at, quoted.size());
    if (sentence.find("last read") == std::string::npos) return lossy_utf8(sentence);
  }
  std::string what = failure.id == 406 ? "number overflow" : "unexpected input";
  return "parse error at " + position_text(text, failure.chars_read) + ": " + what;
}

Error invalid_json(std::string reason) {
  return fail(400, "invalid_json", std::string(kInvalidJsonPrefix) + reason);
}

}  // namespace

Result<Json> parse_request_json(std::string_view text) {
  if (std::optional<size_t> deep = too_deep_at(text)) {
    return invalid_json("parse error at " + position_text(text, *deep + 1) + ": nesting deeper than " +
                        std::to_string(kMaxRequestJsonDepth) + " levels");
  }
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_discarded()) return value;
  FailureRecorder recorder;
  (void)Json::sax_parse(text, &recorder);
  if (!recorder.failure) return invalid_json("parse error at " + position_text(text, text.size()) + ": unexpected input");
  return invalid_json(failure_text(text, *recorder.failure));
}

}  // namespace pos
