/*
 * Checks that joining base, service and path gives exactly one /api segment.
 */
#include "core/cloud/cloud_service_url.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(CloudServiceUrl, TheServiceGoesBelowTheApiOnce) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://cloud.example/api//", "https://cloud.example/api/leases/request"},
      {"https://cloud.example/api/retail", "https://cloud.example/api/retail/leases/request"},
      {"https://cloud.example", "https://cloud.example/api/leases/request"},
      {"https://cloud.example/rapi", "https://cloud.example/rapi/api/leases/request"},
      {"", "/api/leases/request"},
  };
  // Trailing slashes go first. An /api segment anywhere in the path suffices, as in /api/retail,
  // but /rapi is a different segment and still gets /api appended.
  for (const Case& c : cases) EXPECT_EQ(cloud_service_url(c.base, "leases", "request"), c.url) << c.base;
  EXPECT_EQ(cloud_service_url("https://c.example/api", "sync", "pull?cursor=5"), "https://c.example/api/sync/pull?cursor=5");
}

}  // namespace
}  // namespace pos
