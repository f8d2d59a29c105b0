/*
 * Turns a POS settings document into one UPDATE of a register's `hardware_configs` row. Constant
 * tables pair each column with the member that feeds it, the way to read it and its default.
 * column_value reads one member by such a rule, and append_columns adds the assignment and its
 * parameter together, so the placeholders and the values stay in step. write_pos_settings makes
 * sure the row exists, then runs the tables into the statement. fiscal_destination_changed reads
 * two documents through the same rules and so compares them as they would be stored.
 */
#include "core/api_runtime/auth_settings/pos_settings_writer.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/desktop_fbr/pos_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/base/till_codes.h"
#include "core/base/time_ids.h"
#include "core/desktop_fbr/fiscal_endpoints.h"
#include "core/hardware/register_settings.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {


enum class Rule : uint8_t {
  text,          // trimmed text, else the default
  text_or_null,  // trimmed text, else NULL
  number,        // display_number of a number or a numeric text, else of the default
  flag,          // "1" or "0"
};

// How one column of the row is read from the document. The defaults equal the columns' own.
struct ColumnRule {
  // Joined into the SQL text as it is, so it has to be a literal from the tables below and never a
  // value from a request.
  const char* column;
  const char* section;  // nullptr: a top-level member
  const char* member;
  Rule rule;
  // Of the three defaults column_value reads the one that belongs to `rule`; text_or_null reads
  // none.
  std::string_view text_default = {};
  double number_default = 0;
  bool flag_default = false;
};

// These helpers fill the one default their rule reads. text_or_null has no default and so no
// helper; its row in the table is a plain braced list.
constexpr ColumnRule text(const char* column, const char* section, const char* member,
                          std::string_view fallback) {
  return {column, section, member, Rule::text, fallback};
}
constexpr ColumnRule number(const char* column, const char* section, const char* member,
                            double fallback) {
  return {column, section, member, Rule::number, {}, fallback};
}
constexpr ColumnRule flag(const char* column, const char* section, const char* member,
                          bool fallback) {
  return {column, section, member, Rule::flag, {}, 0, fallback};
}

// In the order of the statement's parameters.
constexpr ColumnRule kColumns[] = {
    text("printer_connection_type", "hardware", "printerConnectionType", "USB"),
    text("printer_port", "hardware", "printerPort", "COM3"),
    {"printer_ip_address", "hardware", "printerIpAddress", Rule::text_or_null},
    number("printer_tcp_port", "hardware", "printerPort_Value", 9100),
    number("printer_paper_width_mm", "hardware", "printerPaperWidth", 80),
    flag("printer_auto_print_receipt", "hardware", "printerAutoPrintReceipt", false),
    number("drawer_pin", "hardware", "drawerPin", 2),
    number("barcode_min_length", "hardware", "barcodeMinLength", 4),
    number("barcode_max_key_delay_ms", "hardware", "barcodeMaxKeyDelay", 50),
    text("default_currency", nullptr, "defaultCurrency", "PKR"),
    flag("enable_loyalty_program", nullptr, "enableLoyaltyProgram", true),
    flag("fbr_enabled", "fbr", "enabled", false),
    text("fbr_mode", "fbr", "mode", "LocalIms"),
    text("fbr_pos_id", "fbr", "posId", ""),
    text("fbr_local_base_url", "fbr", "localBaseUrl", kLocalImsBaseUrl),
    text("fbr_local_invoice_path", "fbr", "localInvoicePath", kLocalImsInvoicePath),
    text("fbr_local_health_path", "fbr", "localHealthPath", kLocalImsHealthPath),
    text("fbr_cloud_sandbox_url", "fbr", "cloudSandboxUrl", kFbrSandboxEndpoint),
    text("fbr_cloud_production_url", "fbr", "cloudProductionUrl", kFbrProductionEndpoint),
    flag("fbr_cloud_use_sandbox", "fbr", "cloudUseSandbox", true),
    text("fbr_cloud_token", "fbr", "cloudToken", ""),
    number("fbr_timeout_seconds", "fbr", "timeoutSeconds", 4),
    number("fbr_max_attempts", "fbr", "maxAttempts", 12),
    number("fbr_retry_delay_minutes", "fbr", "retryDelayMinutes", 5),
    number("fbr_pos_fee_amount", "fbr", "posFeeAmount", 1),
    flag("payments_enable_simulated_gateways", "payments", "enableSimulatedGateways", true),
    flag("payments_enable_stripe", "payments", "enableStripe", true),
    flag("payments_enable_jazz_cash", "payments", "enableJazzCash", true),
    flag("payments_enable_easy_paisa", "payments", "enableEasyPaisa", true),
    flag("payments_simulate_failures", "payments", "simulateFailures", false),
    flag("payments_require_card_last4", "payments", "requireCardLast4", true),
    flag("payments_skip_payment_confirmation", "payments", "skipPaymentConfirmation", false),
};

// Only restaurant tills keep their own restaurant defaults.
constexpr ColumnRule kRestaurantColumns[] = {
    number("restaurant_default_order_type", "restaurant", "defaultOrderType", 2),
    number("restaurant_service_charge_percent", "restaurant", "serviceChargeAmount", 0),
    number("restaurant_delivery_charge_amount", "restaurant", "deliveryChargeAmount", 0),
    flag("restaurant_menu_tile_show_price_with_tax", "restaurant", "menuTileShowPriceWithTax",
         true),
};

// The `fbr` members that decide where fiscal submissions go and with which credential.
constexpr std::string_view kFiscalDestinationMembers[] = {
    "localBaseUrl", "localInvoicePath", "localHealthPath", "cloudSandboxUrl", "cloudProductionUrl",
    "cloudToken",
};

