/*
 * Checks how a request learns whom and where it acts for: the tenant, industry, register, actor
 * and stock location, and the row metadata and settings that depend on them. Each test writes an
 * onboarding document, an auth document or plain rows into a temporary store and then asks the
 * lookups, which read that store through the shared ApiState. Two kinds of absence are kept apart
 * throughout: a store with nothing in it gives defaults, while a store that cannot be read gives a
 * failure. Tests that write rows for a tenant add the tenant first.
 */
#include "core/api_runtime/request_context.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/local_db/document_cache.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_scope.h"
#include "core/onboarding/terminal_context.h"
#include "tests/support/schema_store.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TempStoreEnv;

class RequestContextTest : public ::testing::Test {
 protected:
  // The schema has to exist before a test runs, since the helpers below write straight into its
  // tables. The industry code 3 is the fallback the tests expect when onboarding names none.
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    state_.industry_code = 3;
    testing_support::make_schema_store(state_.data_dir);
  }
  // The test clock is set through a free function, not through the fixture, so it would outlast
  // the test that set it. Passing an empty function takes it away again.
  void TearDown() override { platform::set_wall_clock_for_tests({}); }
  // A failed ASSERT in a helper leaves only the helper. The test is marked as failed but goes on
  // with its next line.
  void store_onboarding(const Json& document) {
    ASSERT_TRUE(write_document(state_.data_dir, "onboarding", document).ok());
  }
  void add_tenant(const std::string& id) {
    auto added = execute_sql(state_.data_dir,
                             "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
                             "VALUES (?1, 'Shop', 'retail', 0, 0)",
                             {id});
    ASSERT_TRUE(added.ok()) << added.error().message;
  }
  TempStoreEnv env_;
  ApiState state_;
};

TEST_F(RequestContextTest, WithoutOnboardingEverythingIsADefault) {
  EXPECT_EQ(current_tenant_id(state_).value(), "local-tenant");
  EXPECT_EQ(current_industry_code(state_), 3);
  EXPECT_FALSE(current_register_id(state_));
  EXPECT_EQ(current_actor_id(state_).value(), "system");
  EXPECT_EQ(default_location_id(state_).value(), "local-store-main");
  // With nothing onboarded the list is not empty: it holds one location, with the same id that
  // default_location_id gives.
  std::vector<Json> locations = tenant_locations(state_);
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0]["id"], "local-store-main");
}

TEST_F(RequestContextTest, TenantComesFromTheDocumentNotTheDraft) {
  // The draft's tenant id must not be used, so the answer is still the default. The id counts once
  // it stands at the top level of the document.
  store_onboarding(Json{{"state", "LocalDraft"}, {"draft", Json{{"tenantId", "draft-tenant"}}}});
  EXPECT_EQ(current_tenant_id(state_).value(), "local-tenant");
  store_onboarding(Json{{"state", "Bound"}, {"tenantId", " t-1 "}});
  EXPECT_EQ(current_tenant_id(state_).value(), " t-1 ");  // as stored, untrimmed
}

TEST_F(RequestContextTest, AStoreThatCannotBeReadIsAFailureNotTheDefaultTenant) {
  // A store file that is no database at all: it cannot be opened, let alone read.
  state_.data_dir = env_.root() / "garbled";
  std::filesystem::create_directories(state_.data_dir);
  testing_support::write_whole_file(state_.data_dir / "pos-local.sqlite",
                                    std::string(8192, 'x'));
  // A default here would be harmful: rows would be written under "local-tenant" in a shop that has
  // another tenant. build_row_metadata needs the tenant and so fails with it.
  EXPECT_FALSE(current_tenant_id(state_).ok());
  EXPECT_FALSE(build_row_metadata(Json::object(), state_).ok());
  // This lookup has no error to return, so an unreadable store looks the same as a setting that
  // was not stored.
  EXPECT_FALSE(read_tenant_setting(state_, "a"));
}

