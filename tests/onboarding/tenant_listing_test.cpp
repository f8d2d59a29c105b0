/*
 * Covers the tenant list and the lookup of one tenant, both answered from a local store, and the
 * strict reading of a public tenant list from JSON text. A store without a saved onboarding
 * document still lists one tenant, local-tenant, which the search and lookup tests build on.
 * Searching is loose about case, while the lookup by id is exact.
 */
#include "core/onboarding/tenant_listing.h"

#include <gtest/gtest.h>

#include "core/local_db/onboarding_state.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

class TenantListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir();
    testing_support::make_schema_store(state_.data_dir);
  }
  Json list(std::optional<std::string> search) {
    ApiRequest request{"GET", "/api/onboarding/tenants", {}, ""};
    if (search) request.query["search"] = *search;
    ApiResponse response = handle_onboarding_list_tenants(state_, request, RouteArgs{});
    EXPECT_EQ(response.status, 200);
    return Json::parse(response.body);
  }
  ApiResponse get(std::string id) {
    RouteArgs args;
    args.params.emplace_back("tenantId", std::move(id));
    return handle_onboarding_get_tenant(state_, ApiRequest{"GET", "", {}, ""}, args);
  }
  testing_support::TempStoreEnv env_;
  ApiState state_;
};

TEST_F(TenantListingTest, SearchFindsAndFiltersIgnoringCase) {
  struct Case {
    std::optional<std::string> search;
    size_t found;
  };
  // An empty search acts like none at all. LOCAL-TEN finds the tenant by the start of its id, so a
  // part of a field is enough.
  for (const Case& c : {Case{std::nullopt, 1}, Case{"POS", 1}, Case{"pos", 1}, Case{"", 1},
                        Case{"LOCAL-TEN", 1}, Case{"nothing", 0}}) {
    Json body = list(c.search);
    ASSERT_TRUE(body.is_array());
    EXPECT_EQ(body.size(), c.found) << c.search.value_or("<none>");
  }
}

TEST_F(TenantListingTest, SearchLowersNonAsciiLetters) {
  // Normalizing comes first because the next line writes through draft without checking that there
  // is one.
  OnboardingStateFile document = normalize_onboarding_state(OnboardingStateFile{});
  document.draft->display_name = "ÇAĞ ÉCOLE Market";
  ASSERT_TRUE(save_onboarding_state(state_.data_dir, document).ok());
  // Lowering only the letters A to Z would leave Ç, Ğ and É as they are, and this search would
  // find nothing.
  EXPECT_EQ(list("çağ école").size(), 1u);
  EXPECT_EQ(list("ÇAĞ ÉCOLE").size(), 1u);
  EXPECT_EQ(list("mArKeT")[0]["displayName"], "ÇAĞ ÉCOLE Market");
}

TEST_F(TenantListingTest, GetMatchesTheIdExactly) {
  ApiResponse found = get("local-tenant");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(Json::parse(found.body)["id"], "local-tenant");
  // Neither another case nor a trailing space is forgiven; a miss has an empty body but still
  // carries the JSON content type.
  for (const char* other : {"LOCAL-TENANT", "local-tenant ", "x"}) {
    ApiResponse missing = get(other);
    EXPECT_EQ(missing.status, 404) << other;
    EXPECT_EQ(missing.body, "");
    EXPECT_STREQ(missing.content_type, kJsonContentType);
  }
}

TEST(PublicTenantList, OneMalformedEntryFailsTheWholeList) {
  auto good = public_tenants_from_json_text(R"([{"id":"a","name":"A","industry":"retail","x":1}])");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->front().name, "A");
  // In turn: an industry that is a number, an entry without a name, an object in place of the
  // list, and text that is no JSON. An unknown key such as x above does no harm.
  for (const char* bad : {R"([{"id":"a","name":"A","industry":2}])", R"([{"id":"a","industry":"r"}])",
                          R"({"id":"a"})", "nope"}) {
    EXPECT_FALSE(public_tenants_from_json_text(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace pos
