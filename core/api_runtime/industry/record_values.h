#pragma once
// How the record engine reads one column's value out of a record: the rule of its column table,
// else its fallback. Values are texts or NULL (absent), never SQL numbers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/api_runtime/industry/record_columns.h"
#include "core/base/amounts.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Where a record comes from. A request is refused a number that is not finite or not of a sane
// size; a record pulled from the cloud or read back from the store never is (the value then counts
// as nothing found), so a pull is not stopped by one odd row.
enum class RecordOrigin : uint8_t { request, pull };

// What every column of one write shares, read before the store is held.
struct IndustryWriteContext {
  std::string tenant_id;
  // The time the write began (YYYY-MM-DDTHH:MM:SSZ).
  std::string now;
  // Read only for collections with a column falling back on it.
  std::optional<std::string> default_location;
  RecordOrigin origin = RecordOrigin::request;
};

// The column's value from `record` (any JSON value; a non-object has no members). Fails only for a
// request's number that is not finite, or above 1e12 outside a millisecond time: 400
// "invalid_amount" "The <member> must be a number."; and for a request's value of an amount
// column below 0: "The <member> must be 0 or above.".
Result<std::optional<std::string>> read_record_column(const Json& record,
                                                      const RecordColumn& column,
                                                      const IndustryWriteContext& context);

// A money or quantity member of a request, which must be a number when it is there: absent, null
// or a blank text is nothing; a JSON number or a text that reads whole as one is that number; any
// other value (a word, a boolean, an object), a value that is not finite and one above kMaxAmount
// are refused 400 "invalid_amount" "The <key> must be a number.".
Result<std::optional<double>> read_request_amount(const Json& record, std::string_view key);
// The same with its sign: a value of the wrong sign is refused 400 "invalid_amount" ("The <key>
// must be above 0.").
Result<std::optional<double>> read_request_amount(const Json& record, std::string_view key,
                                                  AmountSign sign);

// A stored figure of a read record: a number as it is, a text as the decimal number it spells
// whole; anything else (a missing member, a non-object record) 0. For counting and summing rows.
double stored_number_or_zero(const Json& record, std::string_view key);

// `value` as compact JSON text; invalid UTF-8 in its strings is replaced, never thrown on.
std::string compact_json_text(const Json& value);

}  // namespace pos
