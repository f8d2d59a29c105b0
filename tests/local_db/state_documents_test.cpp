/*
 * Checks how JSON state documents are stored in relational tables and rebuilt from them. The first
 * test goes through the document layer for a full round trip of each key; the rest work directly
 * on a connection through the fixture's persist and reconstruct. Together they settle which keys
 * fill in defaults, which read as nothing, and which share a row with another key. A document is
 * rebuilt from columns, so it can come back with more or fewer members than were written.
 */
#include "core/local_db/state_documents.h"

#include <gtest/gtest.h>

#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

// make_schema_store prepares the scope before each test, so the tests can address the state tables
// directly without creating them.
class StateDocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope_ = env_.scope_dir();
    testing_support::make_schema_store(scope_);
  }
  Status persist(std::string_view key, const Json& value) {
    return with_connection(scope_,
                           [&](sqlite3* db) { return persist_state_document(db, key, value); });
  }
  // An empty optional means that the key has no document. A failed read gives the same value but
  // also records a test failure. An optional holding a JSON null is a third case: a document that
  // exists and is null.
  std::optional<Json> reconstruct(std::string_view key) {
    auto read = with_connection(
        scope_, [&](sqlite3* db) { return reconstruct_state_document(db, key); });
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error().message);
    return read.ok() ? *read : std::nullopt;
  }
  Json rows(const std::string& sql) {
    auto result = query_rows_json(scope_, sql, {});
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    return result.ok() ? Json(*result) : Json();
  }
  TempStoreEnv env_;
  fs::path scope_;
};

TEST_F(StateDocumentsTest, EveryStateKeyRoundTripsThroughTheDocumentLayer) {
  struct Case {
    const char* key;
    const char* written;
    const char* read_back;
  };
  // Where the two texts differ, reading has normalised the document. Missing members get defaults,
  // an empty onboarding state becomes "Uninitialized", an empty cloudError becomes null, and
  // members without a place in the store, such as inProgress, disappear.
  const Case cases[] = {
      {"lan_pki", R"({"certPem":"c","peers":[1,2]})", R"({"certPem":"c","peers":[1,2]})"},
      {"device.credential", R"({"deviceId":"d1"})", R"({"deviceId":"d1"})"},
      {"sync.credential", R"({"token":"t"})", R"({"token":"t"})"},
      {"sync.pullCursor", R"("cursor-9")", R"("cursor-9")"},
      {"sync.tenantPolicyPublished", R"({"at":5})", R"({"at":5})"},
      {"sync.pushWindow", R"({"window":5})", R"({"window":5})"},
      {"sync.signingKey", R"({"pkcs8Hex":"aa"})", R"({"pkcs8Hex":"aa","publicKeyHex":""})"},
      {"auth.accessToken", R"("tok")", R"("tok")"},
      {"auth.refreshToken", R"("ref")", R"("ref")"},
      {"auth.currentUserId", R"("u1")", R"("u1")"},
      {"auth.accessTokenIssuedAt", "1700000000", "1700000000"},
      {"irn.localBlock", R"({"blockId":"b","rangeStart":1,"rangeEnd":9,"nextIrn":2})",
       R"({"blockId":"b","branchId":"","terminalId":"","rangeStart":1,"rangeEnd":9,"nextIrn":2,
           "expiresAt":""})"},
      {"hardware_config", R"({})",
       R"({"printerConnectionType":"USB","printerPort":"COM3","printerIpAddress":null,
           "printerTcpPort":9100,"printerPaperWidthMm":80,"printerDpi":203,
           "printerPrintDensity":0,"printerImageMode":"sharp","printerAutoPrintReceipt":false,
           "drawerPin":2,"barcodeMinLength":4,"barcodeMaxKeyDelayMs":50})"},
      {"onboarding", R"({"state":"","draft":null})",
       R"({"state":"Uninitialized","tenantId":null,"lastPublishError":null,"draft":null})"},
      {"sync.outbox", R"({"nextSequence":7})",
       R"({"entityBases":{},"entityHashes":{},"nextSequence":7,"pending":[],"resolved":[]})"},
      {"sync.lastStatus", R"({"ok":true,"pendingPullCount":2,"inProgress":true})",
       R"({"ok":true,"serverTime":null,"runtime":null,"pendingPullCount":2,
           "unreviewedConflictCount":0,"lastPushAt":null,"lastPullAt":null,"lastChangeAt":null,
           "lastBranchSequence":null,"events":[],"recentConflicts":[]})"},
      {"sync.lastHealth", R"({"ok":true,"cloudReachable":true,"cloudError":""})",
       R"({"ok":true,"serverTime":null,"cloudReachable":true,"cloudError":null})"},
  };
  // Ties the table to the key list: a state key added without a case here fails on the count.
  ASSERT_EQ(std::size(cases), state_keys().size());
  for (const auto& c : cases) {
    EXPECT_TRUE(is_state_key(c.key)) << c.key;
    Status written = write_document(scope_, c.key, Json::parse(c.written));
    ASSERT_TRUE(written.ok()) << c.key << ": " << written.error().message;
    // Invalidating the key first makes the read-back show the stored form, with its defaults, and
    // not the value just written.
    invalidate_document_scope(scope_, c.key);
    EXPECT_EQ(testing_support::stored_document(scope_, c.key), Json::parse(c.read_back)) << c.key;
  }
}

