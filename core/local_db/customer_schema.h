#pragma once
// The customers table brought up to the columns the till's code writes, before any customer-side
// record is written.
#include <filesystem>

#include "core/base/result.h"

namespace pos {

// Adds to the scope's `customers` table each column the code uses that it lacks; the store's
// error text when that cannot be done.
Status ensure_customer_schema(const std::filesystem::path& scope_dir);

}  // namespace pos
