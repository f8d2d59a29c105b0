/*
 * Turns a sale's store-credit tenders into a debit on its customer's balance, and a void of the
 * order into the matching credit. Both directions have two phases: a prepare step builds the
 * ledger change from the ApiState, then the draw or restore step applies it on a connection the
 * caller already holds. The early check and the draw share one balance judgement, so they refuse
 * alike. The reference type and order id set while preparing are what the void's query later
 * searches for.
 */
#include "core/api_runtime/orders/store_credit_tenders.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/api_runtime/customers/customer_records.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/orders/order_refunds.h"
#include "core/base/amounts.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kGiftCardProvider = "gift-card";

// The customer's balance in cents, or none when the till holds no such customer.
std::optional<double> balance_cents(const std::optional<Json>& customer) {
  if (!customer) return std::nullopt;
  return coerce_customer_number(*customer, "storeCreditCents");
}

// An absent balance and a short one are different refusals, 400 and 409. With 250 held and 300
// tendered the message names 2.50 and 3.00; a negative balance is refused too but shown as zero.
Status judge_balance(const std::optional<double>& balance, int64_t cents) {
  if (!balance) {
    return fail(400, "customer_required",
                "The sale's customer is not on this till; choose the customer again or take "
                "another payment method.");
  }
  if (*balance < static_cast<double>(cents)) {
    return fail(409, "store_credit_insufficient",
                "The customer's store credit holds " + two_decimals(std::max(0.0, *balance) / 100.0) +
                    ", less than the " + two_decimals(static_cast<double>(cents) / 100.0) +
                    " tendered from it; take the rest another way.");
  }
  return {};
}

Status customer_needed() {
  return fail(400, "customer_required",
              "A store credit payment needs the sale's customer; choose the customer first.");
}

}  // namespace

bool is_store_credit_tender(const Json& tender) {
  std::optional<double> method = json_field_f64(tender, "method");
  // The fraction is dropped before comparing, so 7.5 counts as method 7; a tender without a
  // readable method is not store credit.
  if (!method || std::trunc(*method) != static_cast<double>(kStoreCreditMethod)) return false;
  return !json_field_string(tender, "giftCardId") && !json_field_string(tender, "giftCardCode") &&
         json_field_string(tender, "providerKey") != kGiftCardProvider;
}

int64_t store_credit_tender_cents(const Json& tenders) {
  if (!tenders.is_array()) return 0;
  int64_t cents = 0;
  for (const Json& tender : tenders) {
    if (!is_store_credit_tender(tender)) continue;
    const double amount = json_field_f64(tender, "amount").value_or(0.0);
    // Each tender is rounded on its own: 19.99 * 100 is 1998.9999999999998 in binary, and a plain
    // cast would lose a cent. Zero, negative and non-finite amounts add nothing.
    if (std::isfinite(amount) && amount > 0) cents += std::llround(amount * 100.0);
  }
  return cents;
}

Status check_store_credit(const ApiState& state, const std::optional<std::string>& customer_id,
                          int64_t cents) {
  // Tested before the customer, so a sale without store credit needs none.
  if (cents <= 0) return {};
  if (!customer_id) return customer_needed();
  return judge_balance(balance_cents(load_customer_row(state, *customer_id)), cents);
}

Result<std::optional<StoreCreditDraw>> prepare_store_credit_draw(
    const ApiState& state, const Json& tenders, const std::optional<std::string>& customer_id,
    const std::string& order_id) {
  const int64_t cents = store_credit_tender_cents(tenders);
  if (cents <= 0) return std::optional<StoreCreditDraw>();
  if (!customer_id) return customer_needed().error();
  Result<StoreCreditChange> change = prepare_store_credit_change(
      state, Json{{"reason", "Sale"}, {"referenceType", "order"}, {"referenceId", order_id}});
  if (!change.ok()) return std::move(change).error();
  return std::optional<StoreCreditDraw>(StoreCreditDraw{*customer_id, cents, std::move(*change)});
}

Status draw_store_credit(sqlite3* db, StoreCreditDraw& draw, const std::string& now) {
  // Read again on the held connection, because the balance may have dropped since
  // check_store_credit looked at it.
  if (Status enough = judge_balance(balance_cents(load_customer_row_on(db, draw.customer_id)), draw.cents);
      !enough.ok()) {
    return enough;
  }
  Result<std::optional<double>> drawn = apply_store_credit_change_on(
      db, draw.change, draw.customer_id, -static_cast<double>(draw.cents), "debit", now);
  if (!drawn.ok()) return std::move(drawn).error();
  // No resulting balance is answered as a missing customer, the same refusal as an absent row
  // above.
  if (!*drawn) return judge_balance(std::nullopt, draw.cents);
  return {};
}

Result<std::vector<StoreCreditDraw>> prepare_store_credit_restores(const ApiState& state,
                                                                   const std::string& order_id) {
  std::vector<StoreCreditDraw> restores;
  // What the ledger says the order's tenders drew, less what an earlier void gave back.
  Result<std::vector<Json>> drawn = query_rows_json(
      state.data_dir,
      "SELECT customer_id, SUM(CASE WHEN direction = 'debit' THEN amount_cents ELSE -amount_cents "
      "END) AS cents FROM store_credit_ledger WHERE reference_id = ?1 AND reference_type IN "
      "('order', 'void') GROUP BY customer_id",
      {order_id});
  if (!drawn.ok()) return std::move(drawn).error();
  for (const Json& row : *drawn) {
    std::optional<std::string> customer = json_field_string(row, "customerId");
    const double cents = json_field_f64(row, "cents").value_or(0.0);
    // Debits of 500 less an earlier void's credit of 500 leave 0, so a second void restores
    // nothing. The negated test also skips a sum that is not a number.
    if (!customer || !(cents >= 1)) continue;
    // The "void" type has to stay among those the query above selects, or credits already given
    // back would stop being subtracted.
    Result<StoreCreditChange> change = prepare_store_credit_change(
        state, Json{{"reason", "Void"}, {"referenceType", "void"}, {"referenceId", order_id}});
    if (!change.ok()) return std::move(change).error();
    restores.push_back(StoreCreditDraw{*customer, std::llround(cents), std::move(*change)});
  }
  return restores;
}

Status restore_store_credit(sqlite3* db, std::vector<StoreCreditDraw>& restores,
                            const std::string& now) {
  for (StoreCreditDraw& restore : restores) {
    Result<std::optional<double>> given = apply_store_credit_change_on(
        db, restore.change, restore.customer_id, static_cast<double>(restore.cents), "credit", now);
    // Stops at the first failure; credits applied before it are left for the caller's transaction
    // to undo.
    if (!given.ok()) return std::move(given).error();
  }
  return {};
}

}  // namespace pos
