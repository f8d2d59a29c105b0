// The shell's onboarding commands and the till executable's local API work on one onboarding
// state: what one side writes, the other reads next, across a publish and a restart.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

#include "core/app/active_industry.h"
#include "core/app/active_scope.h"
#include "core/local_db/connection_registry.h"
#include "core/local_db/store_lifecycle.h"
#include "tests/onboarding/command_call.h"
#include "tests/support/temp_store_env.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {
namespace fs = std::filesystem;
using testing_support::TillProcess;

Json answer_of(Result<Json> answer) {
  EXPECT_TRUE(answer.ok()) << answer.error().message;
  return answer.ok() ? *answer : Json();
}

Json body_of(const testing_support::TestResponse& response) {
  EXPECT_EQ(response.status, 200u) << response.body;
  return Json::parse(response.body, nullptr, false);
}

TEST(LocalOnboardingCommandsBinaryTest, CommandsAndTheRunningTillShareOneOnboardingState) {
  // The commands run inside the till's own process, so its stores see one application version; a
  // different one would make the next start roll the store back to its pre-update copy.
  set_app_version_text(POS_APP_VERSION);
  testing_support::TempStoreEnv env;
  const std::optional<fs::path> app = env.app_data_dir();
  // A fresh install: industry 0, the pending onboarding scope, as the shell's start-up sets them.
  const fs::path onboarding_scope = env.scope_dir("_onboarding", "_pending");
  set_active_industry_code(0);
  activate_tenant_scope(onboarding_scope);

  Json draft = answer_of(testing_support::call_command(app, "onboarding_add_draft_store", {{"req", {{"name", "Main"}}}}));
  const std::string store_id = draft["stores"][0]["id"];
  answer_of(testing_support::call_command(app, "onboarding_add_draft_terminal", {{"storeId", store_id}, {"req", {{"name", "Front"}}}}));
  // The till process keeps its own cache of the document: it must start after the commands wrote.
  clear_cached_state(onboarding_scope);

  auto till = std::make_unique<TillProcess>(env);
  ASSERT_TRUE(till->ready());
  Json listed = body_of(till->send("GET", "/api/onboarding/draft"));
  ASSERT_EQ(listed["stores"].size(), 1u) << listed;
  EXPECT_EQ(listed["stores"][0]["id"], store_id);
  EXPECT_EQ(listed["stores"][0]["terminals"][0]["displayName"], "Front");
  EXPECT_EQ(listed["status"]["state"], "LocalDraft");

  Json second = body_of(till->send("POST", "/api/onboarding/draft/stores", R"({"name":"Second"})"));
  draft = answer_of(testing_support::call_command(app, "onboarding_get_draft", Json::object()));
  ASSERT_EQ(draft["stores"].size(), 2u) << draft;
  EXPECT_EQ(draft["stores"][1]["id"], second["id"]);
  EXPECT_EQ(draft["stores"][1]["name"], "Second");

  clear_cached_state(onboarding_scope);
  const std::string tenant_id = testing_support::publish_tenant(*till, 2);
  ASSERT_FALSE(tenant_id.empty());
  EXPECT_EQ(till->stop(SIGTERM), 0);

  // The local API in the shell's own process activates the published scope for the commands too.
  const fs::path tenant_scope = env.app_data_dir() / "pharmacy" / tenant_id;
  set_active_industry_code(2);
  activate_tenant_scope(tenant_scope);
  Result<Json> view = testing_support::call_command(app, "onboarding_get_status");
  ASSERT_TRUE(view.ok()) << view.error().message;
  EXPECT_EQ(view->at("state"), "Bound");
  EXPECT_EQ(view->at("industry"), 2);
  EXPECT_EQ(view->at("tenantId"), tenant_id);
  Json chosen = answer_of(testing_support::call_command(
      app, "onboarding_choose_this_terminal", {{"req", {{"storeId", second["id"]}, {"terminalId", "register-9"}}}}));
  EXPECT_EQ(chosen["isOnboarded"], true);
  EXPECT_EQ(chosen["tenantId"], tenant_id);
  clear_cached_state(tenant_scope);

  // The next start finds the tenant through the files the publish left and reads the binding.
  till = std::make_unique<TillProcess>(env);
  ASSERT_TRUE(till->ready());
  Json status = body_of(till->send("GET", "/api/onboarding/status"));
  EXPECT_EQ(status["state"], "Bound");
  EXPECT_EQ(status["tenantId"], tenant_id);
  EXPECT_EQ(status["storeId"], second["id"]);
  EXPECT_EQ(status["terminalId"], "register-9");
}

}  // namespace
}  // namespace pos
