/*
 * Checks, stores and reads back the branch's signed list of terminals. adopt_signed_roster parses
 * a document, requires an unambiguous signed text, a tenant CA signature and the expected tenant
 * and branch, and inserts it into lan_roster when its epoch is newer. The load functions start
 * from the row with the highest epoch and return the document, the parsed roster or just its
 * terminal ids. They do not verify the signature again, so they rely on the checks made before the
 * insert.
 */
#include "core/lan/pki/signed_roster.h"

#include <algorithm>
#include <limits>

#include "core/base/time_ids.h"
#include "core/lan/pki/terminal_key.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr std::string_view kSignaturePrefix = "ed25519:";
constexpr const char* kLatestRosterSql = "SELECT document FROM lan_roster ORDER BY roster_epoch DESC LIMIT 1";

Error missing(const std::string& key) { return fail("roster: missing '" + key + "'"); }

// The pointer refers into the Json object and is valid only while that object lives unchanged. An
// absent member and one that is not a string both give null.
const std::string* text_member(const Json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return nullptr;
  return found->get_ptr<const std::string*>();
}

std::optional<int64_t> signed_integer(const Json& value) {
  // This test must come first because is_number_integer is also true for unsigned values; without
  // it, a number above the int64 maximum would be converted to a wrong one. Fractions such as 3.5
  // give none.
  if (value.is_number_unsigned()) {
    const uint64_t n = value.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(n);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

// Nothing in the signed text is escaped, so a separator inside a field would let two different
// rosters share one text (and one signature): {T1 "fp,T3=x"} signs as {T1 "fp"},{T3 "x"}.
bool reads_one_way(const SignedRoster& roster) {
  auto holds = [](const std::string& text, std::string_view separators) {
    return text.find_first_of(separators) != std::string::npos;
  };
  if (holds(roster.tenant_id, "|") || holds(roster.branch_id, "|") || holds(roster.signed_at, "|")) return false;
  return std::none_of(roster.terminals.begin(), roster.terminals.end(), [&](const RosterTerminal& terminal) {
    // The fingerprint may contain "=" because the id may not: the first "=" of an entry then
    // always ends the id.
    return holds(terminal.terminal_id, "=,|") || holds(terminal.cert_fingerprint, ",|");
  });
}

std::optional<Json> latest_document_text(const std::filesystem::path& scope) {
  Result<std::vector<Json>> rows = query_rows_json(scope, kLatestRosterSql, {});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  const std::string* text = text_member(rows->front(), "document");
  if (text == nullptr) return std::nullopt;
  // With exceptions turned off, a text that is not JSON comes back as a discarded value, not as a
  // throw.
  Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  return document;
}

}  // namespace

Result<SignedRoster> parse_signed_roster(const Json& document) {
  if (!document.is_object()) return missing("terminals");
  auto terminals = document.find("terminals");
  if (terminals == document.end() || !terminals->is_array()) return missing("terminals");
  SignedRoster roster;
  // One bad entry refuses the whole roster; dropping it would also change the signed text. An
  // empty array is accepted.
  for (const Json& entry : *terminals) {
    const std::string* id = entry.is_object() ? text_member(entry, "terminalId") : nullptr;
    if (id == nullptr) return fail("roster: terminal missing 'terminalId'");
    const std::string* fingerprint = text_member(entry, "certFingerprint");
    if (fingerprint == nullptr) return fail("roster: terminal missing 'certFingerprint'");
    roster.terminals.push_back({*id, *fingerprint});
  }
  const std::string* tenant = text_member(document, "tenantId");
  if (tenant == nullptr) return missing("tenantId");
  const std::string* branch = text_member(document, "branchId");
  if (branch == nullptr) return missing("branchId");
  auto epoch_member = document.find("rosterEpoch");
  std::optional<int64_t> epoch = epoch_member == document.end() ? std::nullopt : signed_integer(*epoch_member);
  if (!epoch) return missing("rosterEpoch");
  const std::string* signed_at = text_member(document, "signedAt");
  if (signed_at == nullptr) return missing("signedAt");
  const std::string* signature = text_member(document, "signature");
  if (signature == nullptr) return missing("signature");
  roster.tenant_id = *tenant;
  roster.branch_id = *branch;
  roster.roster_epoch = *epoch;
  roster.signed_at = *signed_at;
  roster.signature = *signature;
  return roster;
}

// Rebuilds the text the CA signed. Tenant t, branch b, epoch 7, signing time s and the terminals
// T2 and T1 with fingerprints f2 and f1 give "pos-lan-roster:v1|t|b|7|s|T1=f1,T2=f2".
std::string roster_signing_text(const SignedRoster& roster) {
  std::vector<std::string> entries;
  entries.reserve(roster.terminals.size());
  for (const RosterTerminal& terminal : roster.terminals) {
    entries.push_back(terminal.terminal_id + "=" + terminal.cert_fingerprint);
  }
  // Sorting makes the text independent of the document's order. The joined entries are sorted, not
  // the ids: "A-=x" comes before "A=x" because "-" is below "=", although the id "A" alone sorts
  // before "A-".
  std::sort(entries.begin(), entries.end());
  std::string text = "pos-lan-roster:v1|" + roster.tenant_id + "|" + roster.branch_id + "|" +
                     std::to_string(roster.roster_epoch) + "|" + roster.signed_at + "|";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) text += ",";
    text += entries[i];
  }
  return text;
}

