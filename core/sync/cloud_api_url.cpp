/*
 * Joins the embedded cloud origin to the industry's folder name, so code 0 gives an address ending
 * in "/api/_onboarding".
 */
#include "core/sync/cloud_api_url.h"

#include "core/embedded_env/embedded_env.h"
#include "core/local_db/store_scope.h"

namespace pos {

std::string default_cloud_origin() { return std::string(kDefaultCloudOrigin); }

std::string default_cloud_api_url(int64_t industry_code) {
  return default_cloud_origin() + "/api/" + industry_folder_name(industry_code);
}

}  // namespace pos
