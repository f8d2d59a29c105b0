#pragma once
// Queries on the tenant governance database, reached directly with the configured account id and
// API token rather than through the cloud API. The account id and the token come only from the
// deployment's environment and never appear in an error text.
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Where the database service's HTTP API lives; checked like every cloud URL.
inline constexpr const char* kD1ApiBaseSetting = "CLOUDFLARE_API_BASE_URL";
inline constexpr const char* kDefaultD1ApiBase = "https://api.cloudflare.com";

// Runs one statement with positional parameters (`params`, a JSON array) on the database; its
// rows as objects keyed by column name, or an error text. Blocking.
Result<std::vector<Json>> query_governance_d1(const std::string& database_id, const std::string& sql,
                                              const Json& params);

// The body of one query: sends it on the direct client and reads the first statement's rows.
Result<std::vector<Json>> run_d1_query(std::string database_id, std::string sql, Json params);

// Runs run_d1_query to completion through the cloud I/O runtime; its failures are texts.
Result<std::vector<Json>> run_on_cloud_io_worker(std::string database_id, std::string sql, Json params);

// The first error message of a failed reply: errors[0].message when it is text (even empty), else
// "Cloudflare D1 query failed".
std::string parse_d1_response(const Json& reply);

}  // namespace pos
