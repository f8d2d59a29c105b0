/*
 * Enrols a till with a scripted cloud and checks the request it sends, the key, certificate and
 * roster it keeps, and what it does with replies or credentials that do not fit. Tests prepare the
 * cloud first (a roster, a change to the reply, a refused bearer), then call enrol() or the
 * upkeep, and compare the stored document, the log lines and the recorded requests. State carries
 * over within a test: a second enrolment starts from the key the first one stored. Several tests
 * therefore enrol once before the case they are about.
 */
#include "core/lan/pki/lan_enrolment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/lan_pki_upkeep.h"
#include "core/lan/pki/pki_encoding.h"
#include "core/lan/pki/signed_roster.h"
#include "core/sync/device_credential.h"
#include "tests/lan/pki/lan_pki_fixture.h"

namespace pos {
namespace {

using testing_support::LanCloudOperation;
using testing_support::LanPkiTill;
using testing_support::signed_roster_document;

class LanEnrolment : public LanPkiTill {
 protected:
  // Turns the outcome into text, so one comparison covers both success and the exact error
  // message.
  std::string enrol() {
    Status enrolled = enroll_lan_certificate(state_);
    return enrolled.ok() ? "ok" : enrolled.error().message;
  }
  // Takes the key from the stored certificate, not from the private key field, so it tells which
  // key the cloud really certified.
  std::string stored_public_key() {
    Bytes certificate = *pki_base64_decode(pki_document().value()["certificate"].get<std::string>());
    return pki_base64_encode(parse_der_certificate(certificate)->public_key);
  }
  std::vector<testing_support::LanCloudRequest> enrolments() { return cloud_->requests(LanCloudOperation::enroll_cert); }
};

TEST_F(LanEnrolment, TheUpkeepEnrolsAndStoresTheStateAndTheRoster) {
  cloud_->set_roster(signed_roster_document(cloud_->ca(), "t1", "b1", 4, {{"T1", "fp1"}, {"T2", "fp2"}}));
  // Starts at the upkeep and not at the enrolment call, which shows that a till without a
  // certificate enrols by itself.
  lan_pki_upkeep(state_);

  const auto requests = cloud_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method + " " + sent.target, "POST /api/branch-lan/enroll-cert");
  EXPECT_EQ(sent.bearer, kOnboardingKey);
  EXPECT_EQ(sent.terminal_id, "T1");
  const std::string public_key = sent.body["publicKey"].get<std::string>();
  const std::string proof = sent.body["proof"].get<std::string>();
  // Compares the raw bytes: compact JSON with the keys in alphabetical order and no further
  // fields. The key and proof differ from run to run and are taken from the parsed body.
  EXPECT_EQ(sent.raw_body, R"({"branchId":"b1","proof":")" + proof + R"(","publicKey":")" + public_key +
                               R"(","terminalId":"T1"})");
  // 64 bytes take 88 characters in padded base64: 22 groups of four.
  EXPECT_EQ(proof.size(), 88u);

  Json rows = this->rows("SELECT id, document FROM lan_pki");
  ASSERT_EQ(rows.size(), 1u);
  const Json document = Json::parse(rows[0]["document"].get<std::string>());
  // The count makes a field added to or dropped from the stored document fail here, even if it
  // still parses.
  EXPECT_EQ(document.size(), 10u);
  Result<LanPkiState> pki = read_lan_pki_state(document);
  ASSERT_TRUE(pki.ok()) << pki.error().message;
  EXPECT_EQ(pki->tenant_id + "/" + pki->branch_id + "/" + pki->terminal_id, "t1/b1/T1");
  EXPECT_EQ(pki->ca_public_key, pki_base64_encode(cloud_->ca().public_key()));
  EXPECT_EQ(pki->ca_certificate, pki_base64_encode(cloud_->ca().certificate_der()));
  EXPECT_EQ(stored_public_key(), public_key);
  // In milliseconds; this is 2027-01-01T00:00:00Z.
  EXPECT_EQ(pki->not_after, 1'798'761'600'000);
  EXPECT_EQ(current_roster_epoch(scope_), 4);
  // The order is part of the check: the roster that came with the reply is adopted before the
  // enrolment is reported.
  EXPECT_EQ(lan_lines(), (std::vector<std::string>{"adopted roster epoch 4 (2 terminals)",
                                                   "LAN terminal certificate enrolled (" + pki->fingerprint +
                                                       ", valid until epoch ms 1798761600000)"}));
}

