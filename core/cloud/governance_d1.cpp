/*
 * Sends one SQL statement to the Cloudflare D1 API and turns the reply into rows or an error text.
 * A query is copied into a job for the cloud I/O runtime, which looks up the account id and token,
 * checks the base address, posts the statement and then examines the outcome in layers: transport,
 * JSON, HTTP status, the reply's own success flag, the first statement's flag. The first layer
 * that fails decides the error text, so the order of the checks matters to callers. No state is
 * kept here between queries; the settings are looked up for each one.
 */
#include "core/cloud/governance_d1.h"

#include <optional>
#include <utility>

#include "core/cloud/cloud_io.h"
#include "core/cloud/cloud_trust.h"
#include "core/cloud/device_request.h"
#include "core/embedded_env/embedded_env.h"

namespace pos {
namespace {

constexpr const char* kQueryFailed = "Cloudflare D1 query failed";

// The order of the names is their precedence: a later name is consulted only when every earlier
// one gave no value.
std::optional<std::string> first_setting(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (auto value = lookup_env_value(name)) return value;
  }
  return std::nullopt;
}

std::string d1_api_base() {
  std::string base = lookup_env_value(kD1ApiBaseSetting).value_or(kDefaultD1ApiBase);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The client's texts may quote the URL; the account id in it is the deployment's secret.
std::string without_secrets(std::string text, const std::string& account_id, const std::string& token) {
  for (const std::string* secret : {&account_id, &token}) {
    if (secret->empty()) continue;
    // The search resumes 3 characters on, just past the inserted "***", so replaced text is never
    // scanned again and the loop ends even for a secret made of asterisks. The empty secret is
    // skipped above because find would match it at every position.
    for (size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at + 3)) {
      text.replace(at, secret->size(), "***");
    }
  }
  return text;
}

}  // namespace

// Looks only at the first entry of `errors`; any departure from the expected shape yields the
// general text, so a caller can pass whatever JSON came back, even null.
std::string parse_d1_response(const Json& reply) {
  if (!reply.is_object()) return kQueryFailed;
  auto errors = reply.find("errors");
  if (errors == reply.end() || !errors->is_array() || errors->empty()) return kQueryFailed;
  const Json& first = errors->front();
  if (!first.is_object()) return kQueryFailed;
  auto message = first.find("message");
  if (message == first.end() || !message->is_string()) return kQueryFailed;
  return message->get<std::string>();
}

Result<std::vector<Json>> run_d1_query(std::string database_id, std::string sql, Json params) {
  std::optional<std::string> account_id = first_setting({"CLOUDFLARE_ACCOUNT_ID", "CF_ACCOUNT_ID"});
  if (!account_id) return fail("CLOUDFLARE_ACCOUNT_ID is not configured in embedded .env");
  std::optional<std::string> token = first_setting({"CLOUDFLARE_API_TOKEN", "CF_API_TOKEN"});
  if (!token) return fail("CLOUDFLARE_API_TOKEN is not configured in embedded .env");

  const std::string base = d1_api_base();
  // Checked without the account path, so a refusal never quotes the account id.
  if (Status allowed = check_cloud_url(base); !allowed.ok()) {
    return fail(std::string(kQueryFailed) + ": " + allowed.error().message);
  }
  const std::string url = base + "/client/v4/accounts/" + *account_id + "/d1/database/" + database_id + "/query";
  // Anything but an array, null included, is sent as an empty parameter list.
  if (!params.is_array()) params = Json::array();
  // Members in this order: params, then sql.
  constexpr auto kReplace = Json::error_handler_t::replace;
  // Joined by hand so the member order does not depend on how Json stores objects. The replace
  // handler turns invalid UTF-8 into U+FFFD; the default handler would throw here, outside the try
  // block below.
  const std::string body =
      "{\"params\":" + params.dump(-1, ' ', false, kReplace) + ",\"sql\":" + Json(sql).dump(-1, ' ', false, kReplace) + "}";
  auto outcome =
      perform_direct_exchange("POST", url, {"authorization: Bearer " + *token, "content-type: application/json"}, body);
  if (auto* failure = std::get_if<DirectFailure>(&outcome)) {
    const std::string text = without_secrets(failure->message, *account_id, *token);
    return fail((failure->reading ? "Cloudflare D1 response was not valid JSON: " : std::string(kQueryFailed) + ": ") +
                text);
  }
  const auto& exchange = std::get<DirectExchange>(outcome);
  // Parsing comes before the status check, so an HTML page sent with a 502 is reported as invalid
  // JSON and its status does not appear in the text.
  Json reply;
  try {
    reply = Json::parse(exchange.body);
  } catch (const Json::exception& error) {
    return fail(std::string("Cloudflare D1 response was not valid JSON: ") + error.what());
  }
  if (exchange.status < 200 || exchange.status > 299) {
    return fail(std::string(kQueryFailed) + " with HTTP " + http_status_text(exchange.status) + ": " +
                parse_d1_response(reply));
  }
  // Only a JSON true counts as success; 1 or "true" does not. With
  // {"success":false,"errors":[{"message":"no such table"}]} the caller gets "no such table".
  auto success = reply.is_object() ? reply.find("success") : reply.end();
  if (!reply.is_object() || success == reply.end() || *success != Json(true)) return fail(parse_d1_response(reply));
  auto results = reply.find("result");
  if (results == reply.end() || !results->is_array() || results->empty()) {
    return fail("Cloudflare D1 query returned no result");
  }
  const Json& statement = results->front();
  auto statement_success = statement.is_object() ? statement.find("success") : statement.end();
  if (statement.is_object() && statement_success != statement.end() && *statement_success == Json(true)) {
    auto rows = statement.find("results");
    // A successful statement without a `results` array gives an empty list, not an error.
    if (rows == statement.end() || !rows->is_array()) return std::vector<Json>{};
    return rows->get<std::vector<Json>>();
  }
  if (statement.is_object()) {
    if (auto error = statement.find("error"); error != statement.end() && error->is_string()) {
      return fail(error->get<std::string>());
    }
  }
  return fail("Cloudflare D1 query was not successful");
}

Result<std::vector<Json>> run_on_cloud_io_worker(std::string database_id, std::string sql, Json params) {
  // The job moves the arguments out of this frame, so it can run only once; the second callback
  // wraps a failure text of the runtime in the same result type.
  return block_on_cloud_io(
      [&]() { return run_d1_query(std::move(database_id), std::move(sql), std::move(params)); },
      [](std::string text) -> Result<std::vector<Json>> { return fail(std::move(text)); });
}

Result<std::vector<Json>> query_governance_d1(const std::string& database_id, const std::string& sql,
                                              const Json& params) {
  return run_on_cloud_io_worker(database_id, sql, params);
}

}  // namespace pos
