// Who may write the records a sale's price, a stay's rate or a dispense's safety check trusts, on
// the till of each industry: staff and a cashier are refused with the sentence of the guard and
// nothing is stored; a manager's write still goes through. And the money of invoicing, hotel and
// hospital records never takes a sign it must not have, while every author is the signed-in user.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/till_process.h"

namespace pos {
namespace {
using namespace testing_support;

// The two sentences belong to different guards: this one answers refused writes to modifier groups
// and menu boards, the next one answers refused writes to rates, packages, rules and recurring
// templates. Both are compared whole, so a change of wording in the till fails these tests.
constexpr const char* kCatalogSentence =
    "Changing products, categories, menus and stock needs a manager.";
constexpr const char* kManagerSentence = "Manager role is required.";

// A till of one industry with a manager, a cashier and staff besides its owner. The till keeps one
// session: signing in ends the one before, so each request names whose token it carries.
class PeopleTill {
 public:
  // Creates the three people through the till's own user route, with roles 2, 3 and 4. A failed
  // creation is recorded but does not stop the constructor, so a test has to assert ready() before
  // it sends anything.
  explicit PeopleTill(int industry) : till_(industry) {
    if (!till_.ready()) return;
    for (const auto& [email, role] :
         {std::pair{"manager@till.test", 2}, std::pair{"cashier@till.test", 3},
          std::pair{"staff@till.test", 4}}) {
      Json body = {
          {"email", email}, {"role", role}, {"password", "pass-word-1"}, {"firstName", "Test"}};
      TestResponse created = till_.send("POST", "/api/users", body.dump());
      EXPECT_EQ(created.status, 201u) << created.body;
      // A person gets an entry here just when the creation answered 201, which is what lets
      // ready() tell from the number of entries whether the whole cast exists.
      if (created.status == 201) ids_[email] = json_of(created).value("id", "");
    }
  }
  // The count must be exactly three. id_of() looks names up with the map's operator[], so asking
  // for a person outside the cast adds an empty entry, and from then on this answers false.
  bool ready() const { return till_.ready() && ids_.size() == 3; }
  const OnboardedTill& till() const { return till_; }
  // "manager", "cashier" or "staff".
  const std::string& id_of(const std::string& who) { return ids_[who + "@till.test"]; }

  // Sends one request as the named person and signs in first when somebody else sent the last one.
  // Two manager calls in a row cost one login. Going back to the owner afterwards needs a new
  // login, because the manager's sign-in ended the owner's session.
  TestResponse as(const std::string& who, const std::string& method, const std::string& target,
                  const std::string& body = "{}") {
    if (who != signed_in_) {
      Json login = {
          {"identifier", who == "owner" ? std::string(kTestOwnerEmail) : who + "@till.test"},
          {"password", who == "owner" ? std::string(kTestOwnerPassword) : "pass-word-1"}};
      TestResponse answer = send_to_till(till_.port(), "POST", "/api/auth/login", login.dump());
      EXPECT_EQ(answer.status, 200u) << answer.body;
      // The token and the name change together. If the name moved without the token, the next call
      // would skip the login and send the request under the previous person's session.
      token_ = json_of(answer).value("accessToken", "");
      signed_in_ = who;
    }
    return send_to_till(till_.port(), method, target, body, token_);
  }
  // Reads the till's store directly rather than through a route, so no session is used and the
  // check does not depend on who is signed in. Columns come back in camel case: created_by is read
  // as createdBy.
  Json rows(const std::string& sql) { return store_rows(till_, sql); }

