/*
 * Turns a receipt document into lines of fixed-width text. receipt_text_lines picks the width from
 * the paper, then hands one ReceiptLines builder through the add_ functions, whose call order is
 * the order of the blocks on paper. The document is read only through the small member readers,
 * which turn a missing or mistyped member into an empty text, 0 or null, so the blocks need no
 * checks of their own for that. All widths are counted in characters, not bytes, so text outside
 * ASCII still lines up.
 */
#include "core/api_runtime/orders/receipt_text.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/api_runtime/payments/payment_method_labels.h"
#include "core/base/amounts.h"
#include "core/base/text_helpers.h"

namespace pos {
namespace {

// The quantity and amount columns are taken off the line first and the name gets the rest: 48 - 6
// - 12 = 30 characters on wide paper, 32 - 6 - 12 = 14 on narrow.
constexpr size_t kQuantityColumns = 6;
constexpr size_t kAmountColumns = 12;
constexpr int kWidePaperMm = 80;

// In UTF-8 the second and later bytes of a character have the form 10xxxxxx; ASCII and leading
// bytes do not. The cast keeps the mask independent of whether char is signed.
bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The byte where the character at `column` starts; the text's size when it has fewer.
size_t byte_of_column(std::string_view text, size_t column) {
  // For a two-byte letter followed by "x", column 1 starts at byte 2. Cutting at the returned byte
  // therefore never splits a character.
  size_t seen = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (continues_character(text[at])) continue;
    if (seen == column) return at;
    ++seen;
  }
  return text.size();
}

// Padding is reckoned in characters, since std::string's own size would count a two-byte letter
// twice and leave the column short. Text already at or over the width is returned whole, not cut.
std::string pad_right(std::string text, size_t width) {
  const size_t columns = text_columns(text);
  if (columns < width) text.append(width - columns, ' ');
  return text;
}

std::string pad_left(const std::string& text, size_t width) {
  const size_t columns = text_columns(text);
  return columns < width ? std::string(width - columns, ' ') + text : text;
}

// Pieces of at most `width` characters, broken at a blank where one is past half the width.
std::vector<std::string> wrapped(std::string_view text, size_t width) {
  // Each line break in the text starts a new piece, and a blank line gives an empty piece, so even
  // an empty text yields one. The width must be at least 1: with 0 the cut would stay at byte 0
  // and the inner loop would not end.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view rest = trim_unicode(text.substr(start, end - start));
    if (rest.empty()) pieces.emplace_back();
    while (text_columns(rest) > width) {
      const size_t limit = byte_of_column(rest, width);
      // The search starts at the first character that no longer fits, so a word that ends exactly
      // at the width stays whole. With width 10, "Chicken burger" has its blank at 7, past half,
      // and breaks into "Chicken" and "burger"; "Big cheeseburger" has it at 3, too early, and is
      // cut to "Big cheese" and "burger".
      const size_t blank = rest.rfind(' ', limit);
      const bool at_blank = blank != std::string_view::npos && text_columns(rest.substr(0, blank)) > width / 2;
      const size_t cut = at_blank ? blank : limit;
      pieces.emplace_back(trim_unicode(rest.substr(0, cut)));
      rest = trim_unicode(rest.substr(cut));
    }
    if (!rest.empty()) pieces.emplace_back(rest);
    start = end + 1;
  }
  return pieces;
}

std::string text_member(const Json& object, const char* key) {
  std::optional<std::string_view> text = json_field_str(object, key);
  return text ? std::string(trim_unicode(*text)) : std::string();
}

// A blank text counts as absent here, so the next key is tried; the order of the keys is their
// precedence.
std::string first_text(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (std::string text = text_member(object, key); !text.empty()) return text;
  }
  return {};
}

// Unlike first_text, a 0 that is present settles it: with qty 0 and quantity 3 the result is 0.
// Infinite and NaN values are passed over, and 0 stands for none found.
double number_member(const Json& object, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    std::optional<double> value = json_field_f64(object, key);
    if (value && std::isfinite(*value)) return *value;
  }
  return 0;
}

