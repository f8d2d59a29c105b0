/*
 * Fetches the release manifest, decides whether it offers something newer, and downloads the
 * installer it points to. Both requests go through http_get, which collects the reply in memory up
 * to a byte limit and leaves judging the HTTP status to its caller. What check_for_update returns
 * is still unsigned claims; download_update takes them back and hands out the bytes only after
 * verify_signed_release has accepted them.
 */
#include "core/updater/update_feed.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "core/base/json.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/curl_headers.h"
#include "core/cloud/tls_provider.h"
#include "core/updater/update_signature.h"
#include "core/updater/version_order.h"

namespace pos {
namespace {

// An installer larger than this is not a release of this till; the body is held in memory.
constexpr size_t kMaxDownloadBytes = size_t{512} << 20;
// 1,048,576 bytes: a manifest of exactly this size still passes on_body, one byte more ends the
// transfer.
constexpr size_t kMaxManifestBytes = size_t{1} << 20;

struct HttpReply {
  long status = 0;
  std::string body;
};

// Points into the reply that http_get is filling, so both must stay alive until curl_easy_perform
// returns.
struct BodySink {
  std::string* body;
  size_t limit;
};

// libcurl calls this once per chunk. Returning a number other than the chunk's size makes it abort
// the transfer with a write error, which http_get reports as a failure.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  // Tested before appending, so the body never grows past the limit, even when the server
  // announced no length.
  if (sink->body->size() + bytes > sink->limit) return 0;
  sink->body->append(data, bytes);
  return bytes;
}

Result<HttpReply> http_get(const std::string& url, const char* accept, std::chrono::milliseconds limit,
                           size_t max_bytes) {
  if (Status allowed = check_cloud_url(url); !allowed) return allowed.error();
  ensure_tls_provider();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail("cannot start an HTTP request");
  CURL* handle = easy.get();
  // Zeroed so that an empty first byte means libcurl left no detail; the general text for the code
  // is used then.
  char error_buffer[CURL_ERROR_SIZE] = {};
  HttpReply reply;
  BodySink sink{&reply.body, max_bytes};
  CurlHeaderList headers;
  headers.list = curl_slist_append(headers.list, (std::string("Accept: ") + accept).c_str());
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as a plain reply, and both callers refuse it: a feed answering 302 gives
  // "update feed answered 302 Found".
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // Without this libcurl may use signals for timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "QuorvelPOS-updater/" POS_APP_VERSION);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
  if (Status trusted = apply_cloud_trust(handle); !trusted) return trusted.error();
  CURLcode code = curl_easy_perform(handle);
  if (code != CURLE_OK) return fail(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code));
  // An error status such as 404 still counts as a completed transfer here, so callers must test
  // the status themselves.
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    default: return "";
  }
}

// 404 becomes "404 Not Found"; a code without a known phrase, such as 418, stays "418" with no
// trailing space.
std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (std::string_view reason = reason_phrase(status); !reason.empty()) text += " " + std::string(reason);
  return text;
}

// The result points into `manifest` and lives only as long as it does. Null sends the caller to
// the top-level fields; an entry that is found but malformed is still returned, so it is refused
// instead of skipped.
const Json* platform_entry(const Json& manifest, const UpdaterConfig& config) {
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return nullptr;
  const std::string plain = config.os + "-" + config.arch;
  if (!config.installer_kind.empty()) {
    if (auto kind = platforms->find(plain + "-" + config.installer_kind); kind != platforms->end()) return &*kind;
  }
  if (auto entry = platforms->find(plain); entry != platforms->end()) return &*entry;
  return nullptr;
}

bool text_field(const Json& object, const char* key, std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

}  // namespace

bool update_key_set(const UpdaterConfig& config) {
  return config.public_key.find_first_not_of(" \t\r\n\f\v") != std::string::npos;
}

Result<std::optional<AvailableUpdate>> check_for_update(const UpdaterConfig& config) {
  Result<HttpReply> reply = http_get(config.feed_url, "application/json", config.manifest_time_limit, kMaxManifestBytes);
  if (!reply) return reply.error();
  // Must come before the 2xx test: 204 would pass that, and its empty body would then fail as a
  // manifest.
  if (reply->status == 204) return std::optional<AvailableUpdate>();
  if (reply->status < 200 || reply->status > 299) return fail("update feed answered " + status_text(reply->status));
  // With exceptions off, a syntax error gives a discarded value, which is not an object and fails
  // the next test.
  Json manifest = Json::parse(reply->body, nullptr, false);
  if (!manifest.is_object()) return fail("the update manifest is not a JSON object");
  AvailableUpdate update;
  if (!text_field(manifest, "version", update.version) || !is_semantic_version(update.version)) {
    return fail("the update manifest has no semantic version");
  }
  const Json* entry = platform_entry(manifest, config);
  // One source supplies both fields. An entry with a url but no signature is an error and does not
  // borrow the top-level signature.
  const Json& source = entry ? *entry : manifest;
  if (!source.is_object() || !text_field(source, "url", update.url) || !text_field(source, "signature", update.signature)) {
    return fail("the update manifest has no entry for " + config.os + "-" + config.arch);
  }
  // Compared last, so a manifest without a usable entry is an error even when its version is not
  // newer.
  if (!is_newer_version(update.version, config.running_version)) return std::optional<AvailableUpdate>();
  return std::optional<AvailableUpdate>(std::move(update));
}

Result<std::string> download_update(const UpdaterConfig& config, const AvailableUpdate& update, std::string_view file) {
  Result<HttpReply> reply =
      http_get(update.url, "application/octet-stream", config.download_time_limit, kMaxDownloadBytes);
  if (!reply) return reply.error();
  if (reply->status < 200 || reply->status > 299) {
    return fail("Download request failed with status: " + status_text(reply->status));
  }
  Result<SignedRelease> signed_release =
      verify_signed_release(reply->body, update.signature, config.public_key, update.version, file);
  if (!signed_release) return signed_release.error();
  // Moved, since the body can be as large as 512 MiB.
  return std::move(reply->body);
}

}  // namespace pos
