/*
 * Builds the server and client TLS contexts for connections between tills, with the tenant's check
 * of the peer's leaf in place of OpenSSL's chain verification. Both public builders pass through
 * one builder, which restricts the context to TLS 1.3, installs the certificate and key, and
 * registers the check with a pointer to the shared acceptance. During a handshake the check
 * re-encodes the leaf to DER, has it judged at the current time and leaves an X509 error code. The
 * text of that code can be read from the connection afterwards.
 */
#include "core/lan/transport/lan_tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <iterator>
#include <limits>

#include "core/base/time_ids.h"

namespace pos {
namespace {

constexpr const char* kSuites = "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";
// Both ends must share a scheme that fits their keys: without ed25519, a till whose key is Ed25519
// could not sign its handshake. TLS 1.3 does not allow the rsa_pkcs1 entries for handshake
// signatures; they can apply just to signatures inside certificates.
constexpr const char* kSignatureSchemes =
    "ecdsa_secp384r1_sha384:ecdsa_secp256r1_sha256:ed25519:rsa_pss_rsae_sha512:rsa_pss_rsae_sha384:"
    "rsa_pss_rsae_sha256:rsa_pkcs1_sha512:rsa_pkcs1_sha384:rsa_pkcs1_sha256";

// The queued OpenSSL errors as one text (and the queue emptied).
std::string openssl_error_text() {
  std::string text;
  // Each call removes the oldest queued error of this thread, so the texts come out in the order
  // they were raised.
  while (unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "unknown TLS library error" : text;
}

// Translates a refusal into the nearest OpenSSL code, since the verify callback can leave no more
// than a number. The four identity refusals share one code, so a log line built from it cannot
// tell a wrong branch from a missing roster entry.
int verify_error_of(PeerCertError::Kind kind) {
  using Kind = PeerCertError::Kind;
  switch (kind) {
    case Kind::Malformed: return X509_V_ERR_UNSPECIFIED;
    case Kind::NotSignedByTenantCa: return X509_V_ERR_CERT_SIGNATURE_FAILURE;
    case Kind::Expired: return X509_V_ERR_CERT_HAS_EXPIRED;
    case Kind::NotYetValid: return X509_V_ERR_CERT_NOT_YET_VALID;
    case Kind::NoIdentity:
    case Kind::TenantMismatch:
    case Kind::BranchMismatch:
    case Kind::NotInRoster: return X509_V_ERR_APPLICATION_VERIFICATION;
  }
  return X509_V_ERR_UNSPECIFIED;
}

// The handshake time in whole seconds, as milliseconds; saturates at the ends of the range.
int64_t handshake_now_ms() {
  const int64_t seconds = now_unix_ms() / 1000;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min() / 1000;
  if (seconds > kMax) return std::numeric_limits<int64_t>::max();
  if (seconds < kMin) return std::numeric_limits<int64_t>::min();
  return seconds * 1000;
}

// Both ends judge the peer's leaf certificate alone; the chain it came with, the name the client
// asked for and any stapled status are not looked at.
int check_peer_leaf(X509_STORE_CTX* store, void* arg) {
  // This is the pointer registered with the context; the callback borrows it and must not free it.
  const auto* acceptance = static_cast<const PeerAcceptance*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  unsigned char* der = nullptr;
  // With a null output pointer OpenSSL allocates the buffer itself, which is why it is copied into
  // `certificate` and then freed here.
  const int length = i2d_X509(leaf, &der);
  if (length <= 0) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  Bytes certificate(der, der + length);
  OPENSSL_free(der);
  PeerVerdict verdict = accept_peer_certificate(*acceptance, certificate, handshake_now_ms());
  // Returning 0 makes the handshake fail; the code set before it is what lan_tls_verify_failure
  // later turns into text.
  if (const auto* refused = std::get_if<PeerCertError>(&verdict)) {
    X509_STORE_CTX_set_error(store, verify_error_of(refused->kind));
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

// The till's key document is PKCS#8 version 2 (the public key after the seed), which OpenSSL 3.0
// does not decode; its Ed25519 seed is read from the fixed shape instead. The certificate check
// of the configuration (SSL_CTX_check_private_key) still holds the pair together.
EVP_PKEY* read_private_key(const Bytes& pkcs8) {
  const unsigned char* cursor = pkcs8.data();
  if (EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(pkcs8.size()))) return key;
  // The failed decode leaves errors in the queue, which would otherwise show up in the message of
  // a later, unrelated failure.
  ERR_clear_error();
  // SEQUENCE { INTEGER 1, SEQUENCE { OID 1.3.101.112 }, OCTET STRING { OCTET STRING seed }, [1] key }
  static constexpr uint8_t kPrefix[] = {0x30, 0x51, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06, 0x03,
                                         0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
  constexpr size_t kSeedSize = 32;
  // The fixed shape adds up to 83 bytes: 16 of prefix, 32 of seed and 35 for the tagged public key
  // (3 of header and 32 of key). The prefix's second byte, 0x51, is 81, the length after the two
  // leading bytes. The seed therefore starts at offset 16.
  if (pkcs8.size() != 83 || !std::equal(std::begin(kPrefix), std::end(kPrefix), pkcs8.begin())) return nullptr;
  return EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, pkcs8.data() + sizeof kPrefix, kSeedSize);
}

enum class Side { server, client };

Result<std::shared_ptr<const LanTlsConfig>> build_lan_tls(Side side, const Bytes& certificate,
                                                          const Bytes& private_key_pkcs8,
                                                          std::shared_ptr<const PeerAcceptance> acceptance) {
  const std::string name = side == Side::server ? "server" : "client";
  // Errors left by earlier work on this thread are dropped, so that a failure text names this
  // build's errors.
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(side == Side::server ? TLS_server_method() : TLS_client_method());
  if (raw == nullptr) return fail("LAN " + name + " TLS versions: " + openssl_error_text());
  // From here the context owns `raw`.
  boost::asio::ssl::context context(raw);
  if (SSL_CTX_set_min_proto_version(raw, TLS1_3_VERSION) != 1 || SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1 ||
      SSL_CTX_set_ciphersuites(raw, kSuites) != 1 || SSL_CTX_set1_groups_list(raw, kGroups) != 1 ||
      SSL_CTX_set1_sigalgs_list(raw, kSignatureSchemes) != 1) {
    return fail("LAN " + name + " TLS versions: " + openssl_error_text());
  }
  const unsigned char* cert_cursor = certificate.data();
  X509* cert = d2i_X509(nullptr, &cert_cursor, static_cast<long>(certificate.size()));
  EVP_PKEY* key = read_private_key(private_key_pkcs8);
  // The order matters: the key is checked against the certificate already installed, and the short
  // circuit keeps a null certificate or key away from OpenSSL.
  const bool installed = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(raw, cert) == 1 &&
                         SSL_CTX_use_PrivateKey(raw, key) == 1 && SSL_CTX_check_private_key(raw) == 1;
  // The context took its own references on success, so these are released on both paths; both free
  // functions accept null.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!installed) return fail("LAN " + name + " certificate/key rejected: " + openssl_error_text());
  if (acceptance == nullptr) return fail("LAN " + name + " certificate/key rejected: no peer acceptance");
  // A server asks for a client certificate but accepts its absence unless the second flag is set.
  // A client needs no such flag, as the flag has no effect on that side.
  const int mode = side == Side::server ? SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT : SSL_VERIFY_PEER;
  SSL_CTX_set_verify(raw, mode, nullptr);
  // The context stores a bare pointer. The returned configuration holds the shared pointer that
  // keeps the target alive, so it must outlive the handshakes made with this context.
  SSL_CTX_set_cert_verify_callback(raw, check_peer_leaf, const_cast<PeerAcceptance*>(acceptance.get()));
  return std::shared_ptr<const LanTlsConfig>(std::make_shared<LanTlsConfig>(std::move(context), std::move(acceptance)));
}

}  // namespace

Result<std::shared_ptr<const LanTlsConfig>> build_lan_server_tls(const Bytes& certificate, const Bytes& private_key_pkcs8,
                                                                 std::shared_ptr<const PeerAcceptance> acceptance) {
  return build_lan_tls(Side::server, certificate, private_key_pkcs8, std::move(acceptance));
}

Result<std::shared_ptr<const LanTlsConfig>> build_lan_client_tls(const Bytes& certificate, const Bytes& private_key_pkcs8,
                                                                 std::shared_ptr<const PeerAcceptance> acceptance) {
  return build_lan_tls(Side::client, certificate, private_key_pkcs8, std::move(acceptance));
}

// OpenSSL starts a connection with X509_V_OK, so an empty answer also covers a handshake that
// ended before a certificate was checked; it is no proof that a peer was accepted.
std::string lan_tls_verify_failure(const SSL* ssl) {
  if (ssl == nullptr) return {};
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return {};
  return X509_verify_cert_error_string(result);
}

}  // namespace pos
