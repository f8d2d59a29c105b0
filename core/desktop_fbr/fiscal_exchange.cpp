/*
 * Files one invoice with a revenue authority over libcurl, or probes its endpoint, and turns what
 * comes back into an outcome or a yes/no. A caller enters through the thread wrappers, which run
 * the request function on a new thread and join it. The request function builds the headers, lets
 * one transfer fill a reply through two callbacks, then reads and logs the result. Problems arrive
 * at two levels: an error when the client could not be prepared, and a transport failure when no
 * complete reply head came. Nothing is shared between exchanges; each has its own curl handle and
 * buffers.
 */
#include "core/desktop_fbr/fiscal_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/file_log.h"
#include "core/base/lossy_text.h"
#include "core/base/text_helpers.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/curl_headers.h"
#include "core/cloud/tls_provider.h"
#include "core/desktop_fbr/fiscal_replies.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {
namespace {

using std::chrono::milliseconds;

milliseconds limit_setting(const char* key, milliseconds fallback) {
  // The value is read as whole milliseconds; when the lookup yields nothing, the caller's fallback
  // stands.
  std::optional<uint64_t> value = lookup_positive_env_number(key, 9);
  return value ? milliseconds(*value) : fallback;
}

// What the callbacks of one transfer collect: the final reply's head and its body.
struct Transfer {
  bool keep_body = true;
  // True once the blank line after a final status line has arrived. exchange() uses it to tell a
  // reply whose body failed from no reply at all.
  bool head_done = false;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// curl calls this once per chunk, so the body is appended, not assigned. Returning fewer bytes
// than were offered makes curl abort the transfer with a write error, which is how the probe ends
// early.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  if (!transfer->keep_body) return 0;  // the probe stops at the head
  transfer->body.append(data, size * count);
  return size * count;
}

// curl hands over one header line per call, without a terminating zero, hence the explicit length.
// The return value must be the full size received, including the line ending stripped here, or
// curl aborts.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // An interim reply (100 Continue) is followed by the real one: only the last head counts.
    transfer->headers.clear();
    transfer->head_done = false;
    size_t blank = line.find(' ');
    // Reads the three characters after the first blank: "HTTP/1.1 200 OK" gives 200. A status line
    // without a blank gives 0, which can never complete a head.
    transfer->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
  } else if (line.empty()) {
    // An interim status such as 100 leaves this false, so a connection lost between the interim
    // and the real reply is still a transport failure.
    transfer->head_done = transfer->status >= 200;
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    // Lowering makes names comparable whatever case the server sent. The cast matters because
    // tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    transfer->headers.emplace_back(std::move(name), std::string(trim_unicode(line.substr(colon + 1))));
  }
  return size * count;
}

// A transfer that failed before a whole reply head arrived: why, and how.
struct TransportFailure {
  std::string message;
  bool is_timeout = false;
  bool is_connect = false;
  bool is_request = false;
};

// Transport failures travel inside a successful Result, while a Result error means the client was
// never ready to send. fbr_submit_request logs and words the two differently.
struct Exchanged {
  std::optional<TransportFailure> failure;  // set: no reply
  Transfer reply;
};

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

