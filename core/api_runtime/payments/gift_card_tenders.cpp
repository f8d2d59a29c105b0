/*
 * Pays sales from gift cards and puts the money back when it is returned. A sale's tenders become
 * a list of draws, which are checked against the cards before the sale and judged again by the
 * same rule while they are drawn. Each draw lowers the card's balance and writes a "Redeem" row
 * naming the order; a restore sums those rows, less earlier "Refund" rows, to learn what each card
 * may get back. Drawing and restoring write several rows on the caller's connection and open no
 * transaction, so the caller must hold one and roll it back on an error.
 */
#include "core/api_runtime/payments/gift_card_tenders.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/payments/gift_cards.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kGiftCardProvider = "gift-card";

// `place` counts from 1, so the first tender reads as "payment 1".
std::string tender_name(size_t place) { return "payment " + std::to_string(place); }

// Finds the card a draw names, the id winning over the code. The draw must carry one of them, as
// the code is dereferenced when there is no id. No matching row is an empty optional; an error
// means the read itself failed.
Result<std::optional<Json>> card_of(sqlite3* db, const std::string& tenant_id,
                                    const GiftCardDraw& draw) {
  // A code held twice by a store from before codes were unique names the card stored last.
  Result<std::vector<Json>> rows =
      draw.card_id
          ? query_rows_on(db, "SELECT * FROM gift_cards WHERE id = ?1 AND tenant_id = ?2",
                          {*draw.card_id, tenant_id})
          : query_rows_on(db,
                          "SELECT * FROM gift_cards WHERE code = ?1 AND tenant_id = ?2 ORDER BY rowid",
                          {*draw.code, tenant_id});
  if (!rows.ok()) return std::move(rows).error();
  if (rows->empty()) return std::optional<Json>();
  return std::optional<Json>(std::move(rows->back()));
}

// What each card that paid the order can still take back, the card that paid first first.
constexpr const char* kRestorableSql =
    "SELECT t.gift_card_id AS card_id, SUM(CASE WHEN t.type = 'Redeem' THEN t.amount ELSE 0 END) - "
    "SUM(CASE WHEN t.type = 'Refund' THEN t.amount ELSE 0 END) AS restorable, c.current_balance "
    "AS balance, c.status AS status FROM gift_card_transactions t JOIN gift_cards c ON c.id = "
    "t.gift_card_id WHERE t.order_id = ?1 AND c.tenant_id = ?2 GROUP BY t.gift_card_id ORDER BY "
    "MIN(t.rowid)";

std::string card_named(const GiftCardDraw& draw) { return draw.card_id ? *draw.card_id : *draw.code; }

Status card_not_found(const GiftCardDraw& draw) {
  return fail(400, "gift_card_not_found", "Gift card '" + card_named(draw) + "' not found.");
}

// Whether `card` gives what `draw` takes on top of the `taken` earlier tenders of the same sale
// take from it.
Status judge_draw(const Json& card, const GiftCardDraw& draw, double taken) {
  // Tested before the amount, so a voided card is refused even for a draw of 0.
  if (json_field_i64(card, "status") == kGiftCardVoided) {
    return fail(409, "gift_card_voided", "Gift card has been voided.");
  }
  if (draw.amount <= 0) return {};
  // A balance of 10.00 with 6.00 already taken leaves 4.00: a draw of 4.00 passes and one of 4.01
  // is refused. The negated comparison below also refuses a NaN on either side.
  const double balance = json_field_f64(card, "currentBalance").value_or(0.0) - taken;
  // A cent's rounding of the stored balance is no shortfall.
  if (!(draw.amount <= balance + 0.005)) {
    return fail(409, "gift_card_insufficient_balance",
                "Gift card '" + card_named(draw) + "' holds " + two_decimals(std::max(balance, 0.0)) +
                    ", less than the " + two_decimals(draw.amount) + " of " +
                    tender_name(draw.tender) + ".");
  }
  return {};
}

// Tells whether this store has the movements table, so a restore can answer 0 where there is none
// instead of failing on its query.
Result<bool> keeps_gift_cards(sqlite3* db) {
  Result<std::vector<Json>> tables = query_rows_on(
      db,
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'gift_card_transactions'",
      {});
  if (!tables.ok()) return std::move(tables).error();
  return !tables->empty();
}

}  // namespace

