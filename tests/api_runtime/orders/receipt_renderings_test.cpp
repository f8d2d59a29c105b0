// The text, HTML and PDF receipts of stored orders over the till's API, the title and total they
// show, and the primary payment method with its short label.
#include "core/api_runtime/orders/receipt_renderings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/api_runtime/orders/payment_method_labels.h"
#include "tests/api_runtime/orders/receipt_till_fixture.h"

namespace pos {
namespace {

using ReceiptRenderingsTest = testing_support::ReceiptTillTest;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string html_unescape(std::string text) {
  text = replace_all(std::move(text), "&quot;", "\"");
  text = replace_all(std::move(text), "&lt;", "<");
  text = replace_all(std::move(text), "&gt;", ">");
  return replace_all(std::move(text), "&amp;", "&");
}

struct CommandResult {
  int exit_code = -1;
  std::string output;
};

CommandResult run_command(const std::string& command) {
  CommandResult result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    result.output.append(buffer, got);
  }
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST_F(ReceiptRenderingsTest, TextReceiptIsTheTitleAndTheTotal) {
  std::string order = add_order({{"total_amount", "12.5"}, {"receipt_number", "R-1001"}});
  for (const char* suffix : {"/receipt.escpos", "/receipt/escpos"}) {
    testing_support::TestResponse text = send("GET", "/api/orders/" + order + suffix);
    ASSERT_EQ(text.status, 200u) << suffix << ": " << text.body;
    EXPECT_EQ(text.body, "R-1001\nTOTAL 12.50\n") << suffix;
    EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8") << suffix;
  }
}

TEST_F(ReceiptRenderingsTest, HtmlPageShowsTheEscapedTitleAndTheWholeDocument) {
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
    ASSERT_EQ(page.body.rfind(head, 0), 0u) << page.body;
    ASSERT_EQ(page.body.substr(page.body.size() - tail.size()), tail);
    std::string printed =
        page.body.substr(head.size(), page.body.size() - head.size() - tail.size());
    EXPECT_EQ(printed.find('<'), std::string::npos) << "unescaped markup in the page";
    std::string json_text = html_unescape(printed);
    EXPECT_NE(json_text.find("\n  \"address\": "), std::string::npos) << "two-space indent";
    EXPECT_EQ(Json::parse(json_text, nullptr, false), document);
  }
}

TEST_F(ReceiptRenderingsTest, PdfReceiptIsAOnePageFileThatStrictReadersOpen) {
  std::string order = add_order({{"total_amount", "12.5"}, {"receipt_number", "R(1)\\"}});
  testing_support::TestResponse pdf = send("GET", "/api/orders/" + order + "/receipt.pdf");
  ASSERT_EQ(pdf.status, 200u) << pdf.body;
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  EXPECT_EQ(send("GET", "/api/orders/" + order + "/receipt/pdf").body, pdf.body);
  EXPECT_EQ(pdf.body.rfind("%PDF-1.4\n", 0), 0u);
  ASSERT_GE(pdf.body.size(), 5u);
  EXPECT_EQ(pdf.body.substr(pdf.body.size() - 5), "%%EOF");
  const std::string content =
      "BT /F1 12 Tf 40 760 Td (R\\(1\\)\\\\) Tj 0 -18 Td (Total: 12.50) Tj ET";
  EXPECT_NE(pdf.body.find("<< /Length " + std::to_string(content.size()) + " >>stream\n" + content +
                          "\nendstream\nendobj\n"),
            std::string::npos)
      << pdf.body;

  std::filesystem::path file = till_->env().root() / "receipt.pdf";
  std::ofstream(file, std::ios::binary) << pdf.body;
  CommandResult checked = run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(checked.exit_code, 0) << checked.output;
  CommandResult text = run_command("pdftotext -q '" + file.string() + "' -");
  EXPECT_EQ(text.exit_code, 0) << text.output;
  EXPECT_NE(text.output.find("R(1)\\"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("Total: 12.50"), std::string::npos) << text.output;
  // A renderer draws the page too.
  CommandResult drawn = run_command("pdftoppm -png -r 72 -singlefile '" + file.string() + "' '" +
                                    (till_->env().root() / "receipt").string() + "'");
  EXPECT_EQ(drawn.exit_code, 0) << drawn.output;
  EXPECT_TRUE(std::filesystem::exists(till_->env().root() / "receipt.png"));
  CommandResult pages = run_command("pdfinfo '" + file.string() + "'");
  EXPECT_TRUE(std::regex_search(pages.output, std::regex("\nPages: +1\n"))) << pages.output;
  EXPECT_TRUE(std::regex_search(pages.output, std::regex("\nPage size: +226 x 800 pts")))
      << pages.output;
}

TEST(ReceiptRenderingFunctions, TitleAndTotalFallBack) {
  struct Case {
    Json receipt;
    std::string title;
    std::string total;
  };
  const std::vector<Case> cases = {
      {{{"receiptNumber", "R-9"}, {"orderId", "o-1"}, {"total", 12.5}}, "R-9", "12.50"},
      {{{"receiptNumber", ""}, {"orderId", "o-1"}}, "", "0.00"},
      {{{"orderId", "o-1"}, {"total", "7.25"}}, "o-1", "7.25"},
      {{{"receiptNumber", 5}, {"total", "x"}}, "Receipt", "0.00"},
      {{{"total", -3}}, "Receipt", "-3.00"},
      {{{"total", 0.125}}, "Receipt", "0.12"},
      {Json::array(), "Receipt", "0.00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_receipt_text(c.receipt), c.title + "\nTOTAL " + c.total + "\n") << c.receipt;
    std::string pdf = render_receipt_pdf(c.receipt);
    EXPECT_NE(pdf.find("(Total: " + c.total + ") Tj ET"), std::string::npos) << c.receipt;
  }
}

TEST(ReceiptRenderingFunctions, PdfLengthCountsBytesAndTheCrossReferencePointsAtEachObject) {
  std::string pdf = render_receipt_pdf({{"receiptNumber",
                                         "Qu\xC3\xA9"
                                         "bec \xE2\x82\xAC"}});
  const std::string content =
      "BT /F1 12 Tf 40 760 Td (Qu\xC3\xA9"
      "bec \xE2\x82\xAC) Tj 0 -18 Td (Total: 0.00) Tj ET";
  EXPECT_NE(pdf.find("/Length " + std::to_string(content.size()) + " >>stream\n" + content),
            std::string::npos);
  size_t xref = pdf.find("\nxref\n0 6\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  for (int object = 1; object <= 5; ++object) {
    std::string entry = pdf.substr(xref + 1 + 9 + 20 * object, 20);
    EXPECT_EQ(entry.substr(10), " 00000 n \n");
    size_t offset = std::stoul(entry.substr(0, 10));
    EXPECT_EQ(pdf.compare(offset, 7, std::to_string(object) + " 0 obj"), 0) << object;
  }
  std::string tail =
      "trailer<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref + 1) + "\n%%EOF";
  ASSERT_GE(pdf.size(), tail.size());
  EXPECT_EQ(pdf.substr(pdf.size() - tail.size()), tail);
}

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
    Json order = c.payments.is_null() ? Json::object() : Json{{"payments", c.payments}};
    Json method = primary_payment_method(order);
    EXPECT_EQ(method, c.method) << c.payments;
    if (c.method.is_number()) {
      EXPECT_TRUE(method.is_number_float()) << c.payments;
    }
    EXPECT_EQ(payment_kind_label(order), c.label) << c.payments;
  }
}

}  // namespace
}  // namespace pos
