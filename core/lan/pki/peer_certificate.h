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
#include "core/lan/transport/peer_identity.h"

namespace pos {

// The steps run in a fixed order and the first failure decides; every comparison is byte for byte.
// `now_ms` counts as inside the validity at both of its ends.
std::variant<PeerIdentity, PeerCertError> verify_peer_certificate(const Bytes& certificate, const Bytes& ca_public_key,
                                                                  const std::string& tenant_id,
                                                                  const std::string& branch_id,
                                                                  const std::vector<std::string>& roster_terminal_ids,
                                                                  int64_t now_ms);

// "LAN certificate is not enrolled yet" without a usable LAN PKI state, or the Base64 text of a
// CA key that does not decode.
Result<std::shared_ptr<const PeerAcceptance>> build_peer_acceptance(const std::filesystem::path& scope);

}  // namespace pos
