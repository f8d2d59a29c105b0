/*
 * Answers three pharmacy requests from the tenant's stored records. Substitutes are found in two
 * reads, first the product's substitution group and then the active entries of that group.
 * Attaching an order is rewritten as an ordinary record update, so it follows the generic update
 * path. The dashboard runs one query per record type and counts the rows in memory, with helpers
 * that keep odd or huge stored numbers from breaking the totals.
 */
#include "core/api_runtime/industry/pharmacy_operations.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/industry/record_routes.h"
#include "core/api_runtime/industry/record_values.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// The aliases become the member names of the reply, and productId is also what the handler filters
// on, so renaming it would let a product appear among its own substitutes. Without an ORDER BY the
// order is left to the store.
constexpr const char* kCandidateQuery =
    "SELECT id, tenant_id AS tenantId, product_id AS productId, generic_name AS genericName, "
    "brand_name AS brandName, strength, form, therapeutic_class AS therapeuticClass, "
    "substitution_group AS substitutionGroup, is_preferred AS isPreferred, is_controlled AS "
    "isControlled, requires_cold_chain AS requiresColdChain, status, created_at AS createdAt, "
    "created_by AS createdBy, updated_at AS updatedAt, updated_by AS updatedBy FROM "
    "pharmacy_formulary_entries WHERE tenant_id = ?1 AND substitution_group = ?2 AND status = "
    "'active'";

ApiResponse empty_list() { return json_list_response(200, Json::array()); }

// The tenant's rows of one dashboard query; none when the read fails.
std::vector<Json> rows_of(const ApiState& state, const char* sql, const std::string& tenant) {
  return query_rows_json(state.data_dir, sql, {tenant}).value_or(std::vector<Json>{});
}

// An exact comparison. A row without a status text matches no word, so a negated test counts that
// row.
bool status_is(const Json& row, const char* key, std::string_view word) {
  std::optional<std::string> status = json_field_text(row, key);
  return status && *status == word;
}

// The count toward zero, held at the signed 64-bit bounds; not a number counts as 0.
int64_t whole_count(double value) {
  if (std::isnan(value)) return 0;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined. 2^63 is exact as a double while the largest int64 is not, hence >= against 2^63.
  // For example 2.9 gives 2, -2.9 gives -2 and 1e19 gives the maximum.
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::trunc(value));
}

// A sum can only overflow in the direction of the added count, so the sign of the count picks the
// bound: the maximum plus 1 stays at the maximum.
int64_t saturating_add(int64_t sum, int64_t count) {
  int64_t out = 0;
  if (!__builtin_add_overflow(sum, count, &out)) return out;
  return count > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace

ApiResponse list_drug_substitutions(const ApiState& state, const ApiRequest& request) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // The id as the screen sent it: an entry is dropped below only when its product is this one.
  auto param = request.query.find("productId");
  const std::string product_id = param == request.query.end() ? std::string() : param->second;

  // The status is not part of this lookup, so a product whose own entry is inactive still leads to
  // its group. With several entries for one product, a single row decides the group.
  Result<std::vector<Json>> own = query_rows_json(
      state.data_dir,
      "SELECT substitution_group AS substitutionGroup FROM pharmacy_formulary_entries WHERE "
      "tenant_id = ?1 AND product_id = ?2 LIMIT 1",
      {*tenant, product_id});
  if (!own.ok() || own->empty()) return empty_list();
  std::optional<std::string> group = json_field_text(own->front(), "substitutionGroup");
  if (!group) return empty_list();

  Result<std::vector<Json>> candidates =
      query_rows_json(state.data_dir, kCandidateQuery, {*tenant, *group});
  if (!candidates.ok()) return empty_list();
  Json substitutes = Json::array();
  for (Json& candidate : *candidates) {
    // An entry without a product id compares unequal to the requested id and is kept.
    if (json_field_text(candidate, "productId") == product_id) continue;
    substitutes.push_back(std::move(candidate));
  }
  return json_list_response(200, substitutes);
}

