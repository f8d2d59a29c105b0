/*
 * Checks how an onboarding document is turned into the till's runtime configuration, and how a
 * cloud context for the POS API is built from stored documents. The first fixture makes documents
 * in memory and passes them to resolve_runtime_config; the second writes them to a temporary
 * schema store and lets build_cloud_context find them there. The draft's own URL beats
 * POS_API_URL, and a bound till with neither gets the built-in origin plus an industry path.
 * Environment variables and the wall clock belong to the whole process, so the fixtures reset them
 * around each test.
 */
#include "core/onboarding/runtime_config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/embedded_env/embedded_env.h"
#include "core/local_db/document_layer.h"
#include "core/sync/cloud_api_url.h"
#include "tests/support/schema_store.h"
#include "tests/support/settable_clock.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

using testing_support::TempStoreEnv;

class RuntimeConfigTest : public ::testing::Test {
 protected:
  // Values set on the machine that runs the tests would change the expected URLs, so they are
  // cleared before the test body runs.
  void SetUp() override {
    for (const char* key : {"POS_CLOUD_ORIGIN", "POS_API_URL", "CLOUDFLARE_ACCOUNT_ID",
                            "CLOUDFLARE_API_TOKEN", "GOVERNANCE_D1_DATABASE_ID"}) {
      ::unsetenv(key);
    }
  }
  void TearDown() override {
    ::unsetenv("POS_CLOUD_ORIGIN");
    ::unsetenv("POS_API_URL");
    // An empty function drops a clock installed by a test; left in place, it would give later
    // tests in this process the same frozen time.
    platform::set_wall_clock_for_tests({});
  }
  // Sets a draft even when industry is empty, so a test for a document without a draft has to
  // reset it afterwards.
  static OnboardingStateFile onboarding(const std::string& state, std::optional<int64_t> industry) {
    OnboardingStateFile document;
    document.state = state;
    document.draft = DraftData{};
    document.draft->industry = industry;
    return document;
  }
};

TEST_F(RuntimeConfigTest, BoundTillGetsTheBuiltInOriginAndItsIndustryPath) {
  RuntimeConfig config = resolve_runtime_config(onboarding("Bound", 2));
  EXPECT_EQ(config.governance_api_url, default_cloud_origin());
  EXPECT_EQ(config.pos_api_url, default_cloud_origin() + "/api/pharmacy");
  EXPECT_TRUE(config.has_governance_connection);
  EXPECT_TRUE(config.cloud_configured);
  EXPECT_TRUE(config.governance_config.missing_env.empty());
  // Pins the length of the built-in origin, so a change of the origin usually means changing this
  // number too.
  EXPECT_EQ(default_cloud_origin().size(), 30u);
  EXPECT_EQ(default_cloud_origin().rfind("https://", 0), 0u);
}

TEST_F(RuntimeConfigTest, DraftTillHasNoUrlsUnlessConfigured) {
  RuntimeConfig config = resolve_runtime_config(onboarding("LocalDraft", 2));
  EXPECT_FALSE(config.governance_api_url);
  EXPECT_FALSE(config.pos_api_url);
  EXPECT_FALSE(config.has_governance_connection);
  ::setenv("POS_API_URL", "https://pos.example/api", 1);
  // The variable was set after the first resolve and still takes effect, so its value is not kept
  // from an earlier call.
  EXPECT_EQ(resolve_runtime_config(onboarding("LocalDraft", 2)).pos_api_url,
            "https://pos.example/api");
  // "bound" in another spelling is not bound.
  ::unsetenv("POS_API_URL");
  EXPECT_FALSE(resolve_runtime_config(onboarding("bound", 2)).pos_api_url);
}

TEST_F(RuntimeConfigTest, IndustrySlugOfTheDefaultPosApiUrl) {
  // Industry 0 has a slug of its own. The codes 12 and -1, an empty industry and a missing draft
  // all end at retail.
  struct Case {
    std::optional<int64_t> industry;
    bool with_draft;
    const char* slug;
  } cases[] = {{0, true, "_onboarding"}, {1, true, "retail"},    {4, true, "restaurant"},
               {7, true, "hospital"},    {12, true, "retail"},   {-1, true, "retail"},
               {std::nullopt, true, "retail"}, {std::nullopt, false, "retail"}};
  for (const auto& c : cases) {
    OnboardingStateFile document = onboarding("Bound", c.industry);
    if (!c.with_draft) document.draft.reset();
    RuntimeConfig config = resolve_runtime_config(document);
    // The -100 only labels a failure: it keeps an empty industry apart from the real -1 case.
    EXPECT_EQ(config.pos_api_url, default_cloud_origin() + "/api/" + c.slug)
        << c.industry.value_or(-100);
  }
}