const Json& member(const Json& object, const char* key) {
  // The result is a reference, so the null for "not there" has to outlive the call; a found member
  // refers into `object` and is valid only as long as that is.
  static const Json kNone;
  if (!object.is_object()) return kNone;
  auto found = object.find(key);
  return found == object.end() ? kNone : *found;
}

std::string money(double amount) { return two_decimals(amount); }

// Collects the finished lines at one width. Each method appends at the end, so the order of calls
// is the printed order, and take() moves the lines out and must come last.
class ReceiptLines {
 public:
  explicit ReceiptLines(size_t width) : width_(width) {}

  void centre(std::string_view text) {
    for (std::string& piece : wrapped(text, width_)) {
      const size_t columns = text_columns(piece);
      // Only the left side is padded: "Receipt" on 48 columns gets (48 - 7) / 2 = 20 blanks before
      // it and none after. An odd remainder falls to the right.
      lines_.push_back(pad_left(piece, columns + (width_ - columns) / 2));
    }
  }
  void rule(char mark) { lines_.emplace_back(width_, mark); }
  // The label at the left and the value at the right; a pair too long for one line takes two.
  void spread(const std::string& label, const std::string& value) {
    const size_t label_columns = text_columns(label);
    // The extra 1 keeps a blank between label and value. "Subtotal" with "100.00" needs 8 + 6 + 1
    // = 15 columns and fits, the value then being padded to the 40 left over.
    if (label_columns + text_columns(value) + 1 <= width_) {
      lines_.push_back(label + pad_left(value, width_ - label_columns));
      return;
    }
    for (std::string& piece : wrapped(label, width_)) lines_.push_back(std::move(piece));
    lines_.push_back(pad_left(value, width_));
  }
  // `text` under a line, indented by `indent`; its further pieces by two more.
  void under(std::string_view text, size_t indent) {
    // The width leaves room for the deeper indent of the further pieces: on 48 columns with indent
    // 2 a piece has at most 44 characters, and 4 + 44 fills the line exactly.
    const std::vector<std::string> pieces = wrapped(text, width_ - indent - 2);
    for (size_t at = 0; at < pieces.size(); ++at) {
      lines_.push_back(std::string(indent + (at == 0 ? 0 : 2), ' ') + pieces[at]);
    }
  }
  void item(const std::string& name, const std::string& quantity, const std::string& amount) {
    const size_t name_columns = width_ - kQuantityColumns - kAmountColumns;
    // One column less than the name's share, so a full name does not run into the quantity. The
    // quantity and amount stand beside the first piece; the rest of a long name follows on lines
    // of its own.
    std::vector<std::string> pieces = wrapped(name.empty() ? "Item" : name, name_columns - 1);
    lines_.push_back(pad_right(pieces.empty() ? std::string() : pieces.front(), name_columns) +
                     pad_left(quantity, kQuantityColumns) + pad_left(amount, kAmountColumns));
    for (size_t at = 1; at < pieces.size(); ++at) lines_.push_back(std::move(pieces[at]));
  }
  void blank() { lines_.emplace_back(); }

  std::vector<std::string> take() { return std::move(lines_); }

 private:
  size_t width_;
  std::vector<std::string> lines_;
};

std::string order_type_text(const Json& receipt) {
  std::optional<double> type = json_field_f64(receipt, "orderType");
  if (!type) return {};
  // Any other code gives an empty text, and add_particulars then leaves the line out.
  const double rounded = std::round(*type);
  if (rounded == 1) return "Takeaway";
  if (rounded == 2) return "Dine-in";
  if (rounded == 3) return "Delivery";
  return {};
}

std::string payment_text(const Json& receipt) {
  // A label already in the document wins over one derived from the numeric method.
  if (std::string label = text_member(receipt, "paymentMethodLabel"); !label.empty()) return label;
  std::optional<double> method = json_field_f64(receipt, "paymentMethod");
  return method ? payment_method_label(*method) : std::string();
}

