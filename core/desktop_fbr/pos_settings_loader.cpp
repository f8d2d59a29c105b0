// Loading a register's POS settings document from its `hardware_configs` row.
#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/base/till_codes.h"
#include "core/desktop_fbr/fiscal_config.h"
#include "core/hardware/register_settings.h"
#include "core/local_db/sql_helpers.h"
#include "core/local_db/table_changes.h"

namespace pos {
namespace {

// The three pieces are joined as plain text, so each brings its own separator: this one ends
// without a comma, kRestaurantColumns begins with one, and kRowOfRegister begins with a space. A
// column added at the end here must keep that shape or the joined statement breaks.
constexpr const char* kSettingColumns =
    "SELECT printer_connection_type, printer_port, printer_ip_address, printer_tcp_port, "
    "printer_paper_width_mm, printer_auto_print_receipt, drawer_pin, barcode_min_length, "
    "barcode_max_key_delay_ms, default_currency, enable_loyalty_program, fbr_enabled, fbr_mode, "
    "fbr_pos_id, fbr_local_base_url, fbr_local_invoice_path, fbr_local_health_path, "
    "fbr_cloud_sandbox_url, fbr_cloud_production_url, fbr_cloud_use_sandbox, fbr_cloud_token, "
    "fbr_timeout_seconds, fbr_max_attempts, fbr_retry_delay_minutes, fbr_pos_fee_amount, "
    "payments_enable_simulated_gateways, payments_enable_stripe, payments_enable_jazz_cash, "
    "payments_enable_easy_paisa, payments_simulate_failures, payments_require_card_last4, "
    "payments_skip_payment_confirmation";
// Only restaurant tills keep their own restaurant defaults.
constexpr const char* kRestaurantColumns =
    ", restaurant_default_order_type, restaurant_service_charge_percent, "
    "restaurant_delivery_charge_amount, restaurant_menu_tile_show_price_with_tax";
// ?1 is the tenant and ?2 the register, the order in which read_pos_settings lists its values.
constexpr const char* kRowOfRegister =
    " FROM hardware_configs WHERE tenant_id = ?1 AND register_id = ?2 LIMIT 1";

// The register's document as stored, with the authority's defaults, unmasked.
Result<Json> read_pos_settings(const ApiState& state, const std::string& register_id) {
  // Runs before the SELECT so that a register without a row gets one first; an empty result
  // further down is therefore an error and not a new register.
  Result<int64_t> ensured = ensure_hardware_config_row(state, register_id);
  if (!ensured.ok()) return fail(ensured.error().message);

  // One flag picks the restaurant columns and, later, the order type step, so that step runs only
  // on a document whose row was read with those columns.
  bool restaurant = state.industry_code == kRestaurantIndustry;
  std::string sql = std::string(kSettingColumns) + (restaurant ? kRestaurantColumns : "") +
                    kRowOfRegister;
  // A read: ensure_hardware_config_row above has already refused an unreadable tenant.
  Result<std::vector<Json>> rows =
      query_rows_json(state.data_dir, sql, {current_tenant_id(state).value_or(kDefaultTenantId), register_id});
  if (!rows.ok()) return fail(rows.error().message);
  if (rows->empty()) return fail("hardware config row was not created");

  // The document is built from the row first, because the two steps after it change it in place:
  // the endpoint defaults depend on the tenant's authority, the order type on the industry.
  Json settings = pos_settings_from_row(register_id, rows->front(), state.industry_code);
  local_fiscal_endpoint_defaults(settings, tenant_revenue_authority(state));
  if (restaurant) normalize_restaurant_order_type(settings);
  return settings;
}

}  // namespace

// The tenant is resolved before the lookup because it is part of the kept document's name. The
// line breaks keep the parts apart: industry 1 with tenant "2x" and industry 12 with tenant "x"
// would otherwise give the same name.
Result<std::shared_ptr<const Json>> kept_pos_settings(const ApiState& state,
                                                      const std::string& register_id) {
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return fail(tenant.error().message);
  // Every sale, receipt and fiscal submission reads the document; it is read from the store once
  // and kept until a commit changes the register's row, the tenant or the onboarding draft (which
  // name the revenue authority).
  std::string name = "pos_settings\n" + std::to_string(state.industry_code) + "\n" + *tenant +
                     "\n" + register_id;
  // A table that read_pos_settings comes to depend on must be added to this list, or a kept
  // document would outlive a change to it.
  Result<std::shared_ptr<const Json>> kept = read_until_changed(
      state.data_dir, name, {"hardware_configs", "tenants", "onboarding_draft", "onboarding_state"},
      [&] { return read_pos_settings(state, register_id); });
  if (!kept.ok()) return fail(kept.error().message);
  return std::move(*kept);
}

// Gives a document even when the store cannot be read. The built-in one is made afresh and not
// kept here, so the next call tries the store again.
std::shared_ptr<const Json> kept_pos_settings_or_builtin(const ApiState& state,
                                                         const std::string& register_id) {
  Result<std::shared_ptr<const Json>> kept = kept_pos_settings(state, register_id);
  if (kept.ok()) return std::move(*kept);
  return std::make_shared<const Json>(serialize_pos_settings(register_id));
}

// Masking works on a copy, since the kept document is shared with its other readers, who need the
// real values. A failed load is returned as an error here, with no built-in document in its place.
Result<Json> load_pos_settings(const ApiState& state, const std::string& register_id, bool mask) {
  Result<std::shared_ptr<const Json>> kept = kept_pos_settings(state, register_id);
  if (!kept.ok()) return std::move(kept).error();
  Json settings = **kept;
  if (mask) mask_pos_settings_secrets(settings);
  return settings;
}

}  // namespace pos
