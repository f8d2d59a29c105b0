// The text, HTML and PDF receipts of stored orders over the till's API, the receipt's text lines
// they print, and the primary payment method with its short label.
#include "core/api_runtime/orders/receipt_renderings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/api_runtime/orders/payment_method_labels.h"
#include "core/api_runtime/orders/receipt_text.h"
#include "tests/api_runtime/orders/receipt_till_fixture.h"

namespace pos {
namespace {

using ReceiptRenderingsTest = testing_support::ReceiptTillTest;

// The search resumes after the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, because find would then match
// at every step and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The ampersand must come last. "&amp;lt;" stands for the text "&lt;"; decoding &amp; first would
// turn it into "&lt;" and then wrongly into "<".
std::string html_unescape(std::string text) {
  text = replace_all(std::move(text), "&quot;", "\"");
  text = replace_all(std::move(text), "&lt;", "<");
  text = replace_all(std::move(text), "&gt;", ">");
  return replace_all(std::move(text), "&amp;", "&");
}

struct CommandResult {
  // Stays -1 when the command could not be started or did not exit normally, so a check for 0
  // fails in those cases too.
  int exit_code = -1;
  std::string output;
};

// Runs the command through the shell with its error output merged in, so a failed expectation can
// print what the tool complained about. Arguments with spaces need quoting by the caller.
CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  // The pipe is read until it is empty before pclose waits for the command; a command still
  // writing into a closed pipe would be cut off.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  int status = ::pclose(pipe);
  // pclose returns a wait status, not the exit code, so the code has to be unpacked.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Both spellings of the path must return exactly the text that render_receipt_text makes from the
// same order's receipt document.
TEST_F(ReceiptRenderingsTest, TextReceiptIsTheReceiptsLines) {
  std::string order = add_order({{"total_amount", "12.5"}, {"receipt_number", "R-1001"}});
  const std::string lines = render_receipt_text(receipt(order));
  for (const char* suffix : {"/receipt.escpos", "/receipt/escpos"}) {
    testing_support::TestResponse text = send("GET", "/api/orders/" + order + suffix);
    ASSERT_EQ(text.status, 200u) << suffix << ": " << text.body;
    EXPECT_EQ(text.body, lines) << suffix;
    EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8") << suffix;
  }
  // The newlines on both sides pin a whole line, and " +" allows for the padding between label and
  // value. The stored "12.5" is printed with two decimals.
  EXPECT_TRUE(std::regex_search(lines, std::regex("\nReceipt: +R-1001\n"))) << lines;
  EXPECT_TRUE(std::regex_search(lines, std::regex("\nTotal +12.50\n"))) << lines;
}

// The receipt number contains <, > and &, the characters that would break the page if they were
// written out raw.
TEST_F(ReceiptRenderingsTest, HtmlPageShowsTheEscapedTitleAndTheReceiptsLines) {
  std::string order = add_order({{"total_amount", "12.5"}, {"receipt_number", "<R&1>"}});
  Json document = receipt(order);
  for (const char* suffix : {"/receipt.html", "/receipt/html"}) {
    testing_support::TestResponse page = send("GET", "/api/orders/" + order + suffix);
    ASSERT_EQ(page.status, 200u) << suffix << ": " << page.body;
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    const std::string head =
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>&lt;R&amp;1&gt;</title></head>"
        "<body><pre>";
    const std::string tail = "</pre></body></html>";
    // Once the page is known to start with the head, it is longer than the tail, so the
    // subtraction on the next line cannot wrap below zero.
    ASSERT_EQ(page.body.rfind(head, 0), 0u) << page.body;
    ASSERT_EQ(page.body.substr(page.body.size() - tail.size()), tail);
    std::string printed =
        page.body.substr(head.size(), page.body.size() - head.size() - tail.size());
    // First no raw "<" may remain, then decoding must give back the plain text exactly. The second
    // check alone would miss markup that was never escaped.
    EXPECT_EQ(printed.find('<'), std::string::npos) << "unescaped markup in the page";
    EXPECT_EQ(html_unescape(printed), render_receipt_text(document));
  }
}

TEST_F(ReceiptRenderingsTest, PdfReceiptIsAOnePageFileThatStrictReadersOpen) {
  std::string order = add_order({{"total_amount", "12.5"}, {"receipt_number", "R(1)\\"}});
  testing_support::TestResponse pdf = send("GET", "/api/orders/" + order + "/receipt.pdf");
  ASSERT_EQ(pdf.status, 200u) << pdf.body;
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  // The bytes are compared, so rendering the same order twice must give an identical file.
  EXPECT_EQ(send("GET", "/api/orders/" + order + "/receipt/pdf").body, pdf.body);
  EXPECT_EQ(pdf.body.rfind("%PDF-1.4\n", 0), 0u);
  ASSERT_GE(pdf.body.size(), 5u);
  EXPECT_EQ(pdf.body.substr(pdf.body.size() - 5), "%%EOF");
  EXPECT_NE(pdf.body.find("R\\(1\\)\\\\) Tj T*\n"), std::string::npos) << pdf.body;

  std::filesystem::path file = till_->env().root() / "receipt.pdf";
  std::ofstream(file, std::ios::binary) << pdf.body;
  // This and the commands below need qpdf and the pdftotext, pdftoppm and pdfinfo tools on the
  // machine. If a tool is missing the shell exits with a nonzero code and the test fails. qpdf
  // also exits nonzero on mere warnings, which makes it a strict check.
  CommandResult checked = run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  // -layout keeps a label and its amount on one line, and the final "-" sends the text to standard
  // output, where run_command collects it.
  CommandResult text = run_command("pdftotext -q -layout '" + file.string() + "' -");
  EXPECT_EQ(text.exit_code, 0) << text.output;
  EXPECT_NE(text.output.find("R(1)\\"), std::string::npos) << text.output;
  EXPECT_TRUE(std::regex_search(text.output, std::regex("Total +12.50"))) << text.output;
  // A renderer draws the page too.
  CommandResult drawn = run_command("pdftoppm -png -r 72 -singlefile '" + file.string() + "' '" +
                                    (till_->env().root() / "receipt").string() + "'");
  EXPECT_EQ(drawn.exit_code, 0) << drawn.output;
  EXPECT_TRUE(std::filesystem::exists(till_->env().root() / "receipt.png"));
  // A Courier character is 0.6 of the font size wide, so a column takes 5.4 points at size 9. The
  // page width is then 48 * 5.4 + 2 * 18 = 295.2. The height is left open because it is not fixed
  // by the columns.
  CommandResult pages = run_command("pdfinfo '" + file.string() + "'");
  EXPECT_TRUE(std::regex_search(pages.output, std::regex("\nPages: +1\n"))) << pages.output;
  // 48 columns of 9-point Courier and two margins of 18 points.
  EXPECT_TRUE(std::regex_search(pages.output, std::regex("\nPage size: +295.2 x [0-9]+ pts")))
      << pages.output;
}

// The last line gets a newline too, so patterns that end in "\n" can match it.
std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

TEST(ReceiptRenderingFunctions, TheLinesShowWhatTheDocumentCarries) {
  struct Case {
    const char* what;
    Json receipt;
    std::vector<std::string> shown;   // patterns, each matching a whole line
    std::vector<std::string> absent;  // patterns no line matches
  };
  // The line total is 2 * 900 + 2 * 120.5 = 2041. The modifiers cover four shapes: priced, free,
  // plain text and a blank name, and the blank one must not print a line.
  const Json karahi = {{"name", "Chicken Karahi"}, {"qty", 2}, {"price", 900}, {"total", 2041},
                       {"itemCode", "MA-4201"},
                       {"modifiers", {{{"name", "Extra butter"}, {"priceDelta", 120.5}},
                                      {{"name", "Spoon"}, {"priceDelta", 0}}, "No onions", {{"name", " "}}}}};
  // In the first case the total is 2041 - 41 + 20 = 2020. The Paid and Cash lines both show the
  // 2100 handed over, not the 2020 charged. Charges that are absent print no line at all. In the
  // second case the negative amount turns the payment line into a refund. An input that is not an
  // object still prints a heading, a "-" as receipt number and a zero total, but no status.
  const std::vector<Case> cases = {
      {"a sale with add-ons, a discount and cash change",
       {{"receiptNumber", "R-7"}, {"items", {karahi}}, {"subtotal", 2041}, {"tax", 20}, {"discount", 41},
        {"total", 2020}, {"amountTendered", 2100}, {"change", 80}, {"paymentMethodLabel", "Cash"},
        {"paymentStatus", "Paid"}, {"payments", {{{"method", 1}, {"amount", 2020}, {"amountPaid", 2100}}}}},
       {"Receipt: +R-7", "Chicken Karahi +2 +2041.00", "  \\[MA-4201\\] 900.00", "  \\+ Extra butter 120.50",
        "  \\+ Spoon", "  \\+ No onions", "Discount +-41.00", "Sales tax +20.00", "Total +2020.00",
        "Paid +2100.00", "Change +80.00", "Cash +2100.00", "Payment: +Cash", "Status: +Paid"},
       {"Service.*", "Delivery.*", "  \\+ *", "No items"}},
      {"a refund paid back and a void",
       {{"paymentStatus", "Void"}, {"total", 50},
        {"payments", {{{"method", 1}, {"amount", 50}}, {{"method", 2}, {"amount", -20}}}}},
       {"Status: +Void", "Cash +50.00", "Refund Credit card +-20.00", " +No items"}, {"Discount.*"}},
      {"a fiscal invoice and the restaurant's particulars",
       {{"fbrInvoice", {{"invoiceNumber", "INV-9"}}}, {"revenueAuthority", 3}, {"orderType", 2},
        {"tableName", "T4"}, {"guestCount", 3}, {"serviceCharge", 10}},
       {" *SRB Invoice # INV-9", "Order type: +Dine-in", "Table/Guest: +T4", "Guests: +3", "Service +10.00"},
       {}},
      {"no object", Json::array(), {" *Receipt", "Receipt: +-", "Total +0.00"}, {"Status:.*"}},
  };
  for (const Case& c : cases) {
    const std::string text = joined(receipt_text_lines(c.receipt));
    for (const std::string& pattern : c.shown) {
      // Wrapping the pattern in line breaks forces it to match a whole line, so "Total +2020.00"
      // cannot pass as part of a longer one.
      EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)" + pattern + "\n"))) << c.what << ": " << pattern << "\n" << text;
    }
    for (const std::string& pattern : c.absent) {
      EXPECT_FALSE(std::regex_search(text, std::regex("(^|\n)" + pattern + "\n"))) << c.what << ": " << pattern << "\n" << text;
    }
  }
}

// The long name ends in accented letters that take two bytes but one column, so measuring bytes
// instead of columns would give a wrong width.
TEST(ReceiptRenderingFunctions, NoLineIsWiderThanItsPaper) {
  const std::string long_name = "Slow cooked lamb shoulder with saffron rice and roasted vegetables \xC3\xA9t\xC3\xA9";
  for (const auto& [paper, columns] : {std::pair{80, kWideReceiptColumns}, std::pair{58, kNarrowReceiptColumns}}) {
    Json receipt = {{"paperWidthMm", paper},
                    {"receiptHeaderText", long_name},
                    {"items", {{{"name", long_name}, {"qty", 1}, {"total", 1234567.5},
                                {"modifiers", {{{"name", long_name}, {"priceDelta", 1}}}}}}}};
    const std::vector<std::string> lines = receipt_text_lines(receipt);
    size_t widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, text_columns(line));
    // Equality also demands that some line fills the paper, so wrapping far too early would fail
    // as well.
    EXPECT_EQ(widest, columns) << paper << "\n" << joined(lines);
    // The amount must stay in one piece even on narrow paper, where the name beside it needs most
    // of the room.
    EXPECT_NE(joined(lines).find("1234567.50"), std::string::npos) << joined(lines);
  }
}

