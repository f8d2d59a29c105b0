#pragma once
// The tenant PKI's encodings: Base64 of its own rules, a reader of DER elements, and a reader of
// X.509 certificates by position and shape, with their validity times and the terminal's identity
// URI. Failures are the texts callers pass on unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pos {

using Bytes = std::vector<uint8_t>;

// White space anywhere is ignored, padding is optional and unused low bits need not be zero.
Result<Bytes> pki_base64_decode(std::string_view text);
// Standard Base64 with "=" padding (the length is a multiple of four).
std::string pki_base64_encode(const Bytes& bytes);

struct DerElement {
  uint8_t tag = 0;
  Bytes content;
  Bytes element;  // identifier, length octets and content, as in the input
  size_t next_offset = 0;
};

Result<DerElement> read_der_element(const Bytes& buffer, size_t offset);
// The elements laid one after another from offset 0 to the end of `buffer`.
Result<std::vector<DerElement>> read_der_elements(const Bytes& buffer);

struct ParsedCertificate {
  Bytes to_be_signed;
  Bytes signature;
  std::string issuer_common_name;
  std::string subject_common_name;
  Bytes public_key;
  std::optional<std::string> identity_uri;  // the last URI of subjectAltName
  int64_t not_before_ms = 0;
  int64_t not_after_ms = 0;
  bool is_ca = false;
};

// Reads positions and shapes only: tags of the walked structures and algorithm ids are not checked,
// and nothing here verifies a signature.
Result<ParsedCertificate> parse_der_certificate(const Bytes& der);
// The first common name of a Name's content octets; empty when there is none.
Result<std::string> der_common_name(const Bytes& name_content);
// A UTCTime's content octets as Unix milliseconds; the GeneralizedTime form is refused.
Result<int64_t> parse_der_time(const Bytes& content);

struct TerminalIdentity {
  std::string tenant_id;
  std::string branch_id;
  std::string terminal_id;
  bool operator==(const TerminalIdentity&) const = default;
};

// "pos://tenant/{tenant}/branch/{branch}/terminal/{terminal}"; none for any other shape.
std::optional<TerminalIdentity> parse_identity_uri(std::string_view uri);

}  // namespace pos
