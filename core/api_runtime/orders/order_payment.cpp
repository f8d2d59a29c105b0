#include "core/api_runtime/orders/order_payment.h"

#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/orders/sale_overrides.h"
#include "core/api_runtime/orders/sale_lan_answers.h"
#include "core/base/json_text.h"
#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/idempotency_key.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_lock.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/orders/order_view.h"
#include "core/api_runtime/orders/payment_ids.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/register_fiscal_config.h"
#include "core/api_runtime/orders/sale_completion.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/api_runtime/orders/store_credit_tenders.h"
#include "core/api_runtime/orders/tender_settlement.h"
#include "core/api_runtime/orders/tender_sums.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/payments/gift_card_tenders.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

Json number_or_null(const Json& tender, const char* key) {
  std::optional<double> value = json_field_f64(tender, key);
  return value ? finite_or_null(*value) : Json(nullptr);
}

// The tender as it is stored. Only these members are read: no refund flag, no author, no id
// from the body. An amount that is not finite is stored as 0 and counts as 0, so the amount paid
// always equals what the stored tenders add up to.
Json normalized_tender(const Json& sent, std::string id, const std::string& now) {
  Json tender = Json::object();
  tender["id"] = std::move(id);
  tender["method"] = finite_or_null(json_field_f64(sent, "method").value_or(0.0));
  tender["amount"] = finite_or_null(json_field_f64(sent, "amount").value_or(0.0));
  tender["amountPaid"] = number_or_null(sent, "amountPaid");
  tender["changeAmount"] = number_or_null(sent, "changeAmount");
  tender["cardLast4"] = text_or_null(json_field_string(sent, "cardLast4"));
  tender["referenceNumber"] = text_or_null(json_field_string(sent, "referenceNumber"));
  tender["transactionId"] = text_or_null(json_field_string(sent, "transactionId"));
  tender["isRefunded"] = false;
  tender["createdAt"] = now;
  return tender;
}

bool replayed(const ApiState& state, const std::string& first_tender_id) {
  auto rows = query_rows_json(state.data_dir, "SELECT id FROM payments WHERE id = ?1 LIMIT 1",
                              {first_tender_id});
  return rows.ok() && !rows->empty();
}

// What the locked part of a payment found or did, for the work after the lock.
struct PaymentOutcome {
  enum class Kind { missing_order, replay, stock_refused, recorded };
  Kind kind = Kind::missing_order;
  Json record;  // the order as loaded; once recorded, with the new amount paid, status and time
  std::optional<StockGuardFailure> refusal;
  bool completes = false;
  PaidSale sale;
};

