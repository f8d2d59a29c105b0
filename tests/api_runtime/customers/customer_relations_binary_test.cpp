// A customer's notes, tags, consents, profile and the CRM export in the till executable, on a
// retail till with the owner signed in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api_runtime/auth_settings/identity/permissions.h"
#include "tests/api_runtime/customers/customer_till.h"

namespace pos {
namespace {

using testing_support::error_of;
using testing_support::json_of;
using testing_support::keys_of;
using testing_support::OnboardedTill;
using testing_support::store_rows;
using testing_support::run;
using testing_support::seed_customers;
using testing_support::send_to_till;
using testing_support::TestResponse;

// A table name cannot be a bound parameter in SQL, so it is joined into the text; pass only fixed
// names from the tests.
size_t count(const OnboardedTill& till, const std::string& table) {
  return store_rows(till, "SELECT id FROM " + table).size();
}

// Sorted by tag, so expected lists have to be written in alphabetical order, whatever order the
// tags were sent in.
Json stored_tags(const OnboardedTill& till, const std::string& customer) {
  Json tags = Json::array();
  for (const Json& row :
       store_rows(till, "SELECT tag FROM customer_tags WHERE customer_id = ?1 ORDER BY tag", {customer})) {
    tags.push_back(row["tag"]);
  }
  return tags;
}

// The body cannot choose the note's id or move it to another customer; both are settled by the
// till and the path. The answer and the stored row are checked apart because they differ: the
// answer repeats parts of the body, while the row holds the tidied values.
TEST(CustomerRelations, NotesAreAddedWithThePathsCustomerAndANewId) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);

  TestResponse added = till.send("POST", "/api/customers/C/notes",
                                 R"({"note":"x","isPinned":true,"id":"mine","customerId":"D"})");
  ASSERT_EQ(added.status, 201u) << added.body;
  Json note = json_of(added);
  // There is no noteType here, since the body gave none, although the stored row gets general.
  EXPECT_EQ(keys_of(note), (std::vector<std::string>{"createdAt", "customerId", "id", "isPinned",
                                                     "note", "tenantId", "updatedAt"}));
  EXPECT_NE(note["id"], "mine");
  EXPECT_EQ(note["customerId"], "C");
  EXPECT_EQ(note["tenantId"], till.tenant_id());

