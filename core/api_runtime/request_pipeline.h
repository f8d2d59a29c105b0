#pragma once
// The one route of the local API: every request passes the host and origin guard, becomes an
// ApiRequest with its own copy of ApiState, is handed to the router, is logged and leaves with the
// CORS headers the web front end needs. Nothing here knows the HTTP library; the server's
// connection code reads the wire into an IncomingRequest and writes the OutgoingResponse back.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

inline constexpr size_t kMaxRequestBodyBytes = 2 * 1024 * 1024;
inline constexpr const char* kPlainTextContentType = "text/plain; charset=utf-8";

// What the connection read: the request line, the three headers the pipeline looks at (absent
// when the request did not carry them) and the whole body, at most kMaxRequestBodyBytes.
struct IncomingRequest {
  std::string method;
  std::string target;
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  std::string body;
};

// The answer as it goes on the wire; headers in the order they are sent.
struct OutgoingResponse {
  uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Guards, dispatches, logs and answers one request whose body has been collected. Blocking: the
// router runs on the calling thread, which the server lets be an I/O thread only while another
// I/O thread stays free. The handler's failure (an exception) becomes a 500 answer; nothing is
// thrown. When `client_gone` answers true once the handler is done, the request is neither
// logged nor timed: nobody gets its answer.
OutgoingResponse serve_local_api_request(IncomingRequest request, const ApiState& state,
                                         const std::function<bool()>& client_gone = {});

// The answer to a handler that failed or was cancelled: 500 with a JSON object whose only member
// `error` is "route handler panicked or was cancelled: " and `description`. A handler that cannot
// finish after storing something answers with it too.
ApiResponse handler_failed_response(const std::string& description);

// The answers the connection gives itself when the body cannot be collected: 413 when it is
// larger than kMaxRequestBodyBytes, 400 with `error_text` when it could not be read. Plain text,
// never CORS headers, never logged.
OutgoingResponse body_too_large_response();
OutgoingResponse body_unreadable_response(std::string_view error_text);
// 408 for a request whose header or body did not arrive in time; plain text, never logged.
OutgoingResponse request_timeout_response();

// The accepted origin (absent when the request had no Origin header), or the refusal: 403
// "host_not_allowed" / "origin_not_allowed". Host absent or a loopback name (any port); Origin
// absent or one of the till window's origins. The host is checked first.
Result<std::optional<std::string>> check_request_origin(const std::optional<std::string>& host,
                                                       const std::optional<std::string>& origin);

struct PathAndQuery {
  std::string path;  // as sent; "/" for an empty target
  std::map<std::string, std::string> query;
};
// Names and values are percent-decoded; a later piece with the same name wins.
PathAndQuery split_path_and_query(std::string_view target);

// Status outside 100..999 becomes 200; Content-Type, Vary, the CORS headers when an origin was
// accepted, then the response's own headers minus any that could not travel as a header.
OutgoingResponse build_http_response(ApiResponse response,
                                     const std::optional<std::string>& accepted_origin);

// True for a successful POST/PUT/PATCH/DELETE under /api/ outside /api/onboarding: such a request
// should wake the sync engine.
bool is_sync_trigger_request(const ApiRequest& request, const ApiResponse& response);

// `text` when it has at most `limit` characters (Unicode scalar values), else its first `limit`
// characters followed by "…(+<rest> chars)".
std::string truncate_chars(std::string_view text, size_t limit);

// The token of an "Authorization: Bearer <token>" header; absent for any other scheme or an
// empty token.
std::optional<std::string> bearer_token_from(const std::optional<std::string>& authorization);

// The request's copy of the server state: the current industry (unset counts as retail) and the
// active scope directory when one is set.
ApiState request_state(const ApiState& server_state);
// The server state itself when it names the request's industry and scope already, else
// request_state's copy, made in `adjusted`.
const ApiState& state_for_request(const ApiState& server_state, std::optional<ApiState>& adjusted);

// The request log line, or nothing when the request is exempt (OPTIONS, the health polls and
// successful GETs outside the fiscal, sync, auth and onboarding paths).
std::optional<std::string> request_log_line(const ApiRequest& request, const ApiResponse& response,
                                            double elapsed_ms);
// "rejected <method> <path> origin=<Some("..")|None> host=<Some("..")|None>"
std::string rejected_request_log_line(std::string_view method, std::string_view path,
                                      const std::optional<std::string>& origin,
                                      const std::optional<std::string>& host);

// Whether POS_NATIVE_API_TIMING switches the timing lines on; read once per process.
bool api_timing_enabled();
// The rule behind api_timing_enabled for one value of the variable.
bool timing_flag_from_env_value(const char* value);

}  // namespace pos
