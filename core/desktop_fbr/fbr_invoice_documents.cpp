#include "core/desktop_fbr/fbr_invoice_documents.h"

#include <cstdint>
#include <limits>

#include "core/base/text_helpers.h"

namespace pos {
namespace {

// Only a JSON integer names a status or counts attempts; 2.0 or "2" do not.
std::optional<int64_t> integer_member(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto found = record.find(key);
  if (found == record.end() || !found->is_number_integer()) return std::nullopt;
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
  view["qrPayload"] = invoice_number ? std::string(*invoice_number) : usin;
  view["status"] = view_status(integer_member(record, "status"));
  view["submittedAt"] = copy_member(record, "submittedAt");
  view["usin"] = std::move(usin);
  return view;
}

}  // namespace pos