// One request on a fresh easy handle. A failure to set the handle up is the client's error text.
Result<Exchanged> exchange(const std::string& method, const std::string& url, const CurlHeaderList& headers,
                           const std::string* body, milliseconds limit, bool keep_body) {
  ensure_tls_provider();
  // The smart pointer cleans the handle up on every return path below.
  CurlHandle easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("the HTTP client could not be started");
  CURL* handle = easy.get();
  Exchanged result;
  result.reply.keep_body = keep_body;
  // Starts zeroed, so an empty first byte after the transfer means curl left no detail and the
  // generic text for the code is used.
  char error_buffer[CURL_ERROR_SIZE] = {};
  // The chain stops at the first option that fails. An address without a scheme is treated as
  // https, and other schemes are refused. With redirects off, a 302 is itself the reply and counts
  // as neither accepted nor healthy. NOSIGNAL keeps curl from using signals for timeouts, which is
  // needed because transfers run outside the main thread. The timeout covers the whole transfer,
  // connecting included.
  bool set = curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https") == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count())) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_WRITEDATA, &result.reply) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
             curl_easy_setopt(handle, CURLOPT_HEADERDATA, &result.reply) == CURLE_OK;
  if (!set) return fail("the HTTP client could not be set up");
  // Must come before the transfer: when the trust settings cannot be applied, the request is not
  // sent at all.
  if (Status trusted = apply_cloud_trust(handle); !trusted.ok()) return trusted.error();
  // A POST needs a non-null body; a GET passes null. curl does not copy POSTFIELDS, so the
  // caller's string must stay unchanged until the transfer ends. Giving the size keeps curl from
  // measuring the text itself.
  if (method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body->data());
  }
  const CURLcode code = curl_easy_perform(handle);
  if (code == CURLE_OK) return result;
  // A complete head outweighs the error code. The probe's deliberate stop in on_body ends here
  // with a usable status, and so does a timeout in mid-body. For a submission the emptied body is
  // not JSON, so it takes the parse-error path in fbr_submit_request.
  if (result.reply.head_done) {
    result.reply.body.clear();  // a reply whose body broke off reads as an empty one
    return result;
  }
  TransportFailure failure;
  failure.message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  failure.is_timeout = code == CURLE_OPERATION_TIMEDOUT;
  failure.is_connect = code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                       code == CURLE_COULDNT_CONNECT;
  failure.is_request = code == CURLE_SEND_ERROR;
  result.failure = std::move(failure);
  return result;
}

// The request headers, the token only where it may travel (never to KPRA's post).
Result<std::unique_ptr<CurlHeaderList>> request_headers(const std::string& url, const std::string& token,
                                                   bool json_body, bool with_token) {
  // The caller owns the list and must keep it until the transfer is over, because curl reads it in
  // place.
  auto headers = std::make_unique<CurlHeaderList>();
  // "Expect:" without a value removes the Expect: 100-continue header that curl may add to larger
  // posts, and with it the wait for an interim reply.
  bool listed = (!json_body || headers->add("Content-Type: application/json")) && headers->add("Expect:");
  if (with_token && fiscal_url_may_carry_token(url)) {
    // Never in a message: a line break in the token would write headers of its own.
    if (has_control_byte(token)) return fail("the bearer token holds a control character");
    listed = listed && headers->add("Authorization: Bearer " + token);
  }
  if (!listed) return fail("the request headers could not be built");
  return headers;
}

// Gives JSON on a single line. Invalid UTF-8 inside a string is replaced; the default handler
// would throw instead.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The result points into the reply and lives only as long as it does. A reply that is not an
// object, such as an array, has no members; a key holding JSON null is present and gives a
// non-null pointer.
const Json* member(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto found = reply.find(key);
  return found == reply.end() ? nullptr : &*found;
}

// The code keeps its JSON form, so a log line shows whether it came as the number 100 or the text
// "100", quotes included.
std::string log_code(const Json& reply) {
  const Json* code = member(reply, "Code");
  return code ? compact(*code) : "null";
}

