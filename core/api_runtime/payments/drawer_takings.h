#pragma once
// What a register's drawer took in and handed back between two instants. Every payment row counts
// by its own time, not its order's: a tab or layaway paid in a later shift is that shift's money,
// and a refund or a void's reversal (a row below 0) leaves the drawer of the shift that pays it
// back. A tender of an order voided before voids wrote reversal rows counts nowhere, as it was
// read then.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"

namespace pos {

// The payment method of cash.
inline constexpr int64_t kCashMethod = 1;

struct DrawerTakings {
  double total_sales = 0;
  double cash_sales = 0;
  double total_refunds = 0;  // as a positive figure
  double cash_refunds = 0;
};

// Which payment rows a reading takes: those stamped from `from` to `to`, both inclusive (texts as
// now_iso8601 writes them, to the second), and stored after row `after_row` and up to `up_to_row`.
// Time stamps end at the second, so the rows of a second that saw a close and the next open are
// told apart by the order they were stored in.
struct DrawerWindow {
  std::string from;
  std::string to;
  int64_t after_row = 0;
  int64_t up_to_row = std::numeric_limits<int64_t>::max();
};

// The rows of the register's orders inside `window`. A tender counts what it kept: the part of
// an order's tenders beyond what it was due (its total and the register's fiscal fee) is change
// handed back from cash, from the latest cash tender first. Never fails: a failed read counts as
// no rows.
DrawerTakings read_drawer_takings(const ApiState& state, const std::string& register_id,
                                  const DrawerWindow& window);

// The last payment row stored so far (0 for none), the bound a close keeps for the next session;
// absent when the read fails.
std::optional<int64_t> last_payment_row(const ApiState& state);

// One positive tender of an order, oldest first.
struct TenderTaken {
  double amount = 0;
  bool cash = false;
};

// What each tender kept once the change of an order due `due` is handed back, in the order given.
std::vector<double> kept_by_tenders(const std::vector<TenderTaken>& tenders, double due);

}  // namespace pos
