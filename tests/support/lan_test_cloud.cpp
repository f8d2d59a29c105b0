/*
 * Answers the branch-LAN, lease and sync-credential calls of a till from state held in memory. The
 * constructor registers one handler with the stub server; it parses a request, records it and then
 * picks an answer, first from the scripted replies and then from the built-in behaviour. Enrolment
 * checks the posted proof of key possession and has the test CA issue a certificate. The setters
 * and the handler share one State, whose changing fields are guarded by its mutex, so a test may
 * alter behaviour between requests.
 */
#include "tests/support/lan_test_cloud.h"

#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "core/lan/pki/pki_encoding.h"

namespace pos::testing_support {
namespace {

// A queued answer with its remaining uses. One queued with 0 never leaves the queue, so replies
// scripted after it for the same operation are not reached.
struct Scripted {
  StubReply reply;
  size_t remaining = 0;  // 0: every request
};

StubReply json_reply(unsigned status, const Json& body) { return stub_reply(status, body.dump()); }

// Returns -1 for a character that is not a hex digit, which percent_decoded uses to recognise a
// broken escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after the percent sign: "%41" becomes "A", while "%4" and
    // "%zz" are copied as they stand. Checking the length first keeps both lookups inside the
    // text.
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

// Matches on the text after the last marker, so whatever path comes before it is ignored. The
// remainder must match exactly and the method must fit; a GET on enroll-cert, for example, yields
// no operation and ends as 404.
std::optional<LanCloudOperation> operation_of(const std::string& method, const std::string& path) {
  auto after = [&](std::string_view marker) -> std::optional<std::string> {
    size_t at = path.rfind(marker);
    if (at == std::string::npos) return std::nullopt;
    return path.substr(at + marker.size());
  };
  if (auto lan = after("/branch-lan/")) {
    if (*lan == "enroll-cert" && method == "POST") return LanCloudOperation::enroll_cert;
    if (*lan == "roster" && method == "GET") return LanCloudOperation::roster;
    if (*lan == "directory" && method == "GET") return LanCloudOperation::directory_get;
    if (*lan == "directory" && method == "PUT") return LanCloudOperation::directory_put;
    if (*lan == "summary" && method == "POST") return LanCloudOperation::summary;
    if (*lan == "witness/vote" && method == "POST") return LanCloudOperation::witness_vote;
    if (*lan == "witness/attest" && method == "POST") return LanCloudOperation::witness_attest;
    return std::nullopt;
  }
  if (auto lease = after("/leases/")) {
    if (*lease == "request" && method == "POST") return LanCloudOperation::lease_request;
    if (*lease == "return" && method == "POST") return LanCloudOperation::lease_return;
    return std::nullopt;
  }
  if (path.ends_with("/sync/credential") && method == "GET") return LanCloudOperation::sync_credential;
  return std::nullopt;
}

std::string sha256_hex(const Bytes& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two digits per byte, high half first, so a SHA-256 digest gives 64 characters.
  for (unsigned i = 0; i < size; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return out;
}

// Key bytes OpenSSL does not accept give a null key and so false. The comparison with 1 matters
// because OpenSSL reports some errors as negative numbers, which would otherwise count as true.
bool proof_holds(const Bytes& public_key, const std::string& text, const Bytes& signature) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return key && context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), text.size()) == 1;
}