TEST(ReceiptRenderingFunctions, PdfLengthCountsBytesAndTheCrossReferencePointsAtEachObject) {
  // The literals are split after \xA9 because a hex escape takes in all hex digits that follow,
  // and "bec" consists of hex digits.
  std::string pdf = render_receipt_pdf({{"receiptNumber",
                                         "Qu\xC3\xA9"
                                         "bec \xE2\x82\xAC \xE4\xB8\xAD"}});
  // WinAnsi: the Latin-1 letter and the euro sign as their bytes, a character Courier lacks as "?".
  EXPECT_NE(pdf.find("Qu\xE9" "bec \x80 ?) Tj T*"), std::string::npos) << pdf;
  const size_t stream = pdf.find(">>stream\n");
  const size_t end = pdf.find("\nendstream");
  const size_t length_at = pdf.rfind("/Length ", stream);
  ASSERT_TRUE(stream != std::string::npos && end != std::string::npos && length_at != std::string::npos);
  // ">>stream\n" is 9 bytes long, so the data starts at stream + 9. It ends before the newline in
  // front of endstream, which is not counted in the length.
  EXPECT_EQ(std::stoul(pdf.substr(length_at + 8)), end - stream - 9);
  size_t xref = pdf.find("\nxref\n0 6\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int object = 1; object <= 5; ++object) {
    // The found position is the newline before "xref", hence the + 1. "xref\n0 6\n" takes 9 bytes
    // and an entry exactly 20, with entry 0 reserved for the free list, so object 1 is read 30
    // bytes after the found position.
    std::string entry = pdf.substr(xref + 1 + 9 + 20 * object, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    // The first ten digits are a byte offset into the file and must land on the object's own "N 0
    // obj" heading. A count in characters would drift after the non-ASCII text.
    size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(offset, 7, std::to_string(object) + " 0 obj"), 0) << object;
  }
  // startxref must give the position of the word xref itself, one past the newline that was found.
  std::string tail =
      "trailer<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref + 1) + "\n%%EOF";
  ASSERT_GE(pdf.size(), tail.size());
  EXPECT_EQ(pdf.substr(pdf.size() - tail.size()), tail);
}

