#include "core/api_runtime/orders/order_update.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/auth_settings/identity/auth_document.h"
#include "core/api_runtime/orders/line_tax.h"
#include "core/api_runtime/orders/line_modifiers.h"
#include "core/api_runtime/orders/order_charges.h"
#include "core/api_runtime/orders/order_detail.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_item_rows.h"
#include "core/api_runtime/orders/order_line_changes.h"
#include "core/api_runtime/orders/order_lock.h"
#include "core/api_runtime/orders/print_payloads.h"
#include "core/api_runtime/orders/tender_settlement.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/base/amounts.h"
#include "core/api_runtime/orders/order_totals.h"
#include "core/api_runtime/orders/order_view.h"
#include "core/base/json_text.h"
#include "core/desktop_fbr/fbr_invoice_records.h"
#include "core/desktop_fbr/register_fiscal_config.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "core/api_runtime/orders/sale_completion.h"
#include "core/api_runtime/orders/sale_lan_answers.h"
#include "core/api_runtime/orders/sale_line_validation.h"
#include "core/api_runtime/orders/sale_catalog.h"
#include "core/api_runtime/orders/sale_customer.h"
#include "core/api_runtime/orders/sale_overrides.h"
#include "core/api_runtime/orders/sale_price_sources.h"
#include "core/api_runtime/orders/sale_tax.h"
#include "core/api_runtime/request_context.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kMainRegister = "local-register-main";
// Tells the handler that the order row is gone; never leaves this file.
constexpr const char* kOrderMissing = "order_missing";

bool has_member(const Json& body, const char* key) {
  return body.is_object() && body.contains(key);
}

// Numbers as decimal text, 0 when missing or not finite: "inf" would be stored as text.
std::string amount_text(const Json& record, std::string_view key) {
  std::optional<double> value = json_field_f64(record, key);
  return display_number(value && std::isfinite(*value) ? *value : 0.0);
}

WriteParam optional_number_text(const Json& record, std::string_view key) {
  std::optional<double> value = json_field_f64(record, key);
  if (value && std::isfinite(*value)) return display_number(*value);
  return std::nullopt;
}

bool changes_figure(double sent, double stored) { return std::fabs(sent - stored) >= kHalfCent; }

Status require_open(int64_t status_code) {
  if (status_code == kOrderPaid) return fail(409, "order_already_paid", "Cannot update a paid order.");
  if (status_code == kOrderVoided) return fail(409, "order_voided", "Cannot update a voided order.");
  return {};
}

struct Update {
  std::string order_id;
  StatementEntry row_update;
  bool replaces_lines = false;
  std::vector<Json> lines;
  // What the sent lines change of the stored ones, planned once the lines are priced and taxed.
  LineChanges changes;
  // The fiscal row of an update that pays the order, stored with it.
  std::optional<StatementEntry> fiscal_row;
  // The salon bookings the order's lines sell, marked as the order's with the update.
  std::vector<std::string> bookings;
  std::string now;
};

// The row update and the line changes as one unit, after the status read again
// under the write lock: an order paid or voided since it was loaded is refused as it would have
// been then, and a failure leaves the order and its lines as they were.
Status write_update(const ApiState& state, Update& update) {
  return in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    Result<std::vector<Json>> status =
        query_rows_on(db, "SELECT status FROM orders WHERE id = ?1", {update.order_id});
    if (!status.ok()) return std::move(status).error();
    if (status->empty()) return fail(404, kOrderMissing, "");
    if (Status open = require_open(order_status_code(status->front())); !open.ok()) return open;

    if (Result<int64_t> ran = execute_on(db, update.row_update.sql, update.row_update.params);
        !ran.ok()) {
      return std::move(ran).error();
    }
    if (update.fiscal_row) {
      if (Result<int64_t> ran = execute_on(db, update.fiscal_row->sql, update.fiscal_row->params); !ran.ok()) {
        return std::move(ran).error();
      }
    }
    if (!update.replaces_lines) return {};
    if (Status claimed = claim_sold_bookings_on(db, update.bookings, update.order_id, update.now);
        !claimed.ok()) {
      return claimed;
    }

    // Only what changed: an unchanged line keeps its row, its kitchen status and its add-ons.
    if (Result<int64_t> ran = run_statements_on(db, update.changes.statements); !ran.ok()) {
      return ran.error();
    }
    return {};
  });
}