// A body that is not an object, a missing key and a value that is not a string all give an empty
// string, so callers need no checks of their own.
std::string text_of(const Json& body, const char* key) {
  auto found = body.is_object() ? body.find(key) : body.end();
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

Json signed_roster_document(const test::LanTestCa& ca, const std::string& tenant_id, const std::string& branch_id,
                            int64_t epoch, const std::vector<LanRosterEntry>& terminals, const std::string& signed_at) {
  std::vector<std::string> entries;
  Json listed = Json::array();
  for (const LanRosterEntry& terminal : terminals) {
    entries.push_back(terminal.terminal_id + "=" + terminal.cert_fingerprint);
    listed.push_back(Json{{"terminalId", terminal.terminal_id}, {"certFingerprint", terminal.cert_fingerprint}});
  }
  // The signed text uses sorted entries, while the terminals array keeps the caller's order. For
  // tenant t1, branch b1, epoch 3 and terminals b then a, the text ends in "|a=fp-a,b=fp-b" if
  // those are their fingerprints. A verifier has to sort the same way to rebuild it.
  std::sort(entries.begin(), entries.end());
  std::string text = "pos-lan-roster:v1|" + tenant_id + "|" + branch_id + "|" + std::to_string(epoch) + "|" + signed_at + "|";
  for (size_t i = 0; i < entries.size(); ++i) text += (i > 0 ? "," : "") + entries[i];
  return Json{{"tenantId", tenant_id},   {"branchId", branch_id},
              {"rosterEpoch", epoch},    {"signedAt", signed_at},
              {"terminals", listed},     {"signature", "ed25519:" + pki_base64_encode(ca.sign(text))}};
}

// The mutex guards the fields that change while the server runs. The options, the CA and the
// issued key are settled before the handler is registered, which is why ca() and issued_key() read
// without locking.
struct LanTestCloud::State {
  LanTestCloudOptions options;
  test::LanTestCa ca{"Tenant CA"};
  // The prefix has 14 characters, and 26 more make the 40 promised in the header.
  std::string issued_key = "lan-cloud-key-" + std::string(26, 'k');
  mutable std::mutex mutex;
  int64_t not_before_ms = 1'767'225'600'000;  // 2026-01-01
  int64_t not_after_ms = 1'798'761'600'000;   // 2027-01-01
  std::optional<Json> roster;
  std::function<void(Json&)> change_enrolment;
  std::vector<std::string> refused;
  std::map<LanCloudOperation, std::deque<Scripted>> scripts;
  std::vector<LanCloudRequest> requests;
  std::map<std::string, Json> directory;
  int64_t next_receipt = 1;
  int64_t next_lease = 1;
  bool lease_service_down = false;

  StubReply answer(const StubRequest& request);
  StubReply enroll(const LanCloudRequest& seen);
};

// Parsing needs no shared state and runs before the lock is taken. After that the order decides
// the answer: unknown path, scripted reply, sync credential, refused bearer, lease outage, then
// the normal operation.
StubReply LanTestCloud::State::answer(const StubRequest& request) {
  LanCloudRequest seen;
  seen.method = request.method;
  seen.target = request.target;
  const size_t question = request.target.find('?');
  // Without a question mark the position is npos, and substr then returns the whole target.
  const std::string path = request.target.substr(0, question);
  if (question != std::string::npos) {
    std::string_view rest = std::string_view(request.target).substr(question + 1);
    while (!rest.empty()) {
      std::string_view piece = rest.substr(0, rest.find('&'));
      // Drops the piece and its ampersand: for "a=1&b" that is 3 + 1 characters, leaving "b". The
      // last piece has no ampersand, so the count is capped at what is left. A name without an
      // equals sign gets an empty value, and a repeated name keeps its last one.
      rest.remove_prefix(std::min(rest.size(), piece.size() + 1));
      const size_t equals = piece.find('=');
      seen.query[percent_decoded(piece.substr(0, equals))] =
          equals == std::string_view::npos ? std::string() : percent_decoded(piece.substr(equals + 1));
    }
  }
  if (const std::string* auth = request.header("authorization"); auth && auth->starts_with("Bearer ")) {
    seen.bearer = auth->substr(7);
  }
  if (const std::string* terminal = request.header("x-pos-terminal-id")) seen.terminal_id = *terminal;
  seen.raw_body = request.inflated_body.empty() ? request.body : request.inflated_body;
  seen.body = seen.raw_body.empty() ? Json() : Json::parse(seen.raw_body, nullptr, false);
  // Text that fails to parse gives a discarded value instead of an exception; it becomes null
  // here, while raw_body still holds what arrived.
  if (seen.body.is_discarded()) seen.body = Json();
  seen.operation = operation_of(request.method, path);

  std::lock_guard lock(mutex);
  // Recorded before an answer is chosen, so requests that end in 404, 401 or 503 show up in
  // requests() too.
  requests.push_back(seen);
  if (!seen.operation) return json_reply(404, Json{{"error", "not_found"}});
  auto& queue = scripts[*seen.operation];
  if (!queue.empty()) {
    StubReply reply = queue.front().reply;
    // With times set to 2, the first request lowers the count to 1 and the second to 0, which
    // removes the entry. The reply was copied out beforehand because pop_front destroys it.
    if (queue.front().remaining > 0 && --queue.front().remaining == 0) queue.pop_front();
    return reply;
  }
  // Answered ahead of the refused-bearer check, so a till whose key was refused can still fetch
  // the issued one.
  if (*seen.operation == LanCloudOperation::sync_credential) {
    return json_reply(200, Json{{"token", issued_key}, {"version", 2}});
  }
  if (std::find(refused.begin(), refused.end(), seen.bearer) != refused.end()) {
    return json_reply(401, Json{{"error", "invalid_credential"}});
  }
  const bool lease_call =
      *seen.operation == LanCloudOperation::lease_request || *seen.operation == LanCloudOperation::lease_return;
  // Comes after the bearer check, so a refused bearer gets 401 even while the lease service is
  // down.
  if (lease_call && lease_service_down) return json_reply(503, Json{{"error", "service_unavailable"}});
  switch (*seen.operation) {
    case LanCloudOperation::enroll_cert: return enroll(seen);
    case LanCloudOperation::roster: return json_reply(200, Json{{"roster", roster.value_or(Json())}});
    case LanCloudOperation::directory_put: {
      Json entry = seen.body.is_object() ? seen.body : Json::object();
      // The stamp is the start of the certificate validity rather than the clock, which keeps
      // replies repeatable. A later PUT for the same terminal replaces its entry.
      entry["updatedAt"] = not_before_ms;
      directory[text_of(seen.body, "terminalId")] = entry;
      return json_reply(200, Json{{"ok", true}});
    }
    case LanCloudOperation::directory_get: {
      Json peers = Json::array();
      for (const auto& [id, entry] : directory) peers.push_back(entry);
      return json_reply(200, Json{{"peers", peers}});
    }
    case LanCloudOperation::summary: return json_reply(200, Json{{"ok", true}});
    case LanCloudOperation::witness_vote: return json_reply(200, Json{{"granted", false}, {"reason", "no witness here"}});
    case LanCloudOperation::witness_attest: return json_reply(200, Json{{"ok", false}, {"reason", "no witness here"}});
    case LanCloudOperation::lease_request: {
      // Blocks follow one another without gaps and hold at least one number. With the default size
      // the first grant is 1 to 100; a request for a blockSize of 20 then gets 101 to 120, and the
      // counter moves to 121.
      int64_t block = std::max<int64_t>(1, options.receipt_block_size);
      if (seen.body.is_object() && seen.body.contains("blockSize") && seen.body["blockSize"].is_number_integer()) {
        block = std::max<int64_t>(1, seen.body["blockSize"].get<int64_t>());
      }
      Json grant{{"leaseId", "cloud-lease-" + std::to_string(next_lease++)},
                 {"rangeStart", next_receipt},
                 {"rangeEnd", next_receipt + block - 1},
                 {"ttlMs", 259'200'000},
                 {"branchPrefix", options.receipt_prefix}};
      next_receipt += block;
      return json_reply(200, grant);
    }
    case LanCloudOperation::lease_return: return json_reply(200, Json{{"ok", true}});
    // Already answered above; the case is here so that the switch names all operations.
    case LanCloudOperation::sync_credential: break;
  }
  return json_reply(404, Json{{"error", "not_found"}});
}

// Runs with the mutex held by answer(). Nothing is issued until the proof verifies against the
// posted key, which shows that the caller holds the private half.
StubReply LanTestCloud::State::enroll(const LanCloudRequest& seen) {
  const std::string branch = text_of(seen.body, "branchId");
  const std::string terminal = text_of(seen.body, "terminalId");
  const std::string public_key = text_of(seen.body, "publicKey");
  Result<Bytes> key = pki_base64_decode(public_key);
  Result<Bytes> proof = pki_base64_decode(text_of(seen.body, "proof"));
  // The key enters the signed text as the base64 string that was posted, not as raw bytes. The
  // tenant comes from the options, so a proof made for another tenant fails.
  const std::string signed_text = "pos-lan-csr:v1|" + options.tenant_id + "|" + branch + "|" + terminal + "|" + public_key;
  if (!key.ok() || key->size() != 32 || !proof.ok() || !proof_holds(*key, signed_text, *proof)) {
    return json_reply(400, Json{{"error", "invalid_proof"}});
  }
  test::TerminalCertRequest request;
  request.tenant_id = options.tenant_id;
  request.branch_id = branch;
  request.terminal_id = terminal;
  // The certificate takes seconds while the reply below carries milliseconds; the two agree as
  // long as the validity is set in whole seconds, as in 1'767'225'600'000 and 1'767'225'600.
  request.not_before_unix_s = not_before_ms / 1000;
  request.not_after_unix_s = not_after_ms / 1000;
  request.subject_key = *key;
  const Bytes certificate = ca.issue(request);
  Json reply{{"certificate", pki_base64_encode(certificate)},
             {"caCertificate", pki_base64_encode(ca.certificate_der())},
             {"fingerprint", "sha256:" + sha256_hex(certificate)},
             {"notBefore", not_before_ms},
             {"notAfter", not_after_ms},
             {"roster", roster.value_or(Json())}};
  // The change runs under the mutex, which is not recursive, so it must not call the setters,
  // script() or requests() of this cloud: that would lock the mutex a second time on the same
  // thread.
  if (change_enrolment) change_enrolment(reply);
  return json_reply(200, reply);
}

LanTestCloud::LanTestCloud(const std::filesystem::path& folder, LanTestCloudOptions options)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  StubCloudOptions stub_options;
  stub_options.tls = state_->options.tls;
  stub_options.bind_address = state_->options.bind_address;
  stub_ = std::make_unique<StubCloud>(folder, stub_options);
  // The handler keeps a bare pointer to the State. The State sits on the heap and the class cannot
  // be copied, so the address holds for the life of the cloud.
  State* state = state_.get();
  stub_->script_unmatched([state](const StubRequest& request) { return state->answer(request); });
}

