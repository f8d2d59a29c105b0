#pragma once
// Loose readers of request-body fields and a few JSON object editors. Readers never fail: a
// missing key, a wrong type or a text that does not parse gives an absent result.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/amounts.h"  // parse_decimal_number_text
#include "core/base/json.h"

namespace pos {

std::optional<double> json_field_f64(const Json& value, std::string_view key);
std::optional<int64_t> json_field_i64(const Json& value, std::string_view key);
std::optional<bool> json_field_bool(const Json& value, std::string_view key);
std::optional<std::string> json_field_string(const Json& value, std::string_view key);
std::optional<std::string> json_field_owned_string(const Json& value, std::string_view key);
// As stored: untrimmed, possibly empty. Points into `value`.
std::optional<std::string_view> json_field_str(const Json& value, std::string_view key);
std::optional<std::string> json_field_text(const Json& value, std::string_view key);
std::string json_field_text_or_now(const Json& value, std::string_view key);
std::string json_field_number_text(const Json& value, std::string_view key, double fallback);
std::optional<std::string> json_field_integer_text(const Json& value, std::string_view key);
std::string json_field_flag_text(const Json& value, std::string_view key, bool fallback);
std::vector<std::string> json_field_string_list(const Json& value, std::string_view key);
std::optional<std::string> json_nested_field_string(const Json& value, std::string_view key,
                                                    std::string_view alias);

// A computed number as JSON: the number when finite, else null.
Json finite_or_null(double number);

void json_insert(Json& target, const std::string& key, Json value);
void json_merge_objects(Json& target, const Json& source);
// Sets `key` to `fallback` when its trimmed text is empty or `is_stale` says so.
void json_copy_field_or_default(Json& object, const std::string& key, const std::string& fallback,
                                const std::function<bool(std::string_view)>& is_stale);
bool is_fiscal_invoice_path(std::string_view path);

std::optional<int64_t> parse_signed_number_text(std::string_view text);
// Decimal digits with an optional leading "+": nothing for a lone "+", a "-", any other
// character or a value past 64 bits.
std::optional<uint64_t> parse_unsigned_number_text(std::string_view text);

}  // namespace pos
