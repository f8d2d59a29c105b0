// The customer routes: records, notes, tags, consents, the profile and the CRM export, loyalty
// points and store credit, and the outbound notification queue with the salon's reminders.
#include "core/api_runtime/customers/customer_routes.h"

#include "core/api_runtime/customers/customer_balances.h"
#include "core/api_runtime/customers/customer_relations.h"
#include "core/api_runtime/customers/customers.h"
#include "core/api_runtime/customers/outbound_notifications.h"

namespace pos {
namespace {

using enum RouteGuard;

// The fixed paths (export, loyalty, search, phone) win over {id} wherever they meet in the
// dispatcher. Points and store credit are value the customer spends: only a manager moves them by
// hand.
constexpr RouteRow kRoutes[] = {
    {"POST", "/api/customers", create_customer},
    {"GET", "/api/customers/export/crm.csv", export_customers_crm_csv, manager},
    {"POST", "/api/customers/loyalty/redeem", redeem_loyalty_points, manager},
    {"GET", "/api/customers/phone/{phone}", get_customer_by_phone},
    {"GET", "/api/customers/search", search_customers},
    {"GET", "/api/customers/{id}", get_customer},
    {"PUT", "/api/customers/{id}", update_customer},
    {"POST", "/api/customers/{id}/consents", save_customer_consents},
    {"POST", "/api/customers/{id}/loyalty/add", adjust_customer_loyalty_points, manager},
    {"POST", "/api/customers/{id}/notes", add_customer_note},
    {"GET", "/api/customers/{id}/orders", list_customer_orders},
    {"GET", "/api/customers/{id}/profile", get_customer_profile},
    {"GET", "/api/customers/{id}/store-credit", get_customer_store_credit},
    {"POST", "/api/customers/{id}/store-credit", adjust_store_credit, manager},
    {"POST", "/api/customers/{id}/tags", update_customer_tags},
    // Notifications
    {"GET", "/api/notifications/outbound", list_outbound_notifications},
    {"POST", "/api/notifications/outbound", enqueue_outbound_notification},
    {"POST", "/api/notifications/outbound/{id}/status", update_notification_status},
    {"POST", "/api/appointments/{id}/reminder/notify", enqueue_appointment_reminder},
};

}  // namespace

std::span<const RouteRow> customer_routes() { return kRoutes; }

}  // namespace pos
