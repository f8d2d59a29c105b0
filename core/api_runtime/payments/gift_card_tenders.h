#pragma once
// A sale's tenders paid with gift cards. A tender names its card by `giftCardId` or
// `giftCardCode`; one whose `providerKey` is "gift-card" must name one. The card is drawn in the
// sale's own transaction, so a sale is never kept without its cards drawn, nor a card drawn for a
// sale that was not kept.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"

struct sqlite3;

namespace pos {

struct GiftCardDraw {
  std::optional<std::string> card_id;
  std::optional<std::string> code;  // read when no id is given
  double amount = 0;
  size_t tender = 0;  // the tender's place in the body, from 1
};

// The gift-card tenders of `tenders` in order (a value that is not an array has none). Their
// amounts must already have passed check_tenders. A gift-card tender naming no card answers 400
// "gift_card_required".
Result<std::vector<GiftCardDraw>> read_gift_card_draws(const Json& tenders);

// Whether the cards hold what the draws take, judged as draw_gift_cards judges them (the same
// codes and sentences, the draws of one card added up), on the cards read in one look and
// without drawing: a sale asks before it spends a receipt number. The sale's transaction judges
// again, as a card may be drawn in between. Only the cards of `tenant_id` are read, here and in
// the draws and restores below: another tenant's card is no card.
Status check_gift_card_draws(const std::filesystem::path& data_dir, const std::string& tenant_id,
                             const std::vector<GiftCardDraw>& draws);

// Each draw taken from its card on the held connection, with a "Redeem" movement naming
// `order_id`. 400 "gift_card_not_found" for a card no row holds, 409 "gift_card_voided", 409
// "gift_card_insufficient_balance" when the card holds less than the tender; the caller's
// transaction then rolls back whatever was drawn before.
Status draw_gift_cards(sqlite3* db, const std::string& tenant_id, const std::string& order_id,
                       const std::vector<GiftCardDraw>& draws);

// Puts up to `amount` back on the cards that paid `order_id`, each at most what it paid for the
// order less what it already got back, oldest card first, each with a "Refund" movement naming
// the order; answers what was put back. A voided card keeps its status. A layout without gift
// cards puts back nothing.
Result<double> restore_gift_cards(sqlite3* db, const std::string& tenant_id,
                                  const std::string& order_id, double amount,
                                  const std::string& now);

}  // namespace pos