ApiResponse attach_prescription_order(const ApiState& state, const std::string& prescription_id,
                                      const ApiRequest& request) {
  // A garbled body is refused rather than read as "no order": it would clear the link.
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  // Stays empty when the body is no object or has no orderId text, and the empty value is what
  // clears the link. A sent " A7 " becomes "A7".
  std::string order_id;
  if (body->is_object()) {
    if (std::optional<std::string_view> sent = json_field_str(*body, "orderId")) {
      order_id = std::string(trim_unicode(*sent));
    }
  }
  // A new request is built so that the update sees orderId alone; other members of the caller's
  // body cannot change the prescription by this route.
  ApiRequest update;
  update.method = "PUT";
  update.path = request.path;
  update.body = Json{{"orderId", order_id}}.dump();
  return update_collection_record(state, "prescriptions", prescription_id, update);
}

// The counters come from separate reads, not one snapshot, so a write between two of them can show
// in one counter and not in another.
ApiResponse pharmacy_dashboard(const ApiState& state) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  int64_t prescriptions =
      static_cast<int64_t>(rows_of(state, "SELECT id FROM prescriptions WHERE tenant_id = ?1",
                                   *tenant)
                               .size());

  int64_t controlled_pending = 0;
  for (const Json& row :
       rows_of(state, "SELECT status FROM pharmacy_controlled_substance_approvals WHERE "
                      "tenant_id = ?1",
               *tenant)) {
    if (status_is(row, "status", "pending")) ++controlled_pending;
  }

  int64_t claims_pending = 0;
  for (const Json& row :
       rows_of(state, "SELECT status FROM pharmacy_claims WHERE tenant_id = ?1", *tenant)) {
    // Both states count as waiting: a claim still being drafted and one already sent in.
    if (status_is(row, "status", "draft") || status_is(row, "status", "submitted")) {
      ++claims_pending;
    }
  }

  int64_t open_recalls = 0;
  int64_t exposure = 0;
  for (const Json& row :
       rows_of(state, "SELECT status, affected_customer_count AS affectedCustomerCount FROM "
                      "pharmacy_batch_recalls WHERE tenant_id = ?1",
               *tenant)) {
    // Anything but the exact status "closed" is open, including a recall with no status text.
    if (!status_is(row, "status", "closed")) ++open_recalls;
    // Closed recalls add to the exposure too, since the status test covers only the line above.
    // Recalls of 40 and 25 customers give 65, and a customer named in both counts twice.
    exposure = saturating_add(exposure, whole_count(stored_number_or_zero(row, "affectedCustomerCount")));
  }

  int64_t reminders_due = 0;
  int64_t partial_fills = 0;
  for (const Json& row :
       rows_of(state, "SELECT reminder_status AS reminderStatus, quantity_authorized AS "
                      "quantityAuthorized, quantity_filled AS quantityFilled FROM "
                      "pharmacy_refill_reminders WHERE tenant_id = ?1",
               *tenant)) {
    if (status_is(row, "reminderStatus", "scheduled")) ++reminders_due;
    // Independent of the reminder status, so one row can raise both counters. An authorized 30
    // with 10 filled counts, as does 30 with none filled; 30 of 30 does not.
    if (stored_number_or_zero(row, "quantityAuthorized") > stored_number_or_zero(row, "quantityFilled")) {
      ++partial_fills;
    }
  }

  int64_t excursions = 0;
  for (const Json& row :
       rows_of(state, "SELECT status FROM pharmacy_cold_chain_logs WHERE tenant_id = ?1",
               *tenant)) {
    if (status_is(row, "status", "excursion")) ++excursions;
  }

  // Status 5 is a depleted batch; every other batch with stock left counts, expired or not.
  int64_t stocked_batches = 0;
  // In SQL a comparison with NULL is not true, so a batch without a status is left out as well.
  for (const Json& row :
       rows_of(state, "SELECT quantity FROM product_batches WHERE tenant_id = ?1 AND status != 5",
               *tenant)) {
    if (stored_number_or_zero(row, "quantity") > 0) ++stocked_batches;
  }

  return json_response(200, Json{{"prescriptionVolume", prescriptions},
                                 {"controlledPending", controlled_pending},
                                 {"claimApprovalsPending", claims_pending},
                                 {"openRecalls", open_recalls},
                                 {"recallExposureCustomers", exposure},
                                 {"refillRemindersDue", reminders_due},
                                 {"partialFills", partial_fills},
                                 {"coldChainExcursions", excursions},
                                 {"expiringStockCount", stocked_batches}});
}

}  // namespace pos
