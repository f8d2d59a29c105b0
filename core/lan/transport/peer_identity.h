#pragma once
// Who is at the other end of a LAN connection: the verified identity of a peer till, the refusals
// of its certificate, and what the certificate check of both TLS ends holds. The check itself is
// the PKI module's (verify_peer_certificate, core/lan/pki/peer_certificate.h), which fills the
// acceptance's `verify` when it builds one.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pos {

using Bytes = std::vector<uint8_t>;

// Why a peer's certificate was refused.
struct PeerCertError {
  enum class Kind { NotSignedByTenantCa, Expired, NotYetValid, NoIdentity, TenantMismatch, BranchMismatch, NotInRoster, Malformed };
  Kind kind = Kind::Malformed;
  std::string detail;  // the reader's text, for Malformed
};

class PeerIdentity;
using PeerVerdict = std::variant<PeerIdentity, PeerCertError>;

// The verified identity of a peer; made only by verify_peer_certificate.
class PeerIdentity {
 public:
  const std::string& tenant_id() const { return tenant_id_; }
  const std::string& branch_id() const { return branch_id_; }
  const std::string& terminal_id() const { return terminal_id_; }
  bool operator==(const PeerIdentity&) const = default;

 private:
  PeerIdentity(std::string tenant_id, std::string branch_id, std::string terminal_id)
      : tenant_id_(std::move(tenant_id)), branch_id_(std::move(branch_id)), terminal_id_(std::move(terminal_id)) {}
  friend std::variant<PeerIdentity, PeerCertError> verify_peer_certificate(const Bytes&, const Bytes&,
                                                                         const std::string&, const std::string&,
                                                                         const std::vector<std::string>&, int64_t);

  std::string tenant_id_;
  std::string branch_id_;
  std::string terminal_id_;
};

std::string format_peer_cert_error(const PeerCertError& error);

// The check of a peer's leaf certificate against the tenant CA key, tenant, branch, roster ids
// and Unix ms: verify_peer_certificate's shape.
using PeerCertificateCheck = PeerVerdict (*)(const Bytes& certificate, const Bytes& ca_public_key,
                                             const std::string& tenant_id, const std::string& branch_id,
                                             const std::vector<std::string>& roster_terminal_ids, int64_t now_ms);

// What the certificate verifiers of every LAN connection hold and hand to the check. Shared by
// every connection; the roster is read anew on each call, so a newly adopted roster counts at the
// next handshake.
struct PeerAcceptance {
  Bytes ca_public_key;
  std::string tenant_id;
  std::string branch_id;
  // This till's own terminal: a connection whose peer presents it is this till talking to itself.
  std::string own_terminal_id;
  std::function<std::vector<std::string>()> roster_source;  // safe to call from many threads at once
  PeerCertificateCheck verify = nullptr;                     // none refuses every certificate
};

// For logs: the type, tenant and branch; never the CA key.
std::string describe(const PeerAcceptance& acceptance);

// The peer's identity from its leaf certificate (DER) at `now_ms` (Unix ms), against the roster
// read now.
PeerVerdict accept_peer_certificate(const PeerAcceptance& acceptance, const Bytes& certificate, int64_t now_ms);

}  // namespace pos
