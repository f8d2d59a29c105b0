/*
 * Tests how a signed list of a branch's terminals is parsed, verified, stored and read back.
 * Documents are signed by the fixture's CA and offered to adopt_signed_roster, which answers true
 * when it stored one, false when the epoch is not newer, and an error when it refuses the
 * document. The read functions then go to the same store, so what they return shows what adoption
 * left there. The fixed clock makes the time of receipt predictable.
 */
#include "core/lan/pki/signed_roster.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "tests/lan/pki/lan_pki_fixture.h"
#include "tests/support/lan_test_ca.h"
#include "tests/support/lan_test_cloud.h"

namespace pos {
namespace {

using testing_support::LanRosterEntry;
using testing_support::signed_roster_document;
using testing_support::TenantStoreTest;

class LanRoster : public TenantStoreTest {
 protected:
  // The defaults give a roster that the till of t1 and b1 accepts; a case overrides the one value
  // it tests.
  Json roster(int64_t epoch, const std::vector<LanRosterEntry>& terminals, const std::string& branch = "b1",
              const std::string& signed_at = "2026-01-01T00:00:00Z", const std::string& tenant = "t1") const {
    return signed_roster_document(ca_, tenant, branch, epoch, terminals, signed_at);
  }
  Result<bool> adopt(const Json& document) { return adopt_signed_roster(scope_, document, ca_.public_key(), "t1", "b1"); }
  // "true", "false" or the refusal's text.
  std::string outcome(const Json& document) {
    // A refusal is an error with a text, while a valid roster that is not newer is a success
    // holding false; keeping the two apart matters to callers that log failures.
    Result<bool> adopted = adopt(document);
    if (!adopted.ok()) return adopted.error().message;
    return *adopted ? "true" : "false";
  }

