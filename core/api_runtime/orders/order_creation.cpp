#include "core/api_runtime/orders/order_creation.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <optional>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/orders/after_sale_thread.h"
#include "core/api_runtime/orders/idempotency_key.h"
#include "core/api_runtime/orders/line_modifiers.h"
#include "core/api_runtime/orders/order_charges.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_insert.h"
#include "core/api_runtime/orders/order_item_rows.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/orders/order_totals.h"
#include "core/api_runtime/orders/order_view.h"
#include "core/base/json_text.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/register_fiscal_config.h"
#include "core/api_runtime/orders/remembered_prices.h"
#include "core/api_runtime/orders/sale_lan_answers.h"
#include "core/api_runtime/orders/sale_line_validation.h"
#include "core/api_runtime/orders/sale_catalog.h"
#include "core/api_runtime/orders/sale_customer.h"
#include "core/api_runtime/orders/sale_overrides.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/api_runtime/orders/sale_tax.h"
#include "core/api_runtime/orders/store_credit_tenders.h"
#include "core/api_runtime/orders/tender_settlement.h"
#include "core/api_runtime/orders/tender_sums.h"
#include "core/api_runtime/catalog/stock_at_sale.h"
#include "core/api_runtime/payments/gift_card_tenders.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "core/api_runtime/request_context.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/document_layer.h"
#include "core/api_runtime/orders/receipt_numbers.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_transaction.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/table_changes.h"

namespace pos {
namespace {

// The body's lines as stored lines. Each gets a new id: the front end sends the product id as a
// line's `id`, and a stored line of an earlier sale already has that id.
std::vector<Json> new_order_lines(const Json& body) {
  std::vector<Json> lines = normalize_order_lines(list_of(body, "items"));
  for (Json& line : lines) line["id"] = new_clock_uuid_text();
  return lines;
}

// The record as its rows are written: the tenders are taken by the seller too, whatever a
// tender's own `createdBy` says, at the sale's register.
Json stored_record(const Json& record, const NewOrder& order) {
  Json stored = record;
  if (stored["payments"].is_array()) {
    for (Json& tender : stored["payments"]) {
      if (!tender.is_object()) continue;
      tender["createdBy"] = text_or_null(order.cashier_id);
      tender["registerId"] = order.register_id;
    }
  }
  return stored;
}

ApiResponse created(const ApiState& state, Json order) {
  return json_response(201, build_order_view(state, std::move(order)));
}

// The answer of a sale this request stored, from the rows it wrote.
ApiResponse created_now(const ApiState& state, Json order, bool wrote_fiscal_row) {
  return json_response(201, build_new_sale_view(state, std::move(order), wrote_fiscal_row));
}

// A write that failed because a checkout with the same key was stored meanwhile is that
// checkout's replay, not a failure.
ApiResponse insert_failed(const ApiState& state, const NewOrder& order, const Error& error) {
  if (order.idempotency_key) {
    if (std::optional<Json> stored = find_order_by_idempotency_key(state, *order.idempotency_key)) {
      return created(state, std::move(*stored));
    }
  }
  // A refusal the sale decided (a gift card voided or short) keeps its answer.
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, "order_insert_failed"));
}

// The paid sale's rows, its fiscal row, its stock and its remembered prices commit together or not
// at all: a sale is never kept without its stock moving or, when it is reported, without the row
// its fiscal filing is retried from; nor is stock moved for a sale that was not kept.
Status store_paid_sale(const ApiState& state, const Json& record, const std::vector<Json>& lines,
                       const SalePrices& own, const SaleCatalog& catalog,
                       std::optional<StatementEntry> fiscal_row,
                       const std::function<Status(sqlite3*)>& within) {
  std::vector<StatementEntry> also;
  if (fiscal_row) also.push_back(std::move(*fiscal_row));
  // Both readers consult the store, so they run before its connection is held.
  std::vector<StatementEntry> stock = sale_stock_statements(state, lines);
  RememberedPrices prices =
      remembered_price_statements(state, lines_priced_as_products(lines, own.lines), &catalog);
  const bool moves_catalog = !stock.empty() || prices.drops_catalog;
  for (auto* statements : {&stock, &prices.statements}) {
    std::move(statements->begin(), statements->end(), std::back_inserter(also));
  }
  Status stored = insert_order(state, record, also, within);
  if (stored.ok() && moves_catalog) {
    invalidate_document_scope(state.data_dir, "catalog");
  }
  return stored;
}

}  // namespace

std::optional<Json> find_order_by_idempotency_key(const ApiState& state, const std::string& key) {
  if (!orders_column_names(state).contains("idempotency_key")) return std::nullopt;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::nullopt;
  // A key is unique per tenant (the unique (tenant_id, idempotency_key) index serves this).
  auto rows = query_rows_json(state.data_dir,
                              "SELECT id FROM orders WHERE tenant_id = ?1 AND idempotency_key = ?2 "
                              "LIMIT 1",
                              {*tenant, key});
  if (!rows.ok() || rows->empty()) return std::nullopt;
  auto id = json_field_str(rows->front(), "id");
  if (!id) return std::nullopt;
  return load_order_detail(state, std::string(*id));
}

