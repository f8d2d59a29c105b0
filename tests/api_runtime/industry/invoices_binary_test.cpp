// Invoices and recurring templates in the till executable of an invoicing business: the create,
// payment and status routes, payments recorded at once, invoices written all or nothing, items
// that never move between invoices, generation from a template, the reports' routes and the void
// permission.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/text_helpers.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/till_process.h"

namespace pos {
namespace {

using testing_support::OnboardedTill;
using testing_support::TestResponse;

// Writes to the store behind the running till's back. A failed ASSERT in here leaves only this
// helper, so the calling test goes on with the failure recorded.
void run(const OnboardedTill& till, const std::string& sql) {
  auto ran = execute_sql(till.scope_dir(), sql, {});
  ASSERT_TRUE(ran.ok()) << sql << ": " << ran.error().message;
}

// POST /api/invoices answering 200: the invoice record.
Json create_invoice(const OnboardedTill& till, const Json& body) {
  // Creating an invoice answers 200, whereas creating a recurring template answers 201.
  TestResponse answer = till.send("POST", "/api/invoices", body.dump());
  EXPECT_EQ(answer.status, 200u) << answer.body;
  return json_of(answer);
}

// Rows come in the order they were inserted, so two equal results mean the same items under the
// same ids in the same order. The tests use this to show that an invoice rewrite left its items as
// they were.
Json item_ids(const OnboardedTill& till, const std::string& invoice) {
  Json ids = Json::array();
  for (const Json& row : store_rows(till, "SELECT id FROM invoice_items WHERE invoice_id = '" + invoice +
                                        "' ORDER BY rowid")) {
    ids.push_back(row["id"]);
  }
  return ids;
}

// GoogleTest builds a new fixture object for each test, so each one gets its own till and store
// and can count whole tables. A failed ASSERT in SetUp keeps the test body from running.
class InvoicingTill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(till_.ready()); }
  OnboardedTill till_{6};
};

