#pragma once
// A tenant certificate authority for the LAN tests: an Ed25519 CA that issues terminal
// certificates through OpenSSL's X509 API, with the odd shapes the readers must cope with.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lan/pki/pki_encoding.h"

namespace pos::test {

struct TerminalCertRequest {
  std::string tenant_id = "t1";
  std::string branch_id = "b1";
  std::string terminal_id = "x";
  int64_t not_before_unix_s = 1'700'000'000;  // years 1950..2049 are written as UTCTime, others
  int64_t not_after_unix_s = 1'900'000'000;   // as GeneralizedTime
  std::vector<std::string> extra_uris;        // subjectAltName URIs after the identity URI
  bool identity = true;                      // false: no identity URI (no subjectAltName without extras)
  bool critical_alt_names = false;
  bool ca = false;                           // basicConstraints cA
  bool version_1 = false;                    // no version element and no extensions
  std::optional<pos::Bytes> subject_key;     // raw Ed25519 public key; a fresh key when unset
};

class LanTestCa {
 public:
  explicit LanTestCa(std::string common_name = "Tenant CA");
  ~LanTestCa();
  LanTestCa(const LanTestCa&) = delete;
  LanTestCa& operator=(const LanTestCa&) = delete;

  pos::Bytes public_key() const;
  pos::Bytes certificate_der() const;  // the CA's own self-signed certificate
  // A terminal certificate in DER, signed by this CA.
  pos::Bytes issue(const TerminalCertRequest& request) const;
  // The CA key's Ed25519 signature over `message` (a roster's signed text).
  pos::Bytes sign(std::string_view message) const;

  static std::string identity_uri(const TerminalCertRequest& request);
  static std::string to_pem(const pos::Bytes& der);
  // The to-be-signed part as OpenSSL encodes it again.
  static pos::Bytes reencoded_tbs(const pos::Bytes& der);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pos::test
