/*
 * Words the refusals of a peer's certificate, describes an acceptance for the log, and runs the
 * check the acceptance carries. accept_peer_certificate fetches the roster, then passes it with
 * the CA key, tenant, branch and time to `verify` and returns that verdict unchanged.
 */
#include "core/lan/transport/peer_identity.h"

namespace pos {
namespace {

// A text as a quoted literal, so a log line shows where it starts and ends.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Quotes and backslashes get a backslash, so a quote inside an id cannot be taken for the
    // closing one.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string format_peer_cert_error(const PeerCertError& error) {
  using Kind = PeerCertError::Kind;
  switch (error.kind) {
    case Kind::NotSignedByTenantCa: return "certificate is not signed by the tenant CA";
    case Kind::Expired: return "certificate has expired";
    case Kind::NotYetValid: return "certificate is not yet valid";
    case Kind::NoIdentity: return "certificate carries no pos:// identity";
    case Kind::TenantMismatch: return "certificate tenant does not match this terminal";
    case Kind::BranchMismatch: return "certificate branch does not match this terminal";
    case Kind::NotInRoster: return "terminal is not in the current signed roster";
    case Kind::Malformed: return "certificate malformed: " + error.detail;
  }
  return "certificate malformed: " + error.detail;
}

std::string describe(const PeerAcceptance& acceptance) {
  return "PeerAcceptance { tenant_id: " + quoted(acceptance.tenant_id) + ", branch_id: " + quoted(acceptance.branch_id) +
         ", .. }";
}

PeerVerdict accept_peer_certificate(const PeerAcceptance& acceptance, const Bytes& certificate, int64_t now_ms) {
  // Tested before the roster is read, since calling through a null function pointer is undefined.
  if (acceptance.verify == nullptr) return PeerCertError{PeerCertError::Kind::Malformed, "no certificate check"};
  // An empty std::function throws when called, so without a source the check is given an empty
  // roster.
  const std::vector<std::string> roster = acceptance.roster_source ? acceptance.roster_source() : std::vector<std::string>{};
  return acceptance.verify(certificate, acceptance.ca_public_key, acceptance.tenant_id, acceptance.branch_id, roster,
                           now_ms);
}

}  // namespace pos
