/*
 * Reads single values out of a JSON record and turns them into the text, or null, that a column is
 * written with. read_record_column follows the column's rule, tries its keys in order and ends at
 * its fallback; the origin in the context decides whether a bad number is refused or let through.
 * For columns, an empty optional means no value, and an error means the write must stop. The
 * remaining functions read plain numbers for other callers, strictly from a request or leniently
 * from a stored record.
 */
#include "core/api_runtime/industry/record_values.h"

#include <cmath>

#include "core/api_runtime/json_fields.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"
#include "core/base/time_ids.h"
#include "core/local_db/collection_registry.h"

namespace pos {
namespace {

using Found = std::optional<std::string>;

// The pointer leads into `record` and holds only while that is unchanged. A member that is JSON
// null counts as present; only a missing one gives nullptr.
const Json* member_of(const Json& record, std::string_view key) {
  if (key.empty() || !record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Records read back for an edit carry flags as the integers the store holds.
Found flag_text(const Json& record, std::string_view key) {
  const Json* member = member_of(record, key);
  if (member == nullptr) return std::nullopt;
  if (member->is_boolean()) return std::string(member->get<bool>() ? "1" : "0");
  if (member->is_number_integer() || member->is_number_unsigned()) {
    // Of the numbers only the integers 0 and 1 are flags. A 2, a 1.0 or the text "true" gives no
    // value, so the next key or the fallback decides.
    if (*member == 0) return std::string("0");
    if (*member == 1) return std::string("1");
  }
  return std::nullopt;
}

Result<Found> number_text(const Json& record, std::string_view key, const RecordColumn& column,
                          RecordOrigin origin) {
  std::optional<double> number = json_field_f64(record, key);
  if (!number) return Found();
  bool finite = std::isfinite(*number);
  // A pulled number that is not finite counts as absent, and its size is not limited. From any
  // other origin both are refused, except that a millisecond time may exceed kMaxAmount; it must
  // still be finite.
  if (origin == RecordOrigin::pull) {
    if (!finite) return Found();
  } else if (!finite || (!column.millisecond_time && std::fabs(*number) > kMaxAmount)) {
    return invalid_amount(key);
  }
  return Found(display_number(*number));
}

Found fallback_value(const Fallback& fallback, const IndustryWriteContext& context) {
  switch (fallback.kind) {
    case FallbackKind::text:
      return std::string(fallback.text);
    case FallbackKind::now:
      return now_iso8601();
    case FallbackKind::operation_time:
      // The context's time is shared by its records, while `now` and `numbered` read the clock at
      // each call.
      return context.now;
    case FallbackKind::business_date:
      // The first ten characters of an ISO 8601 time are its date, YYYY-MM-DD.
      return context.now.substr(0, 10);
    case FallbackKind::default_location:
      return context.default_location;
    case FallbackKind::far_future:
      return far_future_date();
    case FallbackKind::numbered:
      return std::string(fallback.text) + now_iso8601();
    case FallbackKind::null:
      break;
  }
  return std::nullopt;
}

}  // namespace

// By default dump throws on invalid UTF-8; the replace handler puts a replacement character there,
// so odd text cannot abort a write.
std::string compact_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<std::optional<std::string>> read_record_column(const Json& record,
                                                      const RecordColumn& column,
                                                      const IndustryWriteContext& context) {
  // Under this rule the two keys have fixed roles: the first names a value to serialise, the
  // second a member read as a string. A null under the first key is present, so it is written as
  // the text "null" and the fallback is not used.
  if (column.rule == ColumnRule::json) {
    if (const Json* value = member_of(record, column.keys[0])) {
      return Found(compact_json_text(*value));
    }
    if (Found text = json_field_string(record, column.keys[1])) return text;
    return fallback_value(column.fallback, context);
  }
  // The first key that yields a value wins. An empty key is an unused slot, and a member of the
  // wrong type counts as no value, so the search goes on.
  for (std::string_view key : column.keys) {
    if (key.empty()) continue;
    Found found;
    switch (column.rule) {
      case ColumnRule::text:
        found = json_field_string(record, key);
        break;
      case ColumnRule::said_text:
        // Trimmed text counts as found even when nothing is left of it, so "" is written and the
        // fallback is not used.
        if (std::optional<std::string_view> said = json_field_str(record, key)) {
          found = std::string(trim_unicode(*said));
        }
        break;
      case ColumnRule::text_or_number:
      case ColumnRule::time:
        found = json_field_text(record, key);
        break;
      case ColumnRule::flag:
        found = flag_text(record, key);
        break;
      case ColumnRule::number:
      case ColumnRule::amount: {
        Result<Found> number = number_text(record, key, column, context.origin);
        // A refused number ends the read at once; later keys and the fallback are not tried in its
        // place.
        if (!number.ok()) return std::move(number).error();
        // A price or deposit below 0 would pay the customer; a pulled record is the cloud's.
        if (*number && column.rule == ColumnRule::amount &&
            context.origin == RecordOrigin::request) {
          // number_text returns text only, so the number is read from the record again for the
          // sign check.
          Status sane = check_amount_sign(json_field_f64(record, key).value_or(0.0), key,
                                          AmountSign::zero_or_above);
          if (!sane.ok()) return std::move(sane).error();
        }
        found = std::move(*number);
        break;
      }
      // Handled before the loop; listed so that the switch covers the rule.
      case ColumnRule::json:
        break;
    }
    if (found) return found;
  }
  return fallback_value(column.fallback, context);
}

Result<std::optional<double>> read_request_amount(const Json& record, std::string_view key) {
  const Json* member = member_of(record, key);
  if (member == nullptr || member->is_null()) return std::optional<double>();
  if (member->is_string() && trim_unicode(member->get_ref<const std::string&>()).empty()) {
    return std::optional<double>();
  }
  Result<std::optional<double>> amount = read_amount(record, key, key);
  // Absent, null and blank have returned above as no amount. A member still without a number here
  // holds something else, so it is an error and not a silent gap.
  if (amount.ok() && !*amount) return invalid_amount(key);
  return amount;
}

Result<std::optional<double>> read_request_amount(const Json& record, std::string_view key,
                                                  AmountSign sign) {
  Result<std::optional<double>> amount = read_request_amount(record, key);
  // An absent amount passes without a sign check; the rule binds only an amount that was given.
  if (!amount.ok() || !*amount) return amount;
  if (Status signed_ok = check_amount_sign(**amount, key, sign); !signed_ok.ok()) {
    return std::move(signed_ok).error();
  }
  return amount;
}

// Has no error result: "12.5" gives 12.5, while "abc", true, null and a missing member give 0, so
// a caller cannot tell a stored 0 from no value.
double stored_number_or_zero(const Json& record, std::string_view key) {
  if (!record.is_object()) return 0;
  auto member = record.find(key);
  if (member == record.end()) return 0;
  if (member->is_number()) return member->get<double>();
  if (member->is_string()) {
    return parse_decimal_number_text(member->get_ref<const std::string&>()).value_or(0);
  }
  return 0;
}

}  // namespace pos
