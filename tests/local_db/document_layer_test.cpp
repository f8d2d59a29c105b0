/*
 * Checks how keyed JSON documents are kept over a store's SQLite tables and in a cache in front of
 * them. Most tests write a document, change the tables behind it with plain SQL, then read again
 * with or without an invalidation to see which copy answers. A cached document comes back exactly
 * as written, while a rebuilt one holds just what the tables have columns for. The order of write,
 * SQL change, invalidation and read is therefore the point of each such test.
 */
#include "core/local_db/document_layer.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/local_users.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_lifecycle.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStoreEnv;

class DocumentLayerTest : public testing_support::TenantStoreTest {
 protected:
  // A failed ASSERT here leaves this helper and not the calling test, which goes on with the
  // failure recorded.
  void write(std::string_view key, const Json& document) {
    Status written = write_document(scope_, key, document);
    ASSERT_TRUE(written.ok()) << written.error().message;
  }
  // A full user record with one field more than the tables can hold: favouriteColour is lost in a
  // rebuild, which tells a cached copy from a rebuilt one.
  static Json user(const std::string& id, const std::string& email) {
    return Json{{"id", id},
                {"tenantId", "t1"},
                {"email", email},
                {"username", nullptr},
                {"firstName", "F"},
                {"lastName", "L"},
                {"displayName", "User " + id},
                {"role", 3},
                {"isActive", true},
                {"requirePasswordChange", false},
                {"passwordHash", "pbkdf2$x"},
                {"createdAt", "2026-12-13T18:00:00Z"},
                {"updatedAt", "2026-12-13T18:30:05Z"},
                {"favouriteColour", "teal"}};
  }
};

TEST(DocumentLayerNoStoreTest, ReadingCreatesNothingAndWritingInitialisesTheStore) {
  TempStoreEnv env;
  fs::path scope = env.scope_dir("retail", "fresh");
  // The read has to come before the look at the directory, which then proves that reading did not
  // create it.
  EXPECT_FALSE(testing_support::stored_document(scope, "onboarding"));
  EXPECT_FALSE(fs::exists(scope));
  // There are two levels to the answer: ok() says the read worked, and the empty optional inside
  // says no document is there.
  auto checked = read_document(scope, "auth");
  ASSERT_TRUE(checked.ok());
  EXPECT_FALSE(*checked);
  ASSERT_TRUE(write_document(scope, "sync.pullCursor", Json("c")).ok());
  EXPECT_TRUE(fs::exists(scope / "pos-local.sqlite"));
}

TEST_F(DocumentLayerTest, KeysAreExactAndUnknownKeysCannotBeWritten) {
  // This test has not written "auth", yet it is found; the same word with a capital is a different
  // key and finds nothing.
  EXPECT_TRUE(testing_support::stored_document(scope_, "auth"));
  EXPECT_FALSE(testing_support::stored_document(scope_, "Auth"));
  Status written = write_document(scope_, "notes", Json::object());
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "unsupported state key: notes");
  EXPECT_FALSE(testing_support::stored_document(scope_, "notes"));
}

TEST_F(DocumentLayerTest, AbsentStateDocumentsAreNotCached) {
  EXPECT_FALSE(testing_support::stored_document(scope_, "sync.credential"));
  // The row goes in behind the document layer with no invalidation, so the next read sees it only
  // if the earlier miss was not remembered.
  run("INSERT INTO sync_credential_state (id, value, updated_at) VALUES (1, '{\"k\":1}', 0)");
  EXPECT_EQ(testing_support::stored_document(scope_, "sync.credential"), Json::parse(R"({"k":1})"));
}

