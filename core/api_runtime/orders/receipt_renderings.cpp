/*
 * Prints a receipt document as plain text, as an HTML page or as a hand-built PDF, and answers the
 * three matching routes. The renderers share receipt_text_lines, so a change to those lines shows
 * in all three formats. The route handlers differ in renderer and content type, while
 * answer_rendering loads the receipt and applies the refusals before anything is rendered.
 * primary_payment_method stands apart: it reads an order, not a receipt, and feeds the receipt
 * document's payment method.
 */
#include "core/api_runtime/orders/receipt_renderings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api_runtime/api_response.h"
#include "core/api_runtime/orders/receipt_routes.h"
#include "core/api_runtime/orders/receipt_text.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

constexpr const char* kTextContentType = "text/plain; charset=utf-8";
constexpr const char* kHtmlContentType = "text/html; charset=utf-8";
constexpr const char* kPdfContentType = "application/pdf";

// The receipt in 9-point Courier: every column within the page, whatever the paper's width.
constexpr int kPdfFontSize = 9;
constexpr int kPdfLeading = 11;
constexpr int kPdfMargin = 18;
// Courier's advance is 600/1000 of the font size.
constexpr double kPdfCharacterWidth = kPdfFontSize * 0.6;

// The characters beyond Latin-1 that WinAnsi still has, with their byte there.
constexpr std::pair<char32_t, char> kWinAnsiExtras[] = {
    {U'\u20AC', '\x80'}, {U'\u2013', '\x96'}, {U'\u2014', '\x97'}, {U'\u2022', '\x95'},
    {U'\u2026', '\x85'}, {U'\u2019', '\x92'}, {U'\u2212', '-'}};

// The next code point of UTF-8 `text` from `at`, which moves past it; a malformed byte reads as
// U+FFFD and moves one byte.
char32_t next_code_point(std::string_view text, size_t& at) {
  // The lead byte gives the number of continuation bytes, and 0x3F >> extra masks off its length
  // bits. For E2 82 AC, extra is 2, the lead leaves 2, and the two steps give 0x82 and then
  // 0x20AC.
  const auto lead = static_cast<unsigned char>(text[at++]);
  const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  // A byte from 0x80 to 0xBF cannot start a character.
  if (lead >= 0x80 && extra == 0) return U'\uFFFD';
  char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int n = 0; n < extra; ++n) {
    // The byte that breaks the sequence is not consumed, so the next call starts on it: E2 82 41
    // gives U+FFFD and then "A". The size test comes first, so a sequence cut off at the end of
    // the text is not read past.
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) return U'\uFFFD';
    point = (point << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return point;
}

// A PDF literal string in WinAnsi: Latin-1 letters as their byte, a character the font has no
// glyph for as "?", and the three characters the syntax reserves escaped.
std::string pdf_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t point = next_code_point(text, at);
    char byte = '?';
    if (point <= 0xFF) byte = static_cast<char>(point);
    // The extras all lie above 0xFF, so this replaces the "?" and leaves the Latin-1 bytes alone.
    for (const auto& [extra, code] : kWinAnsiExtras) {
      if (point == extra) byte = code;
    }
    // An unescaped parenthesis or backslash in an item name could end the literal early or change
    // the text after it.
    if (byte == '\\' || byte == '(' || byte == ')') out += '\\';
    out += byte;
  }
  return out;
}

// One cross-reference entry: exactly 20 bytes, the line feed included.
std::string xref_entry(size_t offset, const char* generation, char kind) {
  // 10 digits, a space, 5 generation digits, a space, the kind, a space and the line feed make 20
  // bytes; the 21st holds the terminating null. `generation` has to be five characters long for
  // this to hold.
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

// The refusals shared by the three formats: 404 when the order cannot be loaded, the error itself
// when the tender check fails, and 403 while tenders are hidden. A failed check is not taken as
// permission to print.
template <typename Render>
ApiResponse answer_rendering(const ApiState& state, const RouteArgs& args, Render render,
                             const char* content_type) {
  std::optional<Json> receipt = load_receipt_order(state, args.param("id"));
  if (!receipt) return empty_response(404);
  Result<bool> hidden = receipt_hides_tenders(state, args.param("id"));
  if (!hidden.ok()) return error_response(hidden.error());
  // A printed receipt shows what each tender paid; a blind counter reads it after the count.
  if (*hidden) {
    return error_response(403, "register_count_pending",
                          "This receipt shows what was paid, which stays hidden until the drawer "
                          "is counted; ask a manager to print it, or print it after the close.");
  }
  return rendered(render(*receipt), content_type);
}

}  // namespace

