#pragma once
// The branch's replicated allocation state: receipt-number and stock leases, the replicated stock,
// branch sequence numbers, the adopted roster and the shared configuration changes. Every till
// applies the same committed log entries with `apply_log_entry`, so every till ends with the same
// state. Nothing here locks, blocks or touches the store.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/base/json.h"
#include "core/base/result.h"
#include "core/lan/transport/lan_messages.h"

namespace pos {

struct AllocLease {
  std::string lease_id;
  std::string terminal_id;
  std::string kind;   // "receipt_number" or "stock"
  std::string scope;  // the number sequence, or the stock key
  std::optional<int64_t> range_start;
  std::optional<int64_t> range_end;  // inclusive
  std::optional<double> quantity;
  int64_t ttl_ms = 0;
  int64_t issued_term = 0;
  int64_t issued_at_seq = 0;
  std::string status = "active";  // "active", "fenced" or "returned"
  std::optional<int64_t> unused_from;
  std::optional<std::string> fence_reason;
  bool operator==(const AllocLease&) const = default;
};

struct SharedConfigChange {
  std::string entity_type;
  std::string entity_id;
  std::string change_id;
  bool operator==(const SharedConfigChange&) const = default;
};

struct AllocState {
  std::vector<AllocLease> leases;  // grant order; never removed
  std::map<std::string, double> stock;
  std::map<std::string, double> stock_spends;  // change id -> quantity, makes decrements idempotent
  int64_t roster_epoch = 0;
  Json roster_document;  // null until a roster is adopted
  std::map<std::string, int64_t> sequence_assignments;
  int64_t next_branch_sequence = 0;
  std::vector<SharedConfigChange> shared_config;
  int64_t applied_seq = 0;
  std::vector<std::string> roster_voters;  // terminal ids of the adopted roster's voters
  bool operator==(const AllocState&) const = default;
};

namespace apply_outcome {
struct Skipped {};
struct LeaseGranted { AllocLease lease; };
struct LeaseReturned { std::string lease_id; std::optional<int64_t> unused_from; };
struct LeaseFenced { std::string lease_id; std::string reason; };
struct StockDecremented {
  std::string stock_key;
  std::string change_id;
  double quantity = 0.0;
  double remaining = 0.0;
  bool duplicate = false;
};
struct SharedConfigRecorded { SharedConfigChange change; };
struct RosterChanged { Json document; int64_t epoch = 0; };
struct SequencesAssigned { std::vector<std::pair<std::string, int64_t>> assigned; };
struct UnknownKind { std::string kind; };
}  // namespace apply_outcome

using ApplyOutcome =
    std::variant<apply_outcome::Skipped, apply_outcome::LeaseGranted, apply_outcome::LeaseReturned,
                 apply_outcome::LeaseFenced, apply_outcome::StockDecremented,
                 apply_outcome::SharedConfigRecorded, apply_outcome::RosterChanged,
                 apply_outcome::SequencesAssigned, apply_outcome::UnknownKind>;

// Applies one committed entry; never fails, and changes nothing outside `state`.
ApplyOutcome apply_log_entry(AllocState& state, const LogEntry& entry);

OrderedJson serialize_alloc_lease(const AllocLease& lease);
OrderedJson serialize_alloc_state(const AllocState& state);

// Reads a state (object, or the positional nine- or ten-element array); the error names the
// missing or mistyped member.
Result<AllocState> read_alloc_state(const Json& value);
// The same reader for callers that treat any damage as the empty state.
AllocState alloc_state_from_json(const Json& value);

const AllocLease* lease_by_id(const AllocState& state, const std::string& lease_id);
std::string stock_key(const std::string& product_id, const std::string& location_id);
double leased_stock_quantity(const AllocState& state, const std::string& product_id,
                             const std::string& location_id);
double stock_available_to_allot(const AllocState& state, const std::string& product_id,
                                const std::string& location_id);
std::vector<std::string> stock_lease_holders(const AllocState& state,
                                             const std::string& product_id,
                                             const std::string& location_id);

}  // namespace pos