TEST_F(DocumentLayerTest, WrittenDocumentIsServedFromTheCacheUntilInvalidated) {
  Json document{{"users", Json::array({user("u1", "a@x")})}, {"accessToken", "tok"}};
  write("auth", document);
  // Equality covers favouriteColour too, so this copy cannot have come from the tables.
  EXPECT_EQ(testing_support::stored_document(scope_, "auth"), document);
  invalidate_document_scope(scope_, "auth");
  Json rebuilt = *testing_support::stored_document(scope_, "auth");
  EXPECT_FALSE(rebuilt["users"][0].contains("favouriteColour"));
  EXPECT_EQ(rebuilt["accessToken"], "tok");
}

TEST_F(DocumentLayerTest, DirectTableChangesShowOnlyAfterInvalidation) {
  write("catalog", Json{{"categories", Json::parse(R"([{"id":"c1","tenantId":"t1","name":"Tea"}])")}});
  write("auth", Json{{"users", Json::array()}, {"accessToken", "old"}});
  run("UPDATE categories SET name = 'Coffee'");
  EXPECT_EQ(testing_support::stored_document(scope_, "catalog")->at("categories")[0]["name"], "Tea");
  invalidate_document_scope(scope_, "catalog");
  EXPECT_EQ(testing_support::stored_document(scope_, "catalog")->at("categories")[0]["name"], "Coffee");

  // Entries are per key: a session field written on its own leaves the cached "auth" as it was.
  write("auth.accessToken", Json("new"));
  EXPECT_EQ(testing_support::stored_document(scope_, "auth")->at("accessToken"), "old");

  run("UPDATE categories SET name = 'Cocoa'");
  clear_cached_state(scope_);
  EXPECT_EQ(testing_support::stored_document(scope_, "catalog")->at("categories")[0]["name"], "Cocoa");
  // Clearing the scope drops both keys at once. The token now reads "new", so the single-field
  // write above had reached the table while the cached "auth" still said "old".
  EXPECT_EQ(testing_support::stored_document(scope_, "auth")->at("accessToken"), "new");
}

// The parsed form of a document read on every request is parsed once while the document stays,
// and again at once after a write or an invalidation (a session ended, a user changed by SQL).
TEST_F(DocumentLayerTest, ParsedFormFollowsEveryChangeOfItsDocument) {
  ParsedDocumentCache<std::string> parsed;
  int parses = 0;
  auto token = [&]() -> std::string {
    auto snapshot = read_document_snapshot(scope_, "auth");
    EXPECT_TRUE(snapshot.ok() && *snapshot);
    // EXPECT records a failure but does not stop, and ASSERT cannot be used in a lambda that
    // returns a string, so this return guards the dereferences below.
    if (!snapshot.ok() || !*snapshot) return "";
    return *parsed.get(*snapshot, [&](const Json& document) {
      ++parses;
      return document.value("accessToken", std::string("none"));
    });
  };
  write("auth", Json{{"users", Json::array()}, {"accessToken", "first"}});
  EXPECT_EQ(token(), "first");
  EXPECT_EQ(token(), "first");
  EXPECT_EQ(parses, 1);

  write("auth", Json{{"users", Json::array()}, {"accessToken", "second"}});
  EXPECT_EQ(token(), "second");
  run("UPDATE auth_session SET access_token = 'third'");
  invalidate_document_scope(scope_, "auth");
  EXPECT_EQ(token(), "third");
  // Four calls cost three parses, one for each of "first", "second" and "third"; the repeated
  // "first" was answered from the parsed copy.
  EXPECT_EQ(parses, 3);
}

