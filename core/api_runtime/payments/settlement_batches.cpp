/*
 * Takes a settlement batch from opening, through gathering payments, to closing, and lists a
 * tenant's batches. Each write route here starts with begin_settlement_write, which yields the
 * parsed body, the tenant and the actor. Attaching and closing then run in one store transaction,
 * where an error returned from the lambda undoes the work. Membership is the settlement_batch_id
 * on the payment's own row, so a batch's expected amount is a sum over payments and has to be
 * stored again after rows move. Reconciliation reuses the helpers that take a connection.
 */
#include "core/api_runtime/payments/settlement_batches.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// Stops before FROM so that the list and the single read can add their own clauses. The aliases
// become the JSON keys of the answer, so renaming one changes the API.
constexpr const char* kBatchSelect =
    "SELECT id, tenant_id AS tenantId, location_id AS locationId, register_id AS registerId, "
    "provider_key AS providerKey, status, business_date AS businessDate, opened_at AS openedAt, "
    "closed_at AS closedAt, expected_amount AS expectedAmount, settled_amount AS settledAmount, "
    "variance_amount AS varianceAmount, reference_number AS referenceNumber, notes, "
    "created_at AS createdAt, updated_at AS updatedAt";
constexpr const char* kDefaultProviderKey = "cash";
// Text, because it stands in for the raw query parameter and is bound the same way.
constexpr const char* kDefaultListLimit = "100";
// Compared with a status that is already trimmed; the SQL in this file spells the same word out as
// a literal, so the two must change together.
constexpr const char* kOpen = "open";

Error not_open(const char* message) { return fail(409, "settlement_not_open", message); }

// What one attach did to a payment.
struct AttachOutcome {
  // True when the update matched the payment, which includes one that already sits in this batch.
  bool moved = false;
  std::optional<std::string> left;  // the open batch the payment left, when it left one
};

// A payment row a batch settles: a captured tender, or a refund (a 'refunded' row below 0) paid
// back through the provider. A void's reversal and the tender it reversed (both 'reversed') went
// back before the provider settled anything, and stay out.
constexpr const char* kSettledStatus =
    "(status = 'captured' OR (status = 'refunded' AND amount < 0))";

// Moves one captured payment or refund of the batch's provider into the batch, unless it sits in
// another batch that is no longer open: a closed or reconciled batch keeps what it was closed
// with. A tender brings along its refunds through the same provider that no batch holds yet, so
// the batch expects what the provider nets.
Result<AttachOutcome> attach_payment(sqlite3* db, const std::string& tenant_id,
                                     const std::string& batch_id, const std::string& provider_key,
                                     const std::string& payment_id, const std::string& now) {
  // Read before the update, which overwrites the batch id. An unknown payment gives no row here
  // and is refused below, when the update matches nothing.
  Result<std::vector<Json>> current = query_rows_on(
      db, "SELECT settlement_batch_id AS batchId FROM payments WHERE tenant_id = ?1 AND id = ?2",
      {tenant_id, payment_id});
  if (!current.ok()) return std::move(current).error();
  std::optional<std::string> previous;
  if (!current->empty()) {
    if (std::optional<std::string_view> text = json_field_str(current->front(), "batchId")) {
      previous = std::string(*text);
    }
  }
  // The conditions sit in the update itself, so zero changed rows is the one sign that the payment
  // may not move. NOT EXISTS looks for a holding batch that is not open; a payment in an open
  // batch, this one included, passes.
  Result<int64_t> moved = execute_on(
      db,
      std::string("UPDATE payments SET settlement_batch_id = ?1, updated_at = ?2 WHERE "
                  "tenant_id = ?3 AND id = ?4 AND ") +
          kSettledStatus +
          " AND provider_key = ?5 AND (settlement_batch_id IS NULL OR NOT EXISTS (SELECT 1 FROM "
          "payment_settlement_batches b WHERE b.id = payments.settlement_batch_id AND "
          "trim(b.status) <> 'open'))",
      {batch_id, now, tenant_id, payment_id, provider_key});
  if (!moved.ok()) return std::move(moved).error();
  AttachOutcome outcome;
  outcome.moved = *moved > 0;
  if (outcome.moved) {
    // Runs only after the tender itself has moved. A refund that already has a batch stays there,
    // even if that batch is open; to move it, its own id must be in the list.
    Result<int64_t> refunds = execute_on(
        db,
        "UPDATE payments SET settlement_batch_id = ?1, updated_at = ?2 WHERE tenant_id = ?3 AND "
        "reversal_of_payment_id = ?4 AND status = 'refunded' AND amount < 0 AND provider_key = "
        "?5 AND settlement_batch_id IS NULL",
        {batch_id, now, tenant_id, payment_id, provider_key});
    if (!refunds.ok()) return std::move(refunds).error();
  }
  // Attaching a payment again to the batch it is in is not a departure, so no other batch needs a
  // new total.
  if (outcome.moved && previous && *previous != batch_id) outcome.left = std::move(previous);
  return outcome;
}

