/*
 * Turns an order record into parameterised INSERT statements and runs them in one store
 * transaction together with the caller's extra work. The statements, the gift card draws and the
 * store credit draw are all prepared first, so a refusal there returns before a transaction is
 * opened. Inside it, each step runs on the same connection and the first error ends the sequence.
 * The order id read from the record ties the lines, tenders and draws to the order row.
 */
#include "core/api_runtime/orders/order_insert.h"

#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "core/api_runtime/orders/line_modifiers.h"
#include "core/api_runtime/orders/order_fields.h"
#include "core/api_runtime/orders/order_item_rows.h"
#include "core/api_runtime/orders/order_payment_rows.h"
#include "core/api_runtime/orders/store_credit_tenders.h"
#include "core/api_runtime/payments/gift_card_tenders.h"
#include "core/api_runtime/request_context.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_placeholders.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

// A number member as bound text: a JSON number or a fully numeric text, finite.
WriteParam number_param(const Json& record, std::string_view key, WriteParam fallback) {
  // A non-finite number takes the fallback as well, so no "inf" or "nan" text reaches a numeric
  // column. The fallback may itself be empty, which binds NULL, as for the guest count.
  std::optional<double> value = json_field_f64(record, key);
  if (!value || !std::isfinite(*value)) return fallback;
  return display_number(*value);
}

// An empty text that was sent is kept; the fallback applies only when the member is absent or not
// a text.
WriteParam text_param(const Json& record, std::string_view key, WriteParam fallback) {
  if (auto text = json_field_str(record, key)) return std::string(*text);
  return fallback;
}

}  // namespace

StatementEntry build_order_row_insert(const std::string& tenant_id, const Json& record,
                                      const std::set<std::string>& order_columns,
                                      const std::string& now) {
  const WriteParam zero = std::string("0");
  // Each column name is paired with its value, so adding or leaving out a column cannot shift the
  // values after it.
  std::vector<std::pair<const char*, WriteParam>> columns = {
      {"id", text_param(record, "id", std::string())},
      {"tenant_id", tenant_id},
      {"register_id", text_param(record, "registerId", std::nullopt)},
      {"customer_id", json_field_string(record, "customerId")},
      {"cashier_id", json_field_string(record, "cashierId")},
      {"status", number_param(record, "status", zero)},
      {"subtotal_amount", number_param(record, "subtotalAmount", zero)},
      {"tax_amount", number_param(record, "taxAmount", zero)},
      {"discount_amount", number_param(record, "discountAmount", zero)},
      {"total_amount", number_param(record, "totalAmount", zero)},
      {"amount_paid", number_param(record, "amountPaid", zero)},
      {"receipt_number", json_field_string(record, "receiptNumber")},
      {"void_reason", json_field_string(record, "voidReason")},
      {"created_by", json_field_string(record, "createdBy")},
      {"updated_by", json_field_string(record, "updatedBy")},
      {"created_at", text_param(record, "createdAt", now)},
      {"updated_at", text_param(record, "updatedAt", now)},
  };
  const std::pair<const char*, WriteParam> optional_columns[] = {
      {"service_charge_amount", number_param(record, "serviceChargeAmount", zero)},
      {"tip_amount", number_param(record, "tipAmount", zero)},
      {"dining_table_id", json_field_string(record, "diningTableId")},
      {"guest_count", number_param(record, "guestCount", std::nullopt)},
      {"seat_label", json_field_string(record, "seatLabel")},
      {"order_type", number_param(record, "orderType", std::string("1"))},
      {"delivery_charge_amount", number_param(record, "deliveryChargeAmount", zero)},
      {"idempotency_key", json_field_string(record, "idempotencyKey")},
  };
  for (const auto& column : optional_columns) {
    // Naming a column the table lacks would make SQLite reject the whole INSERT, so its value is
    // dropped instead.
    if (order_columns.contains(column.first)) columns.push_back(column);
  }

  StatementEntry entry;
  entry.sql = "INSERT INTO orders (";
  // Names and parameters are appended in the same pass, which keeps the nth parameter under the
  // nth name. Moving the values out does not change the size of `columns`: with two optional
  // columns present it is 19, and so is the number of placeholders.
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) entry.sql += ", ";
    entry.sql += columns[i].first;
    entry.params.push_back(std::move(columns[i].second));
  }
  entry.sql += ") VALUES (" + sql_placeholder_list(columns.size()) + ")";
  return entry;
}