bool verify_roster_signature(const SignedRoster& roster, const Bytes& ca_public_key) {
  // A missing prefix and undecodable Base64 count the same as a wrong signature.
  if (!roster.signature.starts_with(kSignaturePrefix)) return false;
  Result<Bytes> signature = pki_base64_decode(std::string_view(roster.signature).substr(kSignaturePrefix.size()));
  if (!signature.ok()) return false;
  return ed25519_verify(ca_public_key, roster_signing_text(roster), *signature);
}

Result<bool> adopt_signed_roster(const std::filesystem::path& scope, const Json& document, const Bytes& ca_public_key,
                                 const std::string& tenant_id, const std::string& branch_id) {
  Result<SignedRoster> roster = parse_signed_roster(document);
  if (!roster.ok()) return std::move(roster).error();
  // This has to pass before the signature means anything, since an ambiguous text could carry a
  // signature made for a different list.
  if (!reads_one_way(*roster)) return fail("roster: ambiguous signed text");
  if (!verify_roster_signature(*roster, ca_public_key)) {
    return fail("roster signature did not verify against the tenant CA");
  }
  // A valid signature only shows that the CA signed the roster, so one meant for another branch
  // has to be turned away here.
  if (roster->tenant_id != tenant_id || roster->branch_id != branch_id) {
    return fail("roster is for a different tenant/branch");
  }
  // Keeps an older signed list from replacing a newer one. With epoch 5 stored, 4 and 5 return
  // false without an error and 6 goes on; on an empty table the epoch must be at least 1.
  if (roster->roster_epoch <= current_roster_epoch(scope)) return false;
  // The full document is stored, signature and unknown members included. Dumping it anew does no
  // harm to the signature, which covers roster_signing_text and not the JSON.
  Result<int64_t> inserted = execute_sql(scope,
                                         "INSERT OR IGNORE INTO lan_roster (roster_epoch, document, received_at)\n"
                                         "VALUES (?1, ?2, ?3)",
                                         {std::to_string(roster->roster_epoch), document.dump(),
                                          std::to_string(now_unix_ms())});
  if (!inserted.ok()) return std::move(inserted).error();
  // Another adoption stored this epoch between the check and the insert; the first one stays.
  if (*inserted == 0) return false;
  log_lan_info(scope, "adopted roster epoch " + std::to_string(roster->roster_epoch) + " (" +
                          std::to_string(roster->terminals.size()) + " terminals)");
  return true;
}

int64_t current_roster_epoch(const std::filesystem::path& scope) {
  Result<std::vector<Json>> rows = query_rows_json(scope, "SELECT COALESCE(MAX(roster_epoch), 0) AS epoch FROM lan_roster", {});
  // An empty table gives 0 through COALESCE, and a failed query is reported as 0 too.
  if (!rows.ok() || rows->empty()) return 0;
  auto epoch = rows->front().find("epoch");
  if (epoch == rows->front().end()) return 0;
  return signed_integer(*epoch).value_or(0);
}

std::optional<SignedRoster> load_latest_roster(const std::filesystem::path& scope) {
  std::optional<Json> document = latest_document_text(scope);
  if (!document) return std::nullopt;
  // Only the newest row is tried: if it does not parse there is no roster, and no earlier epoch
  // takes its place.
  Result<SignedRoster> roster = parse_signed_roster(*document);
  if (!roster.ok()) return std::nullopt;
  return std::move(roster).value();
}

std::optional<Json> latest_roster_document(const std::filesystem::path& scope) { return latest_document_text(scope); }

std::optional<CurrentRoster> load_current_roster(const std::filesystem::path& scope) {
  std::optional<SignedRoster> roster = load_latest_roster(scope);
  if (!roster) return std::nullopt;
  CurrentRoster current;
  current.roster_epoch = roster->roster_epoch;
  for (RosterTerminal& terminal : roster->terminals) current.terminal_ids.push_back(std::move(terminal.terminal_id));
  return current;
}

std::vector<std::string> current_roster_terminal_ids(const std::filesystem::path& scope) {
  std::optional<CurrentRoster> current = load_current_roster(scope);
  // Without a roster the list is empty, and verify_peer_certificate then answers NotInRoster for
  // any peer that gets that far.
  return current ? std::move(current->terminal_ids) : std::vector<std::string>{};
}

}  // namespace pos
