#pragma once
// What a drawer took in and handed back. Every payment row names the register that took or paid
// it out and the session open there when it was written, so a tab paid, a sale refunded or voided
// at another register, or in a later shift, is that drawer's and that shift's money. A tender
// counts what it kept (tendered less the change handed back); a void's reversal hands back what
// the sale kept and counts against the sales of the shift that voids, never as a refund. A tender
// of an order voided before voids wrote reversal rows counts nowhere, as it was read then.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/base/result.h"

struct sqlite3;

namespace pos {

// The payment method of cash.
inline constexpr int64_t kCashMethod = 1;

struct DrawerTakings {
  double total_sales = 0;  // what the tenders kept, less what voids handed back
  double cash_sales = 0;
  double total_refunds = 0;  // what returns paid back, as a positive figure
  double cash_refunds = 0;
  double total_voids = 0;  // what voids handed back, already taken off the sales
  double cash_voids = 0;
  double sales_tax = 0;       // the tax in `total_sales`, each order's in proportion to its total
  double refund_tax = 0;      // the tax in `total_refunds`, the same way
  double sales_discount = 0;  // the discount behind `total_sales`, the same way
  double sales_subtotal = 0;  // the lines' amounts behind `total_sales`, the same way
  int64_t order_count = 0;    // orders with a tender counted
  int64_t refund_count = 0;   // refund rows
};

// One movement of money as the drawer counts it: a tender at what it kept (above 0), a refund or
// a void's reversal at what it paid out (below 0).
struct DrawerMovement {
  enum class Kind { tender, refund, void_reversal };
  Kind kind = Kind::tender;
  std::string order_id;
  double method = 0;  // as stored
  double amount = 0;
  double tax = 0;       // the order's tax in proportion: amount × tax ÷ total
  double discount = 0;  // the order's discount the same way
  double subtotal = 0;  // the order's lines' amounts the same way
  double order_tax = 0;      // the order's whole tax
  bool first_tender = false; // the order's first tender, wherever and whenever it was taken
};

// Which payment rows a reading takes: `test`, an SQL condition in which "{t}" stands for the
// payment row's alias and "{o}" for its order's, with its bound parameters.
struct DrawerRows {
  std::string test;
  std::vector<std::string> params;
};

// The movements of the rows `rows` selects, tenders grouped by order. Never fails: a failed read
// counts as no rows.
std::vector<DrawerMovement> read_drawer_movements(const ApiState& state, const DrawerRows& rows);

// The movements summed as the drawer counts them.
DrawerTakings sum_drawer_movements(const std::vector<DrawerMovement>& movements);

// The rows of one session. Never fails: a failed read counts as no rows.
DrawerTakings read_session_takings(const ApiState& state, const std::string& session_id);

// The rows taken or paid out at `register_id` stamped from `from` to `to`, both inclusive (texts
// as now_iso8601 writes them; an empty `from` starts before every row).
DrawerTakings read_register_takings(const ApiState& state, const std::string& register_id,
                                    const std::string& from, const std::string& to);

// How many payment rows a session holds and the last of them: a close keeps the figures it read
// only while this still reads the same inside its transaction.
struct SessionRowMark {
  int64_t count = 0;
  int64_t last_row = 0;
  bool operator==(const SessionRowMark&) const = default;
};
std::optional<SessionRowMark> session_row_mark(const ApiState& state,
                                               const std::string& session_id);
Result<SessionRowMark> session_row_mark_on(sqlite3* db, const std::string& session_id);

// One positive tender of an order, oldest first.
struct TenderTaken {
  double amount = 0;
  bool cash = false;
};

// What each tender kept once the change of an order due `due` is handed back, in the order given.
std::vector<double> kept_by_tenders(const std::vector<TenderTaken>& tenders, double due);

}  // namespace pos
