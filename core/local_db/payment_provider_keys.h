#pragma once
// Which payment provider a payment row belongs to, as the store works it out from the row's method:
// a provider the tenant stored for that method first (an active one before an inactive one, then by
// key), else the built-in provider of that method unless the tenant stored a row under its key.
// The sale's payment rows, a settlement batch (which takes only its provider's payments) and the
// migration of rows written before payments carried a provider all read it this way.
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.h"

struct sqlite3;

namespace pos {

struct BuiltInProviderMethod {
  std::string_view provider_key;
  int method;
};

// The built-in providers' keys and methods: cash 1, card.manual 2, wallet.qr 4, bank.transfer 6,
// gift-card 7, store-credit 8, offline.manual 9. Methods 3 and 5 have none.
std::span<const BuiltInProviderMethod> built_in_provider_methods();

// An SQL expression of the provider key for the tenant and method the two given SQL expressions
// name (placeholders or columns, the program's own text); NULL when no provider has the method.
std::string payment_provider_key_sql(std::string_view tenant, std::string_view method);

// Gives every payment row without a provider key the key of its method (the built-in one where
// the store has no providers table); a store whose payments have no provider column is left alone.
Status fill_payment_provider_keys(sqlite3* db);

}  // namespace pos
