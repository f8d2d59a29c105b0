#include "core/api_runtime/catalog/exchange_rates.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/catalog/catalog_answers.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_documents.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kFxRatesCollection = "fxRates";
constexpr const char* kCatalogScope = "catalog";

std::string currency_code(const Json& body, const char* short_key, const char* long_key,
                          const char* fallback) {
  if (auto code = json_field_string(body, short_key)) return *code;
  return json_field_string(body, long_key).value_or(fallback);
}

Json pair_answer(const std::string& from, Json rate, const std::string& to) {
  return Json{{"from", from}, {"rate", std::move(rate)}, {"to", to}};
}

}  // namespace

ApiResponse list_fx_rates(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  // A read only: with the tenant unreadable the default tenant's rates are listed; nothing is written.
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, "SELECT * FROM fx_rates WHERE tenant_id = ?1 ORDER BY rowid DESC",
                      {current_tenant_id(state).value_or(kDefaultTenantId)});
  return json_list_response(200, rows.ok() ? Json(*rows) : Json::array());
}

ApiResponse upsert_fx_rate(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  // A rate of 0 or less turns every converted amount into nothing or its opposite.
  Result<std::optional<double>> rate =
      read_amount(body, "rate", "exchange rate", AmountSign::above_zero);
  if (!rate.ok()) return error_response(rate.error());
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  std::string from = currency_code(body, "from", "fromCurrency", "USD");
  std::string to = currency_code(body, "to", "toCurrency", "PKR");
  // The record carries no createdAt: the collection writer stamps a new pair and keeps the
  // creation time of one stored before.
  Json record = {
      {"id", from + "-" + to},
      {"tenantId", *tenant},
      {"fromCurrency", from},
      {"toCurrency", to},
      {"rate", rate->value_or(1.0)},
      {"effectiveAt", now_unix_ms()},
      {"source", "manual"},
  };
  if (Status stored = upsert_collection_entity(state.data_dir, kFxRatesCollection, record);
      !stored.ok()) {
    return store_refusal(stored.error(), "fx_rate_upsert_failed");
  }
  invalidate_document_scope(state.data_dir, kCatalogScope);
  return json_response(200, record);
}

ApiResponse get_fx_rate(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  std::string from = query_param(request, "from").value_or("");
  std::string to = query_param(request, "to").value_or("");
  if (!from.empty() && !to.empty() && equal_ignoring_ascii_case(from, to)) {
    return json_response(200, pair_answer(from, 1.0, to));
  }
  // Exact codes: "usd" and "USD" are different pairs, as they were stored. A read only: with the
  // tenant unreadable the default tenant's rates are looked in; nothing is written.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT * FROM fx_rates WHERE tenant_id = ?1 AND from_currency = ?2 AND to_currency = ?3 "
      "ORDER BY rowid DESC LIMIT 1",
      {current_tenant_id(state).value_or(kDefaultTenantId), from, to});
  if (!rows.ok() || rows->empty()) return empty_response(404);
  const Json& row = rows->front();
  auto rate = row.find("rate");
  return json_response(200, pair_answer(from, rate != row.end() && !rate->is_null() ? *rate : Json(1.0), to));
}

}  // namespace pos