ApiResponse update_refused(const Error& error) {
  if (error.code == kOrderMissing) return empty_response(404);
  if (error.http_status == 409) return error_response(error);
  return error_response(store_write_refusal(error, "order_update_failed"));
}

}  // namespace

StatementEntry build_order_row_update(const Json& record, const std::set<std::string>& columns) {
  std::vector<std::string> names = {"customer_id",     "status",       "subtotal_amount",
                                    "tax_amount",      "discount_amount", "total_amount",
                                    "amount_paid",     "void_reason",  "updated_at",
                                    "updated_by"};
  WriteParams params = {
      json_field_string(record, "customerId"),
      amount_text(record, "status"),
      amount_text(record, "subtotalAmount"),
      amount_text(record, "taxAmount"),
      amount_text(record, "discountAmount"),
      amount_text(record, "totalAmount"),
      amount_text(record, "amountPaid"),
      json_field_string(record, "voidReason"),
      std::string(json_field_str(record, "updatedAt").value_or("")),
      json_field_string(record, "updatedBy"),
  };
  auto optional_column = [&](const char* column, WriteParam value) {
    if (!columns.contains(column)) return;
    names.emplace_back(column);
    params.push_back(std::move(value));
  };
  optional_column("dining_table_id", json_field_string(record, "diningTableId"));
  optional_column("seat_label", json_field_string(record, "seatLabel"));
  optional_column("guest_count", optional_number_text(record, "guestCount"));
  optional_column("order_type", amount_text(record, "orderType"));
  optional_column("service_charge_amount", amount_text(record, "serviceChargeAmount"));
  optional_column("delivery_charge_amount", amount_text(record, "deliveryChargeAmount"));

  std::string sql = "UPDATE orders SET ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += names[i] + "=?" + std::to_string(i + 1);
  }
  sql += " WHERE id=?" + std::to_string(names.size() + 1);
  params.push_back(json_field_str(record, "id") ? WriteParam(std::string(*json_field_str(record, "id")))
                                                : std::nullopt);
  return StatementEntry{std::move(sql), std::move(params)};
}

