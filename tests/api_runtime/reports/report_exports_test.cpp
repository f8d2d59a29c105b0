// The report CSV exports over HTTP: who may download them, how a type is matched, the table dumps
// as stored, and the filtered sales with their fiscal state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "core/api_runtime/reports/report_exports.h"
#include "core/base/csv_text.h"
#include "tests/api_runtime/reports/reports_till_fixture.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// The tests put rows into a till's database with SQL, ask for the CSV exports over HTTP and
// compare the text line by line. The fixture's requests go out under token_, so a test changes who
// is asking by assigning a new token, and setup that needs the first user's rights has to come
// before that. Some tests also read the till's log, because a failed table read still answers 200
// with the header alone and shows itself only as a warning. The last two tests start tills of
// other industries, whose database layouts have different tables.
constexpr const char* kSettlementsHeader =
    R"("business_date","provider_key","status","location_id","register_id","expected_amount",)"
    R"("settled_amount","variance_amount","reference_number","opened_at","closed_at")";
// The header has no line feed, so it matches an element of lines_of as it is and needs "\n" added
// when a whole body is compared.
constexpr const char* kSalesHeader =
    R"("receipt_number","created_at","register_id","register_name","cashier_id","cashier_name",)"
    R"("customer_name","source_channel",)"
    R"("subtotal_amount","discount_amount","tax_amount","total_amount","fbr_invoice_number",)"
    R"("fbr_status")";

// Splits on every line feed, including one inside a quoted cell, so it suits only exports whose
// cells stay on one line. After the loop, start is just past the last line feed; it equals the
// body's size only when nothing follows that feed.
std::vector<std::string> lines_of(const std::string& body) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = body.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(body.substr(start, end - start));
  }
  EXPECT_EQ(start, body.size()) << "the document ends with a line feed";
  return lines;
}

class ReportExports : public testing_support::ReportsTillTest {
 protected:
  // For exports that should succeed; refusals go through send directly. The checks are EXPECT and
  // not ASSERT because a function that returns a value cannot use the fatal kind, so the body
  // comes back even after a failed check. Lines must end in a bare line feed, without a carriage
  // return.
  TestResponse get_csv(const std::string& target) {
    TestResponse answer = send("GET", target);
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    EXPECT_EQ(answer.header("Content-Type").value_or(""), "text/csv; charset=utf-8") << target;
    EXPECT_FALSE(answer.header("Content-Disposition").has_value()) << target;
    EXPECT_EQ(answer.body.find('\r'), std::string::npos) << target;
    return answer;
  }
  // ?1 is bound once and used twice, so the order id also serves as the id of the invoice row.
  void store_fiscal(const std::string& order_id, int status, const std::string& number) {
    run("INSERT INTO fbr_invoices (id, tenant_id, order_id, status, fbr_invoice_number, "
        "created_at) VALUES (?1, ?2, ?1, ?3, ?4, 0)",
        {order_id, tenant_id_, std::to_string(status), number});
  }
  // Creates the user through the API under the current token_, so call it before switching to a
  // user who may not add others. The password is the one sign_in uses.
  std::string add_user(const std::string& email, int role) {
    TestResponse created = send("POST", "/api/users",
                                Json{{"email", email}, {"role", role}, {"password", "user-pass-1"},
                                     {"firstName", "Sam"}}
                                    .dump());
    EXPECT_EQ(created.status, 201u) << created.body;
    return json_of(created).value("id", "");
  }
  // Returns the token without storing it; the caller assigns it to token_ for the requests that
  // follow to run as this user.
  std::string sign_in(const std::string& email) {
    TestResponse login = send("POST", "/api/auth/login",
                              Json{{"identifier", email}, {"password", "user-pass-1"}}.dump());
    EXPECT_EQ(login.status, 200u) << login.body;
    return json_of(login).value("accessToken", "");
  }
};

