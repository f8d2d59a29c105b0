// The invoicing document writer, its status write and its conversion called directly on an
// invoicing store with tenant 'local-tenant', the clock pinned: how each column is read, which
// list the lines come from, portal tokens nobody can guess, and documents and conversions
// written all or nothing.
#include "core/api_runtime/industry/invoicing_documents.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/api_runtime/industry/record_routes.h"
#include "tests/api_runtime/industry/industry_store_fixture.h"

namespace pos {
namespace {

using testing_support::kPinnedTime;

// Calls the writer, the status write and the conversion without a till, then reads the tables back
// with SQL. write() stores a record and requires success, while the tests that expect a refusal
// call the function themselves. stored() and line_descriptions() fetch a document and its lines
// for comparison. SQL triggers created inside a test make a chosen step fail, so that the state
// left behind can be checked. The pinned clock gives default dates and numbers exact values.
class InvoicingDocumentTest : public testing_support::IndustryStoreTest {
 protected:
  void SetUp() override {
    IndustryStoreTest::SetUp();
    make_store(6);
    run("INSERT INTO tenants (id, name, industry, created_at, updated_at) VALUES "
        "('local-tenant', 'T', 'invoicing', 1, 1)");
  }
  void write(const std::string& record_text) {
    Status written = upsert_invoicing_document(state_, Json::parse(record_text));
    // A fatal assertion inside a helper leaves the helper and not the test, so the checks after a
    // failed write still run.
    ASSERT_TRUE(written.ok()) << record_text << ": " << written.error().message;
  }
  // The stored document `id` with only the members `expected` names.
  Json stored(const std::string& id, const Json& expected) {
    Json found = rows("SELECT * FROM invoicing_documents WHERE id = '" + id + "'");
    // When there is not exactly one row, the whole row list is returned, so the comparison with an
    // object fails and prints what was found.
    if (found.size() != 1) return found;
    Json picked = Json::object();
    for (auto member = expected.begin(); member != expected.end(); ++member) {
      // Column names arrive in camel case. The marker stands for a column that is absent, which
      // keeps it apart from a column holding null. The values in the expected object are not used
      // here, just its keys.
      picked[member.key()] = found[0].value(member.key(), Json("<none>"));
    }
    return picked;
  }
  Json line_descriptions(const std::string& id) {
    Json names = Json::array();
    // Row order stands for the order in which the lines were written.
    for (const Json& row : rows("SELECT description FROM invoicing_document_lines WHERE "
                                "document_id = '" + id + "' ORDER BY rowid")) {
      names.push_back(row["description"]);
    }
    return names;
  }
  Json error_of(const ApiResponse& response) {
    return Json::parse(response.body, nullptr, false).value("error", Json());
  }
};

TEST_F(InvoicingDocumentTest, DocumentColumnsAreReadByTheirRules) {
  const std::string now = kPinnedTime;
  struct Case {
    const char* record;
    Json expected;
  };
  // Text is trimmed and a blank falls back to the default, as with the currency. A number sent as
  // text is read, so "12.50" gives 12.5, and a word gives 0. The default document number is the
  // type in capitals, a dash and the current time. The tenant in the record is ignored in favour
  // of the store's own.
  const Case cases[] = {
      {R"({"requiresApproval":true,"tenantId":"other"})",
       {{"tenantId", "local-tenant"}, {"documentNumber", "QUOTE-" + now},
        {"documentType", "quote"}, {"status", "draft"}, {"customerId", nullptr},
        {"issueDate", now}, {"currency", "PKR"}, {"subtotalAmount", 0}, {"totalAmount", 0},
        {"approvalStatus", "not_required"}, {"reminderCount", 0}, {"retainerAmount", 0},
        {"createdAt", now}, {"updatedAt", now}, {"notes", nullptr}}},
      {R"({"documentType":"credit_note","subtotalAmount":"12.50","currency":"  "})",
       {{"documentNumber", "CREDIT_NOTE-" + now}, {"subtotalAmount", 12.5},
        {"currency", "PKR"}}},
      {R"({"documentType":"credit_note","documentNumber":" CN-7 ","totalAmount":12.0,
           "taxAmount":"word","status":" sent ","expiryDate":"2026-04-01T00:00:00Z"})",
       {{"documentNumber", "CN-7"}, {"totalAmount", 12}, {"taxAmount", 0}, {"status", "sent"},
        {"expiryDate", "2026-04-01T00:00:00Z"}}},
      {R"({"approvalStatus":"approved","approvedBy":" u1 ","reminderCount":"3",
           "billableTimeAmount":7.25,"projectCode":" P ","customerId":"c1"})",
       {{"approvalStatus", "approved"}, {"approvedBy", "u1"}, {"reminderCount", 3},
        {"billableTimeAmount", 7.25}, {"projectCode", "P"}, {"customerId", "c1"}}},
  };
  for (const Case& c : cases) {
    Json record = Json::parse(c.record);
    // The cases share one id, so each one after the first rewrites the same document. The second
    // case gets a CREDIT_NOTE number although the first stored a QUOTE one, so defaults are worked
    // out again on a rewrite.
    record["id"] = "D";
    write(record.dump());
    EXPECT_EQ(stored("D", c.expected), c.expected) << c.record;
  }
  // An amount that is not a finite number refuses the whole write.
  Status refused = upsert_invoicing_document(
      state_, Json::parse(R"({"id":"E","totalAmount":"NaN","items":[{"description":"x"}]})"));
  // NaN is refused while an ordinary word, as in the tax amount above, is taken as 0.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "invalid_amount");
  EXPECT_EQ(rows("SELECT id FROM invoicing_documents WHERE id = 'E'"), Json::array());
}

