#pragma once
// The tenant-wide sections of the settings screen (tax, session, branding, pricing), read from the
// tenant settings store and answered beside the register's POS settings.
#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"

namespace pos {

// Four objects, each written with its members in byte order of their names.
struct DesktopSettings {
  Json tax;       // mode, rateProvenance, universalRate
  Json session;   // closeVarianceThreshold, requireOpenSession
  Json branding;  // receiptFooterText, receiptHeaderText, receiptLogoDataUrl
  Json pricing;   // allowPriceOverride, useLastUsedPrice
};

// The current tenant's sections; a key without a row, a value that does not parse or a failed
// read gives the default. An open session is required only while the tenant works with register
// sessions. Never fails.
DesktopSettings load_desktop_settings(const ApiState& state);

// Sets the sections as the top-level members `tax`, `session`, `branding` and `pricing` of
// `document`, replacing members of those names.
void insert_desktop_settings(Json& document, const DesktopSettings& settings);

}  // namespace pos
