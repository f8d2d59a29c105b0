/*
 * Sends one blocking GET to the health address through libcurl and reduces the outcome to a bool,
 * with both curl handles freed on every return path.
 */
#include "desktop/api_health_check.h"

#include <curl/curl.h>

#include <memory>
#include <string>

#include "core/cloud/tls_provider.h"

namespace pos {
namespace {

// Claiming the full size matters: curl treats a smaller count as a write error and fails the
// transfer.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace

bool check_api_health(std::string_view api_url, std::chrono::milliseconds time_limit) {
  while (!api_url.empty() && api_url.back() == '/') api_url.remove_suffix(1);
  ensure_tls_provider();
  // Only absolute http(s) URLs count; curl would otherwise guess a scheme for a bare host.
  std::string url = std::string(api_url) + "/health";
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return false;
  // The easy handle uses this URL handle during the transfer; being declared first, it is also
  // destroyed last.
  curl_easy_setopt(curl.get(), CURLOPT_CURLU, parsed.get());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, discard_body);
  // CURLE_OK only means that the transfer finished; a 404 gets this far too, so the status is
  // checked separately.
  if (curl_easy_perform(curl.get()) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  return status >= 200 && status <= 299;
}

}  // namespace pos
