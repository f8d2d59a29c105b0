/*
 * Issues, redeems, voids and reads stored-value cards for the tenant that current_tenant_id names.
 * Issue and redeem check the body first, then do their reads and writes on one connection inside
 * in_store_transaction. An Error returned from that lambda reaches refusal_response, which picks
 * the answer. Helpers ending in _on work on the transaction's connection, while those taking
 * scope_dir read the store on their own. Voiding is a single UPDATE between two reads and writes
 * no movement.
 */
#include "core/api_runtime/payments/gift_cards.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/request_context.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_refusal.h"
#include "core/local_db/store_transaction.h"

namespace pos {
namespace {

constexpr const char* kIssueFailed = "gift_card_issue_failed";
constexpr const char* kRedeemFailed = "gift_card_redeem_failed";
constexpr const char* kVoidFailed = "gift_card_void_failed";
// A generated code is drawn at most this often before the issue gives up: five clashes in a row
// mean the random source is broken, not unlucky.
constexpr int kCodeDraws = 5;

// Shared by issue and redeem, so both must bind the seven values in this order. The amount is
// bound as a positive figure or 0 in both cases; the type text tells whether money went on or came
// off.
constexpr const char* kInsertMovement =
    "INSERT INTO gift_card_transactions (id, tenant_id, gift_card_id, amount, balance_after, "
    "type, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)";

// The "not found" of a lookup inside a transaction: an answer without a body, not a failure.
Error card_not_found() { return fail(404, {}, {}); }
// The empty code is what marks this answer. A 404 that carries a code is not matched and keeps its
// body.
bool is_card_not_found(const Error& error) { return error.http_status == 404 && error.code.empty(); }

// A refusal the handler decided (409, 404) as it is; the store's own failure under `code`.
ApiResponse refusal_response(const Error& error, const char* code) {
  // This test has to come first: the not-found error has an empty code, so it would otherwise fall
  // through to the last line and be answered as a failed write.
  if (is_card_not_found(error)) return empty_response(404);
  if (!error.code.empty()) return error_response(error);
  return error_response(store_write_refusal(error, code));
}

// A failed read and an empty result both come back as nothing, so callers can't tell them apart.
// Use it where "not found" is an acceptable answer to both.
std::optional<Json> last_row(Result<std::vector<Json>> rows) {
  if (!rows.ok() || rows->empty()) return std::nullopt;
  return std::move(rows->back());
}

// Reads through the caller's connection, so a redemption sees the balance as its own transaction
// sees it. Calling load_gift_card there would read outside that transaction.
std::optional<Json> card_by_id_on(sqlite3* db, const std::string& tenant_id, const std::string& id) {
  return last_row(
      query_rows_on(db, "SELECT * FROM gift_cards WHERE id = ?1 AND tenant_id = ?2", {id, tenant_id}));
}

// Codes name one card since issuing refuses a stored code, but a store from before that may hold
// a code twice: the card stored last is the one a code finds.
constexpr const char* kCardByCode =
    "SELECT * FROM gift_cards WHERE code = ?1 AND tenant_id = ?2 ORDER BY rowid";
// Shares its SQL with card_by_code_on, so looking a card up and redeeming it by the same code pick
// the same row, even where a code is stored twice.
std::optional<Json> card_by_code(const std::filesystem::path& scope_dir, const std::string& tenant_id,
                                 const std::string& code) {
  return last_row(query_rows_json(scope_dir, kCardByCode, {code, tenant_id}));
}
std::optional<Json> card_by_code_on(sqlite3* db, const std::string& tenant_id, const std::string& code) {
  return last_row(query_rows_on(db, kCardByCode, {code, tenant_id}));
}

// There is no tenant filter: a code held by another tenant's card counts as taken too, although
// lookups by code stay within one tenant. Unlike last_row this keeps the read error, because a
// failed check must not pass for a free code.
Result<bool> code_in_use(sqlite3* db, const std::string& code) {
  Result<std::vector<Json>> rows =
      query_rows_on(db, "SELECT 1 AS taken FROM gift_cards WHERE code = ?1 LIMIT 1", {code});
  if (!rows.ok()) return std::move(rows).error();
  return !rows->empty();
}

// "GC-" and the word as eight lowercase hex digits; the card id's first eight characters when the
// source refuses.
std::string drawn_code(const RandomWordSource& random_word, const std::string& card_id) {
  // An empty source is treated like one that returns nothing, so calling it is guarded here.
  std::optional<uint32_t> word = random_word ? random_word() : std::nullopt;
  if (!word) return "GC-" + card_id.substr(0, 8);
  // Eight digits and the terminating zero. The zero padding keeps the length fixed: the word 6699
  // is 1a2b in hex and gives "GC-00001a2b".
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(*word));
  return std::string("GC-") + hex;
}

// The code the new card is stored under, checked on the issue's own transaction.
Result<std::string> card_code(sqlite3* db, const std::optional<std::string>& asked,
                              const RandomWordSource& random_word, const std::string& card_id) {
  // A code the caller asked for is tried once and never swapped for a drawn one; a clash is the
  // caller's to resolve.
  if (asked) {
    Result<bool> taken = code_in_use(db, *asked);
    if (!taken.ok()) return std::move(taken).error();
    if (*taken) {
      return fail(409, "gift_card_code_in_use", "Gift card code '" + *asked + "' is already in use.");
    }
    return *asked;
  }
  // A clash leads to another draw, but a failed check ends the loop at once. When the source gives
  // no word, each draw yields the same code from the card id, so repeating does not help in that
  // case.
  for (int draw = 0; draw < kCodeDraws; ++draw) {
    std::string code = drawn_code(random_word, card_id);
    Result<bool> taken = code_in_use(db, code);
    if (!taken.ok()) return std::move(taken).error();
    if (!*taken) return code;
  }
  return fail(500, kIssueFailed, "No unused gift card code could be drawn.");
}

// A card is issued with money on it: a card of 0 or less is no card, and a negative one would
// take money back from whoever redeems it.
Result<double> opening_balance(const Json& body) {
  // Both fields are read before either is chosen, so a bad initialBalance is refused even beside a
  // good amount: amount 50 with initialBalance -1 is an error, while 50 with 20 opens the card at
  // 50.
  Result<std::optional<double>> amount =
      read_amount(body, "amount", "amount of the gift card", AmountSign::above_zero);
  if (!amount.ok()) return std::move(amount).error();
  Result<std::optional<double>> initial = read_amount(
      body, "initialBalance", "initial balance of the gift card", AmountSign::above_zero);
  if (!initial.ok()) return std::move(initial).error();
  if (*amount) return **amount;
  if (*initial) return **initial;
  return invalid_amount("amount of the gift card", "must be above 0");
}

}  // namespace

