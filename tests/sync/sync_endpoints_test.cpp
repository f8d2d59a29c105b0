/*
 * Checks how a sync URL is built from the configured API base: trailing slashes are dropped, and
 * "/api" is added unless the base already has it as a path segment.
 */
#include "core/sync/sync_endpoints.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(SyncEndpointUrl, PlacesTheSyncServiceBelowTheApi) {
  struct Case {
    const char* base;
    const char* url;
  };
  // "/rapi" ends in the letters "api" but is a different segment, so it still gets "/api"
  // appended, while "/api/retail" is kept as it is.
  const Case cases[] = {
      {"https://cloud.example/api//", "https://cloud.example/api/sync/modules"},
      {"https://cloud.example/api", "https://cloud.example/api/sync/modules"},
      {"https://cloud.example/api/retail", "https://cloud.example/api/retail/sync/modules"},
      {"https://cloud.example/api/retail/", "https://cloud.example/api/retail/sync/modules"},
      {"https://cloud.example", "https://cloud.example/api/sync/modules"},
      {"https://cloud.example/rapi", "https://cloud.example/rapi/api/sync/modules"},
      {"/api", "/api/sync/modules"},
      {"", "/api/sync/modules"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync_endpoint_url(c.base, "modules"), c.url) << c.base;
  EXPECT_EQ(sync_endpoint_url("https://c.example", "pull?cursor=5"),
            "https://c.example/api/sync/pull?cursor=5");
}

}  // namespace
}  // namespace pos