std::string authority_text(const Json& receipt) {
  const double code = std::round(number_member(receipt, {"revenueAuthority"}));
  if (code == 2) return "BRA";
  if (code == 3) return "SRB";
  if (code == 4) return "KPRA";
  if (code == 5) return "PRA";
  // A missing code reads as 0 and so ends here, as does any code not listed above.
  return "FBR";
}

// Receipt number and date are printed even when unknown, as "-"; the other particulars appear only
// when they have something to say.
void add_particulars(ReceiptLines& out, const Json& receipt) {
  std::string number = first_text(receipt, {"receiptNumber", "orderId"});
  out.spread("Receipt:", number.empty() ? "-" : number);
  std::string date = text_member(receipt, "date");
  out.spread("Date:", date.empty() ? "-" : date);
  if (std::string type = order_type_text(receipt); !type.empty()) out.spread("Order type:", type);
  if (std::string table = first_text(receipt, {"tableName", "seatLabel"}); !table.empty()) {
    out.spread("Table/Guest:", table);
  }
  if (double guests = number_member(receipt, {"guestCount"}); guests > 0) {
    out.spread("Guests:", display_number(guests));
  }
  if (std::string payment = payment_text(receipt); !payment.empty()) out.spread("Payment:", payment);
  if (std::string status = text_member(receipt, "paymentStatus"); !status.empty()) {
    out.spread("Status:", status);
  }
}

// A salon visit: its price, the deposit taken when it was booked and the balance this sale took.
void add_visit(ReceiptLines& out, const Json& receipt) {
  const Json& visit = member(receipt, "visit");
  if (!visit.is_object()) return;
  out.spread("Service price:", money(number_member(visit, {"servicePrice"})));
  out.spread("Deposit paid:", money(number_member(visit, {"deposit"})));
  out.spread("Balance:", money(number_member(visit, {"balance"})));
}

void add_line(ReceiptLines& out, const Json& line) {
  const double quantity = number_member(line, {"qty", "quantity"});
  out.item(first_text(line, {"name", "productName"}), display_number(quantity),
           money(number_member(line, {"total", "lineTotal"})));
  std::string code = first_text(line, {"itemCode"});
  // The unit price goes under the name, behind the item code if there is one, as in "[A12]
  // 250.00". The amount beside the name is the line's own total, not quantity times price.
  out.under((code.empty() ? "" : "[" + code + "] ") + money(number_member(line, {"price", "unitPrice"})), 2);
  const Json& modifiers = member(line, "modifiers");
  if (!modifiers.is_array()) return;
  for (const Json& modifier : modifiers) {
    // An add-on may be a bare text or an object with a name. One without a name is skipped, and a
    // price of 0 is not printed, while a negative one is.
    std::string name = modifier.is_string() ? std::string(trim_unicode(modifier.get_ref<const std::string&>()))
                                            : text_member(modifier, "name");
    if (name.empty()) continue;
    const double price = modifier.is_object() ? number_member(modifier, {"priceDelta"}) : 0.0;
    out.under("+ " + name + (price != 0 ? " " + money(price) : ""), 2);
  }
}

// Subtotal, tax, total, paid and change are printed in every case, as zero when absent; discount
// and the charges only above 0.
void add_money(ReceiptLines& out, const Json& receipt) {
  out.spread("Subtotal", money(number_member(receipt, {"subtotal"})));
  out.spread("Sales tax", money(number_member(receipt, {"tax"})));
  if (double discount = number_member(receipt, {"discount"}); discount > 0) {
    out.spread("Discount", "-" + money(discount));
  }
  if (double service = number_member(receipt, {"serviceCharge"}); service > 0) out.spread("Service", money(service));
  if (double delivery = number_member(receipt, {"deliveryCharge"}); delivery > 0) {
    out.spread("Delivery", money(delivery));
  }
  if (double fee = number_member(receipt, {"revenueAuthorityFee"}); fee > 0) {
    out.spread("Revenue Authority Fee", money(fee));
  }
  out.spread("Total", money(number_member(receipt, {"total"})));
  const Json& tendered = member(receipt, "amountTendered");
  // A numeric amountTendered is taken even when it is 0; amountPaid stands in only when the other
  // is absent or not a number.
  out.spread("Paid", money(tendered.is_number() ? number_member(receipt, {"amountTendered"})
                                                : number_member(receipt, {"amountPaid"})));
  out.spread("Change", money(number_member(receipt, {"change"})));
}

