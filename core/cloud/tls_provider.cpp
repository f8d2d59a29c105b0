#include "core/cloud/tls_provider.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>

namespace pos {

void ensure_tls_provider() {
  // curl_global_init is not thread-safe and must run once before any other thread uses libcurl;
  // OpenSSL is initialised first so that every TLS client of the process shares its set-up.
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  });
}

}  // namespace pos