TEST_F(DocumentLayerTest, AuthDocumentSurvivesARestartWithValidUsers) {
  write("auth", Json{{"users", Json::array({user("u1", "a@x"), user("u2", "b@x")})},
                     {"currentUserId", "u1"}});
  // An owner row as tenant bootstrap writes it: integer times, NULL optional texts.
  run("INSERT INTO users (id, tenant_id, username, email, display_name, password_hash, role, "
      "is_active, require_password_change, created_at, updated_at) VALUES ('u0', 't1', "
      "'o@x', 'o@x', 'Owner', 'h', 1, 1, 0, 1765648800000, 1765648800000)");
  clear_cached_state(scope_);  // what a restart leaves: no connection, no cache

  std::optional<Json> read = testing_support::stored_document(scope_, "auth");
  ASSERT_TRUE(read);
  auto state = auth_state_from_json(*read);
  ASSERT_TRUE(state);
  // Two users came through the document and one through SQL.
  ASSERT_EQ(state->users.size(), 3u);
  EXPECT_EQ(state->current_user_id, "u1");
  for (const Json& stored : (*read)["users"]) {
    auto parsed = local_user_from_storage_json(stored);
    ASSERT_TRUE(parsed) << stored.dump();
    EXPECT_TRUE(parsed->is_active);
  }
  EXPECT_EQ((*read)["users"][0]["createdAt"], "2026-12-13T18:00:00Z");
  EXPECT_EQ((*read)["users"][1]["updatedAt"], "2026-12-13T18:30:05Z");
  // The owner row comes last although its id sorts first. Its 1765648800000 is in milliseconds and
  // reads back as 2025-12-13T18:00:00Z.
  EXPECT_EQ((*read)["users"][2]["createdAt"], "2025-12-13T18:00:00Z");
  // The INSERT gave no first name, so the column is NULL; the document carries an empty text
  // instead.
  EXPECT_EQ((*read)["users"][2]["firstName"], "");

  // Written back unchanged, nothing moves; the times stay integers in the table.
  write("auth", *read);
  // SQLite lets a column hold values of other types, so the stored type is asked for row by row; a
  // time written back as text would show here.
  auto times = query_rows_json(scope_, "SELECT typeof(created_at) AS t FROM users", {});
  ASSERT_TRUE(times.ok());
  for (const Json& row : *times) EXPECT_EQ(row["t"], "integer");
}

TEST_F(DocumentLayerTest, ANewUserMayTakeTheAddressOfOneRemovedInTheSameWrite) {
  write("auth", Json{{"users", Json::array({user("u1", "a@x")})}});
  // The address is unique, so u1 has to be gone before u2 goes in. Users missing from the new
  // document are deleted, which leaves u2 alone in the table.
  write("auth", Json{{"users", Json::array({user("u2", "a@x")})}});
  auto ids = query_rows_json(scope_, "SELECT id FROM users", {});
  ASSERT_TRUE(ids.ok());
  EXPECT_EQ(Json(*ids), Json::parse(R"([{"id":"u2"}])"));
  // Two users may not share an address: the store refuses instead of dropping one of them.
  Status duplicate = write_document(
      scope_, "auth", Json{{"users", Json::array({user("u2", "a@x"), user("u3", "a@x")})}});
  EXPECT_FALSE(duplicate.ok());
}

TEST_F(DocumentLayerTest, FailedReadIsAnErrorForCallersThatWriteBack) {
  write("auth", Json{{"users", Json::array({user("u1", "a@x")})}});
  // Without this the read would be served from the cache and never meet the renamed table.
  invalidate_document_scope(scope_, "auth");
  run("ALTER TABLE auth_session RENAME TO auth_session_moved");
  auto checked = read_document(scope_, "auth");
  EXPECT_FALSE(checked.ok());
  // This helper shows a failed read as no document, just like an absent one, so code that writes
  // back needs the status from read_document.
  EXPECT_FALSE(testing_support::stored_document(scope_, "auth"));
  // A write without a previous version must rebuild it first, and refuses when it cannot.
  Status written = write_document(scope_, "auth", Json{{"users", Json::array()}});
  EXPECT_FALSE(written.ok());
  run("ALTER TABLE auth_session_moved RENAME TO auth_session");
  // With the table back, u1 is still there: the refused write of an empty user list removed
  // nobody.
  EXPECT_EQ(testing_support::stored_document(scope_, "auth")->at("users").size(), 1u);
}

}  // namespace
}  // namespace pos
