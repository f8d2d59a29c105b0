#pragma once
// What every outbound TLS client of the till trusts, and which cloud URLs it may use at all.
// Certificate chains and host names are always verified; nothing turns that off. The roots are
// the system's plus the PEM file named by POS_CLOUD_CA_FILE when it is set.
#include <string>

#include "core/base/result.h"

typedef void CURL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace pos {

inline constexpr const char* kCloudCaFileSetting = "POS_CLOUD_CA_FILE";

// Refuses, before any connection, an http URL whose host is not loopback (127.0.0.0/8, [::1],
// localhost), so no credential leaves the machine in the clear: "cloud URL must use https: <url>".
// Other URLs pass; the HTTP client judges what it cannot use.
Status check_cloud_url(const std::string& url);

// Sets verification and the roots on a libcurl easy handle.
Status apply_cloud_trust(CURL* easy);
// The same for an OpenSSL context (the realtime socket); each connection then names its host with
// verify_cloud_host.
Status apply_cloud_trust(SSL_CTX* context);
Status verify_cloud_host(SSL* connection, const std::string& host);

}  // namespace pos
