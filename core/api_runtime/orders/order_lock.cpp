#include "core/api_runtime/orders/order_lock.h"

#include <map>
#include <mutex>
#include <utility>

namespace pos {

struct OrderLock::Entry {
  std::mutex order_mutex;
  size_t users = 0;  // holders and waiters; guarded by the registry mutex
};

namespace {

// One entry per order that someone holds or waits for; dropped by its last user, so the map
// stays as small as the number of orders being changed right now.
std::mutex registry_mutex;
std::map<std::string, std::unique_ptr<OrderLock::Entry>> registry;

}  // namespace

OrderLock::OrderLock(std::string key, Entry* entry) : key_(std::move(key)), entry_(entry) {}

OrderLock::OrderLock(OrderLock&& other) noexcept
    : key_(std::move(other.key_)), entry_(std::exchange(other.entry_, nullptr)) {}

OrderLock::~OrderLock() {
  if (entry_ == nullptr) return;
  entry_->order_mutex.unlock();
  std::lock_guard guard(registry_mutex);
  if (--entry_->users == 0) registry.erase(key_);
}

OrderLock lock_order(const ApiState& state, const std::string& order_id) {
  // The store folder and the order id, separated by a byte neither can hold.
  std::string key = state.data_dir.string() + '\0' + order_id;
  OrderLock::Entry* entry = nullptr;
  {
    std::lock_guard guard(registry_mutex);
    auto& slot = registry[key];
    if (!slot) slot = std::make_unique<OrderLock::Entry>();
    ++slot->users;
    entry = slot.get();
  }
  entry->order_mutex.lock();
  return OrderLock(std::move(key), entry);
}

}  // namespace pos
