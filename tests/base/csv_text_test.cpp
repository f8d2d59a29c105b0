/*
 * Fixes the exact bytes of the CSV export. csv_escape_field turns one JSON value into a quoted
 * cell, and write_csv_row builds the whole document, header included, from column names and rows,
 * with the same quoting and guarding. Expected texts are compared whole, so a change in number
 * format, quoting or line ends shows up here.
 */
#include "core/base/csv_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace pos {
namespace {

TEST(CsvText, EachValueKindBecomesOneQuotedCell) {
  struct Case {
    Json value;
    std::string cell;
  };
  // A number is turned into text before the guard looks at it, so -5 gains an apostrophe and 42
  // does not. Exponents begin at 1e16 going up and at 1e-6 going down. NaN gives the same empty
  // cell as null, and an object's members come out in key order.
  const Case cases[] = {
      {Json(), R"("")"},
      {Json(""), R"("")"},
      {Json("plain"), R"("plain")"},
      {Json("say \"hi\""), R"("say ""hi""")"},
      {Json(" a,b\t\r\nc "), "\" a,b\t\r\nc \""},
      {Json(42), R"("42")"},
      {Json(-5), R"("'-5")"},
      {Json(uint64_t{18446744073709551615u}), R"("18446744073709551615")"},
      {Json(1500.0), R"("1500.0")"},
      {Json(0.0), R"("0.0")"},
      {Json(-0.0), R"("'-0.0")"},
      {Json(12.5), R"("12.5")"},
      {Json(-12.5), R"("'-12.5")"},
      {Json(0.1 + 0.2), R"("0.30000000000000004")"},
      {Json(0.00001), R"("0.00001")"},
      {Json(0.000001), R"("1e-6")"},
      {Json(1.5e-7), R"("1.5e-7")"},
      {Json(9999999999999998.0), R"("9999999999999998.0")"},
      {Json(1e16), R"("1e16")"},
      {Json(-2.5e20), R"("'-2.5e20")"},
      {Json(std::numeric_limits<double>::quiet_NaN()), R"("")"},
      {Json(true), R"("true")"},
      {Json(false), R"("false")"},
      {Json::array({1, "a"}), R"("[1,""a""]")"},
      {Json{{"k", "v"}}, R"("{""k"":""v""}")"},
      {Json{{"b", 1}, {"a", {1, 2}}}, R"("{""a"":[1,2],""b"":1}")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(csv_escape_field(c.value), c.cell) << c.value.dump();
  }
}

TEST(CsvText, OnlyALeadingFormulaCharacterIsGuarded) {
  struct Case {
    const char* text;
    const char* cell;
  };
  // The first row needs the x delimiter because its cell contains )", which would end a plain raw
  // string early. A space, tab or quote in front of the formula character means no guard.
  const Case cases[] = {
      {"=SUM(A1)", R"x("'=SUM(A1)")x"}, {"+92300", R"("'+92300")"}, {"-x", R"("'-x")"},
      {"@cmd", R"("'@cmd")"},         {"\"=x", R"("""=x")"},      {" =x", R"(" =x")"},
      {"\t-1", "\"\t-1\""},           {"\r@", "\"\r@\""},         {"a=b", R"("a=b")"},
      {"=\"q\"", R"("'=""q""")"},
  };
  for (const Case& c : cases) EXPECT_EQ(csv_escape_field(Json(c.text)), c.cell) << c.text;
}

TEST(CsvText, TheDocumentIsAHeaderAndOneLinePerRowByExactColumnName) {
  std::vector<std::string> columns = {"id", "first_name", "=odd"};
  EXPECT_EQ(write_csv_row(columns, {}), "\"id\",\"first_name\",\"'=odd\"\n");
  std::vector<Json> rows = {
      Json{{"id", "c1"}, {"first_name", "Ali"}, {"=odd", 1}, {"extra", "x"}},
      Json{{"id", "c2"}, {"firstName", "camel is not the column"}},
      Json::array({"not", "an", "object"}),
  };
  // The header =odd is guarded, but the 1 below it is not: the guard goes by a cell's own text.
  // Members without a column are dropped, and a row that is no object still yields a full line of
  // empty cells.
  EXPECT_EQ(write_csv_row(columns, rows),
            "\"id\",\"first_name\",\"'=odd\"\n"
            "\"c1\",\"Ali\",\"1\"\n"
            "\"c2\",\"\",\"\"\n"
            "\"\",\"\",\"\"\n");
  // Without columns the header and the one row are each a bare line feed.
  EXPECT_EQ(write_csv_row({}, {Json::object()}), "\n\n");
  // A line feed inside a cell stays between its quotes: the document is one line longer.
  EXPECT_EQ(write_csv_row({"note"}, {Json{{"note", "x\ny"}}}), "\"note\"\n\"x\ny\"\n");
}

}  // namespace
}  // namespace pos
