// The reports routes.
#include "core/api_runtime/reports/reports_routes.h"

#include "core/api_runtime/reports/accounting_exports.h"
#include "core/api_runtime/reports/executive_dashboard.h"
#include "core/api_runtime/reports/fixed_reports.h"
#include "core/api_runtime/reports/payment_reports.h"
#include "core/api_runtime/reports/product_history.h"
#include "core/api_runtime/reports/report_exports.h"
#include "core/api_runtime/reports/report_generator.h"
#include "core/api_runtime/reports/reports_dashboard.h"
#include "core/api_runtime/reports/sales_summary.h"
#include "core/api_runtime/reports/z_report.h"

namespace pos {
namespace {

// Passed to each permission_row below as the key that row requires. The brace-built rows do not
// carry it, so a manager row that needs this key as well, such as the executive dashboard, depends
// on its own handler to ask for it.
constexpr const char* kSensitiveReports = "reports.sensitive.view";
// Shorthand for the guard of the export rows, which keeps each of them to two lines at most. It
// names a role and no permission, which is why the export handlers have a check of their own to
// make.
constexpr RouteGuard kManager = RouteGuard::manager;

// A path such as /api/reports/export/purchasing.csv fits both its own row and the `{type}` row at
// the end. The named row hands the handler the literal "purchasing"; the open row leaves that slot
// null and sets kStripCsvSuffix, so its type comes from the path. The general ledger and
// QuickBooks rows have handlers of their own, so falling through to the open row would run
// different code. The locations and ar-aging rows name no guard and take RouteRow's default.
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
    // The exports: a manager's, and each handler asks for data.export too. The named exports pass
    // their type as the literal argument; the two accounting files are matched before the open row.
    {"GET", "/api/reports/export/accounts-receivable.csv", export_report_csv_route, kManager,
     "accounts-receivable"},
    {"GET", "/api/reports/export/inventory-recalls.csv", export_report_csv_route, kManager,
     "inventory-recalls"},
    {"GET", "/api/reports/export/inventory-reorder-suggestions.csv", export_report_csv_route, kManager,
     "inventory-reorder-suggestions"},
    {"GET", "/api/reports/export/inventory-stocktakes.csv", export_report_csv_route, kManager,
     "inventory-stocktakes"},
    {"GET", "/api/reports/export/inventory-valuation.csv", export_report_csv_route, kManager,
     "inventory-valuation"},
    {"GET", "/api/reports/export/inventory-wastage.csv", export_report_csv_route, kManager,
     "inventory-wastage"},
    {"GET", "/api/reports/export/purchasing.csv", export_report_csv_route, kManager,
     "purchasing"},
    {"GET", "/api/reports/export/sales-summary.csv", export_report_csv_route, kManager,
     "sales-summary"},
    {"GET", "/api/reports/export/settlements.csv", export_report_csv_route, kManager,
     "settlements"},
    {"GET", "/api/reports/export/tax-fbr-summary.csv", export_report_csv_route, kManager,
     "tax-fbr-summary"},
    {"GET", "/api/reports/export/general-ledger.csv", export_general_ledger_csv, kManager},
    {"GET", "/api/reports/export/quickbooks.iif", export_quickbooks_iif, kManager},
    {"GET", "/api/reports/export/{type}", export_report_csv_route, kManager, nullptr, nullptr,
     kStripCsvSuffix},
};

}  // namespace

// The span views the constexpr array, which lives as long as the program, so callers may keep it
// without copying. Its length comes from the array type, so a new row needs no count changed.
std::span<const RouteRow> reports_routes() { return kRoutes; }

}  // namespace pos