std::string receipt_title(const Json& receipt) {
  if (auto number = json_field_str(receipt, "receiptNumber")) return std::string(*number);
  if (auto order_id = json_field_str(receipt, "orderId")) return std::string(*order_id);
  return "Receipt";
}

std::string render_receipt_text(const Json& receipt) {
  std::string text;
  for (const std::string& line : receipt_text_lines(receipt)) text += line + "\n";
  return text;
}

std::string render_receipt_html(const Json& receipt) {
  // Both texts are escaped because they carry data from the order, such as its number; <pre> keeps
  // the line feeds and the column spacing.
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" +
         html_escape(receipt_title(receipt)) + "</title></head><body><pre>" +
         html_escape(render_receipt_text(receipt)) + "</pre></body></html>";
}

std::string render_receipt_pdf(const Json& receipt) {
  const std::vector<std::string> lines = receipt_text_lines(receipt);
  // Starts at 1, as the line count below does, so that a receipt without lines still gets a page
  // of a usable size.
  size_t columns = 1;
  for (const std::string& line : lines) columns = std::max(columns, text_columns(line));
  // 42 columns give 36 + 42 * 5.4 = 262.8 points of width, and 10 lines give 36 + 10 * 11 = 146
  // points of height.
  const double width = kPdfMargin * 2 + static_cast<double>(columns) * kPdfCharacterWidth;
  const int height = kPdfMargin * 2 + static_cast<int>(std::max<size_t>(lines.size(), 1)) * kPdfLeading;
  // Td sets the first baseline one margin and one font size below the top edge: 146 - 18 - 9 = 119
  // for 10 lines. Each T* then moves down by the TL leading, which puts the tenth line at 119 - 9
  // * 11 = 20, above the bottom margin.
  std::string content = "BT /F1 " + std::to_string(kPdfFontSize) + " Tf " + std::to_string(kPdfLeading) +
                        " TL " + std::to_string(kPdfMargin) + " " +
                        std::to_string(height - kPdfMargin - kPdfFontSize) + " Td\n";
  for (const std::string& line : lines) content += "(" + pdf_literal(line) + ") Tj T*\n";
  content += "ET";
  char media_box[64];
  std::snprintf(media_box, sizeof media_box, "[0 0 %.2f %d]", width, height);
  // The position in this array has to match the object number in each text, because the
  // cross-reference entries are written in array order.
  const std::string objects[] = {
      "1 0 obj<< /Type /Catalog /Pages 2 0 R >>endobj\n",
      "2 0 obj<< /Type /Pages /Kids [3 0 R] /Count 1 >>endobj\n",
      std::string("3 0 obj<< /Type /Page /Parent 2 0 R /MediaBox ") + media_box +
          " /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>endobj\n",
      "4 0 obj<< /Type /Font /Subtype /Type1 /BaseFont /Courier /Encoding /WinAnsiEncoding >>endobj\n",
      "5 0 obj<< /Length " + std::to_string(content.size()) + " >>stream\n" + content +
          "\nendstream\nendobj\n",
  };
  std::string pdf = "%PDF-1.4\n";
  // Entry 0 is the head of the free list that the format requires, so five objects make six
  // entries. Adding an object means raising the 6 here and the /Size in the trailer.
  std::string xref = "xref\n0 6\n" + xref_entry(0, "65535", 'f');
  for (const std::string& object : objects) {
    // The offset is taken before the object is appended, so it points at the object's first byte;
    // the header has to be in `pdf` already.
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
    // Written as a negated comparison so that NaN is skipped together with zero and negative
    // amounts, such as refunds.
    if (!amount || !(*amount > 0)) continue;
    std::optional<double> method = json_field_f64(payment, "method");
    // The first tender with a positive amount decides, even when its method cannot be read: a card
    // row after it does not stand in.
    if (!method) return nullptr;
    return std::isfinite(*method) ? *method : 0.0;
  }
  return nullptr;
}

}  // namespace pos
