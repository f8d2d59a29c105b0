// The general ledger and the IIF file: their exact bytes, the amount forms of each, the receipt
// and date texts an accounting package imports, and the same orders as the sales export.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/reports/accounting_exports.h"
#include "core/base/csv_text.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"

namespace pos {
namespace {

using testing_support::TestResponse;

// The comparison with an empty store's body is exact, so the closing line feed counts. It comes
// from a separate ordinary literal because a raw string would keep the backslash and the n as two
// characters.
constexpr const char* kLedgerHeader =
    R"("OrderId","Date","ReceiptNumber","Total","Tax","Discount")"
    "\n";
constexpr const char* kIifHeader = "!TRNS\tTRNSTYPE\tDATE\tDOCNUM\tNAME\tAMOUNT\tMEMO\n!ENDTRNS\n";

// Empty pieces are kept, so text that ends in the separator gives one last empty string: "a\nb\n"
// becomes "a", "b" and "". The line counts below include that piece. Quotes are not interpreted,
// so a cell holding a comma would be cut in two.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Both helpers check status and content type with EXPECT rather than ASSERT, because a failing
// ASSERT returns without a value and cannot be used in a function that returns the body.
class AccountingExports : public testing_support::ReportsTillTest {
 protected:
  std::string ledger(const std::string& query = {}) {
    TestResponse answer = send("GET", "/api/reports/export/general-ledger.csv" + query);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.header("Content-Type").value_or(""), "text/csv; charset=utf-8");
    return answer.body;
  }
  std::string iif(const std::string& query = {}) {
    TestResponse answer = send("GET", "/api/reports/export/quickbooks.iif" + query);
    EXPECT_EQ(answer.status, 200u) << answer.body;
    EXPECT_EQ(answer.header("Content-Type").value_or(""), "text/plain; charset=utf-8");
    EXPECT_FALSE(answer.header("Content-Disposition").has_value());
    return answer.body;
  }
};

TEST_F(AccountingExports, AnEmptyStoreGivesTheHeadersAlone) {
  EXPECT_EQ(ledger(), kLedgerHeader);
  EXPECT_EQ(iif(), kIifHeader);
}

TEST_F(AccountingExports, AmountsAreToTheCentAlikeInTheLedgerAndTheIif) {
  struct Case {
    const char* total;
    const char* ledger_cell;
    const char* iif_amount;
  };
  // The ledger writes the rounded number in its shortest form, the IIF with two decimals. 0.125 is
  // an exact binary tie and goes to the even cent, 0.12; 2.675 is held slightly below its decimal
  // value and gives 2.67. A negative total gets a leading apostrophe in the ledger only.
  const Case cases[] = {
      {"1234.5", R"("1234.5")", "1234.50"}, {"1500", R"("1500.0")", "1500.00"},
      {"0.125", R"("0.12")", "0.12"},       {"2.675", R"("2.67")", "2.67"},
      {"-20", R"("'-20.0")", "-20.00"},
  };
  // Newest first, as the filtered load gives them.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The days run down from 09 to 05, so order i comes back as row i. The single digit leaves
    // room for nine cases at most.
    store_order("o" + std::to_string(i), "2026-03-0" + std::to_string(9 - i) + "T10:00:00Z",
                cases[i].total);
  }
  std::vector<std::string> ledger_lines = split(ledger(), '\n');
  std::vector<std::string> iif_lines = split(iif(), '\n');
  // Five cases give 7 ledger pieces (header, five rows, final empty piece) and 13 IIF pieces (two
  // header lines, two lines per order, final empty piece).
  ASSERT_EQ(ledger_lines.size(), std::size(cases) + 2);
  ASSERT_EQ(iif_lines.size(), 2 * std::size(cases) + 3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::vector<std::string> cells = split(ledger_lines[i + 1], ',');
    ASSERT_EQ(cells.size(), 6u) << ledger_lines[i + 1];
    EXPECT_EQ(cells[0], "\"o" + std::to_string(i) + "\"");
    EXPECT_EQ(cells[3], cases[i].ledger_cell) << cases[i].total;
    // Two header lines come first and each order takes two lines, so order i has its TRNS line at
    // 2 + 2 * i and its ENDTRNS right after.
    std::vector<std::string> fields = split(iif_lines[2 + 2 * i], '\t');
    ASSERT_EQ(fields.size(), 7u) << iif_lines[2 + 2 * i];
    EXPECT_EQ(fields[5], cases[i].iif_amount) << cases[i].total;
    EXPECT_EQ(iif_lines[3 + 2 * i], "ENDTRNS");
  }
}

TEST_F(AccountingExports, ReceiptsAndDatesCannotBreakTheIifLines) {
  store_order("tabbed", "2026-03-05T10:00:00Z", "5");
  // SQLite's char(9) is a tab. The IIF turns it into a space in both DOCNUM and MEMO, while the
  // quoted ledger cell keeps it as it is.
  run("UPDATE orders SET receipt_number = 'R' || char(9) || '1' WHERE id = 'tabbed'");
  store_order("bare", "2026-03-04T10:00:00Z", "5");
  std::vector<std::string> lines = split(iif(), '\n');
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], "TRNS\tSALES\t2026-03-05T10:00:00Z\tR 1\tPOS Sale\t5.00\tReceipt R 1");
  // Without a receipt number DOCNUM is empty and the memo is the bare word, with no trailing
  // space.
  EXPECT_EQ(lines[4], "TRNS\tSALES\t2026-03-04T10:00:00Z\t\tPOS Sale\t5.00\tReceipt");
  std::vector<std::string> ledger_lines = split(ledger(), '\n');
  ASSERT_EQ(ledger_lines.size(), 4u);
  EXPECT_EQ(ledger_lines[1], "\"tabbed\",\"2026-03-05T10:00:00Z\",\"R\t1\",\"5.0\",\"0.0\",\"0.0\"");
  EXPECT_EQ(ledger_lines[2], R"("bare","2026-03-04T10:00:00Z","","5.0","0.0","0.0")");

  // A date written by another writer with a tab and a line feed stays one field of one line.
  run("UPDATE orders SET created_at = '2026-03-05T10:00:00Z' || char(9) || 'X' || char(10) || "
      "'TRNS' WHERE id = 'tabbed'");
  lines = split(iif(), '\n');
  ASSERT_EQ(lines.size(), 7u) << "two lines per order";
  EXPECT_EQ(split(lines[2], '\t').size(), 7u);
  EXPECT_EQ(split(lines[2], '\t')[2], "2026-03-05T10:00:00Z X TRNS");
}