Result<std::vector<StatementEntry>> order_insert_statements(const ApiState& state,
                                                            const Json& record) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  // Read the same way as for the order row, so both hold the same text. A record without an id
  // gives an empty one here and there, so the id has to be set beforehand.
  std::string order_id = text_param(record, "id", std::string()).value_or("");

  // The list keeps the order in which the statements will run: a sale with two lines and one
  // tender gives the order row, two line rows, any modifier rows, then one payment row.
  std::vector<StatementEntry> statements;
  statements.push_back(
      build_order_row_insert(*tenant, record, orders_column_names(state), now_iso8601()));
  // Looked up once and used for every line of the order.
  const ColumnNames item_columns = order_items_column_names(state);
  const Json& lines = array_of(record, "items");
  for (const Json& line : lines) {
    statements.push_back(build_order_item_insert(*tenant, order_id, line, item_columns));
  }
  // Built from the whole list of lines, after the line rows have been queued.
  for (StatementEntry& insert :
       line_modifier_inserts(*tenant, std::vector<Json>(lines.begin(), lines.end()),
                             order_item_modifiers_column_names(state))) {
    statements.push_back(std::move(insert));
  }
  for (const Json& payment : array_of(record, "payments")) {
    // A tender id from the body may name a row of another order (the front end reuses its own
    // ids): the stored tender always gets a new one.
    Json tender = payment;
    if (tender.is_object()) tender.erase("id");
    statements.push_back(build_payment_row_insert(*tenant, order_id, tender));
  }
  return statements;
}

Status insert_order(const ApiState& state, const Json& record,
                    const std::vector<StatementEntry>& also,
                    const std::function<Status(sqlite3*)>& within) {
  Result<std::vector<StatementEntry>> statements = order_insert_statements(state, record);
  if (!statements.ok()) return std::move(statements).error();
  // The draws are read from the record's own tenders, not from the copies whose ids were removed
  // for the payment rows.
  Result<std::vector<GiftCardDraw>> draws = read_gift_card_draws(array_of(record, "payments"));
  if (!draws.ok()) return std::move(draws).error();
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  const std::string order_id = text_param(record, "id", std::string()).value_or("");
  // A blank customer id counts as none here, just as it is stored as NULL in the order row.
  Result<std::optional<StoreCreditDraw>> credit = prepare_store_credit_draw(
      state, array_of(record, "payments"), json_field_string(record, "customerId"), order_id);
  if (!credit.ok()) return std::move(credit).error();
  const std::string now = now_iso8601();
  return in_store_transaction(state.data_dir, [&](sqlite3* db) -> Status {
    // std::as_const gives both pointers the same type, which the braced list needs. The order's
    // own statements come first, so those in `also` can rely on its rows being there.
    for (const std::vector<StatementEntry>* entries : {&std::as_const(*statements), &also}) {
      if (Result<int64_t> ran = run_statements_on(db, *entries); !ran.ok()) return ran.error();
    }
    if (within) {
      // The callback gets the transaction's own connection and therefore sees the rows written
      // above, though they are not yet committed. Returning an error, rather than only noting it,
      // is what undoes them.
      if (Status done = within(db); !done.ok()) return done;
    }
    if (Status cards = draw_gift_cards(db, *tenant, order_id, *draws); !cards.ok()) return cards;
    // The Result was checked before the transaction, so `*credit` tests the optional inside it:
    // empty means there is no store credit to draw, and the sale ends with success.
    return *credit ? draw_store_credit(db, **credit, now) : Status{};
  });
}

}  // namespace pos
