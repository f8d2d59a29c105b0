/*
 * Builds the four tenant-wide sections of the settings screen from key/value rows. It starts from
 * a full set of defaults and lets each known row replace one member, so a failed query simply
 * leaves the defaults standing. The open-session rule is the exception: it is collected during the
 * loop and settled afterwards together with the tenant's register-session state.
 */
#include "core/api_runtime/auth_settings/desktop_settings.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/onboarding/desktop_modules.h"
#include "core/api_runtime/tenant_settings.h"
#include "core/api_runtime/request_context.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

// A number setting: the whole text parsed, else the default; null when not finite.
Json number_setting(const std::string& text, double fallback) {
  // With a fallback of 500, "7.5" gives 7.5 and "abc" gives 500. The fallback covers only text
  // that does not parse; a parsed value that is not finite becomes null on the next line.
  double value = parse_decimal_number_text(text).value_or(fallback);
  if (!std::isfinite(value)) return Json();
  return Json(value);
}

// When and by what the universal rate was last set, so the screen can tell a governed rate from
// the owner's.
Json rate_provenance(const Json& row) {
  int64_t updated_at = 0;
  if (auto stamp = row.find("updatedAt"); stamp != row.end() && stamp->is_number_integer()) {
    // is_number_integer also accepts unsigned values, and one above the int64_t maximum would
    // change its value in the conversion. Such a stamp is left at 0.
    bool fits = !stamp->is_number_unsigned() ||
                stamp->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    if (fits) updated_at = stamp->get<int64_t>();
  }
  // A row without a source text is reported as set by the owner.
  std::string source = kSettingSourceOwner;
  if (auto found = row.find("updatedSource"); found != row.end() && found->is_string()) {
    source = found->get<std::string>();
  }
  return Json{{"updatedAt", updated_at}, {"updatedBy", nullptr}, {"updatedSource", source}};
}

}  // namespace

DesktopSettings load_desktop_settings(const ApiState& state) {
  // The initializers are positional and must follow the member order of DesktopSettings: tax,
  // session, branding, pricing. rateProvenance stays null unless a tax.universalRate row is found.
  DesktopSettings settings{
      Json{{"mode", "per_product"}, {"rateProvenance", nullptr}, {"universalRate", 0.0}},
      Json{{"closeVarianceThreshold", 500.0}, {"requireOpenSession", true}},
      Json{{"receiptFooterText", ""}, {"receiptHeaderText", ""}, {"receiptLogoDataUrl", ""}},
      Json{{"allowPriceOverride", false}, {"useLastUsedPrice", false}},
  };
  // A read for the settings screen: an unreadable tenant shows the defaults, and a save goes
  // through the writer, which reads the tenant again and answers its failure.
  Result<std::vector<Json>> rows = query_rows_json(
      state.data_dir,
      "SELECT key, value, updated_at, updated_source FROM tenant_settings WHERE tenant_id = ?1",
      {current_tenant_id(state).value_or(kDefaultTenantId)});
  bool require_open_session = true;
  // The loop runs over its own copy of the rows, which lives until the loop ends, so the `key`
  // reference into a row stays valid.
  for (const Json& row : rows.ok() ? *rows : std::vector<Json>{}) {
    auto key_member = row.find("key");
    if (key_member == row.end() || !key_member->is_string()) continue;
    const std::string& key = key_member->get_ref<const std::string&>();
    auto value_member = row.find("value");
    // A value that is absent or not a text is taken as empty text, which reads as false for the
    // on/off settings.
    std::string value = value_member != row.end() && value_member->is_string()
                            ? value_member->get<std::string>()
                            : std::string();
    if (key == "tax.mode") {
      settings.tax["mode"] = value;
    } else if (key == "tax.universalRate") {
      settings.tax["universalRate"] = number_setting(value, 0);
      settings.tax["rateProvenance"] = rate_provenance(row);
    } else if (key == "session.requireOpenSession") {
      // Only the exact text "true" counts, so "TRUE" or "1" turns the rule off.
      require_open_session = value == "true";
    } else if (key == "session.closeVarianceThreshold") {
      settings.session["closeVarianceThreshold"] = number_setting(value, 500);
    } else if (key == "branding.receiptLogoDataUrl") {
      settings.branding["receiptLogoDataUrl"] = value;
    } else if (key == "branding.receiptHeaderText") {
      settings.branding["receiptHeaderText"] = value;
    } else if (key == "branding.receiptFooterText") {
      settings.branding["receiptFooterText"] = value;
    } else if (key == "pricing.allowPriceOverride") {
      settings.pricing["allowPriceOverride"] = value == "true";
    } else if (key == "pricing.useLastUsedPrice") {
      settings.pricing["useLastUsedPrice"] = value == "true";
    }
  }
  // Combined after the loop so that the order of the rows does not matter, and so that it also
  // applies to the default when no row exists.
  settings.session["requireOpenSession"] = require_open_session && register_sessions_enabled(state);
  return settings;
}

void insert_desktop_settings(Json& document, const DesktopSettings& settings) {
  // The names must match the ones save_desktop_settings looks up, since the screen sends these
  // sections back with a save.
  json_insert(document, "tax", settings.tax);
  json_insert(document, "session", settings.session);
  json_insert(document, "branding", settings.branding);
  json_insert(document, "pricing", settings.pricing);
}

}  // namespace pos