TEST_F(AccountingExports, HandedOrdersFallBackMemberByMember) {
  Json row = build_ledger_export_row(Json{{"orderId", "A"}, {"id", "B"}, {"date", "D"},
                                          {"createdAt", "C"}, {"total", 3}, {"tax", "x"},
                                          {"discountAmount", "1.5"}});
  EXPECT_EQ(row, (Json{{"OrderId", "A"}, {"Date", "D"}, {"ReceiptNumber", ""}, {"Total", 3.0},
                       {"Tax", 0.0}, {"Discount", 1.5}}));
  // A numeric date is not taken as text, so createdAt is used instead.
  Json fallback = build_ledger_export_row(Json{{"id", "B"}, {"date", 7}, {"createdAt", "C"},
                                               {"totalAmount", "inf"}});
  EXPECT_EQ(fallback["OrderId"], "B");
  EXPECT_EQ(fallback["Date"], "C");
  EXPECT_EQ(csv_escape_field(fallback["Total"]), "\"\"") << "a value that is not finite";
  // An array instead of an object still gives a row, with its defaults.
  EXPECT_EQ(build_ledger_export_row(Json::array())["OrderId"], "");

  struct Case {
    Json order;
    std::string line;
  };
  // An amount that is not a finite number is passed over for the next member: "abc" yields to 7
  // and "NaN" to "2.5", and with none left the amount is 0.00. The carriage return and the line
  // feed each become one space, hence the two spaces in "R  2".
  const Case cases[] = {
      {Json{{"totalAmount", "abc"}, {"total", 7}, {"orderId", "o-1"}, {"date", "D"}},
       "TRNS\tSALES\tD\to-1\tPOS Sale\t7.00\tReceipt o-1\nENDTRNS\n"},
      {Json{{"total", "x"}, {"createdAt", " C "}},
       "TRNS\tSALES\tC\t\tPOS Sale\t0.00\tReceipt\nENDTRNS\n"},
      {Json{{"totalAmount", 12}, {"receiptNumber", "R\r\n2"}},
       "TRNS\tSALES\t\tR  2\tPOS Sale\t12.00\tReceipt R  2\nENDTRNS\n"},
      {Json{{"totalAmount", "NaN"}, {"total", "2.5"}},
       "TRNS\tSALES\t\t\tPOS Sale\t2.50\tReceipt\nENDTRNS\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(build_iif_transaction(c.order), c.line) << c.order.dump();
}

TEST_F(AccountingExports, TheSameFiltersGiveTheSameOrdersAsTheSalesExport) {
  store_register("other");
  store_order("a", "2026-03-05T10:00:00Z", "1");
  store_order("b", "2026-03-05T11:00:00Z", "2", 1, "other");
  store_order("c", "2026-03-05T12:00:00Z", "3");
  store_order("open", "2026-03-05T13:00:00Z", "4", 0);
  // With the receipt number equal to the id, the receipt column names the order in all three
  // exports.
  run("UPDATE orders SET receipt_number = id");
  // The last bound, 11:30, falls between orders b and c.
  for (const std::string query : {"", "?registerId=other", "?from=2026-03-05T11:30:00Z"}) {
    std::vector<std::string> from_ledger;
    for (const std::string& line : split(ledger(query), '\n')) {
      // Position 1 is the character after the opening quote, and 'O' marks the header. The size
      // check skips the final empty piece. Receipts must therefore not start with a capital O, nor
      // with 'r' for the sales header below.
      if (line.size() > 1 && line[1] != 'O') from_ledger.push_back(split(line, ',')[2]);
    }
    std::vector<std::string> from_iif;
    for (const std::string& line : split(iif(query), '\n')) {
      // IIF fields are unquoted, so quotes are added to match the CSV cells. The prefix with its
      // tab leaves out the !TRNS and ENDTRNS lines.
      if (line.starts_with("TRNS\t")) from_iif.push_back("\"" + split(line, '\t')[3] + "\"");
    }
    std::vector<std::string> from_sales;
    TestResponse sales = send("GET", "/api/reports/export/sales-summary.csv" + query);
    for (const std::string& line : split(sales.body, '\n')) {
      if (line.size() > 1 && line[1] != 'r') from_sales.push_back(split(line, ',')[0]);
    }
    // Three empty lists would also be equal, so this keeps the comparisons from passing on
    // nothing.
    EXPECT_FALSE(from_ledger.empty()) << query;
    EXPECT_EQ(from_ledger, from_iif) << query;
    EXPECT_EQ(from_ledger, from_sales) << query;
  }
}

}  // namespace
}  // namespace pos