// The ids named, in a sentence a manager can act on.
Error not_attachable(const std::vector<std::string>& ids) {
  std::string named;
  // The separator goes before each id but the first: "a" and "b" become "a, b".
  for (const std::string& id : ids) named += (named.empty() ? "" : ", ") + id;
  return fail(409, "settlement_payments_not_attachable",
              "These payments cannot be attached to this batch: " + named +
                  ". Only captured payments and refunds of the batch's provider that are in no "
                  "closed batch can be attached; nothing was attached.");
}

}  // namespace

Error settlement_not_found() {
  return fail(404, "settlement_not_found", "Settlement batch not found.");
}

// The first failure wins, in the order body, tenant, user, and is returned before the route has
// touched a batch.
Result<SettlementWrite> begin_settlement_write(const ApiState& state, const ApiRequest& request) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return std::move(body).error();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  Result<std::string> actor = signed_in_user_id(state, kSystemActorId);
  if (!actor.ok()) return std::move(actor).error();
  return SettlementWrite{std::move(body).value(), std::move(tenant).value(),
                         std::move(actor).value()};
}

std::optional<std::string> find_settlement_status(sqlite3* db, const std::string& tenant_id,
                                                  const std::string& batch_id) {
  // A failed read and a missing batch look the same to the caller, which answers both with 404.
  Result<std::vector<Json>> rows = query_rows_on(
      db, "SELECT status FROM payment_settlement_batches WHERE tenant_id = ?1 AND id = ?2 LIMIT 1",
      {tenant_id, batch_id});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return json_field_string(rows->front(), "status");
}

double settlement_payments_total(sqlite3* db, const std::string& tenant_id,
                                 const std::string& batch_id) {
  // SUM over no rows is NULL, and COALESCE turns that into 0 for an empty batch. Refunds are
  // stored below 0, so a tender of 50.00 with a refund of -20.00 gives 30.00.
  Result<std::vector<Json>> rows = query_rows_on(
      db,
      std::string("SELECT COALESCE(SUM(amount), 0) AS total FROM payments WHERE tenant_id = ?1 "
                  "AND settlement_batch_id = ?2 AND ") +
          kSettledStatus,
      {tenant_id, batch_id});
  if (!rows.ok() || rows->empty()) return 0.0;
  return json_field_f64(rows->front(), "total").value_or(0.0);
}

void refresh_settlement_expected_amount(sqlite3* db, const std::string& tenant_id,
                                        const std::string& batch_id, int64_t now_ms) {
  (void)execute_on(db,
                   "UPDATE payment_settlement_batches SET expected_amount = ?1, updated_at = ?2 "
                   "WHERE tenant_id = ?3 AND id = ?4",
                   {two_decimals(settlement_payments_total(db, tenant_id, batch_id)),
                    std::to_string(now_ms), tenant_id, batch_id});
}

// Reads the row back, so a caller inside a transaction sees its own updates. A failed read also
// answers 404.
Result<Json> settlement_batch_response(sqlite3* db, const std::string& tenant_id,
                                       const std::string& batch_id) {
  Result<std::vector<Json>> rows = query_rows_on(
      db,
      std::string(kBatchSelect) +
          " FROM payment_settlement_batches WHERE tenant_id = ?1 AND id = ?2 LIMIT 1",
      {tenant_id, batch_id});
  if (!rows.ok() || rows->empty()) return settlement_not_found();
  return std::move(rows->front());
}

ApiResponse list_settlement_batches(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs&) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // Bound as text: the store reads an integer text as the limit, a negative one as none, and
  // fails on anything else, which lists nothing.
  std::string limit = query_param(request, "limit").value_or(kDefaultListLimit);
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      std::string(kBatchSelect) +
          " FROM payment_settlement_batches WHERE tenant_id = ?1 ORDER BY business_date DESC, "
          "opened_at DESC LIMIT ?2",
      {*tenant, limit});
  Json batches = Json::array();
  // A failed read leaves the array empty, and the route still answers 200.
  if (rows.ok()) {
    for (Json& row : *rows) batches.push_back(std::move(row));
  }
  return json_list_response(200, batches);
}

