#pragma once
// The till's LAN identity, kept whole as the document "lan_pki": its terminal key, the certificate
// the tenant CA issued for it and the CA's own certificate and key. Only enrolment writes it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

inline constexpr const char* kLanPkiDocumentKey = "lan_pki";

struct LanPkiState {
  std::string tenant_id;
  std::string branch_id;
  std::string terminal_id;
  std::string private_key_pkcs8;  // Base64 of the PKCS#8 document
  std::string certificate;        // Base64 DER, as the cloud returned it
  std::string ca_certificate;     // Base64 DER, as the cloud returned it
  std::string ca_public_key;      // Base64 of the CA certificate's 32-octet key
  std::string fingerprint;        // the cloud's text, never computed here
  int64_t not_before = 0;         // Unix ms
  int64_t not_after = 0;          // Unix ms
};

// An object (unknown members ignored) or an array of the ten fields in declared order; every field
// is required.
Result<LanPkiState> read_lan_pki_state(const Json& value);
Json lan_pki_state_json(const LanPkiState& state);

// The stored state; none when there is no document, it does not read, or its key or certificate
// is empty.
std::optional<LanPkiState> load_lan_pki_state(const std::filesystem::path& scope);

}  // namespace pos