 private:
  // Has to stay above token_, whose initialiser calls till_.owner_token(); members are initialised
  // in the order they are declared.
  OnboardedTill till_;
  std::map<std::string, std::string> ids_;
  // Matches the token taken from onboarding, so a first request as the owner goes out without a
  // login.
  std::string signed_in_ = "owner";
  std::string token_ = till_.owner_token();
};

// Checks the sentence as well as the status, because a 403 alone would not tell which guard
// refused the request.
void expect_refused(const TestResponse& answer, const std::string& sentence) {
  EXPECT_EQ(answer.status, 403u) << answer.body;
  EXPECT_EQ(json_of(answer).value("message", ""), sentence) << answer.body;
}

// The manager builds a group, an option, a link and a board, then the same paths are tried by the
// cashier and the staff. A snapshot taken before their attempts is compared with one taken after,
// so a request that was answered 403 but still wrote something would be noticed.
TEST(RecordGuardsInTheTill, AddOnsAndMenuBoardsAreChangedOnlyByWhoMayChangeTheCatalog) {
  PeopleTill till(4);
  ASSERT_TRUE(till.ready());
  const std::string location =
      json_of(till.as("owner", "GET", "/api/terminals/context"))["locations"][0].value("id", "");
  TestResponse steak = till.as("owner", "POST", "/api/products?locationId=" + location,
                               R"({"name":"Steak","price":3000})");
  ASSERT_EQ(steak.status, 201u) << steak.body;
  const std::string product = json_of(steak).value("id", "");

  // The manager builds what the cashier and staff then try to change.
  TestResponse group = till.as("manager", "POST", "/api/modifiers/groups", R"({"name":"Sides"})");
  ASSERT_EQ(group.status, 201u) << group.body;
  const std::string g = json_of(group).value("id", "");
  TestResponse option = till.as("manager", "POST", "/api/modifiers/groups/" + g + "/modifiers",
                                R"({"name":"Chips","priceDelta":150})");
  // Adding an option to a group answers 200, while creating the group or a board answers 201 and
  // attaching the group to a product answers 204.
  ASSERT_EQ(option.status, 200u) << option.body;
  const std::string m = json_of(option).value("id", "");
  EXPECT_EQ(till.as("manager", "POST", "/api/modifiers/groups/" + g + "/attach/" + product).status,
            204u);
  TestResponse board =
      till.as("manager", "POST", "/api/restaurant/menu-boards",
              R"({"name":"Dinner","isActive":true,"productIds":[")" + product + R"("]})");
  ASSERT_EQ(board.status, 201u) << board.body;
  const std::string b = json_of(board).value("id", "");
  // The nested braces read as the array, its one row object and that row's pairs. Both author
  // columns of a new board must hold the manager's id.
  EXPECT_EQ(
      till.rows("SELECT created_by, updated_by FROM restaurant_menu_boards WHERE id = '" + b + "'"),
      Json::array({{{"createdBy", till.id_of("manager")}, {"updatedBy", till.id_of("manager")}}}));

  // Gathers the four figures into one row and keeps it as text. Counting active rows notices a
  // deletion as well as a switch to inactive. The boards are spelled out as id, discount and
  // active flag, because a bare count would stay the same after an edit to 90 percent or an
  // activation.
  const std::string tables_before =
      till.rows(
              "SELECT (SELECT COUNT(*) FROM modifier_groups WHERE is_active = 1) AS groups, "
              "(SELECT COUNT(*) FROM modifiers WHERE is_active = 1) AS options, "
              "(SELECT COUNT(*) FROM product_modifier_groups) AS links, "
              "(SELECT group_concat(id || ':' || discount_percent || ':' || is_active) FROM "
              "restaurant_menu_boards) AS boards")
          .dump();
  // The target and body are strings of their own because the targets are joined from ids that
  // exist only once the test runs.
  struct Write {
    const char* method;
    std::string target;
    std::string body;
  };
  // Nine writes that aim at records which really exist, so a refusal cannot be mistaken for a
  // missing record. The option with a delta of -2999 set against the steak's 3000 would leave a
  // price of 1, and the board with a 100 percent discount would leave nothing to pay.
  const Write writes[] = {
      {"POST", "/api/modifiers/groups", R"({"name":"Free"})"},
      {"POST", "/api/modifiers/groups/" + g + "/modifiers", R"({"name":"Cut","priceDelta":-2999})"},
      {"POST", "/api/modifiers/groups/" + g + "/attach/" + product, "{}"},
      {"DELETE", "/api/modifiers/groups/" + g + "/modifiers/" + m, "{}"},
      {"DELETE", "/api/modifiers/groups/" + g, "{}"},
      {"POST", "/api/restaurant/menu-boards",
       R"({"name":"Free","discountPercent":100,"isActive":true})"},
      {"PUT", "/api/restaurant/menu-boards/" + b, R"({"name":"Dinner","discountPercent":90})"},
      {"POST", "/api/restaurant/menu-boards/" + b + "/activate", "{}"},
      {"DELETE", "/api/restaurant/menu-boards/" + b, "{}"},
  };
  // People are the outer loop, so the eighteen requests need two logins. With the writes outside,
  // the session would change hands on each request.
  for (const char* who : {"cashier", "staff"}) {
    for (const Write& write : writes) {
      SCOPED_TRACE(std::string(who) + " " + write.method + " " + write.target);
      expect_refused(till.as(who, write.method, write.target, write.body), kCatalogSentence);
    }
  }
  // This query has to stay word for word the same in meaning as the one behind tables_before; a
  // column added to one alone would make the texts differ without any write.
  EXPECT_EQ(
      till.rows("SELECT (SELECT COUNT(*) FROM modifier_groups WHERE is_active = 1) AS groups, "
                "(SELECT COUNT(*) FROM modifiers WHERE is_active = 1) AS options, "
                "(SELECT COUNT(*) FROM product_modifier_groups) AS links, "
                "(SELECT group_concat(id || ':' || discount_percent || ':' || is_active) FROM "
                "restaurant_menu_boards) AS boards")
          .dump(),
      tables_before);

  // The cashier still reads what the order pad shows.
  EXPECT_EQ(till.as("cashier", "GET", "/api/modifiers/for-product/" + product).status, 200u);
  EXPECT_EQ(till.as("cashier", "GET", "/api/restaurant/menu-boards").status, 200u);
  // And the manager's own changes go through.
  EXPECT_EQ(till.as("manager", "PUT", "/api/restaurant/menu-boards/" + b,
                    R"({"name":"Dinner","discountPercent":10,"isActive":true})")
                .status,
            200u);
  // Comes after the refused attempts so that the option was still there when the cashier and staff
  // tried to delete it.
  EXPECT_EQ(till.as("manager", "DELETE", "/api/modifiers/groups/" + g + "/modifiers/" + m).status,
            204u);
}

// One record kind: the industry whose till keeps it, the route and body that create it, and the
// table whose rows are counted. The table name is joined into the SQL as it stands, so it must be
// a plain table name. A body may hold "$made" for the id of the first record made.
struct ManagerRecord {
  int industry;
  const char* path;
  const char* body;
  const char* table;
};

TEST(RecordGuardsInTheTill, RatesPackagesRulesAndRecurringInvoicesNeedAManager) {
  // The order matters twice. Records of one industry stand together because a change of industry
  // starts a new till, giving four tills for these six rows. The room type comes first because the
  // room and the rate plan name it.
  const ManagerRecord records[] = {
      {5, "/api/hotel/room-types", R"({"name":"Deluxe","baseRate":5000})", "room_types"},
      {5, "/api/hotel/rooms", R"({"number":"101","roomTypeId":"$made"})", "rooms"},
      {5, "/api/hotel/rate-plans",
       R"({"name":"Bed and breakfast","roomTypeId":"$made","price":4000})", "rate_plans"},
      {3, "/api/salon/packages", R"({"name":"Ten cuts","price":1,"sessionCount":10})",
       "service_packages"},
      {2, "/api/pharmacy/drug-interaction-rules",
       R"({"genericName":"warfarin","interactingGenericName":"aspirin","severity":"critical"})",
       "pharmacy_drug_interaction_rules"},
      {6, "/api/invoices/recurring", R"({"customerId":"c1","name":"Monthly"})",
       "recurring_invoice_templates"},
  };
  int industry = 0;
  std::unique_ptr<PeopleTill> till;
  // The id of the record made before, for a body naming "$made" (a room names its room type).
  std::string made_before;
  for (const ManagerRecord& record : records) {
    SCOPED_TRACE(record.path);
    // The number starts at 0, which no record uses, so the first row also creates its till.
    if (record.industry != industry) {
      industry = record.industry;
      // The new till is fully built before the assignment destroys the old one, so for a moment
      // both exist.
      till = std::make_unique<PeopleTill>(industry);
      ASSERT_TRUE(till->ready());
    }
    std::string body = record.body;
    // Replaces the five characters of "$made" once. The room's body then carries the id of the
    // Deluxe room type made one row earlier; a body without the mark passes unchanged.
    if (size_t at = body.find("$made"); at != std::string::npos) body.replace(at, 5, made_before);
    const std::string count = std::string("SELECT COUNT(*) AS n FROM ") + record.table;
    // Measured on the till rather than taken as zero, so the check holds even if a new till
    // already has rows in that table.
    const Json before = till->rows(count);
    for (const char* who : {"cashier", "staff"}) {
      expect_refused(till->as(who, "POST", record.path, body), kManagerSentence);
    }
    EXPECT_EQ(till->rows(count), before);
    TestResponse made = till->as("manager", "POST", record.path, body);
    EXPECT_EQ(made.status, 201u) << made.body;
    EXPECT_EQ(till->rows(count)[0]["n"], before[0]["n"].get<int64_t>() + 1);
    // Set by the first successful creation and kept from then on. The rate plan is the third row
    // and must name the room type, so the room made in between may not replace the id.
    if (made.status == 201 && made_before.empty()) made_before = json_of(made).value("id", "");
  }
}

// Negative amounts are tried first, while the tables are still empty, and then valid records are
// written with a false author in the body to see whose id is stored.
TEST(RecordGuardsInTheTill, InvoiceMoneyHasNoSignAndEveryLineNamesTheSignedInUser) {
  PeopleTill till(6);
  ASSERT_TRUE(till.ready());
  struct Refused {
    const char* path;
    const char* body;
    const char* sentence;
  };
  const Refused refused[] = {
      {"/api/invoices", R"({"customerId":"c1","totalAmount":-1000})",
       "The totalAmount must be 0 or above."},
      {"/api/invoices",
       R"({"customerId":"c1","items":[{"description":"Refund","unitPrice":-1000}]})",
       "The unit price of item 1 must be 0 or above."},
      {"/api/invoices", R"({"customerId":"c1","items":[{"quantity":-2,"unitPrice":10}]})",
       "The quantity of item 1 must be 0 or above."},
      {"/api/invoices/recurring", R"({"customerId":"c1","lineItems":[{"lineTotal":-5}]})",
       "The line total of item 1 must be 0 or above."},
      {"/api/invoicing/documents", R"({"customerId":"c1","lines":[{"unitPrice":-3}]})",
       "The unit price of line 1 must be 0 or above."},
  };
  for (const Refused& body : refused) {
    SCOPED_TRACE(body.body);
    // The manager sends these because recurring templates refuse a cashier with 403, which would
    // hide the check on the amount.
    TestResponse answer = till.as("manager", "POST", body.path, body.body);
    EXPECT_EQ(answer.status, 400u) << answer.body;
    EXPECT_EQ(json_of(answer).value("error", ""), "invalid_amount");
    EXPECT_EQ(json_of(answer).value("message", ""), body.sentence);
  }
  // Zero is the exact count here because no invoice or template has been accepted yet; both counts
  // have to run before the valid invoice is made below.
  EXPECT_EQ(till.rows("SELECT COUNT(*) AS n FROM invoices")[0]["n"], 0);
  EXPECT_EQ(till.rows("SELECT COUNT(*) AS n FROM recurring_invoice_templates")[0]["n"], 0);

  // Lines and the invoice name the cashier who made them, whatever the body claims.
  TestResponse made = till.as("cashier", "POST", "/api/invoices",
                              R"({"customerId":"c1","totalAmount":100,
                                  "createdBy":"someone-else","items":[{"description":"Hours",
                                  "unitPrice":100,"lineTotal":100,"createdBy":"someone-else"}]})");
  // An invoice answers 200 on creation, while the recurring template further down answers 201.
  ASSERT_EQ(made.status, 200u) << made.body;
  const std::string invoice = json_of(made).value("id", "");
  const std::string cashier = till.id_of("cashier");
  EXPECT_EQ(till.rows("SELECT created_by FROM invoices WHERE id = '" + invoice + "'"),
            Json::array({{{"createdBy", cashier}}}));
  // DISTINCT folds lines by the same author into one row, so a line stored under "someone-else"
  // would show up as a different or an additional row.
  EXPECT_EQ(till.rows("SELECT DISTINCT created_by FROM invoice_items WHERE invoice_id = '" +
                      invoice + "'"),
            Json::array({{{"createdBy", cashier}}}));
  TestResponse paid =
      till.as("cashier", "POST", "/api/invoices/" + invoice + "/payments", R"({"amount":100})");
  EXPECT_EQ(paid.status, 200u) << paid.body;

