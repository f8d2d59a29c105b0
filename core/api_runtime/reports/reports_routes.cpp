// The reports routes that are built; the other report rows still answer 501 from
// core/api_runtime/route_tables/route_table_sales.cpp.
#include "core/api_runtime/reports/reports_routes.h"

#include "core/api_runtime/reports/executive_dashboard.h"
#include "core/api_runtime/reports/fixed_reports.h"
#include "core/api_runtime/reports/payment_reports.h"
#include "core/api_runtime/reports/product_history.h"
#include "core/api_runtime/reports/report_generator.h"
#include "core/api_runtime/reports/reports_dashboard.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/reports/z_report.h"

namespace pos {
namespace {

constexpr const char* kSensitiveReports = "reports.sensitive.view";

constexpr RouteRow kRoutes[] = {
    permission_row("GET", "/api/reports/sales", get_sales_report, kSensitiveReports),
    permission_row("GET", "/api/reports/dashboard", get_reports_dashboard, kSensitiveReports),
    permission_row("GET", "/api/reports/profit-loss", get_profit_loss_report, kSensitiveReports),
    permission_row("GET", "/api/reports/top-products", get_top_products, kSensitiveReports),
    permission_row("GET", "/api/reports/z-report/{registerId}", get_z_report, kSensitiveReports),
    permission_row("GET", "/api/reports/generate", generate_report, kSensitiveReports),
    permission_row("GET", "/api/payments/reports/{type}", get_payment_report, kSensitiveReports),
    permission_row("GET", "/api/reports/product-receipts", get_product_sales_history,
                   kSensitiveReports),
    permission_row("GET", "/api/reports/inventory-movements", get_inventory_movements_report,
                   kSensitiveReports),
    // A manager's screen; the handler also asks for the sensitive reports key.
    {"GET", "/api/reports/executive-dashboard", get_executive_dashboard, RouteGuard::manager},
    {"GET", "/api/reports/locations", list_report_locations},
    {"GET", "/api/invoicing/reports/ar-aging", get_ar_aging_report},
};

}  // namespace

std::span<const RouteRow> reports_routes() { return kRoutes; }

}  // namespace pos
