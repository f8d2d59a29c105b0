// The customer routes that are built; loyalty, store credit, notes, tags, consents, the profile
// and the CRM export still answer 501 from core/api_runtime/route_tables/route_table_sales.cpp.
#include "core/api_runtime/customers/customer_routes.h"

#include "core/api_runtime/customers/customers.h"

namespace pos {
namespace {

// The fixed paths (search, phone) win over {id} wherever they meet in the dispatcher.
constexpr RouteRow kRoutes[] = {
    {"POST", "/api/customers", create_customer},
    {"GET", "/api/customers/phone/{phone}", get_customer_by_phone},
    {"GET", "/api/customers/search", search_customers},
    {"GET", "/api/customers/{id}", get_customer},
    {"PUT", "/api/customers/{id}", update_customer},
    {"GET", "/api/customers/{id}/orders", list_customer_orders},
};

}  // namespace

std::span<const RouteRow> customer_routes() { return kRoutes; }

}  // namespace pos
