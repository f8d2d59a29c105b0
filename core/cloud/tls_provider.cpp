#include "core/cloud/tls_provider.h"

#include <curl/curl.h>

#include <mutex>

namespace pos {

void ensure_tls_provider() {
  // curl_global_init is not thread-safe and must run once before any other thread uses libcurl.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace pos
