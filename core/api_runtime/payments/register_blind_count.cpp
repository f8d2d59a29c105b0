#include "core/api_runtime/payments/register_blind_count.h"

#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/auth_settings/identity/access_guards.h"
#include "core/api_runtime/payments/register_session_summary.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

constexpr const char* kBlindCloseKey = "register.close.blind";

// Any two of the sale figures give the cash sales, and with the float and the movements the
// expected cash: all of them wait for the count.
constexpr const char* kHiddenWhileCounting[] = {
    "expectedCash", "variance",     "cashSales",    "cashRefunds", "totalSales", "totalRefunds",
    "nonCashSales", "nonCashRefunds", "cashVoids",  "totalVoids"};

}  // namespace

Result<bool> counts_blind(const ApiState& state) {
  Status allowed = require_permission(state, kBlindCloseKey);
  if (allowed.ok()) return false;
  if (allowed.error().code == "permission_required") return true;
  // Nobody signed in counts nothing (the access check keeps such requests off these routes).
  if (allowed.error().code == "invalid_session") return false;
  return std::move(allowed).error();
}

Result<bool> hides_register_money(const ApiState& state, const std::string& register_id) {
  Result<bool> blind = counts_blind(state);
  if (!blind.ok() || !*blind) return blind;
  Result<std::vector<Json>> open = query_rows_json(
      state.data_dir, "SELECT id FROM register_sessions WHERE register_id = ?1 AND status = ?2 LIMIT 1",
      {register_id, std::to_string(kRegisterSessionOpen)});
  if (!open.ok()) return std::move(open).error();
  return !open->empty();
}

Json blind_session_view(Json summary) {
  if (!summary.is_object() || register_session_status(summary) != kRegisterSessionOpen) {
    return summary;
  }
  for (const char* key : kHiddenWhileCounting) summary[key] = nullptr;
  return summary;
}

Result<Json> session_view_for_user(const ApiState& state, Json summary) {
  Result<bool> blind = counts_blind(state);
  if (!blind.ok()) return std::move(blind).error();
  return *blind ? blind_session_view(std::move(summary)) : std::move(summary);
}

}  // namespace pos