// Everything from the load of the order to the commit of its tenders runs under the order's
// lock: the replay lookup, the status check and the amount paid read here are still true when
// the write lands.
Result<PaymentOutcome> record_payment(const ApiState& state, const ApiRequest& request,
                                      const std::string& order_id, const Json& payments,
                                      const std::optional<std::string>& key) {
  using Kind = PaymentOutcome::Kind;
  OrderLock held = lock_order(state, order_id);
  PaymentOutcome payment;
  std::optional<Json> loaded = load_order_detail(state, order_id);
  if (!loaded) return payment;
  Json record = std::move(*loaded);

  Result<std::string> read_tenant = current_tenant_id(state);
  if (!read_tenant.ok()) return std::move(read_tenant).error();
  const std::string& tenant = *read_tenant;
  const std::string now = now_iso8601();
  std::vector<std::string> ids;
  for (size_t i = 0; i < payments.size(); ++i) {
    ids.push_back(key ? derive_payment_id(tenant, order_id, *key, i) : new_clock_uuid_text());
  }
  if (key && replayed(state, ids.front())) {
    payment.kind = Kind::replay;
    payment.record = std::move(record);
    return payment;
  }

  int64_t status = order_status_code(record);
  if (status == kOrderPaid) return fail(409, "order_already_paid", "Order is already paid.");
  if (status == kOrderVoided) return fail(409, "order_voided", "Cannot pay a voided order.");

  payment.sale.order_id = order_id;
  auto register_id = json_field_str(record, "registerId");
  payment.sale.register_id = register_id ? std::string(*register_id) : kDefaultRegisterId;
  // The money goes into the drawer of the register that takes it, which must be open.
  const std::string taken_at = movement_register_id(state, request, payment.sale.register_id);
  if (Status session = require_movement_session(state, taken_at); !session.ok()) {
    return session.error();
  }
  std::optional<double> total = json_field_f64(record, "totalAmount");
  if (!total) total = json_field_f64(record, "total");
  payment.sale.total_amount = total.value_or(0.0);
  payment.sale.tax_amount = json_field_f64(record, "taxAmount").value_or(0.0);
  // One resolution serves the fee owed and the fiscal row a completing payment stores.
  const std::optional<FiscalSubmissionConfig> fiscal =
      resolve_register_fiscal_config(state, payment.sale.register_id);
  const double due = payment.sale.total_amount + (fiscal ? fiscal->pos_fee_amount : 0.0);
  // What the order was paid before is what its stored tenders hold, whatever its row says.
  const double before = tenders_hold(array_of(record, "payments"));
  Result<Json> kept = settle_tenders(payments, due - before);
  if (!kept.ok()) return std::move(kept).error();

  Json tenders = Json::array();
  for (size_t i = 0; i < kept->size(); ++i) {
    tenders.push_back(normalized_tender((*kept)[i], ids[i], now));
    tenders.back()["registerId"] = taken_at;
  }
  Json all_tenders = array_of(record, "payments");
  all_tenders.insert(all_tenders.end(), tenders.begin(), tenders.end());
  const double paid = tenders_hold(all_tenders);
  // The rule of a new sale: a total above 0 covered, or a total of 0 that a discount made.
  OrderAmounts settled;
  settled.total = payment.sale.total_amount;
  settled.discount = json_field_f64(record, "discountAmount").value_or(0.0);
  settled.amount_paid = paid;
  payment.completes = sale_is_paid(settled, paid, due);

  if (payment.completes) {
    std::vector<Json> lines = load_stored_order_lines(state, order_id);
    payment.refusal = guard_sale_stock(state, lines, order_id);
    if (payment.refusal) {
      payment.kind = Kind::stock_refused;
      return payment;
    }
    Result<std::string> actor = current_actor_id(state);
    if (!actor.ok()) return std::move(actor).error();
    payment.sale.actor_id = std::move(*actor);
  }

  std::vector<StatementEntry> statements;
  for (const Json& tender : tenders) {
    statements.push_back(build_payment_row_insert(tenant, order_id, tender));
  }
  statements.push_back(StatementEntry{
      "UPDATE orders SET amount_paid=?1, status=?2, updated_at=?3 WHERE id=?4",
      {std::isfinite(paid) ? display_number(paid) : std::string("0"),
       std::to_string(payment.completes ? kOrderPaid : kOrderOpen), now, order_id}});
  if (payment.completes) {
    // The paid sale and the row its fiscal filing is retried from are stored together.
    if (std::optional<StatementEntry> fiscal_row =
            sale_fiscal_record_statement(fiscal, tenant, order_id, payment.sale.total_amount,
                                         payment.sale.tax_amount, payment.sale.actor_id, now)) {
      statements.push_back(std::move(*fiscal_row));
      payment.sale.files_fiscal_row = true;
    }
  }
  Result<std::vector<GiftCardDraw>> draws = read_gift_card_draws(*kept);
  if (!draws.ok()) return std::move(draws).error();
  // Store credit comes from the order's own customer, as stored.
  Result<std::optional<StoreCreditDraw>> credit = prepare_store_credit_draw(
      state, *kept, json_field_string(record, "customerId"), order_id);
  if (!credit.ok()) return std::move(credit).error();
  Status stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    if (Result<int64_t> ran = run_statements_on(db, statements); !ran.ok()) return ran.error();
    if (Status cards = draw_gift_cards(db, tenant, order_id, *draws); !cards.ok()) return cards;
    if (payment.completes) {
      if (Status visits = complete_sold_bookings_on(db, order_id, now); !visits.ok()) return visits;
    }
    return *credit ? draw_store_credit(db, **credit, now) : Status{};
  });
  if (!stored.ok()) {
    // A refusal the payment decided (a gift card voided or short, store credit short) keeps its
    // answer.
    if (!stored.error().code.empty()) return stored.error();
    return store_write_refusal(stored.error(), "payment_record_failed");
  }

  record["amountPaid"] = finite_or_null(paid);
  record["status"] = payment.completes ? kOrderPaid : kOrderOpen;
  record["updatedAt"] = now;
  payment.kind = Kind::recorded;
  payment.record = std::move(record);
  return payment;
}

}  // namespace

ApiResponse pay_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  Result<Json> body = parse_json_body(request);
  if (!body.ok()) return error_response(body.error());
  const Json* payments = nullptr;
  if (body->is_object()) {
    auto found = body->find("payments");
    if (found != body->end() && found->is_array() && !found->empty()) payments = &*found;
  }
  if (payments == nullptr) {
    return error_response(400, "payments_required", "At least one payment is required.");
  }

  if (Status sane = check_tenders(*payments); !sane.ok()) return error_response(sane.error());
  Result<std::vector<GiftCardDraw>> cards = read_gift_card_draws(*payments);
  if (!cards.ok()) return error_response(cards.error());

  const std::string& order_id = args.param("id");
  Result<PaymentOutcome> recorded =
      record_payment(state, request, order_id, *payments, read_idempotency_key(*body));
  if (!recorded.ok()) return error_response(recorded.error());

  PaymentOutcome& payment = *recorded;
  switch (payment.kind) {
    case PaymentOutcome::Kind::missing_order:
      return empty_response(404);
    case PaymentOutcome::Kind::replay:
      return json_response(200, build_order_view(state, std::move(payment.record)));
    case PaymentOutcome::Kind::stock_refused:
      return stock_guard_refusal_response(*payment.refusal);
    case PaymentOutcome::Kind::recorded:
      break;
  }
  if (!payment.completes) return json_response(200, build_order_view(state, std::move(payment.record)));

  // The sale is paid and stored: a failure of the work after it is not the payer's to see.
  return complete_paid_sale(state, payment.sale, [&] {
           return json_response(200, build_order_view(state, payment.record));
         }).answer;
}

}  // namespace pos
