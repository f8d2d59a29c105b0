// The hospital collections written through the engine: the service catalogue and the services
// billed from it, payer claims, discharge bills, clinical tasks, queue tokens and the audits of
// access to patient records. Wards, beds, patients, encounters, admissions and clinical orders
// have handlers of their own.
#include "core/api_runtime/industry/record_columns.h"

namespace pos {
namespace {

using enum ColumnRule;
using namespace common_columns;

constexpr RecordColumn kLocation{"location_id", {"locationId"}, text,
                                 {FallbackKind::default_location}};
constexpr RecordColumn kPatientId{"patient_id", {"patientId"}, text};
constexpr RecordColumn kEncounterId{"encounter_id", {"encounterId"}, text};
constexpr RecordColumn kAdmissionId{"admission_id", {"admissionId"}, text};
constexpr RecordColumn status_column(std::string_view fallback) {
  return {"status", {"status"}, text, fixed(fallback)};
}
// Money of the hospital's records: a price, a bill, a claim, a deposit or a refund, each a sum
// of its own kind, never a negative one.
constexpr RecordColumn amount_column(std::string_view name, std::string_view key) {
  return {name, {key}, amount, fixed("0")};
}

// Required texts bind NULL when missing, which the table refuses: a catalogue item needs its
// category, code and name.
constexpr RecordColumn kServiceCatalogItems[] = {
    kLocation,
    {"service_category", {"serviceCategory"}, text},
    {"service_code", {"serviceCode"}, text},
    {"service_name", {"serviceName"}, text},
    amount_column("default_price", "defaultPrice"),
    kIsActive,
    kCreatedAt,
    kUpdatedAt,
};

// The author is the signed-in user a request's record carries as `createdBy`; a pulled record
// may name it as `createdByUserId`.
constexpr RecordColumn kBillableServices[] = {
    kLocation,
    kPatientId,
    kEncounterId,
    kAdmissionId,
    {"service_catalog_item_id", {"serviceCatalogItemId"}, text},
    {"service_category", {"serviceCategory"}, text},
    {"service_name", {"serviceName"}, text},
    {"quantity", {"quantity"}, amount, fixed("1")},
    amount_column("unit_price", "unitPrice"),
    amount_column("total_amount", "totalAmount"),
    status_column("posted"),
    {"source_order_id", {"sourceOrderId"}, text},
    {"created_by_user_id", {"createdBy", "createdByUserId"}, text},
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kPayerClaims[] = {
    kLocation,
    kPatientId,
    kEncounterId,
    kAdmissionId,
    {"payer_name", {"payerName"}, text},
    {"payer_type", {"payerType"}, text, fixed("insurance")},
    {"policy_number", {"policyNumber"}, text},
    {"claim_reference", {"claimReference"}, text},
    {"approval_reference", {"approvalReference"}, text},
    amount_column("claim_amount", "claimAmount"),
    amount_column("approved_amount", "approvedAmount"),
    amount_column("copay_amount", "copayAmount"),
    amount_column("deposit_amount", "depositAmount"),
    amount_column("advance_payment_amount", "advancePaymentAmount"),
    amount_column("refund_amount", "refundAmount"),
    amount_column("patient_responsibility_amount", "patientResponsibilityAmount"),
    amount_column("insurer_responsibility_amount", "insurerResponsibilityAmount"),
    status_column("pending"),
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kDischargeBills[] = {
    kLocation,
    kPatientId,
    kEncounterId,
    kAdmissionId,
    {"invoice_id", {"invoiceId"}, text},
    amount_column("bill_total", "billTotal"),
    amount_column("paid_amount", "paidAmount"),
    amount_column("refund_amount", "refundAmount"),
    {"discharge_target_at", {"dischargeTargetAt"}, text_or_number},
    {"bill_ready", {"billReady"}, flag, fixed("0")},
    {"ward_release_ready", {"wardReleaseReady"}, flag, fixed("0")},
    status_column("pending"),
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kClinicalTasks[] = {
    kLocation,
    kPatientId,
    kEncounterId,
    kAdmissionId,
    {"clinical_order_id", {"clinicalOrderId"}, text},
    {"task_type", {"taskType"}, text},
    {"task_text", {"taskText"}, text},
    {"assigned_user_id", {"assignedUserId"}, text},
    {"due_at", {"dueAt"}, text_or_number},
    status_column("open"),
    kCreatedAt,
    kUpdatedAt,
};

// A token number is often printed as a plain number, so one sent as a number is kept.
constexpr RecordColumn kQueueTokens[] = {
    kLocation,
    kPatientId,
    kEncounterId,
    {"queue_name", {"queueName"}, text, fixed("OPD")},
    {"token_number", {"tokenNumber"}, text_or_number},
    {"triage_level", {"triageLevel"}, text, fixed("routine")},
    {"nurse_task", {"nurseTask"}, text},
    status_column("waiting"),
    {"called_at", {"calledAt"}, text_or_number},
    {"completed_at", {"completedAt"}, text_or_number},
    kCreatedAt,
    kUpdatedAt,
};

constexpr RecordColumn kPrivacyAudits[] = {
    kLocation,
    kPatientId,
    kEncounterId,
    {"user_id", {"userId"}, text},
    {"privacy_scope", {"privacyScope"}, text},
    {"audit_reason", {"auditReason"}, text},
    {"access_reviewed", {"accessReviewed"}, flag, fixed("0")},
    {"reviewed_at", {"reviewedAt"}, text_or_number},
    kCreatedAt,
    kUpdatedAt,
};

// Billable services point at catalogue items, so a second item with a taken code is refused
// rather than replacing the first (the default form).
constexpr RecordCollection kCollections[] = {
    {"hospitalServiceCatalogItems", "hospital_service_catalog_items", kServiceCatalogItems},
    {"hospitalBillableServices", "hospital_billable_services", kBillableServices},
    {"hospitalPayerClaims", "hospital_payer_claims", kPayerClaims},
    {"hospitalDischargeBills", "hospital_discharge_bills", kDischargeBills},
    {"hospitalClinicalTasks", "hospital_clinical_tasks", kClinicalTasks},
    {"hospitalQueueTokens", "hospital_queue_tokens", kQueueTokens},
    {"hospitalPrivacyAudits", "hospital_privacy_audit_events", kPrivacyAudits},
};

}  // namespace

std::span<const RecordCollection> hospital_record_collections() { return kCollections; }

}  // namespace pos
