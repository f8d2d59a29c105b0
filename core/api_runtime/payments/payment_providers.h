#pragma once
// The tenders a till offers: seven built-in payment providers, always listed, which a tenant
// overrides (or adds to) by saving a provider row under its key. Rows are never deleted, so a
// built-in provider can be switched off but not removed.
#include <cstdint>
#include <span>

#include "core/api_runtime/route_table.h"
#include "core/base/json.h"

namespace pos {

struct BuiltInPaymentProvider {
  const char* provider_key;
  const char* label;
  int64_t method;
  const char* mode;
};

// cash, card.manual, wallet.qr, bank.transfer, gift-card, store-credit, offline.manual.
std::span<const BuiltInPaymentProvider> default_payment_providers();

// A body's `method` code: a JSON integer as it is (one above the signed range reads as the
// largest), a whole float saturated at the limits; a fraction, a numeric text or any other value
// is 1 (cash).
int64_t provider_method(const Json& body);

// GET /api/payments/providers: the stored rows of the tenant, then every built-in provider no row
// overrides, in key order.
ApiResponse list_payment_providers(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// PUT /api/payments/providers/{key}: one upsert by tenant and key, keeping the row's id and
// creation stamp.
ApiResponse save_payment_provider(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

}  // namespace pos