// One invoice is carried through creation, payment, sending and voiding. The steps build on each
// other: the overpayment check, for example, needs the two payments made earlier.
TEST_F(InvoicingTill, InvoicesTakePaymentsAndStatusWritesKeepTheirItems) {
  // The second item is null. It is not skipped but becomes a line of fallbacks: "Item", quantity
  // 1, price 0. The first item's `name` ends up in the description column.
  Json invoice = create_invoice(till_, Json::parse(R"({"customerId":"c1","totalAmount":1000,
      "items":[{"name":"Design","quantity":2,"unitPrice":500},null]})"));
  const std::string id = invoice.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(invoice["status"], 1);
  // Without a number in the body the invoice is named after its own id: an id starting with
  // "3fa9c1d2" gives "INV-3FA9C1D2".
  EXPECT_EQ(invoice["invoiceNumber"], "INV-" + upper_first_chars(id, 8));
  EXPECT_TRUE(invoice["issueDate"].is_string());
  // With neither date in the body both are the same moment; the 30 days of terms are stored but
  // not added to the due date.
  EXPECT_EQ(invoice["issueDate"], invoice["dueDate"]);
  EXPECT_EQ(store_rows(till_, "SELECT terms_days, currency, total_amount, status, issue_date, due_date "
                        "FROM invoices WHERE id = '" + id + "'"),
            Json::array({{{"termsDays", 30}, {"currency", "PKR"}, {"totalAmount", 1000},
                          {"status", 1}, {"issueDate", invoice["issueDate"]},
                          {"dueDate", invoice["issueDate"]}}}));
  EXPECT_EQ(store_rows(till_, "SELECT description, quantity, unit_price FROM invoice_items WHERE "
                        "invoice_id = '" + id + "' ORDER BY rowid"),
            Json::parse(R"([{"description":"Design","quantity":2,"unitPrice":500},
                            {"description":"Item","quantity":1,"unitPrice":0}])"));

  // A body to create, the column to look at and the value it must hold. A body appears twice when
  // two of its columns matter.
  struct Written {
    const char* body;
    const char* column;
    Json stored;
  };
  // A new invoice is a draft whatever the body says: sent or paid is for the till to say, from
  // its own routes and its payment rows.
  for (const Written& c :
       {Written{R"({"status":"Sent","sentAt":"2026-01-02T00:00:00Z"})", "status", 1},
        Written{R"({"status":"Sent","sentAt":"2026-01-02T00:00:00Z"})", "sent_at", nullptr},
        Written{R"({"status":4,"totalAmount":100})", "status", 1},
        Written{R"({"status":"Paid","fullyPaidAt":"2026-01-02T00:00:00Z"})", "status", 1},
        Written{R"({"status":"Paid","fullyPaidAt":"2026-01-02T00:00:00Z"})", "fully_paid_at", nullptr},
        Written{R"({"status":"PartiallyPaid","amountPaid":50})", "status", 1},
        Written{R"({"status":6})", "status", 1},
        Written{R"({"invoiceNumber":"  "})", "invoice_number", ""}}) {
    Json made = create_invoice(till_, Json::parse(c.body));
    // Checked for every case, also where the column of interest is another one. In the last case
    // the number is present but blank: it is stored as an empty text and gets no "INV-" name,
    // unlike the missing number above.
    EXPECT_EQ(made.value("status", Json()), 1) << c.body;
    // The alias `v` gives each column the same expected shape.
    EXPECT_EQ(store_rows(till_, std::string("SELECT ") + c.column + " AS v FROM invoices WHERE id = '" +
                              made.value("id", "") + "'"),
              Json::array({{{"v", c.stored}}}))
        << c.body;
  }

  const std::string payments = "/api/invoices/" + id + "/payments";
  // The id in the body is ignored; the payment gets one from the till, as checked below.
  TestResponse first = till_.send("POST", payments, R"({"amount":400,"id":"mine"})");
  TestResponse second =
      till_.send("POST", payments, R"({"amount":"600","method":"cash","paymentMethod":"cash"})");
  ASSERT_EQ(first.status, 200u) << first.body;
  ASSERT_EQ(second.status, 200u) << second.body;
  // Searched in the raw text because parsed JSON numbers compare equal whether written 400 or
  // 400.0, and the decimal form is part of the answer. The second payment's text "600" comes back
  // as a number too.
  EXPECT_NE(first.body.find("\"amount\":400.0"), std::string::npos) << first.body;
  EXPECT_NE(second.body.find("\"amount\":600.0"), std::string::npos) << second.body;
  EXPECT_NE(json_of(first)["id"], "mine");
  EXPECT_NE(json_of(first)["id"], json_of(second)["id"]);
  EXPECT_EQ(json_of(first)["invoiceId"], id);
  // The two members go to separate columns: `method` is numeric and ends as 1 for the text "cash",
  // while `payment_method` keeps the word.
  EXPECT_EQ(store_rows(till_, "SELECT method, payment_method FROM invoice_payments WHERE id = '" +
                            json_of(second).value("id", "") + "'"),
            Json::parse(R"([{"method":1,"paymentMethod":"cash"}])"));
  // 400 and 600 add up to the total of 1000, yet the status stays 1: recording payments does not
  // move an invoice to another status.
  const std::string paid_sql = "SELECT amount_paid, status FROM invoices WHERE id = '" + id + "'";
  EXPECT_EQ(store_rows(till_, paid_sql), Json::parse(R"([{"amountPaid":1000,"status":1}])"));

  // The text "NaN" is refused before anything is written, so there are still two payment rows and
  // the paid sum has not changed.
  TestResponse not_a_number = till_.send("POST", payments, R"({"amount":"NaN"})");
  EXPECT_EQ(not_a_number.status, 400u) << not_a_number.body;
  EXPECT_EQ(json_of(not_a_number)["error"], "invalid_amount");
  EXPECT_EQ(store_rows(till_, "SELECT COUNT(*) AS n FROM invoice_payments")[0]["n"], 2);
  EXPECT_EQ(store_rows(till_, paid_sql), Json::parse(R"([{"amountPaid":1000,"status":1}])"));

  // An unknown invoice answers 404 with an empty body, while a body that cannot be parsed for an
  // existing invoice answers 400 with an error code.
  TestResponse unknown = till_.send("POST", "/api/invoices/nope/payments", "{}");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
  TestResponse broken = till_.send("POST", payments, "{");
  EXPECT_EQ(broken.status, 400u);
  EXPECT_EQ(json_of(broken)["error"], "invalid_json");

  // Status routes write the invoice together with its items, as the trigger test below shows, so
  // the ids are noted now to prove that sending and voiding bring back the same items in the same
  // order.
  const Json items_before = item_ids(till_, id);
  TestResponse sent = till_.send("POST", "/api/invoices/" + id + "/mark-sent");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  EXPECT_EQ(json_of(sent)["status"], 2);
  // Paid in full: a further payment would be money the customer does not owe.
  TestResponse over = till_.send("POST", payments, R"({"amount":100})");
  EXPECT_EQ(over.status, 409u) << over.body;
  EXPECT_EQ(json_of(over)["error"], "overpayment");
  // What is owed is 1000 less the 1000 paid, and both amounts are printed with two decimals.
  EXPECT_EQ(json_of(over)["message"],
            "The payment of 100.00 is more than the 0.00 still owed on the invoice.");
  // The refused payments have left no trace: two payments are listed and the paid sum is still
  // 1000.
  Json read = json_of(till_.send("GET", "/api/invoices/" + id));
  EXPECT_EQ(read["amountPaid"], 1000);
  EXPECT_EQ(read["status"], 2);
  EXPECT_EQ(read["payments"].size(), 2u);
  ASSERT_EQ(read["items"].size(), 2u);
  EXPECT_EQ(Json::array({read["items"][0]["id"], read["items"][1]["id"]}), items_before);

  // Being paid in full does not keep an invoice from being voided.
  TestResponse voided = till_.send("POST", "/api/invoices/" + id + "/void");
  ASSERT_EQ(voided.status, 200u) << voided.body;
  EXPECT_EQ(json_of(voided)["status"], 6);
  EXPECT_EQ(item_ids(till_, id), items_before);
  // A second invoice is needed here. The first has nothing left to pay, so a payment on it could
  // be refused as an overpayment; this one still owes exactly the 50 offered, which leaves the
  // void as the reason for the 409.
  std::string open_invoice = create_invoice(till_, {{"totalAmount", 50}}).value("id", "");
  ASSERT_EQ(till_.send("POST", "/api/invoices/" + open_invoice + "/void").status, 200u);
  TestResponse after_void =
      till_.send("POST", "/api/invoices/" + open_invoice + "/payments", R"({"amount":50})");
  EXPECT_EQ(after_void.status, 409u) << after_void.body;
  EXPECT_EQ(json_of(after_void)["error"], "invoice_voided");
  EXPECT_EQ(store_rows(till_, "SELECT COUNT(*) AS n FROM invoice_payments WHERE invoice_id = ?1",
                       {open_invoice})[0]["n"],
            0);

  // Voiding is the void approval's act: a cashier is refused and the invoice stays as it is.
  Json user = {{"email", "cashier@till.test"}, {"role", 3}, {"password", "cashier-secret-1"},
               {"firstName", "Cash"}};
  ASSERT_EQ(till_.send("POST", "/api/users", user.dump()).status, 201u);
  // An empty object is a sufficient body for an invoice.
  std::string other = create_invoice(till_, Json::object()).value("id", "");
  TestResponse login = testing_support::send_to_till(
      till_.port(), "POST", "/api/auth/login",
      Json{{"identifier", "cashier@till.test"}, {"password", "cashier-secret-1"}}.dump());
  ASSERT_EQ(login.status, 200u) << login.body;
  // Sent with the cashier's token; the void route needs no body.
  TestResponse denied =
      testing_support::send_to_till(till_.port(), "POST", "/api/invoices/" + other + "/void", "",
                                    json_of(login).value("accessToken", ""));
  EXPECT_EQ(denied.status, 403u) << denied.body;
  EXPECT_EQ(json_of(denied)["error"], "permission_required");
  EXPECT_EQ(store_rows(till_, "SELECT status FROM invoices WHERE id = '" + other + "'"),
            Json::parse(R"([{"status":1}])"));
}

