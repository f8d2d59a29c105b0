#include "core/api_runtime/orders/order_payment_rows.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/api_runtime/payments/payment_method_labels.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/payment_provider_keys.h"

namespace pos {
namespace {

// A number or numeric text that is finite: "inf" or "nan" would be stored as text in a numeric
// column, which every reader of amounts then misreads.
WriteParam optional_number_text(const Json& payment, std::string_view key) {
  auto value = json_field_f64(payment, key);
  if (value && std::isfinite(*value)) return display_number(*value);
  return std::nullopt;
}

std::string number_text(const Json& payment, std::string_view key) {
  return optional_number_text(payment, key).value_or("0");
}

// The provider of the tender's method (?4) for the tenant (?2), so a settlement batch of that
// provider can take the payment.
const std::string kProviderKeyOfMethod = payment_provider_key_sql("?2", "?4");

}  // namespace

std::string open_session_of_register_sql(std::string_view register_param) {
  const std::string param(register_param);
  return "(SELECT s.id FROM register_sessions s WHERE s.register_id = " + param +
         " AND s.status = 1 ORDER BY s.rowid DESC LIMIT 1)";
}

namespace {

// A tender in a method the till does not take would be stored as paid and counted as non-cash
// money nobody holds: the method must be a whole number among the till's own.
Status check_tender_method(const Json& tender, const std::string& n) {
  std::optional<double> method = json_field_f64(tender, "method");
  if (method && std::isfinite(*method) && std::trunc(*method) == *method &&
      is_known_payment_method(truncated_code(*method))) {
    return {};
  }
  return fail(400, "invalid_payment_method",
              "The method of payment " + n + " must be one of the till's payment methods: " +
                  known_payment_methods_text() + ".");
}

}  // namespace

StatementEntry build_payment_row_insert(const std::string& tenant_id, const std::string& order_id,
                                        const Json& payment) {
  auto id = json_field_str(payment, "id");
  // The status (the column's "captured"), the refund flag and the time are the till's, never
  // the tender's: a new tender is captured, not refunded, and made now.
  return StatementEntry{
      "INSERT INTO payments (id, tenant_id, order_id, method, amount, amount_paid, change_amount, "
      "card_last4, reference_number, transaction_id, is_refunded, created_at, created_by, "
      "register_id, provider_key, session_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,"
      "?14," +
          kProviderKeyOfMethod + "," + open_session_of_register_sql("?14") + ")",
      {
          id ? std::string(*id) : new_clock_uuid_text(),
          tenant_id,
          order_id,
          number_text(payment, "method"),
          number_text(payment, "amount"),
          optional_number_text(payment, "amountPaid"),
          optional_number_text(payment, "changeAmount"),
          json_field_string(payment, "cardLast4"),
          json_field_string(payment, "referenceNumber"),
          json_field_string(payment, "transactionId"),
          std::string("0"),
          now_iso8601(),
          json_field_string(payment, "createdBy"),
          json_field_string(payment, "registerId"),
      }};
}

Json tenders_as_taken(Json tenders, const std::string& now) {
  static constexpr const char* kTillMembers[] = {
      "status",     "isRefunded", "refundedAmount",    "capturedAt",          "reversedAt",
      "createdAt",  "updatedAt",  "updatedBy",         "settlementBatchId",   "reversalOfPaymentId",
      "failureReason", "registerId", "sessionId"};
  if (!tenders.is_array()) return tenders;
  for (Json& tender : tenders) {
    if (!tender.is_object()) continue;
    for (const char* member : kTillMembers) tender.erase(member);
    tender["status"] = "captured";
    tender["isRefunded"] = false;
    tender["createdAt"] = now;
  }
  return tenders;
}

Status check_tenders(const Json& tenders) {
  if (!tenders.is_array()) return {};
  for (size_t i = 0; i < tenders.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    Result<std::optional<double>> amount = read_amount(tenders[i], "amount", "amount of payment " + n);
    if (!amount.ok()) return std::move(amount).error();
    if (*amount && **amount < 0) return invalid_amount("amount of payment " + n, "must not be negative");
    if (Status known = check_tender_method(tenders[i], n); !known.ok()) return known;
    const std::string handed = "amount handed over for payment " + n;
    const std::string change = "change of payment " + n;
    Status others = check_amounts(tenders[i], {{"amountPaid", handed}, {"changeAmount", change}});
    if (!others.ok()) return others;
  }
  return {};
}

bool is_cash_payment(const Json& payment) {
  auto method = json_field_f64(payment, "method");
  return method && std::round(*method) == 1.0;
}

}  // namespace pos
