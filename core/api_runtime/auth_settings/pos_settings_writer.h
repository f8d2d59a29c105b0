#pragma once
// Storing a register's POS settings document into its `hardware_configs` row, every column at
// once, and the readers that turn the document's members into the row's parameter texts.
#include <string>
#include <string_view>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/base/result.h"

namespace pos {

// `value[section][member]` trimmed, when it is a text that is not blank; otherwise `fallback`.
// The top-level form is json_field_string(value, member).value_or(fallback).
std::string json_section_text(const Json& value, std::string_view section, std::string_view member,
                              std::string_view fallback);

// "1" or "0": a boolean gives itself, an integer or a float without fraction gives "1" unless it
// is zero; anything else (a fraction, NaN, a text, null, missing) gives `fallback`.
std::string json_section_flag_text(const Json& value, std::string_view section,
                                   std::string_view member, bool fallback);
// The same rule for a top-level member. Unlike json_field_flag_text, whole numbers count too.
std::string json_member_flag_text(const Json& value, std::string_view member, bool fallback);

// A number, or a text that parses whole as one, in display_number form ("inf", "-inf" and "NaN"
// included); anything else gives `fallback` in that form. The top-level form is
// json_field_number_text.
std::string json_section_number_text(const Json& value, std::string_view section,
                                     std::string_view member, double fallback);

// Writes `settings` into the row of its `registerId` (trimmed; "local-register-main" when blank or
// missing), creating the row first. Every column is written: a member the document leaves out is
// written with its default, not kept. Values are stored as sent, without range checks. The store's
// error text on failure.
Status write_pos_settings(const ApiState& state, const Json& settings);

// Whether `settings` sends fiscal submissions elsewhere than `stored` does: a local middleware
// address or path, a cloud endpoint or the bearer token differs, each read as the writer reads it.
bool fiscal_destination_changed(const Json& settings, const Json& stored);

}  // namespace pos