TEST_F(LanEnrolment, ARenewalKeepsTheKeyAndANewIdentityMakesOne) {
  ASSERT_EQ(enrol(), "ok");
  // Remembered so that the renewal can be compared with it: a second enrolment under the same
  // identity must certify the same key.
  const std::string first = stored_public_key();
  ASSERT_EQ(enrol(), "ok");
  EXPECT_EQ(stored_public_key(), first);
  // Changes the terminal while the branch stays, which is enough for the old key to be given up.
  set_draft("b1", "T7");
  ASSERT_EQ(enrol(), "ok");
  EXPECT_NE(stored_public_key(), first);
  EXPECT_EQ(pki_document().value()["terminalId"], "T7");
  EXPECT_EQ(enrolments().back().body["terminalId"], "T7");
}

TEST_F(LanEnrolment, AnUnusableStoredKeyIsReplaced) {
  ASSERT_EQ(enrol(), "ok");
  // The first text fails as base64. The second is well-formed, but its 12 characters hold just 9
  // bytes, against the 83 of a stored key, so it fails at the later step of reading the key.
  for (const char* stored : {"not base64!", "bm90IGEga2V5"}) {
    change_pki([&](Json& document) { document["privateKeyPkcs8"] = stored; });
    ASSERT_EQ(enrol(), "ok") << stored;
    Result<Bytes> key = pki_base64_decode(pki_document().value()["privateKeyPkcs8"].get<std::string>());
    // The size of the new key shows that the bad text was overwritten and not merely worked around
    // for one request.
    EXPECT_EQ(key->size(), 83u);
  }
  const std::vector<std::string> lines = lan_lines();
  // Two keys were replaced, yet this line is expected once over both rounds.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "stored LAN terminal key was unusable; a new key was made"), 1);
}