// What an invoice has been paid comes from its payments alone, whatever the record says.
TEST_F(InvoicingTill, AnInvoiceHasBeenPaidOnlyWhatItsPaymentsBrought) {
  // The body claims 5800 as already paid. Both the answer and the stored row must say 0, since
  // there is no payment yet.
  Json invoice = create_invoice(till_, Json::parse(R"({"customerId":"c1","totalAmount":1000,
      "amountPaid":5800})"));
  const std::string id = invoice.value("id", "");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(invoice["amountPaid"], 0);
  // Reads the store anew on each call. The return type is a plain value, so the member is copied
  // out before the temporary array is gone.
  auto paid = [&] {
    return store_rows(till_, "SELECT amount_paid FROM invoices WHERE id = '" + id + "'")[0]["amountPaid"];
  };
  EXPECT_EQ(paid(), 0);
  // The payment's body repeats the claim, and only its `amount` counts.
  TestResponse payment = till_.send("POST", "/api/invoices/" + id + "/payments",
                                    R"({"amount":250,"amountPaid":5800})");
  ASSERT_EQ(payment.status, 200u) << payment.body;
  EXPECT_EQ(paid(), 250);
}

// Twenty threads each pay 1 on an invoice of 20. If two payments read the same old sum and both
// wrote it back plus one, the result would be below 20. The total equals the sum of the payments,
// so none is refused as too much.
TEST_F(InvoicingTill, PaymentsRecordedAtOnceAreAllCounted) {
  const std::string id = create_invoice(till_, {{"totalAmount", 20}}).value("id", "");
  std::vector<std::thread> payers;
  // Sized before the threads start: each thread writes only its own element, which needs no lock
  // as long as the vector is not resized.
  std::vector<unsigned> answers(20);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    payers.emplace_back([&, i] {
      answers[i] =
          till_.send("POST", "/api/invoices/" + id + "/payments", R"({"amount":1})").status;
    });
  }
  // All threads must have ended before the answers are read, and before the locals they refer to
  // go away.
  for (std::thread& payer : payers) payer.join();
  for (unsigned status : answers) EXPECT_EQ(status, 200u);
  EXPECT_EQ(store_rows(till_, "SELECT amount_paid FROM invoices WHERE id = '" + id + "'"),
            Json::parse(R"([{"amountPaid":20}])"));
}