TEST_F(ReportExports, SettlementsAreDumpedAsStoredWithEveryCellGuardedAndQuoted) {
  // No location is given, and the amounts and the reference begin with characters that a
  // spreadsheet may read as a formula.
  run("INSERT INTO payment_settlement_batches (id, tenant_id, register_id, provider_key, status, "
      "business_date, opened_at, closed_at, expected_amount, settled_amount, variance_amount, "
      "reference_number, created_at) VALUES ('b1', ?1, ?2, 'card', 'closed', '2026-03-05', 1, 2, "
      "0, -12.5, -12.5, '=1+1 \"x\"', 0)",
      {tenant_id_, register_});
  TestResponse answer = get_csv("/api/reports/export/settlements.csv");
  std::vector<std::string> lines = lines_of(answer.body);
  ASSERT_EQ(lines.size(), 2u) << answer.body;
  EXPECT_EQ(lines[0], kSettlementsHeader);
  // A cell that begins with "-" or "=" gets an apostrophe in front, even when it is a plain number
  // like -12.5, and quotes inside a cell are doubled. The missing location becomes an empty quoted
  // cell, and 0, 1 and 2 stay whole as stored.
  EXPECT_EQ(lines[1], R"("2026-03-05","card","closed","",")" + register_ +
                          R"(","0","'-12.5","'-12.5","'=1+1 ""x""","1","2")");

  // The open path reads the same type, with or without its suffix, percent-decoded.
  EXPECT_EQ(get_csv("/api/reports/export/settlements").body, answer.body);
  // %2D is an encoded hyphen, so the type has to be decoded before it is matched.
  EXPECT_EQ(get_csv("/api/reports/export/inventory%2Dvaluation.csv").body,
            get_csv("/api/reports/export/inventory-valuation.csv").body);
  // A report filter narrows the sales, never a table dump.
  EXPECT_EQ(get_csv("/api/reports/export/settlements.csv?registerId=other").body, answer.body);

  // Types match by exact case, and just one .csv suffix is taken off, so "settlements.csv.csv"
  // leaves an unknown type. The ledger and QuickBooks names are unknown here as well, since they
  // come without the suffix they are served under.
  for (const char* target :
       {"/api/reports/export/Settlements.csv", "/api/reports/export/.csv",
        "/api/reports/export/general-ledger", "/api/reports/export/quickbooks",
        "/api/reports/export/settlements.csv.csv"}) {
    TestResponse refused = send("GET", target);
    EXPECT_EQ(refused.status, 400u) << target;
    Json body = json_of(refused);
    EXPECT_EQ(body.value("error", ""), "unsupported_report_export") << target;
    EXPECT_EQ(body.value("message", ""), "Unsupported report export type.") << target;
  }

  // A failed read of a table the layout has gives the header alone and one warning.
  run("ALTER TABLE payment_settlement_batches RENAME COLUMN reference_number TO reference_moved");
  // Renaming the column makes the query fail while the table is still there. The answer must
  // remain a valid CSV with status 200, which get_csv checks.
  EXPECT_EQ(get_csv("/api/reports/export/settlements.csv").body,
            std::string(kSettlementsHeader) + "\n");
  std::vector<std::string> warnings;
  for (const std::string& line : logged_lines()) {
    if (line.find("[WARN] [reports]") != std::string::npos) warnings.push_back(line);
  }
  // Exactly one warning also means that the successful and refused requests before it logged none.
  // The check is fatal because warnings[0] is read next.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("settlements export report read failed: no such column: "
                             "reference_number"),
            std::string::npos)
      << warnings[0];
}