TEST_F(LanEnrolment, AnIssuedCertificateThatIsNotThisTerminalsIsNotStored) {
  ASSERT_EQ(enrol(), "ok");
  // Each bad reply below must leave this document exactly as it is, so a till with a working
  // certificate keeps it.
  const Json before = pki_document().value();
  test::LanTestCa other("Other CA");
  // Makes a reply editor that swaps in a certificate from the given CA. The CA is captured by
  // reference and has to outlive the editor; `other` and the cloud's CA both last to the end of
  // the test.
  auto issued_for = [&](const test::LanTestCa& ca, const std::string& terminal, bool same_key) {
    return [&ca, terminal, same_key](Json& reply) {
      Bytes certificate = *pki_base64_decode(reply["certificate"].get<std::string>());
      test::TerminalCertRequest request;
      request.branch_id = "b1";
      request.terminal_id = terminal;
      // Copies the key out of the genuine certificate in the reply, so that the terminal name or
      // the signer is the single thing wrong. Without it the certificate is for a different key.
      if (same_key) request.subject_key = parse_der_certificate(certificate)->public_key;
      reply["certificate"] = pki_base64_encode(ca.issue(request));
    };
  };
  const std::string prefix = "enroll response certificate does not match this terminal: ";
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;
  };
  // Each row breaks one property and expects its own message. 0x25 in the base64 errors is the "%"
  // character.
  const Case cases[] = {
      {"another key", issued_for(cloud_->ca(), "T1", false), prefix + "it certifies another key"},
      {"another terminal", issued_for(cloud_->ca(), "T2", true), prefix + "it names another tenant, branch or terminal"},
      {"another CA", issued_for(other, "T1", true), prefix + "it is not signed by the CA key of the reply"},
      {"empty", [](Json& reply) { reply["certificate"] = ""; }, prefix + "the certificate is empty"},
      {"not base64", [](Json& reply) { reply["certificate"] = "%%"; },
       prefix + "the certificate is not base64: base64: invalid character 0x25"},
      {"a CA certificate not base64", [](Json& reply) { reply["caCertificate"] = "%%"; },
       "enroll response CA certificate is not base64: base64: invalid character 0x25"},
  };
  for (const Case& c : cases) {
    cloud_->on_enrolment(c.change);
    EXPECT_EQ(enrol(), c.expected) << c.name;
    EXPECT_EQ(pki_document(), before) << c.name;
  }

  test::TerminalCertRequest to_2050;
  to_2050.ca = true;
  // X.509 writes dates from 2050 on with a four-digit year instead of the two-digit form. The
  // parser is expected to reject that form by name, and the stored state again stays as it was.
  to_2050.not_after_unix_s = 2'556'143'999;  // 2050-12-31T23:59:59Z
  const std::string ca_2050 = pki_base64_encode(cloud_->ca().issue(to_2050));
  cloud_->on_enrolment([&](Json& reply) { reply["caCertificate"] = ca_2050; });
  EXPECT_EQ(enrol(), "enroll response CA certificate did not parse: DER: unsupported time encoding '20501231235959Z'");
  EXPECT_EQ(pki_document(), before);
}

TEST_F(LanEnrolment, ARosterOfAnotherBranchIsSkippedAndTheTillStillEnrols) {
  // The till belongs to b1 and this roster is signed for b2, so the epoch must stay at 0 while the
  // certificate is still stored. The two log lines are the skipped roster and the enrolment.
  cloud_->set_roster(signed_roster_document(cloud_->ca(), "t1", "b2", 4, {{"T1", "fp1"}}));
  ASSERT_EQ(enrol(), "ok");
  EXPECT_EQ(current_roster_epoch(scope_), 0);
  ASSERT_EQ(lan_lines().size(), 2u);
  EXPECT_EQ(lan_lines()[0], "roster adoption from enrollment skipped: roster is for a different tenant/branch");
}

TEST_F(LanEnrolment, ARefusedCredentialIsHandledByItsKind) {
  // A device credential is revoked and never sent again.
  const std::string device = "dvc_" + std::string(64, 'c');
  ASSERT_TRUE(store_device_credential(scope_, {"d1", device, false}).ok());
  cloud_->refuse_bearer(device);
  EXPECT_EQ(enrol(), kDeviceCredentialRevokedText);
  // One request proves that there was no second try, with this credential or with the onboarding
  // key.
  ASSERT_EQ(enrolments().size(), 1u);
  EXPECT_EQ(enrolments()[0].bearer, device);
  EXPECT_TRUE(read_device_credential(state_)->revoked);
  EXPECT_FALSE(pki_document().has_value());
  // The row is removed by plain SQL, past the document layer, so that layer is told to drop the
  // document as well. The next enrolment then starts without a device credential.
  run("DELETE FROM device_credential_state");
  invalidate_document_scope(scope_, "device.credential");

  // The onboarding key is replaced through the login session and the request sent once more.
  cloud_->refuse_bearer(kOnboardingKey);
  sign_in("session-lan");
  ASSERT_EQ(enrol(), "ok");
  const auto sent = enrolments();
  // The list still includes the device credential's request at index 0; the refused onboarding key
  // and the new key follow at 1 and 2.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].bearer, kOnboardingKey);
  EXPECT_EQ(sent[2].bearer, cloud_->issued_key());
  EXPECT_EQ(cloud_->requests(LanCloudOperation::sync_credential).size(), 1u);
}

}  // namespace
}  // namespace pos
