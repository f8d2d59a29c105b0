/*
 * Makes requests to the cloud's device API and supplies their parts: the URL, the device
 * descriptor and the test for a credential's shape. run_device_cloud_request goes through
 * block_on_cloud_io to perform_device_cloud_request, which assembles headers and body and leaves
 * the libcurl work to perform_direct_exchange. A completed exchange is a reply whatever its HTTP
 * status; a transfer that broke off or could not begin is a failure. Each exchange has a handle of
 * its own and reads its limits anew.
 */
#include "core/cloud/device_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "core/base/lossy_text.h"
#include "core/cloud/cloud_io.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/curl_headers.h"
#include "core/cloud/tls_provider.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {
namespace {

// Goes out both in a request header and in the descriptor, so the two agree.
constexpr const char* kAppVersion = "0.1.0";
// The cloud's contract names the platform of every till this way.
constexpr const char* kPlatform = "windows";

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Copies the value at once, because a later change to the environment may invalidate the pointer.
// Text that is not valid UTF-8 counts as absent, since JSON could not be written from it; a
// variable set to nothing still gives an empty text.
std::optional<std::string> valid_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (lossy_utf8(text) != text) return std::nullopt;
  return text;
}

struct Received {
  std::string body;
  // Separates a reply that broke off from a request that got no answer; it becomes the `reading`
  // flag of a DirectFailure.
  bool head_seen = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  static_cast<Received*>(user)->body.append(data, size * count);
  // Reporting fewer bytes than were offered would make libcurl abort the transfer.
  return size * count;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Received*>(user)->head_seen = true;
  return size * count;
}

}  // namespace

