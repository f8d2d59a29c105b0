#pragma once
// Settling a till's lease spends with the branch leader, the parts that need no consensus node:
// what the till sends, how the leader reads it and answers per spend, and how the till takes the
// answer in (accepted spends synced, rejected ones quarantined for a manager). The calls that
// reach the node live in core/lan/consensus/spend_reconciliation.h.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/leases/lease_planning.h"

namespace pos {

// The till's unsynced spends that no quarantine row holds, oldest first, at most 200.
Result<std::vector<Json>> unsynced_lease_spends(const std::filesystem::path& scope);

// One {"changeId","leaseId","spendId","value"} per spend row; a column that is not a text is
// written as the empty text.
Json build_spend_report_items(const std::vector<Json>& rows);

// "reconcile runtime: " + error.
std::string format_reconcile_runtime_error(const std::string& error);

// Marks each accepted spend synced and quarantines each rejected one (logging the sale for
// review). The number marked synced, or the first store error: rows handled before it stay.
Result<int64_t> apply_reconcile_results(const std::filesystem::path& scope, const Json& answer);

// A spend as the leader reads it; none without a text spendId and leaseId. `value` is -1 unless
// it is a whole number; `quantity` is the value as an amount (a number or a decimal text).
std::optional<ReconcileSpend> parse_lease_spend(const Json& item);

// A reported log entry; none without a whole-number seq.
std::optional<ReconcileLogEntry> parse_reconcile_entry(const Json& item);

// The answer's `results`, one per verdict: an accepted spend, or a duplicate, carries the branch
// sequence the committed state gave its change id (null when none), never one still uncommitted.
Json build_reconcile_results(const std::vector<SpendVerdict>& verdicts,
                             const std::map<std::string, int64_t>& committed_assignments);

}  // namespace pos
