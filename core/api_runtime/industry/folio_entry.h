#pragma once
// The entry normaliser of posted ledger entries: a hotel folio's charges and payments, and the
// payments received against an invoice.
#include <string_view>

#include "core/base/json.h"

namespace pos {

// Completes `entry` (a non-object is left as it is) for its kind. Kind "payments": `amount` a JSON
// number, `paidAt` now when missing or null, `method` 1 when the key is missing. Any other kind is
// a charge: `amount` and `totalAmount` (the amount when it has none of its own) JSON numbers,
// `postedAt` now when missing or null, `description` "Charge" when missing or not a string. An
// amount that is not a number, or not finite, becomes 0.
void normalize_folio_entry(Json& entry, std::string_view kind);

}  // namespace pos