TEST_F(RuntimeConfigTest, CloudSwitchedOffKeepsTheDefaultPosApiUrlOnly) {
  ::setenv("POS_CLOUD_ORIGIN", "off", 1);
  OnboardingStateFile document = onboarding("Bound", std::nullopt);
  document.draft.reset();
  RuntimeConfig config = resolve_runtime_config(document);
  EXPECT_FALSE(config.cloud_configured);
  // The variable is listed as missing although it is set, because the value off counts as no
  // origin.
  EXPECT_EQ(config.governance_config.missing_env, std::vector<std::string>{"POS_CLOUD_ORIGIN"});
  EXPECT_FALSE(config.governance_api_url);
  EXPECT_FALSE(config.has_governance_connection);
  EXPECT_EQ(config.pos_api_url, default_cloud_origin() + "/api/retail");
}

TEST_F(RuntimeConfigTest, DraftValuesWinAndAreCopiedAsStored) {
  OnboardingStateFile document = onboarding("Bound", 3);
  document.tenant_id = std::nullopt;
  document.draft->tenant_id = "draft-tenant";
  document.draft->governance_api_url = "";
  // Competes with the POS_API_URL set below and wins, spaces included; nothing is trimmed on the
  // way.
  document.draft->pos_api_url = " https://mine/ ";
  document.draft->registry_namespace = "ns";
  document.draft->is_primary_inventory = false;
  ::setenv("POS_API_URL", "https://env", 1);
  RuntimeConfig config = resolve_runtime_config(document);
  EXPECT_EQ(config.tenant_id, "draft-tenant");
  EXPECT_EQ(config.governance_api_url, "");  // present though empty
  EXPECT_TRUE(config.has_governance_connection);
  EXPECT_EQ(config.pos_api_url, " https://mine/ ");
  EXPECT_EQ(config.registry_namespace, "ns");
  EXPECT_FALSE(config.is_primary_inventory);

  // For the tenant the order is the other way round: the document's own id beats the draft's,
  // which serves only while the document has none.
  document.tenant_id = "own-tenant";
  EXPECT_EQ(resolve_runtime_config(document).tenant_id, "own-tenant");
}

TEST_F(RuntimeConfigTest, JsonFormWithoutDraftHoldsEveryKey) {
  // 1700000000000 ms after the epoch is 2023-11-14T22:13:20Z. The document is given no times of
  // its own, so createdAt and updatedAt both show this fixed one.
  platform::set_wall_clock_for_tests([] { return platform::ticks_from_unix_ms(1700000000000); });
  OnboardingStateFile document;
  document.last_publish_error = "boom";
  std::string body = onboarding_state_response(resolve_runtime_config(document)).body;
  // Comparing the whole text also pins the key order, which starts with state and is not the byte
  // order of the status view. Adding, renaming or moving a key means changing this literal.
  EXPECT_EQ(body,
            R"({"state":"Uninitialized","tenantId":null,"registryNamespace":"public",)"
            R"("displayName":null,"businessType":null,"industry":null,"revenueAuthority":null,)"
            R"("storeId":null,"storeName":null,"storeCity":null,"storeAddress":null,)"
            R"("storePhone":null,"terminalId":null,"terminalDisplayName":null,)"
            R"("terminalSerialHint":null,"isPrimaryInventory":true,"governanceApiUrl":null,)"
            R"("posApiUrl":null,"hasGovernanceConnection":false,"cloudConfigured":true,)"
            R"("governanceConfig":{"provider":"cloudflare-d1","envPathHint":"embedded .env",)"
            R"("missingEnv":[]},"createdAt":"2023-11-14T22:13:20Z","updatedAt":"2023-11-14T22:13:20Z",)"
            R"("lastPublishAttemptAt":null,"lastPublishError":"boom"})");
}

