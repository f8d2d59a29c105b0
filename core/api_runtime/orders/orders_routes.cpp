// The orders routes that are built; the other order rows still answer 501 from
// core/api_runtime/route_tables/route_table_sales.cpp.
#include "core/api_runtime/orders/orders_routes.h"

#include "core/api_runtime/orders/kitchen_display.h"
#include "core/api_runtime/orders/order_creation.h"
#include "core/api_runtime/orders/order_returns.h"
#include "core/api_runtime/orders/order_update.h"
#include "core/api_runtime/orders/order_lists.h"
#include "core/api_runtime/orders/order_pad_state.h"
#include "core/api_runtime/orders/order_payment.h"
#include "core/api_runtime/orders/order_view.h"
#include "core/api_runtime/orders/order_void.h"
#include "core/api_runtime/orders/promotion_calculation.h"
#include "core/api_runtime/orders/promotion_store.h"
#include "core/api_runtime/orders/receipt_renderings.h"
#include "core/api_runtime/orders/receipt_routes.h"
#include "core/api_runtime/orders/suspended_carts.h"

namespace pos {
namespace {

// Each row pairs a method and path with its handler, so one path can appear twice, as
// /api/orders/{id} does for GET and PUT. The name in braces is the key a handler reads: get_order
// and void_order ask for args.param("id"), so renaming it here alone breaks them. Some paths share
// a handler: both receipt spellings (".pdf" and "/pdf") answer alike, and a register's list and
// its "/summary" do too. Rows made by permission_row also name a permission; creating a return
// carries one, listing returns does not.
constexpr RouteRow kRoutes[] = {
    {"POST", "/api/orders", create_order},
    {"GET", "/api/orders/{id}", get_order},
    {"PUT", "/api/orders/{id}", update_order},
    permission_row("POST", "/api/orders/{id}/void", void_order, "void.approve"),
    {"GET", "/api/orders/{id}/receipt", get_order_receipt},
    {"GET", "/api/orders/{id}/receipt.escpos", get_order_receipt_text},
    {"GET", "/api/orders/{id}/receipt.html", get_order_receipt_html},
    {"GET", "/api/orders/{id}/receipt.pdf", get_order_receipt_pdf},
    {"GET", "/api/orders/{id}/receipt/escpos", get_order_receipt_text},
    {"GET", "/api/orders/{id}/receipt/html", get_order_receipt_html},
    {"GET", "/api/orders/{id}/receipt/pdf", get_order_receipt_pdf},
    {"POST", "/api/orders/{id}/receipt/print", request_receipt_print},
    permission_row("POST", "/api/returns/orders/{orderId}", create_return, "refund.approve"),
    {"POST", "/api/orders/{id}/payments", pay_order},
    {"GET", "/api/orders/register/{registerId}", list_orders},
    {"GET", "/api/orders/register/{registerId}/summary", list_orders},
    {"GET", "/api/orders/register/{registerId}/open", list_open_register_orders},
    {"GET", "/api/orders/register/{registerId}/open/summary", list_open_register_orders},
    {"GET", "/api/returns/orders/{orderId}", list_order_returns},
    // The kitchen display (restaurant tills only, by the dispatcher's gate)
    {"GET", "/api/kitchen/tickets", list_kitchen_tickets},
    {"POST", "/api/kitchen/orders/{id}/bump", bump_kitchen_order},
    {"POST", "/api/kitchen/items/{id}/status", set_kitchen_item_status},
    // Parked carts and the order pad
    {"GET", "/api/suspendedcarts", list_suspended_carts},
    {"POST", "/api/suspendedcarts", suspend_cart},
    {"POST", "/api/suspendedcarts/{id}/recall", recall_suspended_cart},
    {"DELETE", "/api/suspendedcarts/{id}", delete_suspended_cart},
    {"GET", "/api/orderpad/state", get_order_pad_state},
    {"PUT", "/api/orderpad/state", save_order_pad_state},
    {"GET", "/api/promotions", list_promotions},
    permission_row("POST", "/api/promotions", create_promotion, "promotions.manage"),
    {"POST", "/api/promotions/calculate", calculate_promotions},
};

}  // namespace

// The span points into kRoutes, which has static storage, so it stays valid for the whole run and
// nothing is copied. Its length comes from the array type, so a new row needs no count changed
// elsewhere.
std::span<const RouteRow> orders_routes() { return kRoutes; }

}  // namespace pos