// The first of the three names present decides; only a text is a number.
std::optional<std::string> reply_invoice_number(const Json& reply) {
  // With {"InvoiceNumber": null, "invoice_no": "7"} the result is none: the null is present and
  // ends the search.
  for (const char* key : {"InvoiceNumber", "invoice_no", "invoiceNo"}) {
    const Json* found = member(reply, key);
    if (found == nullptr) continue;
    if (found->is_string()) return found->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

// A status outside 2xx refuses whatever the body says, and code 100 then accepts for every
// authority. Only KPRA has further ways: an invoice number, a boolean true in "success", or a good
// "status" text. So a 200 with {"success": true} is accepted from KPRA but not from FBR.
bool accepted(long status, const Json& reply, RevenueAuthority authority,
              const std::optional<std::string>& invoice_number) {
  if (status < 200 || status > 299) return false;
  if (reply_code_is_100(reply)) return true;
  if (authority != RevenueAuthority::kpra) return false;
  if (invoice_number) return true;
  const Json* success = member(reply, "success");
  if (success != nullptr && success->is_boolean() && success->get<bool>()) return true;
  const Json* status_text = member(reply, "status");
  if (status_text == nullptr || !status_text->is_string()) return false;
  return fiscal_status_ok(std::string_view(status_text->get_ref<const std::string&>())) == true;
}

// A text in Errors is used as it is and an array as its JSON; otherwise the status speaks, as in
// "HTTP 500". Replies that were not JSON take the first branch, because fbr_submit_request gives
// them an Errors text.
std::string reply_error_text(long status, const Json& reply) {
  const Json* errors = member(reply, "Errors");
  if (errors != nullptr && errors->is_string()) return errors->get<std::string>();
  if (errors != nullptr && errors->is_array()) return compact(*errors);
  return fmt::format("HTTP {}", status);
}

bool is_secret_header(const std::string& name) {
  for (const char* secret : {"authorization", "proxy-authorization", "cookie", "set-cookie", "x-api-key"}) {
    if (equal_ignoring_ascii_case(name, secret)) return true;
  }
  return false;
}

std::string header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::string> items;
  for (const auto& [name, value] : headers) {
    std::string lowered = name;
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only tab and printable ASCII pass, so a value with any other byte, accented letters
    // included, is logged as the placeholder.
    bool printable = std::all_of(value.begin(), value.end(), [](char c) {
      return c == '\t' || (c >= ' ' && c <= '~');
    });
    if (is_secret_header(lowered)) {
      items.push_back(lowered + "=<redacted>");
    } else {
      items.push_back(lowered + "=" + (printable ? value : "<non-utf8>"));
    }
  }
  if (items.empty()) return "<none>";
  // Sorting makes the log line independent of the order in which the server sent its headers.
  std::sort(items.begin(), items.end());
  return fmt::format("{}", fmt::join(items, "; "));
}

// A shorter form than reply_error_text, for the log line: ["a","b"] gives "a", and an array that
// is empty or starts with something other than a text gives "<array>".
std::string errors_item(const Json& reply) {
  const Json* errors = member(reply, "Errors");
  if (errors == nullptr) return "<none>";
  if (errors->is_string()) return errors->get<std::string>();
  if (errors->is_array()) {
    return !errors->empty() && errors->front().is_string() ? errors->front().get<std::string>() : "<array>";
  }
  return "<none>";
}

}  // namespace

FiscalExchangeLimits fiscal_exchange_limits() {
  FiscalExchangeLimits limits;
  limits.submit = limit_setting("POS_FBR_SUBMIT_TIMEOUT_MS", limits.submit);
  limits.health = limit_setting("POS_FBR_HEALTH_TIMEOUT_MS", limits.health);
  return limits;
}

bool fiscal_url_may_carry_token(const std::string& url) { return check_cloud_url(url).ok(); }

void log_fiscal_response(const std::filesystem::path& scope_dir, const std::string& order_id,
                         const std::string& url, uint16_t status,
                         const std::vector<std::pair<std::string, std::string>>& headers,
                         const std::string& body, const Json& reply) {
  const Json* invoice = member(reply, "InvoiceNumber");
  std::string details = fmt::format("code={} invoice_number={} errors={}", log_code(reply),
                                    invoice && invoice->is_string() ? invoice->get<std::string>() : "<none>",
                                    errors_item(reply));
  for (const char* key : {"Message", "message", "Status", "status", "Description", "description"}) {
    if (const Json* found = member(reply, key)) details += fmt::format(" {}={}", key, compact(*found));
  }
  const std::string whole = compact(reply);
  // A body of literally "null" parses to JSON null and says nothing more, so the received text is
  // logged instead. Otherwise the parsed reply is shown, whole up to 2000 bytes and as a preview
  // beyond that.
  if (whole == "null" || whole.empty()) {
    details += " raw_body=" + abbreviate_chars(body, 2000);
  } else if (whole.size() <= 2000) {
    details += " body=" + whole;
  } else {
    details += " body_preview=" + abbreviate_chars(whole, 2000);
  }
  append_log_line(scope_dir, "INFO", "fbr",
                  fmt::format("submit response order_id={} url={} http_status={} headers=[{}] {}", order_id, url,
                              status, header_list(headers), details));
}

