/*
 * Obtains the till's LAN certificate from the cloud and stores it with its key.
 * enroll_lan_certificate drives the steps: cloud context and tenant, terminal key, signed proof,
 * request, checks on the reply, one document write, then the roster. The tenant, branch and
 * terminal ids run through all of it: they decide whether the stored key is reused, are signed
 * into the proof, must match the issued certificate's identity and are saved beside the key.
 * Nothing is written to the state document until each check on the certificates has passed.
 */
#include "core/lan/pki/lan_enrolment.h"

#include <limits>

#include "core/api_runtime/request_context.h"
#include "core/cloud/cloud_senders.h"
#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/pki_encoding.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/pki/terminal_key.h"
#include "core/lan/transport/branch_lan_url.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/document_layer.h"
#include "core/sync/cloud_senders.h"
#include "core/sync/sync_runtime.h"

namespace pos {
namespace {

constexpr const char* kNoCloudText = "POS API URL is not configured";
constexpr const char* kCertificateMismatch = "enroll response certificate does not match this terminal: ";

Status invalid_member(const char* key, const char* expected) {
  return fail(std::string("invalid type for `") + key + "`, expected " + expected);
}

// Sets out only on success. A missing member and one of the wrong type give different texts.
Status read_text(const Json& object, const char* key, std::string& out) {
  auto member = object.find(key);
  if (member == object.end()) return fail(std::string("missing field `") + key + "`");
  if (!member->is_string()) return invalid_member(key, "a string");
  out = member->get<std::string>();
  return {};
}

Status read_millis(const Json& object, const char* key, int64_t& out) {
  auto member = object.find(key);
  if (member == object.end()) return fail(std::string("missing field `") + key + "`");
  // Fractions fail the integer test. An unsigned value is compared with the int64 maximum first,
  // so 9223372036854775807 is accepted and 9223372036854775808 is refused rather than wrapped to a
  // negative time.
  const bool fits = member->is_number_integer() &&
                    (!member->is_number_unsigned() ||
                     member->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!fits) return invalid_member(key, "i64");
  out = member->get<int64_t>();
  return {};
}

std::string key_text(const Bytes& pkcs8) { return pki_base64_encode(pkcs8); }

// The stored key when the state is this terminal's and its key still loads; else a new one. A
// stored key that decodes but does not load would fail every enrolment, and only enrolment
// rewrites the state, so it is replaced like one that does not decode.
Result<Bytes> terminal_key_document(const ApiState& state, const std::string& tenant_id, const CloudContext& context) {
  // Comes back empty also when the document cannot be read or lacks a key or certificate. All
  // three ids must match, so a till moved to another branch gets a new key.
  std::optional<LanPkiState> stored = load_lan_pki_state(state.data_dir);
  if (stored && stored->tenant_id == tenant_id && stored->branch_id == context.branch_id &&
      stored->terminal_id == context.register_id) {
    Result<Bytes> document = pki_base64_decode(stored->private_key_pkcs8);
    if (document.ok()) {
      // Loaded here only as a test; the caller gets the document and loads it again for signing,
      // since it also needs the bytes to store.
      if (load_terminal_key(*document).ok()) return std::move(document).value();
      log_lan_info(state.data_dir, "stored LAN terminal key was unusable; a new key was made");
    }
  }
  // The new key is not saved here. It reaches the store only together with its certificate, so a
  // failed enrolment drops it and the next attempt starts again from the stored state.
  Result<GeneratedTerminalKey> generated = generate_terminal_key();
  if (!generated.ok()) return std::move(generated).error();
  return std::move(generated->pkcs8);
}

// The issued certificate must be this terminal's before it is stored: one for another key or
// terminal would be reported as enrolled while every LAN handshake fails until the next renewal.
Status check_issued_certificate(const std::string& certificate, const Bytes& public_key, const Bytes& ca_key,
                                const std::string& tenant_id, const CloudContext& context) {
  auto mismatch = [](const std::string& check) { return fail(kCertificateMismatch + check); };
  if (certificate.empty()) return mismatch("the certificate is empty");
  Result<Bytes> der = pki_base64_decode(certificate);
  if (!der.ok()) return mismatch("the certificate is not base64: " + der.error().message);
  Result<ParsedCertificate> parsed = parse_der_certificate(*der);
  if (!parsed.ok()) return mismatch("the certificate did not parse: " + parsed.error().message);
  // The public key must equal the one whose private half signed the request; otherwise the till
  // could not prove possession of the certificate in a handshake.
  if (parsed->public_key != public_key) return mismatch("it certifies another key");
  // A missing URI and one that does not parse end the same way, as no identity.
  std::optional<TerminalIdentity> identity =
      parsed->identity_uri ? parse_identity_uri(*parsed->identity_uri) : std::nullopt;
  if (!identity) return mismatch("it carries no pos:// identity");
  if (*identity != TerminalIdentity{tenant_id, context.branch_id, context.register_id}) {
    return mismatch("it names another tenant, branch or terminal");
  }
  // A view of the bytes inside parsed, not a copy, so parsed must outlive the check. The signature
  // covers exactly this part of the certificate.
  const std::string_view signed_part(reinterpret_cast<const char*>(parsed->to_be_signed.data()),
                                     parsed->to_be_signed.size());
  // ca_key is taken from the CA certificate of the same reply, so this ties the reply's two
  // certificates together.
  if (!ed25519_verify(ca_key, signed_part, parsed->signature)) return mismatch("it is not signed by the CA key of the reply");
  return {};
}

}  // namespace

Result<EnrollCertResponse> read_enroll_cert_response(const Json& value) {
  if (!value.is_object()) return fail("invalid type, expected struct EnrollCertResponse");
  EnrollCertResponse reply;
  // All five reads run, left to right, before the loop looks at them, and the first failure in
  // that order is reported: with both certificate and notAfter missing, the text names
  // certificate.
  for (Status read : {read_text(value, "certificate", reply.certificate),
                      read_text(value, "caCertificate", reply.ca_certificate),
                      read_text(value, "fingerprint", reply.fingerprint),
                      read_millis(value, "notBefore", reply.not_before),
                      read_millis(value, "notAfter", reply.not_after)}) {
    if (!read.ok()) return std::move(read).error();
  }
  auto roster = value.find("roster");
  // An absent roster leaves the member null, the same as an explicit null, and enrolment then
  // skips adoption.
  if (roster != value.end()) reply.roster = *roster;
  return reply;
}

SyncResult<EnrollCertResponse> send_enroll_cert_request(const std::string& url, const std::string& bearer,
                                                        const std::string& terminal_id, const Json& body) {
  return send_cloud_request<EnrollCertResponse>("POST", url, bearer, terminal_id, body, read_enroll_cert_response);
}

Result<CloudContext> lan_cloud_context(const ApiState& state) {
  // The sync pointer is tested before its step is looked at; both gaps give the same text.
  if (state.sync == nullptr || !state.sync->steps.build_cloud_context) return fail(kNoCloudText);
  return state.sync->steps.build_cloud_context(state);
}

// Serves first enrolment and renewal alike, the difference being whether terminal_key_document
// finds a key to reuse. Failures up to and including the state write are returned, while a failed
// roster adoption is only logged.
Status enroll_lan_certificate(const ApiState& state) {
  Result<CloudContext> built = lan_cloud_context(state);
  if (!built.ok()) return std::move(built).error();
  CloudContext context = std::move(built).value();
  Result<std::string> tenant_id = current_tenant_id(state);
  if (!tenant_id.ok()) return std::move(tenant_id).error();

  Result<Bytes> pkcs8 = terminal_key_document(state, *tenant_id, context);
  if (!pkcs8.ok()) return std::move(pkcs8).error();
  Result<TerminalKey> key = load_terminal_key(*pkcs8);
  if (!key.ok()) return fail("stored terminal key is not a valid Ed25519 PKCS#8 document");
  // The proof carries the public key and a signature over the same three ids that the issued
  // certificate is later held against.
  Result<EnrolmentProof> proof = sign_enrolment_request(*key, *tenant_id, context.branch_id, context.register_id);
  if (!proof.ok()) return std::move(proof).error();

  const std::string url = branch_lan_url(context.pos_api_base_url, "enroll-cert");
  const Json body{{"branchId", context.branch_id},
                  {"terminalId", context.register_id},
                  {"publicKey", proof->public_key},
                  {"proof", proof->proof}};
  // The helper supplies the bearer and the payload for each send. The lambda captures url and
  // context by reference, so it must not outlive this call.
  SyncResult<EnrollCertResponse> sent = send_credentialed_cloud_request<EnrollCertResponse>(
      state, context, body, [&](const std::string& bearer, const std::optional<Json>& payload) {
        return send_enroll_cert_request(url, bearer, context.register_id, *payload);
      });
  if (!sent.ok()) return fail(format_sync_error(sent.error()));
  EnrollCertResponse reply = std::move(sent).value();

  // The CA certificate is read first because its public key is needed to check the issued one.
  Result<Bytes> ca_der = pki_base64_decode(reply.ca_certificate);
  if (!ca_der.ok()) return fail("enroll response CA certificate is not base64: " + ca_der.error().message);
  Result<ParsedCertificate> ca = parse_der_certificate(*ca_der);
  if (!ca.ok()) return fail("enroll response CA certificate did not parse: " + ca.error().message);
  if (Status checked = check_issued_certificate(reply.certificate, key->public_key(), ca->public_key, *tenant_id, context);
      !checked.ok()) {
    return checked;
  }

  // Holds the very key bytes that signed the proof, and the ids that the next run compares before
  // it reuses them.
  LanPkiState pki;
  pki.tenant_id = *tenant_id;
  pki.branch_id = context.branch_id;
  pki.terminal_id = context.register_id;
  pki.private_key_pkcs8 = key_text(*pkcs8);
  pki.certificate = reply.certificate;
  pki.ca_certificate = reply.ca_certificate;
  pki.ca_public_key = pki_base64_encode(ca->public_key);
  pki.fingerprint = reply.fingerprint;
  pki.not_before = reply.not_before;
  pki.not_after = reply.not_after;
  // Key and certificate go into one document, so a reader does not find a new key beside an old
  // certificate.
  if (Status written = write_document(state.data_dir, kLanPkiDocumentKey, lan_pki_state_json(pki)); !written.ok()) {
    return written;
  }

  // Comes after the write because the certificate is usable without the roster: a rejected roster
  // must not turn a finished enrolment into a failure.
  if (!reply.roster.is_null()) {
    Result<bool> adopted = adopt_signed_roster(state.data_dir, reply.roster, ca->public_key, *tenant_id, context.branch_id);
    if (!adopted.ok()) {
      log_lan_info(state.data_dir, "roster adoption from enrollment skipped: " + lan_outside_text(adopted.error().message));
    }
  }
  // The fingerprint is text from the reply, so it goes through lan_outside_text like other outside
  // text in the log.
  log_lan_info(state.data_dir, "LAN terminal certificate enrolled (" + lan_outside_text(reply.fingerprint) +
                                   ", valid until epoch ms " + std::to_string(reply.not_after) + ")");
  return {};
}

}  // namespace pos
