#pragma once
// The work a fully paid sale that stored its fiscal row starts after its answer is built: the
// fiscal submission, handed to a few long-lived background workers, so the request never waits.
// A sale of a register that reports nothing starts none.
#include <functional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

namespace pos {

// Starts fbr_sale_thread with a copy of `state` and the sale's figures (`total_amount` without the
// fiscal POS fee) through `state.sale.start_after_sale_thread` (else the after-sale workers) and
// returns at once. Fails only when no worker runs and none can be started; whatever the request
// has stored stays stored.
Status spawn_after_sale_thread(const ApiState& state, const std::string& register_id,
                               const std::string& order_id, double total_amount, double tax_amount,
                               const std::string& actor_id);

}  // namespace pos
