#include "core/api_runtime/auth_settings/identity/local_users.h"

#include <gtest/gtest.h>

#include <string>

#include "core/api_runtime/api_response.h"

namespace pos {
namespace {

LocalUser sample_user() {
  LocalUser user;
  user.id = "u1";
  user.tenant_id = "t1";
  user.email = "ann@example.com";
  user.username = "ann";
  user.first_name = "Ann";
  user.last_name = "Bee";
  user.display_name = "Ann Bee";
  user.role = 2;
  user.is_active = true;
  user.require_password_change = false;
  user.password_hash = "local-pbkdf2-v1:100000:00:11";
  user.created_at = "2026-01-01T00:00:00Z";
  user.updated_at = "2026-01-02T00:00:00Z";
  return user;
}

Json stored_user_json() {
  return Json{{"id", "u1"},          {"tenantId", "t1"},  {"email", "e@x"},
              {"displayName", "E"},  {"role", 3},         {"isActive", true},
              {"requirePasswordChange", false},           {"createdAt", "c"},
              {"updatedAt", "u"}};
}

TEST(LocalUsers, StorageFormKeepsDeclaredOrderAndTheHash) {
  EXPECT_EQ(local_user_storage_json(sample_user()).dump(),
            R"({"id":"u1","tenantId":"t1","email":"ann@example.com","username":"ann",)"
            R"("firstName":"Ann","lastName":"Bee","displayName":"Ann Bee","role":2,"isActive":true,)"
            R"("requirePasswordChange":false,"passwordHash":"local-pbkdf2-v1:100000:00:11",)"
            R"("createdAt":"2026-01-01T00:00:00Z","updatedAt":"2026-01-02T00:00:00Z"})");
  LocalUser without = sample_user();
  without.password_hash.clear();
  without.username.reset();
  std::string text = local_user_storage_json(without).dump();
  EXPECT_EQ(text.find("passwordHash"), std::string::npos);
  EXPECT_NE(text.find(R"("username":null)"), std::string::npos);
}

TEST(LocalUsers, RecordAndSessionFormsNeverCarryTheHash) {
  LocalUser user = sample_user();
  EXPECT_EQ(user_record_json(user).dump().find("passwordHash"), std::string::npos);
  ApiResponse answer = user_response(200, user);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body.find("passwordHash"), std::string::npos);
  EXPECT_EQ(answer.body.rfind(R"({"id":"u1","tenantId":"t1",)", 0), 0u);

  Json session = session_user_json_for(user, 4);
  EXPECT_FALSE(session.contains("passwordHash"));
  EXPECT_EQ(session.dump(),
            R"({"createdAt":"2026-01-01T00:00:00Z","displayName":"Ann Bee",)"
            R"("email":"ann@example.com","firstName":"Ann","id":"u1","industryCode":4,)"
            R"("isActive":true,"lastName":"Bee","requirePasswordChange":false,"role":2,)"
            R"("tenant":{"id":"t1","industryCode":4},"tenantId":"t1",)"
            R"("updatedAt":"2026-01-02T00:00:00Z","username":"ann"})");
}

TEST(LocalUsers, DocumentRoundTrips) {
  AuthStateFile document;
  document.users = {sample_user(), sample_user()};
  document.users[1].id = "u2";
  document.users[1].password_hash.clear();
  document.current_user_id = "u2";
  document.access_token = "a";
  Json value = auth_state_to_json(document);
  EXPECT_TRUE(value["refreshToken"].is_null());
  auto back = auth_state_from_json(value);
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->users.size(), 2u);
  EXPECT_EQ(back->users[0].password_hash, document.users[0].password_hash);
  EXPECT_EQ(back->users[1].id, "u2");
  EXPECT_EQ(back->current_user_id, "u2");
  EXPECT_EQ(back->access_token, "a");
  EXPECT_FALSE(back->refresh_token.has_value());
}

TEST(LocalUsers, OptionalMembersReadAsEmpty) {
  auto user = local_user_from_storage_json(stored_user_json());
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->first_name, "");
  EXPECT_EQ(user->last_name, "");
  EXPECT_FALSE(user->username.has_value());
  EXPECT_EQ(user->password_hash, "");
}