TEST_F(InvoicingDocumentTest, LinesComeFromLinesElseItems) {
  // Four elements give four lines: an empty object and even a bare number each become a line named
  // Item with quantity 1. The line total stays 0 although 2 at 50 is given.
  write(R"({"id":"D","items":[{"description":"Design","quantity":2,"unitPrice":50},
                              {"name":"Travel"},{},7]})");
  EXPECT_EQ(rows("SELECT description, quantity, unit_price, tax_rate, line_total, billable_kind, "
                 "tenant_id FROM invoicing_document_lines WHERE document_id = 'D' ORDER BY rowid"),
            Json::parse(R"([
              {"description":"Design","quantity":2,"unitPrice":50,"taxRate":0,"lineTotal":0,
               "billableKind":"item","tenantId":"local-tenant"},
              {"description":"Travel","quantity":1,"unitPrice":0,"taxRate":0,"lineTotal":0,
               "billableKind":"item","tenantId":"local-tenant"},
              {"description":"Item","quantity":1,"unitPrice":0,"taxRate":0,"lineTotal":0,
               "billableKind":"item","tenantId":"local-tenant"},
              {"description":"Item","quantity":1,"unitPrice":0,"taxRate":0,"lineTotal":0,
               "billableKind":"item","tenantId":"local-tenant"}])"));
  struct Case {
    const char* record;
    Json descriptions;
  };
  // The lines member wins as soon as it is present, even when it is empty or not a list; items are
  // read when it is absent. Each write also replaces the earlier lines: the first case clears the
  // four stored above, and the third leaves c in place of a and b.
  const Case cases[] = {
      {R"({"lines":[],"items":[{"description":"hidden"}]})", Json::array()},
      {R"({"items":[{"description":"a"},{"description":"b"}]})", {"a", "b"}},
      {R"({"lines":[{"description":"c"}],"items":[{"description":"hidden"}]})", {"c"}},
      {R"({"lines":"none","items":[{"description":"hidden"}]})", Json::array()},
      {R"({})", Json::array()},
  };
  for (const Case& c : cases) {
    Json record = Json::parse(c.record);
    record["id"] = "D";
    write(record.dump());
    EXPECT_EQ(line_descriptions("D"), c.descriptions) << c.record;
  }
  // A line id another document's line holds is written under a new id.
  write(R"({"id":"D","lines":[{"id":"L1","description":"mine"}]})");
  // D already holds L1, so writing F with the same line id must not take the line away from D or
  // change its text.
  write(R"({"id":"F","lines":[{"id":"L1","description":"theirs"}]})");
  EXPECT_EQ(line_descriptions("D"), Json::array({"mine"}));
  EXPECT_EQ(rows("SELECT document_id FROM invoicing_document_lines WHERE id = 'L1'"),
            Json::parse(R"([{"documentId":"D"}])"));
}

TEST_F(InvoicingDocumentTest, PortalTokensCannotBeGuessedFromTheClock) {
  std::set<std::string> tokens;
  std::set<std::string> last_groups;
  // All of these documents are written at the same pinned time, so a token built from the clock
  // would repeat or share parts.
  for (int i = 0; i < 100; ++i) {
    // The two raw strings close around the counter, giving records such as {"id":"T0"}.
    write(R"({"id":"T)" + std::to_string(i) + R"("})");
  }
  for (const Json& row : rows("SELECT portal_token FROM invoicing_documents")) {
    const std::string token = row.value("portalToken", "");
    // The length is asserted first because the checks below index character 14 and cut from
    // position 24.
    ASSERT_EQ(token.size(), 36u) << token;
    // In the text form of a UUID this character is the version, and 4 is the random kind.
    EXPECT_EQ(token[14], '4') << token;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef-"), std::string::npos) << token;
    tokens.insert(token);
    // The last group is the 12 characters after the final dash. Collecting it separately catches
    // tokens that differ at the front but share their ending.
    last_groups.insert(token.substr(24));
  }
  EXPECT_EQ(tokens.size(), 100u);
  EXPECT_EQ(last_groups.size(), 100u);

  // A token given in the record is trimmed and kept instead of being replaced by a generated one.
  write(R"({"id":"P","portalToken":" t1 ","lines":[{"id":"PL","description":"x"}]})");
  EXPECT_EQ(stored("P", {{"portalToken", ""}}), Json({{"portalToken", "t1"}}));
  write(R"({"id":"Q"})");
  const Json before = stored("Q", {{"portalToken", ""}});
  // A status write must carry the existing token over, or links that use it would stop matching.
  ApiResponse sent = write_collection_status(state_, "invoicingDocuments", "Q", "sent");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  EXPECT_EQ(stored("Q", {{"portalToken", ""}, {"status", ""}})["portalToken"],
            before["portalToken"]);
}

