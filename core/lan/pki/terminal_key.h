#pragma once
// The till's Ed25519 key in its PKCS#8 storage form, the signed enrolment request that carries
// its public key to the tenant CA, and the signature check peers and the roster use.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/lan/pki/pki_encoding.h"

namespace pos {

// A loaded key pair. The seed is wiped when the key goes away.
class TerminalKey {
 public:
  TerminalKey(const std::array<uint8_t, 32>& seed, const std::array<uint8_t, 32>& public_key);
  TerminalKey(const TerminalKey& other) = default;
  TerminalKey& operator=(const TerminalKey& other) = default;
  ~TerminalKey();

  const std::array<uint8_t, 32>& seed() const { return seed_; }
  Bytes public_key() const { return Bytes(public_key_.begin(), public_key_.end()); }

 private:
  std::array<uint8_t, 32> seed_;
  std::array<uint8_t, 32> public_key_;
};

struct GeneratedTerminalKey {
  Bytes pkcs8;  // the 83-octet document that carries the public key
  Bytes public_key;
};

// A new key from the system random source, written in the 83-octet PKCS#8 form.
Result<GeneratedTerminalKey> generate_terminal_key();
// An Ed25519 PKCS#8 document of version 1 (seed only) or 2; a version 2 document's public key must
// be its seed's.
Result<TerminalKey> load_terminal_key(const Bytes& pkcs8);

struct EnrolmentProof {
  std::string public_key;  // Base64 of the 32-octet key
  std::string proof;       // Base64 of the signature over the enrolment signing text
};

// Signs "pos-lan-csr:v1|{tenant}|{branch}|{terminal}|{public key text}".
Result<EnrolmentProof> sign_enrolment_request(const TerminalKey& key, std::string_view tenant_id,
                                              std::string_view branch_id, std::string_view terminal_id);

// RFC 8032 Ed25519: false for a key or signature of the wrong size as for a wrong signature.
bool ed25519_verify(const Bytes& public_key, std::string_view message, const Bytes& signature);

}  // namespace pos
