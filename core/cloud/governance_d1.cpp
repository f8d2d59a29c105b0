#include "core/cloud/governance_d1.h"

namespace pos {

Result<std::vector<Json>> query_governance_d1(const std::string&, const std::string&, const Json&) {
  // placeholder: the governance database client of the cloud link fills this (the HTTPS query with
  // the account id and API token); until then every query fails and callers keep their local data.
  return fail("the governance database client is not available in this build");
}

}  // namespace pos
