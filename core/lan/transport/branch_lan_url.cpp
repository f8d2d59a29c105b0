/*
 * Builds branch-LAN service URLs by fixing the service name passed to cloud_service_url.
 */
#include "core/lan/transport/branch_lan_url.h"

#include "core/cloud/cloud_service_url.h"

namespace pos {

std::string branch_lan_url(std::string_view base, std::string_view operation) {
  return cloud_service_url(base, "branch-lan", operation);
}

}  // namespace pos
