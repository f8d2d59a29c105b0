#pragma once
// The branch roster the cloud signs with the tenant CA key: the terminals of one branch's cluster
// under an epoch that only grows. A roster is adopted only when its signature verifies, it names
// this till's tenant and branch and its epoch is newer than every stored one; adopted rosters are
// kept in lan_roster, and the newest decides which peers are accepted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/pki/pki_encoding.h"

namespace pos {

struct RosterTerminal {
  std::string terminal_id;
  std::string cert_fingerprint;
};

struct SignedRoster {
  std::string tenant_id;
  std::string branch_id;
  int64_t roster_epoch = 0;
  std::string signed_at;
  std::string signature;  // "ed25519:" and the Base64 signature
  std::vector<RosterTerminal> terminals;  // document order
};

// The newest stored roster's terminal ids in document order, and its epoch.
struct CurrentRoster {
  std::vector<std::string> terminal_ids;
  int64_t roster_epoch = 0;
};

// The first missing or mistyped member, in a fixed order, as "roster: missing '<key>'" (or
// "roster: terminal missing '<key>'" for an entry).
Result<SignedRoster> parse_signed_roster(const Json& document);
// "pos-lan-roster:v1|{tenant}|{branch}|{epoch}|{signedAt}|" and the "{id}={fingerprint}" entries in
// byte order joined by ",".
std::string roster_signing_text(const SignedRoster& roster);
bool verify_roster_signature(const SignedRoster& roster, const Bytes& ca_public_key);

// True when adopted and stored, false when not newer than the stored rosters (nothing stored), or
// the reason it was refused.
Result<bool> adopt_signed_roster(const std::filesystem::path& scope, const Json& document, const Bytes& ca_public_key,
                                 const std::string& tenant_id, const std::string& branch_id);

// The reads never fail: 0, none or an empty list stand for no usable roster.
int64_t current_roster_epoch(const std::filesystem::path& scope);
std::optional<SignedRoster> load_latest_roster(const std::filesystem::path& scope);
std::optional<Json> latest_roster_document(const std::filesystem::path& scope);
std::optional<CurrentRoster> load_current_roster(const std::filesystem::path& scope);
std::vector<std::string> current_roster_terminal_ids(const std::filesystem::path& scope);

}  // namespace pos
