#include "core/api_runtime/orders/receipt_renderings.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <string_view>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/receipt_routes.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr const char* kTextContentType = "text/plain; charset=utf-8";
constexpr const char* kHtmlContentType = "text/html; charset=utf-8";
constexpr const char* kPdfContentType = "application/pdf";

// Backslashes first, so the escapes added for the parentheses are not doubled again.
std::string pdf_literal_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '(' || c == ')') out += '\\';
    out += c;
  }
  return out;
}

// One cross-reference entry: exactly 20 bytes, the line feed included.
std::string xref_entry(size_t offset, const char* generation, char kind) {
  char entry[21];
  std::snprintf(entry, sizeof entry, "%010zu %s %c \n", offset, generation, kind);
  return entry;
}

ApiResponse rendered(std::string body, const char* content_type) {
  ApiResponse response;
  response.body = std::move(body);
  response.content_type = content_type;
  return response;
}

template <typename Render>
ApiResponse answer_rendering(const ApiState& state, const RouteArgs& args, Render render,
                             const char* content_type) {
  std::optional<Json> receipt = load_receipt_order(state, args.param("id"));
  if (!receipt) return empty_response(404);
  return rendered(render(*receipt), content_type);
}

}  // namespace

std::string receipt_title(const Json& receipt) {
  if (auto number = json_field_str(receipt, "receiptNumber")) return std::string(*number);
  if (auto order_id = json_field_str(receipt, "orderId")) return std::string(*order_id);
  return "Receipt";
}

double receipt_total(const Json& receipt) { return json_field_f64(receipt, "total").value_or(0.0); }

std::string render_receipt_text(const Json& receipt) {
  return receipt_title(receipt) + "\nTOTAL " + two_decimals(receipt_total(receipt)) + "\n";
}

std::string render_receipt_html(const Json& receipt) {
  std::string pretty;
  try {
    pretty = receipt.dump(2);
  } catch (const std::exception&) {
    pretty = "{}";  // a text member that is not UTF-8
  }
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
         html_escape(receipt_title(receipt)) + "</title></head><body><pre>" + html_escape(pretty) +
         "</pre></body></html>";
}

std::string render_receipt_pdf(const Json& receipt) {
  std::string content = "BT /F1 12 Tf 40 760 Td (" + pdf_literal_escape(receipt_title(receipt)) +
                        ") Tj 0 -18 Td (Total: " + two_decimals(receipt_total(receipt)) + ") Tj ET";
  const std::string objects[] = {
      "1 0 obj<< /Type /Catalog /Pages 2 0 R >>endobj\n",
      "2 0 obj<< /Type /Pages /Kids [3 0 R] /Count 1 >>endobj\n",
      "3 0 obj<< /Type /Page /Parent 2 0 R /MediaBox [0 0 226 800] /Resources << /Font << /F1 4 0 "
      "R >> >> /Contents 5 0 R >>endobj\n",
      "4 0 obj<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>endobj\n",
      "5 0 obj<< /Length " + std::to_string(content.size()) + " >>stream\n" + content +
          "\nendstream\nendobj\n",
  };
  std::string pdf = "%PDF-1.4\n";
  std::string xref = "xref\n0 6\n" + xref_entry(0, "65535", 'f');
  for (const std::string& object : objects) {
    xref += xref_entry(pdf.size(), "00000", 'n');
    pdf += object;
  }
  size_t xref_offset = pdf.size();
  pdf += xref;
  pdf += "trailer<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref_offset) + "\n%%EOF";
  return pdf;
}

ApiResponse get_order_receipt_text(const ApiState& state, const ApiRequest&,
                                   const RouteArgs& args) {
  return answer_rendering(state, args, render_receipt_text, kTextContentType);
}

ApiResponse get_order_receipt_html(const ApiState& state, const ApiRequest&,
                                   const RouteArgs& args) {
  return answer_rendering(state, args, render_receipt_html, kHtmlContentType);
}

ApiResponse get_order_receipt_pdf(const ApiState& state, const ApiRequest&, const RouteArgs& args) {
  return answer_rendering(state, args, render_receipt_pdf, kPdfContentType);
}

Json primary_payment_method(const Json& order) {
  if (!order.is_object()) return nullptr;
  auto payments = order.find("payments");
  if (payments == order.end() || !payments->is_array()) return nullptr;
  for (const Json& payment : *payments) {
    if (!payment.is_object()) continue;
    std::optional<double> amount = json_field_f64(payment, "amount");
    if (!amount || !(*amount > 0)) continue;
    std::optional<double> method = json_field_f64(payment, "method");
    if (!method) return nullptr;
    return std::isfinite(*method) ? *method : 0.0;
  }
  return nullptr;
}

}  // namespace pos