  testing_support::ScopedWallClock clock_{testing_support::kJan2026Ms};
  test::LanTestCa ca_;
};

TEST_F(LanRoster, AdoptionTakesOnlyASignedNewerRosterOfThisBranch) {
  const std::vector<LanRosterEntry> two{{"T2", "fpB"}, {"T1", "fpA"}};
  // The change is made after signing, so the old signature stays on the new content. Cases that
  // expect a parse error show that the fields are read before the signature is checked.
  auto changed = [&](std::function<void(Json&)> change) {
    Json document = roster(3, two);
    change(document);
    return document;
  };
  struct Case {
    const char* name;
    Json document;
    const char* expected;
  };
  // 5.0 is refused as an epoch because it is stored as a fraction, and 1 << 63 is one more than a
  // signed 64-bit number holds. The case with the terminal 7 also lacks its tenantId, yet the
  // terminal is reported, so terminals are read first. The rosters with separators are properly
  // signed and still refused. An empty list is a valid roster.
  const Case cases[] = {
      {"another branch", roster(3, two, "b2"), "roster is for a different tenant/branch"},
      {"another tenant", roster(3, two, "b1", "2026-01-01T00:00:00Z", "t2"), "roster is for a different tenant/branch"},
      {"a changed fingerprint", changed([](Json& d) { d["terminals"][0]["certFingerprint"] = "fpX"; }),
       "roster signature did not verify against the tenant CA"},
      {"an upper-case prefix", changed([](Json& d) { d["signature"] = "ED25519:" + d["signature"].get<std::string>().substr(8); }),
       "roster signature did not verify against the tenant CA"},
      {"another CA", signed_roster_document(test::LanTestCa("Other"), "t1", "b1", 3, two),
       "roster signature did not verify against the tenant CA"},
      {"an epoch with a fraction", changed([](Json& d) { d["rosterEpoch"] = 5.0; }), "roster: missing 'rosterEpoch'"},
      {"an epoch beyond 64 bits", changed([](Json& d) { d["rosterEpoch"] = uint64_t{1} << 63; }),
       "roster: missing 'rosterEpoch'"},
      {"a terminal that is not an object", changed([](Json& d) { d["terminals"] = Json::array({7}); d.erase("tenantId"); }),
       "roster: terminal missing 'terminalId'"},
      {"no fingerprint", changed([](Json& d) { d["terminals"][1].erase("certFingerprint"); }),
       "roster: terminal missing 'certFingerprint'"},
      {"no terminals", Json{{"tenantId", "t1"}}, "roster: missing 'terminals'"},
      {"no signedAt", changed([](Json& d) { d.erase("signedAt"); }), "roster: missing 'signedAt'"},
      {"an array", Json::array(), "roster: missing 'terminals'"},
      // Separators inside a field would let one signature cover another roster: {T1 "fp,T3=x"}
      // signs as {T1 "fp"},{T3 "x"}.
      {"a separator in a fingerprint", roster(3, {{"T1", "fp,T3=x"}}), "roster: ambiguous signed text"},
      {"a separator in a terminal id", roster(3, {{"T1=fp", "x"}}), "roster: ambiguous signed text"},
      {"a separator in signedAt", roster(3, two, "b1", "2026|x"), "roster: ambiguous signed text"},
      {"an empty list", roster(3, {}), "true"},
      {"the two terminals", roster(3, two), "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the last case would answer "false": the empty list before it has already stored
    // epoch 3.
    run("DELETE FROM lan_roster");
    EXPECT_EQ(outcome(c.document), c.expected);
  }
}

TEST_F(LanRoster, TheSignedTextIsSortedAndTheStoredRowKeepsTheDocument) {
  // T2 stands first on purpose: the signed text must sort the terminals, while the stored document
  // and the ids read from it keep the given order.
  Json document = roster(3, {{"T2", "fpB"}, {"T1", "fpA"}});
  Result<SignedRoster> parsed = parse_signed_roster(document);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(roster_signing_text(*parsed), "pos-lan-roster:v1|t1|b1|3|2026-01-01T00:00:00Z|T1=fpA,T2=fpB");
  EXPECT_TRUE(verify_roster_signature(*parsed, ca_.public_key()));
  // A single extra character on a signature that has just verified makes it fail; it is not
  // dropped as surplus padding.
  parsed->signature += "=";
  EXPECT_FALSE(verify_roster_signature(*parsed, ca_.public_key()));
  // A negative epoch parses and is signed with its sign, and with no terminals the text simply
  // ends after the last bar.
  EXPECT_EQ(roster_signing_text(*parse_signed_roster(roster(-4, {}))), "pos-lan-roster:v1|t1|b1|-4|2026-01-01T00:00:00Z|");

  ASSERT_EQ(outcome(document), "true");
  Json rows = this->rows("SELECT roster_epoch, document, received_at FROM lan_roster");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["rosterEpoch"], 3);
  // The row holds the whole document as JSON text, signature included, so latest_roster_document
  // can hand it out again unchanged.
  EXPECT_EQ(rows[0]["document"], document.dump());
  EXPECT_EQ(rows[0]["receivedAt"], testing_support::kJan2026Ms);
  EXPECT_EQ(current_roster_epoch(scope_), 3);
  std::optional<CurrentRoster> current = load_current_roster(scope_);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->terminal_ids, (std::vector<std::string>{"T2", "T1"}));
  EXPECT_EQ(current_roster_terminal_ids(scope_), (std::vector<std::string>{"T2", "T1"}));
  EXPECT_EQ(latest_roster_document(scope_), document);
  EXPECT_EQ(testing_support::lan_log_messages(scope_), std::vector<std::string>{"adopted roster epoch 3 (2 terminals)"});
}

TEST_F(LanRoster, OnlyANewerEpochIsStored) {
  ASSERT_EQ(outcome(roster(3, {{"T1", "fpA"}})), "true");
  // The same epoch with other terminals is not taken either: the epoch alone decides, and the list
  // stored first stays.
  EXPECT_EQ(outcome(roster(3, {{"T9", "fp9"}})), "false");
  EXPECT_EQ(outcome(roster(2, {{"T9", "fp9"}})), "false");
  EXPECT_EQ(outcome(roster(0, {})), "false");
  // A refused epoch adds no row, so the table still holds just the first roster.
  EXPECT_EQ(rows("SELECT roster_epoch FROM lan_roster").size(), 1u);
  EXPECT_EQ(current_roster_terminal_ids(scope_), std::vector<std::string>{"T1"});
  ASSERT_EQ(outcome(roster(4, {{"T1", "fpA"}, {"T3", "fpC"}})), "true");
  EXPECT_EQ(current_roster_epoch(scope_), 4);
}

TEST_F(LanRoster, NoUsableRosterReadsAsNone) {
  // With no row the epoch reads as 0, while the document functions answer with no value.
  EXPECT_EQ(current_roster_epoch(scope_), 0);
  EXPECT_FALSE(load_current_roster(scope_).has_value());
  EXPECT_FALSE(latest_roster_document(scope_).has_value());
  EXPECT_TRUE(current_roster_terminal_ids(scope_).empty());
  run("INSERT INTO lan_roster (roster_epoch, document, received_at) VALUES (9, 'not json', 0)");
  // The epoch comes from its own column and needs no parsing, so it reads 9 even though the
  // document in that row is unusable.
  EXPECT_EQ(current_roster_epoch(scope_), 9);
  EXPECT_FALSE(load_latest_roster(scope_).has_value());
  // An unreadable document yields an empty list of terminals, the same as having no roster, and an
  // empty list admits no peer.
  EXPECT_TRUE(current_roster_terminal_ids(scope_).empty());
}

}  // namespace
}  // namespace pos
