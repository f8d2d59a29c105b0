/*
 * Changes customers' loyalty points and store credit and writes a ledger row with each change. The
 * work has two phases. The prepare functions first see to the schema, build the row, stamp its
 * author and fetch the write context. Then, inside one store transaction, the customer is read,
 * the new balance is worked out, and the balance and its ledger row are written on the same
 * connection. An unknown customer travels out of the transaction as false or an empty optional,
 * not as an error, and becomes a 404.
 */
#include "core/api_runtime/customers/customer_balances.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/customers/customer_records.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/customer_schema.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kLoyaltyFailed = "loyalty_update_failed";
// A failed balance update answers with this code. Failures of the ledger row, its preparation or
// the transaction itself answer with kLedgerFailed, so the two can be told apart.
constexpr const char* kCreditUpdateFailed = "store_credit_update_failed";
constexpr const char* kLedgerFailed = "store_credit_ledger_failed";
constexpr const char* kPointsField = "points";
constexpr const char* kCreditField = "store credit amount";

// A member read as an amount, 0 when it is absent or not a number; a value that is not finite
// (or past the till's bound) is refused.
Result<double> amount_or_zero(const Json& object, const char* key, const char* field) {
  Result<std::optional<double>> read = read_amount(object, key, field);
  if (!read.ok()) return std::move(read).error();
  return read->value_or(0.0);
}

// The query's `points` when it reads as a number, else the body's.
Result<double> points_to_add(const ApiRequest& request, const Json& body) {
  if (std::optional<std::string> text = query_param(request, "points")) {
    // Wrapping the query text in a small object sends it through the same check as a body value. A
    // query of "5" gives 5 whatever the body holds. A text that is no number falls through to the
    // body, while a refused amount ends the request here.
    Result<std::optional<double>> read =
        read_amount(Json{{"points", *text}}, "points", kPointsField);
    if (!read.ok()) return std::move(read).error();
    if (*read) return **read;
  }
  return amount_or_zero(body, "points", kPointsField);
}

// An error that already has a code keeps it, so a refusal such as invalid_amount passes out of the
// transaction unchanged. Only an error without one is turned into a store refusal under `code`.
Error answered_or(Error error, const char* code) {
  if (!error.code.empty()) return error;
  return store_write_refusal(error, code);
}

// A points change's ledger row: an event of the customer's history, prepared before the store is
// held. Its author is whoever is signed in.
struct PointsEntry {
  IndustryWriteContext context;
  // Incomplete until write_points adds the customer, the time and the payload, which are known
  // only once the balance has been worked out.
  Json event;
};

Result<PointsEntry> prepare_points_entry(const ApiState& state, const char* title) {
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return fail(500, kLoyaltyFailed, repaired.error().message);
  }
  Result<Json> event =
      build_row_metadata(Json{{"eventType", "loyalty_points"}, {"title", title}}, state);
  if (!event.ok()) return answered_or(std::move(event).error(), kLoyaltyFailed);
  if (Status stamped = stamp_request_author(state, *event); !stamped.ok()) return stamped.error();
  Result<IndustryWriteContext> context = industry_write_context(state, "customerHistoryEvents");
  if (!context.ok()) return answered_or(std::move(context).error(), kLoyaltyFailed);
  return PointsEntry{std::move(*context), std::move(*event)};
}

// The customer's new points balance, with its ledger row naming the change and the balance after;
// false when no row has the id. A balance that is not a finite number is never written.
Result<bool> write_points(sqlite3* db, PointsEntry& entry, const std::string& id, double change,
                          double points, const std::string& now) {
  // The change was checked when it was read. This catches a stored balance that is not finite,
  // which would carry through the sum or difference.
  if (!std::isfinite(points)) return invalid_amount(kPointsField);
  Result<int64_t> updated =
      execute_on(db, "UPDATE customers SET loyalty_points=?1, updated_at=?2 WHERE id=?3",
                 {display_number(points), now, id});
  if (!updated.ok()) return store_write_refusal(updated.error(), kLoyaltyFailed);
  // Returning before the ledger write means an unknown customer leaves no history row.
  if (*updated == 0) return false;
  // The payload keeps the sign of the change: redeeming 30 of 100 points records `points` -30 and
  // `balanceAfter` 70.
  entry.event["customerId"] = id;
  entry.event["occurredAt"] = now;
  entry.event["payload"] = Json{{"points", change}, {"balanceAfter", points}};
  Status written =
      write_industry_record(db, entry.context, "customerHistoryEvents", entry.event);
  if (!written.ok()) return answered_or(std::move(written).error(), kLoyaltyFailed);
  return true;
}

}  // namespace

