/*
 * Decides which cloud URLs may be contacted and sets up certificate checking for libcurl handles
 * and for OpenSSL contexts. Both paths end in add_extra_roots; for libcurl it runs later, from a
 * callback, while a connection's TLS context is being prepared. With OpenSSL the context is
 * configured first, and verify_cloud_host then ties each connection to its host before the
 * handshake.
 */
#include "core/cloud/cloud_trust.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>

#include "core/base/text_helpers.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {
namespace {

std::string openssl_error_text(const std::string& what) {
  // Takes the oldest queued error and drops the rest, so that a later failure on this thread does
  // not report a stale one.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return what + ": " + buffer;
}

bool is_loopback_host(const std::string& host) {
  if (equal_ignoring_ascii_case(host, "localhost")) return true;
  if (host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    in6_addr v6{};
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
           IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// Adds the extra roots to a context's store; nothing to do when the setting is absent.
Status add_extra_roots(SSL_CTX* context) {
  std::optional<std::string> file = lookup_env_value(kCloudCaFileSetting);
  if (!file) return {};
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  // The file's certificates join the roots already in the store and do not replace them.
  if (store == nullptr || X509_STORE_load_file(store, file->c_str()) != 1) {
    return fail(openssl_error_text("cannot load the certificates of " + std::string(kCloudCaFileSetting)));
  }
  return {};
}

// libcurl accepts only a code from this callback, so the error text is lost; a code other than
// CURLE_OK stops the connection.
CURLcode add_extra_roots_to_curl(CURL*, void* context, void*) {
  return add_extra_roots(static_cast<SSL_CTX*>(context)).ok() ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

Status check_cloud_url(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // A URL without a scheme fails to parse here and passes; the request code then makes https its
  // default.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  char* scheme = nullptr;
  char* host = nullptr;
  bool plain = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
               equal_ignoring_ascii_case(scheme, "http");
  bool loopback = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && is_loopback_host(host);
  // Both pointers start as null, which curl_free accepts, so this holds whichever lookup failed.
  curl_free(scheme);
  curl_free(host);
  // If the host cannot be read, `loopback` stays false and a plain http URL is refused.
  if (plain && !loopback) return fail("cloud URL must use https: " + url);
  return {};
}

Status apply_cloud_trust(CURL* easy) {
  bool set = curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
             // A cached store would keep roots added for an earlier request after the setting changed.
             curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots_to_curl) == CURLE_OK;
  // Also reached when libcurl's TLS backend does not support the context callback; the request is
  // then refused instead of running without the extra roots.
  if (!set) return fail("the HTTP client cannot verify certificates");
  return {};
}

Status apply_cloud_trust(SSL_CTX* context) {
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    return fail(openssl_error_text("cannot load the system certificates"));
  }
  return add_extra_roots(context);
}

Status verify_cloud_host(SSL* connection, const std::string& host) {
  std::string name = host;
  // URLs write IPv6 addresses in brackets, which neither the address parser nor the certificate
  // check accepts.
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  // An address is checked against the certificate's IP entries, a name against its DNS entries.
  in6_addr v6{};
  in_addr v4{};
  bool address = inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
  X509_VERIFY_PARAM* param = SSL_get0_param(connection);
  int done = address ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) : SSL_set1_host(connection, name.c_str());
  if (done != 1) return fail(openssl_error_text("cannot check the host name " + host));
  // The server name extension carries DNS names only, so an address is not sent in it.
  if (!address) SSL_set_tlsext_host_name(connection, name.c_str());
  SSL_set_verify(connection, SSL_VERIFY_PEER, nullptr);
  return {};
}

}  // namespace pos