ApiResponse open_settlement_batch(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs&) {
  Result<SettlementWrite> write = begin_settlement_write(state, request);
  if (!write.ok()) return error_response(write.error());
  const Json& body = write->body;
  const std::string& tenant = write->tenant_id;
  const std::string& actor = write->actor;

  const std::string now = std::to_string(now_unix_ms());
  const std::string id = new_clock_uuid_text();
  const std::string provider_key = json_field_string(body, "providerKey").value_or(kDefaultProviderKey);
  // Without a date in the body, the first ten characters of the current ISO timestamp serve, its
  // YYYY-MM-DD part. A date that is sent is stored without a check of its form.
  const std::string business_date =
      json_field_string(body, "businessDate").value_or(now_iso8601().substr(0, 10));
  // The batch starts with all three amounts at '0.00'; attaching payments raises the expected one,
  // and closing sets all three. A single statement, so it needs no explicit transaction.
  Result<int64_t> inserted = execute_sql(
      state.data_dir,
      "INSERT INTO payment_settlement_batches (id, tenant_id, location_id, register_id, "
      "provider_key, status, business_date, opened_at, expected_amount, settled_amount, "
      "variance_amount, reference_number, notes, created_at, created_by) VALUES "
      "(?1,?2,?3,?4,?5,'open',?6,?7,'0.00','0.00','0.00',?8,?9,?10,?11)",
      {id, tenant, json_field_string(body, "locationId"), json_field_string(body, "registerId"),
       provider_key, business_date, now, json_field_string(body, "referenceNumber"),
       json_field_string(body, "notes"), now, actor});
  if (!inserted.ok()) {
    return error_response(store_write_refusal(inserted.error(), "settlement_open_failed"));
  }

  // Built from the values just written instead of read back, so it is shorter than the object the
  // other routes return: it has no openedAt, location, register or notes, and its amounts are the
  // number 0.
  Json batch = Json::object();
  batch["businessDate"] = business_date;
  batch["expectedAmount"] = 0;
  batch["id"] = id;
  batch["providerKey"] = provider_key;
  batch["settledAmount"] = 0;
  batch["status"] = kOpen;
  batch["tenantId"] = tenant;
  batch["varianceAmount"] = 0;
  return json_response(201, batch);
}

ApiResponse attach_settlement_payments(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args) {
  Result<SettlementWrite> write = begin_settlement_write(state, request);
  if (!write.ok()) return error_response(write.error());
  const Json& body = write->body;
  const std::string& tenant = write->tenant_id;
  const Json* payment_ids = nullptr;
  // Only an object with an array under paymentIds passes. An empty array is accepted: nothing
  // moves, the expected amount is stored again and attachedCount is 0.
  if (body.is_object()) {
    auto found = body.find("paymentIds");
    if (found != body.end() && found->is_array()) payment_ids = &*found;
  }
  if (payment_ids == nullptr) {
    return error_response(400, "payment_ids_required", "paymentIds is required.");
  }
  const std::string& batch_id = args.param("id");
  const int64_t now_ms = now_unix_ms();
  const std::string now = std::to_string(now_ms);

  // The status check, the moves and the new totals share one transaction, so the batch cannot be
  // closed between the check and the moves, and a refusal at the end takes back the moves already
  // made.
  Result<Json> batch = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<Json> {
    Result<std::vector<Json>> rows = query_rows_on(
        db,
        "SELECT status, provider_key AS providerKey FROM payment_settlement_batches WHERE "
        "tenant_id = ?1 AND id = ?2 LIMIT 1",
        {tenant, batch_id});
    if (!rows.ok() || rows->empty()) return settlement_not_found();
    // A blank status reads as no value, which differs from "open" and is refused as well.
    if (json_field_string(rows->front(), "status") != std::optional<std::string>(kOpen)) {
      return not_open("Only open settlement batches can accept payments.");
    }
    std::optional<std::string> provider_key = json_field_string(rows->front(), "providerKey");
    if (!provider_key) return settlement_not_found();

    // Batches that lost a payment, each held once, so their totals are refreshed once however many
    // payments they gave up.
    std::vector<std::string> left;
    std::vector<std::string> refused;
    int64_t attached = 0;
    for (const Json& element : *payment_ids) {
      // Elements that are not strings are passed over: they are neither counted nor named as
      // refused.
      if (!element.is_string()) continue;
      const std::string& payment_id = element.get_ref<const std::string&>();
      Result<AttachOutcome> outcome =
          attach_payment(db, tenant, batch_id, *provider_key, payment_id, now);
      if (!outcome.ok()) return std::move(outcome).error();
      if (!outcome->moved) {
        // The loop goes on after a refusal, so the error can name all the ids that failed and not
        // just the first.
        refused.push_back(payment_id);
        continue;
      }
      ++attached;
      if (outcome->left && std::find(left.begin(), left.end(), *outcome->left) == left.end()) {
        left.push_back(std::move(*outcome->left));
      }
    }
    // All or nothing: a list that is partly moved leaves the manager guessing which went in.
    if (!refused.empty()) return not_attachable(refused);
    // Totals are summed from the payment rows, so this has to follow the last move. If a batch
    // holding 50.00 and 30.00 gives up the 30.00, its expected amount becomes 50.00 and this
    // batch's grows by 30.00.
    for (const std::string& source : left) {
      refresh_settlement_expected_amount(db, tenant, source, now_ms);
    }
    refresh_settlement_expected_amount(db, tenant, batch_id, now_ms);
    Result<Json> answer = settlement_batch_response(db, tenant, batch_id);
    // Added to the answer only, not stored. Refunds that came along with their tender are not in
    // the count.
    if (answer.ok()) (*answer)["attachedCount"] = attached;
    return answer;
  });
  if (!batch.ok()) return error_response(batch.error(), "settlement_attach_failed");
  return json_response(200, *batch);
}

