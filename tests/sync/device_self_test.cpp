#include "core/sync/device_self.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(DeviceSelfIndustryModules, CopiesTheTenantsIndustryAndModules) {
  Json answer = {{"tenant", {{"industry", 4}, {"selectedModules", Json::array({"tables"})}}},
                 {"industry", 9}};
  EXPECT_EQ(device_self_industry_modules(answer),
            (Json{{"industry_code", 4}, {"selected_modules", Json::array({"tables"})}}));
  EXPECT_EQ(device_self_industry_modules({{"tenant", {{"selectedModules", "a,b"}}}}),
            (Json{{"industry_code", nullptr}, {"selected_modules", "a,b"}}));
  Json empty = {{"industry_code", nullptr}, {"selected_modules", nullptr}};
  EXPECT_EQ(device_self_industry_modules({{"tenant", "t1"}}), empty);
  EXPECT_EQ(device_self_industry_modules(Json::array()), empty);
}

TEST(DeviceSelf, WithoutEnrolmentTheTillHoldsNoCredential) {
  Result<std::optional<Json>> answer = fetch_device_self(ApiState{});
  ASSERT_TRUE(answer.ok());
  EXPECT_FALSE(answer->has_value());
}

}  // namespace
}  // namespace pos