// The stub goes first because its handler points into the State.
LanTestCloud::~LanTestCloud() { stub_.reset(); }

std::string LanTestCloud::origin() const { return stub_->origin(); }
std::string LanTestCloud::api_url() const { return stub_->origin() + "/api"; }
const test::LanTestCa& LanTestCloud::ca() const { return state_->ca; }
const std::filesystem::path& LanTestCloud::ca_file() const { return stub_->ca_file(); }

void LanTestCloud::set_lease_service_down(bool down) {
  std::lock_guard lock(state_->mutex);
  state_->lease_service_down = down;
}

void LanTestCloud::set_validity(int64_t not_before_ms, int64_t not_after_ms) {
  std::lock_guard lock(state_->mutex);
  state_->not_before_ms = not_before_ms;
  state_->not_after_ms = not_after_ms;
}

void LanTestCloud::set_roster(std::optional<Json> roster) {
  std::lock_guard lock(state_->mutex);
  state_->roster = std::move(roster);
}

void LanTestCloud::on_enrolment(std::function<void(Json&)> change) {
  std::lock_guard lock(state_->mutex);
  state_->change_enrolment = std::move(change);
}

void LanTestCloud::refuse_bearer(const std::string& bearer) {
  std::lock_guard lock(state_->mutex);
  state_->refused.push_back(bearer);
}

const std::string& LanTestCloud::issued_key() const { return state_->issued_key; }

// Replies for one operation queue up in the order they were scripted, and the front one is used
// until its count runs out.
void LanTestCloud::script(LanCloudOperation operation, StubReply reply, size_t times) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[operation].push_back({std::move(reply), times});
}

// Returns a copy made under the lock, so a test can go through it while more requests arrive.
std::vector<LanCloudRequest> LanTestCloud::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Takes no lock itself, since requests() already does. The loop moves entries out of that private
// copy, so the recorded list stays intact.
std::vector<LanCloudRequest> LanTestCloud::requests(LanCloudOperation operation) const {
  std::vector<LanCloudRequest> out;
  for (LanCloudRequest& request : requests()) {
    if (request.operation == operation) out.push_back(std::move(request));
  }
  return out;
}

}  // namespace pos::testing_support
