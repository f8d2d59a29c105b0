#pragma once
// The column tables of the industry record engine: for each collection key, its table and, in
// statement order, the columns read from a record, each with the member(s) it reads, its reading
// rule and what it stores when the rule finds nothing. One file of tables per domain; the engine
// walks the list `record_collections()` gives.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"
#include "core/local_db/row_writer.h"

namespace pos {

// How a column's value is read from its member. Values are bound as texts or NULL.
enum class ColumnRule : uint8_t {
  text,            // a string, trimmed; blank counts as nothing
  said_text,       // a string, trimmed; blank stays an empty text (what was said was "nothing")
  text_or_number,  // as text, else a number in decimal form, else a boolean as "1"/"0"
  number,          // a number, or a string that reads whole as one, in decimal form
  amount,          // as number; a request's value must be 0 or above (a price, a deposit)
  flag,            // true/false as "1"/"0"; the integers 1 and 0 as themselves
  time,            // as text_or_number, else the current time
  json,            // the first member's value as compact JSON (null too), else the second as text
};

enum class FallbackKind : uint8_t {
  null,
  text,              // `Fallback::text` as it is ("" stays an empty text)
  now,               // the current time when the column is read
  operation_time,    // the time the write began (`updated_at`)
  business_date,     // the first ten characters of the write's time (YYYY-MM-DD)
  default_location,  // the tenant's default location
  far_future,        // the fixed far-future date of records that never expire
  numbered,          // `Fallback::text` followed by the current time (YYYY-MM-DDTHH:MM:SSZ)
};

struct Fallback {
  FallbackKind kind = FallbackKind::null;
  std::string_view text = {};
};

inline constexpr Fallback kNull{};
constexpr Fallback fixed(std::string_view text) { return {FallbackKind::text, text}; }

struct RecordColumn {
  std::string_view name;
  // The members read, in order; unused entries are empty. A json column reads the first as a
  // value, the second as a text.
  std::array<std::string_view, 3> keys;
  ColumnRule rule;
  Fallback fallback = kNull;
  // Not read from the record nor named in the statement: NULL on a new row, unchanged on a rewrite.
  bool kept = false;
  // A number column holding milliseconds since the epoch, exempt from the amount bound.
  bool millisecond_time = false;
};

// The columns most tables share, for the domain files of column tables.
namespace common_columns {
inline constexpr Fallback kNow{FallbackKind::now};
inline constexpr Fallback kWriteTime{FallbackKind::operation_time};
inline constexpr RecordColumn kCreatedAt{"created_at", {"createdAt"}, ColumnRule::time, kNow};
inline constexpr RecordColumn kCreatedBy{"created_by", {"createdBy"}, ColumnRule::text};
inline constexpr RecordColumn kUpdatedAt{"updated_at", {"updatedAt"}, ColumnRule::text_or_number,
                                         kWriteTime};
inline constexpr RecordColumn kUpdatedBy{"updated_by", {"updatedBy"}, ColumnRule::text};
inline constexpr RecordColumn kIsActive{"is_active", {"isActive"}, ColumnRule::flag, fixed("1")};
inline constexpr RecordColumn kLocationId{"location_id", {"locationId"}, ColumnRule::text_or_number,
                                          {FallbackKind::default_location}};
}  // namespace common_columns

// A collection's own writer, called in place of the column table (it takes its own id and times).
using RecordWriter = Status (*)(const ApiState& state, const Json& record);
// Brings the collection's table up to the columns the engine writes, before the write.
using RecordStep = Status (*)(const ApiState& state);

struct RecordCollection {
  std::string_view key;
  std::string_view table;
  std::span<const RecordColumn> columns;
  // How a new id meets another row's second unique key: `replacing` only where no table points
  // at the collection's rows.
  WholeRowForm form = WholeRowForm::refusing;
  RecordStep step = nullptr;
  RecordWriter writer = nullptr;

  bool uses_default_location() const;
};

// The collections of one domain, each in its own file.
std::span<const RecordCollection> payment_record_collections();
std::span<const RecordCollection> hotel_salon_record_collections();
std::span<const RecordCollection> pharmacy_record_collections();
std::span<const RecordCollection> inventory_record_collections();
std::span<const RecordCollection> customer_record_collections();
std::span<const RecordCollection> restaurant_record_collections();
std::span<const RecordCollection> hospital_record_collections();
std::span<const RecordCollection> invoicing_record_collections();

// Every collection the engine serves, domain by domain.
std::vector<const RecordCollection*> record_collections();
// The collection of a key, matched exactly; none for any other text.
const RecordCollection* find_record_collection(std::string_view key);

}  // namespace pos
