#pragma once
// The two TLS configurations between tills: TLS 1.3 alone, this till's one certificate and its
// PKCS#8 key on both ends, and in place of a general certificate store the tenant's own check of
// the peer's leaf certificate. Immutable once built and shared by every connection that uses it.
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/lan/transport/peer_identity.h"

namespace pos {

struct LanTlsConfig {
  LanTlsConfig(boost::asio::ssl::context made, std::shared_ptr<const PeerAcceptance> accepts)
      : context(std::move(made)), acceptance(std::move(accepts)) {}
  // Used by one connection at a time per stream; OpenSSL shares the context between threads.
  mutable boost::asio::ssl::context context;
  // The check's expectations; the verifier inside `context` points at it.
  std::shared_ptr<const PeerAcceptance> acceptance;
};

// Requires a client certificate. Failures begin "LAN server TLS versions: " or "LAN server
// certificate/key rejected: ".
Result<std::shared_ptr<const LanTlsConfig>> build_lan_server_tls(const Bytes& certificate, const Bytes& private_key_pkcs8,
                                                                 std::shared_ptr<const PeerAcceptance> acceptance);
// Failures begin "LAN client TLS versions: " or "LAN client certificate/key rejected: ".
Result<std::shared_ptr<const LanTlsConfig>> build_lan_client_tls(const Bytes& certificate, const Bytes& private_key_pkcs8,
                                                                 std::shared_ptr<const PeerAcceptance> acceptance);

// The text of the verdict a handshake's certificate check left on `ssl`, such as "certificate has
// expired"; empty when the check did not refuse.
std::string lan_tls_verify_failure(const SSL* ssl);

}  // namespace pos