TEST_F(ReportExports, StoredIntegersStayWholeAndComputedValuesAreFloats) {
  run("INSERT INTO vendors (id, tenant_id, name, created_at) VALUES ('v1', ?1, 'Vendor', 0)",
      {tenant_id_});
  run("INSERT INTO purchase_orders (id, tenant_id, vendor_id, location_id, purchase_order_number, "
      "total_amount, created_at) VALUES ('po1', ?1, 'v1', ?2, 'PO-1', 1500, 0)",
      {tenant_id_, location_});
  run("UPDATE inventory_levels SET quantity = 3 WHERE product_id = ?1", {p1_});
  run("UPDATE products SET cost_price = 10 WHERE id = ?1", {p1_});

  std::vector<std::string> purchasing = lines_of(get_csv("/api/reports/export/purchasing").body);
  ASSERT_EQ(purchasing.size(), 2u);
  // The total stays "1500" as stored, without ".0". The order has no lines, so its item count and
  // quantities are 0, and updated_at, which was not set, is an empty cell.
  EXPECT_EQ(purchasing[1], R"("PO-1",")" + location_ + R"(","v1","1","1500","0","0","0","0","")");

  std::vector<std::string> valuation =
      lines_of(get_csv("/api/reports/export/inventory-valuation.csv").body);
  // The header and the fixture's two products.
  ASSERT_EQ(valuation.size(), 3u);
  EXPECT_EQ(valuation[0],
            R"("location_id","product_id","sku","product_name","quantity","unit_cost",)"
            R"("inventory_value","reorder_point","last_count_at")");
  // Looks the row up by product name so that the test does not depend on the order of the
  // products.
  auto tea = std::find_if(valuation.begin(), valuation.end(), [&](const std::string& line) {
    return line.find("\"Tea\"") != std::string::npos;
  });
  ASSERT_NE(tea, valuation.end());
  // Quantity and unit cost are stored integers and stay "3" and "10", while their product is
  // computed and reads "30.0".
  EXPECT_NE(tea->find(R"("Tea","3","10","30.0",)"), std::string::npos) << *tea;

  // A value worked out in binary is written to the cent: 3 × 0.1 is 0.3, not 0.30000000000000004.
  run("UPDATE products SET cost_price = 0.1 WHERE id = ?1", {p1_});
  const std::string cheap = get_csv("/api/reports/export/inventory-valuation.csv").body;
  EXPECT_NE(cheap.find(R"("Tea","3","0.1","0.3",)"), std::string::npos) << cheap;

  // The receivables live only in the invoicing layout: the retail till has the header alone and
  // leaves no warning.
  EXPECT_EQ(get_csv("/api/reports/export/accounts-receivable.csv").body,
            R"("invoice_number","customer_id","issue_date","due_date","status","total_amount",)"
            R"("amount_paid","balance_due","currency")"
            "\n");
  // The whole log is searched, so the purchasing and valuation exports above must have left no
  // warning either.
  for (const std::string& line : logged_lines()) {
    EXPECT_EQ(line.find("[WARN] [reports]"), std::string::npos) << line;
  }
}

TEST_F(ReportExports, SalesSummaryWritesAmountsAsFloatsWithTheirFiscalState) {
  store_order("o1", "2026-03-05T10:00:00Z", "1500");
  // The subtotal is stored as decimal text to show that it is read as a number, and the receipt
  // number looks like a formula so that it must be guarded.
  run("UPDATE orders SET subtotal_amount = '12.50', receipt_number = '=SUM(A1)' WHERE id = 'o1'");
  store_order("o2", "2026-03-05T11:00:00Z", "7");
  store_fiscal("o2", 2, "INV-1");

  std::vector<std::string> lines = lines_of(get_csv("/api/reports/export/sales-summary.csv").body);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], kSalesHeader);
  // The newer order o2 comes first. Its amounts of 7 and 0 read "7.0" and "0.0", unlike the table
  // dumps, where stored integers stay whole.
  const std::string reg = register_;
  // The register is named; the cashier id names no user the till knows, so its name is empty.
  EXPECT_EQ(lines[1], R"("","2026-03-05T11:00:00Z",")" + reg +
                          R"(","Main Register","c1","","Walk-in","pos","7.0","0.0","0.0","7.0","INV-1","2.0")");
  // The raw string uses the delimiter x because the receipt cell contains a closing bracket
  // followed by a quote, which would end a plain raw string. Without a fiscal row the invoice
  // number is empty and the status is "0.0".
  EXPECT_EQ(lines[2], R"x("'=SUM(A1)","2026-03-05T10:00:00Z",")x" + reg +
                          R"(","Main Register","c1","","Walk-in","pos","12.5","0.0","0.0","1500.0","","0.0")");

  // Unlike the settlements dump, the sales obey registerId, so an unknown register leaves the
  // header alone.
  EXPECT_EQ(get_csv("/api/reports/export/sales-summary.csv?registerId=other").body,
            std::string(kSalesHeader) + "\n");
}