// The null check comes first because a string_view must not be built from a null pointer. The
// section has to match as well as the member, so a member of the same name elsewhere does not
// count.
bool is_fiscal_destination(const ColumnRule& rule) {
  if (rule.section == nullptr || std::string_view(rule.section) != "fbr") return false;
  for (std::string_view member : kFiscalDestinationMembers) {
    if (member == rule.member) return true;
  }
  return false;
}

// The result refers into `value` or to a static null, so it is valid no longer than `value` is. A
// missing section reads as null, which the field readers treat like a missing member: without
// `fbr`, the column fbr_mode gets "LocalIms".
const Json& section_of(const Json& value, std::string_view section) {
  static const Json kAbsent;
  if (!value.is_object()) return kAbsent;
  auto found = value.find(section);
  return found == value.end() ? kAbsent : *found;
}

WriteParam column_value(const Json& settings, const ColumnRule& rule) {
  const Json& holder = rule.section != nullptr ? section_of(settings, rule.section) : settings;
  switch (rule.rule) {
    case Rule::text:
      return json_field_string(holder, rule.member).value_or(std::string(rule.text_default));
    case Rule::text_or_null:
      // An empty optional is passed on as it is, which is how the column becomes NULL instead of
      // an empty text.
      return json_field_string(holder, rule.member);
    case Rule::number:
      return json_field_number_text(holder, rule.member, rule.number_default);
    case Rule::flag:
      return json_member_flag_text(holder, rule.member, rule.flag_default);
  }
  // Each enumerator returns above; this line serves a value outside the enum.
  return std::nullopt;
}

// Numbering goes on from the parameters already in `params`, so the tables can be appended one
// after another: the 32 rows of kColumns take ?1 to ?32 and the four restaurant rows ?33 to ?36.
// Each assignment ends in a comma, so the caller must add one more after the last.
void append_columns(std::span<const ColumnRule> rules, const Json& settings, std::string& sql,
                    WriteParams& params) {
  for (const ColumnRule& rule : rules) {
    // Pushed before the placeholder is written, because the size after the push is the parameter's
    // number, counted from 1.
    params.push_back(column_value(settings, rule));
    sql += std::string(rule.column) + " = ?" + std::to_string(params.size()) + ", ";
  }
}

}  // namespace

std::string json_section_text(const Json& value, std::string_view section, std::string_view member,
                              std::string_view fallback) {
  return json_field_string(section_of(value, section), member).value_or(std::string(fallback));
}

std::string json_section_flag_text(const Json& value, std::string_view section,
                                   std::string_view member, bool fallback) {
  return json_member_flag_text(section_of(value, section), member, fallback);
}

std::string json_member_flag_text(const Json& value, std::string_view member, bool fallback) {
  std::optional<bool> flag;
  if (value.is_object()) {
    if (auto found = value.find(member); found != value.end()) {
      if (found->is_boolean()) {
        flag = found->get<bool>();
      } else if (found->is_number_unsigned()) {
        // is_number_integer is true for unsigned values too, so this case has to be tested before
        // the signed one.
        flag = found->get<uint64_t>() != 0;
      } else if (found->is_number_integer()) {
        flag = found->get<int64_t>() != 0;
      } else if (found->is_number_float()) {
        double number = found->get<double>();
        // 2.0 gives "1", 0.0 gives "0" and 0.5 leaves the fallback. Infinity equals its own
        // truncation, so without the isfinite test it would count as a set flag.
        if (std::isfinite(number) && std::trunc(number) == number) flag = number != 0;
      }
    }
  }
  return flag.value_or(fallback) ? "1" : "0";
}

std::string json_section_number_text(const Json& value, std::string_view section,
                                     std::string_view member, double fallback) {
  return json_field_number_text(section_of(value, section), member, fallback);
}

Status write_pos_settings(const ApiState& state, const Json& settings) {
  std::string register_id =
      json_field_string(settings, "registerId").value_or(kDefaultRegisterId);
  // The UPDATE below changes nothing when no row matches, and its row count is not looked at, so
  // the row has to exist by now.
  if (Result<int64_t> ensured = ensure_hardware_config_row(state, register_id); !ensured.ok()) {
    return std::move(ensured).error();
  }
  std::string sql = "UPDATE hardware_configs SET ";
  WriteParams params;
  append_columns(kColumns, settings, sql, params);
  // For other industries the statement does not name these columns, so they keep what they hold.
  if (state.industry_code == kRestaurantIndustry) {
    append_columns(kRestaurantColumns, settings, sql, params);
  }
  // The last three parameters are the time, the tenant and the register, in the order in which the
  // end of the statement counts back from `count`. For a restaurant till they are ?37, ?38 and
  // ?39, otherwise ?33, ?34 and ?35.
  params.push_back(std::to_string(now_unix_ms()));
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return std::move(tenant).error();
  params.push_back(*tenant);
  params.push_back(register_id);
  size_t count = params.size();
  sql += "updated_at = ?" + std::to_string(count - 2) + " WHERE tenant_id = ?" +
         std::to_string(count - 1) + " AND register_id = ?" + std::to_string(count);
  // Both saves of a register at the same moment succeed; the later update wins whole.
  if (Result<int64_t> updated = execute_sql(state.data_dir, sql, params); !updated.ok()) {
    return std::move(updated).error();
  }
  return {};
}

bool fiscal_destination_changed(const Json& settings, const Json& stored) {
  for (const ColumnRule& rule : kColumns) {
    if (!is_fiscal_destination(rule)) continue;
    // Comparing the texts to be written keeps differences of form from counting as a change: a
    // member left out equals one that spells out the default, and blanks around an address do not
    // matter.
    if (column_value(settings, rule) != column_value(stored, rule)) return true;
  }
  return false;
}

}  // namespace pos
