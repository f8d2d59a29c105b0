#include "core/api_runtime/orders/order_void.h"

#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/catalog/stock_levels.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_lock.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/api_runtime/orders/store_credit_tenders.h"
#include "core/api_runtime/payments/drawer_takings.h"
#include "core/api_runtime/payments/gift_card_tenders.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/pos_fee.h"
#include "core/local_db/document_layer.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"
#include "core/onboarding/terminal_context.h"

namespace pos {
namespace {

bool store_keeps_returns_on(sqlite3* db) {
  Result<std::vector<Json>> tables = query_rows_on(
      db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'returns'", {});
  return !tables.ok() || !tables->empty();
}

// A return has already paid money back and put goods back in stock; voiding the rest of the sale
// on top would take back what the return left of it a second time.
Status refuse_after_returns(sqlite3* db, const std::string& order_id) {
  Result<std::vector<Json>> returns =
      query_rows_on(db, "SELECT id FROM returns WHERE original_order_id = ?1 LIMIT 1", {order_id});
  // Industries without returns have no such table: nothing came back.
  if (!returns.ok()) return store_keeps_returns_on(db) ? Status(std::move(returns).error()) : Status{};
  if (returns->empty()) return {};
  return fail(409, "order_has_returns",
              "This sale already has returns and cannot be voided; return the rest of it instead.");
}

// What the void hands back: for each captured tender, a row of minus what it kept (change handed
// back at the sale stays handed back), stamped now, so the drawer that pays it out expects less
// while the tender still counts in the shift that took it.
Status write_void_reversals(sqlite3* db, const std::string& tenant_id, const std::string& order_id,
                            double due, const std::string& author, const std::string& now,
                            const std::string& register_id) {
  Result<std::vector<Json>> tenders = query_rows_on(
      db,
      "SELECT id, method, amount, status, provider_key FROM payments WHERE order_id = ?1 AND "
      "amount > 0 ORDER BY created_at, rowid",
      {order_id});
  if (!tenders.ok()) return std::move(tenders).error();
  std::vector<TenderTaken> taken;
  for (const Json& tender : *tenders) {
    const std::optional<double> method = json_field_f64(tender, "method");
    taken.push_back({json_field_f64(tender, "amount").value_or(0.0),
                     method && std::trunc(*method) == static_cast<double>(kCashMethod)});
  }
  const std::vector<double> kept = kept_by_tenders(taken, due);
  for (size_t i = 0; i < tenders->size(); ++i) {
    const Json& tender = (*tenders)[i];
    if (json_field_str(tender, "status") != std::optional<std::string_view>("captured")) continue;
    if (!(kept[i] > 0)) continue;
    Result<int64_t> written = execute_on(
        db,
        "INSERT INTO payments (id, tenant_id, order_id, method, provider_key, amount, status, "
        "reversal_of_payment_id, is_refunded, created_at, created_by, register_id, session_id) "
        "VALUES (?1,?2,?3,?4,?5,?6,'reversed',?7,0,?8,?9,?10," +
            open_session_of_register_sql("?10") + ")",
        {new_clock_uuid_text(), tenant_id, order_id,
         display_number(json_field_f64(tender, "method").value_or(0.0)),
         json_field_string(tender, "providerKey"), display_number(-kept[i]),
         std::string(json_field_str(tender, "id").value_or("")), now, author, register_id});
    if (!written.ok()) return std::move(written).error();
  }
  return {};
}

// What a void reads of its order before the store is held.
struct VoidedOrder {
  double due = 0;  // its total and its register's fiscal fee
  std::string register_id;
  bool hands_back = false;  // a captured tender would go back over the counter
};

Result<VoidedOrder> read_voided_order(const ApiState& state, const std::string& order_id) {
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT register_id, total_amount, EXISTS (SELECT 1 FROM payments p WHERE p.order_id = "
      "orders.id AND p.status = 'captured' AND p.amount > 0) AS hands_back FROM orders WHERE id "
      "= ?1",
      {order_id});
  if (!rows.ok()) return std::move(rows).error();
  VoidedOrder order;
  if (rows->empty()) return order;
  const Json& row = rows->front();
  order.register_id = std::string(json_field_str(row, "registerId").value_or(""));
  order.due = json_field_f64(row, "totalAmount").value_or(0.0) +
              pos_fee_for_register(state, order.register_id);
  order.hands_back = json_field_i64(row, "handsBack").value_or(0) != 0;
  return order;
}

}  // namespace

std::string choose_void_reason(const ApiRequest& request, const Json& body) {
  if (std::optional<std::string> reason = query_param(request, "reason")) return *reason;
  if (std::optional<std::string> reason = json_field_string(body, "voidReason")) return *reason;
  if (std::optional<std::string> reason = json_field_string(body, "reason")) return *reason;
  return "Manual void";
}

ApiResponse void_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  const Json body = parsed.ok() && parsed->is_object() ? std::move(*parsed) : Json::object();
  const std::string reason = choose_void_reason(request, body);
  const std::string& order_id = args.param("id");
  const std::string now = now_iso8601();
  Result<std::string> location = default_location_id(state);
  if (!location.ok()) return error_response(location.error());
  const std::string& location_id = *location;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  Result<std::string> author = current_actor_id(state);
  if (!author.ok()) return error_response(author.error());