ApiResponse update_order(const ApiState& state, const ApiRequest& request, const RouteArgs& args) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  Json body = parsed->is_object() ? std::move(*parsed) : Json::object();
  if (Status amounts = check_order_amounts(body); !amounts.ok()) return error_response(amounts.error());
  const std::string& order_id = args.param("id");

  // Held to the commit, so a payment of the same order cannot interleave with this one.
  OrderLock held = lock_order(state, order_id);
  std::optional<Json> loaded = load_order_detail(state, order_id);
  if (!loaded) return empty_response(404);
  // The order as stored, before the body changes the copy the update writes.
  const std::optional<Json> loaded_copy = loaded;
  Json record = std::move(*loaded);
  if (Status open = require_open(order_status_code(record)); !open.ok()) {
    return error_response(open.error());
  }

  Update update;
  update.order_id = order_id;
  update.replaces_lines = has_member(body, "items");
  std::vector<Json> sent_items;
  std::optional<SaleCatalog> catalog;
  if (update.replaces_lines) {
    update.lines = normalize_order_lines(list_of(body, "items"));
    sent_items = list_of(body, "items");
    // One read of the catalog rows the new lines name serves every check of them below.
    catalog = read_sale_catalog(state, PricedSale{&body, &sent_items, &update.lines, order_id});
    if (Status known = validate_sale_lines(*catalog, update.lines); !known.ok()) {
      return error_response(known.error());
    }
    settle_line_modifiers(*catalog, update.lines);
  }

  const double discount =
      first_number(body, {"discountAmount", "discount"})
          .value_or(json_field_f64(record, "discountAmount").value_or(0.0));
  const std::string register_id =
      json_field_string(record, "registerId").value_or(kMainRegister);
  // The charges are the till's for the order's type after the change: a dine-in made a takeaway
  // sheds its service charge, and a user who may not discount keeps the tab's charge.
  const StandingCharges standing_charges{
      json_field_f64(record, "orderType").value_or(1.0),
      {json_field_f64(record, "serviceChargeAmount").value_or(0.0),
       json_field_f64(record, "deliveryChargeAmount").value_or(0.0)}};
  const double order_type = json_field_f64(body, "orderType").value_or(standing_charges.order_type);
  Result<OrderCharges> charges =
      settle_order_charges(state, ChargeRequest{&body, register_id, order_type, standing_charges});
  if (!charges.ok()) return error_response(charges.error());
  const double service_charge = charges->service;
  const double delivery_charge = charges->delivery;
  const double stored_service_charge = standing_charges.charges.service;
  const double stored_delivery_charge = standing_charges.charges.delivery;

  double subtotal = json_field_f64(record, "subtotalAmount").value_or(0.0);
  double tax = json_field_f64(record, "taxAmount").value_or(0.0);
  double total = json_field_f64(record, "totalAmount").value_or(0.0);
  // What the order holds now was let stand when it was stored; only what the update adds is asked.
  StandingSale standing{list_of(*loaded_copy, "items"),
                        json_field_f64(*loaded_copy, "discountAmount").value_or(0.0), tax, order_id};
  if (update.replaces_lines) {
    const TillTax till = till_sale_tax(state, update.lines, &standing, *catalog);
    Result<double> settled = settle_sale_tax(state, body, sent_items, update.lines, till);
    if (!settled.ok()) return error_response(settled.error());
    tax = *settled;
    const OrderAmounts kept{0, 0, discount, stored_service_charge, stored_delivery_charge, 0, 0};
    const OrderAmounts at_tax =
        order_amounts_at_tax(body, update.lines, tax, till.universal, *charges, kept);
    subtotal = at_tax.subtotal;
    total = at_tax.total;
  } else if (changes_figure(discount, json_field_f64(record, "discountAmount").value_or(0.0)) ||
             changes_figure(service_charge, stored_service_charge) ||
             changes_figure(delivery_charge, stored_delivery_charge)) {
    // A new discount or charge on the lines as they stand totals the order afresh, as a change
    // of its lines does; the overrides check below then weighs the discount against its key.
    total = computed_order_total(
        OrderAmounts{subtotal, tax, discount, service_charge, delivery_charge, 0, 0});
  }

  // What the order was paid is what its stored tenders hold, whatever its row says.
  const double amount_paid = tenders_hold(array_of(record, "payments"));
  record["amountPaid"] = amount_paid;
  // One resolution serves the fee owed and the fiscal row an update that pays stores.
  const std::optional<FiscalSubmissionConfig> fiscal = resolve_register_fiscal_config(state, register_id);
  const double fee = fiscal ? fiscal->pos_fee_amount : 0.0;
  const std::string now = now_iso8601();

  if (update.replaces_lines) record["items"] = Json(update.lines);
  if (has_member(body, "seatLabel")) record["seatLabel"] = text_or_null(json_field_string(body, "seatLabel"));
  if (has_member(body, "customerId")) record["customerId"] = text_or_null(json_field_string(body, "customerId"));
  // The customer the order names after the change is one the till holds; the one it held may
  // have gone since, and then weighs as no customer.
  std::optional<Json> customer;
  if (Result<std::optional<Json>> held =
          read_sale_customer(state, json_field_string(record, "customerId"));
      held.ok()) {
    customer = std::move(*held);
  } else if (has_member(body, "customerId")) {
    return error_response(held.error());
  }
  if (has_member(body, "diningTableId")) {
    record["diningTableId"] = text_or_null(json_field_string(body, "diningTableId"));
  }
  if (has_member(body, "guestCount")) {
    std::optional<double> guests = json_field_f64(body, "guestCount");
    record["guestCount"] = guests ? finite_or_null(*guests) : Json(nullptr);
  }
  OrderAmounts amounts{subtotal, tax, discount, service_charge, delivery_charge, total, amount_paid};
  const std::vector<Json> sale_lines = update.replaces_lines ? update.lines : list_of(record, "items");
  if (Status sane = check_sale_totals(amounts, sale_lines); !sane.ok()) return error_response(sane.error());
  SalePrices own;
  // The catalog read for the new lines serves them; the lines as they stand are read afresh.
  SaleUnderCheck checked{&body, update.replaces_lines ? sent_items : sale_lines, &sale_lines,
                         &amounts,
                         customer ? std::optional(sale_customer_segment(*customer)) : std::nullopt,
                         &standing, &own, catalog ? &*catalog : nullptr};
  if (Status allowed = check_sale_overrides(state, checked); !allowed.ok()) {
    return error_response(allowed.error());
  }
  update.bookings = std::move(own.bookings);
  update.now = now;
  Result<std::string> author = signed_in_user_id(state, "");
  if (!author.ok()) return error_response(author.error());
  if (!author->empty()) record["updatedBy"] = *author;
  // What was paid stays paid: an order is never cut below what its tenders hold.
  if (amount_paid > round_to_cents(fee + total) + kHalfCent) {
    return error_response(409, "order_below_paid",
                          "This order already holds " + two_decimals(amount_paid) +
                              " in payments, more than the " + two_decimals(fee + total) +
                              " it would come to; keep it at that or more, or void it instead.");
  }
  const bool paid = sale_is_paid(amounts, amount_paid, fee + total, own.free_at_own_prices);
  record["orderType"] = finite_or_null(order_type);
  record["subtotalAmount"] = finite_or_null(subtotal);
  record["taxAmount"] = finite_or_null(tax);
  record["discountAmount"] = finite_or_null(discount);
  record["serviceChargeAmount"] = finite_or_null(service_charge);
  record["deliveryChargeAmount"] = finite_or_null(delivery_charge);
  record["totalAmount"] = finite_or_null(total);
  record["status"] = paid ? kOrderPaid : kOrderOpen;
  record["updatedAt"] = now;

  update.row_update = build_order_row_update(record, orders_column_names(state));
  if (update.replaces_lines) {
    Result<std::string> tenant = current_tenant_id(state);
    if (!tenant.ok()) return error_response(tenant.error());
    LineStore store{*tenant, order_id, now, *author, order_items_column_names(state),
                    order_item_modifiers_column_names(state)};
    update.changes = plan_line_changes(update.lines, list_of(*loaded_copy, "items"), store);
  }

  // A tab closed by its update is a sale: it passes the branch guard, and the seller is read,
  // before anything is written.
  std::string actor_id;
  if (paid) {
    // Closing a tab settles its money at this register, which must have its drawer open.
    if (Status session =
            require_movement_session(state, movement_register_id(state, request, register_id));
        !session.ok()) {
      return error_response(session.error());
    }
    if (std::optional<StockGuardFailure> refusal =
            guard_sale_stock(state, list_of(record, "items"), order_id)) {
      return stock_guard_refusal_response(*refusal);
    }
    Result<std::string> actor = current_actor_id(state);
    if (!actor.ok()) return error_response(actor.error());
    actor_id = std::move(*actor);
    Result<std::string> tenant = current_tenant_id(state);
    if (!tenant.ok()) return error_response(tenant.error());
    update.fiscal_row = sale_fiscal_record_statement(fiscal, *tenant, order_id, total, tax, actor_id, now);
  }
  if (Status written = write_update(state, update); !written.ok()) {
    return update_refused(written.error());
  }
  if (update.replaces_lines) record["items"] = Json(update.changes.lines);
  // The kitchen ticket of a change of lines prints only what the kitchen has not been told of yet;
  // a change that leaves the lines alone answers the whole ticket, a copy for the kitchen.
  auto view_of = [&](Json order) {
    Json view = build_order_view(state, std::move(order));
    if (update.replaces_lines && view.is_object() && view.contains("kitchenTicket") &&
        view["kitchenTicket"].is_object()) {
      view["kitchenTicket"]["items"] = collect_kitchen_ticket_items(update.changes.to_kitchen);
    }
    return view;
  };

  if (!paid) return json_response(200, view_of(std::move(record)));
  PaidSale sale{register_id, order_id, total, tax, std::move(actor_id), update.fiscal_row.has_value()};
  SaleCompletion completion = complete_paid_sale(state, sale, [&] {
    return json_response(200, view_of(record));
  });
  if (!completion.after_sale_started.ok()) {
    return handler_failed_response(completion.after_sale_started.error().message);
  }
  return completion.answer;
}

}  // namespace pos
