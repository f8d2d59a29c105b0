// The payments routes. Providers and settlement batches are changed by managers only; anyone
// signed in reads them. Issuing and voiding a gift card mint or withdraw stored value, so they
// are a manager's too; so is redeeming one outside a sale, which pays its value out like a
// refund: the cashier's way to spend a card is a sale's gift-card tender. A register session is
// opened and closed by a cashier or above.
#include "core/api_runtime/payments/payments_routes.h"

#include "core/api_runtime/payments/cash_movements.h"
#include "core/api_runtime/payments/gift_cards.h"
#include "core/api_runtime/payments/payment_providers.h"
#include "core/api_runtime/payments/register_close_out.h"
#include "core/api_runtime/payments/register_sessions.h"
#include "core/api_runtime/payments/settlement_batches.h"
#include "core/api_runtime/payments/settlement_reconciliation.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Register sessions
    {"GET", "/api/registersessions/current", get_current_register_session},
    {"POST", "/api/registersessions/open", open_register_session, cashier},
    {"GET", "/api/registersessions/recent", list_recent_register_sessions},
    permission_row("POST", "/api/registersessions/{id}/cash-movements", record_cash_movement,
                   "cash.movement.create"),
    {"POST", "/api/registersessions/{id}/close", close_register_session, cashier},
    {"POST", "/api/registersessions/{id}/note", add_register_close_note, cashier},
    // Gift cards
    {"POST", "/api/gift-cards", issue_gift_card, manager},
    {"GET", "/api/gift-cards/code/{code}", get_gift_card_by_code},
    {"GET", "/api/gift-cards/customer/{customerId}", list_customer_gift_cards},
    permission_row("POST", "/api/gift-cards/redeem", redeem_gift_card, "refund.approve"),
    {"GET", "/api/gift-cards/{id}", get_gift_card},
    {"GET", "/api/gift-cards/{id}/transactions", list_gift_card_transactions},
    {"POST", "/api/gift-cards/{id}/void", void_gift_card, manager},
    // Payment providers
    {"GET", "/api/payments/providers", list_payment_providers},
    {"PUT", "/api/payments/providers/{key}", save_payment_provider, manager},
    // Settlement batches
    {"GET", "/api/payments/settlements", list_settlement_batches},
    {"POST", "/api/payments/settlements", open_settlement_batch, manager, nullptr, nullptr,
     kAlsoPattern},
    {"POST", "/api/payments/settlements/{id}/attach", attach_settlement_payments, manager},
    {"POST", "/api/payments/settlements/{id}/close", close_settlement_batch, manager},
    {"POST", "/api/payments/settlements/{id}/reconcile", reconcile_settlement_batch, manager},
};

}  // namespace

std::span<const RouteRow> payments_routes() { return kRoutes; }

}  // namespace pos