  OrderLock held = lock_order(state, order_id);
  // The store credit its tenders drew goes back to the customer with the void.
  Result<std::vector<StoreCreditDraw>> credit_back = prepare_store_credit_restores(state, order_id);
  if (!credit_back.ok()) {
    return error_response(store_write_refusal(credit_back.error(), "order_void_failed"));
  }
  // The total is read under the lock: an open order's total changes only under it.
  Result<VoidedOrder> voided_order = read_voided_order(state, order_id);
  if (!voided_order.ok()) {
    return error_response(store_write_refusal(voided_order.error(), "order_void_failed"));
  }
  // What the void hands back leaves the drawer of the register that pays it out, which must be
  // open; a void that hands nothing back moves no money.
  const std::string paid_out_at = movement_register_id(state, request, voided_order->register_id);
  if (voided_order->hands_back) {
    if (Status session = require_movement_session(state, paid_out_at); !session.ok()) {
      return error_response(session.error());
    }
  }
  // The status that decides the restock is read in the same transaction that sets status 2, so
  // of two voids of a paid order only the first sees it paid and puts its stock back.
  Result<size_t> restocked = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<size_t> {
    Result<std::vector<Json>> status =
        query_rows_on(db, "SELECT status FROM orders WHERE id = ?1", {order_id});
    if (!status.ok()) return std::move(status).error();
    if (status->empty()) return fail(404, "order_not_found", "");
    const int64_t was = order_status_code(status->front());
    const bool was_paid = was == kOrderPaid;
    if (Status refused = refuse_after_returns(db, order_id); !refused.ok()) return refused.error();

    Result<int64_t> voided =
        execute_on(db, "UPDATE orders SET status=2, void_reason=?1, updated_at=?2 WHERE id=?3",
                   {reason, now, order_id});
    if (!voided.ok()) return std::move(voided).error();
    // A second void finds the tenders already reversed and hands nothing back again.
    if (was != kOrderVoided) {
      if (Status handed = write_void_reversals(db, *tenant, order_id, voided_order->due, *author,
                                                  now, paid_out_at);
          !handed.ok()) {
        return handed.error();
      }
      // The cards that paid get their value back with the void, not by a later request.
      Result<double> restored = restore_gift_cards(db, *tenant, order_id,
                                                   std::numeric_limits<double>::infinity(), now);
      if (!restored.ok()) return std::move(restored).error();
      // So does the customer's store credit that its tenders drew.
      if (Status given = restore_store_credit(db, *credit_back, now); !given.ok()) return given.error();
    }
    // What was tendered went back with the sale, a part payment of an open one too: no review,
    // settlement or unsettled list takes it.
    Result<int64_t> reversed = execute_on(
        db,
        "UPDATE payments SET status='reversed', reversed_at=?1, updated_at=?1 WHERE order_id=?2 "
        "AND status='captured'",
        {now, order_id});
    if (!reversed.ok()) return std::move(reversed).error();
    // A visit whose sale was voided was not sold: its booking can be sold again.
    if (Status released = release_sold_bookings_on(db, order_id, now); !released.ok()) {
      return released.error();
    }
    if (!was_paid) return size_t{0};

    Result<std::vector<Json>> lines =
        query_rows_on(db, "SELECT * FROM order_items WHERE order_id = ?1", {order_id});
    if (!lines.ok()) return std::move(lines).error();
    std::vector<StatementEntry> statements =
        build_restock_statements(location_id, state.industry_code, std::move(*lines));
    for (const StatementEntry& statement : statements) {
      if (Result<int64_t> ran = execute_on(db, statement.sql, statement.params); !ran.ok()) {
        return std::move(ran).error();
      }
    }
    return statements.size();
  });
  if (!restocked.ok()) {
    const Error& error = restocked.error();
    if (error.http_status == 404) return empty_response(404);
    if (error.http_status == 409) return error_response(error);
    return error_response(store_write_refusal(error, "order_void_failed"));
  }
  if (*restocked > 0) invalidate_document_scope(state.data_dir, "catalog");
  return empty_response(204);
}

}  // namespace pos