TEST_F(StateDocumentsTest, KeysThatStoreNothingYetReadAsNoneExceptThePushWindow) {
  for (auto key : state_keys()) {
    std::optional<Json> read = reconstruct(key);
    // The push window reads as zero before anything is stored, so its readers get a number and not
    // an absent document.
    if (key == "sync.pushWindow") {
      EXPECT_EQ(read, Json::parse(R"({"window":0})"));
    } else if (key == "onboarding" || key == "sync.outbox" || key == "sync.lastStatus") {
      EXPECT_TRUE(read.has_value()) << key;
    } else {
      EXPECT_FALSE(read.has_value()) << key;
    }
  }
  // Before any write the status holds just its two empty lists; the scalar members, null or not,
  // appear only once a status has been stored.
  EXPECT_EQ(reconstruct("sync.lastStatus"), Json::parse(R"({"events":[],"recentConflicts":[]})"));
}

TEST_F(StateDocumentsTest, UnknownKeyFailsOnPersistAndReadsAsNone) {
  // An unknown key is an error when written but not when read: reconstruct also expects a
  // successful result, so the read must answer with nothing.
  Status written = persist("notes", Json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "unsupported state key: notes");
  EXPECT_FALSE(reconstruct("notes"));
  // Keys are matched with their case, so this is not the onboarding document.
  EXPECT_FALSE(reconstruct("Onboarding"));
}

TEST_F(StateDocumentsTest, PushWindowAndNextSequenceShareTheRowWithoutClobbering) {
  // Both keys live in one row, so each write may change only its own column. It is checked in both
  // directions: window 5 survives the write of nextSequence, and 12 survives the write of window
  // 6.
  ASSERT_TRUE(persist("sync.pushWindow", Json{{"window", 5}}).ok());
  ASSERT_TRUE(persist("sync.outbox", Json{{"nextSequence", 12}}).ok());
  EXPECT_EQ(reconstruct("sync.pushWindow"), Json::parse(R"({"window":5})"));
  ASSERT_TRUE(persist("sync.pushWindow", Json{{"window", 6}}).ok());
  EXPECT_EQ((*reconstruct("sync.outbox"))["nextSequence"], 12);
  // A fraction, a text and a document that is not an object are accepted but stored as 0. The
  // first of them meets a stored 6, so reading 0 shows that the old value was replaced and not
  // kept.
  for (const char* bad : {R"({"window":1.5})", R"({"window":"5"})", R"([5])"}) {
    ASSERT_TRUE(persist("sync.pushWindow", Json::parse(bad)).ok());
    EXPECT_EQ(reconstruct("sync.pushWindow"), Json::parse(R"({"window":0})")) << bad;
  }
}

