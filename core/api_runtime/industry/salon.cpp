#include "core/api_runtime/industry/salon.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kCustomerPackages = "salonCustomerPackages";
constexpr const char* kWriteFailed = "customer_package_write_failed";

// An error that already names its answer (a number the request got wrong) keeps it; the store's
// refusal answers with the route's code.
ApiResponse write_refusal(const Error& error) {
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, kWriteFailed));
}

}  // namespace

ApiResponse purchase_salon_package(const ApiState& state, const ApiRequest& request,
                                   const std::string& package_id) {
  // A garbled body is refused rather than read as {}, which would sell a package to nobody.
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  Result<Json> record = build_row_metadata(std::move(*body), state);
  if (!record.ok()) return error_response(record.error());
  if (Status stamped = stamp_request_author(state, *record); !stamped.ok()) {
    return error_response(stamped.error());
  }
  // The sessions are the package's own: a count in the body would sell any number for the
  // package's price.
  Result<std::vector<Json>> packages = query_rows_json(
      state.data_dir, "SELECT session_count FROM service_packages WHERE id = ?1 LIMIT 1",
      {package_id});
  if (!packages.ok()) return write_refusal(packages.error());
  if (packages->empty()) {
    return error_response(404, "package_not_found", "No salon package has this id.");
  }
  const double sessions = stored_number_or_zero(packages->front(), "sessionCount");
  for (const char* key : {"sessions", "sessionsRemaining"}) record->erase(key);
  (*record)["packageId"] = package_id;
  (*record)["sessionsRemaining"] = std::isfinite(sessions) && sessions > 0 ? sessions : 0.0;
  (*record)["purchasedAt"] = now_iso8601();
  Status written = upsert_industry_record(state, kCustomerPackages, *record);
  if (!written.ok()) return write_refusal(written.error());
  return json_response(201, *record);
}

ApiResponse redeem_package_session(const ApiState& state, const ApiRequest& request,
                                   const std::string& customer_package_id) {
  // Read before the store is held: the write context reads the till's documents.
  Result<IndustryWriteContext> context = industry_write_context(state, kCustomerPackages);
  if (!context.ok()) return write_refusal(context.error());
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // A redemption only ever uses sessions up: a negative count would sell them back for nothing.
  Result<std::optional<double>> by = read_amount(*body, "by", "by", AmountSign::above_zero);
  if (!by.ok()) return error_response(by.error());
  const double count = by->value_or(1.0);

  // The count is read and written on one held connection, so two redemptions at the same moment
  // never both count from the same stored value.
  Result<std::optional<Json>> redeemed = in_store_transaction(
      state.data_dir, [&](sqlite3* db) -> Result<std::optional<Json>> {
        Result<std::vector<Json>> rows = query_rows_on(
            db, "SELECT * FROM customer_packages WHERE id = ?1 LIMIT 1", {customer_package_id});
        if (!rows.ok()) return std::move(rows).error();
        if (rows->empty()) return std::optional<Json>();
        Json record = std::move(rows->front());
        const double left = stored_number_or_zero(record, "sessionsRemaining") - count;
        record["sessionsRemaining"] = std::isfinite(left) && left > 0 ? left : 0.0;
        Status written = write_industry_record(db, *context, kCustomerPackages, record);
        if (!written.ok()) return std::move(written).error();
        return std::optional<Json>(std::move(record));
      });
  if (!redeemed.ok()) return write_refusal(redeemed.error());
  if (!*redeemed) return empty_response(404);
  return json_response(200, **redeemed);
}

ApiResponse get_salon_calendar(const ApiState& state) {
  Json calendar = Json::object();
  calendar["appointments"] = Json(list_collection_records(state, "appointments", std::nullopt));
  return json_response(200, calendar);
}

}  // namespace pos
