/*
 * Completes one ledger entry in place: the amount is read first, then the payment or the charge
 * branch fills in what is missing and writes the numbers back.
 */
#include "core/api_runtime/industry/folio_entry.h"

#include <cmath>
#include <optional>

#include "core/api_runtime/json_fields.h"
#include "core/base/time_ids.h"

namespace pos {
namespace {

// A JSON number, or a text that reads whole as one; 0 for a value that is not finite.
std::optional<double> entry_number(const Json& entry, std::string_view key) {
  std::optional<double> value = json_field_f64(entry, key);
  // JSON has no NaN or infinity and the library would write them as null, so zero keeps the amount
  // a number.
  if (value && !std::isfinite(*value)) return 0.0;
  return value;
}

void now_if_unset(Json& entry, const char* key) {
  auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) entry[key] = now_iso8601();
}

}  // namespace

void normalize_folio_entry(Json& entry, std::string_view kind) {
  if (!entry.is_object()) return;
  const double amount = entry_number(entry, "amount").value_or(0.0);
  if (kind == "payments") {
    now_if_unset(entry, "paidAt");
    entry["amount"] = amount;
    if (!entry.contains("method")) entry["method"] = 1;
    return;
  }
  now_if_unset(entry, "postedAt");
  auto description = entry.find("description");
  if (description == entry.end() || !description->is_string()) entry["description"] = "Charge";
  // An amount of 80 without a total gives a total of 80; an infinite total becomes 0, not 80.
  const double total = entry_number(entry, "totalAmount").value_or(amount);
  entry["amount"] = amount;
  entry["totalAmount"] = total;
}

}  // namespace pos
