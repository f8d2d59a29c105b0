/*
 * Builds a sync operation's URL by giving the shared builder the "sync" service name.
 */
#include "core/sync/sync_endpoints.h"

#include "core/cloud/cloud_service_url.h"

namespace pos {

std::string sync_endpoint_url(std::string_view base, std::string_view operation) {
  return cloud_service_url(base, "sync", operation);
}

}  // namespace pos