TEST_F(RequestContextTest, IndustryAndRegisterComeFromTheDraft) {
  // A draft without an industry or a terminal changes nothing: the code from the state and the
  // missing register stand.
  store_onboarding(Json{{"state", "LocalDraft"}, {"draft", Json{{"displayName", "Shop"}}}});
  EXPECT_EQ(current_industry_code(state_), 3);
  EXPECT_FALSE(current_register_id(state_));
  store_onboarding(Json{{"state", "LocalDraft"},
                        {"draft", Json{{"industry", 9}, {"terminalId", "K7"}, {"storeId", "S1"}}}});
  EXPECT_EQ(current_industry_code(state_), 9);
  EXPECT_EQ(current_register_id(state_), "K7");
  EXPECT_EQ(default_location_id(state_).value(), "S1");
}

// A store whose onboarding rows cannot be read: the tenant, the stock location and the terminal
// context are failures, never the defaults a sale or a restock would then be written under.
TEST_F(RequestContextTest, AnUnreadableOnboardingDocumentIsTheAnswer) {
  store_onboarding(Json{{"tenantId", "t1"}, {"draft", Json{{"storeId", "S1"}}}});
  // Renaming the table makes the read fail while the database itself still opens, unlike the
  // garbled file above.
  ASSERT_TRUE(execute_sql(state_.data_dir, "ALTER TABLE onboarding_state RENAME TO moved_away", {}).ok());
  // Drops the documents held in memory for this store. Otherwise the one just written could be
  // answered from there and the missing table would go unnoticed.
  forget_store_documents(store_key_text(store_file_path(state_.data_dir)));

  EXPECT_FALSE(current_tenant_id(state_).ok());
  EXPECT_FALSE(default_location_id(state_).ok());
  EXPECT_GE(build_terminal_context(state_).status, 500u);
  Json record = Json::object();
  EXPECT_FALSE(default_location_field(state_, record).ok());
  // On failure the record is left as it was, with no half-chosen location in it.
  EXPECT_EQ(record, Json::object());
  // The list cannot carry an error either. It comes back empty, which differs from the single
  // default location of a store without onboarding.
  EXPECT_TRUE(tenant_locations(state_).empty());
}

TEST_F(RequestContextTest, ActorIsTheLoggedInUserUntilLogout) {
  AuthStateFile auth;
  LocalUser user;
  user.id = "u1";
  user.tenant_id = "local-tenant";
  user.email = "a@b";
  user.display_name = "A";
  user.password_hash = "stored-hash";
  user.created_at = user.updated_at = "2024-01-01T00:00:00Z";
  auth.users.push_back(user);
  auth.current_user_id = "u1";
  auth.access_token = "a";
  auth.refresh_token = "r";
  add_tenant("local-tenant");
  Status saved = save_auth_state(state_.data_dir, auth);
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(current_actor_id(state_).value(), "u1");

  // Logging out clears the session and its tokens in the stored document, so the actor falls back
  // to "system" on the next lookup.
  logout_local_session(state_);
  EXPECT_EQ(current_actor_id(state_).value(), "system");
  AuthStateFile after = load_auth_document(state_.data_dir).value();
  EXPECT_FALSE(after.access_token);
  EXPECT_FALSE(after.refresh_token);
  ASSERT_EQ(after.users.size(), 1u);  // the users stay
  EXPECT_EQ(after.users[0].id, "u1");
  logout_local_session(state_);  // nothing to clear: a no-op
  EXPECT_EQ(load_auth_document(state_.data_dir).value().users.size(), 1u);
}

