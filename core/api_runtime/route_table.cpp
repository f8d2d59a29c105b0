#include "core/api_runtime/route_table.h"

#include "core/api_runtime/api_response.h"

namespace pos {

const std::string& RouteArgs::param(std::string_view name) const {
  static const std::string kAbsent;
  for (const auto& [param_name, value] : params) {
    if (param_name == name) return value;
  }
  return kAbsent;
}

ApiResponse not_ported(const ApiState&, const ApiRequest& request, const RouteArgs&) {
  return not_ported_response(request.path);
}

const std::vector<const RouteSpec*>& all_routes() {
  static const std::vector<const RouteSpec*> routes = [] {
    std::vector<const RouteSpec*> list;
    for (auto family : {system_access_routes(), catalog_inventory_routes(), sales_customer_routes(),
                        industry_module_routes()}) {
      for (const RouteSpec& spec : family) list.push_back(&spec);
    }
    return list;
  }();
  return routes;
}

}  // namespace pos