  TestResponse templated = till.as("manager", "POST", "/api/invoices/recurring",
                                   R"({"customerId":"c1","createdBy":"someone-else"})");
  ASSERT_EQ(templated.status, 201u) << templated.body;
  // The earlier negative template was refused, so the one made just now is the only row that can
  // answer.
  EXPECT_EQ(till.rows("SELECT DISTINCT created_by FROM recurring_invoice_templates"),
            Json::array({{{"createdBy", till.id_of("manager")}}}));
}

TEST(RecordGuardsInTheTill, FolioTotalsAndHospitalBillablesTakeNoNegativeAmount) {
  {
    // The block ends the hotel till's life before the hospital till is started.
    PeopleTill hotel(5);
    ASSERT_TRUE(hotel.ready());
    // Each total is tried without the other, and -1 shows that the smallest whole negative amount
    // is already too low.
    for (const char* body : {R"({"totalCharges":-5000})", R"({"totalPayments":-1})"}) {
      TestResponse answer = hotel.as("cashier", "POST", "/api/hotel/folios/open", body);
      EXPECT_EQ(answer.status, 400u) << body << " " << answer.body;
      EXPECT_EQ(json_of(answer).value("error", ""), "invalid_amount") << body;
    }
    EXPECT_EQ(hotel.rows("SELECT COUNT(*) AS n FROM folios")[0]["n"], 0);
    // An empty body opens a folio, so the totals may be left out; the refusals above came from
    // their sign.
    TestResponse opened = hotel.as("cashier", "POST", "/api/hotel/folios/open", "{}");
    ASSERT_EQ(opened.status, 200u) << opened.body;
    // The charge goes to a folio that was opened a moment ago, so the 400 is not about a folio
    // that cannot be found.
    TestResponse charge = hotel.as(
        "cashier", "POST", "/api/hotel/folios/" + json_of(opened).value("id", "") + "/charge",
        R"({"amount":-5000})");
    EXPECT_EQ(charge.status, 400u) << charge.body;
  }
  PeopleTill hospital(7);
  ASSERT_TRUE(hospital.ready());
  TestResponse patient = hospital.as("cashier", "POST", "/api/hospital/patients",
                                     R"({"fullName":"Ayesha","medicalRecordNumber":"MRN-1"})");
  // Any success status will do, since the patient is needed just for the id that the services
  // name.
  ASSERT_LT(patient.status, 300u) << patient.body;
  Json service = {{"serviceCategory", "radiology"},
                  {"serviceName", "X-ray"},
                  {"patientId", json_of(patient).value("id", "")}};
  // Each case is merged into a copy of the same valid service, so the amount is the one thing
  // wrong with it. In the last case the price is a good 5 and the quantity of -1 alone must cause
  // the refusal.
  for (const Json& money : {Json{{"unitPrice", -5000}}, Json{{"totalAmount", -5000}},
                            Json{{"quantity", -1}, {"unitPrice", 5}}}) {
    Json body = service;
    body.update(money);
    TestResponse answer =
        hospital.as("cashier", "POST", "/api/hospital/billable-services", body.dump());
    EXPECT_EQ(answer.status, 400u) << body << " " << answer.body;
    EXPECT_EQ(json_of(answer).value("error", ""), "invalid_amount") << body;
  }
  EXPECT_EQ(hospital.rows("SELECT COUNT(*) AS n FROM hospital_billable_services")[0]["n"], 0);
  Json billed_body = service;
  // The same service with amounts of 5000 is accepted, which shows that the refusals were not
  // caused by the shared fields. The false author is sent along to check that the stored one is
  // the cashier.
  billed_body.update(
      Json{{"unitPrice", 5000}, {"totalAmount", 5000}, {"createdByUserId", "someone-else"}});
  TestResponse billed =
      hospital.as("cashier", "POST", "/api/hospital/billable-services", billed_body.dump());
  ASSERT_EQ(billed.status, 201u) << billed.body;
  EXPECT_EQ(hospital.rows("SELECT created_by_user_id FROM hospital_billable_services"),
            Json::array({{{"createdByUserId", hospital.id_of("cashier")}}}));
}

}  // namespace
}  // namespace pos