TEST_F(InvoicingTill, AnInvoiceAndItsItemsAreWrittenAllOrNothing) {
  // Created before the trigger exists, so this invoice can hold an item the store will refuse from
  // then on.
  const std::string held = create_invoice(till_, Json::parse(
      R"({"items":[{"description":"ok"},{"description":"bad"}]})")).value("id", "");
  // The trigger lets "ok" through and aborts on "bad". The refusal therefore comes when the
  // invoice is already partly written, which is the case a rollback has to undo.
  run(till_,
      "CREATE TRIGGER refuse_bad_item BEFORE INSERT ON invoice_items WHEN NEW.description = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'bad items are refused'); END");
  const Json count_before = store_rows(till_, "SELECT COUNT(*) AS n FROM invoices");

  TestResponse refused = till_.send(
      "POST", "/api/invoices", R"({"items":[{"description":"ok"},{"description":"bad"}]})");
  // Only the range of the status is fixed; the error code and the trigger's own text are checked
  // exactly.
  EXPECT_GE(refused.status, 400u) << refused.body;
  EXPECT_EQ(json_of(refused)["error"], "industry_record_write_failed");
  EXPECT_EQ(json_of(refused)["message"], "bad items are refused");
  EXPECT_EQ(store_rows(till_, "SELECT COUNT(*) AS n FROM invoices"), count_before);

  const Json items_before = item_ids(till_, held);
  // Marking as sent inserts the items again and so runs into the trigger. The failure has its own
  // code, and both the status and the old items must survive it.
  TestResponse status = till_.send("POST", "/api/invoices/" + held + "/mark-sent");
  EXPECT_GE(status.status, 400u) << status.body;
  EXPECT_EQ(json_of(status)["error"], "industry_status_write_failed");
  EXPECT_EQ(store_rows(till_, "SELECT status FROM invoices WHERE id = '" + held + "'"),
            Json::parse(R"([{"status":1}])"));
  EXPECT_EQ(item_ids(till_, held), items_before);
  EXPECT_EQ(items_before.size(), 2u);
}

