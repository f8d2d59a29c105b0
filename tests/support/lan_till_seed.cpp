/*
 * Prepares a till's data folder so that it starts as an enrolled LAN terminal without contacting a
 * cloud. Seeding writes the onboarding document, turns on the LAN setting, issues a certificate
 * for a new key, stores the resulting PKI state and finally adopts a signed roster. The PKI state
 * and the roster must carry the same fingerprint for a terminal, so both build it from the
 * terminal id. Failures are reported through GoogleTest expectations.
 */
#include "tests/support/lan_till_seed.h"

#include <gtest/gtest.h>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/local_db/connection_registry.h"
#include "core/lan/pki/signed_roster.h"
#include "core/lan/pki/terminal_key.h"
#include "core/local_db/document_layer.h"
#include "tests/support/lan_test_cloud.h"

namespace pos::testing_support {

// Works on a copy of the request because the generated public key replaces any subject key in it.
// If key generation fails, the expectation marks the test as failed and empty credentials are
// returned.
LanTerminalCredentials issue_lan_terminal(const test::LanTestCa& ca, const test::TerminalCertRequest& request) {
  Result<GeneratedTerminalKey> key = generate_terminal_key();
  EXPECT_TRUE(key.ok());
  if (!key.ok()) return {};
  test::TerminalCertRequest keyed = request;
  keyed.subject_key = key->public_key;
  return LanTerminalCredentials{ca.issue(keyed), key->pkcs8};
}

LanPkiState lan_pki_state_for(const test::LanTestCa& ca, const LanTillIds& ids, const LanTerminalCredentials& credentials) {
  LanPkiState state;
  state.tenant_id = ids.tenant_id;
  state.branch_id = ids.branch_id;
  state.terminal_id = ids.terminal_id;
  state.private_key_pkcs8 = pki_base64_encode(credentials.private_key_pkcs8);
  state.certificate = pki_base64_encode(credentials.certificate);
  state.ca_certificate = pki_base64_encode(ca.certificate_der());
  state.ca_public_key = pki_base64_encode(ca.public_key());
  // A readable label, not a digest of the certificate: terminal "x" gets "fp-x", the same text
  // adopt_test_roster lists for it.
  state.fingerprint = "fp-" + ids.terminal_id;
  // The ids hold seconds and the state holds milliseconds, so 1'700'000'000 becomes
  // 1'700'000'000'000.
  state.not_before = ids.not_before_unix_s * 1000;
  state.not_after = ids.not_after_unix_s * 1000;
  return state;
}

// A terminal is listed just when its id is in terminal_ids. The roster is signed with the CA's key
// and then checked against the public key of that same CA. The assertion leaves this function
// alone; the caller carries on.
void adopt_test_roster(const std::filesystem::path& scope, const LanTillIds& ids, const test::LanTestCa& ca,
                       const std::vector<std::string>& terminal_ids, int64_t epoch) {
  std::vector<LanRosterEntry> entries;
  for (const std::string& id : terminal_ids) entries.push_back(LanRosterEntry{id, "fp-" + id});
  Json document = signed_roster_document(ca, ids.tenant_id, ids.branch_id, epoch, entries);
  Result<bool> adopted = adopt_signed_roster(scope, document, ca.public_key(), ids.tenant_id, ids.branch_id);
  ASSERT_TRUE(adopted.ok()) << adopted.error().message;
}

LanTerminalCredentials seed_lan_till(const std::filesystem::path& scope, const LanTillIds& ids,
                                     const test::LanTestCa& ca) {
  // The store is opened as the till's own version: any other text reads as an upgrade, whose
  // rollback at the till's next start would restore the copy made before these writes.
  set_app_version_text(POS_APP_VERSION);
  // A failed read counts as no document. An existing onboarding object is kept and only the tenant
  // and three draft fields are overwritten, so its other content survives; otherwise a LocalDraft
  // document is started.
  std::optional<Json> onboarding = read_document(scope, "onboarding").value_or(std::nullopt);
  Json document = onboarding && onboarding->is_object() ? *onboarding : Json{{"state", "LocalDraft"}};
  document["tenantId"] = ids.tenant_id;
  Json draft = document.contains("draft") && document["draft"].is_object() ? document["draft"] : Json::object();
  draft["posApiUrl"] = ids.pos_api_url;
  draft["storeId"] = ids.branch_id;
  draft["terminalId"] = ids.terminal_id;
  document["draft"] = draft;
  EXPECT_TRUE(write_document(scope, "onboarding", document).ok());

  ApiState state;
  state.data_dir = scope;
  Status enabled = upsert_tenant_setting(state, "lan.enabled", "true", 0, "owner");
  EXPECT_TRUE(enabled.ok()) << (enabled.ok() ? "" : enabled.error().message);

  test::TerminalCertRequest request;
  request.tenant_id = ids.tenant_id;
  request.branch_id = ids.branch_id;
  request.terminal_id = ids.terminal_id;
  request.not_before_unix_s = ids.not_before_unix_s;
  request.not_after_unix_s = ids.not_after_unix_s;
  LanTerminalCredentials credentials = issue_lan_terminal(ca, request);
  Status written = write_document(scope, kLanPkiDocumentKey, lan_pki_state_json(lan_pki_state_for(ca, ids, credentials)));
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().message);
  // The roster comes from the ids as given, so this till's own id is not added; a caller can leave
  // it out to seed a till that is missing from its roster.
  adopt_test_roster(scope, ids, ca, ids.roster, ids.roster_epoch);
  return credentials;
}

}  // namespace pos::testing_support
