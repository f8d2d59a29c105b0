#pragma once
// What every reader of a sale rounds and reads the same way: money to the cent, the half cent two
// amounts may differ by and still be the same money, and a member of a line or a stored row as
// trimmed text or as a finite number. One rule, so the check of a figure and the figure it checks
// never round apart.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"

namespace pos {

// Half a cent: amounts closer than this are the same money (float dust from sums and tenders),
// and a line worth less costs nothing.
inline constexpr double kHalfCent = 0.005;

// round(x × 100) / 100 with halves away from zero, in exactly that order of operations: the cent
// the sale rounds its tax to, the receipt prints and a refund is paid out in.
double round_to_cents(double amount);

// The member `key` of `object` as text without surrounding blanks; empty when it is absent or not
// a text.
std::string text_of(const Json& object, std::string_view key);

// The member `key` of `object` as a finite number (a JSON number or a numeric text); `fallback`
// when it is absent, not a number or not finite.
double number_of(const Json& object, std::string_view key, double fallback = 0);

// The first of `keys` that `object` holds as a number or a numeric text, as it reads (the amount
// reader has refused a value that is not finite before a sale reads one); none when no key does.
std::optional<double> first_number(const Json& object, std::initializer_list<std::string_view> keys);

// The member `key` of `object` when it is an array, else an empty array (absent, of another type,
// or `object` not an object), so a reader walks it either way.
const Json& array_of(const Json& object, std::string_view key);

// The elements of array_of, copied into a list of their own.
std::vector<Json> list_of(const Json& object, std::string_view key);

}  // namespace pos
