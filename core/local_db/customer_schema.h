#pragma once
// The customer side of the store as the till's code writes it: the customers table brought up to
// the columns the code uses with the customer-side tables made when missing, and the balance
// adjustments that invoicing documents record against customers.
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Adds to `customers` each column the code uses (name, date_of_birth, the two balances,
// created_by, updated_by) that it lacks, then creates the customer-side tables that are missing.
// Runs in full on every call and keeps no record that it ran; safe to run concurrently. Fails
// with the store's text when a column cannot be added for another reason than being there, or a
// table cannot be made.
Status ensure_customer_schema(const std::filesystem::path& scope_dir);

// One row of `customer_balance_adjustments` from an invoicing adjustment record, replacing the
// row of the same id; no customer balance changes. The changed rows, the store's text (the table
// exists in the invoicing layout alone), or 400 "invalid_amount" for an amount that is not a
// finite, sane number.
Result<int64_t> apply_customer_balance_adjustment(const std::filesystem::path& scope_dir,
                                                  const std::string& tenant_id,
                                                  const Json& record);

}  // namespace pos