ApiResponse adjust_customer_loyalty_points(const ApiState& state, const ApiRequest& request,
                                           const RouteArgs& args) {
  // The front end posts an empty object; a body that is not JSON counts as one.
  Result<Json> parsed = parse_json_body(request);
  Json body = parsed.ok() ? std::move(*parsed) : Json::object();
  Result<double> points = points_to_add(request, body);
  if (!points.ok()) return error_response(points.error());

  const std::string& id = args.param("id");
  Result<PointsEntry> entry = prepare_points_entry(state, "Loyalty points adjusted");
  if (!entry.ok()) return error_response(entry.error());
  std::string now = now_iso8601();
  Result<bool> added = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<bool> {
    // The balance is read inside the transaction because the update stores a finished total, not
    // an increment. With a balance read earlier, the update could overwrite a change made in
    // between.
    std::optional<Json> customer = load_customer_row_on(db, id);
    if (!customer) return false;
    return write_points(db, *entry, id, *points,
                        coerce_customer_number(*customer, "loyaltyPoints") + *points, now);
  });
  if (!added.ok()) return error_response(answered_or(std::move(added).error(), kLoyaltyFailed));
  if (!*added) return empty_response(404);
  return json_response(200, Json{{"customerId", id}, {"pointsAdded", finite_or_null(*points)}});
}

ApiResponse redeem_loyalty_points(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs&) {
  // The customer is named only in the body here, so a body that is not JSON is refused, unlike in
  // the points adjustment, where the path names the customer.
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  std::optional<std::string> id = json_field_string(*body, "customerId");
  if (!id) return error_response(400, "customer_id_required", "customerId is required.");
  Result<double> requested = amount_or_zero(*body, "points", kPointsField);
  if (!requested.ok()) return error_response(requested.error());

  // Carries both figures out of the transaction for the answer. An empty optional in its place
  // means there is no such customer.
  struct Redemption {
    double redeemed;
    double remaining;
  };
  Result<PointsEntry> entry = prepare_points_entry(state, "Loyalty points redeemed");
  if (!entry.ok()) return error_response(entry.error());
  std::string now = now_iso8601();
  Result<std::optional<Redemption>> redemption = in_store_transaction(
      state.data_dir, [&](sqlite3* db) -> Result<std::optional<Redemption>> {
        std::optional<Json> customer = load_customer_row_on(db, *id);
        if (!customer) return std::optional<Redemption>();
        double balance = coerce_customer_number(*customer, "loyaltyPoints");
        // Never more than the balance (a balance that is not a number is passed over) and
        // never less than nothing.
        double redeemed = std::fmin(*requested, balance);
        if (!(redeemed >= 0.0)) redeemed = 0.0;
        double remaining = balance - redeemed;
        // A redemption cut down to 0 is still written, with its own history row. The change is
        // passed negated, since points leave the balance.
        Result<bool> written = write_points(db, *entry, *id, -redeemed, remaining, now);
        if (!written.ok()) return std::move(written).error();
        if (!*written) return std::optional<Redemption>();
        return std::optional<Redemption>(Redemption{redeemed, remaining});
      });
  if (!redemption.ok()) {
    return error_response(answered_or(std::move(redemption).error(), kLoyaltyFailed));
  }
  if (!*redemption) return empty_response(404);
  return json_response(200, Json{{"customerId", *id},
                                 {"pointsRedeemed", finite_or_null((*redemption)->redeemed)},
                                 {"remainingPoints", finite_or_null((*redemption)->remaining)}});
}

ApiResponse get_customer_store_credit(const ApiState& state, const ApiRequest&,
                                      const RouteArgs& args) {
  const std::string& id = args.param("id");
  std::optional<Json> customer = load_customer_row(state, id);
  if (!customer) return empty_response(404);
  // Credit is stored in cents and answered in both units: 1250 gives a `balance` of 12.5.
  double cents = coerce_customer_number(*customer, "storeCreditCents");
  return json_response(200, Json{{"balance", finite_or_null(cents / 100.0)},
                                 {"customerId", id},
                                 {"storeCreditCents", finite_or_null(cents)}});
}

