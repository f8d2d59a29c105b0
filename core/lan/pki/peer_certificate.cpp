/*
 * Decides whether another till's certificate is accepted and bundles what that decision needs.
 * build_peer_acceptance copies the CA key, tenant, branch and own terminal id from the stored
 * state and adds a roster callback and a pointer to verify_peer_certificate, which itself touches
 * no storage. The check yields either a PeerIdentity or the first failure.
 */
#include "core/lan/pki/peer_certificate.h"

#include <algorithm>

#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/pki/terminal_key.h"

namespace pos {
namespace {

PeerCertError refused(PeerCertError::Kind kind) { return PeerCertError{kind, {}}; }

}  // namespace

std::variant<PeerIdentity, PeerCertError> verify_peer_certificate(const Bytes& certificate, const Bytes& ca_public_key,
                                                                  const std::string& tenant_id,
                                                                  const std::string& branch_id,
                                                                  const std::vector<std::string>& roster_terminal_ids,
                                                                  int64_t now_ms) {
  using Kind = PeerCertError::Kind;
  Result<ParsedCertificate> parsed = parse_der_certificate(certificate);
  if (!parsed.ok()) return PeerCertError{Kind::Malformed, parsed.error().message};
  // Only an Ed25519 signature by the tenant CA counts, whatever algorithm the certificate names.
  const std::string_view signed_part(reinterpret_cast<const char*>(parsed->to_be_signed.data()),
                                     parsed->to_be_signed.size());
  // The signature covers the octets of the signed element exactly as received, so they are passed
  // on without re-encoding. Dates and identity are judged only after this step.
  if (!ed25519_verify(ca_public_key, signed_part, parsed->signature)) return refused(Kind::NotSignedByTenantCa);
  // With an end of 5000, a clock of 5000 still passes and 5001 is Expired.
  if (parsed->not_after_ms < now_ms) return refused(Kind::Expired);
  if (now_ms < parsed->not_before_ms) return refused(Kind::NotYetValid);
  // A certificate without a URI and one whose URI has another shape both end as NoIdentity.
  std::optional<TerminalIdentity> identity =
      parsed->identity_uri ? parse_identity_uri(*parsed->identity_uri) : std::nullopt;
  if (!identity) return refused(Kind::NoIdentity);
  if (identity->tenant_id != tenant_id) return refused(Kind::TenantMismatch);
  if (identity->branch_id != branch_id) return refused(Kind::BranchMismatch);
  // Membership is the terminal id alone: the listed fingerprint is the cloud's and is never compared.
  if (std::find(roster_terminal_ids.begin(), roster_terminal_ids.end(), identity->terminal_id) ==
      roster_terminal_ids.end()) {
    return refused(Kind::NotInRoster);
  }
  return PeerIdentity(std::move(identity->tenant_id), std::move(identity->branch_id),
                      std::move(identity->terminal_id));
}

Result<std::shared_ptr<const PeerAcceptance>> build_peer_acceptance(const std::filesystem::path& scope) {
  std::optional<LanPkiState> pki = load_lan_pki_state(scope);
  if (!pki) return fail("LAN certificate is not enrolled yet");
  Result<Bytes> ca_key = pki_base64_decode(pki->ca_public_key);
  if (!ca_key.ok()) return std::move(ca_key).error();
  auto acceptance = std::make_shared<PeerAcceptance>();
  acceptance->ca_public_key = std::move(ca_key).value();
  acceptance->tenant_id = pki->tenant_id;
  acceptance->branch_id = pki->branch_id;
  acceptance->own_terminal_id = pki->terminal_id;
  // The scope is captured by value because the callback outlives this call. The roster is read
  // when the callback runs, so a newly adopted one counts without rebuilding the acceptance.
  acceptance->roster_source = [scope]() { return current_roster_terminal_ids(scope); };
  acceptance->verify = &verify_peer_certificate;
  return std::shared_ptr<const PeerAcceptance>(std::move(acceptance));
}

}  // namespace pos
