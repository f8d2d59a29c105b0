/*
 * Turns the hospital's stored records into one object of counts and sums. The request handler
 * gathers six lists, the beds with its own statement and the rest from the generic record store,
 * and passes them to a function that reads no store itself, so the figures depend on nothing but
 * the lists given. Tallies that leave statuses out count a record with no status; tallies that ask
 * for a status skip it.
 */
#include "core/api_runtime/industry/hospital_dashboard.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/json_fields.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// A record's status when it is a string; none otherwise.
const std::string* status_of(const Json& record) {
  if (!record.is_object()) return nullptr;
  auto status = record.find("status");
  if (status == record.end() || !status->is_string()) return nullptr;
  // The pointer aims into the record itself, so it holds only while that record lives unchanged.
  return &status->get_ref<const std::string&>();
}

// False for a record without a text status, so `!status_is(...)` is true for it.
bool status_is(const Json& record, std::string_view wanted) {
  const std::string* status = status_of(record);
  return status != nullptr && *status == wanted;
}

bool status_in(const Json& record, std::initializer_list<std::string_view> statuses) {
  const std::string* status = status_of(record);
  if (status == nullptr) return false;
  for (std::string_view candidate : statuses) {
    if (*status == candidate) return true;
  }
  return false;
}

std::vector<Json> bed_rows(const ApiState& state) {
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, "SELECT * FROM hospital_beds ORDER BY rowid DESC", {});
  // A failed read shows as 0 of 0 beds, not as an error.
  return rows.ok() ? std::move(*rows) : std::vector<Json>{};
}

}  // namespace

Json hospital_dashboard_figures(const HospitalRecords& records) {
  // A double, as is the total, so the division below keeps its fraction.
  double occupied = 0;
  for (const Json& bed : records.beds) {
    if (status_is(bed, "occupied")) occupied += 1;
  }
  const auto total = static_cast<double>(records.beds.size());
  // Scaling by 1000 and then dividing by 10 keeps one decimal: 1 of 3 beds gives 333.33, rounded
  // to 333, so 33.3. Without the test, no beds would divide 0 by 0.
  const double percent = total > 0 ? std::round(occupied / total * 1000) / 10 : 0.0;

  double billable = 0;
  for (const Json& service : records.billable_services) {
    if (!status_is(service, "cancelled")) billable += stored_number_or_zero(service, "totalAmount");
  }

  int64_t pending_bills = 0;
  for (const Json& bill : records.discharge_bills) {
    if (!status_in(bill, {"completed", "cancelled", "cleared"})) ++pending_bills;
  }

  int64_t insurer_aging = 0;
  double claimed = 0;
  double approved = 0;
  for (const Json& claim : records.payer_claims) {
    if (!status_in(claim, {"paid", "cancelled", "approved"})) ++insurer_aging;
    // Both sums take in every claim, cancelled and paid ones too; only the aging count looks at
    // the status.
    claimed += stored_number_or_zero(claim, "claimAmount");
    approved += stored_number_or_zero(claim, "approvedAmount");
  }

  int64_t waiting = 0;
  for (const Json& token : records.queue_tokens) {
    if (status_in(token, {"waiting", "called"})) ++waiting;
  }

  int64_t reviews_pending = 0;
  for (const Json& audit : records.privacy_audits) {
    // A missing flag differs from true as well, so an audit that never recorded a review counts as
    // pending.
    if (json_field_bool(audit, "accessReviewed") != true) ++reviews_pending;
  }

  return Json{
      {"wardOccupancy",
       {{"occupiedBeds", occupied}, {"totalBeds", total}, {"occupancyPercent", percent}}},
      {"billableAmount", finite_or_null(billable)},
      {"claimAmount", finite_or_null(claimed)},
      {"approvedAmount", finite_or_null(approved)},
      {"insurerAging", insurer_aging},
      {"pendingDischargeBills", pending_bills},
      {"waitingQueueTokens", waiting},
      {"privacyReviewsPending", reviews_pending},
  };
}

ApiResponse hospital_dashboard(const ApiState& state, const ApiRequest&, const RouteArgs&) {
  HospitalRecords records{
      .beds = bed_rows(state),
      .billable_services = list_collection_records(state, "hospitalBillableServices", std::nullopt),
      .payer_claims = list_collection_records(state, "hospitalPayerClaims", std::nullopt),
      .discharge_bills = list_collection_records(state, "hospitalDischargeBills", std::nullopt),
      .queue_tokens = list_collection_records(state, "hospitalQueueTokens", std::nullopt),
      .privacy_audits = list_collection_records(state, "hospitalPrivacyAudits", std::nullopt),
  };
  return json_response(200, hospital_dashboard_figures(records));
}

}  // namespace pos
