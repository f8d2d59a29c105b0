#pragma once
// A receipt document rendered for consumers other than the front end: plain text for an ESC/POS
// printer, an HTML page and a one-page PDF. All three print the receipt's text lines
// (receipt_text.h): the sale's lines with their add-ons, the money block, the tenders and change.
#include <string>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/json_fields.h"
#include "core/api_runtime/route_table.h"

namespace pos {

// `receiptNumber` when it is text (empty included), else `orderId` when it is text, else "Receipt".
std::string receipt_title(const Json& receipt);

// The receipt's text lines, each ended by a line feed.
std::string render_receipt_text(const Json& receipt);
// A page titled by the escaped title whose <pre> holds the escaped text lines.
std::string render_receipt_html(const Json& receipt);
// A one-page PDF 1.4 of the text lines in 9-point Courier (WinAnsi; a character the font lacks
// prints as "?"), the page as wide and tall as the lines need, with a cross-reference table so
// that strict readers open it too.
std::string render_receipt_pdf(const Json& receipt);

// GET /api/orders/{id}/receipt.escpos and /receipt/escpos: 200 "text/plain; charset=utf-8".
ApiResponse get_order_receipt_text(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// GET /api/orders/{id}/receipt.html and /receipt/html: 200 "text/html; charset=utf-8".
ApiResponse get_order_receipt_html(const ApiState& state, const ApiRequest& request,
                                   const RouteArgs& args);
// GET /api/orders/{id}/receipt.pdf and /receipt/pdf: 200 "application/pdf".
// Each answers 404 with an empty body for an order that cannot be read.
ApiResponse get_order_receipt_pdf(const ApiState& state, const ApiRequest& request,
                                  const RouteArgs& args);

// The method code of the order's first tender (objects only, in order) whose `amount` is a
// positive number or numeric text, as a JSON float; null when there is none or that tender's
// `method` is unusable (later tenders are not consulted). A method that is not finite gives 0.
Json primary_payment_method(const Json& order);

}  // namespace pos