Json build_order_record(const NewOrder& order, const Json& body, const std::vector<Json>& lines,
                        const OrderAmounts& amounts) {
  Json payments = Json::array();
  if (body.is_object()) {
    if (auto sent = body.find("payments"); sent != body.end()) payments = *sent;
  }
  Json record = Json::object();
  record["id"] = order.id;
  record["tenantId"] = order.tenant_id;
  record["registerId"] = order.register_id;
  record["customerId"] = text_or_null(json_field_string(body, "customerId"));
  record["diningTableId"] = text_or_null(json_field_string(body, "diningTableId"));
  record["seatLabel"] = text_or_null(json_field_string(body, "seatLabel"));
  std::optional<double> guests = json_field_f64(body, "guestCount");
  record["guestCount"] = guests ? finite_or_null(*guests) : Json(nullptr);
  record["receiptNumber"] = order.receipt_number;
  record["status"] = order.paid ? kOrderPaid : kOrderOpen;
  record["items"] = Json(lines);
  record["payments"] = tenders_as_taken(std::move(payments), order.now);
  record["subtotalAmount"] = finite_or_null(amounts.subtotal);
  record["taxAmount"] = finite_or_null(amounts.tax);
  record["discountAmount"] = finite_or_null(amounts.discount);
  record["serviceChargeAmount"] = finite_or_null(amounts.service_charge);
  record["deliveryChargeAmount"] = finite_or_null(amounts.delivery_charge);
  record["totalAmount"] = finite_or_null(amounts.total);
  record["amountPaid"] = finite_or_null(amounts.amount_paid);
  record["orderType"] = finite_or_null(json_field_f64(body, "orderType").value_or(1.0));
  record["idempotencyKey"] = text_or_null(order.idempotency_key);
  record["cashierId"] = text_or_null(order.cashier_id);
  record["createdBy"] = text_or_null(order.cashier_id);
  record["createdAt"] = order.now;
  record["updatedAt"] = order.now;
  return record;
}