// The keys of `record` stay in the ledger row, except where the metadata, the author stamp or
// apply_store_credit_change_on sets them. Call this before opening the transaction that applies
// the change.
Result<StoreCreditChange> prepare_store_credit_change(const ApiState& state, Json record) {
  // The ledger's table is made sure of before the store is held.
  if (Status repaired = ensure_customer_schema(state.data_dir); !repaired.ok()) {
    return fail(500, kLedgerFailed, repaired.error().message);
  }
  Result<Json> ledger = build_row_metadata(std::move(record), state);
  if (!ledger.ok()) return answered_or(std::move(ledger).error(), kLedgerFailed);
  // The ledger names whoever is signed in, never an author the body names.
  if (Status stamped = stamp_request_author(state, *ledger); !stamped.ok()) return stamped.error();
  Result<IndustryWriteContext> context = industry_write_context(state, "storeCreditLedger");
  if (!context.ok()) return answered_or(std::move(context).error(), kLedgerFailed);
  return StoreCreditChange{std::move(*context), std::move(*ledger)};
}

// The caller holds the transaction on `db`. It also passes a `delta_cents` whose sign agrees with
// `direction`, since the direction is only recorded here and does not affect the sum.
Result<std::optional<double>> apply_store_credit_change_on(sqlite3* db, StoreCreditChange& change,
                                                           const std::string& customer_id,
                                                           double delta_cents,
                                                           const std::string& direction,
                                                           const std::string& now) {
  std::optional<Json> customer = load_customer_row_on(db, customer_id);
  // An empty optional means no such customer, which keeps that case apart from a balance of 0.
  if (!customer) return std::optional<double>();
  double balance = coerce_customer_number(*customer, "storeCreditCents") + delta_cents;
  // This has to come before the test for a negative balance: a value that is not a number compares
  // false with 0 and would pass that test.
  if (!std::isfinite(balance)) return invalid_amount(kCreditField);
  // A balance of exactly 0 is allowed. Taking 1000 cents from 1000 passes, while taking 1001 gives
  // -1 and is refused before anything is written.
  if (balance < 0) return fail(400, "store_credit_negative", "Store credit cannot go negative");
  Result<int64_t> updated =
      execute_on(db, "UPDATE customers SET store_credit_cents=?1, updated_at=?2 WHERE id=?3",
                 {display_number(balance), now, customer_id});
  if (!updated.ok()) return store_write_refusal(updated.error(), kCreditUpdateFailed);
  if (*updated == 0) return std::optional<double>();
  // Set last, so these values replace any of the same name that came with the record. A debit of
  // 300 from 1000 stores `amountCents` 300 and `balanceAfterCents` 700, and the sign shows only in
  // `direction`.
  change.ledger["customerId"] = customer_id;
  change.ledger["direction"] = direction;
  change.ledger["amountCents"] = std::fabs(delta_cents);
  change.ledger["balanceAfterCents"] = balance;
  Status written = write_industry_record(db, change.context, "storeCreditLedger", change.ledger);
  if (!written.ok()) return answered_or(std::move(written).error(), kLedgerFailed);
  return std::optional<double>(balance);
}

ApiResponse adjust_store_credit(const ApiState& state, const ApiRequest& request,
                                const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const std::string& id = args.param("id");
  std::string direction = json_field_string(*body, "direction").value_or("credit");
  Result<double> amount = amount_or_zero(*body, "amountCents", kCreditField);
  if (!amount.ok()) return error_response(amount.error());
  // The sign of the amount sent is dropped and the direction alone decides: 500 and -500 with
  // "debit" both take 500 off. Any other direction text adds, as does a missing one, which counts
  // as "credit".
  double size = std::fabs(*amount);
  double delta = direction == "debit" ? -size : size;

  // Every other key of the body travels into the ledger row (reason, references, author).
  Result<StoreCreditChange> change = prepare_store_credit_change(state, *body);
  if (!change.ok()) return error_response(change.error());

  std::string now = now_iso8601();
  Result<std::optional<double>> adjusted = in_store_transaction(
      state.data_dir, [&](sqlite3* db) -> Result<std::optional<double>> {
        // `change` is captured by reference, so the ledger fields filled in during the transaction
        // are there for the answer below.
        return apply_store_credit_change_on(db, *change, id, delta, direction, now);
      });
  // A failure of the transaction itself (begin or commit) is one of the ledger's write.
  if (!adjusted.ok()) {
    return error_response(answered_or(std::move(adjusted).error(), kLedgerFailed));
  }
  if (!*adjusted) return empty_response(404);
  return json_response(200, Json{{"customerId", id},
                                 {"ledger", std::move(change->ledger)},
                                 {"storeCreditCents", **adjusted}});
}

}  // namespace pos
