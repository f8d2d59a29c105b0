#include "core/api_runtime/reports/payment_reports.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/reports/report_rows.h"
#include "core/api_runtime/request_context.h"

namespace pos {
namespace {

struct PaymentReport {
  std::string_view type;
  const char* predicate;
  const char* amount = "p.amount";
};

// A tender waits to be settled at what the provider will net: less its refunds through the same
// provider that no batch holds yet, which attaching the tender brings along. A refund whose
// tender is settled already, or went through another provider, waits on its own.
constexpr const char* kRefundsWithTender =
    "FROM payments r WHERE r.tenant_id = p.tenant_id AND r.reversal_of_payment_id = p.id AND "
    "r.status = 'refunded' AND r.amount < 0 AND r.settlement_batch_id IS NULL AND "
    "r.provider_key = p.provider_key";

const std::string kUnsettledAmount = std::string(
    "CASE WHEN p.status = 'captured' THEN ROUND(p.amount + COALESCE((SELECT SUM(r.amount) ") +
    kRefundsWithTender + "), 0), 2) ELSE p.amount END";

constexpr const char* kUnsettled =
    "p.settlement_batch_id IS NULL AND (p.status = 'captured' OR (p.status = 'refunded' AND "
    "p.amount < 0 AND NOT EXISTS (SELECT 1 FROM payments t WHERE t.tenant_id = p.tenant_id AND "
    "t.id = p.reversal_of_payment_id AND t.status = 'captured' AND t.settlement_batch_id IS NULL "
    "AND t.provider_key = p.provider_key)))";

const PaymentReport kPaymentReports[] = {
    {"unsettled", kUnsettled, kUnsettledAmount.c_str()},
    {"failed", "p.status = 'failed'"},
    // A void lists the tender it reversed, once: the row that hands that tender back is the
    // same void and is not listed beside it.
    {"reversed-refunded",
     "(p.status IN ('reversed','refunded') OR p.reversal_of_payment_id IS NOT NULL OR "
     "p.refunded_amount > 0) AND NOT (p.status = 'reversed' AND p.reversal_of_payment_id IS NOT "
     "NULL AND p.amount < 0)"},
    {"settlement-variance", "b.variance_amount != 0"},
};

constexpr const char* kDefaultLimit = "100";

// Only payments whose order is the tenant's own: the inner join drops the rest. The report's
// amount and the rest of the columns follow.
constexpr const char* kPaymentReportSelect =
    "SELECT p.id AS paymentId, p.order_id AS orderId, o.receipt_number AS receiptNumber, "
    "p.method, p.provider_key AS providerKey, p.status, ";
constexpr const char* kPaymentReportColumns =
    " AS amount, p.reference_number AS referenceNumber, p.terminal_reference AS terminalReference, "
    "p.authorization_code AS authorizationCode, p.failure_reason AS failureReason, "
    "p.settlement_batch_id AS settlementBatchId, b.business_date AS settlementBusinessDate, "
    "b.variance_amount AS settlementVarianceAmount, p.created_at AS createdAt FROM payments p "
    "JOIN orders o ON o.id = p.order_id AND o.tenant_id = p.tenant_id "
    "LEFT JOIN payment_settlement_batches b ON b.id = p.settlement_batch_id AND "
    "b.tenant_id = p.tenant_id WHERE p.tenant_id = ?1 AND ";

const PaymentReport* payment_report_of(std::string_view type) {
  for (const PaymentReport& report : kPaymentReports) {
    if (report.type == type) return &report;
  }
  return nullptr;
}

}  // namespace

ApiResponse get_payment_report(const ApiState& state, const ApiRequest& request,
                               const RouteArgs& args) {
  const PaymentReport* report = payment_report_of(args.param("type"));
  if (report == nullptr) {
    return error_response(400, "unsupported_payment_report", "Unsupported payment report type.");
  }
  // A tenant that cannot be read lists nothing, as every report filter does.
  Result<std::string> tenant = current_tenant_id(state);
  if (!tenant.ok()) return json_list_response(200, Json::array());
  // The limit goes to the store as sent; a text it cannot read as a count fails the read.
  const std::string limit = query_param(request, "limit").value_or(kDefaultLimit);
  std::vector<Json> rows = report_rows(state, report->type, "payments",
                                       std::string(kPaymentReportSelect) + report->amount +
                                           kPaymentReportColumns + report->predicate +
                                           " ORDER BY p.created_at DESC LIMIT ?2",
                                       {*tenant, limit});
  return json_list_response(200, Json(std::move(rows)));
}

}  // namespace pos
