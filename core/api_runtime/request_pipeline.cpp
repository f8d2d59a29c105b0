/*
 * Takes one received HTTP request to its finished response. serve_local_api_request checks Host
 * and Origin, splits the target, picks the state, calls the installed dispatch function and turns
 * its ApiResponse into an OutgoingResponse. A refused or throwing request leaves that path early
 * with a response of its own. After a normal answer come the heap trim and the log line, which
 * must read the response before its body is moved out. The one mutable global is the time of the
 * last trim, shared by all request threads.
 */
#include "core/api_runtime/request_pipeline.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <mutex>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/path_params.h"
#include "core/api_runtime/startup_settling.h"
#include "core/app/active_industry.h"
#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/local_db/store_init.h"
#include "core/local_db/tenant_scope.h"
#include "platform/clock.h"
#include "platform/heap.h"

namespace pos {
namespace {

// Counted in UTF-8 characters, not bytes, since truncate_chars applies it.
constexpr size_t kLoggedBodyChars = 1200;
// A request this long or longer hands its freed heap back to the system before it answers, at
// most once a second: the next request takes that memory back page fault by page fault, so a
// report asked again and again spent about half its time trimming and faulting. What is left
// goes back at the till's next quiet spell.
constexpr double kLongRequestMs = 20.0;
constexpr uint64_t kTrimSpacingNs = 1'000'000'000;
// Zero means that no trim has been claimed yet, so the first long request is not held back by the
// spacing.
std::atomic<uint64_t> last_trim_ns{0};

void return_free_heap_after_long_request() {
  uint64_t last = last_trim_ns.load();
  const uint64_t now = platform::monotonic_ns();
  if (last != 0 && now - last < kTrimSpacingNs) return;
  // Threads that read the same `last` race here and one wins, so a single trim runs per interval.
  // The time is stored before the trim starts, which keeps later requests out while it runs.
  if (!last_trim_ns.compare_exchange_strong(last, now)) return;  // another request trims now
  (void)platform::return_free_heap();
}

// Compared whole and case-sensitively, scheme included; an origin with a port added matches none
// of them.
constexpr const char* kAllowedOrigins[] = {"https://webshell.localhost", "http://webshell.localhost",
                                           "webshell://localhost"};

// Tab and visible ASCII only; anything else makes a header value unusable for the guard.
bool is_visible_ascii(std::string_view value) {
  // Read as unsigned so that bytes from 0x80 up fail the upper test instead of turning negative.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than the prefix compares unequal rather
  // than reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The host name of a Host header value with its port dropped; "[...]" kept whole for IPv6.
std::string host_name_of(std::string_view value) {
  // The empty name equals none of the loopback names, so such a Host value is refused.
  if (!is_visible_ascii(value)) return {};
  if (!value.empty() && value.front() == '[') {
    size_t close = value.find(']');
    // An IPv6 address has colons of its own, so the bracket marks its end, not the first colon. In
    // "[::1]:8080" the bracket closes at index 4, the three characters inside are "::1", and the
    // result is "[::1]".
    std::string_view inside = value.substr(1, close == std::string_view::npos ? std::string_view::npos
                                                                              : close - 1);
    return "[" + std::string(inside) + "]";
  }
  // "localhost:8080" is cut at index 9 to "localhost"; without a colon the whole value is kept.
  return std::string(value.substr(0, value.find(':')));
}

bool is_loopback_host(const std::string& host_value) {
  std::string host = lower_ascii(host_name_of(host_value));
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_allowed_origin(const std::string& origin) {
  if (!is_visible_ascii(origin)) return false;
  for (const char* allowed : kAllowedOrigins) {
    if (origin == allowed) return true;
  }
  return false;
}

// RFC 9110 token characters.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    // Carriage return and line feed fall under this test; in a value they would end the header
    // line and begin another. Bytes above 0x7F are let through.
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Some("value") with quotes, backslashes and unprintable bytes escaped, or None.
std::string debug_header(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (unsigned char c : *value) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7E) {
      // A line feed comes out as the four characters \x0a, so the value stays on one log line.
      out += fmt::format("\\x{:02x}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out += "\")";
  return out;
}

// A request's own text (its path, a decoded query name) as one piece of a log line: bytes that are
// not UTF-8 become U+FFFD and control bytes \xHH, so no request can forge or break a line.
std::string log_text(std::string_view raw) {
  std::string out;
  for (char c : lossy_utf8(raw)) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

double elapsed_ms_since(uint64_t start_ns) {
  uint64_t now = platform::monotonic_ns();
  // The subtraction is unsigned, so a start later than now would wrap to a huge time; it is
  // reported as 0 instead.
  return now >= start_ns ? static_cast<double>(now - start_ns) / 1e6 : 0.0;
}

// True when the path holds any of the texts (each begins with "/"), read in one pass: asked of
// every answered request.
bool contains_any_from_slash(std::string_view path, std::initializer_list<std::string_view> parts) {
  // Each slash starts one comparison: for "/api/sync/run" the second slash gives "/sync/run",
  // which begins with "/sync". A part without a closing slash also matches longer names, such as
  // "/synced".
  for (size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    std::string_view rest = path.substr(slash);
    for (std::string_view part : parts) {
      if (rest.starts_with(part)) return true;
    }
  }
  return false;
}

bool is_log_exempt(const ApiRequest& request, const ApiResponse& response) {
  // The order of the tests matters. OPTIONS requests are left out whatever their status, other
  // methods than GET are logged, and health checks are left out even when they fail. The remaining
  // GETs are logged when they fail or when their path holds one of the listed parts.
  if (request.method == "OPTIONS") return true;
  if (request.method != "GET") return false;
  const std::string& path = request.path;
  if (path == "/health" || path == "/api/health" || path == "/api/auth/health") return true;
  return response.status < 400 &&
         !contains_any_from_slash(path, {"/fbr/", "/sync", "/auth/", "/onboarding"});
}

OutgoingResponse plain_text_response(uint16_t status, std::string body) {
  OutgoingResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", kPlainTextContentType);
  response.body = std::move(body);
  return response;
}

}  // namespace

ApiResponse handler_failed_response(const std::string& description) {
  OrderedJson body = OrderedJson::object();
  body["error"] = "route handler panicked or was cancelled: " + description;
  ApiResponse response;
  response.status = 500;
  // The description may hold bytes that are not UTF-8. The replace handler swaps them for U+FFFD,
  // where the default handler would throw while the error is being answered.
  response.body = body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
  return response;
}

OutgoingResponse body_too_large_response() {
  return plain_text_response(413, "Failed to buffer the request body: length limit exceeded");
}

OutgoingResponse body_unreadable_response(std::string_view error_text) {
  return plain_text_response(400, "Failed to buffer the request body: " + std::string(error_text));
}

OutgoingResponse request_timeout_response() {
  return plain_text_response(408, "The request did not arrive in time");
}

// Each header is tested only when it is present, Host first. Success hands back the origin,
// possibly absent, and build_http_response writes the cross-origin headers only when there is one.
Result<std::optional<std::string>> check_request_origin(const std::optional<std::string>& host,
                                                       const std::optional<std::string>& origin) {
  if (host && !is_loopback_host(*host)) {
    return fail(403, "host_not_allowed", "The local POS API only answers loopback hosts.");
  }
  if (origin && !is_allowed_origin(*origin)) {
    return fail(403, "origin_not_allowed", "The local POS API only accepts requests from the POS app.");
  }
  return origin;
}

// The path stays percent-encoded, while query names and values are decoded. "/api/x?a=1&&b" gives
// the path "/api/x" with a = "1" and b = "".
PathAndQuery split_path_and_query(std::string_view target) {
  PathAndQuery out;
  size_t question = target.find('?');
  out.path = std::string(target.substr(0, question));
  if (out.path.empty()) out.path = "/";
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    // Decoding comes after the split at '&' and '=', so an encoded %26 or %3D stays part of its
    // name or value. The value runs from the first '=' on, and later ones belong to it.
    std::string name = decode_path_segment(piece.substr(0, eq));
    std::string value =
        eq == std::string_view::npos ? std::string() : decode_path_segment(piece.substr(eq + 1));
    // A name given twice keeps its last value.
    out.query[std::move(name)] = std::move(value);
  }
  return out;
}

OutgoingResponse build_http_response(ApiResponse response,
                                     const std::optional<std::string>& accepted_origin) {
  OutgoingResponse out;
  // A status that is not three digits, such as an unset 0, goes out as 200.
  out.status = response.status >= 100 && response.status <= 999 ? response.status : 200;
  // Two fixed headers, four more for an accepted origin, then the handler's own.
  out.headers.reserve(2 + (accepted_origin ? 4 : 0) + response.headers.size());
  out.headers.emplace_back("Content-Type", response.content_type ? response.content_type : kJsonContentType);
  // Sent even without an origin, because the answer's headers depend on it and a cache must not
  // reuse one origin's answer for another.
  out.headers.emplace_back("Vary", "Origin");
  if (accepted_origin) {
    out.headers.emplace_back("Access-Control-Allow-Origin", *accepted_origin);
    out.headers.emplace_back("Access-Control-Allow-Methods", "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    out.headers.emplace_back("Access-Control-Allow-Headers",
                             "authorization, content-type, x-request-id, x-app-runtime, x-industry-code, "
                             "idempotency-key");
    out.headers.emplace_back("Access-Control-Max-Age", "600");
  }
  for (const auto& [name, value] : response.headers) {
    // A header with an unusable name or value is dropped and the rest of the response still goes
    // out.
    if (is_valid_header_name(name) && is_valid_header_value(value)) out.headers.emplace_back(name, value);
  }
  out.body = std::move(response.body);
  return out;
}

// True for a write that succeeded under /api/, onboarding aside; a status from 400 up or a read
// gives false.
bool is_sync_trigger_request(const ApiRequest& request, const ApiResponse& response) {
  const std::string& method = request.method;
  bool writes = method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE";
  return writes && response.status < 400 && starts_with(request.path, "/api/") &&
         !starts_with(request.path, "/api/onboarding");
}

std::string truncate_chars(std::string_view text, size_t limit) {
  // Character boundaries are the bytes that do not continue a UTF-8 sequence.
  size_t count = 0;
  size_t cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // `cut` is the byte where the first character beyond the limit starts. With limit 2, "aéb" has
    // its third character at byte 3, so "aé" is kept and "…(+1 chars)" follows.
    if (count == limit) cut = i;
    // Counting goes on past the limit because the suffix states how many characters were left out.
    ++count;
  }
  if (count <= limit) return std::string(text);
  return std::string(text.substr(0, cut)) + "\xE2\x80\xA6(+" + std::to_string(count - limit) + " chars)";
}

std::optional<std::string> bearer_token_from(const std::optional<std::string>& authorization) {
  if (!authorization) return std::nullopt;
  std::string_view value = *authorization;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // The scheme is matched in any letter case and needs a space right after it; "Bearer  abc "
  // gives "abc". Other schemes count as no token.
  if (value.size() < 7 || lower_ascii(value.substr(0, 7)) != "bearer ") return std::nullopt;
  value.remove_prefix(7);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // A scheme with nothing but blanks behind it is the same as no token.
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

namespace {

uint8_t request_industry_code() {
  int64_t code = active_industry_code();
  // The state holds the code in one byte, so an unset code or one outside 0 to 255 becomes 1
  // rather than being cut: 256 would otherwise turn into 0.
  return static_cast<uint8_t>(code == kIndustryUnset || code < 0 || code > 255 ? 1 : code);
}

}  // namespace

ApiState request_state(const ApiState& server_state) {
  ApiState state = server_state;
  state.industry_code = request_industry_code();
  // Without an active scope the copy keeps the server's data directory.
  if (auto scope = active_scope_dir()) state.data_dir = std::move(*scope);
  return state;
}

// The result refers either to server_state or to the value inside `adjusted`, so both must outlive
// its use.
const ApiState& state_for_request(const ApiState& server_state, std::optional<ApiState>& adjusted) {
  // A copy of the state (its route prefixes, paths and services) cost a small read a tenth of its
  // work, and a settled till's server state already names the industry and scope it works in.
  if (request_industry_code() == server_state.industry_code &&
      !active_scope_differs_from(server_state.data_dir)) {
    return server_state;
  }
  adjusted.emplace(request_state(server_state));
  return *adjusted;
}

std::optional<std::string> request_log_line(const ApiRequest& request, const ApiResponse& response,
                                            double elapsed_ms) {
  if (is_log_exempt(request, response)) return std::nullopt;
  std::string line = log_text(request.method) + " " + log_text(request.path);
  if (!request.query.empty()) {
    line += " query=";
    bool first = true;
    for (const auto& entry : request.query) {
      if (!first) line.push_back(',');
      // Only the names of query parameters are logged, not their values.
      line += log_text(entry.first);
      first = false;
    }
  }
  line += fmt::format(" -> {} ({:.2f}ms, req_body={}B", response.status, elapsed_ms, request.body.size());
  if (response.status >= 400 || contains(request.path, "/fbr/")) {
    // Bytes are made valid UTF-8 before the cut, because truncate_chars finds characters by their
    // leading bytes.
    line += response.body.empty() ? std::string(", resp=<empty>")
                                  : ", resp=" + truncate_chars(lossy_utf8(response.body), kLoggedBodyChars);
  }
  line.push_back(')');
  return line;
}

std::string rejected_request_log_line(std::string_view method, std::string_view path,
                                      const std::optional<std::string>& origin,
                                      const std::optional<std::string>& host) {
  return "rejected " + log_text(method) + " " + log_text(path) + " origin=" + debug_header(origin) +
         " host=" + debug_header(host);
}

bool timing_flag_from_env_value(const char* value) {
  if (value == nullptr) return false;
  std::string_view v = value;
  // Only these spellings switch it on; "True" or "on" leaves it off.
  return v == "1" || v == "true" || v == "TRUE" || v == "yes" || v == "YES";
}

bool api_timing_enabled() {
  // The environment is read once, at the first call, so a later change of the variable has no
  // effect in the running process.
  static const bool enabled = timing_flag_from_env_value(std::getenv("POS_NATIVE_API_TIMING"));
  return enabled;
}

OutgoingResponse serve_local_api_request(IncomingRequest incoming, const ApiState& state,
                                         const std::function<bool()>& client_gone) {
  // A request sets up a store a reset removed, as the first request of a fresh till does.
  UserStoreWork for_user;
  // This runs before anything is moved out of `incoming`, whose method, host and origin the
  // refusal's log line needs.
  Result<std::optional<std::string>> guard = check_request_origin(incoming.host, incoming.origin);
  if (!guard.ok()) {
    std::string path = split_path_and_query(incoming.target).path;
    append_log_line(api_log_base_dir(state.data_dir), "INFO", "api",
                    rejected_request_log_line(incoming.method, path, incoming.origin, incoming.host));
    // No origin is passed, so a refusal carries no cross-origin headers.
    return build_http_response(error_response(guard.error()), std::nullopt);
  }

  PathAndQuery target = split_path_and_query(incoming.target);
  ApiRequest request{std::move(incoming.method), std::move(target.path), std::move(target.query),
                     std::move(incoming.body)};
  uint64_t start_ns = platform::monotonic_ns();
  // Declared out here so that it lives as long as `per_request`, which may refer to it.
  std::optional<ApiState> adjusted;
  const ApiState& per_request = state_for_request(state, adjusted);
  RequestCredentials credentials{bearer_token_from(incoming.authorization)};

  ApiResponse response;
  try {
    // An empty dispatch function is reported inside the try, so it becomes a 500 like any other
    // handler exception.
    if (!per_request.dispatch) throw std::runtime_error("no router installed");
    response = per_request.dispatch(request, per_request, credentials);
  } catch (const std::exception& error) {
    // Returning here skips the trim, the log line and the timing line; the accepted origin still
    // goes along so that the app can read the error.
    return build_http_response(handler_failed_response(std::string("handler failed: ") + error.what()),
                               guard.value());
  } catch (...) {
    return build_http_response(handler_failed_response("handler failed with an unknown error"),
                               guard.value());
  }
  if (request.path.starts_with("/api/")) note_api_answer();
  // Taken before the trim, so the logged time leaves the trim's own cost out.
  const double elapsed_ms = elapsed_ms_since(start_ns);
  // A request that ran long (a report, an export) built and freed much on its thread: that heap
  // goes back to the system now (unless a trim ran within the second), rather than staying in the
  // thread's arena until a quiet moment.
  if (elapsed_ms >= kLongRequestMs) return_free_heap_after_long_request();

  // A client that has gone still gets a built response for the caller to deal with, but no log or
  // timing line.
  if (client_gone && client_gone()) return build_http_response(std::move(response), guard.value());
  if (auto line = request_log_line(request, response, elapsed_ms)) {
    // The log goes by the server's own data directory, even when the request worked in another
    // scope.
    append_log_line(api_log_base_dir(state.data_dir), "INFO", "api", *line);
  }
  if (api_timing_enabled()) {
    std::string line = fmt::format("[native-api] {} {} -> {} in {:.2f}ms\n", request.method, request.path,
                                   response.status, elapsed_ms);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  // The body is moved out only now, since the log line above may quote it.
  return build_http_response(std::move(response), guard.value());
}

}  // namespace pos
