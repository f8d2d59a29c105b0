// The sales-side routes whose handlers are not built yet: the order pad, suspended carts and
// promotions, settlements, gift cards, fiscal, customers, loyalty and reports. Each answers 501
// until its family's own table takes the row over; the built orders, returns, register sessions
// and payments live in orders_routes.cpp and payments_routes.cpp.
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_table_fixed_answers.h"
#include "core/api_runtime/route_tables/route_tables.h"

namespace pos {
namespace {

using enum RouteGuard;

constexpr RouteRow kRoutes[] = {
    // Order pad, suspended carts and promotions
    {"GET", "/api/orderpad/state", not_ported},  // get_order_pad_state
    {"PUT", "/api/orderpad/state", not_ported},  // save_order_pad_state
    {"GET", "/api/promotions", not_ported},  // list_promotions
    {"POST", "/api/promotions", not_ported},  // create_promotion
    {"POST", "/api/promotions/calculate", not_ported},  // calculate_promotions
    {"GET", "/api/suspendedcarts", not_ported},  // list_suspended_carts
    {"POST", "/api/suspendedcarts", not_ported},  // suspend_cart
    {"DELETE", "/api/suspendedcarts/{id}", not_ported},  // delete_suspended_cart
    {"POST", "/api/suspendedcarts/{id}/recall", not_ported},  // recall_suspended_cart
    // Payments
    {"GET", "/api/payments/providers", not_ported},  // list_payment_providers
    {"PUT", "/api/payments/providers/{key}", not_ported},  // save_payment_provider
    {"GET", "/api/payments/reports/{type}", not_ported},  // get_payment_report
    {"GET", "/api/payments/settlements", not_ported},  // list_settlement_batches
    {"POST", "/api/payments/settlements", not_ported, none, nullptr, nullptr,
     kAlsoPattern},  // open_settlement_batch
    {"POST", "/api/payments/settlements/{id}/attach", not_ported},  // attach_settlement_payments
    {"POST", "/api/payments/settlements/{id}/close", not_ported},  // close_settlement_batch
    {"POST", "/api/payments/settlements/{id}/reconcile", not_ported},  // reconcile_settlement_batch
    // Gift cards
    {"POST", "/api/gift-cards", not_ported},  // issue_gift_card
    {"GET", "/api/gift-cards/code/{code}", not_ported},  // get_gift_card_by_code
    {"GET", "/api/gift-cards/customer/{customerId}", not_ported},  // list_customer_gift_cards
    {"POST", "/api/gift-cards/redeem", not_ported},  // redeem_gift_card
    {"GET", "/api/gift-cards/{id}", not_ported},  // get_gift_card
    {"GET", "/api/gift-cards/{id}/transactions", not_ported},  // list_gift_card_transactions
    {"POST", "/api/gift-cards/{id}/void", not_ported},  // void_gift_card
    // Fiscal
    {"GET", "/api/fbr/health", not_ported},  // fbr_health_route
    {"GET", "/api/fbr/orders/{orderId}", not_ported},  // get_fiscal_order_status
    {"POST", "/api/fbr/orders/{orderId}/retry", not_ported},  // retry_fbr_order_route
    {"POST", "/api/fbr/pending/retry", not_ported},  // retry_pending_fbr_route
    {"POST", "/api/fbr/returns/{returnId}/credit-note", not_ported},  // record_credit_note_status
    // Customers
    {"POST", "/api/customers", not_ported},  // create_customer
    {"GET", "/api/customers/export/crm.csv", not_ported, manager},  // export_customers_crm_csv
    {"POST", "/api/customers/loyalty/redeem", not_ported},  // redeem_loyalty_points
    {"GET", "/api/customers/phone/{phone}", not_ported},  // get_customer_by_phone
    {"GET", "/api/customers/search", not_ported},  // search_customers
    {"GET", "/api/customers/{id}", not_ported},  // get_customer
    {"PUT", "/api/customers/{id}", not_ported},  // update_customer
    {"POST", "/api/customers/{id}/consents", not_ported},  // save_customer_consents
    {"POST", "/api/customers/{id}/loyalty/add", not_ported},  // adjust_customer_loyalty_points
    {"POST", "/api/customers/{id}/notes", not_ported},  // add_customer_note
    {"GET", "/api/customers/{id}/orders", not_ported},  // list_customer_orders
    {"GET", "/api/customers/{id}/profile", not_ported},  // get_customer_profile
    {"GET", "/api/customers/{id}/store-credit", not_ported},  // get_customer_store_credit
    {"POST", "/api/customers/{id}/store-credit", not_ported},  // adjust_store_credit
    {"POST", "/api/customers/{id}/tags", not_ported},  // update_customer_tags
    // Campaigns, loyalty and notifications
    {"GET", "/api/notifications/outbound", not_ported},  // list_outbound_notifications
    {"POST", "/api/notifications/outbound", not_ported},  // enqueue_outbound_notification
    {"POST", "/api/notifications/outbound/{id}/status", not_ported},  // update_notification_status
    // Reports
    {"GET", "/api/reports/commissions", empty_list_route},
    {"GET", "/api/reports/dashboard", not_ported},  // get_reports_dashboard
    {"GET", "/api/reports/executive-dashboard", not_ported, manager},  // get_executive_dashboard
    // The named exports pass their export type as the literal argument, the open pattern as its
    // parameter "type" (".csv" already cut).
    {"GET", "/api/reports/export/accounts-receivable.csv", not_ported, manager,
     "accounts-receivable"},  // export_report_csv
    {"GET", "/api/reports/export/inventory-recalls.csv", not_ported, manager,
     "inventory-recalls"},  // export_report_csv
    {"GET", "/api/reports/export/inventory-reorder-suggestions.csv", not_ported, manager,
     "inventory-reorder-suggestions"},  // export_report_csv
    {"GET", "/api/reports/export/inventory-stocktakes.csv", not_ported, manager,
     "inventory-stocktakes"},  // export_report_csv
    {"GET", "/api/reports/export/inventory-valuation.csv", not_ported, manager,
     "inventory-valuation"},  // export_report_csv
    {"GET", "/api/reports/export/inventory-wastage.csv", not_ported, manager,
     "inventory-wastage"},  // export_report_csv
    {"GET", "/api/reports/export/purchasing.csv", not_ported, manager,
     "purchasing"},  // export_report_csv
    {"GET", "/api/reports/export/sales-summary.csv", not_ported, manager,
     "sales-summary"},  // export_report_csv
    {"GET", "/api/reports/export/settlements.csv", not_ported, manager,
     "settlements"},  // export_report_csv
    {"GET", "/api/reports/export/tax-fbr-summary.csv", not_ported, manager,
     "tax-fbr-summary"},  // export_report_csv
    {"GET", "/api/reports/export/general-ledger.csv", not_ported,
     manager},  // export_general_ledger_csv
    {"GET", "/api/reports/export/quickbooks.iif", not_ported, manager},  // export_quickbooks_iif
    {"GET", "/api/reports/export/{type}", not_ported, manager, nullptr, nullptr,
     kStripCsvSuffix},  // export_report_csv
    {"GET", "/api/reports/generate", not_ported},  // generate_report
    {"GET", "/api/reports/inventory-movements", not_ported},  // get_inventory_movements_report
    {"GET", "/api/reports/locations", not_ported},  // list_report_locations
    {"GET", "/api/reports/product-receipts", not_ported},  // get_product_sales_history
    {"GET", "/api/reports/profit-loss", not_ported},  // get_profit_loss_report
    {"GET", "/api/reports/sales", not_ported},  // get_sales_report
    {"GET", "/api/reports/top-products", not_ported},  // get_top_products
    {"GET", "/api/reports/z-report/{registerId}", not_ported},  // get_z_report
};

}  // namespace

std::span<const RouteRow> sales_customer_routes() { return kRoutes; }

}  // namespace pos
