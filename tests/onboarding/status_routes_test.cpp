/*
 * Drives the onboarding status, connection-config and reset handlers against a test store and
 * checks their answers together with the documents left behind. The handlers share the stored
 * onboarding document, so one PATCH shows in the answer to the next, and reset also reaches the
 * auth document. Where an answer could be filled with a default, the stored document is read
 * directly.
 */
#include "core/onboarding/status_routes.h"

#include <gtest/gtest.h>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/local_db/onboarding_state.h"
#include "core/onboarding/draft_routes.h"
#include "tests/onboarding/onboarding_fixture.h"

namespace pos {
namespace {

class StatusRoutesTest : public testing_support::OnboardingFixture {
 protected:
  Json patch(const std::string& body) {
    ApiResponse response = call(handle_onboarding_save_connection_config, "PATCH", body);
    EXPECT_EQ(response.status, 200) << response.body;
    return body_of(response);
  }
};

TEST_F(StatusRoutesTest, FreshScopeIsUninitialized) {
  ApiResponse response = call(handle_onboarding_get_status, "GET");
  ASSERT_EQ(response.status, 200);
  Json status = body_of(response);
  EXPECT_EQ(status["state"], "Uninitialized");
  EXPECT_EQ(status["registryNamespace"], "public");
  EXPECT_EQ(status["isPrimaryInventory"], true);
}

TEST_F(StatusRoutesTest, ConnectionConfigTakesTextsAndNullAndIgnoresTheRest) {
  unsetenv("POS_API_URL");
  Json status = patch(R"({"posApiUrl":" https://pos.example ","governanceApiUrl":" a "})");
  EXPECT_EQ(status["posApiUrl"], "https://pos.example");
  EXPECT_EQ(status["governanceApiUrl"], "a");
  EXPECT_EQ(status["state"], "Uninitialized");
  // Each of these bodies is accepted and changes nothing: blank text, a value of the wrong type, a
  // missing key and a body that is no object. Clearing the URL takes an explicit null, sent next.
  for (const char* unchanged : {R"({"posApiUrl":"  "})", R"({"posApiUrl":5})", "{}", "[1]"}) {
    EXPECT_EQ(patch(unchanged)["posApiUrl"], "https://pos.example") << unchanged;
  }
  patch(R"({"posApiUrl":null})");
  OnboardingStateFile document = load_onboarding_document(state_.data_dir).value();
  EXPECT_EQ(document.state, "Uninitialized");
  ASSERT_TRUE(document.draft);
  EXPECT_FALSE(document.draft->pos_api_url);
  EXPECT_EQ(document.draft->governance_api_url, "a");
}

TEST_F(StatusRoutesTest, ResetForgetsTheDraftAndEveryLocalUser) {
  ASSERT_EQ(call(handle_onboarding_save_local_draft, "POST",
                 R"({"ownerFullName":"O","ownerEmail":"o@x.pk","ownerPassword":"12345678"})").status,
            200);
  // Saved separately from the draft, so that reset also has to remove a user the draft knows
  // nothing about.
  AuthStateFile auth;
  LocalUser cashier;
  cashier.id = "u2";
  cashier.email = "c@x.pk";
  cashier.password_hash = "stored";
  auth.users = {cashier};
  save_users(auth);

  // The body is not even JSON, and reset still has to answer 200.
  ApiResponse reset = call(handle_onboarding_reset, "POST", "ignored");
  ASSERT_EQ(reset.status, 200) << reset.body;
  EXPECT_EQ(body_of(reset)["state"], "Uninitialized");
  EXPECT_TRUE(body_of(call(handle_onboarding_get_draft, "GET"))["stores"].empty());
  EXPECT_TRUE(load_auth_document(state_.data_dir).value().users.empty());
  EXPECT_FALSE(load_onboarding_document(state_.data_dir).value().draft);
}

}  // namespace
}  // namespace pos
