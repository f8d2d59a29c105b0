#pragma once
// Queries on the tenant governance database, reached directly with the configured account id and
// API token rather than through the cloud API.
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Runs one statement with positional parameters (`params`, a JSON array) on the database; its
// rows as objects keyed by column name, or an error text. Blocking.
Result<std::vector<Json>> query_governance_d1(const std::string& database_id, const std::string& sql,
                                              const Json& params);

}  // namespace pos