TEST_F(StateDocumentsTest, SessionColumnsChangeOneAtATimeAndEmptyStoresNull) {
  ASSERT_TRUE(persist("auth.accessToken", "a").ok());
  ASSERT_TRUE(persist("auth.refreshToken", "r").ok());
  ASSERT_TRUE(persist("auth.currentUserId", "u").ok());
  EXPECT_EQ(reconstruct("auth.accessToken"), Json("a"));
  EXPECT_EQ(reconstruct("auth.refreshToken"), Json("r"));
  // An empty text, a null and a number each count as no token, so the value reads as absent. The
  // other two session values must survive all three writes.
  for (const Json& cleared : {Json(""), Json(), Json(5)}) {
    ASSERT_TRUE(persist("auth.accessToken", cleared).ok());
    EXPECT_FALSE(reconstruct("auth.accessToken")) << cleared.dump();
  }
  EXPECT_EQ(reconstruct("auth.refreshToken"), Json("r"));
  EXPECT_EQ(reconstruct("auth.currentUserId"), Json("u"));
}

TEST_F(StateDocumentsTest, DeviceCredentialNullDeletesWhileOtherJsonKeysStoreNull) {
  // Writing null removes the device credential's row altogether, which the count confirms.
  ASSERT_TRUE(persist("device.credential", Json{{"id", 1}}).ok());
  ASSERT_TRUE(persist("device.credential", Json()).ok());
  EXPECT_FALSE(reconstruct("device.credential"));
  EXPECT_EQ(rows("SELECT count(*) AS n FROM device_credential_state"), Json::parse(R"([{"n":0}])"));
  ASSERT_TRUE(persist("sync.credential", Json()).ok());
  // Here the null itself is stored: the optional is filled and holds a JSON null, unlike the empty
  // optional above.
  EXPECT_EQ(reconstruct("sync.credential"), Json());
}

TEST_F(StateDocumentsTest, StoredTextThatIsNotJsonReadsAsNone) {
  // The row is inserted by SQL because persist takes a Json value and could not produce this
  // broken text. The read must report no document and no error.
  ASSERT_TRUE(execute_sql(scope_,
                          "INSERT INTO device_credential_state (id, value, updated_at) VALUES (1, "
                          "'{not json', 0)",
                          {})
                  .ok());
  EXPECT_FALSE(reconstruct("device.credential"));
}

TEST_F(StateDocumentsTest, HardwareFieldsFallBackToDefaultsOnWrongTypes) {
  // Each field is judged on its own. The empty port falls back to COM3, 9200.5 is no integer and
  // gives 9100, and the text "3" gives pin 2, while the valid true beside them is kept.
  ASSERT_TRUE(persist("hardware_config",
                      Json::parse(R"({"printerPort":"","printerTcpPort":9200.5,
                                      "printerAutoPrintReceipt":true,"drawerPin":"3"})"))
                  .ok());
  Json read = *reconstruct("hardware_config");
  EXPECT_EQ(read["printerPort"], "COM3");
  EXPECT_EQ(read["printerTcpPort"], 9100);
  EXPECT_EQ(read["printerAutoPrintReceipt"], true);
  EXPECT_EQ(read["drawerPin"], 2);
}

TEST_F(StateDocumentsTest, FixedRowKeysReplaceEveryColumnOnPersist) {
  ASSERT_TRUE(persist("irn.localBlock", Json::parse(R"({"blockId":"b","expiresAt":"x"})")).ok());
  // The second document names only branchId, and the others must be reset to empty text. Merging
  // the two would leave "b" and "x" behind.
  ASSERT_TRUE(persist("irn.localBlock", Json::parse(R"({"branchId":"br"})")).ok());
  Json read = *reconstruct("irn.localBlock");
  EXPECT_EQ(read["blockId"], "");
  EXPECT_EQ(read["expiresAt"], "");
  EXPECT_EQ(read["branchId"], "br");
  ASSERT_TRUE(persist("sync.signingKey", Json::parse(R"({"pkcs8Hex":"aa"})")).ok());
  // Reads the column itself to show that the missing public key is stored as empty text, not
  // merely filled in on reading.
  EXPECT_EQ(rows("SELECT public_key_hex FROM sync_signing_keys"),
            Json::parse(R"([{"publicKeyHex":""}])"));
}

}  // namespace
}  // namespace pos
