/*
 * Turns a flat settings row into the nested settings document, supplies the built-in document, and
 * hides or discards the secret mask. The section builders read columns through small typed
 * readers, each call naming its own default, so one bad column does not spoil the rest.
 * `pos_settings_from_row` puts the sections together with the token in clear;
 * `mask_pos_settings_secrets` then changes a finished document in place. `unmask_secret_value`
 * works the other way, on a single value, and keeps the mask from passing as a real secret.
 */
#include "core/desktop_fbr/pos_settings.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/base/text_helpers.h"
#include "core/base/till_codes.h"
#include "core/desktop_fbr/fiscal_endpoints.h"

namespace pos {
namespace {


// The pointer leads into `row` and holds only while the row is unchanged. Null means the column is
// missing; a column holding a JSON null still gives a pointer, so callers must test the kind as
// well.
const Json* column(const Json& row, std::string_view name) {
  if (!row.is_object()) return nullptr;
  auto found = row.find(name);
  return found == row.end() ? nullptr : &*found;
}

// A text whose trimmed form is not empty; anything else is the fallback.
std::string text_or(const Json& row, std::string_view name, std::string_view fallback) {
  const Json* value = column(row, name);
  if (value != nullptr && value->is_string()) {
    std::string_view trimmed = trim_unicode(value->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::string(fallback);
}

// A text trimmed, possibly to nothing; anything else is the empty text.
std::string text_or_empty(const Json& row, std::string_view name) {
  const Json* value = column(row, name);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(trim_unicode(value->get_ref<const std::string&>()));
}

// An integer, or a float without fraction saturated to 64 bits; anything else is the fallback.
int64_t integer_or(const Json& row, std::string_view name, int64_t fallback) {
  const Json* value = column(row, name);
  if (value == nullptr || !value->is_number()) return fallback;
  // Unsigned values are handled first because they also pass `is_number_integer`, and a large one
  // would turn negative in the signed read below.
  if (value->is_number_unsigned()) {
    uint64_t number = value->get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(number);
  }
  if (value->is_number_integer()) return value->get<int64_t>();
  double number = value->get<double>();
  // 9100.0 is accepted as 9100, while 9.5, an infinity or a NaN gives the fallback.
  if (!std::isfinite(number) || std::trunc(number) != number) return fallback;
  // The bound is 2^63, which a double holds exactly, unlike the largest 64-bit integer. Casting a
  // value outside the range would be undefined behaviour, so both ends are caught before the cast.
  if (number >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  if (number <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

// A boolean, or a number without fraction (true when not zero); anything else is the fallback.
bool flag_or(const Json& row, std::string_view name, bool fallback) {
  const Json* value = column(row, name);
  if (value == nullptr) return fallback;
  if (value->is_boolean()) return value->get<bool>();
  // Lets a flag stored as 0 or 1 work like a boolean; any other whole number is true as well.
  if (value->is_number_integer()) return value->get<int64_t>() != 0;
  if (value->is_number_float()) {
    double number = value->get<double>();
    // A fraction such as 0.5 is neither on nor off and gives the fallback.
    if (std::isfinite(number) && std::trunc(number) == number) return number != 0;
  }
  return fallback;
}

// A number, or a text that parses whole as one; written as a float, or null when not finite.
Json real_or(const Json& row, std::string_view name, double fallback) {
  double number = fallback;
  const Json* value = column(row, name);
  if (value != nullptr && value->is_number()) {
    number = value->get<double>();
  } else if (value != nullptr && value->is_string()) {
    // A text that does not parse gives the fallback.
    number = parse_decimal_number_text(value->get_ref<const std::string&>()).value_or(fallback);
  }
  if (!std::isfinite(number)) return Json();
  return Json(number);
}

// Several columns are renamed on the way: `printerTcpPort` becomes `printerPort_Value`, and
// `printerPaperWidthMm` becomes `printerPaperWidth`. A misspelt column name raises no error and
// just yields the default. The IP address is copied whatever its kind, and is null when the column
// is missing.
Json hardware_section(const Json& row) {
  const Json* ip_address = column(row, "printerIpAddress");
  return Json{
      {"printerConnectionType", text_or(row, "printerConnectionType", "USB")},
      {"printerPort", text_or(row, "printerPort", "COM3")},
      {"printerIpAddress", ip_address != nullptr ? *ip_address : Json()},
      {"printerPort_Value", integer_or(row, "printerTcpPort", 9100)},
      {"printerPaperWidth", integer_or(row, "printerPaperWidthMm", 80)},
      {"printerAutoPrintReceipt", flag_or(row, "printerAutoPrintReceipt", false)},
      {"drawerPin", integer_or(row, "drawerPin", 2)},
      {"barcodeMinLength", integer_or(row, "barcodeMinLength", 4)},
      {"barcodeMaxKeyDelay", integer_or(row, "barcodeMaxKeyDelayMs", 50)},
  };
}

// `cloudToken` is the real token at this point, so the result must be masked before it is shown. A
// token of blanks is trimmed to an empty text.
Json fbr_section(const Json& row) {
  return Json{
      {"enabled", flag_or(row, "fbrEnabled", false)},
      {"mode", text_or(row, "fbrMode", "LocalIms")},
      {"posId", text_or_empty(row, "fbrPosId")},
      {"localBaseUrl", text_or(row, "fbrLocalBaseUrl", kLocalImsBaseUrl)},
      {"localInvoicePath", text_or(row, "fbrLocalInvoicePath", kLocalImsInvoicePath)},
      {"localHealthPath", text_or(row, "fbrLocalHealthPath", kLocalImsHealthPath)},
      {"cloudSandboxUrl", text_or(row, "fbrCloudSandboxUrl", kFbrSandboxEndpoint)},
      {"cloudProductionUrl", text_or(row, "fbrCloudProductionUrl", kFbrProductionEndpoint)},
      {"cloudUseSandbox", flag_or(row, "fbrCloudUseSandbox", true)},
      {"cloudToken", text_or_empty(row, "fbrCloudToken")},
      // Only the masking step says whether a token is configured.
      {"cloudTokenConfigured", false},
      {"posFeeAmount", real_or(row, "fbrPosFeeAmount", 1)},
      {"timeoutSeconds", integer_or(row, "fbrTimeoutSeconds", 4)},
      {"maxAttempts", integer_or(row, "fbrMaxAttempts", 12)},
      {"retryDelayMinutes", integer_or(row, "fbrRetryDelayMinutes", 5)},
  };
}

// These defaults differ from the built-in document, which has three of the gateways switched off
// and no `requireCardLast4` at all.
Json payments_section(const Json& row) {
  return Json{
      {"enableSimulatedGateways", flag_or(row, "paymentsEnableSimulatedGateways", true)},
      {"enableStripe", flag_or(row, "paymentsEnableStripe", true)},
      {"enableJazzCash", flag_or(row, "paymentsEnableJazzCash", true)},
      {"enableEasyPaisa", flag_or(row, "paymentsEnableEasyPaisa", true)},
      {"simulateFailures", flag_or(row, "paymentsSimulateFailures", false)},
      {"requireCardLast4", flag_or(row, "paymentsRequireCardLast4", true)},
      {"skipPaymentConfirmation", flag_or(row, "paymentsSkipPaymentConfirmation", false)},
  };
}

// `defaultOrderType` is an integer here but the text "dine-in" in the built-in document, so a
// reader of this member can meet either kind.
Json restaurant_section(const Json& row) {
  return Json{
      {"defaultOrderType", integer_or(row, "restaurantDefaultOrderType", 2)},
      {"serviceChargeAmount", real_or(row, "restaurantServiceChargePercent", 0)},
      {"deliveryChargeAmount", real_or(row, "restaurantDeliveryChargeAmount", 0)},
      {"menuTileShowPriceWithTax", flag_or(row, "restaurantMenuTileShowPriceWithTax", true)},
  };
}

}  // namespace

Json serialize_pos_settings(const std::string& register_id) {
  const std::string sandbox_base(kFbrSandboxBase);
  // In these nested lists a section becomes an object only because each of its entries is a pair
  // starting with a text; one entry of another form would turn the section into an array. Fiscal
  // reporting is off here, and all three URLs hold the sandbox base.
  return Json{
      {"registerId", register_id},
      {"defaultCurrency", "PKR"},
      {"enableLoyaltyProgram", true},
      {"branding", {{"receiptLogoDataUrl", ""}, {"receiptHeaderText", ""}, {"receiptFooterText", ""}}},
      {"hardware",
       {{"printerConnectionType", "USB"},
        {"printerPaperWidth", 80},
        {"drawerPin", 2},
        {"barcodeMinLength", 4},
        {"barcodeMaxKeyDelay", 50}}},
      {"fbr",
       {{"enabled", false},
        {"mode", "Cloud"},
        {"posId", ""},
        {"localBaseUrl", sandbox_base},
        {"cloudSandboxUrl", sandbox_base},
        {"cloudProductionUrl", sandbox_base},
        {"cloudUseSandbox", true},
        {"cloudToken", ""},
        {"cloudTokenConfigured", false},
        {"posFeeAmount", 1},
        {"timeoutSeconds", 15},
        {"maxAttempts", 3},
        {"retryDelayMinutes", 5}}},
      {"payments",
       {{"enableSimulatedGateways", true},
        {"enableStripe", false},
        {"enableJazzCash", false},
        {"enableEasyPaisa", false},
        {"simulateFailures", false},
        {"skipPaymentConfirmation", false}}},
      {"restaurant",
       {{"defaultOrderType", "dine-in"},
        {"serviceChargeAmount", 0},
        {"deliveryChargeAmount", 0},
        {"menuTileShowPriceWithTax", true}}},
  };
}

// The register id comes from the argument, not from the row. The result has no `branding` section,
// unlike the built-in document, so readers must allow for its absence.
Json pos_settings_from_row(const std::string& register_id, const Json& row, int64_t industry_code) {
  Json settings = Json::object();
  settings["registerId"] = register_id;
  settings["defaultCurrency"] = text_or(row, "defaultCurrency", "PKR");
  settings["enableLoyaltyProgram"] = flag_or(row, "enableLoyaltyProgram", true);
  settings["hardware"] = hardware_section(row);
  settings["fbr"] = fbr_section(row);
  settings["payments"] = payments_section(row);
  settings["restaurant"] = industry_code == kRestaurantIndustry
                               ? restaurant_section(row)
                               : serialize_pos_settings(register_id)["restaurant"];
  return settings;
}

// Run this once per document. On a second pass the token is already the mask, which counts as not
// configured, so the flag would turn false.
void mask_pos_settings_secrets(Json& settings) {
  if (!settings.is_object()) return;
  auto block = settings.find("fbr");
  if (block == settings.end() || !block->is_object()) return;
  bool configured = false;
  if (auto token = block->find("cloudToken"); token != block->end() && token->is_string()) {
    const std::string& text = token->get_ref<const std::string&>();
    // "abc" counts as configured; an empty text, blanks or the mask itself do not, and are left in
    // place as they are.
    configured = !trim_unicode(text).empty() && text != kSecretMask;
  }
  (*block)["cloudTokenConfigured"] = configured;
  if (configured) (*block)["cloudToken"] = std::string(kSecretMask);
}

std::optional<std::string> unmask_secret_value(std::optional<std::string> value) {
  // A masked value that comes back yields none, so the eight asterisks are not taken for a token.
  // Any other text is returned untouched, surrounding blanks included.
  if (!value || value->empty() || *value == kSecretMask) return std::nullopt;
  return value;
}

}  // namespace pos
