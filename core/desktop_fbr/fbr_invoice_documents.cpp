/*
 * Builds, updates and renders one fiscal invoice row held as a JSON object. A row starts in
 * new_fbr_invoice_record with status 1, apply_submission_outcome moves it to 2 or 3 after an
 * attempt, and fbr_invoice_view and describe_fbr_invoice_record only read it. The readers go
 * through small helpers that turn a missing or mistyped member into a default, so an incomplete
 * row still gives a full view or log line. The status words come from view_status, which the view
 * and the log text share.
 */
#include "core/desktop_fbr/fbr_invoice_documents.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/base/text_helpers.h"
#include "core/desktop_fbr/fiscal_replies.h"

namespace pos {
namespace {

// Only a JSON integer names a status or counts attempts; 2.0 or "2" do not.
std::optional<int64_t> integer_member(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return std::nullopt;
  // An unsigned value is an integer to the JSON library too, but may not fit int64_t. It is capped
  // rather than wrapped to a negative: 9223372036854775808 reads as 9223372036854775807.
  if (found->is_number_unsigned()) {
    uint64_t value = found->get<uint64_t>();
    constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return value > kMax ? std::numeric_limits<int64_t>::max() : static_cast<int64_t>(value);
  }
  return found->get<int64_t>();
}

Json copy_member(const Json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto found = record.find(key);
  return found == record.end() ? Json(nullptr) : *found;
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::string text_or_none(const Json& record, const char* key) {
  std::optional<std::string_view> text = json_field_str(record, key);
  return text ? std::string(*text) : "<none>";
}

// An absent status, 1 and codes outside 2 to 4 all read as "Pending", so a caller that must tell
// an absent status apart has to test it first.
const char* view_status(std::optional<int64_t> status) {
  if (status == 2) return "Submitted";
  if (status == 3) return "Failed";
  if (status == 4) return "Skipped";
  return "Pending";
}

}  // namespace

Json fbr_invoice_view(const Json& record, const std::optional<std::string>& usin_hint) {
  std::optional<std::string_view> invoice_number = json_field_str(record, "fbrInvoiceNumber");
  std::string usin;
  if (usin_hint && !trim_unicode(*usin_hint).empty()) {
    usin = *usin_hint;
  } else if (auto order_id = json_field_str(record, "orderId")) {
    usin = std::string(*order_id);
  }
  Json view = Json::object();
  view["attempts"] = integer_member(record, "attempts").value_or(0);
  view["errorMessage"] = copy_member(record, "errorMessage");
  view["invoiceNumber"] = invoice_number ? Json(std::string(*invoice_number)) : Json(nullptr);
  view["posId"] = copy_member(record, "posId");
  // Has to run before `usin` is moved into the view below, because a moved-from string has no
  // dependable content.
  view["qrPayload"] = invoice_number ? std::string(*invoice_number) : usin;
  view["status"] = view_status(integer_member(record, "status"));
  view["submittedAt"] = copy_member(record, "submittedAt");
  view["usin"] = std::move(usin);
  return view;
}

Json new_fbr_invoice_record(std::string_view tenant_id, std::string_view order_id, double total_amount,
                            double tax_amount, std::string_view created_by, std::string_view now,
                            std::string_view record_id) {
  // The keys are the ones insert_params looks up by name, so a renamed key would be stored as
  // NULL, 0 or the current time. Amounts become texts: 12.5 is held as "12.50". A non-finite
  // amount would be written as a word, so pending_record turns it into 0 before calling.
  return {{"id", std::string(record_id)},
          {"tenantId", std::string(tenant_id)},
          {"orderId", std::string(order_id)},
          {"status", 1},
          {"invoiceType", 1},
          {"totalAmount", fmt::format("{:.2f}", total_amount)},
          {"taxAmount", fmt::format("{:.2f}", tax_amount)},
          {"fbrInvoiceNumber", nullptr},
          {"posId", nullptr},
          {"errorMessage", nullptr},
          {"attempts", 0},
          {"lastAttemptAt", nullptr},
          {"nextRetryAt", nullptr},
          {"submittedAt", nullptr},
          {"responseCode", nullptr},
          {"responseMessage", nullptr},
          {"responseInvoiceNumber", nullptr},
          {"createdAt", std::string(now)},
          {"createdBy", std::string(created_by)},
          {"updatedAt", std::string(now)},
          {"updatedBy", std::string(created_by)}};
}

void apply_submission_outcome(Json& record, const FiscalSubmissionConfig& config,
                              const FiscalSubmissionOutcome& outcome, std::string_view now) {
  if (!record.is_object()) return;
  int64_t attempts = integer_member(record, "attempts").value_or(0);
  // The count stops at the largest int64_t, since adding one there would be signed overflow. A
  // record without a usable count starts from 0, so its first attempt gives 1.
  record["attempts"] = attempts == std::numeric_limits<int64_t>::max() ? attempts : attempts + 1;
  record["lastAttemptAt"] = std::string(now);
  record["updatedAt"] = std::string(now);
  record["posId"] = config.pos_id;
  if (outcome.success) {
    record["status"] = 2;
    record["fbrInvoiceNumber"] = optional_text(outcome.fbr_invoice_number);
    record["errorMessage"] = nullptr;
    record["submittedAt"] = std::string(now);
    record["nextRetryAt"] = nullptr;
  } else {
    // `fbrInvoiceNumber` and `submittedAt` are not touched here, so a failed attempt leaves what
    // an earlier success wrote.
    record["status"] = 3;
    record["errorMessage"] = optional_text(outcome.error_message);
    record["nextRetryAt"] = std::string(now);
  }
  // Written for success and failure alike. A part missing from this outcome becomes null, so the
  // row never mixes the replies of two attempts.
  record["responseCode"] = optional_text(outcome.response_code);
  record["responseMessage"] = optional_text(outcome.response_message);
  record["responseInvoiceNumber"] = optional_text(outcome.response_invoice_number);
}

std::string describe_fbr_invoice_record(const Json& record) {
  // Kept optional because the log prints "Unknown" for a missing status, where the view would show
  // "Pending".
  std::optional<int64_t> status = integer_member(record, "status");
  std::optional<std::string_view> order_id = json_field_str(record, "orderId");
  std::optional<std::string_view> message = json_field_str(record, "responseMessage");
  return fmt::format(
      "order_id={} status={} attempts={} pos_id={} fbr_invoice_number={} error_message={} response_code={} "
      "response_message={}",
      order_id ? *order_id : "<unknown>", status ? view_status(status) : "Unknown",
      integer_member(record, "attempts").value_or(0), text_or_none(record, "posId"),
      text_or_none(record, "fbrInvoiceNumber"), text_or_none(record, "errorMessage"),
      text_or_none(record, "responseCode"), message ? abbreviate_chars(*message, 800) : "<none>");
}

}  // namespace pos