TEST_F(InvoicingDocumentTest, DocumentsAndTheirLinesAreWrittenAllOrNothing) {
  write(R"({"id":"D","lines":[{"id":"L1","description":"ok"},{"id":"L2","description":"also"}]})");
  // The trigger has two conditions. The first refuses a line by its description; the second
  // refuses a line whose document is already stored as void, which makes a status write fail after
  // the document row has changed.
  run("CREATE TRIGGER refuse_bad_line BEFORE INSERT ON invoicing_document_lines "
      "WHEN NEW.description = 'bad' OR (SELECT status FROM invoicing_documents WHERE id = "
      "NEW.document_id) = 'void' BEGIN SELECT RAISE(ABORT, 'bad lines are refused'); END");

  Status refused = upsert_invoicing_document(
      state_, Json::parse(R"({"id":"N","items":[{"description":"ok"},{"description":"bad"}]})"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "bad lines are refused");
  EXPECT_EQ(rows("SELECT id FROM invoicing_documents WHERE id = 'N'"), Json::array());

  // D's own lines are acceptable, so this failure comes from the second condition. Both the new
  // status and any change to the lines must be undone: the status is draft again and L1 and L2 are
  // still there in order.
  ApiResponse status = write_collection_status(state_, "invoicingDocuments", "D", "void");
  EXPECT_GE(status.status, 400u) << status.body;
  EXPECT_EQ(error_of(status), "industry_status_write_failed");
  EXPECT_EQ(stored("D", {{"status", ""}}), Json({{"status", "draft"}}));
  EXPECT_EQ(rows("SELECT id FROM invoicing_document_lines WHERE document_id = 'D' ORDER BY rowid"),
            Json::parse(R"([{"id":"L1"},{"id":"L2"}])"));

  // A status write keeps the lines and their ids.
  ApiResponse sent = write_collection_status(state_, "invoicingDocuments", "D", "sent");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  EXPECT_EQ(rows("SELECT id FROM invoicing_document_lines WHERE document_id = 'D' ORDER BY rowid"),
            Json::parse(R"([{"id":"L1"},{"id":"L2"}])"));
}

TEST_F(InvoicingDocumentTest, AConversionIsWrittenAllOrNothing) {
  write(R"({"id":"D","documentNumber":"Q-1","lines":[{"description":"a"},{"description":"b"}]})");
  // The refusal strikes where the document is marked as converted, and the creation of the invoice
  // itself is left alone.
  run("CREATE TRIGGER refuse_mark BEFORE UPDATE OF status ON invoicing_documents "
      "WHEN NEW.status = 'converted' BEGIN SELECT RAISE(ABORT, 'not now'); END");

  ApiResponse refused = convert_invoicing_document(state_, "D");
  EXPECT_GE(refused.status, 400u) << refused.body;
  EXPECT_EQ(error_of(refused), "industry_record_write_failed");
  // Neither an invoice nor its items may remain, otherwise a retry would leave a stray invoice
  // that no document points to.
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM invoices"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(rows("SELECT COUNT(*) AS n FROM invoice_items"), Json::parse(R"([{"n":0}])"));
  EXPECT_EQ(stored("D", {{"status", ""}, {"convertedInvoiceId", ""}}),
            Json({{"status", "draft"}, {"convertedInvoiceId", nullptr}}));

  // With the trigger gone the same document converts, so a refused attempt does not block a later
  // one.
  run("DROP TRIGGER refuse_mark");
  ApiResponse converted = convert_invoicing_document(state_, "D");
  ASSERT_EQ(converted.status, 200u) << converted.body;
  const Json invoice = Json::parse(converted.body);
  EXPECT_EQ(invoice["notes"], "Converted from Q-1");
  // The document was written without a due date, so the invoice falls due at the pinned time.
  EXPECT_EQ(invoice["dueDate"], kPinnedTime);
  EXPECT_EQ(stored("D", {{"status", ""}, {"convertedInvoiceId", ""}}),
            Json({{"status", "converted"}, {"convertedInvoiceId", invoice["id"]}}));
}

}  // namespace
}  // namespace pos
