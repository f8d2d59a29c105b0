#pragma once
// The one reader of money and quantities that arrive from a caller. A number the till stores or
// adds up must be finite and of a sane size: "NaN" in a cash movement would blank the session's
// expected cash, and 1e308 added to a stock level leaves a value no later change brings back.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// The largest size of an amount or a quantity the till accepts.
inline constexpr double kMaxAmount = 1e12;

// A whole text in decimal-number form ("+1.5e3", "inf", "NaN"), no surrounding blanks.
std::optional<double> parse_decimal_number_text(std::string_view text);

// Two decimals of the exact binary value, the tie to the even digit (0.125 gives "0.12"): how
// amounts are printed and how settlement amounts are stored.
std::string two_decimals(double amount);

// The member `key` of `object` as an amount or a quantity: a JSON number, or a text that reads
// whole as one. Nothing when the member is absent or holds anything else (null, a word, a
// boolean), so the caller keeps its default. A value that is not finite or whose size is above
// kMaxAmount is refused with 400 "invalid_amount" and the sentence "The <field> must be a number."
Result<std::optional<double>> read_amount(const Json& object, std::string_view key,
                                          std::string_view field);

// The sign an amount must have where one is meant: a price paid, a quantity moved or a rate is
// above 0; a value that may be nothing (a promotion, a deposit) is 0 or above.
enum class AmountSign { above_zero, zero_or_above };

// read_amount, and a value of the wrong sign refused with 400 "invalid_amount" and "The <field>
// must be above 0." or "The <field> must be 0 or above.". An absent member is still nothing.
Result<std::optional<double>> read_amount(const Json& object, std::string_view key,
                                          std::string_view field, AmountSign sign);

// The same sign check for a value read another way (a query parameter, a stored total).
Status check_amount_sign(double value, std::string_view field, AmountSign sign);

// The 400 "invalid_amount" refusal naming `field` ("The amount of the tender must not be
// negative." for the reason "must not be negative").
Error invalid_amount(std::string_view field, std::string_view reason = "must be a number");

// Each member of `object` named in `keys` read by read_amount, the first refusal answered; a
// value that is not an object passes. `field` names the object in the sentence ("of the order").
struct AmountMember {
  std::string_view key;
  std::string_view field;
};
Status check_amounts(const Json& object, std::initializer_list<AmountMember> members);

}  // namespace pos