Result<std::vector<GiftCardDraw>> read_gift_card_draws(const Json& tenders) {
  std::vector<GiftCardDraw> draws;
  if (!tenders.is_array()) return draws;
  for (size_t i = 0; i < tenders.size(); ++i) {
    const Json& tender = tenders[i];
    GiftCardDraw draw;
    // Counts every tender, not just gift cards: after a cash tender, the gift card is "payment 2",
    // matching its place in the body.
    draw.tender = i + 1;
    draw.card_id = json_field_string(tender, "giftCardId");
    draw.code = json_field_string(tender, "giftCardCode");
    const bool names_card = draw.card_id || draw.code;
    // Naming a card is enough to make a tender a gift-card one, whatever its providerKey; the key
    // matters only when no card is named.
    if (!names_card && json_field_string(tender, "providerKey") != kGiftCardProvider) continue;
    if (!names_card) {
      return fail(400, "gift_card_required",
                  "The gift card of " + tender_name(draw.tender) +
                      " is required: name it by giftCardId or giftCardCode.");
    }
    draw.amount = json_field_f64(tender, "amount").value_or(0.0);
    draws.push_back(std::move(draw));
  }
  return draws;
}

Status check_gift_card_draws(const std::filesystem::path& data_dir, const std::string& tenant_id,
                             const std::vector<GiftCardDraw>& draws) {
  if (draws.empty()) return {};
  std::vector<std::string> ids;
  std::vector<std::string> codes;
  for (const GiftCardDraw& draw : draws) {
    if (draw.card_id) {
      ids.push_back(*draw.card_id);
    } else {
      codes.push_back(*draw.code);
    }
  }
  // One read for every card named: by id through the key, by code through its index.
  auto placeholders = [](size_t first, size_t count) {
    // Builds numbered marks: first 2 and count 3 give "?2,?3,?4". A count of 0 gives an empty
    // list, which SQLite accepts in IN () as matching nothing.
    std::string list;
    for (size_t i = 0; i < count; ++i) list += (i ? ",?" : "?") + std::to_string(first + i);
    return list;
  };
  std::string sql = "SELECT id, code, status, current_balance FROM gift_cards WHERE tenant_id = ?1 "
                    "AND (id IN (" + placeholders(2, ids.size()) + ") OR code IN (" +
                    placeholders(ids.size() + 2, codes.size()) + ")) ORDER BY rowid";
  // The order must follow the marks: tenant, then ids, then codes. With two ids and one code, the
  // ids are ?2 and ?3 and the code is ?4.
  std::vector<std::string> params{tenant_id};
  params.insert(params.end(), ids.begin(), ids.end());
  params.insert(params.end(), codes.begin(), codes.end());
  Result<std::vector<Json>> rows = query_rows_json(data_dir, sql, params);
  if (!rows.ok()) return std::move(rows).error();

  std::map<std::string, double> taken;  // by card id, what the earlier tenders take
  for (const GiftCardDraw& draw : draws) {
    const Json* card = nullptr;
    for (const Json& row : *rows) {
      const bool same = draw.card_id ? json_field_string(row, "id") == draw.card_id
                                     : json_field_string(row, "code") == draw.code;
      // A code held twice names the card stored last, as the draw itself reads it.
      if (same) card = &row;
    }
    if (!card) return card_not_found(draw);
    // The running total is kept under the row's own id, so a card named once by id and once by
    // code is still added up as one card.
    const std::string id(json_field_str(*card, "id").value_or(""));
    if (Status enough = judge_draw(*card, draw, taken[id]); !enough.ok()) return enough;
    // A negative amount must not lower the total and so make room for a later draw.
    if (draw.amount > 0) taken[id] += draw.amount;
  }
  return {};
}