std::optional<Json> load_gift_card(const std::filesystem::path& scope_dir, const std::string& tenant_id,
                                   const std::string& id) {
  return last_row(query_rows_json(scope_dir, "SELECT * FROM gift_cards WHERE id = ?1 AND tenant_id = ?2",
                                  {id, tenant_id}));
}

ApiResponse issue_gift_card(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  // The route table needs this signature; the work is in the overload below, which lets a caller
  // supply its own random words.
  return issue_gift_card(state, request, system_random_word);
}

ApiResponse issue_gift_card(const ApiState& state, const ApiRequest& request,
                            const RandomWordSource& random_word) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  Result<double> opening = opening_balance(body);
  if (!opening.ok()) return error_response(opening.error());
  const double balance = *opening;
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // Made before the transaction because the card row, the movement row, the fallback code and the
  // answer all use this id. The timestamp is shared in the same way, so card and movement carry
  // the same time.
  const std::string id = new_clock_uuid_text();
  const std::string now = now_iso8601();
  // One text serves the initial balance, the current balance and both figures of the movement, so
  // a new card's rows agree to the last digit.
  const std::string balance_text = display_number(balance);
  std::optional<std::string> customer = json_field_string(body, "customerId");
  Result<std::string> stored = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<std::string> {
    // The code is settled on the transaction that inserts the card. An error here returns before
    // anything is written.
    Result<std::string> code = card_code(db, json_field_string(body, "code"), random_word, id);
    if (!code.ok()) return code;
    Result<int64_t> card = execute_on(
        db,
        "INSERT INTO gift_cards (id, tenant_id, code, initial_balance, current_balance, status, "
        "issued_to_customer_id, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
        {id, *tenant, *code, balance_text, balance_text, std::to_string(kGiftCardUsable), customer,
         now});
    if (!card.ok()) return std::move(card).error();
    Result<int64_t> movement = execute_on(
        db, kInsertMovement,
        {new_clock_uuid_text(), *tenant, id, balance_text, balance_text, "Issue", now});
    if (!movement.ok()) return std::move(movement).error();
    // The code is handed out of the transaction because a drawn one is not known outside it, and
    // the answer needs it.
    return code;
  });
  if (!stored.ok()) return refusal_response(stored.error(), kIssueFailed);

  Json answer = Json::object();
  answer["code"] = *stored;
  answer["createdAt"] = now;
  answer["currentBalance"] = finite_or_null(balance);
  answer["id"] = id;
  answer["initialBalance"] = finite_or_null(balance);
  answer["issuedToCustomerId"] = customer ? Json(*customer) : Json(nullptr);
  answer["status"] = kGiftCardUsable;
  answer["tenantId"] = *tenant;
  return json_response(201, answer);
}

