#pragma once
// One register's POS settings (printer, drawer and scanner, currency, loyalty, fiscal submission,
// payment switches, restaurant defaults), stored as the register's `hardware_configs` row and
// carried as a JSON document with one object per section. The settings screen, receipts, order
// creation and fiscal reporting all read it through `load_pos_settings`.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// Stands for a secret that is set but not shown. Wherever the fiscal token is used, exactly this
// text counts as no token.
inline constexpr std::string_view kSecretMask = "********";

// The register the settings screen means when it names none.
inline constexpr const char* kDefaultRegisterId = "local-register-main";

// The built-in document of a register, used by the receipt, order-fee and fiscal callers when
// loading fails and as the restaurant section of non-restaurant tills. It is not the row's column
// defaults (mode "Cloud", 15 seconds, 3 attempts, no revenueAuthority...) and is used as it is.
Json serialize_pos_settings(const std::string& register_id);

// The document of a `hardware_configs` row read with camelCase column names. A column value of
// the wrong kind falls back to its default; never fails. The restaurant section comes from the
// row on restaurant tills (industry 4) only.
Json pos_settings_from_row(const std::string& register_id, const Json& row, int64_t industry_code);

// The settings screen's view: `fbr.cloudTokenConfigured` set, and a configured token replaced by
// the mask. A document without an `fbr` object is left alone.
void mask_pos_settings_secrets(Json& settings);

// The register's document, its row created first when missing, with the tenant's revenue
// authority and that authority's endpoint defaults; masked for the settings screen when `mask`.
// The store's error text when the row cannot be made or read.
Result<Json> load_pos_settings(const ApiState& state, const std::string& register_id, bool mask);

// The same unmasked document as kept between commits, shared rather than copied: for the readers
// of a sale, which only look at a few of its members. It stays whole for as long as it is held,
// whatever a later commit changes.
Result<std::shared_ptr<const Json>> kept_pos_settings(const ApiState& state,
                                                      const std::string& register_id);

// The kept document, or the register's built-in document when it cannot be loaded.
std::shared_ptr<const Json> kept_pos_settings_or_builtin(const ApiState& state,
                                                         const std::string& register_id);

// A stored secret to keep: none when absent, empty or exactly the mask (not trimmed).
std::optional<std::string> unmask_secret_value(std::optional<std::string> value);

}  // namespace pos
