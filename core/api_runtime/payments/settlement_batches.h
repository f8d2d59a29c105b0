#pragma once
// Settlement batches: the captured payments and refunds of one provider for one business day,
// gathered while the batch is open, closed with what the provider paid, then reconciled line by
// line (settlement_reconciliation.h). The four operations below work on a connection the caller
// holds, so a route reads and writes a batch inside one transaction.
#include <cstdint>
#include <optional>
#include <string>

#include "core/api_runtime/route_table.h"
#include "core/base/json.h"
#include "core/base/result.h"

struct sqlite3;

namespace pos {

// The batch's status, trimmed; nothing when there is no such batch of the tenant, the status is
// blank or not text, or the read fails.
std::optional<std::string> find_settlement_status(sqlite3* db, const std::string& tenant_id,
                                                  const std::string& batch_id);
// The sum of the batch's captured payments and refunds (below 0): what the provider nets; 0 when
// the read fails.
double settlement_payments_total(sqlite3* db, const std::string& tenant_id,
                                 const std::string& batch_id);
// Stores the payments total as the batch's expected amount; a failed write is ignored.
void refresh_settlement_expected_amount(sqlite3* db, const std::string& tenant_id,
                                        const std::string& batch_id, int64_t now_ms);
// The batch object, or 404 "settlement_not_found".
Result<Json> settlement_batch_response(sqlite3* db, const std::string& tenant_id,
                                       const std::string& batch_id);

// 404 "settlement_not_found" "Settlement batch not found."
Error settlement_not_found();

// What every settlement write starts from: the parsed body (400 "invalid_json"), the tenant and
// the signed-in user ("system" when nobody is).
struct SettlementWrite {
  Json body;
  std::string tenant_id;
  std::string actor;
};
Result<SettlementWrite> begin_settlement_write(const ApiState& state, const ApiRequest& request);

ApiResponse list_settlement_batches(const ApiState& state, const ApiRequest& request,
                                    const RouteArgs& args);
ApiResponse open_settlement_batch(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);
// Payments join only an open batch of their provider, and leave another batch only while that
// one is open too, whose expected amount then follows; a tender brings along its refunds through
// the provider that are in no batch. 200 with the batch and `attachedCount`, the payments named
// and moved; a payment id that cannot be moved (no such payment, neither captured nor a refund,
// another provider's, in a closed batch) refuses the whole list with 409
// "settlement_payments_not_attachable" naming those ids, and nothing moves.
ApiResponse attach_settlement_payments(const ApiState& state, const ApiRequest& request,
                                       const RouteArgs& args);
ApiResponse close_settlement_batch(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);

}  // namespace pos