  struct Case {
    std::string body;
    Json stored;  // note, noteType, isPinned, customerId
  };
  // Only a JSON true pins a note; 1 and "true" are both stored as 0. Text is trimmed, a blank or
  // absent noteType becomes general, and a blank or absent note is stored as an empty string, not
  // as null.
  const Case cases[] = {
      {R"({"note":"x","isPinned":true,"id":"mine","customerId":"D"})",
       {{"note", "x"}, {"noteType", "general"}, {"isPinned", 1}, {"customerId", "C"}}},
      {R"({"note":"  ","isPinned":1})",
       {{"note", ""}, {"noteType", "general"}, {"isPinned", 0}, {"customerId", "C"}}},
      {R"({"note":" call back ","noteType":"  ","isPinned":"true"})",
       {{"note", "call back"}, {"noteType", "general"}, {"isPinned", 0}, {"customerId", "C"}}},
      {R"({"noteType":" allergy ","isPinned":false})",
       {{"note", ""}, {"noteType", "allergy"}, {"isPinned", 0}, {"customerId", "C"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TestResponse answer = till.send("POST", "/api/customers/C/notes", c.body);
    ASSERT_EQ(answer.status, 201u) << answer.body;
    // The row is found by the id in the answer, which also proves that the answered id is the
    // stored one.
    Json stored = store_rows(till,
                       "SELECT note, note_type, is_pinned, customer_id FROM customer_notes "
                       "WHERE id = ?1",
                       {json_of(answer)["id"]});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0], c.stored);
  }
  // The answer echoes the body's own pin, whatever was stored.
  EXPECT_EQ(json_of(till.send("POST", "/api/customers/C/notes", R"({"isPinned":1})"))["isPinned"],
            1);

  // The unknown customer is answered with 400 and a write error here, not with the 404 of the
  // balance routes, and the count shows that no stray note stays behind.
  size_t notes = count(till, "customer_notes");
  TestResponse unknown = till.send("POST", "/api/customers/NOPE/notes", "{}");
  EXPECT_EQ(unknown.status, 400u) << unknown.body;
  EXPECT_EQ(error_of(unknown), "customer_note_write_failed");
  EXPECT_EQ(count(till, "customer_notes"), notes);
}

// Each post replaces the customer's whole set of tags, so the stored list afterwards holds what
// that request sent and nothing from before.
TEST(CustomerRelations, TagsAreReplacedAsOneSet) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);

  // The empty string, the number and the null are dropped. The two that remain differ as sent, so
  // the answer lists both with ids of their own, but they are the same once trimmed, so the store
  // keeps a single vip.
  TestResponse listed =
      till.send("POST", "/api/customers/C/tags", R"({"tags":[" vip ","",3,null,"vip"]})");
  ASSERT_EQ(listed.status, 200u) << listed.body;
  Json answer = json_of(listed);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"customerId", "tags"}));
  EXPECT_EQ(answer["customerId"], "C");
  ASSERT_EQ(answer["tags"].size(), 2u);
  EXPECT_EQ(answer["tags"][0]["tag"], " vip ");
  EXPECT_EQ(answer["tags"][1]["tag"], "vip");
  EXPECT_EQ(answer["tags"][0]["customerId"], "C");
  EXPECT_NE(answer["tags"][0]["id"], answer["tags"][1]["id"]);
  EXPECT_EQ(stored_tags(till, "C"), Json::array({"vip"}));

  // A tags value that is not a list is passed over in favour of the single tag, and this form is
  // trimmed in the answer too, unlike the list above.
  TestResponse lone = till.send("POST", "/api/customers/C/tags", R"({"tag":" gold ","tags":"x"})");
  ASSERT_EQ(lone.status, 200u) << lone.body;
  EXPECT_EQ(json_of(lone)["tags"][0]["tag"], "gold");
  EXPECT_EQ(stored_tags(till, "C"), Json::array({"gold"}));

  // Gives D a tag to lose, so that clearing C's set can be seen to stop at C.
  ASSERT_EQ(till.send("POST", "/api/customers/D/tags", R"({"tags":["regular"]})").status, 200u);
  // An empty list is a valid request that removes every tag; it is not read as a missing field.
  TestResponse cleared = till.send("POST", "/api/customers/C/tags", R"({"tags":[]})");
  ASSERT_EQ(cleared.status, 200u);
  EXPECT_EQ(json_of(cleared)["tags"], Json::array());
  EXPECT_EQ(stored_tags(till, "C"), Json::array());
  EXPECT_EQ(stored_tags(till, "D"), Json::array({"regular"}));

  // A tag the store refuses halfway undoes the whole replacement.
  ASSERT_EQ(till.send("POST", "/api/customers/C/tags", R"({"tags":["keep","also"]})").status, 200u);
  run(till, "CREATE TRIGGER refuse_bad_tag BEFORE INSERT ON customer_tags WHEN NEW.tag = 'bad' "
            "BEGIN SELECT RAISE(ABORT, 'tag refused by test'); END");
  // The tag a is accepted before bad is refused, and C's old tags had to make way for the new
  // ones. Finding also and keep afterwards shows that both the removal and the first insert were
  // undone.
  TestResponse refused = till.send("POST", "/api/customers/C/tags", R"({"tags":["a","bad"]})");
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(error_of(refused), "customer_tag_write_failed");
  EXPECT_EQ(stored_tags(till, "C"), Json::array({"also", "keep"}));
  run(till, "DROP TRIGGER refuse_bad_tag");

  // The failure comes from writing a tag for a customer who does not exist. With an empty list
  // there is nothing to insert, so the same unknown id is answered with 200.
  TestResponse unknown = till.send("POST", "/api/customers/NOPE/tags", R"({"tags":["x"]})");
  EXPECT_EQ(unknown.status, 400u) << unknown.body;
  EXPECT_EQ(error_of(unknown), "customer_tag_write_failed");
  EXPECT_EQ(till.send("POST", "/api/customers/NOPE/tags", R"({"tags":[]})").status, 200u);
}