ApiResponse create_order(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  // A sale asks for a dozen kept values (settings, the session, the fiscal configuration); the
  // store is looked at once for other connections' commits, not before each of them.
  OutsideCommitsSeenOnce one_look;
  NewOrder order;
  std::optional<std::string> register_id = query_param(request, "registerId");
  if (!register_id) {
    return error_response(400, "register_id_required", "Register ID and user required");
  }
  order.register_id = std::move(*register_id);
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  Json body = parsed->is_object() ? std::move(*parsed) : Json::object();
  if (Status amounts = check_order_amounts(body); !amounts.ok()) return error_response(amounts.error());
  if (auto tenders = body.find("payments"); tenders != body.end()) {
    if (Status sane = check_tenders(*tenders); !sane.ok()) return error_response(sane.error());
    Result<std::vector<GiftCardDraw>> cards = read_gift_card_draws(*tenders);
    if (!cards.ok()) return error_response(cards.error());
  }

  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  order.tenant_id = std::move(*tenant);
  order.idempotency_key = read_idempotency_key(body);
  if (order.idempotency_key) {
    // A replay answers what was stored, even when the session has closed since.
    if (std::optional<Json> stored = find_order_by_idempotency_key(state, *order.idempotency_key)) {
      return created(state, std::move(*stored));
    }
  }
  if (state.sale.after_replay_lookup) state.sale.after_replay_lookup();

  order.id = new_clock_uuid_text();
  order.now = now_iso8601();

  if (Status session = require_movement_session(state, order.register_id); !session.ok()) {
    return error_response(session.error());
  }

  // The sale's customer is one the till holds, or the sale is refused before anything is spent.
  Result<std::optional<Json>> customer =
      read_sale_customer(state, json_field_string(body, "customerId"));
  if (!customer.ok()) return error_response(customer.error());

  std::vector<Json> lines = new_order_lines(body);
  // The body's lines as sent, for the names a line may carry beyond the stored line's shape.
  std::vector<Json> items = list_of(body, "items");
  // One read of the catalog rows the lines name serves every check below.
  const SaleCatalog catalog = read_sale_catalog(state, PricedSale{&body, &items, &lines, {}});
  if (Status known = validate_sale_lines(catalog, lines); !known.ok()) {
    return error_response(known.error());
  }
  settle_line_modifiers(catalog, lines);

  const TillTax till = till_sale_tax(state, lines, nullptr, catalog);
  Result<double> tax = settle_sale_tax(state, body, items, lines, till);
  if (!tax.ok()) return error_response(tax.error());
  // The charges are the till's for the order's type; one below the set charge is a discount.
  Result<OrderCharges> charges = settle_order_charges(
      state, ChargeRequest{&body, order.register_id, json_field_f64(body, "orderType").value_or(1.0), {}});
  if (!charges.ok()) return error_response(charges.error());
  OrderAmounts amounts = order_amounts_at_tax(body, lines, *tax, till.universal, *charges);
  if (Status sane = check_sale_totals(amounts, lines); !sane.ok()) return error_response(sane.error());
  SalePrices own;
  SaleUnderCheck sale{&body, std::move(items), &lines, &amounts,
                      *customer ? std::optional(sale_customer_segment(**customer)) : std::nullopt,
                      nullptr, &own, &catalog};
  if (Status allowed = check_sale_overrides(state, sale); !allowed.ok()) {
    return error_response(allowed.error());
  }
  // The seller is the signed-in user, whatever the body says; read before anything is spent.
  Result<std::string> seller = signed_in_user_id(state, "");
  if (!seller.ok()) return error_response(seller.error());
  if (!seller->empty()) order.cashier_id = *seller;

  // One resolution serves the fee the customer owes and the fiscal row the sale is stored with.
  const std::optional<FiscalSubmissionConfig> fiscal = resolve_register_fiscal_config(state, order.register_id);
  double due = amounts.total + (fiscal ? fiscal->pos_fee_amount : 0.0);
  // What the sale is paid is what its tenders keep of what is due, never a figure the body states.
  if (auto sent = body.find("payments"); sent != body.end()) {
    Result<Json> settled = settle_tenders(std::move(*sent), due);
    if (!settled.ok()) return error_response(settled.error());
    *sent = std::move(*settled);
  }
  amounts.amount_paid = tender_total(body.value("payments", Json()));

  // The store credit is read before a number is drawn too; the sale's transaction draws it.
  if (Status credit = check_store_credit(state, json_field_string(body, "customerId"),
                                         store_credit_tender_cents(body.value("payments", Json())));
      !credit.ok()) {
    return error_response(credit.error());
  }
  // So are the gift cards; a card drawn in between is still refused by the sale's transaction.
  Result<std::vector<GiftCardDraw>> cards = read_gift_card_draws(body.value("payments", Json()));
  if (!cards.ok()) return error_response(cards.error());
  if (Status held = check_gift_card_draws(state.data_dir, order.tenant_id, *cards); !held.ok()) {
    return error_response(held.error());
  }

  // Drawn once the sale has passed every check, so a refused sale spends no number.
  Result<std::string> receipt_number = assign_receipt_number(state, order.now, order.id);
  if (!receipt_number.ok()) return error_response(receipt_number.error());
  order.receipt_number = std::move(*receipt_number);

  order.paid = sale_is_paid(amounts, amounts.amount_paid, due, own.free_at_own_prices);
  Json record = build_order_record(order, body, lines, amounts);
  // A booked visit is sold with the order that holds it, open or paid, in the same transaction;
  // paid in full, the visit is done.
  auto claim_bookings = [&](sqlite3* db) -> Status {
    if (Status claimed = claim_sold_bookings_on(db, own.bookings, order.id, order.now);
        !claimed.ok()) {
      return claimed;
    }
    return order.paid ? complete_sold_bookings_on(db, order.id, order.now) : Status{};
  };
  std::function<Status(sqlite3*)> within;
  if (!own.bookings.empty()) within = claim_bookings;

  if (!order.paid) {
    if (Status stored = insert_order(state, stored_record(record, order), {}, within); !stored.ok()) {
      return insert_failed(state, order, stored.error());
    }
    return created_now(state, std::move(record), /*wrote_fiscal_row=*/false);
  }

  if (std::optional<StockGuardFailure> refusal = guard_sale_stock(state, lines, order.id)) {
    return stock_guard_refusal_response(*refusal);
  }
  // Read before the sale is stored: once it is, its answer is a sale, not this failure.
  Result<std::string> actor = current_actor_id(state);
  if (!actor.ok()) return error_response(actor.error());
  std::optional<StatementEntry> fiscal_row = sale_fiscal_record_statement(
      fiscal, order.tenant_id, order.id, amounts.total, amounts.tax, *actor, order.now);
  const bool files_fiscal_row = fiscal_row.has_value();
  if (Status stored = store_paid_sale(state, stored_record(record, order), lines, own, catalog,
                                      std::move(fiscal_row), within);
      !stored.ok()) {
    return insert_failed(state, order, stored.error());
  }
  ApiResponse answer = created_now(state, std::move(record), files_fiscal_row);
  // A register that reports nothing leaves no work after the sale: no thread is woken for it.
  if (!files_fiscal_row) return answer;
  Status spawned = spawn_after_sale_thread(state, order.register_id, order.id, amounts.total,
                                           amounts.tax, *actor);
  // The sale is stored and paid; the answer says the handler failed, as for any failed handler.
  if (!spawned.ok()) return handler_failed_response(spawned.error().message);
  return answer;
}

}  // namespace pos