TEST_F(ReportExports, ASalesRowFallsBackMemberByMember) {
  ApiState state;
  state.data_dir = scope_dir_;
  // Calls the row builder directly, to pass values of the wrong type. The unreadable "abc" becomes
  // 0.0 and "2.5" is read as a number, while the receipt number is blank instead of borrowing the
  // id.
  Json row = build_sales_export_row(state, Json{{"id", 5}, {"totalAmount", "abc"},
                                                {"taxAmount", "2.5"}, {"subtotalAmount", " 1"}});
  EXPECT_EQ(row["source_channel"], "pos");
  EXPECT_EQ(row["receipt_number"], "");
  EXPECT_EQ(row["total_amount"], 0.0);
  EXPECT_EQ(row["tax_amount"], 2.5);
  EXPECT_EQ(row["subtotal_amount"], 0.0) << "no trimming";
  EXPECT_EQ(row["fbr_status"], 0.0);
  // Only a missing channel becomes "pos"; one that is present but empty stays empty.
  EXPECT_EQ(build_sales_export_row(state, Json{{"sourceChannel", ""}})["source_channel"], "");
  // Text that reads as infinity gives null and not 0.0, and a NaN ends up as an empty quoted cell,
  // so neither word reaches the file as an amount.
  EXPECT_TRUE(build_sales_export_row(state, Json{{"totalAmount", "inf"}})["total_amount"].is_null());
  EXPECT_EQ(csv_escape_field(
                build_sales_export_row(state, Json{{"discountAmount", "NaN"}})["discount_amount"]),
            "\"\"");
}

TEST_F(ReportExports, TaxSummaryTakesTheGeneratorsRowsForTheAskedReport) {
  store_order("o1", "2026-03-05T10:00:00Z", "100");
  run("UPDATE orders SET tax_amount = 15, receipt_number = 'R-1' WHERE id = 'o1'");
  // The payment is there for the second request: daily-closing reports on payments, while the
  // default report needs only the order.
  run("INSERT INTO payments (id, tenant_id, order_id, method, amount, created_at) VALUES "
      "('pay1', ?1, 'o1', 1, 100, 0)",
      {tenant_id_});

  std::vector<std::string> lines =
      lines_of(get_csv("/api/reports/export/tax-fbr-summary.csv").body);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            R"("receipt","date","invoiceNumber","fiscalStatus","attempts","submittedAt",)"
            R"("responseCode","responseMessage","subtotalAmount","taxAmount","totalAmount")");
  // Six characters are the receipt cell with its quotes and comma.
  EXPECT_EQ(lines[1].substr(0, 6), R"("R-1",)");
  // The order has no fiscal row, so the status reads "Not submitted" and the attempts are the
  // float 0.0.
  EXPECT_NE(lines[1].find(R"("Not submitted","0.0")"), std::string::npos) << lines[1];

  std::vector<std::string> closing =
      lines_of(get_csv("/api/reports/export/tax-fbr-summary.csv?reportType=daily-closing").body);
  ASSERT_EQ(closing.size(), 2u);
  // reportType changes the rows but not the columns. The daily-closing row shares only taxAmount
  // with them, so nine empty cells come before 15.0 and one after it. The expected text has 36
  // characters, fewer than the 42 asked for, so a longer row would fail too.
  EXPECT_EQ(closing[1].substr(0, 42), R"("","","","","","","","","",)" R"("15.0","")")
      << closing[1];

  EXPECT_EQ(get_csv("/api/reports/export/tax-fbr-summary.csv?registerId=other").body,
            lines[0] + "\n");
}

