// The command side's onboarding view: the default view of a scope without a store, and the view of
// a bound till, keys in byte order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/local_db/connection_registry.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/schema_bundles.h"
#include "core/onboarding/onboarding_status_view.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

namespace fs = std::filesystem;

// One scope directory serves both halves, so the order matters: the first read has to happen
// before write_document puts an onboarding document there, otherwise the defaults would no longer
// be what is tested.
TEST(OnboardingStatusView, DefaultViewWithoutAStoreAndBoundAfterBinding) {
  testing_support::TempStoreEnv env;
  fs::path scope = env.scope_dir("pharmacy", "tenant-a");
  Result<Json> fresh = read_onboarding_status(scope);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ((*fresh)["state"], "Uninitialized");
  EXPECT_EQ((*fresh)["registryNamespace"], "public");
  EXPECT_EQ((*fresh)["isPrimaryInventory"], true);
  EXPECT_TRUE((*fresh)["posApiUrl"].is_null());
  EXPECT_EQ((*fresh)["createdAt"], "");
  // Keys in byte order, the nested object's too.
  EXPECT_EQ(fresh->dump().rfind("{\"businessType\":null,\"cloudConfigured\":", 0), 0u) << fresh->dump();
  EXPECT_NE(fresh->dump().find("\"governanceConfig\":{\"envPathHint\":\"embedded .env\",\"missingEnv\":"), std::string::npos);

  // Industry 2 is used both for the bundle and in the draft below, and it matches the pharmacy
  // folder of the scope.
  set_schema_bundle(schema_bundle_for_industry(2));
  ASSERT_TRUE(write_document(scope, "onboarding",
                             Json{{"state", "Bound"},
                                  {"tenantId", "tenant-a"},
                                  {"draft", {{"industry", 2}, {"displayName", "Shop"}, {"registryNamespace", " "}}}}));
  // The stored registryNamespace is a single space, and the view still answers public: blank text
  // counts as no value there.
  Result<Json> bound = read_onboarding_status(scope);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ((*bound)["state"], "Bound");
  EXPECT_EQ((*bound)["industry"], 2);
  EXPECT_EQ((*bound)["tenantId"], "tenant-a");
  EXPECT_EQ((*bound)["registryNamespace"], "public");
  EXPECT_EQ((*bound)["displayName"], "Shop");
  std::string pos_api = (*bound)["posApiUrl"].get<std::string>();
  EXPECT_NE(pos_api.find("/api/pharmacy"), std::string::npos) << pos_api;
}

}  // namespace
}  // namespace pos
