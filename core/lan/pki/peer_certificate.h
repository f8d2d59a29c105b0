#pragma once
// The check every till runs on another till's leaf certificate in place of a general X.509 path
// check: signed by the tenant CA key this till received at enrolment, in date, naming a terminal of
// the same tenant and branch, and that terminal listed in the roster this till holds now.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/result.h"
#include "core/lan/pki/pki_encoding.h"

namespace pos {

// Why a peer's certificate was refused.
struct PeerCertError {
  enum class Kind { NotSignedByTenantCa, Expired, NotYetValid, NoIdentity, TenantMismatch, BranchMismatch, NotInRoster, Malformed };
  Kind kind = Kind::Malformed;
  std::string detail;  // the reader's text, for Malformed
};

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

// The steps run in a fixed order and the first failure decides; every comparison is byte for byte.
// `now_ms` counts as inside the validity at both of its ends.
std::variant<PeerIdentity, PeerCertError> verify_peer_certificate(const Bytes& certificate, const Bytes& ca_public_key,
                                                                  const std::string& tenant_id,
                                                                  const std::string& branch_id,
                                                                  const std::vector<std::string>& roster_terminal_ids,
                                                                  int64_t now_ms);

// What the certificate verifiers of every LAN connection hold and hand to the check. Shared by
// every connection; the roster is read anew on each call, so a newly adopted roster counts at the
// next handshake.
struct PeerAcceptance {
  Bytes ca_public_key;
  std::string tenant_id;
  std::string branch_id;
  std::function<std::vector<std::string>()> roster_source;  // safe to call from many threads at once
};

// "LAN certificate is not enrolled yet" without a usable LAN PKI state, or the Base64 text of a
// CA key that does not decode.
Result<std::shared_ptr<const PeerAcceptance>> build_peer_acceptance(const std::filesystem::path& scope);

// For logs: the type, tenant and branch; never the CA key.
std::string describe(const PeerAcceptance& acceptance);

}  // namespace pos
