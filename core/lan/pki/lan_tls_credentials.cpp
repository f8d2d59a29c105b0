/*
 * Turns the stored LAN identity into TLS material. load_lan_server_credentials decodes the
 * certificate and key and pairs them with the peer acceptance; load_lan_client_tls builds on that
 * same bundle, so both ends use one certificate and one peer check.
 */
#include "core/lan/pki/lan_tls_credentials.h"

#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/peer_certificate.h"
#include "core/lan/pki/pki_encoding.h"

namespace pos {

Result<LanServerCredentials> load_lan_server_credentials(const std::filesystem::path& scope) {
  std::optional<LanPkiState> pki = load_lan_pki_state(scope);
  if (!pki) return fail("LAN certificate is not enrolled yet");
  // A text that does not decode ends the load with the decoder's own message, so callers never get
  // a half-filled bundle.
  Result<Bytes> certificate = pki_base64_decode(pki->certificate);
  if (!certificate.ok()) return std::move(certificate).error();
  Result<Bytes> key = pki_base64_decode(pki->private_key_pkcs8);
  if (!key.ok()) return std::move(key).error();
  Result<std::shared_ptr<const PeerAcceptance>> acceptance = build_peer_acceptance(scope);
  if (!acceptance.ok()) return std::move(acceptance).error();
  return LanServerCredentials{std::move(certificate).value(), std::move(key).value(), std::move(acceptance).value()};
}

Result<std::shared_ptr<const LanTlsConfig>> load_lan_client_tls(const std::filesystem::path& scope) {
  Result<LanServerCredentials> credentials = load_lan_server_credentials(scope);
  if (!credentials.ok()) return std::move(credentials).error();
  return build_lan_client_tls(credentials->certificate, credentials->private_key_pkcs8, credentials->acceptance);
}

}  // namespace pos
