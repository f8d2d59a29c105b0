/*
 * Checks the table of HTTP routes that till_routes() returns, first as data and then by sending
 * requests through the dispatcher. The data tests compare the table with a hand-written list of
 * method, path and guard, with the list of write routes open to signed-in users, and with the
 * family tables it is built from. The RouteReach tests turn each template into a concrete path,
 * send it through the DispatchTest fixture and look at the status and at the calls recorded for
 * the swapped-in handler. The recorded call list is shared between iterations, so a test clears
 * it, records one route, sends, restores that route and only then asserts. Adding, removing or
 * re-guarding a route means changing the expected rows here and often the fixed totals too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/api_runtime/auth_settings/auth_routes.h"
#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/catalog/catalog_routes.h"
#include "core/api_runtime/customers/customer_routes.h"
#include "core/desktop_fbr/submission/fbr_routes.h"
#include "core/api_runtime/industry/industry_routes.h"
#include "core/api_runtime/orders/orders_routes.h"
#include "core/api_runtime/path_params.h"
#include "core/api_runtime/payments/payments_routes.h"
#include "core/api_runtime/reports/reports_routes.h"
#include "core/api_runtime/route_dispatch.h"
#include "core/api_runtime/route_table.h"
#include "core/api_runtime/route_tables/route_tables.h"
#include "core/onboarding/onboarding_routes.h"
#include "core/sync/sync_routes.h"
#include "desktop/till_routes.h"
#include "tests/api_runtime/dispatch_fixture.h"

namespace pos {
namespace {

using enum RouteGuard;

// One row of the hand-written list, with just the facts compared against the registry. It carries
// no handler and no permission key: handlers are exercised by the RouteReach tests, and the key of
// a guarded write route is checked in EveryWriteRouteIsGuardedOrListedAsOpen.
struct ExpectedRoute {
  const char* method;
  // The template must match the registry's text exactly, parameter names included, because it
  // becomes part of a string key. Renaming "{id}" to "{orderId}" on one side alone shows up as one
  // route not registered and one unexpected.
  const char* path;
  // The kind of check the row must carry. A row marked permission states that some key is
  // required, without saying which one.
  RouteGuard guard;
};

// Every route the local API serves, written out independently of the registry.
const ExpectedRoute kExpectedRoutes[] = {
    // Health and meta
    {"GET", "/api/health", none},
    {"GET", "/api/health/detail", none},
    {"GET", "/api/health/meta", none},
    {"GET", "/api/meta", none},
    {"GET", "/health", none},
    // Authentication and users
    {"GET", "/api/auth/health", none},
    {"POST", "/api/auth/login", none},
    {"POST", "/api/auth/logout", none},
    {"POST", "/api/auth/manager-approvals", none},
    {"GET", "/api/auth/me", none},
    {"GET", "/api/auth/permission-configuration", manager},
    {"PUT", "/api/auth/permission-configuration/roles/{role}", manager},
    {"GET", "/api/auth/permissions", none},
    {"POST", "/api/auth/refresh", none},
    {"GET", "/api/users", manager},
    {"POST", "/api/users", manager},
    {"GET", "/api/users/me", none},
    {"POST", "/api/users/me/password", none},
    {"GET", "/api/users/{id}", manager},
    {"PUT", "/api/users/{id}", manager},
    {"POST", "/api/users/{id}/password/reset", manager},
    {"PUT", "/api/users/{id}/permission-overrides/{permission}", manager},
    {"DELETE", "/api/users/{id}/permission-overrides/{permission}", manager},
    // Settings, audit, hardware, images and system
    {"GET", "/api/audit", none},
    {"POST", "/api/hardware/barcode/lookup", none},
    {"GET", "/api/hardware/config", none},
    {"POST", "/api/hardware/drawer/open", permission},
    {"POST", "/api/hardware/printer/detect", none},
    {"POST", "/api/hardware/printer/test", none},
    {"GET", "/api/images/proxy", none},
    {"GET", "/api/settings", none},
    {"PUT", "/api/settings", manager},
    {"GET", "/api/settings/features", none},
    {"GET", "/api/settings/locations", none},
    {"PUT", "/api/settings/modules", owner},
    {"POST", "/api/system/factory-reset", owner},
    // Terminals and onboarding
    {"POST", "/api/onboarding/bind-existing", owner_after_onboarding},
    {"PATCH", "/api/onboarding/connection-config", owner_after_onboarding},
    {"POST", "/api/onboarding/discover", none},
    {"GET", "/api/onboarding/draft", none},
    {"DELETE", "/api/onboarding/draft/registers/{id}", owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores", owner_after_onboarding},
    {"DELETE", "/api/onboarding/draft/stores/{storeId}", owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores/{storeId}/registers", owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores/{storeId}/staff", owner_after_onboarding},
    {"DELETE", "/api/onboarding/draft/stores/{storeId}/staff/{staffId}", owner_after_onboarding},
    {"POST", "/api/onboarding/draft/stores/{storeId}/terminals", owner_after_onboarding},
    {"DELETE", "/api/onboarding/draft/terminals/{id}", owner_after_onboarding},
    {"POST", "/api/onboarding/draft/this-register", owner_after_onboarding},
    {"POST", "/api/onboarding/draft/this-terminal", owner_after_onboarding},
    {"POST", "/api/onboarding/enroll", owner_after_onboarding},
    {"POST", "/api/onboarding/list-tenants", none},
    {"POST", "/api/onboarding/local-draft", owner_after_onboarding},
    {"POST", "/api/onboarding/publish", owner_after_onboarding},
    {"POST", "/api/onboarding/register", owner_after_onboarding},
    {"POST", "/api/onboarding/reset", owner_after_onboarding},
    {"GET", "/api/onboarding/status", none},
    {"POST", "/api/onboarding/sync-governance-staff", none},
    {"GET", "/api/onboarding/tenants", none},
    {"GET", "/api/onboarding/tenants/{tenantId}", none},
    {"GET", "/api/terminals/context", none},
    {"POST", "/api/terminals/register", none},
    // Sync
    {"GET", "/api/sync/conflicts", none},
    {"POST", "/api/sync/conflicts/{id}/{action}", none},
    {"GET", "/api/sync/credential", none},
    {"POST", "/api/sync/force", permission},
    {"GET", "/api/sync/health", none},
    {"GET", "/api/sync/status", none},
    // Categories
    {"GET", "/api/categories", none},
    {"POST", "/api/categories", permission},
    {"PUT", "/api/categories/reorder", permission},
    {"PUT", "/api/categories/{id}", permission},
    {"DELETE", "/api/categories/{id}", permission},
    // Products and variants
    {"GET", "/api/products", none},
    {"POST", "/api/products", permission},
    {"POST", "/api/products/batch", permission},
    {"GET", "/api/products/barcode/{code}", none},
    {"GET", "/api/products/location/{locationId}", none},
    {"PUT", "/api/products/reorder", permission},
    {"GET", "/api/products/sku/{code}", none},
    {"GET", "/api/products/{id}", none},
    {"PUT", "/api/products/{id}", permission},
    {"DELETE", "/api/products/{id}", permission},
    {"GET", "/api/products/{id}/components", none},
    {"POST", "/api/products/{id}/components", permission},
    {"DELETE", "/api/products/{productId}/components/{componentId}", permission},
    {"GET", "/api/products/{id}/variants", none},
    {"POST", "/api/products/{id}/variants", permission},
    {"GET", "/api/products/{productId}/variants/{variantId}", none},
    {"PUT", "/api/products/{productId}/variants/{variantId}", permission},
    {"DELETE", "/api/products/{productId}/variants/{variantId}", permission},
    {"GET", "/api/variants/barcode/{barcode}", none},
    // Exchange rates
    {"GET", "/api/fxrates", none},
    {"POST", "/api/fxrates", manager},
    {"GET", "/api/fxrates/rate", none},
    // Inventory
    {"GET", "/api/inventory/location/{locationId}", none},
    {"POST", "/api/inventory/location/{locationId}/adjust", permission},
    {"POST", "/api/inventory/location/{locationId}/bulk-save", permission},
    {"GET", "/api/inventory/recalls", none},
    {"POST", "/api/inventory/recalls", permission},
    {"GET", "/api/inventory/recalls/{id}", none},
    {"GET", "/api/inventory/reorder-suggestions", none},
    {"POST", "/api/inventory/reorder-suggestions", permission},
    {"POST", "/api/inventory/reorder-suggestions/generate", permission},
    {"POST", "/api/inventory/reorder-suggestions/purchase-order", none},
    {"POST", "/api/inventory/reorder-suggestions/{id}/dismiss", permission},
    {"GET", "/api/inventory/reservations", none},
    {"POST", "/api/inventory/reservations", permission},
    {"POST", "/api/inventory/reservations/{id}/release", permission},
    {"GET", "/api/inventory/stocktakes", none},
    {"POST", "/api/inventory/stocktakes", permission},
    {"GET", "/api/inventory/stocktakes/{id}", none},
    {"PUT", "/api/inventory/stocktakes/{id}/lines", permission},
    {"POST", "/api/inventory/stocktakes/{id}/post", permission},
    {"POST", "/api/inventory/stocktakes/{id}/status", permission},
    {"GET", "/api/inventory/supplier-catalog", none},
    {"PUT", "/api/inventory/supplier-catalog", permission},
    {"GET", "/api/inventory/transfers", none},
    {"POST", "/api/inventory/transfers", permission},
    {"GET", "/api/inventory/transfers/{id}", none},
    {"POST", "/api/inventory/transfers/{id}/approve", permission},
    {"POST", "/api/inventory/transfers/{id}/cancel", permission},
    {"POST", "/api/inventory/transfers/{id}/fulfill", permission},
    {"GET", "/api/inventory/wastage", none},
    {"POST", "/api/inventory/wastage", permission},
    // Purchasing
    {"GET", "/api/purchasing/purchase-orders", none},
    {"POST", "/api/purchasing/purchase-orders", permission},
    {"POST", "/api/purchasing/purchase-orders/{id}/receive", permission},
    {"GET", "/api/purchasing/vendors", none},
    {"POST", "/api/purchasing/vendors", permission},
    // Orders, order pad, suspended carts, returns and promotions
    {"GET", "/api/orderpad/state", none},
    {"PUT", "/api/orderpad/state", none},
    {"POST", "/api/orders", none},
    {"GET", "/api/orders/register/{registerId}", none},
    {"GET", "/api/orders/register/{registerId}/open", none},
    {"GET", "/api/orders/register/{registerId}/open/summary", none},
    {"GET", "/api/orders/register/{registerId}/summary", none},
    {"GET", "/api/orders/{id}", none},
    {"PUT", "/api/orders/{id}", none},
    {"POST", "/api/orders/{id}/payments", none},
    {"GET", "/api/orders/{id}/receipt", none},
    {"GET", "/api/orders/{id}/receipt.escpos", none},
    {"GET", "/api/orders/{id}/receipt.html", none},
    {"GET", "/api/orders/{id}/receipt.pdf", none},
    {"GET", "/api/orders/{id}/receipt/escpos", none},
    {"GET", "/api/orders/{id}/receipt/html", none},
    {"GET", "/api/orders/{id}/receipt/pdf", none},
    {"POST", "/api/orders/{id}/receipt/print", none},
    {"POST", "/api/orders/{id}/void", permission},
    {"GET", "/api/promotions", none},
    {"POST", "/api/promotions", permission},
    {"POST", "/api/promotions/calculate", none},
    {"GET", "/api/returns/orders/{orderId}", none},
    {"POST", "/api/returns/orders/{orderId}", permission},
    {"GET", "/api/suspendedcarts", none},
    {"POST", "/api/suspendedcarts", none},
    {"DELETE", "/api/suspendedcarts/{id}", none},
    {"POST", "/api/suspendedcarts/{id}/recall", none},
    // Register sessions
    {"GET", "/api/registersessions/current", none},
    {"POST", "/api/registersessions/open", cashier},
    {"GET", "/api/registersessions/recent", none},
    {"POST", "/api/registersessions/{id}/cash-movements", permission},
    {"POST", "/api/registersessions/{id}/close", cashier},
    {"POST", "/api/registersessions/{id}/note", cashier},
    // Payments
    {"GET", "/api/payments/providers", none},
    {"PUT", "/api/payments/providers/{key}", manager},
    {"GET", "/api/payments/reports/{type}", permission},
    {"GET", "/api/payments/settlements", none},
    {"POST", "/api/payments/settlements", manager},
    {"POST", "/api/payments/settlements/{id}/attach", manager},
    {"POST", "/api/payments/settlements/{id}/close", manager},
    {"POST", "/api/payments/settlements/{id}/reconcile", manager},
    // Gift cards
    {"POST", "/api/gift-cards", manager},
    {"GET", "/api/gift-cards/code/{code}", none},
    {"GET", "/api/gift-cards/customer/{customerId}", none},
    {"POST", "/api/gift-cards/redeem", permission},
    {"GET", "/api/gift-cards/{id}", none},
    {"GET", "/api/gift-cards/{id}/transactions", none},
    {"POST", "/api/gift-cards/{id}/void", manager},
    // Fiscal
    {"GET", "/api/fbr/health", none},
    {"GET", "/api/fbr/orders/{orderId}", none},
    {"POST", "/api/fbr/orders/{orderId}/retry", none},
    {"POST", "/api/fbr/pending/retry", none},
    {"POST", "/api/fbr/returns/{returnId}/credit-note", none},
    // Customers
    {"POST", "/api/customers", none},
    {"GET", "/api/customers/export/crm.csv", manager},
    {"POST", "/api/customers/loyalty/redeem", manager},
    {"GET", "/api/customers/phone/{phone}", none},
    {"GET", "/api/customers/search", none},
    {"GET", "/api/customers/{id}", none},
    {"PUT", "/api/customers/{id}", none},
    {"POST", "/api/customers/{id}/consents", none},
    {"POST", "/api/customers/{id}/loyalty/add", manager},
    {"POST", "/api/customers/{id}/notes", none},
    {"GET", "/api/customers/{id}/orders", none},
    {"GET", "/api/customers/{id}/profile", none},
    {"GET", "/api/customers/{id}/store-credit", none},
    {"POST", "/api/customers/{id}/store-credit", manager},
    {"POST", "/api/customers/{id}/tags", none},
    // Campaigns, loyalty and notifications
    {"GET", "/api/campaigns", none},
    {"PUT", "/api/campaigns/{id}", permission},
    {"GET", "/api/loyalty/rules", none},
    {"PUT", "/api/loyalty/rules/{id}", permission},
    {"GET", "/api/loyalty/tiers", none},
    {"PUT", "/api/loyalty/tiers/{id}", permission},
    {"GET", "/api/notifications/outbound", none},
    {"POST", "/api/notifications/outbound", none},
    {"POST", "/api/notifications/outbound/{id}/status", none},
    {"GET", "/api/notifications/templates", none},
    {"PUT", "/api/notifications/templates/{id}", manager},
    // Reports
    {"GET", "/api/reports/commissions", none},
    {"GET", "/api/reports/dashboard", permission},
    {"GET", "/api/reports/executive-dashboard", manager},
    {"GET", "/api/reports/export/accounts-receivable.csv", manager},
    {"GET", "/api/reports/export/inventory-recalls.csv", manager},
    {"GET", "/api/reports/export/inventory-reorder-suggestions.csv", manager},
    {"GET", "/api/reports/export/inventory-stocktakes.csv", manager},
    {"GET", "/api/reports/export/inventory-valuation.csv", manager},
    {"GET", "/api/reports/export/inventory-wastage.csv", manager},
    {"GET", "/api/reports/export/purchasing.csv", manager},
    {"GET", "/api/reports/export/sales-summary.csv", manager},
    {"GET", "/api/reports/export/settlements.csv", manager},
    {"GET", "/api/reports/export/tax-fbr-summary.csv", manager},
    {"GET", "/api/reports/export/general-ledger.csv", manager},
    {"GET", "/api/reports/export/quickbooks.iif", manager},
    {"GET", "/api/reports/export/{type}", manager},
    {"GET", "/api/reports/generate", permission},
    {"GET", "/api/reports/inventory-movements", permission},
    {"GET", "/api/reports/locations", none},
    {"GET", "/api/reports/product-receipts", permission},
    {"GET", "/api/reports/profit-loss", permission},
    {"GET", "/api/reports/sales", permission},
    {"GET", "/api/reports/top-products", permission},
    {"GET", "/api/reports/z-report/{registerId}", permission},
    // Restaurant
    {"POST", "/api/kitchen/items/{id}/status", none},
    {"POST", "/api/kitchen/orders/{id}/bump", none},
    {"GET", "/api/kitchen/tickets", none},
    {"GET", "/api/modifiers/for-product/{productId}", none},
    {"POST", "/api/modifiers/for-products", none},
    {"GET", "/api/modifiers/for-products/{productId}", none},
    {"GET", "/api/modifiers/groups", none},
    {"POST", "/api/modifiers/groups", permission},
    {"DELETE", "/api/modifiers/groups/{id}", permission},
    {"POST", "/api/modifiers/groups/{id}/attach/{productId}", permission},
    {"POST", "/api/modifiers/groups/{id}/modifiers", permission},
    {"DELETE", "/api/modifiers/groups/{id}/modifiers/{modifierId}", permission},
    {"POST", "/api/restaurant/floor-areas", manager},
    {"GET", "/api/restaurant/floor-areas/location/{locationId}", none},
    {"PATCH", "/api/restaurant/floor-areas/{id}", manager},
    {"DELETE", "/api/restaurant/floor-areas/{id}", manager},
    {"GET", "/api/restaurant/menu-boards", none},
    {"POST", "/api/restaurant/menu-boards", permission},
    {"GET", "/api/restaurant/menu-boards/{id}", none},
    {"PUT", "/api/restaurant/menu-boards/{id}", permission},
    {"DELETE", "/api/restaurant/menu-boards/{id}", permission},
    {"POST", "/api/restaurant/menu-boards/{id}/activate", permission},
    {"GET", "/api/restaurant/reports/food-cost", none},
    {"GET", "/api/restaurant/reports/tips-by-method", none},
    {"POST", "/api/tables", manager},
    {"GET", "/api/tables/location/{locationId}", none},
    {"POST", "/api/tables/merge", none},
    {"POST", "/api/tables/move", none},
    {"POST", "/api/tables/split", none},
    {"GET", "/api/tables/{id}", none},
    {"DELETE", "/api/tables/{id}", manager},
    {"PATCH", "/api/tables/{id}/layout", manager},
    {"PATCH", "/api/tables/{id}/status", none},
    // Pharmacy
    {"POST", "/api/batches", none},
    {"GET", "/api/batches/by-product/{productId}", none},
    {"GET", "/api/batches/expiring", none},
    {"POST", "/api/batches/pick-fefo", none},
    {"PUT", "/api/batches/{id}", none},
    {"GET", "/api/pharmacy/batch-recalls", none},
    {"POST", "/api/pharmacy/batch-recalls", none},
    {"GET", "/api/pharmacy/claims", none},
    {"POST", "/api/pharmacy/claims", none},
    {"GET", "/api/pharmacy/cold-chain-logs", none},
    {"POST", "/api/pharmacy/cold-chain-logs", none},
    {"GET", "/api/pharmacy/controlled-approvals", none},
    {"POST", "/api/pharmacy/controlled-approvals", none},
    {"GET", "/api/pharmacy/dashboard", none},
    {"POST", "/api/pharmacy/drug-interaction-rules", manager},
    {"GET", "/api/pharmacy/formulary", none},
    {"POST", "/api/pharmacy/formulary", manager},
    {"GET", "/api/pharmacy/patient-safety/{customerId}", none},
    {"POST", "/api/pharmacy/patient-safety/{customerId}/allergies", manager},
    {"PUT", "/api/pharmacy/patient-safety/{customerId}/profile", manager},
    {"GET", "/api/pharmacy/payers", none},
    {"POST", "/api/pharmacy/payers", none},
    {"GET", "/api/pharmacy/refill-reminders", none},
    {"POST", "/api/pharmacy/refill-reminders", none},
    {"GET", "/api/pharmacy/reports/controlled-substances-log", none},
    {"GET", "/api/pharmacy/reports/expiring-stock", none},
    {"GET", "/api/pharmacy/reports/prescriptions-by-doctor", none},
    {"GET", "/api/pharmacy/reports/sales-by-category", none},
    {"POST", "/api/pharmacy/safety-check", none},
    {"GET", "/api/pharmacy/substitutions", none},
    {"POST", "/api/prescriptions", none},
    {"GET", "/api/prescriptions/by-customer/{customerId}", none},
    {"GET", "/api/prescriptions/{id}", none},
    {"POST", "/api/prescriptions/{id}/attach-order", none},
    // Salon and appointments
    {"GET", "/api/appointments", none},
    {"POST", "/api/appointments", cashier},
    {"GET", "/api/appointments/{id}", none},
    {"PUT", "/api/appointments/{id}", cashier},
    {"POST", "/api/appointments/{id}/reminder/notify", none},
    {"PATCH", "/api/appointments/{id}/status", none},
    {"GET", "/api/salon/calendar", none},
    {"POST", "/api/salon/calendar/check-overlap", none},
    {"POST", "/api/salon/customer-packages/{id}/decrement", none},
    {"GET", "/api/salon/customers/{customerId}/packages", none},
    {"GET", "/api/salon/packages", none},
    {"POST", "/api/salon/packages", manager},
    {"POST", "/api/salon/packages/{id}/purchase", manager},
    {"POST", "/api/salon/staff/schedules", manager},
    {"POST", "/api/salon/staff/time-off", manager},
    {"GET", "/api/salon/staff/{staffId}/schedules", none},
    // Hotel
    {"POST", "/api/hotel/folios/open", none},
    {"GET", "/api/hotel/folios/{id}", none},
    {"POST", "/api/hotel/folios/{id}/charge", none},
    {"POST", "/api/hotel/folios/{id}/payment", none},
    {"POST", "/api/hotel/folios/{id}/settle", none},
    {"GET", "/api/hotel/housekeeping", none},
    {"POST", "/api/hotel/housekeeping", none},
    {"POST", "/api/hotel/housekeeping/{id}/complete", none},
    {"POST", "/api/hotel/housekeeping/{id}/start", none},
    {"GET", "/api/hotel/rate-plans", none},
    {"POST", "/api/hotel/rate-plans", manager},
    {"GET", "/api/hotel/reservations", none},
    {"POST", "/api/hotel/reservations", none},
    {"GET", "/api/hotel/reservations/availability", none},
    {"GET", "/api/hotel/reservations/{id}", none},
    {"POST", "/api/hotel/reservations/{id}/assign-room", none},
    {"POST", "/api/hotel/reservations/{id}/status", none},
    {"GET", "/api/hotel/room-types", none},
    {"POST", "/api/hotel/room-types", manager},
    {"GET", "/api/hotel/rooms", none},
    {"POST", "/api/hotel/rooms", manager},
    {"POST", "/api/hotel/rooms/{id}/status", none},
    // Invoicing
    {"GET", "/api/invoices", none},
    {"POST", "/api/invoices", none},
    {"GET", "/api/invoices/recurring", none},
    {"POST", "/api/invoices/recurring", manager},
    {"POST", "/api/invoices/recurring/{id}/generate-now", manager},
    {"GET", "/api/invoices/reports/summary", none},
    {"GET", "/api/invoices/{id}", none},
    {"POST", "/api/invoices/{id}/mark-sent", none},
    {"POST", "/api/invoices/{id}/payments", none},
    {"POST", "/api/invoices/{id}/void", permission},
    {"POST", "/api/invoicing/balance-adjustments", manager},
    {"GET", "/api/invoicing/dashboard/phase14", none},
    {"GET", "/api/invoicing/documents", none},
    {"POST", "/api/invoicing/documents", none},
    {"GET", "/api/invoicing/documents/{id}", none},
    {"POST", "/api/invoicing/documents/{id}/approve", none},
    {"POST", "/api/invoicing/documents/{id}/convert-to-invoice", none},
    {"POST", "/api/invoicing/documents/{id}/status", none},
    {"GET", "/api/invoicing/reports/ar-aging", none},
    {"GET", "/api/invoicing/reports/customer-statement/{customerId}", none},
    // Hospital
    {"GET", "/api/hospital/admissions", none},
    {"POST", "/api/hospital/admissions", none},
    {"POST", "/api/hospital/admissions/{id}/discharge", manager},
    {"GET", "/api/hospital/billable-services", none},
    {"POST", "/api/hospital/billable-services", none},
    {"GET", "/api/hospital/clinical-orders", none},
    {"POST", "/api/hospital/clinical-orders", none},
    {"GET", "/api/hospital/clinical-tasks", none},
    {"POST", "/api/hospital/clinical-tasks", none},
    {"GET", "/api/hospital/dashboard", none},
    {"GET", "/api/hospital/discharge-bills", none},
    {"POST", "/api/hospital/discharge-bills", none},
    {"GET", "/api/hospital/encounters", none},
    {"POST", "/api/hospital/encounters", none},
    {"GET", "/api/hospital/patients", none},
    {"POST", "/api/hospital/patients", none},
    {"GET", "/api/hospital/patients/{id}", none},
    {"GET", "/api/hospital/payer-claims", none},
    {"POST", "/api/hospital/payer-claims", none},
    {"GET", "/api/hospital/privacy-audits", none},
    {"POST", "/api/hospital/privacy-audits", none},
    {"GET", "/api/hospital/queue-tokens", none},
    {"POST", "/api/hospital/queue-tokens", none},
    {"GET", "/api/hospital/service-catalog", none},
    {"POST", "/api/hospital/service-catalog", manager},
    {"GET", "/api/hospital/wards", none},
    {"POST", "/api/hospital/wards", manager},
    {"GET", "/api/hospital/wards/{id}/beds", none},
    {"POST", "/api/hospital/wards/{id}/beds", manager},
};

using RouteKey = std::tuple<std::string, std::string>;

// Every write route says whose it is: a role or a permission key in its table, or a place with
// its reason on the short list of routes open to any signed-in user. Taking a guard away from a
// row, without listing the route, fails here.
TEST(RouteTable, EveryWriteRouteIsGuardedOrListedAsOpen) {
  // Starts as the full list of open write routes and shrinks as the registry is walked, so what is
  // left at the end has no matching route. The key holds std::string copies, which makes lookups
  // compare text; bare const char* keys would compare addresses.
  std::map<RouteKey, std::string_view> open;
  for (const OpenWriteRoute& route : open_write_routes()) {
    // emplace leaves the map alone when the key is already there and returns false in .second,
    // which is how a route listed twice is noticed.
    EXPECT_TRUE(open.emplace(RouteKey{route.method, route.path}, route.reason).second)
        << "listed twice: " << route.method << " " << route.path;
    // An open route has to come with its reason, so an entry with an empty one fails even when its
    // route exists.
    EXPECT_FALSE(std::string_view(route.reason).empty()) << route.method << " " << route.path;
    // The list is for writes only. Reads are skipped by the guard rules below, so a GET entry
    // would have no effect there.
    EXPECT_STRNE(route.method, "GET") << route.path;
  }
  // Walks the real table and sorts each write route into one of two cases, guarded or listed as
  // open. Being both fails, and so does being neither.
  for (const RouteRow& row : till_routes()) {
    const std::string where = std::string(row.method) + " " + row.path;
    // Looks up and removes in one step: erase returns 1 when the route was listed and 0 when not.
    // The removal has to happen for each matched row, or the final loop would report a perfectly
    // good entry as having no route.
    const bool listed = open.erase(RouteKey{row.method, row.path}) > 0;
    // Reads may go without a guard, as GET /api/orders/{id} does, so the rules below apply to the
    // other methods only.
    if (std::string_view(row.method) == "GET") continue;
    // For example, POST /api/orders has guard none and must therefore be on the open list, while
    // PUT /api/settings has guard manager and must not be on it.
    if (row.guard == none) {
      EXPECT_TRUE(listed) << "a write route with no guard and no place on the open list: " << where;
    } else {
      EXPECT_FALSE(listed) << "guarded, yet listed as open to anyone: " << where;
    }
    // A permission guard needs a key to ask about. The null test comes first so that
    // is_permission_key is called only with a real string, and a key it does not know, such as a
    // misspelt one, fails the row.
    if (row.guard == permission) {
      EXPECT_TRUE(row.permission != nullptr && is_permission_key(row.permission)) << where;
    }
  }
  // Entries still here matched no row in the table. That happens when a route is removed or
  // renamed while its place on the open list stays behind, and a later route with the same path
  // would then inherit the exemption unnoticed.
  for (const auto& [key, reason] : open) {
    ADD_FAILURE() << "listed as open but no such route: " << std::get<0>(key) << " "
                  << std::get<1>(key);
  }
}

// Compares the registry with kExpectedRoutes in both directions: each expected row must be
// registered with the same guard, and each registered route must be expected. One direction alone
// would miss either a lost route or an added one.
TEST(RouteTable, RegistryHoldsExactlyTheRoutesWithTheirGuards) {
  std::map<RouteKey, RouteGuard> registered;
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    // On a duplicate the first row's guard stays in the map and the second is reported here, so
    // the guard comparison further down is made against the first registration.
    bool inserted = registered.emplace(RouteKey{spec->method, spec->path}, spec->guard).second;
    EXPECT_TRUE(inserted) << "registered twice: " << spec->method << " " << spec->path;
  }
  // Collects the keys of the hand-written rows for the reverse check below. Being a set, it
  // silently merges a repeated row, which is why the sizes are compared separately at the end.
  std::set<RouteKey> expected;
  for (const ExpectedRoute& route : kExpectedRoutes) {
    RouteKey key{route.method, route.path};
    expected.insert(key);
    auto found = registered.find(key);
    // A missing route is reported and skipped, because found is then the end iterator and must not
    // be dereferenced for the guard. The loop carries on, so one run lists all the missing routes.
    if (found == registered.end()) {
      ADD_FAILURE() << "not registered: " << route.method << " " << route.path;
      continue;
    }
    EXPECT_EQ(found->second, route.guard) << route.method << " " << route.path;
  }
  // The reverse direction: a route added to the registry without a row in kExpectedRoutes is named
  // here, with its method and path.
  for (const auto& [key, guard] : registered) {
    EXPECT_TRUE(expected.count(key)) << "unexpected route: " << std::get<0>(key) << " "
                                     << std::get<1>(key);
  }
  // The map holds distinct routes while std::size counts the array's rows, so a row written twice
  // in kExpectedRoutes is caught here: the array would be one longer than the map although both
  // loops above pass.
  EXPECT_EQ(registered.size(), std::size(kExpectedRoutes));
  // A fixed total, so that dropping a route from both the registry and the list still needs a
  // deliberate change to this number. Adding a route means raising it by one along with the new
  // row.
  EXPECT_EQ(std::size(kExpectedRoutes), 388u);
}

// Checks the shape of each row, which the other tests lean on: concrete_path trusts that
// parameters fill whole segments, and the write route test trusts that reads are spelled exactly
// "GET".
TEST(RouteTable, EveryRowIsWellFormed) {
  const std::set<std::string> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    std::string where = std::string(spec->method) + " " + spec->path;
    // The match is case-sensitive, so "get" fails. A misspelt read would otherwise be treated as a
    // write in the tests that compare with "GET".
    EXPECT_TRUE(methods.count(spec->method)) << where;
    EXPECT_NE(spec->handler, nullptr) << where;
    std::string_view path = spec->path;
    // The path has to start with a slash and not end with one. The trailing form matters because
    // RoutesWithoutParametersKeepTheirExactPath adds a slash and expects that to be a different
    // path.
    EXPECT_TRUE(path.starts_with("/")) << where;
    EXPECT_FALSE(path.ends_with("/")) << where;
    for (std::string_view segment : split_path_segments(path)) {
      // An empty segment would come from a doubled slash inside the template, as in "/api//users".
      EXPECT_FALSE(segment.empty()) << where;
      // Each brace is looked for separately so that a half-written parameter such as "{id" or
      // "id}" is caught as well as a misplaced pair.
      bool opens = segment.find('{') != std::string_view::npos;
      bool closes = segment.find('}') != std::string_view::npos;
      // A parameter is a whole segment; "{name}.csv" is not a template this registry reads.
      if (opens || closes) {
        // front() and back() are fine to call because a segment that contains a brace is not
        // empty. "{id}" passes, while "receipt.{format}" fails on its first character.
        EXPECT_TRUE(segment.front() == '{' && segment.back() == '}') << where;
      }
    }
    // The check runs one way: a row with the kRestaurantRouter flag must lie in one of these three
    // families, but a row in them may go without the flag. "/api/tables" is compared without a
    // closing slash because POST /api/tables is itself a route. Kitchen paths are not in this set,
    // though is_restaurant_route below does count them.
    if (spec->flags & kRestaurantRouter) {
      bool restaurant_family = path.starts_with("/api/restaurant/") ||
                               path.starts_with("/api/tables") ||
                               path.starts_with("/api/modifiers/");
      EXPECT_TRUE(restaurant_family) << where;
    }
  }
}

TEST(RouteTable, FamiliesAreInRegistryOrder) {
  // Adds up the family tables and compares the sum with the combined table, so a family left out,
  // or joined in twice, changes the total. A new family has to be added to this sum, or the sizes
  // differ.
  size_t total = system_access_routes().size() + auth_settings_routes().size() +
                 onboarding_routes().size() + catalog_routes().size() + orders_routes().size() +
                 payments_routes().size() + customer_routes().size() +
                 catalog_inventory_routes().size() +
                 sales_customer_routes().size() + industry_routes().size() +
                 industry_module_routes().size() + reports_routes().size() + sync_routes().size() +
                 fbr_routes().size();
  EXPECT_EQ(total, till_routes().size());
  // The two ends pin the order: the system access family comes first and the fiscal one last.
  // STREQ compares the characters, so it does not matter whether both tables hold the same
  // pointers.
  EXPECT_STREQ(till_routes().front().path, system_access_routes().front().path);
  EXPECT_STREQ(till_routes().back().path, fbr_routes().back().path);
}


// The route's own path: each parameter "{name}" becomes "p-name" (the conflict action must be one
// of the three actions).
std::string concrete_path(const RouteRow& spec) {
  // Rebuilds the path one segment at a time. "/api/products/{productId}/variants/{variantId}"
  // becomes "/api/products/p-productId/variants/p-variantId".
  std::string path;
  for (std::string_view segment : split_path_segments(spec.path)) {
    path += "/";
    if (segment.starts_with("{")) {
      // Drops the first and last character: "{id}" has size 4, so substr(1, 2) gives "id". This
      // depends on the closing brace being the segment's last character, which
      // EveryRowIsWellFormed checks.
      std::string name(segment.substr(1, segment.size() - 2));
      // Putting the parameter's name into its value lets the reach test tell two swapped
      // parameters apart. The "p-" prefix also keeps the value from equalling a fixed segment in
      // the same place, such as "search" beside "/api/customers/{id}".
      path += name == "action" ? "keep-local" : "p-" + name;
    } else {
      path += segment;
    }
  }
  return path;
}

// Decides which industry a test request is sent as. True means the route is tried on a restaurant
// till only; the others are also, or instead, sent as retail. It goes by path rather than by the
// kRestaurantRouter flag, and includes the kitchen family.
bool is_restaurant_route(const RouteRow& spec) {
  std::string_view path = spec.path;
  for (std::string_view prefix : {"/api/restaurant", "/api/tables", "/api/kitchen", "/api/modifiers"}) {
    // Matches either the prefix itself or the prefix followed by a slash, so "/api/tables" and
    // "/api/tables/merge" both count while a longer word such as "/api/tablesets" would not.
    if (path == prefix || path.starts_with(std::string(prefix) + "/")) return true;
  }
  return false;
}

using testing::DispatchTest;
using testing::kRestaurant;
using testing::kRetail;
using testing::recorded_calls;

// Gives the dispatch tests a suite name of their own. send, record, restore, the allow flags and
// the check counters all come from DispatchTest.
class RouteReach : public DispatchTest {};

// Swaps a recorder in for one route at a time and sends that route's concrete path. If an earlier
// or broader pattern took the request, the recorder would stay empty, so this shows that
// "/api/customers/search", for one, is not swallowed by "/api/customers/{id}".
TEST_F(RouteReach, EveryRouteReachesItsOwnHandlerWithItsParameters) {
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    std::string path = concrete_path(*spec);
    // A route outside the restaurant families must work on both kinds of till, so it is sent
    // twice; a restaurant route is sent once, as kRestaurant.
    std::vector<uint8_t> tills = {kRestaurant};
    if (!is_restaurant_route(*spec)) tills.push_back(kRetail);
    for (uint8_t industry : tills) {
      // std::to_string turns the uint8_t into digits. Streaming it directly would print it as a
      // character.
      SCOPED_TRACE(std::string(spec->method) + " " + path + " on industry " +
                   std::to_string(industry));
      // The call list outlives an iteration, so without clearing it the size check below would
      // count calls from earlier routes.
      recorded_calls().clear();
      record(spec->method, spec->path);
      ApiResponse response = send(industry, spec->method, path);
      // Restoring comes before the checks because ASSERT_EQ below leaves the test function on
      // failure. Restoring afterwards would then be skipped and the recorder left in place of the
      // real handler.
      restore(spec->method, spec->path);

      EXPECT_EQ(response.status, testing::kRecordedStatus);
      // ASSERT rather than EXPECT, since the next line reads element 0. A failure here ends the
      // whole test, so the routes after it are not tried in that run.
      ASSERT_EQ(recorded_calls().size(), 1u);
      const RouteArgs& args = recorded_calls()[0].args;
      // The fixed arguments written in the row must arrive unchanged. STREQ also accepts null
      // pointers and treats two nulls as equal, so a row that sets neither argument passes as long
      // as the handler receives null too.
      EXPECT_STREQ(args.arg, spec->arg);
      EXPECT_STREQ(args.arg2, spec->arg2);
      // Mirrors the values made by concrete_path. For "/api/sync/conflicts/{id}/{action}" the
      // handler must see id as "p-id" and action as "keep-local".
      for (const auto& [name, value] : args.params) {
        EXPECT_EQ(value, name == "action" ? "keep-local" : "p-" + std::string(name));
      }
      std::string_view templ = spec->path;
      // The loop above checks only the parameters that arrived, so a dropped one would pass it.
      // Counting the opening braces in the template gives the number that must be there: two for
      // the conflict route, none for "/api/health".
      EXPECT_EQ(args.params.size(), static_cast<size_t>(std::count(templ.begin(), templ.end(), '{')));
    }
  }
}

// Uses the handlers as registered, with no recorder, to show that a request gets past routing and
// guards. The body is not compared with any business result; only refusals and the shape of
// unfinished endpoints matter here.
TEST_F(RouteReach, EveryRouteAnswersWithoutRefusalBeforeItsHandler) {
  // The real handlers: built ones answer, the others answer 501 through the standard envelope.
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    std::string path = concrete_path(*spec);
    // One industry is enough here, since the reach test above already sends the shared routes as
    // both.
    uint8_t industry = is_restaurant_route(*spec) ? kRestaurant : kRetail;
    ApiResponse response = send(industry, spec->method, path);
    SCOPED_TRACE(std::string(spec->method) + " " + path);
    // An empty 404 is a handler's own answer for an id it does not know; so is a 404 whose error
    // code or text says what was not found ("Appointment not found").
    if (!response.body.empty() && response.body.find("_not_found\"") == std::string::npos &&
        response.body.find(" not found\"") == std::string::npos) {
      EXPECT_NE(response.status, 404);
    }
    // The guards are left at the fixture's own settings, so a 403 means the request was refused
    // where it should have got through.
    EXPECT_NE(response.status, 403);
    // Server error codes up to 599 are accepted because handlers that are not ported answer 501.
    EXPECT_LT(response.status, 600);
    // Comparing the handler's address picks out the rows that still point at the shared
    // placeholder. Once a row gets a handler of its own, these two expectations no longer apply to
    // it.
    if (spec->handler == &not_ported) {
      EXPECT_EQ(response.status, 501);
      EXPECT_NE(response.body.find("\"native_api_endpoint_not_ported\""), std::string::npos);
    }
  }
}

// Sends each guarded route with the roles refused and expects a 403 without the handler being
// called. The counters then show that the refusals came from the right kind of check, since a
// route tested with the wrong guard would still answer 403.
TEST_F(RouteReach, GuardRunsBeforeEveryGuardedHandler) {
  // These three must be off before the first send. Rows guarded by permission or
  // owner_after_onboarding are expected to be refused under the same settings.
  allow_manager = false;
  allow_owner = false;
  allow_cashier = false;
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    // Unguarded rows have nothing to refuse, and leaving them out keeps the counters equal to the
    // number of guarded rows.
    if (spec->guard == none) continue;
    SCOPED_TRACE(std::string(spec->method) + " " + spec->path);
    recorded_calls().clear();
    record(spec->method, spec->path);
    uint8_t industry = is_restaurant_route(*spec) ? kRestaurant : kRetail;
    ApiResponse response = send(industry, spec->method, concrete_path(*spec));
    restore(spec->method, spec->path);
    EXPECT_EQ(response.status, 403);
    // The status shows a refusal; the empty list shows that it came before the handler, so no work
    // was done for a caller who was not allowed.
    EXPECT_TRUE(recorded_calls().empty());
  }
  // Manager checks have only a lower bound, so a new manager route leaves this line alone. The
  // other counts are exact: each guarded route is sent once and checked once, so they equal the
  // rows with that guard in kExpectedRoutes, namely 2 owner, 17 owner_after_onboarding, 64
  // permission and 5 cashier. Changing one of those guards means changing its number here as well.
  EXPECT_GT(manager_checks, 0);
  EXPECT_EQ(owner_checks, 2);  // factory reset and the module choice
  EXPECT_EQ(onboarding_owner_checks, 17);  // binding an existing tenant among them
  // void (of a sale or an invoice), return, cash movement, stock, product, transfer, catalog
  // structure and purchasing changes,
  // stocktakes, reorder suggestions and recalls, a new promotion, the sales figures and generated
  // reports, the payment lists, the product receipts and stock movement histories, a forced sync
  // cycle, a batch of new products, the drawer opened on request, a gift card redeemed outside a
  // sale, the back office's stock records (wastage, reservations and their release, supplier
  // items, reorder suggestions), the add-ons and menu boards, and the loyalty rules, tiers and
  // campaigns
  EXPECT_EQ(permission_checks, 64);
  // a register session opened and closed and its closing note, a salon booking made and changed
  EXPECT_EQ(cashier_checks, 5);
}

TEST_F(RouteReach, RoutesWithoutParametersKeepTheirExactPath) {
  // A trailing "/" is a different path, except for the three routes also matched by segments.
  const std::set<RouteKey> also_pattern = {{"PUT", "/api/categories/reorder"},
                                           {"PUT", "/api/products/reorder"},
                                           {"POST", "/api/payments/settlements"}};
  for (const RouteRow& row : till_routes()) {
    const RouteRow* spec = &row;
    // Templates with parameters are left out, because the request below is built from the template
    // text itself and would carry the braces.
    if (std::string_view(spec->path).find('{') != std::string_view::npos) continue;
    SCOPED_TRACE(std::string(spec->method) + " " + spec->path + "/");
    recorded_calls().clear();
    record(spec->method, spec->path);
    uint8_t industry = is_restaurant_route(*spec) ? kRestaurant : kRetail;
    // The status is not looked at. GET "/api/health/", for instance, may be answered in whatever
    // way the dispatcher chooses, so long as the handler of "/api/health" is not called.
    send(industry, spec->method, std::string(spec->path) + "/");
    restore(spec->method, spec->path);
    // Only this row's handler was swapped for the recorder, so a request taken by a different
    // route also counts as not reached.
    bool reached = !recorded_calls().empty();
    // Holds both ways: the three listed routes must be reached with the extra slash, and the
    // others must not. A route that starts or stops being matched by segments needs its entry in
    // also_pattern changed.
    EXPECT_EQ(reached, also_pattern.count({spec->method, spec->path}) == 1);
  }
}

}  // namespace
}  // namespace pos