TEST_F(RequestContextTest, DefaultLocationFieldKeepsOnlyATextLocation) {
  // A number is not accepted as a location: 7 is replaced by the default, and the other fields of
  // the record are kept.
  Json numeric = Json{{"locationId", 7}, {"name", "x"}};
  ASSERT_TRUE(default_location_field(state_, numeric).ok());
  EXPECT_EQ(numeric["locationId"], "local-store-main");
  EXPECT_EQ(numeric["name"], "x");
  Json text = Json{{"locationId", "L1"}};
  ASSERT_TRUE(default_location_field(state_, text).ok());
  EXPECT_EQ(text["locationId"], "L1");
  // Something that is not an object cannot take a field, so it is replaced by a new object that
  // holds only the location.
  Json not_object = Json::array({1});
  ASSERT_TRUE(default_location_field(state_, not_object).ok());
  EXPECT_EQ(not_object, (Json{{"locationId", "local-store-main"}}));
}

TEST_F(RequestContextTest, RowMetadataSetsTheFourFields) {
  // Fixes the time so that both stamps can be compared exactly: 1700000000000 ms is
  // 2023-11-14T22:13:20Z.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000000000); });
  store_onboarding(Json{{"state", "Bound"}, {"tenantId", "t-1"}});
  // The id passed in wins over the record's "old" even when it is empty, and the given createdAt
  // is overwritten. Only name survives from the input.
  Json given =
      build_row_metadata(Json{{"id", "old"}, {"name", "n"}, {"createdAt", "x"}}, state_, "").value();
  EXPECT_EQ(given, (Json{{"id", ""},
                         {"name", "n"},
                         {"tenantId", "t-1"},
                         {"createdAt", "2023-11-14T22:13:20Z"},
                         {"updatedAt", "2023-11-14T22:13:20Z"}}));
  // Input that is not an object is dropped, which leaves just the four metadata fields. With no id
  // passed, one is generated, and the last check shows that a second call gives another.
  Json fresh = build_row_metadata(Json("not an object"), state_).value();
  EXPECT_EQ(fresh.size(), 4u);
  EXPECT_EQ(fresh["id"].get<std::string>().size(), 37u);
  EXPECT_NE(build_row_metadata(Json::object(), state_).value()["id"], fresh["id"]);
}

TEST_F(RequestContextTest, TenantSettingReadsTheCurrentTenantsText) {
  add_tenant("local-tenant");
  add_tenant("other");
  auto inserted = (execute_sql(state_.data_dir,
                          "INSERT INTO tenant_settings (id, tenant_id, key, value) VALUES "
                          "('1', 'local-tenant', 'a', ' text '), ('3', 'other', 'c', 'x')",
                          {}));
  ASSERT_TRUE(inserted.ok()) << inserted.error().message;
  // The value comes back with its blanks, unlike a query parameter, which is trimmed.
  EXPECT_EQ(read_tenant_setting(state_, "a"), " text ");
  EXPECT_FALSE(read_tenant_setting(state_, "c"));  // another tenant's
  EXPECT_FALSE(read_tenant_setting(state_, "missing"));
}

TEST_F(RequestContextTest, UnknownCollectionFindsNothingAndAnswers404) {
  EXPECT_FALSE(find_record_by_id(state_, "noSuchCollection", "id-1"));
  // An unknown collection is answered like a missing record. The body is empty, although the
  // content type still says JSON.
  ApiResponse response = record_or_404_response(state_, "noSuchCollection", "id-1");
  EXPECT_EQ(response.status, 404);
  EXPECT_TRUE(response.body.empty());
  EXPECT_STREQ(response.content_type, "application/json; charset=utf-8");
  EXPECT_TRUE(response.headers.empty());
}

TEST(QueryParam, TrimsAndTreatsBlankAsAbsent) {
  ApiRequest request;
  request.query = {{"a", " a "}, {"blank", " \t "}, {"empty", ""}};
  EXPECT_EQ(query_param(request, "a"), "a");
  EXPECT_FALSE(query_param(request, "blank"));
  EXPECT_FALSE(query_param(request, "empty"));
  EXPECT_FALSE(query_param(request, "missing"));
  // Names are matched by exact case, so "A" does not find "a".
  EXPECT_FALSE(query_param(request, "A"));
}

}  // namespace
}  // namespace pos
