#include "core/sync/cloud_api_url.h"

#include "core/local_db/store_scope.h"
#include "core/onboarding/runtime_config.h"

namespace pos {

std::string default_cloud_api_url(int64_t industry_code) {
  return default_cloud_origin() + "/api/" + industry_folder_name(industry_code);
}

}  // namespace pos
