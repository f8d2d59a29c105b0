/*
 * Wires the till together: it joins the route families into one table, pairs that table with the
 * access checks to make the dispatcher, and fills the hook structs through which sales, the LAN
 * listener and the sync engine call into other modules. Most of it is plain assignment of
 * functions to fields, so the modules meet here. The sync runtime sits at the end of the chain,
 * since it is built from the LAN route hooks and the consensus hooks.
 */
#include "desktop/till_routes.h"

#include <span>

#include "core/api_runtime/auth_settings/identity/access_control.h"
#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/auth_settings/auth_routes.h"
#include "core/api_runtime/auth_settings/desktop_settings_writer.h"
#include "core/api_runtime/catalog/catalog_routes.h"
#include "core/api_runtime/customers/customer_routes.h"
#include "core/api_runtime/industry/industry_routes.h"
#include "core/api_runtime/orders/orders_routes.h"
#include "core/api_runtime/payments/payments_routes.h"
#include "core/api_runtime/reports/reports_routes.h"
#include "core/api_runtime/route_tables/route_tables.h"
#include "core/desktop_fbr/submission/fbr_pending_queue.h"
#include "core/desktop_fbr/submission/fbr_routes.h"
#include "core/desktop_fbr/submission/fbr_submission.h"
#include "core/lan/consensus/branch_leader_calls.h"
#include "core/lan/consensus/consensus_dispatch.h"
#include "core/lan/consensus/consensus_runtime.h"
#include "core/lan/consensus/consensus_thread.h"
#include "core/lan/consensus/lan_leader_actions.h"
#include "core/lan/consensus/receipt_lease_refill.h"
#include "core/lan/consensus/log_stream_batch.h"
#include "core/lan/consensus/shared_config_publisher.h"
#include "core/lan/leases/lan_sync_services.h"
#include "core/lan/leases/sale_lan_answers.h"
#include "core/lan/status/lan_status.h"
#include "core/lan/status/lan_summary.h"
#include "core/api_runtime/industry/record_upsert.h"
#include "core/local_db/floor_area_schema.h"
#include "core/onboarding/governance_policy.h"
#include "core/onboarding/onboarding_access.h"
#include "core/onboarding/onboarding_routes.h"
#include "core/onboarding/sync_cloud_session.h"
#include "core/sync/sync_routes.h"
#include "core/onboarding/runtime_config.h"
#include "core/onboarding/tenant_modules.h"
#include "core/sync/sync_runtime.h"
#include "core/sync/sync_trigger.h"

namespace pos {

const std::vector<RouteRow>& till_routes() {
  // Filled on the first call and then kept for the life of the program. C++ runs this initialiser
  // once even if several threads arrive together, and each caller gets a reference to the same
  // vector.
  static const std::vector<RouteRow> routes = [] {
    // A new route family adds its table here.
    const std::span<const RouteRow> families[] = {
        system_access_routes(),     auth_settings_routes(),  onboarding_routes(),
        catalog_routes(),           orders_routes(),         payments_routes(),
        customer_routes(),
        catalog_inventory_routes(), sales_customer_routes(), industry_routes(),
        industry_module_routes(),   reports_routes(),        sync_routes(),
        fbr_routes(),
    };
    // The rows are copied out of the families' spans, so the finished table is one contiguous
    // vector in the order of the array above.
    std::vector<RouteRow> rows;
    for (std::span<const RouteRow> family : families) {
      rows.insert(rows.end(), family.begin(), family.end());
    }
    return rows;
  }();
  return routes;
}

DispatchChecks till_dispatch_checks() {
  DispatchChecks checks;
  checks.access_check = check_request_access;
  checks.manager_guard = require_manager;
  checks.owner_guard = require_owner;
  checks.owner_after_onboarding_guard = require_owner_after_onboarding;
  checks.permission_guard = require_permission;
  checks.cashier_guard = require_cashier;
  checks.schedule_sync = schedule_sync_soon;
  // Wrapped because the schema function wants the data directory alone, while the check is called
  // with the whole state.
  checks.prepare_floor_areas = [](const ApiState& state) {
    return ensure_floor_area_schema(state.data_dir);
  };
  return checks;
}

std::shared_ptr<const Dispatcher> make_till_dispatcher() {
  // Each call makes a new dispatcher, so callers that should share one must pass the pointer
  // around. It is const, so no holder can change it through that pointer.
  return std::make_shared<const Dispatcher>(till_routes(), till_dispatch_checks());
}

SaleServices till_sale_services() {
  SaleServices services;
  // The lease refill given to the sale answers here is the same function that the consensus hooks
  // carry below, so both paths refill in one way.
  services.lan = std::make_shared<const SaleLanAnswers>(lan_sale_answers(refill_receipt_lease));
  services.fiscal = std::make_shared<const FiscalOrderServices>(fiscal_order_services());
  return services;
}

LanRouteHooks till_lan_route_hooks() {
  LanRouteHooks hooks;
  hooks.summary_hook = build_lan_summary;
  hooks.consensus_hook = dispatch_consensus_message;
  hooks.action_hook = handle_lan_action;
  hooks.stream_hook = collect_stream_batch;
  // The hooks set above go in by move and the completed struct comes back. Set any further hook
  // before this call, because the local one is spent afterwards.
  return complete_lan_route_hooks(std::move(hooks));
}

LanConsensusHooks till_lan_consensus_hooks() {
  LanConsensusHooks hooks;
  hooks.start_consensus_thread = start_consensus_thread;
  // The LAN runtime is fetched when the hook is called, not when the hooks are built, so building
  // them does not touch it.
  hooks.assigned_branch_sequence = [](std::string_view change_id) {
    return assigned_branch_sequence(lan_runtime(), change_id);
  };
  hooks.refill_receipt_lease = refill_receipt_lease;
  hooks.lan_has_live_quorum = pos::lan_has_live_quorum;
  hooks.publish_shared_config_queue = [](const ApiState& state) {
    // Made afresh for each call, with save_tax as the step that applies tax settings. Passing it
    // in here is what links the publisher to the settings writer.
    SharedConfigPublishing publishing;
    publishing.apply_tax = save_tax;
    pos::publish_shared_config_queue(state, publishing);
  };
  hooks.branch_leader = read_branch_leader;
  hooks.call_leader = call_branch_leader;
  hooks.stock_lease_clock = node_now_ms;
  hooks.build_lan_status = pos::build_lan_status;
  return hooks;
}

std::shared_ptr<const SyncRuntime> till_sync_runtime() {
  // Filled through a non-const pointer and returned as pointer to const, so each field has to be
  // set before the return.
  auto runtime = std::make_shared<SyncRuntime>();
  runtime->lan = lan_sync_services(till_lan_route_hooks(), till_lan_consensus_hooks());
  runtime->read_cloud_session = read_sync_cloud_session;
  runtime->steps.build_cloud_context = [](const ApiState& state) { return build_cloud_context(state); };
  // The two steps do not depend on each other's result: the modules are resolved even when loading
  // the policy settings failed.
  runtime->steps.refresh_governed_settings = [](const ApiState& state) {
    // Each logs what it logs; a failure of either leaves the till on what it had.
    (void)load_tenant_policy_settings(state);
    (void)resolve_tenant_modules(state);
  };
  runtime->steps.write_replica_record = write_pulled_industry_record;
  runtime->steps.fbr_retry_pass = fbr_retry_thread;
  return runtime;
}

}  // namespace pos