// A consent is identified by customer, channel and purpose, compared after trimming, and a later
// post for the same three takes the place of the earlier one.
TEST(CustomerRelations, OneConsentPerChannelAndPurposeTheLatestKept) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);

  // No purpose is given, so it is stored as marketing; that is why the next post, which names
  // marketing, meets this same consent.
  ASSERT_EQ(till.send("POST", "/api/customers/C/consents",
                      R"({"channel":"sms","status":"opted-in"})").status,
            200u);
  TestResponse second = till.send("POST", "/api/customers/C/consents",
                                  R"({"channel":" sms ","purpose":" marketing ","status":"opted-out"})");
  ASSERT_EQ(second.status, 200u) << second.body;
  Json consent = json_of(second);
  EXPECT_EQ(consent["customerId"], "C");
  // The answer gives the channel back as it was sent, spaces included, while the query below finds
  // it under the trimmed sms.
  EXPECT_EQ(consent["channel"], " sms ");
  Json sms = store_rows(till,
                  "SELECT id, status, purpose FROM customer_consents WHERE customer_id = 'C' AND "
                  "channel = 'sms'");
  ASSERT_EQ(sms.size(), 1u);
  // The id in the answer must be that of the one row left, so a caller can use it to find the
  // consent.
  EXPECT_EQ(sms[0], (Json{{"id", consent["id"]}, {"status", "opted-out"}, {"purpose", "marketing"}}));

  // The same channel with another purpose is a separate consent, so sms now has two rows.
  ASSERT_EQ(till.send("POST", "/api/customers/C/consents", R"({"channel":"sms","purpose":"service"})")
                .status,
            200u);
  EXPECT_EQ(store_rows(till, "SELECT id FROM customer_consents WHERE customer_id = 'C' AND channel = 'sms'")
                .size(),
            2u);

  // An empty body is accepted and filled with defaults; the status becomes unknown, so silence is
  // never recorded as agreement.
  TestResponse bare = till.send("POST", "/api/customers/C/consents", "{}");
  ASSERT_EQ(bare.status, 200u) << bare.body;
  Json in_app = store_rows(till, "SELECT channel, purpose, status FROM customer_consents WHERE id = ?1",
                     {json_of(bare)["id"]});
  EXPECT_EQ(in_app, Json::array({{{"channel", "in-app"}, {"purpose", "marketing"},
                                  {"status", "unknown"}}}));

  TestResponse unknown = till.send("POST", "/api/customers/NOPE/consents", R"({"channel":"sms"})");
  EXPECT_EQ(unknown.status, 400u) << unknown.body;
  EXPECT_EQ(error_of(unknown), "customer_consent_write_failed");

  // One sum over the three tables is enough, because the broken bodies below may not add or remove
  // a row in any of them.
  size_t before = count(till, "customer_notes") + count(till, "customer_tags") +
                  count(till, "customer_consents");
  for (const char* route : {"notes", "tags", "consents"}) {
    TestResponse broken = till.send("POST", std::string("/api/customers/C/") + route, "{");
    EXPECT_EQ(broken.status, 400u) << route;
    EXPECT_EQ(error_of(broken), "invalid_json") << route;
  }
  EXPECT_EQ(count(till, "customer_notes") + count(till, "customer_tags") +
                count(till, "customer_consents"),
            before);
}

// Every list is filled through its own route first, except the orders, which are inserted by SQL
// to get past the ten that the profile shows.
TEST(CustomerRelations, TheProfileGathersTheCustomersLists) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  // All twelve orders share the time 0, so time cannot order them. The profile is expected to run
  // from o-12 down to o-3, the reverse of insertion; sorting the ids as text would put o-9 first.
  run(till, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12) "
            "INSERT INTO orders (id, tenant_id, register_id, customer_id, status, "
            "subtotal_amount, tax_amount, total_amount, created_at, updated_at) "
            "SELECT 'o-' || i, '" + till.tenant_id() + "', (SELECT id FROM registers LIMIT 1), "
            "'C', 1, 0, 0, 0, 0, 0 FROM n");
  ASSERT_EQ(till.send("POST", "/api/customers/C/notes", R"({"note":"first"})").status, 201u);
  ASSERT_EQ(till.send("POST", "/api/customers/C/notes", R"({"note":"second"})").status, 201u);
  ASSERT_EQ(till.send("POST", "/api/customers/C/tags", R"({"tags":["vip"]})").status, 200u);
  ASSERT_EQ(till.send("POST", "/api/customers/C/consents", R"({"channel":"sms"})").status, 200u);
  ASSERT_EQ(till.send("POST", "/api/customers/C/store-credit", R"({"amountCents":50})").status, 200u);
  ASSERT_EQ(till.send("POST", "/api/notifications/outbound", R"({"customerId":"C","body":"hi"})").status,
            201u);

  TestResponse answer = till.send("GET", "/api/customers/C/profile");
  ASSERT_EQ(answer.status, 200u) << answer.body;
  Json profile = json_of(answer);
  EXPECT_EQ(keys_of(profile),
            (std::vector<std::string>{"consents", "customer", "history", "notes", "notifications",
                                      "orders", "storeCreditLedger", "tags"}));
  EXPECT_EQ(profile["customer"]["name"], "Cara Khan");
  EXPECT_EQ(profile["customer"]["loyaltyTier"], 1);
  ASSERT_EQ(profile["orders"].size(), 10u);
  EXPECT_EQ(profile["orders"][0]["id"], "o-12");
  EXPECT_EQ(profile["orders"][9]["id"], "o-3");
  ASSERT_EQ(profile["notes"].size(), 2u);
  // Both notes may carry the same time, and the later one must still come first.
  EXPECT_EQ(profile["notes"][0]["note"], "second");
  EXPECT_EQ(profile["tags"][0]["tag"], "vip");
  EXPECT_EQ(profile["consents"][0]["channel"], "sms");
  // The seeded 300 cents plus the 50 credited above.
  EXPECT_EQ(profile["storeCreditLedger"][0]["balanceAfterCents"], 350);
  EXPECT_EQ(profile["notifications"][0]["body"], "hi");
  // None of the notes, tags, consents or credit written above appears as history; the list is
  // present but empty.
  EXPECT_EQ(profile["history"], Json::array());

  Json other = json_of(till.send("GET", "/api/customers/D/profile"));
  // Customer D has none of these, and each must still be an empty array, so a client can loop over
  // it without testing for null.
  for (const char* list : {"orders", "notes", "tags", "consents", "storeCreditLedger"}) {
    EXPECT_EQ(other[list], Json::array()) << list;
  }
  TestResponse missing = till.send("GET", "/api/customers/NOPE/profile");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.body, "");
}

