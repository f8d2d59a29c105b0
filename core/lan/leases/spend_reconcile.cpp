/*
 * Carries lease spends through a settlement, with the steps of both sides. On the till, unsynced
 * rows become report items, and the leader's answer is later written back spend by spend. On the
 * leader, the reported items are parsed, and the verdicts reached on them become the `results`
 * array. The spend id ties a report item, its verdict and the till's row together. A spend leaves
 * the report once it is marked synced or has a quarantine row.
 */
#include "core/lan/leases/spend_reconcile.h"

#include <charconv>
#include <limits>

#include "core/app/file_log.h"
#include "core/base/amounts.h"
#include "core/base/time_ids.h"
#include "core/lan/transport/lan_log.h"
#include "core/local_db/sql_helpers.h"

namespace pos {
namespace {

std::string text_or_empty(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Unlike text_or_empty, this lets the caller tell a missing member from one of the wrong type. The
// pointer leads into `object` and must not outlive it.
const Json* member_of(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The JSON library can hold a number as unsigned, and one above the int64 maximum would turn
// negative in the conversion: 9223372036854775808 gives none instead. A number stored as floating
// point, such as 3.0, gives none too.
std::optional<int64_t> signed_integer(const Json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return std::nullopt;
  return value.get<int64_t>();
}

// Exactly a decimal integer with an optional sign.
std::optional<int64_t> whole_text(const std::string& text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // std::from_chars reads a leading minus but not a plus, so the plus is stepped over: "+42" gives
  // 42 and "-7" gives -7. The digits were checked above, so what can still fail is a value outside
  // int64.
  const char* start = text.data() + (text.front() == '+' ? 1 : 0);
  int64_t value = 0;
  auto [end, error] = std::from_chars(start, text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

Json sequence_or_null(const std::optional<int64_t>& sequence) { return sequence ? Json(*sequence) : Json(); }

}  // namespace

// A rejected spend keeps synced = 0, so without the quarantine join it would be reported again
// each round, and enough of them could fill the 200 rows and hold back newer spends.
Result<std::vector<Json>> unsynced_lease_spends(const std::filesystem::path& scope) {
  return query_rows_json(scope,
                         "SELECT s.spend_id AS spendId, s.lease_id AS leaseId, s.value AS value\n"
                         "FROM lan_lease_spends s\n"
                         "LEFT JOIN lan_spend_quarantine q ON q.spend_id = s.spend_id\n"
                         "WHERE s.synced = 0 AND q.spend_id IS NULL\n"
                         "ORDER BY s.spent_at ASC LIMIT 200",
                         {});
}

Json build_spend_report_items(const std::vector<Json>& rows) {
  Json spends = Json::array();
  for (const Json& row : rows) {
    const std::string spend_id = text_or_empty(row, "spendId");
    // The spend id also goes out as the change id, since the rows read here have no change id of
    // their own.
    spends.push_back(Json{{"changeId", spend_id},
                          {"leaseId", text_or_empty(row, "leaseId")},
                          {"spendId", spend_id},
                          {"value", text_or_empty(row, "value")}});
  }
  return spends;
}

std::string format_reconcile_runtime_error(const std::string& error) { return "reconcile runtime: " + error; }

// Each row is written on its own, without a surrounding transaction. Applying the same answer
// again after an error is harmless: the update sets the same value and the insert ignores a spend
// already quarantined. An answer without a `results` array changes nothing and gives 0.
Result<int64_t> apply_reconcile_results(const std::filesystem::path& scope, const Json& answer) {
  const int64_t created_at = now_unix_ms();
  const Json* results = member_of(answer, "results");
  if (!results || !results->is_array()) return int64_t{0};
  int64_t synced = 0;
  for (const Json& result : *results) {
    const std::string spend_id = text_or_empty(result, "spendId");
    if (spend_id.empty()) continue;
    const Json* accepted = member_of(result, "accepted");
    // Only a boolean true accepts a spend. A missing `accepted`, or the text "true", leads to
    // quarantine.
    if (accepted && accepted->is_boolean() && accepted->get<bool>()) {
      Result<int64_t> marked = execute_sql(scope, "UPDATE lan_lease_spends SET synced = 1 WHERE spend_id = ?1", {spend_id});
      if (!marked.ok()) return std::move(marked).error();
      ++synced;
      continue;
    }
    const Json* reason_member = member_of(result, "reason");
    const std::string reason =
        reason_member && reason_member->is_string() ? reason_member->get<std::string>() : "rejected_by_leader";
    // The leader's rejection carries neither lease nor value, so both come from the till's own
    // row. A spend id without a row is still quarantined, with both left empty.
    Result<std::vector<Json>> row =
        query_rows_json(scope, "SELECT lease_id AS leaseId, value FROM lan_lease_spends WHERE spend_id = ?1", {spend_id});
    if (!row.ok()) return std::move(row).error();
    const Json spend = row->empty() ? Json::object() : row->front();
    const Json* change = member_of(result, "changeId");
    const std::string change_id = change && change->is_string() ? change->get<std::string>() : spend_id;
    // OR IGNORE keeps the first row, and so the first reason, when a spend is rejected again.
    Result<int64_t> kept = execute_sql(scope,
                                       "INSERT OR IGNORE INTO lan_spend_quarantine\n"
                                       "(spend_id, change_id, lease_id, value, reason, created_at)\n"
                                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                       {spend_id, change_id, text_or_empty(spend, "leaseId"),
                                        text_or_empty(spend, "value"), reason, std::to_string(created_at)});
    if (!kept.ok()) return std::move(kept).error();
    log_lan_info(scope, "sale " + lan_outside_text(spend_id) + " quarantined for manager review: " +
                            lan_outside_text(reason));
  }
  return synced;
}

std::optional<ReconcileSpend> parse_lease_spend(const Json& item) {
  const Json* spend_id = member_of(item, "spendId");
  const Json* lease_id = member_of(item, "leaseId");
  if (!spend_id || !spend_id->is_string() || !lease_id || !lease_id->is_string()) return std::nullopt;
  ReconcileSpend spend;
  spend.spend_id = spend_id->get<std::string>();
  const Json* change_id = member_of(item, "changeId");
  spend.change_id = change_id && change_id->is_string() ? change_id->get<std::string>() : spend.spend_id;
  spend.lease_id = lease_id->get<std::string>();
  // The value is read twice because a spend may be a whole number or a decimal quantity: "12"
  // gives value 12 and quantity 12, while "2.5" gives value -1 and quantity 2.5. An unreadable
  // amount does not discard the spend.
  if (const Json* value = member_of(item, "value")) {
    if (std::optional<int64_t> whole = signed_integer(*value)) {
      spend.value = *whole;
    } else if (value->is_string()) {
      spend.value = whole_text(value->get<std::string>()).value_or(-1);
    }
    Result<std::optional<double>> amount = read_amount(item, "value", "spend value");
    if (amount.ok()) spend.quantity = *amount;
  }
  return spend;
}

// Only `seq` is required; a missing or unusable term becomes 0, and a missing kind the empty text.
std::optional<ReconcileLogEntry> parse_reconcile_entry(const Json& item) {
  const Json* seq = member_of(item, "seq");
  if (!seq) return std::nullopt;
  std::optional<int64_t> whole = signed_integer(*seq);
  if (!whole) return std::nullopt;
  ReconcileLogEntry entry;
  entry.seq = *whole;
  const Json* term = member_of(item, "term");
  entry.term = term ? signed_integer(*term).value_or(0) : 0;
  entry.kind = text_or_empty(item, "kind");
  return entry;
}

Json build_reconcile_results(const std::vector<SpendVerdict>& verdicts,
                             const std::map<std::string, int64_t>& committed_assignments) {
  // Looks only in the committed assignments, so a change id absent from them is answered with a
  // null sequence.
  auto committed = [&](const std::string& change_id) -> std::optional<int64_t> {
    auto found = committed_assignments.find(change_id);
    if (found == committed_assignments.end()) return std::nullopt;
    return found->second;
  };
  Json results = Json::array();
  for (const SpendVerdict& verdict : verdicts) {
    switch (verdict.status) {
      case SpendStatus::accepted:
        results.push_back(Json{{"accepted", true},
                               {"branchSequence", sequence_or_null(committed(verdict.change_id))},
                               {"changeId", verdict.change_id},
                               {"spendId", verdict.spend_id}});
        break;
      // A duplicate must also say accepted: apply_reconcile_results marks the spend synced on that
      // member alone, and would otherwise quarantine a spend that was merely reported twice.
      case SpendStatus::duplicate:
        results.push_back(Json{
            {"accepted", true},
            {"branchSequence", sequence_or_null(committed(verdict.change_id))},
            {"changeId", verdict.change_id},
            {"duplicate", true},
            {"spendId", verdict.spend_id}});
        break;
      // The till stores this reason in its quarantine row, under the change id given here.
      case SpendStatus::rejected:
        results.push_back(Json{{"accepted", false},
                               {"changeId", verdict.change_id},
                               {"reason", verdict.reason},
                               {"spendId", verdict.spend_id}});
        break;
    }
  }
  return results;
}

}  // namespace pos