ApiResponse redeem_gift_card(const ApiState& state, const ApiRequest& request, const RouteArgs&) {
  Result<Json> parsed = parse_json_body(request);
  if (!parsed.ok()) return error_response(parsed.error());
  const Json& body = *parsed;
  // Valid JSON can still be an array or a bare value, which names no card.
  if (!body.is_object()) return empty_response(404);
  std::optional<std::string> code = json_field_string(body, "code");
  std::optional<std::string> card_id = json_field_string(body, "giftCardId");
  // giftCardId wins over id, and either wins over code. An id that matches nothing is not retried
  // by code.
  if (!card_id) card_id = json_field_string(body, "id");
  if (!card_id && !code) return empty_response(404);
  Result<std::optional<double>> asked = read_amount(body, "amount", "amount to redeem");
  if (!asked.ok()) return error_response(asked.error());
  // Without an amount the request is for 0: the balance stays as it is, but the update and a
  // "Redeem" movement of 0 are still written.
  const double requested = asked->value_or(0.0);
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());

  // The balance is read and written on one transaction, so two redemptions at once take from it
  // one after the other and never both spend the same money.
  Result<Json> redeemed = in_store_transaction(state.data_dir, [&](sqlite3* db) -> Result<Json> {
    // The check above ensures that code holds a value whenever card_id does not, so the
    // dereference is valid.
    std::optional<Json> card =
        card_id ? card_by_id_on(db, *tenant, *card_id) : card_by_code_on(db, *tenant, *code);
    if (!card) return card_not_found();
    // Voided is the one status refused. A used-up card passes and yields 0, because the amount
    // taken is capped by its balance.
    if (json_field_i64(*card, "status") == kGiftCardVoided) {
      return fail(409, "gift_card_voided", "Gift card has been voided.");
    }
    // Taken from the row, since the request may have named the card by code alone.
    std::string id(json_field_str(*card, "id").value_or(""));
    double balance = json_field_f64(*card, "currentBalance").value_or(0.0);
    // With a balance of 30, asking for 50 takes 30, leaves 0 and marks the card used up; asking
    // for 20 leaves 10 and keeps it usable. The outer max stops a negative request or balance from
    // adding money to the card.
    double taken = std::max(0.0, std::min(requested, balance));
    double left = balance - taken;
    int status = left > 0 ? kGiftCardUsable : kGiftCardUsedUp;
    std::string now = now_iso8601();
    // The id alone is enough here because the lookup above already matched the tenant.
    Result<int64_t> updated = execute_on(
        db, "UPDATE gift_cards SET current_balance=?1, status=?2, updated_at=?3 WHERE id=?4",
        {display_number(left), std::to_string(status), now, id});
    if (!updated.ok()) return std::move(updated).error();
    Result<int64_t> movement = execute_on(
        db, kInsertMovement,
        {new_clock_uuid_text(), *tenant, id, display_number(taken), display_number(left), "Redeem",
         now});
    if (!movement.ok()) return std::move(movement).error();
    Json answer = Json::object();
    answer["amountRedeemed"] = finite_or_null(taken);
    answer["balance"] = finite_or_null(left);
    answer["giftCardId"] = id;
    return answer;
  });
  if (!redeemed.ok()) return refusal_response(redeemed.error(), kRedeemFailed);
  return json_response(200, *redeemed);
}