TEST(LocalUsers, IllFormedDocumentsDoNotRead) {
  auto with = [](const char* key, Json value) {
    Json user = stored_user_json();
    if (value.is_discarded()) {
      user.erase(key);
    } else {
      user[key] = std::move(value);
    }
    return Json{{"users", Json::array({user})}};
  };
  const Json missing(Json::value_t::discarded);
  EXPECT_TRUE(auth_state_from_json(with("firstName", "F")).has_value());
  EXPECT_FALSE(auth_state_from_json(with("displayName", missing)).has_value());
  EXPECT_FALSE(auth_state_from_json(with("role", "1")).has_value());
  EXPECT_FALSE(auth_state_from_json(with("role", 1.0)).has_value());
  EXPECT_FALSE(auth_state_from_json(with("role", Json(18446744073709551615ull))).has_value());
  EXPECT_FALSE(auth_state_from_json(with("isActive", 1)).has_value());
  EXPECT_FALSE(auth_state_from_json(with("username", 5)).has_value());
  EXPECT_FALSE(auth_state_from_json(with("passwordHash", nullptr)).has_value());
  EXPECT_FALSE(auth_state_from_json(Json{{"currentUserId", nullptr}}).has_value());
  EXPECT_FALSE(auth_state_from_json(Json::array()).has_value());
  EXPECT_FALSE(auth_state_from_json(Json{{"users", Json::array()}, {"accessToken", 3}}).has_value());
  EXPECT_TRUE(auth_state_from_json(Json{{"users", Json::array()}, {"extra", 3}}).has_value());
}

TEST(LocalUsers, CurrentUserIsTheFirstWithTheId) {
  AuthStateFile document;
  document.users = {sample_user(), sample_user()};
  document.users[1].display_name = "second";
  EXPECT_FALSE(find_current_user(document).has_value());
  document.current_user_id = "u1";
  ASSERT_TRUE(find_current_user(document).has_value());
  EXPECT_EQ(find_current_user(document)->display_name, "Ann Bee");
  document.current_user_id = "U1";
  EXPECT_FALSE(find_current_user(document).has_value());
}

TEST(LocalUsers, UserFromOnboardingRecordWithOnlyAnEmail) {
  auto user = local_user_from_json(Json{{"email", "  Owner@Shop.Example "}}, "t9");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->email, "owner@shop.example");
  EXPECT_EQ(user->username, "owner@shop.example");
  EXPECT_EQ(user->display_name, "owner@shop.example");
  EXPECT_EQ(user->first_name, "owner@shop.example");
  EXPECT_EQ(user->last_name, "");
  EXPECT_EQ(user->role, 3);
  EXPECT_TRUE(user->is_active);
  EXPECT_FALSE(user->require_password_change);
  EXPECT_EQ(user->password_hash, "");
  EXPECT_EQ(user->tenant_id, "t9");
  EXPECT_FALSE(user->id.empty());
  EXPECT_NE(user->id, local_user_from_json(Json{{"email", "a@b"}}, "t9")->id);
}

TEST(LocalUsers, UserFromOnboardingRecordReadsItsMembers) {
  Json record = {{"email", "a@b"},        {"fullName", "Full"}, {"id", 42},
                 {"username", " user "},  {"lastName", "Last"}, {"role", "1"},
                 {"isActive", "no"},      {"passwordHash", "h"}};
  auto user = local_user_from_json(record, "t");
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ(user->id, "42");
  EXPECT_EQ(user->display_name, "Full");
  EXPECT_EQ(user->first_name, "Full");
  EXPECT_EQ(user->username, "user");
  EXPECT_EQ(user->last_name, "Last");
  EXPECT_EQ(user->role, 1);
  EXPECT_FALSE(user->is_active);
  EXPECT_EQ(user->password_hash, "h");
  EXPECT_FALSE(local_user_from_json(Json{{"email", "   "}}, "t").has_value());
  EXPECT_FALSE(local_user_from_json(Json{{"fullName", "x"}}, "t").has_value());
}

}  // namespace
}  // namespace pos
