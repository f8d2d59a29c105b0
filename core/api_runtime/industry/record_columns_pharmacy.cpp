// The pharmacy collections: prescriptions, claims and payers, refill reminders, the formulary and
// drug interaction rules, patient profiles and allergies, controlled-substance approvals,
// cold-chain readings and batch recalls.
#include "core/api_runtime/industry/record_columns.h"

namespace pos {
namespace {

using enum ColumnRule;
using namespace common_columns;

// The status is a number here, where the other lists in this file that have one use text. A record
// that has been through normalize_collection_record already has an issuedAt, taken from a text
// createdAt if there is one; the kNow fallback serves records that have not. There are no columns
// for who created or updated the row, so createdBy and updatedBy in a record are not stored.
constexpr RecordColumn kPrescriptions[] = {
    {"customer_id", {"customerId"}, text},
    {"doctor_name", {"doctorName"}, text, fixed("")},
    {"doctor_registration_no", {"doctorRegistrationNo"}, text},
    {"order_id", {"orderId"}, text},
    {"issued_at", {"issuedAt"}, time, kNow},
    {"notes", {"notes"}, text},
    {"status", {"status"}, number, fixed("1")},
    kCreatedAt,
    kUpdatedAt,
};

// The three amounts are independent and nothing here subtracts them: gross 1000 and covered 800
// without a copayAmount store a copay of 0, not 200. The payer's copay_percent is not applied
// either, so the sender works out the split. A missing claim number becomes the empty text, and a
// draft keeps submitted_at and approved_at NULL.
constexpr RecordColumn kClaims[] = {
    {"payer_id", {"payerId"}, text},
    {"customer_id", {"customerId"}, text},
    {"prescription_id", {"prescriptionId"}, text},
    {"order_id", {"orderId"}, text},
    {"claim_number", {"claimNumber"}, text, fixed("")},
    {"gross_amount", {"grossAmount"}, number, fixed("0")},
    {"covered_amount", {"coveredAmount"}, number, fixed("0")},
    {"copay_amount", {"copayAmount"}, number, fixed("0")},
    {"approval_code", {"approvalCode"}, text},
    {"status", {"status"}, text, fixed("draft")},
    {"submitted_at", {"submittedAt"}, text_or_number},
    {"approved_at", {"approvedAt"}, text_or_number},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// A payer with only a name becomes an active "insurance" payer that needs no approval and has a
// copay of 0 percent. To ask for approval the record must carry a JSON true, since other forms do
// not set a flag. No range is given for the percentage here; keeping it between 0 and 100 is left
// to the sender or the table.
constexpr RecordColumn kPayers[] = {
    {"payer_name", {"payerName"}, text, fixed("")},
    {"payer_type", {"payerType"}, text, fixed("insurance")},
    {"policy_number", {"policyNumber"}, text},
    {"contact_phone", {"contactPhone"}, text},
    {"approval_required", {"approvalRequired"}, flag, fixed("0")},
    {"copay_percent", {"copayPercent"}, number, fixed("0")},
    {"status", {"status"}, text, fixed("active")},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// A reminder without a nextRefillAt gets the current time and so looks due at once; send the date
// to schedule it later. The remaining quantity has no column: authorized 30 and filled 10 are
// stored as they are, and a reader subtracts to get 20. A missing refill_limit is stored as 0,
// which cannot be told apart from a limit of 0 that was sent.
constexpr RecordColumn kRefillReminders[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"prescription_id", {"prescriptionId"}, text},
    {"product_id", {"productId"}, text, fixed("")},
    {"refill_number", {"refillNumber"}, number, fixed("0")},
    {"refill_limit", {"refillLimit"}, number, fixed("0")},
    {"quantity_authorized", {"quantityAuthorized"}, number, fixed("0")},
    {"quantity_filled", {"quantityFilled"}, number, fixed("0")},
    {"next_refill_at", {"nextRefillAt"}, time, kNow},
    {"reminder_status", {"reminderStatus"}, text, fixed("scheduled")},
    {"partial_fill_reason", {"partialFillReason"}, text},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// Only a JSON boolean sets a flag: the text "true" stores 0.
constexpr RecordColumn kFormulary[] = {
    {"product_id", {"productId"}, text},
    {"generic_name", {"genericName"}, text, fixed("")},
    {"brand_name", {"brandName"}, text},
    {"strength", {"strength"}, text},
    {"form", {"form"}, text},
    {"therapeutic_class", {"therapeuticClass"}, text},
    {"substitution_group", {"substitutionGroup"}, text},
    {"is_preferred", {"isPreferred"}, flag, fixed("0")},
    {"is_controlled", {"isControlled"}, flag, fixed("0")},
    {"requires_cold_chain", {"requiresColdChain"}, flag, fixed("0")},
    {"status", {"status"}, text, fixed("active")},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// Either side of a rule can be named by product or by generic name, so these four columns have no
// fallback and may be NULL. A rule between the generic names "warfarin" and "aspirin" leaves both
// product ids NULL, and a reader must try both ways of matching. Nothing here demands that both
// sides are named. A rule is active with severity "warning" unless the record says otherwise.
constexpr RecordColumn kInteractionRules[] = {
    {"product_id", {"productId"}, text},
    {"generic_name", {"genericName"}, text},
    {"interacting_product_id", {"interactingProductId"}, text},
    {"interacting_generic_name", {"interactingGenericName"}, text},
    {"contraindication_type", {"contraindicationType"}, text, fixed("interaction")},
    {"severity", {"severity"}, text, fixed("warning")},
    {"warning_message", {"warningMessage"}, text, fixed("")},
    {"is_active", {"isActive"}, flag, fixed("1")},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// The medication list is read as JSON from its one member; there is no "…Json" text form.
constexpr RecordColumn kPatientProfiles[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"medical_record_no", {"medicalRecordNo"}, text},
    {"active_medications", {"activeMedications"}, json, fixed("[]")},
    {"medication_notes", {"medicationNotes"}, text},
    {"allergy_notes", {"allergyNotes"}, text},
    {"is_pregnant", {"isPregnant"}, flag, fixed("0")},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// A missing severity is stored as "unknown", so that an allergy nobody graded is not read as a
// mild one. The type falls back to "drug", which means a food or other allergy has to name its
// type. recorded_at is the time of writing when left out, so allergies copied from older notes
// need their own recordedAt. The reaction stays NULL when it is not given.
constexpr RecordColumn kPatientAllergies[] = {
    {"customer_id", {"customerId"}, text, fixed("")},
    {"allergen", {"allergen"}, text, fixed("")},
    {"allergen_type", {"allergenType"}, text, fixed("drug")},
    {"severity", {"severity"}, text, fixed("unknown")},
    {"reaction", {"reaction"}, text},
    {"status", {"status"}, text, fixed("active")},
    {"recorded_at", {"recordedAt"}, time, kNow},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// The approver and signature are the record's as sent.
constexpr RecordColumn kControlledApprovals[] = {
    {"product_id", {"productId"}, text, fixed("")},
    {"prescription_id", {"prescriptionId"}, text},
    {"order_id", {"orderId"}, text},
    {"customer_id", {"customerId"}, text},
    {"schedule", {"schedule"}, text, fixed("")},
    {"quantity", {"quantity"}, number, fixed("1")},
    {"approval_reason", {"approvalReason"}, text, fixed("")},
    {"approving_user_id", {"approvingUserId"}, text},
    {"signature_reference", {"signatureReference"}, text},
    {"status", {"status"}, text, fixed("pending")},
    {"approved_at", {"approvedAt"}, text_or_number},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// A reading names its location or has none: no default location here.
constexpr RecordColumn kColdChainLogs[] = {
    {"location_id", {"locationId"}, text},
    {"product_id", {"productId"}, text},
    {"batch_id", {"batchId"}, text},
    {"device_id", {"deviceId"}, text},
    {"temperature_celsius", {"temperatureCelsius"}, number, fixed("0")},
    {"min_allowed_celsius", {"minAllowedCelsius"}, text_or_number},
    {"max_allowed_celsius", {"maxAllowedCelsius"}, text_or_number},
    {"status", {"status"}, text, fixed("in-range")},
    {"recorded_at", {"recordedAt"}, time, kNow},
    {"notes", {"notes"}, text},
    kCreatedAt,
    kCreatedBy,
};

// Unlike an inventory recall, a pharmacy recall without a number keeps the empty text.
constexpr RecordColumn kBatchRecalls[] = {
    {"recall_number", {"recallNumber"}, text, fixed("")},
    {"product_id", {"productId"}, text},
    {"batch_number", {"batchNumber"}, text},
    {"lot_number", {"lotNumber"}, text},
    {"reason", {"reason"}, text, fixed("")},
    {"exposure_summary", {"exposureSummary"}, text},
    {"affected_stock_quantity", {"affectedStockQuantity"}, number, fixed("0")},
    {"affected_customer_count", {"affectedCustomerCount"}, number, fixed("0")},
    {"status", {"status"}, text, fixed("open")},
    {"effective_at", {"effectiveAt"}, time, kNow},
    {"closed_at", {"closedAt"}, text_or_number},
    kCreatedAt,
    kCreatedBy,
    kUpdatedAt,
    kUpdatedBy,
};

// The collection name and the table name are both spelled out because one does not always follow
// from the other: "pharmacyControlledApprovals" is stored in
// pharmacy_controlled_substance_approvals. The name "prescriptions" is also compared as text in
// normalize_defaults, so renaming it here alone would silently drop those defaults. No entry asks
// for the replacing form, as supplierCatalogItems does, or for a step that prepares its table
// before a write.
constexpr RecordCollection kCollections[] = {
    {"prescriptions", "prescriptions", kPrescriptions},
    {"pharmacyClaims", "pharmacy_claims", kClaims},
    {"pharmacyInsurancePayers", "pharmacy_insurance_payers", kPayers},
    {"pharmacyRefillReminders", "pharmacy_refill_reminders", kRefillReminders},
    {"pharmacyFormularyEntries", "pharmacy_formulary_entries", kFormulary},
    {"pharmacyDrugInteractionRules", "pharmacy_drug_interaction_rules", kInteractionRules},
    {"pharmacyPatientProfiles", "pharmacy_patient_profiles", kPatientProfiles},
    {"pharmacyPatientAllergies", "pharmacy_patient_allergies", kPatientAllergies},
    {"pharmacyControlledApprovals", "pharmacy_controlled_substance_approvals",
     kControlledApprovals},
    {"pharmacyColdChainLogs", "pharmacy_cold_chain_logs", kColdChainLogs},
    {"pharmacyBatchRecalls", "pharmacy_batch_recalls", kBatchRecalls},
};

}  // namespace

// Returns a view of the constant array, not a copy. It stays valid for the whole run, and the
// entries cannot be changed through it.
std::span<const RecordCollection> pharmacy_record_collections() { return kCollections; }

}  // namespace pos
