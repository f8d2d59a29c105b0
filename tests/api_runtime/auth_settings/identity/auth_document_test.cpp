#include "core/api_runtime/auth_settings/identity/auth_document.h"

#include <gtest/gtest.h>

#include "core/local_db/document_layer.h"
#include "tests/api_runtime/auth_settings/auth_fixture.h"

namespace pos {
namespace {

using AuthDocument = testing_support::AuthStoreTest;

TEST_F(AuthDocument, MissingDocumentReadsEmpty) {
  AuthStateFile document = load_auth_document(state.data_dir).value();
  EXPECT_TRUE(document.users.empty());
  EXPECT_FALSE(document.current_user_id.has_value());
  auto for_change = load_auth_document_for_change(state.data_dir);
  ASSERT_TRUE(for_change.ok());
}

TEST_F(AuthDocument, SavedDocumentReadsBackWithHashes) {
  LocalUser owner = seed_user("u1", "owner@x", kRoleOwner, "pw");
  seed_user("u2", "nohash@x", kRoleCashier);
  set_session("u1", "tok");
  AuthStateFile document = load_auth_document(state.data_dir).value();
  ASSERT_EQ(document.users.size(), 2u);
  EXPECT_EQ(document.users[0].password_hash, owner.password_hash);
  EXPECT_EQ(document.users[1].password_hash, "");
  EXPECT_EQ(document.access_token, "tok");
  EXPECT_EQ(find_current_user(document)->id, "u1");
}

TEST_F(AuthDocument, UnreadableStoredDocumentIsNeverOverwritten) {
  seed_user("u1", "owner@x", kRoleOwner, "pw");
  Json broken = auth_state_to_json(load_auth_document(state.data_dir).value());
  broken["users"][0].erase("displayName");
  ASSERT_TRUE(write_document(state.data_dir, kAuthDocumentKey, broken).ok());
  EXPECT_TRUE(load_auth_document(state.data_dir).value().users.empty());
  auto for_change = load_auth_document_for_change(state.data_dir);
  ASSERT_FALSE(for_change.ok());
  EXPECT_EQ(for_change.error().http_status, 500);
}

TEST_F(AuthDocument, SessionUserCarriesIndustryAndTenant) {
  LocalUser user = seed_user("u1", "a@x", kRoleManager);
  state.industry_code = 4;
  Json session = session_user_json(state, user);
  EXPECT_EQ(session["industryCode"], 4);
  EXPECT_EQ(session["tenant"], (Json{{"id", "t1"}, {"industryCode", 4}}));
  EXPECT_FALSE(session.contains("passwordHash"));
}

}  // namespace
}  // namespace pos