// The first payment with an amount above zero decides, even when it has no method: the result is
// then null although a later payment has one. Refunds, zero amounts and entries that are not
// objects are passed over. Text numbers are read as numbers, and an unknown method such as 7 is
// returned but has no label.
TEST(ReceiptRenderingFunctions, PrimaryPaymentMethodAndItsLabel) {
  struct Case {
    Json payments;
    Json method;
    Json label;
  };
  const std::vector<Case> cases = {
      {Json::array({{{"amount", -5}, {"method", 2}}, {{"amount", 10}, {"method", 1}}}), 1.0,
       "Cash"},
      {Json::array({{{"amount", 0}, {"method", 1}}}), nullptr, nullptr},
      {Json::array({{{"amount", "4"}, {"method", "2"}}}), 2.0, "Card"},
      {Json::array({{{"amount", 0}, {"method", 1}}, {{"amount", 10}, {"method", 3}}}), 3.0, "Card"},
      {Json::array({{{"amount", 5}}, {{"amount", 10}, {"method", 1}}}), nullptr, nullptr},
      {Json::array({"cash", {{"amount", 5}, {"method", 1.6}}}), 1.6, "Cash"},
      {Json::array({{{"amount", 5}, {"method", 7}}}), 7.0, nullptr},
      {Json::array(), nullptr, nullptr},
      {Json(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // A null payments value stands for an order without that member, which is a different input
    // from an empty array.
    Json order = c.payments.is_null() ? Json::object() : Json{{"payments", c.payments}};
    Json method = primary_payment_method(order);
    EXPECT_EQ(method, c.method) << c.payments;
    // An integer 1 would compare equal to 1.0, so the float type is checked separately.
    if (c.method.is_number()) {
      EXPECT_TRUE(method.is_number_float()) << c.payments;
    }
    EXPECT_EQ(payment_kind_label(order), c.label) << c.payments;
  }
}

}  // namespace
}  // namespace pos