ApiResponse close_settlement_batch(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args) {
  Result<SettlementWrite> write = begin_settlement_write(state, request);
  if (!write.ok()) return error_response(write.error());
  const Json& body = write->body;
  const std::string& tenant = write->tenant_id;
  const std::string& batch_id = args.param("id");
  const std::string now = std::to_string(now_unix_ms());
  constexpr const char* kNotOpen = "Only open settlement batches can be closed.";

  // The status read, the total and the update are one transaction, so a payment attached
  // meanwhile is never left in a closed batch that does not count it.
  Result<Json> batch = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<Json> {
    // Read apart from the update so that a missing batch gives 404 and one that is not open gives
    // 409; the update's row count alone could not tell them apart.
    std::optional<std::string> status = find_settlement_status(db, tenant, batch_id);
    if (!status) return settlement_not_found();
    if (*status != kOpen) return not_open(kNotOpen);
    // What a provider paid out is never below nothing; a negative figure would book a variance
    // the provider never had.
    Result<std::optional<double>> read =
        read_amount(body, "settledAmount", "settled amount", AmountSign::zero_or_above);
    if (!read.ok()) return std::move(read).error();

    // Summed afresh from the payments, not taken from the stored expected_amount, which dates from
    // the last refresh.
    const double expected = settlement_payments_total(db, tenant, batch_id);
    // Without a settled amount the provider is taken to have paid what was expected, and the
    // variance is 0.00. With 100.00 expected and 97.50 sent, the variance is -2.50: below 0 means
    // the provider paid less. The fallback skips the sign check, so a batch holding only refunds
    // can close with a settled amount below 0.
    const double settled = read->value_or(expected);
    // COALESCE keeps the stored reference number and notes when the body brings none. The status
    // condition repeats the check above within the write itself.
    Result<int64_t> updated = execute_on(
        db,
        "UPDATE payment_settlement_batches SET status = 'closed', closed_at = ?1, "
        "expected_amount = ?2, settled_amount = ?3, variance_amount = ?4, "
        "reference_number = COALESCE(?5, reference_number), notes = COALESCE(?6, notes), "
        "updated_at = ?7 WHERE tenant_id = ?8 AND id = ?9 AND trim(status) = 'open'",
        {now, two_decimals(expected), two_decimals(settled), two_decimals(settled - expected),
         json_field_string(body, "referenceNumber"), json_field_string(body, "notes"), now,
         tenant, batch_id});
    if (!updated.ok()) return store_write_refusal(updated.error(), "settlement_close_failed");
    // No row changed means the batch was not open at the moment of the write, so the answer is the
    // same 409 as above.
    if (*updated == 0) return not_open(kNotOpen);
    return settlement_batch_response(db, tenant, batch_id);
  });
  if (!batch.ok()) return error_response(batch.error(), "settlement_close_failed");
  return json_response(200, *batch);
}

}  // namespace pos