FiscalSubmissionOutcome fbr_submit_request(const std::filesystem::path& scope_dir, const std::string& order_id,
                                           const FiscalSubmissionConfig& config,
                                           const FiscalInvoicePayload& payload) {
  FiscalSubmissionOutcome outcome;
  // Recorded before anything can fail, so every outcome returned below carries the request text.
  outcome.request_payload = fiscal_payload_record_text(payload);
  // exchange() passes this string to curl without copying it, so it must outlive the call.
  const std::string body = compact(payload);
  const std::string& url = config.post_url;
  log_submit_request(scope_dir, order_id, url, config, payload);

  const milliseconds limit = fiscal_exchange_limits().submit;
  Result<std::unique_ptr<CurlHeaderList>> headers =
      request_headers(url, config.bearer_token, true, config.revenue_authority != RevenueAuthority::kpra);
  // A header error is passed on as an exchange error, so both kinds of preparation failure share
  // the branch below.
  Result<Exchanged> exchanged = headers.ok() ? exchange("POST", url, **headers, &body, limit, true)
                                             : Result<Exchanged>(headers.error());
  if (!exchanged.ok()) {
    const std::string& why = exchanged.error().message;
    append_log_line(scope_dir, "ERROR", "fbr",
                    fmt::format("submit client build failed order_id={} url={} error={}", order_id, url, why));
    outcome.error_message = "FBR HTTP client build failed: " + why;
    return outcome;
  }
  if (const std::optional<TransportFailure>& failure = exchanged->failure) {
    // The limit is held in milliseconds but logged in seconds, 15000 as 15.
    append_log_line(scope_dir, "ERROR", "fbr",
                    fmt::format("submit transport error order_id={} url={} timeout_secs={} error={} "
                                "is_timeout={} is_connect={} is_request={}",
                                order_id, url, display_number(static_cast<double>(limit.count()) / 1000),
                                failure->message, failure->is_timeout, failure->is_connect,
                                failure->is_request));
    outcome.error_message = failure->message;
    return outcome;
  }

  const Transfer& transfer = exchanged->reply;
  // Clamped before narrowing, so that an odd status line cannot wrap into a different code. The
  // acceptance check below uses the unclamped value.
  const auto status = static_cast<uint16_t>(std::clamp<long>(transfer.status, 0, 65535));
  // The JSON parser rejects invalid UTF-8, so the bytes are converted first. The same text is
  // parsed, logged and stored in the outcome.
  const std::string text = lossy_utf8(transfer.body);
  Json reply;
  try {
    reply = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // A reply that is not JSON, such as an HTML page from a gateway, becomes an object with an
    // Errors text. The logging and error steps below then need no separate case for it, and it
    // holds none of the invoice number names.
    reply = Json{{"Errors", http_error_text(status, text)},
                 {"_parseError", error.what()},
                 {"_rawBodyPreview", abbreviate_chars(text, 2000)}};
  }
  // Logged before the verdict, so accepted and refused replies both leave their headers and body
  // in the log.
  log_fiscal_response(scope_dir, order_id, url, status, transfer.headers, text, reply);

  const std::optional<std::string> invoice_number = reply_invoice_number(reply);
  outcome.http_status = status;
  outcome.response_code = first_reply_text(reply, {"responseCode", "Code", "code"});
  outcome.response_message = first_reply_text(
      reply, {"responseMessage", "Message", "message", "Status", "status", "Description", "description"});
  // Kept for refused replies too; fbr_invoice_number is set only once the reply is accepted.
  outcome.response_invoice_number = invoice_number;
  outcome.response_payload = text;
  if (accepted(transfer.status, reply, config.revenue_authority, invoice_number)) {
    append_log_line(scope_dir, "INFO", "fbr",
                    fmt::format("submit outcome order_id={} success=true http_status={} fbr_code={} fbr_invoice={}",
                                order_id, status, log_code(reply), invoice_number.value_or("<none>")));
    outcome.success = true;
    outcome.fbr_invoice_number = invoice_number;
    return outcome;
  }
  std::string error = reply_error_text(status, reply);
  // Only the log line shortens the error; the outcome keeps it in full.
  append_log_line(scope_dir, "WARN", "fbr",
                  fmt::format("submit outcome order_id={} success=false http_status={} fbr_code={} error={}",
                              order_id, status, log_code(reply), abbreviate_chars(error, 500)));
  outcome.error_message = std::move(error);
  return outcome;
}