TEST_F(InvoicingTill, AnItemNeverMovesToAnotherInvoice) {
  const std::string first =
      create_invoice(till_, Json::parse(R"({"items":[{"name":"a"},{"name":"b"}]})"))
          .value("id", "");
  const Json first_items = item_ids(till_, first);
  ASSERT_EQ(first_items.size(), 2u);
  // The new invoice's item carries the id of an item of the first one. If that id were kept, the
  // row would have to leave the first invoice; instead the copy gets a new id and the first
  // invoice keeps both its items.
  const Json copy = {{"id", first_items[0]}, {"name", "copy"}};
  const std::string second =
      create_invoice(till_, Json{{"items", Json::array({copy})}}).value("id", "");
  const Json second_items = item_ids(till_, second);
  ASSERT_EQ(second_items.size(), 1u);
  EXPECT_NE(second_items[0], first_items[0]);
  EXPECT_EQ(item_ids(till_, first), first_items);
}

TEST_F(InvoicingTill, RecurringTemplatesAreStoredAndGenerateInvoicesOfTheirOwn) {
  // Only the customer is given, so the columns read below hold the fallbacks. The frequency has
  // none and stays null.
  TestResponse made = till_.send("POST", "/api/invoices/recurring", R"({"customerId":"c1"})");
  ASSERT_EQ(made.status, 201u) << made.body;
  Json plain = store_rows(till_, "SELECT name, interval, terms_days, currency, is_active, "
                           "generated_count, frequency, next_run_at, created_at FROM "
                           "recurring_invoice_templates WHERE id = '" +
                               json_of(made).value("id", "") + "'");
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0]["name"], "Recurring invoice");
  EXPECT_EQ(plain[0]["interval"], 3);
  EXPECT_EQ(plain[0]["termsDays"], 30);
  EXPECT_EQ(plain[0]["currency"], "PKR");
  EXPECT_EQ(plain[0]["isActive"], 1);
  EXPECT_EQ(plain[0]["generatedCount"], 0);
  EXPECT_EQ(plain[0]["frequency"], nullptr);
  ASSERT_TRUE(plain[0]["nextRunAt"].is_string());
  // Both are timestamps as text, compared character by character, which matches time order when
  // they share one format. The first run may not lie before the creation.
  EXPECT_GE(plain[0]["nextRunAt"].get<std::string>(), plain[0]["createdAt"].get<std::string>());

  // Both item lists are sent, and `lineItems` wins: "Other" must not show up.
  TestResponse templated = till_.send(
      "POST", "/api/invoices/recurring",
      R"({"customerId":"c2","currency":"USD","lineItems":[{"description":"Hosting",
          "unitPrice":50,"lineTotal":50}],"items":[{"description":"Other"}]})");
  ASSERT_EQ(templated.status, 201u) << templated.body;
  const std::string tid = json_of(templated).value("id", "");
  // Stays null when the template is not listed. Its items then have size 0 and the assertion below
  // ends the test.
  Json listed;
  for (const Json& entry : json_of(till_.send("GET", "/api/invoices/recurring"))) {
    if (entry.value("id", "") == tid) listed = entry;
  }
  ASSERT_EQ(listed["items"].size(), 1u) << listed;
  EXPECT_EQ(listed["items"][0]["description"], "Hosting");
  // The listing gives the same items under both names.
  EXPECT_EQ(listed["lineItems"], listed["items"]);
  const std::string template_item = listed["items"][0].value("id", "");
  // Joins the whole template row with its item, so one comparison at the end covers every template
  // column, among them the generated count and the next run.
  const char* kTemplateRows =
      "SELECT t.*, i.id AS item_id, i.description FROM recurring_invoice_templates t JOIN "
      "recurring_invoice_template_items i ON i.template_id = t.id";
  const Json template_before = store_rows(till_, kTemplateRows);

  // Sets drop duplicates: a value used in both rounds would leave a size of 1 instead of 2.
  std::set<std::string> ids, numbers, items;
  for (int i = 0; i < 2; ++i) {
    TestResponse generated =
        till_.send("POST", "/api/invoices/recurring/" + tid + "/generate-now");
    ASSERT_EQ(generated.status, 200u) << generated.body;
    Json invoice = json_of(generated);
    const std::string id = invoice.value("id", "");
    ids.insert(id);
    numbers.insert(invoice.value("invoiceNumber", ""));
    Json stored = store_rows(till_, "SELECT status, total_amount, customer_id, currency FROM invoices "
                              "WHERE id = '" + id + "'");
    // Customer and currency come from the template. The total is 0 even though the line costs 50,
    // so it is not summed from the lines.
    EXPECT_EQ(stored, Json::parse(R"([{"status":1,"totalAmount":0,"customerId":"c2",
                                       "currency":"USD"}])"));
    Json lines = store_rows(till_, "SELECT id, description, unit_price FROM invoice_items WHERE "
                             "invoice_id = '" + id + "'");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["description"], "Hosting");
    EXPECT_EQ(lines[0]["unitPrice"], 50);
    items.insert(lines[0].value("id", ""));
  }
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_EQ(numbers.size(), 2u);
  EXPECT_EQ(items.size(), 2u);
  // The generated lines are copies with ids of their own; none reuses the template item's id.
  EXPECT_EQ(items.count(template_item), 0u);
  // Generating on demand leaves the template as it was, including its count and its next run.
  EXPECT_EQ(store_rows(till_, kTemplateRows), template_before);

  TestResponse unknown = till_.send("POST", "/api/invoices/recurring/nope/generate-now");
  EXPECT_EQ(unknown.status, 404u);
  EXPECT_EQ(unknown.body, "");
}

