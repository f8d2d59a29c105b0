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
};

constexpr PaymentReport kPaymentReports[] = {
    {"unsettled", "p.status = 'captured' AND p.settlement_batch_id IS NULL"},
    {"failed", "p.status = 'failed'"},
    {"reversed-refunded",
     "(p.status IN ('reversed','refunded') OR p.reversal_of_payment_id IS NOT NULL OR "
     "p.refunded_amount > 0)"},
    {"settlement-variance", "b.variance_amount != 0"},
};

constexpr const char* kDefaultLimit = "100";

// Only payments whose order is the tenant's own: the inner join drops the rest.
constexpr const char* kPaymentReportSelect =
    "SELECT p.id AS paymentId, p.order_id AS orderId, o.receipt_number AS receiptNumber, "
    "p.method, p.provider_key AS providerKey, p.status, p.amount, "
    "p.reference_number AS referenceNumber, p.terminal_reference AS terminalReference, "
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
                                       std::string(kPaymentReportSelect) + report->predicate +
                                           " ORDER BY p.created_at DESC LIMIT ?2",
                                       {*tenant, limit});
  return json_list_response(200, Json(std::move(rows)));
}

}  // namespace pos