TEST_F(ReportExports, OnlyAManagerHoldingDataExportDownloads) {
  add_user("cashier@till.test", 3);
  std::string manager_id = add_user("manager@till.test", 2);
  add_user("deputy@till.test", 2);
  // Takes data.export away from one manager and leaves the deputy on the role's default. The check
  // is fatal because the last loop means nothing without the override.
  ASSERT_EQ(send("PUT", "/api/users/" + manager_id + "/permission-overrides/data.export",
                 R"({"isAllowed":false})")
                .status,
            200u);
  // Names without a suffix and an unknown type are included because access is checked before the
  // type is matched: a user without access gets 403 for Unknown.csv, not the 400 for an
  // unsupported type.
  std::vector<std::string> targets = {"/api/reports/export/general-ledger.csv",
                                      "/api/reports/export/quickbooks.iif",
                                      "/api/reports/export/purchasing",
                                      "/api/reports/export/Unknown.csv"};
  for (const char* type : {"sales-summary", "tax-fbr-summary", "purchasing", "accounts-receivable",
                           "settlements", "inventory-valuation", "inventory-stocktakes",
                           "inventory-reorder-suggestions", "inventory-wastage",
                           "inventory-recalls"}) {
    targets.push_back(std::string("/api/reports/export/") + type + ".csv");
  }
  token_ = sign_in("cashier@till.test");
  for (const std::string& target : targets) {
    TestResponse refused = send("GET", target);
    EXPECT_EQ(refused.status, 403u) << target;
    EXPECT_EQ(json_of(refused).value("error", ""), "manager_required") << target;
    EXPECT_EQ(json_of(refused).value("message", ""), "Manager role is required.") << target;
  }
  // A manager holds the key by default.
  token_ = sign_in("deputy@till.test");
  EXPECT_EQ(send("GET", "/api/reports/export/settlements.csv").status, 200u);
  EXPECT_EQ(send("GET", "/api/reports/export/quickbooks.iif").status, 200u);
  token_ = sign_in("manager@till.test");
  // The same role as the deputy, so only the override can cause the refusal. The error differs
  // from the cashier's, which shows that the role check passed and the permission check refused.
  for (const std::string& target : targets) {
    TestResponse refused = send("GET", target);
    EXPECT_EQ(refused.status, 403u) << target;
    EXPECT_EQ(json_of(refused).value("error", ""), "permission_required") << target;
    EXPECT_EQ(json_of(refused).value("message", ""), std::string(permission_need("data.export")))
        << target;
  }
}

// Runs on a till of its own, since the fixture's retail layout has the purchasing tables. A table
// that the layout lacks is an expected state and stays silent, whereas a failed read of a table it
// has logs a warning.
TEST(ReportExportIndustries, TablesTheLayoutLacksGiveTheHeaderAloneAndNoWarning) {
  OnboardedTill hospital(7);
  ASSERT_TRUE(hospital.ready());
  TestResponse answer = hospital.send("GET", "/api/reports/export/purchasing.csv");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  EXPECT_EQ(answer.body,
            R"("purchase_order_number","location_id","vendor_id","status","total_amount",)"
            R"("item_count","quantity_ordered","quantity_received","created_at","updated_at")"
            "\n");
  for (const std::string& line : testing_support::log_lines_under(hospital.env().root())) {
    EXPECT_EQ(line.find("[WARN] [reports]"), std::string::npos) << line;
  }
}

TEST(ReportExportIndustries, ReceivablesComputeTheBalanceOnTheInvoicingTill) {
  OnboardedTill invoicing(6);
  ASSERT_TRUE(invoicing.ready());
  // Writes straight into the till's database. Status and currency are left out, so the "1" and
  // "PKR" expected below are not values this insert supplies.
  auto ran = execute_sql(invoicing.scope_dir(),
                         "INSERT INTO invoices (id, tenant_id, invoice_number, issue_date, due_date, "
                         "total_amount, amount_paid, created_at) VALUES ('i1', ?1, '-INV', 1, 2, "
                         "100, 40, 0)",
                         {invoicing.tenant_id()});
  ASSERT_TRUE(ran.ok()) << ran.error().message;
  TestResponse answer = invoicing.send("GET", "/api/reports/export/accounts-receivable.csv");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  std::vector<std::string> lines = lines_of(answer.body);
  ASSERT_EQ(lines.size(), 2u);
  // The balance is worked out as 100 - 40 and reads "60.0", while the stored 100 and 40 stay
  // whole. The invoice number begins with "-" and so gets the apostrophe, and the missing customer
  // is an empty cell.
  EXPECT_EQ(lines[1], R"("'-INV","","1","2","1","100","40","60.0","PKR")");
}

}  // namespace
}  // namespace pos