TEST_F(InvoicingTill, ReportsAnswerTheSummaryAndAStatement) {
  // With no invoices the summary is all zeros, not an error.
  EXPECT_EQ(json_of(till_.send("GET", "/api/invoices/reports/summary")),
            Json::parse(R"({"invoiceCount":0,"outstanding":0.0,"paid":0.0,"total":0.0})"));
  const std::string id = create_invoice(till_, Json::parse(
                                 R"({"customerId":"c1","totalAmount":300,"items":[{"name":"a"}]})"))
                             .value("id", "");
  ASSERT_EQ(till_.send("POST", "/api/invoices/" + id + "/payments", R"({"amount":100})").status,
            200u);
  // 300 in total less the 100 paid leaves 200 outstanding.
  EXPECT_EQ(json_of(till_.send("GET", "/api/invoices/reports/summary")),
            Json::parse(R"({"invoiceCount":1,"outstanding":200.0,"paid":100.0,"total":300.0})"));

  // The statement lives under /api/invoicing, not /api/invoices. Payments are found inside each
  // invoice, and the list at the top level is empty even though one was made.
  Json statement = json_of(till_.send("GET", "/api/invoicing/reports/customer-statement/c1"));
  EXPECT_EQ(statement["customerId"], "c1");
  EXPECT_EQ(statement["payments"], Json::array());
  ASSERT_EQ(statement["invoices"].size(), 1u);
  EXPECT_EQ(statement["invoices"][0]["items"].size(), 1u);
  EXPECT_EQ(statement["invoices"][0]["payments"].size(), 1u);
  // An unknown customer gets a 200 with empty lists, not a 404.
  TestResponse none = till_.send("GET", "/api/invoicing/reports/customer-statement/c9");
  EXPECT_EQ(none.status, 200u);
  EXPECT_EQ(json_of(none), Json::parse(R"({"customerId":"c9","invoices":[],"payments":[]})"));
}

}  // namespace
}  // namespace pos