bool is_device_credential(std::string_view text) {
  // The exact length, the prefix plus 64 digits, is checked first, so both substr calls below stay
  // in range.
  if (text.size() != kDeviceCredentialPrefix.size() + 64) return false;
  if (text.substr(0, kDeviceCredentialPrefix.size()) != kDeviceCredentialPrefix) return false;
  for (char c : text.substr(kDeviceCredentialPrefix.size())) {
    // Upper-case digits are refused, so a credential has one spelling. This tests the shape only,
    // not whether the cloud knows the credential.
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

Json device_descriptor() {
  std::optional<std::string> name = valid_env_text("COMPUTERNAME");
  // HOSTNAME is consulted only when COMPUTERNAME gives nothing usable. With neither, deviceName is
  // still present, as null.
  if (!name) name = valid_env_text("HOSTNAME");
  Json descriptor = Json::object();
  descriptor["appVersion"] = kAppVersion;
  descriptor["deviceName"] = name ? Json(*name) : Json(nullptr);
  descriptor["platform"] = kPlatform;
  return descriptor;
}

// An origin ending in "//" loses both slashes, so exactly one stands before "api". The operation
// is appended as given, without escaping.
std::string device_api_url(std::string_view operation) {
  std::string origin = cloud_origin();
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin + "/api/devices/" + std::string(operation);
}

// Each limit is overridden on its own; a setting that yields no number leaves that default in
// place.
DirectClientLimits direct_cloud_http_client() {
  DirectClientLimits limits;
  if (auto value = lookup_positive_env_number(kDirectTimeoutSetting, 9)) limits.request_ms = static_cast<long>(*value);
  if (auto value = lookup_positive_env_number(kDirectConnectTimeoutSetting, 9)) {
    limits.connect_ms = static_cast<long>(*value);
  }
  return limits;
}

std::variant<DirectExchange, DirectFailure> perform_direct_exchange(const std::string& method, const std::string& url,
                                                                    const std::vector<std::string>& headers,
                                                                    const std::optional<std::string>& body) {
  ensure_tls_provider();
  // The URL and the headers are checked before any handle exists, so a refused request opens no
  // connection. These failures carry false, as no reply was being read.
  if (Status allowed = check_cloud_url(url); !allowed.ok()) return DirectFailure{false, allowed.error().message};
  for (const std::string& line : headers) {
    // Never in a message: a header may hold the credential.
    if (has_control_byte(line)) return DirectFailure{false, "a request header holds a control character"};
  }
  const DirectClientLimits limits = direct_cloud_http_client();
  CurlHeaderList list;
  for (const std::string& line : headers) {
    if (!list.add(line)) return DirectFailure{false, "the request headers could not be built"};
  }
  // An empty "Expect:" removes the header libcurl may add by itself, which would make a larger
  // POST wait for the server's go-ahead.
  if (!list.add("Expect:")) return DirectFailure{false, "the request headers could not be built"};

  // The handle keeps pointers to this record, to the error buffer and to the header list. All
  // three are declared before it and are therefore destroyed after it.
  Received received;
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return DirectFailure{false, "the HTTP client could not be started"};
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_DEFAULT_PROTOCOL, "https");
  // A redirect is handed back as an ordinary reply, so the headers do not follow it to a URL that
  // was not checked.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this libcurl may use signals for time-outs, which does not suit a program with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, limits.connect_ms);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, limits.request_ms);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
  if (Status trusted = apply_cloud_trust(handle); !trusted.ok()) return DirectFailure{false, trusted.error().message};
  // Any other method leaves libcurl at its default GET, and a body passed with it is ignored.
  if (method == "POST") {
    static const std::string kEmpty;
    // libcurl does not copy the post data, so the payload refers to the caller's body or to a
    // static empty string, both of which outlive the transfer. A POST without a body sends length
    // zero.
    const std::string& payload = body ? *body : kEmpty;
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, payload.data());
  }

  const CURLcode code = curl_easy_perform(handle);
  // An HTTP error status is not a failure here: a 500 whose body arrived whole gives CURLE_OK and
  // goes back as a DirectExchange.
  if (code != CURLE_OK) {
    std::string message = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return DirectFailure{received.head_seen, std::move(message)};
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return DirectExchange{status, std::move(received.body)};
}

// Gives the number and its standard phrase, such as "404 Not Found"; a status outside the table,
// such as 299, gives "299 <unknown status code>".
std::string http_status_text(long status) {
  static const std::pair<long, const char*> kPhrases[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {200, "OK"}, {201, "Created"},
      {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"},
      {508, "Loop Detected"}, {510, "Not Extended"}, {511, "Network Authentication Required"}};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + phrase;
  }
  return std::to_string(status) + " <unknown status code>";
}

Result<DeviceReply> perform_device_cloud_request(const DeviceCloudRequest& request) {
  // The match is exact, so "post" in lower case is sent as a GET.
  const std::string method = request.method == "POST" ? "POST" : "GET";
  std::vector<std::string> headers = {"x-app-runtime: desktop", std::string("x-pos-platform: ") + kPlatform,
                                      std::string("x-pos-app-version: ") + kAppVersion};
  if (request.bearer) headers.push_back("authorization: Bearer " + *request.bearer);
  std::optional<std::string> body;
  if (request.body && method == "POST") {
    // Writing the JSON throws if a text in it is not UTF-8. Under run_device_cloud_request that
    // exception becomes the worker failure text; a direct caller would meet it itself.
    body = request.body->dump();
    headers.push_back("content-type: application/json");
  }
  // A GET never carries a body.
  auto outcome = perform_direct_exchange(method, request.url, headers, body);
  if (auto* failure = std::get_if<DirectFailure>(&outcome)) {
    // The prefix shows how far the request came: "could not be read" means at least one header
    // line had arrived.
    return fail((failure->reading ? "cloud response could not be read: " : "cloud request failed: ") + failure->message);
  }
  auto& exchange = std::get<DirectExchange>(outcome);
  DeviceReply reply;
  // Clamped before narrowing, so a number too large for 16 bits does not wrap into a different
  // status.
  reply.status = static_cast<uint16_t>(std::clamp(exchange.status, 0L, 65535L));
  // The false argument makes the parser return a discarded value instead of throwing. An empty or
  // HTML body, such as a proxy's 502 page, thus becomes null while the status still reaches the
  // caller.
  reply.body = Json::parse(exchange.body, nullptr, false);
  if (reply.body.is_discarded()) reply.body = nullptr;
  return reply;
}

Result<DeviceReply> run_device_cloud_request(const DeviceCloudRequest& request) {
  // Capturing the request by reference is sound because block_on_cloud_io returns only after the
  // operation has ended, even when it ran on a fresh thread.
  return block_on_cloud_io([&]() { return perform_device_cloud_request(request); },
                           [](std::string text) -> Result<DeviceReply> { return fail(std::move(text)); });
}

}  // namespace pos
