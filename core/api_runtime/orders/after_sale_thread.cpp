#include "core/api_runtime/orders/after_sale_thread.h"

#include <utility>

#include "core/api_runtime/background_threads.h"
#include "core/desktop_fbr/fbr_sale_thread.h"

namespace pos {
Status spawn_after_sale_thread(const ApiState& state, const std::string& register_id,
                               const std::string& order_id, double total_amount, double tax_amount,
                               const std::string& actor_id) {
  FbrSaleWork work{state, register_id, order_id, total_amount, tax_amount, actor_id};
  std::function<void()> body = [work = std::move(work)]() mutable { fbr_sale_thread(std::move(work)); };
  if (state.sale.start_after_sale_thread) return state.sale.start_after_sale_thread(std::move(body));
  return start_background_thread(std::move(body));
}

}  // namespace pos