Status draw_gift_cards(sqlite3* db, const std::string& tenant_id, const std::string& order_id,
                       const std::vector<GiftCardDraw>& draws) {
  for (const GiftCardDraw& draw : draws) {
    // The card is read afresh for each draw, so a second draw on the same card sees the balance
    // the first one left.
    Result<std::optional<Json>> found = card_of(db, tenant_id, draw);
    if (!found.ok()) return std::move(found).error();
    if (!*found) return card_not_found(draw);
    // Nothing is passed as taken, because earlier draws are already off the stored balance;
    // passing them would count them twice.
    if (Status enough = judge_draw(**found, draw, 0.0); !enough.ok()) return enough;
    if (draw.amount <= 0) continue;
    const Json& card = **found;
    const std::string id(json_field_str(card, "id").value_or(""));
    const double balance = json_field_f64(card, "currentBalance").value_or(0.0);
    // The half-cent tolerance can let 10.00 be drawn from 9.996; the floor stores 0 instead of
    // -0.004, and the card becomes used up.
    const double left = std::max(0.0, balance - draw.amount);
    const std::string now = now_iso8601();
    Result<int64_t> updated = execute_on(
        db, "UPDATE gift_cards SET current_balance=?1, status=?2, updated_at=?3 WHERE id=?4",
        {display_number(left), std::to_string(left > 0 ? kGiftCardUsable : kGiftCardUsedUp), now,
         id});
    if (!updated.ok()) return std::move(updated).error();
    // The amount is stored positive for both kinds of movement; the type alone tells a draw from a
    // restore, and the restorable sum relies on it.
    Result<int64_t> movement = execute_on(
        db,
        "INSERT INTO gift_card_transactions (id, tenant_id, gift_card_id, amount, balance_after, "
        "type, order_id, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
        {new_clock_uuid_text(), tenant_id, id, display_number(draw.amount), display_number(left),
         "Redeem", order_id, now});
    if (!movement.ok()) return std::move(movement).error();
  }
  return {};
}

Result<double> restore_gift_cards(sqlite3* db, const std::string& tenant_id,
                                  const std::string& order_id, double amount,
                                  const std::string& now) {
  // Must come before the restorable query, which names the movements table.
  Result<bool> keeps = keeps_gift_cards(db);
  if (!keeps.ok()) return std::move(keeps).error();
  if (!*keeps || !(amount > 0)) return 0.0;
  Result<std::vector<Json>> cards = query_rows_on(db, kRestorableSql, {order_id, tenant_id});
  if (!cards.ok()) return std::move(cards).error();
  double restored = 0;
  for (const Json& card : *cards) {
    const double owed = json_field_f64(card, "restorable").value_or(0.0);
    // A card that paid 30 and got 10 back is owed 20. Restoring 25 gives it 20, and the next card
    // that paid gets at most the remaining 5.
    const double given = std::min(owed, amount - restored);
    // Less than a cent is what rounding left over, not money to give back.
    if (!(given >= 0.005)) continue;
    const std::string id(json_field_str(card, "cardId").value_or(""));
    const double balance = json_field_f64(card, "balance").value_or(0.0) + given;
    const bool voided = json_field_i64(card, "status") == kGiftCardVoided;
    // A used-up card becomes usable again once money returns to it; a voided one takes the money
    // but stays voided.
    const int status = voided ? kGiftCardVoided : (balance > 0 ? kGiftCardUsable : kGiftCardUsedUp);
    Result<int64_t> updated = execute_on(
        db, "UPDATE gift_cards SET current_balance=?1, status=?2, updated_at=?3 WHERE id=?4",
        {display_number(balance), std::to_string(status), now, id});
    if (!updated.ok()) return std::move(updated).error();
    Result<int64_t> movement = execute_on(
        db,
        "INSERT INTO gift_card_transactions (id, tenant_id, gift_card_id, amount, balance_after, "
        "type, order_id, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
        {new_clock_uuid_text(), tenant_id, id, display_number(given), display_number(balance),
         "Refund", order_id, now});
    if (!movement.ok()) return std::move(movement).error();
    // Counted only after both writes succeeded, and it sets how much the next card can be given.
    restored += given;
    if (!(amount - restored >= 0.005)) break;
  }
  // May be less than `amount`: asked for 50 when the cards are owed 20, it answers 20.
  return restored;
}

}  // namespace pos