TEST_F(RuntimeConfigTest, IntegersStayIntegersInTheJsonForm) {
  OnboardingStateFile document = onboarding("LocalDraft", 2);
  document.draft->revenue_authority = 1;
  OrderedJson json = runtime_config_json(resolve_runtime_config(document));
  // Json compares 2 and 2.0 as equal, so the value check alone would let a floating-point number
  // through.
  EXPECT_TRUE(json["industry"].is_number_integer());
  EXPECT_EQ(json["industry"], 2);
  EXPECT_EQ(json["revenueAuthority"], 1);
}

class CloudContextTest : public RuntimeConfigTest {
 protected:
  // The override hides the base version, so the base call has to stay: without it a POS_API_URL
  // from outside would give the test without a URL one after all.
  void SetUp() override {
    RuntimeConfigTest::SetUp();
    state_.data_dir = env_.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
  }
  // A failed ASSERT leaves only this helper, not the calling test, which then goes on without the
  // document it wanted.
  void store_onboarding(const Json& document) {
    ASSERT_TRUE(write_document(state_.data_dir, "onboarding", document).ok());
  }
  TempStoreEnv env_;
  ApiState state_;
};

TEST_F(CloudContextTest, WithoutAUrlItFailsWithTheFixedText) {
  Result<CloudContext> context = build_cloud_context(state_);
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.error().message, "POS API URL is not configured");
  // Industry 2 leads to a default URL only in state Bound, so a local draft fails just as a store
  // without a document does.
  store_onboarding(Json{{"state", "LocalDraft"}, {"draft", Json{{"industry", 2}}}});
  EXPECT_EQ(build_cloud_context(state_).error().message, "POS API URL is not configured");
}

TEST_F(CloudContextTest, BoundDocumentGivesTheDefaultUrlAndDefaultIds) {
  // The draft has no storeId, so the tenant id becomes the branch, and the register falls back to
  // a fixed local name. No auth document is saved, which leaves both tokens empty.
  store_onboarding(Json{{"state", "Bound"}, {"tenantId", "tenant-7"}, {"draft", Json{{"industry", 2}}}});
  Result<CloudContext> context = build_cloud_context(state_);
  ASSERT_TRUE(context.ok()) << context.error().message;
  EXPECT_EQ(context->pos_api_base_url, default_cloud_origin() + "/api/pharmacy");
  EXPECT_EQ(context->branch_id, "tenant-7");
  EXPECT_EQ(context->register_id, "local-register-main");
  EXPECT_EQ(context->access_token, "");
  EXPECT_EQ(context->sync_bearer, "");
}

TEST_F(CloudContextTest, TrailingSlashesGoAndTheDraftStoreIsTheBranch) {
  // A URL in the draft is enough for a context even in state LocalDraft. All three trailing
  // slashes are removed, not just one, and storeId is preferred although tenantId is present too.
  store_onboarding(Json{{"state", "LocalDraft"},
                        {"tenantId", "tenant-7"},
                        {"draft", Json{{"posApiUrl", "https://pos.example/api///"},
                                       {"storeId", "S1"},
                                       {"terminalId", "K1"}}}});
  AuthStateFile auth;
  auth.current_user_id = "u1";
  auth.access_token = "access-1";
  ASSERT_TRUE(save_auth_state(state_.data_dir, auth).ok());
  Result<CloudContext> context = build_cloud_context(state_);
  ASSERT_TRUE(context.ok()) << context.error().message;
  EXPECT_EQ(context->pos_api_base_url, "https://pos.example/api");
  EXPECT_EQ(context->branch_id, "S1");
  EXPECT_EQ(context->register_id, "K1");
  EXPECT_EQ(context->access_token, "access-1");
}

TEST_F(CloudContextTest, ConfiguredUrlOfOnlySlashesBecomesEmpty) {
  ::setenv("POS_API_URL", "///", 1);
  // Whether a URL is configured is decided before the slashes go: "///" counts as configured and
  // then shrinks to nothing. Code that uses the context can therefore meet an empty base URL in a
  // successful result.
  Result<CloudContext> context = build_cloud_context(state_);
  ASSERT_TRUE(context.ok());
  EXPECT_EQ(context->pos_api_base_url, "");
  EXPECT_EQ(context->branch_id, "local-tenant");
}

}  // namespace
}  // namespace pos