// Each tender as handed over; a refund a later return paid back, or what a void handed back, is
// a tender below 0.
void add_tenders(ReceiptLines& out, const Json& receipt) {
  const Json& payments = member(receipt, "payments");
  if (!payments.is_array()) return;
  for (const Json& payment : payments) {
    if (!payment.is_object()) continue;
    // The sign of `amount` decides the wording, and a tender whose amount is 0, null or missing
    // prints nothing.
    const double amount = number_member(payment, {"amount"});
    std::string method = payment_method_label(number_member(payment, {"method"}));
    if (amount < 0) {
      // A void hands its tender back; only a return's payment is a refund.
      const bool voided = text_member(payment, "status") == "reversed";
      out.spread((voided ? "Void " : "Refund ") + method, "-" + money(-amount));
    } else if (amount > 0) {
      // What was handed over is preferred to what was applied to the sale: amount 500 with
      // amountPaid 1000 prints 1000.
      out.spread(method, money(number_member(payment, {"amountPaid", "amount"})));
    }
  }
}

void add_fiscal(ReceiptLines& out, const Json& receipt) {
  const Json& invoice = member(receipt, "fbrInvoice");
  // No invoice object means no fiscal line at all; an object without a number prints as pending.
  if (!invoice.is_object()) return;
  std::string number = first_text(invoice, {"invoiceNumber", "fbrInvoiceNumber"});
  out.centre(number.empty() ? "Fiscal invoice pending" : authority_text(receipt) + " Invoice # " + number);
}

}  // namespace

size_t text_columns(std::string_view text) {
  size_t columns = 0;
  for (char byte : text) {
    if (!continues_character(byte)) ++columns;
  }
  return columns;
}

std::vector<std::string> receipt_text_lines(const Json& receipt) {
  const double paper = number_member(receipt, {"paperWidthMm"});
  // A width of 58 gives 32 columns; 80 gives 48, and so does a missing or negative width.
  ReceiptLines out(paper > 0 && paper < kWidePaperMm ? kNarrowReceiptColumns : kWideReceiptColumns);
  if (std::string header = text_member(receipt, "receiptHeaderText"); !header.empty()) out.centre(header);
  std::string business = first_text(receipt, {"tenantName", "storeName", "businessName"});
  out.centre(business.empty() ? "Receipt" : business);
  if (std::string address = first_text(receipt, {"storeAddress", "address"}); !address.empty()) out.centre(address);
  if (std::string phone = first_text(receipt, {"storePhone", "phone"}); !phone.empty()) out.centre(phone);
  out.rule('=');
  add_particulars(out, receipt);
  add_visit(out, receipt);
  out.rule('-');
  // The headings go through item() as well, so they share the columns of the lines below them.
  out.item("Item", "Qty", "Total");
  out.rule('-');
  const Json& items = member(receipt, "items");
  if (!items.is_array() || items.empty()) out.centre("No items");
  if (items.is_array()) {
    // An entry that is not an object still takes its place, as "Item" with zero quantity and
    // amounts.
    for (const Json& line : items) add_line(out, line.is_object() ? line : Json::object());
  }
  out.rule('=');
  add_money(out, receipt);
  out.rule('-');
  add_tenders(out, receipt);
  add_fiscal(out, receipt);
  if (std::string footer = text_member(receipt, "receiptFooterText"); !footer.empty()) {
    out.blank();
    out.centre(footer);
  }
  return out.take();
}

}  // namespace pos
