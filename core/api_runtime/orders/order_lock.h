#pragma once
// Changes of one existing order (payment, update, void, return) are exclusive: each reads the
// order's amount paid and status and writes them back whole, so two at once would lose one
// tender or sell the stock twice. The lock covers one order of one store and is held from the
// load of the order to the commit of its change.
#include <memory>
#include <string>

#include "core/api_runtime/api_types.h"

namespace pos {

class OrderLock {
 public:
  struct Entry;
  OrderLock(std::string key, Entry* entry);
  OrderLock(OrderLock&& other) noexcept;
  OrderLock& operator=(OrderLock&&) = delete;
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;
  ~OrderLock();

 private:
  std::string key_;
  Entry* entry_;
};

// Blocks until no other holder has this order of the state's store; released when the returned
// value goes out of scope. Not re-entrant: a holder must not lock the same order again.
[[nodiscard]] OrderLock lock_order(const ApiState& state, const std::string& order_id);

}  // namespace pos
