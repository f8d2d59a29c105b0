#pragma once
// Receipt numbers drawn from the till's receipt-number leases, when the branch runs one LAN
// sequence: the spend of a number, the refills that keep a block in hand, the grants stored as
// leases, and what the status documents and the stock guard read of the lease tables.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/base/json.h"
#include "core/base/result.h"

namespace pos {

// Draws one new block for this till: from the branch leader while the branch has a live quorum,
// else from the cloud. The consensus node's module provides it (refill_receipt_lease); without
// one a till asks the cloud, as a till without a quorum does.
using ReceiptLeaseRefill = std::function<Status(const ApiState&)>;

// The lease-drawn number for `spend_id`, refilling once at sale time when no number is left. A
// failure carries 409 "receipt_numbers_exhausted" and the text the cashier is shown (the store's
// text when the store failed).
Result<std::string> take_receipt_number(const ApiState& state, const std::string& spend_id,
                                        const ReceiptLeaseRefill& refill = {});

// The next number of the live leases, lowest block first, recorded for `spend_id`; the same
// number again for a spend id already recorded. None when no live lease has a number left.
Result<std::optional<std::string>> spend_next_receipt_number(const std::filesystem::path& scope,
                                                             const std::string& spend_id);

// The numbers left in the live receipt-number leases; 0 when the store cannot say.
int64_t remaining_receipt_numbers(const ApiState& state);

// The background worker's step: with `lan.receiptSequence.enabled` exactly "true" and fewer numbers
// left than `lan.lease.refillAtPct` percent of a block, one refill; never two at once.
void refill_receipt_lease_in_background(const ApiState& state, const ReceiptLeaseRefill& refill = {});

// Stores a leader's grant as an active lease (a lease id already stored keeps its row).
Status store_receipt_lease_grant(const std::filesystem::path& scope, const Json& grant);

// `lan.branchPrefix` trimmed, else the first five letters and digits of the branch id in upper
// case, else "BR".
std::string resolve_branch_prefix(const ApiState& state);

// {"receipt_number":{"block":…,"enabled":…,"remaining":…}}
Json receipt_sequence_status(const ApiState& state);

// Spends the leader rejected that nobody has resolved yet; 0 when the store cannot say.
int64_t count_open_spend_quarantine(const ApiState& state);

struct HeldStockLease {
  std::string lease_id;
  double remaining = 0;  // may be 0 or less: the caller decides
};

// The newest live stock lease of `stock_scope` at `now_ms` (monotonic); none when the store fails.
std::optional<HeldStockLease> held_stock_lease(const std::filesystem::path& scope, const std::string& stock_scope,
                                               int64_t now_ms);

// Records a stock spend from a lease; a spend id already recorded, or a store failure, is left be.
void record_stock_lease_spend(const std::filesystem::path& scope, const std::string& lease_id,
                              const std::string& spend_id, double quantity, int64_t spent_at_ms);

}  // namespace pos