// The export passes two checks in turn, the role and then the data.export permission, and each
// refusal has its own error code.
TEST(CustomerRelations, TheCrmExportIsForManagersHoldingTheExportRight) {
  OnboardedTill till(1);
  ASSERT_TRUE(till.ready());
  seed_customers(till);
  // Gives D two values that begin with characters a spreadsheet would take for the start of a
  // formula, the minus sign and the equals sign.
  run(till, "UPDATE customers SET loyalty_points = -5, email = 'd@x.pk', phone_number = '=1+1' "
            "WHERE id = 'D'");

  TestResponse exported = till.send("GET", "/api/customers/export/crm.csv");
  ASSERT_EQ(exported.status, 200u) << exported.body;
  EXPECT_EQ(exported.header("Content-Type").value_or(""), "text/csv; charset=utf-8");
  EXPECT_FALSE(exported.header("Content-Disposition").has_value());
  // Every field is quoted, and empty ones stay as a pair of quotes. An apostrophe goes in front of
  // =1+1 and -5, so a spreadsheet shows them as text and does not calculate them; C's plain 100
  // gets none.
  EXPECT_EQ(exported.body,
            "\"id\",\"first_name\",\"last_name\",\"phone_number\",\"email\",\"loyalty_points\","
            "\"store_credit_cents\",\"is_active\",\"created_at\",\"updated_at\"\n"
            "\"C\",\"Cara\",\"Khan\",\"\",\"\",\"100\",\"300\",\"1\",\"0\",\"2024-01-02T00:00:00Z\"\n"
            "\"D\",\"Dawood\",\"\",\"'=1+1\",\"d@x.pk\",\"'-5\",\"0\",\"1\",\"0\","
            "\"2024-01-01T00:00:00Z\"\n");

  // Everything done as the owner has to be finished before the loop below, whose first sign-in
  // ends the owner's session and makes this token useless.
  std::string owner = till.owner_token();
  std::string manager_id;
  // Role 3 is the cashier, who fails the role check, and role 2 the manager, who passes it. The
  // manager's id is kept for the override that follows.
  for (const auto& [email, role] : {std::pair{"cashier@till.test", 3}, std::pair{"m@till.test", 2}}) {
    TestResponse created = send_to_till(
        till.port(), "POST", "/api/users",
        Json{{"email", email}, {"password", "secret-pass-1"}, {"role", role}}.dump(), owner);
    ASSERT_EQ(created.status, 201u) << created.body;
    if (role == 2) manager_id = json_of(created)["id"].get<std::string>();
  }
  // Takes the export right from this one manager, so that the role check passes and the permission
  // check is the one that refuses.
  ASSERT_EQ(send_to_till(till.port(), "PUT",
                         "/api/users/" + manager_id + "/permission-overrides/data.export",
                         R"({"isAllowed":false})", owner)
                .status,
            200u);

  // The message is a bare pointer, so the text that permission_need gives must end in a null
  // character and outlive the loop.
  struct Refusal {
    const char* email;
    unsigned status;
    const char* error;
    const char* message;
  };
  for (const Refusal& r : {Refusal{"cashier@till.test", 403, "manager_required",
                                   "Manager role is required."},
                           Refusal{"m@till.test", 403, "permission_required",
                                   permission_need("data.export").data()}}) {
    SCOPED_TRACE(r.email);
    // The till keeps one session: each sign-in ends the one before.
    TestResponse login = send_to_till(till.port(), "POST", "/api/auth/login",
                                      Json{{"identifier", r.email}, {"password", "secret-pass-1"}}.dump());
    ASSERT_EQ(login.status, 200u) << login.body;
    TestResponse refused = send_to_till(till.port(), "GET", "/api/customers/export/crm.csv", "",
                                        json_of(login)["accessToken"].get<std::string>());
    EXPECT_EQ(refused.status, r.status);
    EXPECT_EQ(error_of(refused), r.error);
    EXPECT_EQ(json_of(refused)["message"], r.message);
  }
}

}  // namespace
}  // namespace pos