bool fbr_health_request(const FiscalSubmissionConfig& config) {
  // Unlike a submission, the probe offers the token for KPRA as well; the address check in
  // request_headers still applies.
  Result<std::unique_ptr<CurlHeaderList>> headers = request_headers(config.health_url, config.bearer_token, false, true);
  if (!headers.ok()) return false;
  Result<Exchanged> exchanged =
      exchange("GET", config.health_url, **headers, nullptr, fiscal_exchange_limits().health, false);
  if (!exchanged.ok()) return false;
  if (exchanged->failure) {
    append_log_line(std::nullopt, "WARN", "fbr", "health failed error=" + exchanged->failure->message);
    return false;
  }
  const long status = exchanged->reply.status;
  // The usual probe address asks for an invoice called "ping", so a 400 still shows that the
  // service answered. Other codes outside 2xx, such as 401, 404 or 503, count as unhealthy.
  const bool ok = (status >= 200 && status <= 299) || status == 400;
  append_log_line(std::nullopt, "INFO", "fbr", fmt::format("health result ok={} status={}", ok, status));
  return ok;
}

// The lambda captures locals by reference, which holds only because the join comes before the
// return. The join also makes the plain bool, and whatever the body wrote, visible to the caller
// without a lock.
Status run_fiscal_scoped_thread(const std::function<void()>& body) {
  bool panicked = false;
  std::thread thread;
  try {
    thread = std::thread([&body, &panicked] {
      try {
        body();
      } catch (...) {
        // An exception leaving a thread's function would terminate the whole process, so it is
        // caught here and reported after the join.
        panicked = true;
      }
    });
  } catch (const std::system_error& error) {
    // Reached when the system refuses a new thread; the body has not run and there is nothing to
    // join.
    return fail(error.what());
  }
  thread.join();
  if (panicked) return fail("FBR runtime thread panicked");
  return {};
}

Result<FiscalSubmissionOutcome> run_fbr_submit_thread(const std::filesystem::path& scope_dir,
                                                      const std::string& order_id,
                                                      const FiscalSubmissionConfig& config,
                                                      const FiscalInvoicePayload& payload) {
  FiscalSubmissionOutcome outcome;
  // The thread writes the outcome and this function reads it only after the join. If the request
  // throws, the outcome is dropped and the error returned.
  Status ran = run_fiscal_scoped_thread([&] { outcome = fbr_submit_request(scope_dir, order_id, config, payload); });
  if (!ran.ok()) return std::move(ran).error();
  return outcome;
}

// An error means the probe did not run to its end; false means it ran and found the endpoint
// unhealthy.
Result<bool> run_fbr_health_thread(const FiscalSubmissionConfig& config) {
  bool healthy = false;
  Status ran = run_fiscal_scoped_thread([&] { healthy = fbr_health_request(config); });
  if (!ran.ok()) return std::move(ran).error();
  return healthy;
}

FiscalSubmissionOutcome submit_payload_on_thread(const std::filesystem::path& scope_dir,
                                                 const FiscalSubmissionConfig& config,
                                                 const std::string& order_id,
                                                 const FiscalInvoicePayload& payload) {
  Result<FiscalSubmissionOutcome> ran = run_fbr_submit_thread(scope_dir, order_id, config, payload);
  if (ran.ok()) return std::move(ran).value();
  const std::string& why = ran.error().message;
  append_log_line(scope_dir, "ERROR", "fbr",
                  fmt::format("submit runtime start failed order_id={} error={}", order_id, why));
  // Built afresh, because the failed run returned none. It carries the same request text as an
  // outcome from fbr_submit_request, so the record does not depend on where the submission failed.
  FiscalSubmissionOutcome outcome;
  outcome.request_payload = fiscal_payload_record_text(payload);
  outcome.error_message = "Failed to start FBR HTTP runtime: " + why;
  return outcome;
}

bool probe_fiscal_health(const FiscalSubmissionConfig& config) {
  append_log_line(std::nullopt, "INFO", "fbr",
                  fmt::format("health check pos_id={} health_url={}", config.pos_id, config.health_url));
  Result<bool> ran = run_fbr_health_thread(config);
  // A thread error and an unhealthy answer both become false here.
  return ran.ok() && *ran;
}

}  // namespace pos
