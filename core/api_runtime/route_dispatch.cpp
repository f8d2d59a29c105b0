/*
 * Finds the handler for an API request and runs the checks that stand before it. On construction
 * the route rows are compiled into an index: hash maps keyed by method and path for fixed routes,
 * sorted pattern lists for templates with parameters, a separate map and list for restaurant rows,
 * and one slot for the sync conflict route. A request enters through route_request, which answers
 * preflights, refuses unregistered paths, asks the access check and then picks the restaurant
 * router or the main dispatcher by industry; the restaurant router falls back to the main
 * dispatcher when none of its own rows match. The chosen row's guard runs before its handler, and
 * the finished answer decides whether the sync is woken. The dispatch methods read the index
 * without changing it.
 */
#include "core/api_runtime/route_dispatch.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/path_params.h"
#include "core/api_runtime/request_pipeline.h"
#include "core/base/till_codes.h"

namespace pos {
namespace {

// For any other industry the main dispatcher refuses paths under these prefixes before it looks up
// a route, so a row placed here can be answered for restaurants only.
constexpr std::array<std::string_view, 4> kRestaurantPrefixes = {"/api/restaurant", "/api/tables",
                                                                 "/api/kitchen", "/api/modifiers"};

// The trailing slash is part of the prefix, so what follows it starts directly with the conflict
// id.
constexpr std::string_view kSyncConflictPrefix = "/api/sync/conflicts/";
// The text after the last slash must equal one of these exactly, without decoding. Any other
// ending leaves the request to the ordinary lookups.
constexpr std::array<std::string_view, 3> kSyncConflictActions = {"keep-cloud", "keep-local",
                                                                  "ignore"};

// The pattern sub-routers, tried in this order. Each owns the parameter routes under its path
// prefixes; the longest prefix decides where a route belongs.
enum SubRouter : int {
  kUserPaths,             // route_user_paths
  kCatalogPaths,          // route_catalog_paths
  kOrderCustomerPaths,    // route_order_customer_paths
  kGiftCardPaths,         // route_gift_card_paths
  kIndustryPaths,         // route_industry_paths
  kHospitalReportPaths,   // route_hospital_report_paths
  kPaymentPaths,          // route_payment_paths
  kOnboardingDraftPaths,  // route_onboarding_draft_paths
  // Gives the size of Index::sub_routers, so it must stay last and the values before it must run
  // from 0 without gaps.
  kSubRouterCount,
};

// Each prefix ends in a slash, so a template needs something after the collection name to belong
// here. No entry is currently a prefix of another; the longest-match rule starts to matter once a
// nested prefix is added, and it keeps the order of the entries irrelevant.
constexpr std::pair<std::string_view, SubRouter> kSubRouterPrefixes[] = {
    {"/api/users/", kUserPaths},
    {"/api/auth/", kUserPaths},
    {"/api/categories/", kCatalogPaths},
    {"/api/products/", kCatalogPaths},
    {"/api/variants/", kCatalogPaths},
    {"/api/inventory/", kCatalogPaths},
    {"/api/restaurant/menu-boards/", kCatalogPaths},
    {"/api/orders/", kOrderCustomerPaths},
    {"/api/customers/", kOrderCustomerPaths},
    {"/api/returns/", kOrderCustomerPaths},
    {"/api/suspendedcarts/", kOrderCustomerPaths},
    {"/api/registersessions/", kOrderCustomerPaths},
    {"/api/campaigns/", kOrderCustomerPaths},
    {"/api/loyalty/", kOrderCustomerPaths},
    {"/api/notifications/", kOrderCustomerPaths},
    {"/api/fbr/returns/", kOrderCustomerPaths},
    {"/api/gift-cards/", kGiftCardPaths},
    {"/api/purchasing/", kGiftCardPaths},
    {"/api/hotel/", kIndustryPaths},
    {"/api/salon/", kIndustryPaths},
    {"/api/pharmacy/", kIndustryPaths},
    {"/api/invoices/", kIndustryPaths},
    {"/api/invoicing/", kIndustryPaths},
    {"/api/appointments/", kIndustryPaths},
    {"/api/prescriptions/", kIndustryPaths},
    {"/api/batches/", kIndustryPaths},
    {"/api/tables/", kIndustryPaths},
    {"/api/kitchen/", kIndustryPaths},
    {"/api/modifiers/", kIndustryPaths},
    {"/api/restaurant/floor-areas/", kIndustryPaths},
    {"/api/fbr/orders/", kIndustryPaths},
    {"/api/hospital/", kHospitalReportPaths},
    {"/api/onboarding/tenants/", kHospitalReportPaths},
    {"/api/reports/", kHospitalReportPaths},
    {"/api/payments/", kPaymentPaths},
    {"/api/onboarding/draft/", kOnboardingDraftPaths},
};

// Scans the whole table and keeps the longest prefix seen so far. "/api/users/{id}" starts with
// the 11 characters of "/api/users/" and gives kUserPaths, while "/api/users" lacks the final
// slash and gives nothing.
std::optional<SubRouter> sub_router_of(std::string_view path_template) {
  std::optional<SubRouter> found;
  size_t found_length = 0;
  for (const auto& [prefix, router] : kSubRouterPrefixes) {
    if (path_template.starts_with(prefix) && prefix.size() > found_length) {
      found = router;
      found_length = prefix.size();
    }
  }
  return found;
}

// The size test comes first because front() and back() must not be called on an empty segment.
// Braces have to enclose the whole segment: "{id}.csv" counts as a literal.
bool is_parameter(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// One table row prepared for matching.
struct CompiledRoute {
  // Borrowed from the dispatcher's row vector, which therefore must not grow, shrink or be
  // reordered once the index is built.
  const RouteRow* spec;
  std::vector<std::string_view> segments;  // of the template
  bool has_parameters = false;

  // Literals are compared with the path segments as they arrive, before percent-decoding, so an
  // encoded spelling of a literal does not match. The equal segment count established here is what
  // lets answer_route use one index for both lists.
  bool matches(std::string_view method, const std::vector<std::string_view>& path_segments) const {
    if (method != spec->method || path_segments.size() != segments.size()) return false;
    for (size_t i = 0; i < segments.size(); ++i) {
      if (!is_parameter(segments[i]) && segments[i] != path_segments[i]) return false;
    }
    return true;
  }
};

// Within one router a literal segment wins over a parameter at the first place they differ, so
// GET /api/products/barcode/components is a barcode lookup, not the components of "barcode".
// Routes of different lengths never match the same path; ordering by length first keeps this a
// strict weak order.
bool literal_first(const CompiledRoute* a, const CompiledRoute* b) {
  if (a->segments.size() != b->segments.size()) return a->segments.size() < b->segments.size();
  for (size_t i = 0; i < a->segments.size(); ++i) {
    bool a_param = is_parameter(a->segments[i]);
    bool b_param = is_parameter(b->segments[i]);
    if (a_param != b_param) return !a_param;
  }
  // Routes with parameters in the same places count as equal even when their literals differ. The
  // stable sort then leaves them in table order, so of two rows that fit the same path the earlier
  // one wins.
  return false;
}

// Building and looking up both go through this function, so the two sides agree on the form, such
// as "GET /api/health". Since the method is part of the key, one path can have a different row for
// each method.
std::string exact_key(std::string_view method, std::string_view path) {
  std::string key;
  key.reserve(method.size() + 1 + path.size());
  key.append(method).append(" ").append(path);
  return key;
}

}  // namespace

struct Dispatcher::Index {
  std::deque<CompiledRoute> routes;  // stable addresses for the lookups below
  // Holds only routes without parameters; answer_route relies on that, because a hit here comes
  // with no split path segments.
  std::unordered_map<std::string, CompiledRoute*> exact;
  // One list for each SubRouter value, sorted so that the first match is the right one.
  std::array<std::vector<CompiledRoute*>, kSubRouterCount> sub_routers;
  // Restaurant rows live apart from the main maps and are consulted first when the industry is
  // restaurant, so they can override a main row with the same method and path.
  std::unordered_map<std::string, CompiledRoute*> restaurant_exact;
  std::vector<CompiledRoute*> restaurant_patterns;
  // Stays null when no row carries kSyncConflictMatcher, and the dispatcher then skips that match.
  // If several rows carry it, the last one is used.
  CompiledRoute* sync_conflict = nullptr;
};

namespace {

// Sorts each row into its lookups by its flags. The index keeps pointers to the rows, so `rows`
// must outlive it.
void build_route_index(const std::vector<RouteRow>& rows, Dispatcher::Index& index) {
  for (const RouteRow& row : rows) {
    CompiledRoute& route = index.routes.emplace_back();
    route.spec = &row;
    route.segments = split_path_segments(row.path);
    route.has_parameters = std::any_of(route.segments.begin(), route.segments.end(), is_parameter);

    // This flag is tested first, and such a row enters no other lookup: its template is never
    // matched segment by segment, and match_sync_conflict decides instead.
    if (row.flags & kSyncConflictMatcher) {
      index.sync_conflict = &route;
    } else if (row.flags & kRestaurantRouter) {
      if (route.has_parameters) {
        index.restaurant_patterns.push_back(&route);
      } else {
        // emplace leaves an existing entry alone, so of two rows with the same method and path the
        // first one answers.
        index.restaurant_exact.emplace(exact_key(row.method, row.path), &route);
      }
    } else {
      // A fixed row with kAlsoPattern lands in both places. The pattern lists are searched only
      // after the exact key has missed.
      if (!route.has_parameters) index.exact.emplace(exact_key(row.method, row.path), &route);
      if (route.has_parameters || (row.flags & kAlsoPattern)) {
        // A parameter route outside every router's prefixes is unreachable; the route table
        // tests find it.
        if (auto router = sub_router_of(row.path)) index.sub_routers[*router].push_back(&route);
      }
    }
  }
  // Sorting has to wait until the rows are all in their lists, since the lookups take the first
  // match and do not compare candidates.
  for (auto& routes : index.sub_routers)
    std::stable_sort(routes.begin(), routes.end(), literal_first);
  std::stable_sort(index.restaurant_patterns.begin(), index.restaurant_patterns.end(),
                   literal_first);
}

// Needs the finished answer, because a refused or failed write must not wake the sync. Without a
// schedule_sync callback nothing happens.
void wake_sync_after_write(const DispatchChecks& checks, const ApiRequest& request,
                           const ApiResponse& response, const ApiState& state) {
  if (checks.schedule_sync && is_sync_trigger_request(request, response)) {
    checks.schedule_sync(state);
  }
}

// Maps the row's guard to the callback that decides it. A callback left unset allows the call, as
// RouteGuard::none does, and an error it returns becomes the answer to the request.
Status run_guard(const DispatchChecks& checks, const RouteRow& row, const ApiState& state,
                 const ApiRequest& request) {
  switch (row.guard) {
    case RouteGuard::none:
      return {};
    case RouteGuard::manager:
      return checks.manager_guard ? checks.manager_guard(state) : Status{};
    case RouteGuard::owner:
      return checks.owner_guard ? checks.owner_guard(state) : Status{};
    case RouteGuard::owner_after_onboarding:
      return checks.owner_after_onboarding_guard
                 ? checks.owner_after_onboarding_guard(state, request)
                 : Status{};
    case RouteGuard::cashier:
      return checks.cashier_guard ? checks.cashier_guard(state) : Status{};
    case RouteGuard::permission:
      // A row without a permission name passes an empty text, so the callback does not receive a
      // null pointer.
      return checks.permission_guard
                 ? checks.permission_guard(state, row.permission ? row.permission : "")
                 : Status{};
  }
  return {};
}

// Carries no CORS headers itself; build_http_response adds them when the origin was accepted.
ApiResponse preflight_response() {
  ApiResponse response;
  response.status = 204;
  return response;
}

std::string industry_text(const ApiState& state) {
  return std::to_string(static_cast<int>(state.industry_code));
}

// Used when the path is under no registered prefix. A registered path without a matching route
// gets not_ported_response instead.
ApiResponse unregistered_route_response(const ApiRequest& request, const ApiState& state) {
  return error_response(
      403, "desktop_route_not_allowed",
      "Route " + request.path + " is not enabled for industry code " + industry_text(state) + ".");
}

// A prefix counts only when the path ends there or goes on with a slash. "/api/tables/7" has "/"
// at index 11, right after "/api/tables", and is accepted; "/api/tablesets" has "e" there and is
// not.
bool is_restaurant_path(std::string_view path) {
  for (std::string_view prefix : kRestaurantPrefixes) {
    if (path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      return true;
    }
  }
  return false;
}

// Runs the guard, then the route's own preparation, then the handler with its decoded
// parameters. Parameters are decoded only once the guard has allowed the call.
ApiResponse answer_route(const DispatchChecks& checks, const CompiledRoute& route,
                         const std::vector<std::string_view>& path_segments,
                         const ApiRequest& request, const ApiState& state) {
  const RouteRow& spec = *route.spec;
  if (Status allowed = run_guard(checks, spec, state, request); !allowed) {
    return error_response(allowed.error());
  }
  // Placed after the guard so that a refused caller does not set off the schema preparation, and
  // before the handler, which does not run if the preparation fails.
  if ((spec.flags & kEnsureFloorAreaSchema) && checks.prepare_floor_areas) {
    if (Status ready = checks.prepare_floor_areas(state); !ready) {
      return error_response(500, "floor_area_schema_failed", ready.error().message);
    }
  }
  RouteArgs args;
  args.arg = spec.arg;
  args.arg2 = spec.arg2;
  // After an exact hit path_segments is empty, so it may be indexed only for routes with
  // parameters; those come from the pattern lists, where matches() has already compared the
  // lengths.
  if (route.has_parameters) {
    for (size_t i = 0; i < route.segments.size(); ++i) {
      std::string_view segment = route.segments[i];
      if (!is_parameter(segment)) continue;
      // Cuts the braces off the name, so "{id}" gives substr(1, 2), which is "id". Parameters are
      // added in template order.
      args.params.emplace_back(segment.substr(1, segment.size() - 2),
                               decode_path_segment(path_segments[i]));
    }
    // Only the last parameter loses the suffix, and only after decoding: "march.csv" shrinks from
    // 9 to 5 characters, "march". The match is case-sensitive, and a value that is just ".csv"
    // becomes empty.
    if ((spec.flags & kStripCsvSuffix) && !args.params.empty()) {
      std::string& last = args.params.back().second;
      if (last.ends_with(".csv")) last.resize(last.size() - 4);
    }
  }
  return spec.handler(state, request, args);
}

// POST /api/sync/conflicts/{id}/{action}: the id is everything up to the last "/" and may itself
// hold "/", literally or as %2F, so this route cannot be matched segment by segment. True when
// the request is that route; `args` then holds its decoded id and action.
bool match_sync_conflict(const ApiRequest& request, RouteArgs& args) {
  if (request.method != "POST") return false;
  std::string_view path = request.path;
  if (!path.starts_with(kSyncConflictPrefix)) return false;
  std::string_view rest = path.substr(kSyncConflictPrefix.size());
  // Searching from the end lets the id keep its own slashes: for "a/b/keep-local" the last slash
  // is at 3, giving the id "a/b" and the action "keep-local".
  size_t slash = rest.rfind('/');
  // A slash at 0 would mean an empty id, and no slash at all means there is no action.
  if (slash == std::string_view::npos || slash == 0) return false;
  std::string_view action = rest.substr(slash + 1);
  if (std::find(kSyncConflictActions.begin(), kSyncConflictActions.end(), action) ==
      kSyncConflictActions.end()) {
    return false;
  }
  // An id that cannot be decoded makes this no match rather than an error, and the request goes on
  // to the ordinary lookups.
  std::optional<std::string> id = percent_decode_utf8(rest.substr(0, slash));
  if (!id) return false;
  // `args` is filled only after the last test has passed, so a false result leaves it as it was.
  args.params.emplace_back("id", std::move(*id));
  args.params.emplace_back("action", std::string(action));
  return true;
}

}  // namespace

// Built once on first use and returned by reference. The entries have no trailing slash because
// is_registered_route checks the boundary itself. Requests are tested against
// state.route_prefixes, not directly against this list.
const std::vector<std::string>& registered_route_prefixes() {
  static const std::vector<std::string> prefixes = {
      "/health",
      "/api/health",
      "/api/meta",
      "/api/auth",
      "/api/users",
      "/api/terminals",
      "/api/sync",
      "/api/hardware",
      "/api/customers",
      "/api/categories",
      "/api/products",
      "/api/variants",
      "/api/fxrates",
      "/api/inventory",
      "/api/registersessions",
      "/api/orders",
      "/api/fbr",
      "/api/suspendedcarts",
      "/api/returns",
      "/api/gift-cards",
      "/api/giftcards",
      "/api/promotions",
      "/api/purchasing",
      "/api/settings",
      "/api/reports",
      "/api/audit",
      "/api/payments",
      "/api/onboarding",
      "/api/system",
      "/api/images",
      "/api/restaurant",
      "/api/tables",
      "/api/kitchen",
      "/api/modifiers",
      "/api/orderpad",
      "/api/pharmacy",
      "/api/prescriptions",
      "/api/batches",
      "/api/salon",
      "/api/appointments",
      "/api/hotel",
      "/api/invoicing",
      "/api/invoices",
      "/api/hospital",
      "/api/campaigns",
      "/api/loyalty",
      "/api/notifications",
  };
  return prefixes;
}

bool is_registered_route(std::string_view path, const std::vector<std::string>& prefixes) {
  // Health paths pass whatever the prefix list holds, even when it is empty.
  if (path.starts_with("/api/health")) return true;
  for (const std::string& prefix : prefixes) {
    if (path.starts_with(prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/')) {
      return true;
    }
  }
  return false;
}

Dispatcher::Dispatcher(std::vector<RouteRow> routes, DispatchChecks checks)
    : routes_(std::move(routes)), checks_(std::move(checks)), index_(std::make_unique<Index>()) {
  // Compiles from the member, not from the `routes` parameter, which has been moved from and would
  // not live long enough for the pointers in the index.
  build_route_index(routes_, *index_);
}

// Defined here because destroying the unique_ptr needs the complete Index type, which is known
// only in this source.
Dispatcher::~Dispatcher() = default;

// Of the dispatch methods this is the one that runs access_check. The restaurant router and
// dispatch_api_request repeat the OPTIONS and prefix tests but not that check, so their callers
// must have dealt with it.
ApiResponse Dispatcher::route_request(const ApiRequest& request, const ApiState& state,
                                      const RequestCredentials& credentials) const {
  // Preflights and paths outside the API get their fixed answers before anyone is asked to log in.
  if (request.method == "OPTIONS") return preflight_response();
  if (!is_registered_route(request.path, state.route_prefixes)) {
    return unregistered_route_response(request, state);
  }
  if (checks_.access_check) {
    if (Status allowed = checks_.access_check(state, request, credentials); !allowed) {
      return error_response(allowed.error());
    }
  }
  if (state.industry_code == kRestaurantIndustry)
    return route_restaurant_request(request, state);
  return dispatch_registered_request(request, state);
}

ApiResponse Dispatcher::route_restaurant_request(const ApiRequest& request,
                                                 const ApiState& state) const {
  if (request.method == "OPTIONS") return preflight_response();
  if (!is_registered_route(request.path, state.route_prefixes)) {
    return unregistered_route_response(request, state);
  }
  const CompiledRoute* route = nullptr;
  // Holds views into request.path and stays empty after an exact hit. It is declared out here
  // because answer_route reads the segments later.
  std::vector<std::string_view> segments;
  if (auto found = index_->restaurant_exact.find(exact_key(request.method, request.path));
      found != index_->restaurant_exact.end()) {
    route = found->second;
  } else {
    segments = split_path_segments(request.path);
    // The list is sorted with literals first, so the search can stop at the first match.
    for (const CompiledRoute* candidate : index_->restaurant_patterns) {
      if (candidate->matches(request.method, segments)) {
        route = candidate;
        break;
      }
    }
  }
  if (route != nullptr) {
    ApiResponse response = answer_route(checks_, *route, segments, request, state);
    // kNoSyncWake has an effect for restaurant rows only; the main dispatcher does not look at it.
    if (!(route->spec->flags & kNoSyncWake)) {
      wake_sync_after_write(checks_, request, response, state);
    }
    return response;
  }
  // Every answer handed back by the main dispatcher is checked again: a resolved sync conflict
  // (which the main dispatcher returns without waking) wakes the sync here, and a second wake
  // for an ordinary write only renews the same request.
  ApiResponse response = dispatch_registered_request(request, state);
  wake_sync_after_write(checks_, request, response, state);
  return response;
}

// Goes straight to the main dispatcher, without consulting the restaurant rows even when the
// industry is restaurant.
ApiResponse Dispatcher::dispatch_api_request(const ApiRequest& request,
                                             const ApiState& state) const {
  if (request.method == "OPTIONS") return preflight_response();
  if (!is_registered_route(request.path, state.route_prefixes)) {
    return unregistered_route_response(request, state);
  }
  return dispatch_registered_request(request, state);
}

// Expects the OPTIONS and prefix tests to be done already. The order is the restaurant refusal,
// the sync conflict route, the exact map, the pattern lists and last the not-ported answer.
ApiResponse Dispatcher::dispatch_registered_request(const ApiRequest& request,
                                                    const ApiState& state) const {
  if (state.industry_code != kRestaurantIndustry && is_restaurant_path(request.path)) {
    return error_response(403, "desktop_route_not_allowed",
                          "Route " + request.path +
                              " is restaurant-only and is not enabled for industry code " +
                              industry_text(state) + ".");
  }
  // Tried before the other lookups because the id may contain slashes, which would give the path a
  // varying number of segments. This branch calls the guard and handler itself, so the row's arg,
  // arg2 and remaining flags are not applied.
  if (RouteArgs args; index_->sync_conflict != nullptr && match_sync_conflict(request, args)) {
    const RouteRow& row = *index_->sync_conflict->spec;
    if (Status allowed = run_guard(checks_, row, state, request); !allowed) {
      return error_response(allowed.error());
    }
    return row.handler(state, request, args);
  }

  ApiResponse response;
  std::vector<std::string_view> segments;
  if (auto found = index_->exact.find(exact_key(request.method, request.path));
      found != index_->exact.end()) {
    response = answer_route(checks_, *found->second, segments, request, state);
  } else {
    segments = split_path_segments(request.path);
    const CompiledRoute* route = nullptr;
    // Lists are searched in SubRouter order and the first match ends the search; literals win over
    // parameters only within one list.
    for (const auto& routes : index_->sub_routers) {
      for (const CompiledRoute* candidate : routes) {
        if (candidate->matches(request.method, segments)) {
          route = candidate;
          break;
        }
      }
      if (route != nullptr) break;
    }
    // A known path called with a method it has no row for ends up here too, since both lookups
    // compare the method.
    response = route != nullptr ? answer_route(checks_, *route, segments, request, state)
                                : not_ported_response(request.path);
  }
  wake_sync_after_write(checks_, request, response, state);
  return response;
}

// The returned function shares ownership of the dispatcher, so the index lives as long as any copy
// of the function does. `dispatcher` must not be null, because it is dereferenced on each call.
std::function<ApiResponse(const ApiRequest&, const ApiState&, const RequestCredentials&)>
dispatch_through(std::shared_ptr<const Dispatcher> dispatcher) {
  return [dispatcher = std::move(dispatcher)](const ApiRequest& request, const ApiState& state,
                                              const RequestCredentials& credentials) {
    return dispatcher->route_request(request, state, credentials);
  };
}

}  // namespace pos
