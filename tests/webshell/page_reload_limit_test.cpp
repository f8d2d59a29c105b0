// The window's own reloads after its page's web process ended: at most three in any minute.
#include "desktop/webshell/page_reload_limit.h"

#include <gtest/gtest.h>

namespace pos::webshell {
namespace {

using namespace std::chrono_literals;

TEST(PageReloadLimit, AllowsThreeInAnyMinuteAndAgainOnceTheOldestIsAMinuteOld) {
  PageReloadLimit limit(kPageReloadsPerWindow, kPageReloadWindow);
  const PageReloadLimit::Clock::time_point start{};
  struct Step {
    std::chrono::seconds at;
    bool allowed;
  };
  const Step steps[] = {
      {0s, true}, {10s, true}, {20s, true},
      {30s, false},  // a fourth crash within the minute stays on screen
      {59s, false},
      {60s, true},   // the first reload is a minute old
      {65s, false},
      {70s, true},   // and the second
      {200s, true},
  };
  for (const Step& step : steps) EXPECT_EQ(limit.allow(start + step.at), step.allowed) << step.at.count();
}

}  // namespace
}  // namespace pos::webshell
