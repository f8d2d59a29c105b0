/*
 * Checks how a till judges another terminal's certificate and where it gets the data for that
 * judgement. The first test feeds issued and damaged certificates to verify_peer_certificate and
 * compares the verdict as text. The second follows build_peer_acceptance, which takes tenant,
 * branch and CA key from the stored PKI document but leaves the roster behind a function that
 * reads the store when called. The third covers reading that PKI document from its two JSON forms.
 */
#include "core/lan/pki/peer_certificate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lan/pki/lan_pki_state.h"
#include "core/lan/pki/signed_roster.h"
#include "core/local_db/document_layer.h"
#include "tests/lan/pki/lan_pki_fixture.h"
#include "tests/support/lan_test_ca.h"
#include "tests/support/lan_test_cloud.h"

namespace pos {
namespace {

using test::LanTestCa;
using test::TerminalCertRequest;

// Certificate requests take seconds while the check takes milliseconds, hence the factor 1000
// wherever these bounds become a time of checking. The window is 31 536 000 s, or 365 days.
constexpr int64_t kNotBeforeS = 1'767'225'600;  // 2026-01-01
constexpr int64_t kNotAfterS = 1'798'761'600;   // 2027-01-01
constexpr int64_t kInside = (kNotBeforeS + 1000) * 1000;

// The defaults match what verdict() expects, so a case changes just the property it is about.
TerminalCertRequest request_for(const std::string& terminal, const std::string& tenant = "t1",
                                const std::string& branch = "b1") {
  TerminalCertRequest request;
  request.tenant_id = tenant;
  request.branch_id = branch;
  request.terminal_id = terminal;
  request.not_before_unix_s = kNotBeforeS;
  request.not_after_unix_s = kNotAfterS;
  return request;
}

// The verdict's display text, or "peer t/b/x" for an accepted certificate.
std::string verdict(const Bytes& certificate, const Bytes& ca_key, const std::vector<std::string>& roster, int64_t now_ms) {
  // The expected tenant and branch are fixed to t1 and b1; a case for a foreign one has to vary
  // the certificate instead.
  auto checked = verify_peer_certificate(certificate, ca_key, "t1", "b1", roster, now_ms);
  if (const auto* error = std::get_if<PeerCertError>(&checked)) return format_peer_cert_error(*error);
  const auto& peer = std::get<PeerIdentity>(checked);
  return "peer " + peer.tenant_id() + "/" + peer.branch_id() + "/" + peer.terminal_id();
}

// The store serves the acceptance's state and roster.
class LanPeerCheck : public testing_support::TenantStoreTest {};

TEST_F(LanPeerCheck, EachStepDecidesInItsOrder) {
  LanTestCa ca;
  LanTestCa other("Other CA");
  const std::vector<std::string> roster{"T1", "T2"};
  // The certificate ends 10 s into the window and is checked 1000 s into it, so it is expired as
  // well as cut. Losing 20 bytes leaves the outer length pointing past the buffer, and the
  // expected text shows that parsing is decided before the dates.
  Bytes expired = ca.issue([] {
    auto r = request_for("T2");
    r.not_after_unix_s = kNotBeforeS + 10;
    return r;
  }());
  expired.resize(expired.size() - 20);
  // The request comes in by value, so the change touches a copy and the cases stay independent.
  auto with = [](TerminalCertRequest request, auto change) {
    change(request);
    return request;
  };
  struct Case {
    const char* name;
    Bytes certificate;
    std::vector<std::string> roster;
    int64_t now_ms;
    const char* expected;
  };
  // Cases with two defects fix the order: a foreign CA is reported before a foreign tenant. Both
  // ends of the validity are inclusive, so notAfter * 1000 passes and one millisecond more is
  // expired. The last URI is the one that counts, so an https one after the pos one leaves no
  // identity. "T2/x" is refused even though the roster lists it, because the terminal part of the
  // URI may hold no slash. "T1" against "t1" shows that tenants compare by case.
  const Case cases[] = {
      {"not DER", Bytes{0x30, 0x05, 0x01}, roster, kInside, "certificate malformed: DER: content overruns buffer"},
      {"cut short and expired", expired, roster, kInside, "certificate malformed: DER: content overruns buffer"},
      {"another CA, another tenant", other.issue(request_for("T2", "t9")), roster, kInside,
       "certificate is not signed by the tenant CA"},
      {"at notAfter", ca.issue(request_for("T2")), roster, kNotAfterS * 1000, "peer t1/b1/T2"},
      {"at notBefore", ca.issue(request_for("T2")), roster, kNotBeforeS * 1000, "peer t1/b1/T2"},
      {"1 ms after", ca.issue(request_for("T2")), roster, kNotAfterS * 1000 + 1, "certificate has expired"},
      {"1 ms before", ca.issue(request_for("T2")), roster, kNotBeforeS * 1000 - 1, "certificate is not yet valid"},
      {"no URI", ca.issue(with(request_for("T2"), [](auto& r) { r.identity = false; })), roster, kInside,
       "certificate carries no pos:// identity"},
      {"an https URI last", ca.issue(with(request_for("T2"), [](auto& r) { r.extra_uris = {"https://t1/b1"}; })), roster,
       kInside, "certificate carries no pos:// identity"},
      {"a slash in the terminal", ca.issue(request_for("T2/x")), {"T2/x"}, kInside,
       "certificate carries no pos:// identity"},
      {"tenant of another case", ca.issue(request_for("T2", "T1")), roster, kInside,
       "certificate tenant does not match this terminal"},
      {"another branch", ca.issue(request_for("T2", "t1", "b2")), roster, kInside,
       "certificate branch does not match this terminal"},
      {"not listed", ca.issue(request_for("T3")), roster, kInside, "terminal is not in the current signed roster"},
      {"no roster", ca.issue(request_for("T2")), {}, kInside, "terminal is not in the current signed roster"},
      {"listed", ca.issue(request_for("T1")), roster, kInside, "peer t1/b1/T1"},
  };
  // The key is that of the first CA throughout, which is why the certificate from the other CA
  // fails on its signature.
  for (const Case& c : cases) EXPECT_EQ(verdict(c.certificate, ca.public_key(), c.roster, c.now_ms), c.expected) << c.name;
  // A key of the wrong size never verifies.
  EXPECT_EQ(verdict(ca.issue(request_for("T1")), Bytes(31, 1), roster, kInside), "certificate is not signed by the tenant CA");
}

TEST_F(LanPeerCheck, TheAcceptanceReadsTheRosterOnEveryCall) {
  testing_support::ScopedWallClock clock(testing_support::kJan2026Ms);
  EXPECT_EQ(build_peer_acceptance(scope_).error().message, "LAN certificate is not enrolled yet");
  LanTestCa ca;
  // The last two values are the validity, 0 to 1 ms after 1970. The acceptance is still built with
  // the clock at 2026, so building it does not depend on this terminal's own certificate being
  // current.
  LanPkiState pki{"t1", "b1", "T1", "a2V5", "Y2VydA==", "Y2E=", pki_base64_encode(ca.public_key()), "fp", 0, 1};
  ASSERT_TRUE(write_document(scope_, kLanPkiDocumentKey, lan_pki_state_json(pki)).ok());
  auto acceptance = build_peer_acceptance(scope_);
  ASSERT_TRUE(acceptance.ok()) << acceptance.error().message;
  const PeerAcceptance& accepts = **acceptance;
  EXPECT_EQ(accepts.ca_public_key, ca.public_key());
  // No roster is stored yet, and that reads as an empty list, not as a failure. With it
  // verify_peer_certificate would refuse every terminal as not listed.
  EXPECT_TRUE(accepts.roster_source().empty());
  ASSERT_TRUE(adopt_signed_roster(scope_, testing_support::signed_roster_document(ca, "t1", "b1", 1, {{"T2", "fp2"}}),
                                  ca.public_key(), "t1", "b1")
                  .ok());
  // The same acceptance object now sees T2: a roster adopted after it was built takes effect
  // without building it again.
  EXPECT_EQ(accepts.roster_source(), std::vector<std::string>{"T2"});
  EXPECT_EQ(describe(accepts), R"(PeerAcceptance { tenant_id: "t1", branch_id: "b1", .. })");

  // 0x25 is the percent sign. The CA key is decoded while the acceptance is built, so a bad one
  // shows up there and not at the first peer.
  pki.ca_public_key = "%%";
  ASSERT_TRUE(write_document(scope_, kLanPkiDocumentKey, lan_pki_state_json(pki)).ok());
  EXPECT_EQ(build_peer_acceptance(scope_).error().message, "base64: invalid character 0x25");
  // The CA key is still "%%" here, yet the answer is that nothing is enrolled: an empty
  // certificate is looked at before the key is decoded.
  pki.certificate.clear();
  ASSERT_TRUE(write_document(scope_, kLanPkiDocumentKey, lan_pki_state_json(pki)).ok());
  EXPECT_EQ(build_peer_acceptance(scope_).error().message, "LAN certificate is not enrolled yet");
}

TEST_F(LanPeerCheck, TheStoredStateReadsAsObjectOrArray) {
  // The unknown member "extra" is ignored, so a document with additional members still reads.
  const Json object{{"tenantId", "t"},       {"branchId", "b"},      {"terminalId", "x"}, {"privateKeyPkcs8", "k"},
                    {"certificate", "c"},    {"caCertificate", "a"}, {"caPublicKey", "p"}, {"fingerprint", "f"},
                    {"notBefore", 1},        {"notAfter", 2},        {"extra", true}};
  Result<LanPkiState> read = read_lan_pki_state(object);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->fingerprint, "f");
  EXPECT_EQ(read->not_after, 2);
  // In the array form the position names the field: the third value is the terminal id and the
  // last two are notBefore and notAfter. Reordering the fields would change the meaning of such
  // documents.
  const Json array{"t", "b", "x", "k", "c", "a", "p", "f", 1, 2};
  ASSERT_TRUE(read_lan_pki_state(array).ok());
  EXPECT_EQ(read_lan_pki_state(array)->terminal_id, "x");
  Json missing = object;
  missing.erase("caPublicKey");
  EXPECT_EQ(read_lan_pki_state(missing).error().message, "missing field `caPublicKey`");
  Json fraction = object;
  // The times must be whole numbers; 1.5 is refused rather than rounded.
  fraction["notBefore"] = 1.5;
  EXPECT_FALSE(read_lan_pki_state(fraction).ok());
  // An array that ends early is refused, with no defaults for the fields it lacks.
  EXPECT_FALSE(read_lan_pki_state(Json{"t", "b"}).ok());
  EXPECT_FALSE(read_lan_pki_state(Json("t")).ok());
}

}  // namespace
}  // namespace pos