ApiResponse void_gift_card(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& id = args.param("id");
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // Answers an unknown or foreign id before any write. The status is not examined, so voiding a
  // voided card succeeds again and renews updated_at.
  if (!load_gift_card(state.data_dir, *tenant, id)) return empty_response(404);
  Result<int64_t> updated = execute_sql(
      state.data_dir, "UPDATE gift_cards SET status=?1, updated_at=?2 WHERE id=?3 AND tenant_id=?4",
      {std::to_string(kGiftCardVoided), now_iso8601(), id, *tenant});
  if (!updated.ok()) return error_response(store_write_refusal(updated.error(), kVoidFailed));
  // The card was there a moment ago, but the read and this UPDATE are separate steps; no changed
  // row means it is gone by now.
  if (*updated == 0) return empty_response(404);
  // Read again so the answer shows the stored row. The void is already done at this point, so a
  // failed read still answers 200, with just the id.
  if (std::optional<Json> card = load_gift_card(state.data_dir, *tenant, id)) {
    return json_response(200, *card);
  }
  return json_response(200, Json{{"id", id}});
}

ApiResponse get_gift_card(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  if (std::optional<Json> card = load_gift_card(state.data_dir, *tenant, args.param("id"))) {
    return json_response(200, *card);
  }
  return empty_response(404);
}

ApiResponse get_gift_card_by_code(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  const std::string& code = args.param("code");
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  if (std::optional<Json> card = card_by_code(state.data_dir, *tenant, code)) {
    return json_response(200, *card);
  }
  // Unlike the lookup by id, this 404 has a body that repeats the code asked for.
  return error_response(404, "gift_card_not_found", "Gift card '" + code + "' not found.");
}

ApiResponse list_gift_card_transactions(const ApiState& state, const ApiRequest&,
                                        const RouteArgs& args) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // Through the card, so another tenant's card shows no movements either.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT t.* FROM gift_card_transactions t JOIN gift_cards c ON c.id = t.gift_card_id WHERE "
      "t.gift_card_id = ?1 AND c.tenant_id = ?2 ORDER BY t.rowid",
      {args.param("id"), *tenant});
  // A failed read gives the same empty list as a card without movements, and so does an unknown
  // card id.
  return json_response(200, rows.ok() ? Json(*rows) : Json::array());
}

ApiResponse list_customer_gift_cards(const ApiState& state, const ApiRequest&,
                                     const RouteArgs& args) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return error_response(tenant.error());
  // The query has no ORDER BY, so callers should not rely on the order of the cards.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir, "SELECT * FROM gift_cards WHERE issued_to_customer_id = ?1 AND tenant_id = ?2",
      {args.param("customerId"), *tenant});
  return json_response(200, rows.ok() ? Json(*rows) : Json::array());
}

}  // namespace pos
