/*
 * Converts the till's LAN key and certificate state to and from JSON and loads it from the
 * document store. The reader takes an object with named members or an array in the order of
 * kFields, and both forms go through read_field. The writer produces the object form, which
 * load_lan_pki_state reads back through the same reader.
 */
#include "core/lan/pki/lan_pki_state.h"

#include <array>
#include <limits>

#include "core/local_db/document_layer.h"

namespace pos {
namespace {

// The order is a contract: a position here is the index in an array document and the case number
// in read_field. Moving a name without its case would put values into the wrong members.
constexpr std::array<const char*, 10> kFields{"tenantId",      "branchId",    "terminalId", "privateKeyPkcs8",
                                              "certificate",   "caCertificate", "caPublicKey", "fingerprint",
                                              "notBefore",     "notAfter"};

Status read_text(const Json& value, const char* field, std::string& out) {
  if (!value.is_string()) return fail(std::string("invalid type for `") + field + "`, expected a string");
  out = value.get<std::string>();
  return {};
}

Status read_millis(const Json& value, const char* field, int64_t& out) {
  // A fraction or an unsigned value above 2^63 - 1 is refused, because the conversion below could
  // not keep it.
  const bool fits = value.is_number_integer() &&
                    (!value.is_number_unsigned() ||
                     value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!fits) return fail(std::string("invalid type for `") + field + "`, expected i64");
  out = value.get<int64_t>();
  return {};
}

// Field `index` of the declared order from `value`.
Status read_field(LanPkiState& state, size_t index, const Json& value) {
  const char* field = kFields[index];
  switch (index) {
    case 0: return read_text(value, field, state.tenant_id);
    case 1: return read_text(value, field, state.branch_id);
    case 2: return read_text(value, field, state.terminal_id);
    case 3: return read_text(value, field, state.private_key_pkcs8);
    case 4: return read_text(value, field, state.certificate);
    case 5: return read_text(value, field, state.ca_certificate);
    case 6: return read_text(value, field, state.ca_public_key);
    case 7: return read_text(value, field, state.fingerprint);
    case 8: return read_millis(value, field, state.not_before);
    // Takes index 9, notAfter; both callers stay below kFields.size(), so no larger index arrives.
    default: return read_millis(value, field, state.not_after);
  }
}

}  // namespace

Result<LanPkiState> read_lan_pki_state(const Json& value) {
  LanPkiState state;
  if (value.is_array()) {
    // With no names to go by, only the exact count is accepted: an array of 9 fails before a field
    // is read.
    if (value.size() != kFields.size()) return fail("invalid length " + std::to_string(value.size()) + ", expected 10");
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (Status read = read_field(state, i, value[i]); !read.ok()) return std::move(read).error();
    }
    return state;
  }
  if (!value.is_object()) return fail("invalid type, expected struct LanPkiState");
  // Walks the expected names rather than the document's members, so extra members are ignored and
  // the first problem in kFields order is the one reported.
  for (size_t i = 0; i < kFields.size(); ++i) {
    auto member = value.find(kFields[i]);
    if (member == value.end()) return fail(std::string("missing field `") + kFields[i] + "`");
    if (Status read = read_field(state, i, *member); !read.ok()) return std::move(read).error();
  }
  return state;
}

// The names must stay equal to those in kFields; a renamed member would make the reader refuse the
// saved document as missing a field.
Json lan_pki_state_json(const LanPkiState& state) {
  return Json{{"tenantId", state.tenant_id},
              {"branchId", state.branch_id},
              {"terminalId", state.terminal_id},
              {"privateKeyPkcs8", state.private_key_pkcs8},
              {"certificate", state.certificate},
              {"caCertificate", state.ca_certificate},
              {"caPublicKey", state.ca_public_key},
              {"fingerprint", state.fingerprint},
              {"notBefore", state.not_before},
              {"notAfter", state.not_after}};
}

// An unreadable, absent or malformed document looks the same to the caller: no state. In enrolment
// that leads to a new terminal key.
std::optional<LanPkiState> load_lan_pki_state(const std::filesystem::path& scope) {
  Result<std::optional<Json>> document = read_document(scope, kLanPkiDocumentKey);
  if (!document.ok() || !document->has_value()) return std::nullopt;
  Result<LanPkiState> state = read_lan_pki_state(**document);
  // An empty key or certificate parses but counts as not enrolled; the other texts may be empty.
  if (!state.ok() || state->private_key_pkcs8.empty() || state->certificate.empty()) return std::nullopt;
  return std::move(state).value();
}

}  // namespace pos
