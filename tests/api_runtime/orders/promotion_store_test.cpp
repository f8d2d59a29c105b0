// Creating and listing promotions on a retail store, and on a restaurant store, whose layout has
// no promotions table.
#include "core/api_runtime/orders/promotion_store.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/api_runtime/orders/promotion_store_fixture.h"

namespace pos {
namespace {

// Calls the create and list handlers on the fixture's store and reads the table beside them, so
// what is answered and what is stored can be compared separately.
class PromotionStore : public testing_support::PromotionStoreTest {
 protected:
  ApiResponse create(const std::string& body) {
    return create_promotion(state_, request("POST", body), RouteArgs{});
  }
  // Checks the status here, so a test that only looks at names still fails when the listing does.
  Json list(std::map<std::string, std::string> query = {}) {
    ApiResponse listed = list_promotions(state_, request("GET", "", std::move(query)), RouteArgs{});
    EXPECT_EQ(listed.status, 200u) << listed.body;
    return json_of(listed);
  }
  static std::vector<std::string> names_of(const Json& listed) {
    std::vector<std::string> names;
    // A row without a name becomes an empty text, which keeps the count and the positions in the
    // comparison intact.
    for (const Json& row : listed) names.push_back(row.value("name", ""));
    return names;
  }
};

// The row holds converted values while most of the answer repeats the body. A minimumSubtotal of
// "100" is stored as 100 and answered as "100"; a type of 2.9 is stored as 2 and answered as 2.9.
// The exceptions are value and isActive, which are answered as they were understood: "12.50" comes
// back as 12.5.
TEST_F(PromotionStore, StoresOneRowPerBodyAndEchoesTheBody) {
  struct Case {
    // The value comes from the first usable field: "x" is no number, so discountAmount 5 is taken,
    // and amount "7" serves when it stands alone. Only a real false switches a row off; the text
    // "false" leaves it active.
    const char* body;
    // A rule is stored as JSON text with its keys sorted, so a rule that is itself the text x is
    // stored with its quotes. A rule of null stays NULL, not the text null.
    const char* row;     // members of the stored row
    const char* answer;  // members of the answer
  } cases[] = {
      {"{}",
       R"({"name":"Promotion","type":1,"value":0,"isActive":1,"couponCode":null,
           "minimumSubtotal":null,"productId":null,"ruleConfig":null,"startsAt":null,
           "endsAt":null,"tenantId":"local-tenant","createdBy":null,"updatedBy":null})",
       R"({"isActive":true,"tenantId":"local-tenant","value":0})"},
      {R"({"value":"x","discountAmount":5})", R"({"value":5})",
       R"({"value":5,"discountAmount":5})"},
      {R"({"value":"12.50"})", R"({"value":12.5})", R"({"value":12.5})"},
      {R"({"amount":"7","minimumSubtotal":"100"})", R"({"value":7,"minimumSubtotal":100})",
       R"({"value":7,"minimumSubtotal":"100"})"},
      {R"({"couponCode":" save10 ","note":" a ","name":" Spring ","productId":" p1 "})",
       R"({"couponCode":"save10","name":"Spring","productId":"p1"})",
       R"({"couponCode":" save10 ","note":" a ","name":" Spring "})"},
      {R"({"type":42})", R"({"type":42})", R"({"type":42})"},
      {R"({"type":2.9})", R"({"type":2})", R"({"type":2.9})"},
      {R"({"ruleConfig":{"b":1,"a":2}})", R"({"ruleConfig":"{\"a\":2,\"b\":1}"})",
       R"({"ruleConfig":{"a":2,"b":1}})"},
      {R"({"ruleConfig":"x"})", R"({"ruleConfig":"\"x\""})", R"({"ruleConfig":"x"})"},
      {R"({"ruleConfig":null})", R"({"ruleConfig":null})", R"({"ruleConfig":null})"},
      {R"({"isActive":false})", R"({"isActive":0})", R"({"isActive":false})"},
      {R"({"isActive":"false"})", R"({"isActive":1})", R"({"isActive":true})"},
      {R"({"startsAt":" 2026-06-01 ","endsAt":7})", R"({"startsAt":"2026-06-01","endsAt":null})",
       R"({"startsAt":" 2026-06-01 ","endsAt":7})"},
      {R"([1,2])", R"({"name":"Promotion"})", R"({"isActive":true,"value":0})"},
  };
  // UTC to the whole second, with no fraction and no offset.
  const std::regex iso_time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ApiResponse created = create(c.body);
    ASSERT_EQ(created.status, 200u) << created.body;
    Json answer = json_of(created);
    ASSERT_TRUE(answer.is_object());
    expect_members(answer, Json::parse(c.answer));
    // Looks the row up by the id from the answer, which also proves that the id given to the
    // caller is the stored one.
    Json stored = rows("SELECT * FROM promotions WHERE id = ?1", {answer.value("id", "")});
    // Must hold before the first row is used below.
    ASSERT_EQ(stored.size(), 1u);
    expect_members(stored[0], Json::parse(c.row));
    EXPECT_TRUE(std::regex_match(stored[0].value("createdAt", ""), iso_time)) << stored[0];
    // A new row carries one and the same time in both columns.
    EXPECT_EQ(stored[0]["createdAt"], stored[0]["updatedAt"]);
  }

  Json empty = json_of(create("{}"));
  // With an empty body there is nothing to echo, so only id, tenantId, isActive and value remain.
  EXPECT_EQ(empty.size(), 4u) << empty;
  // Has the shape of a version 4 UUID, except that the last group may be longer than 12 digits.
  const std::regex clock_id("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12,}");
  EXPECT_TRUE(std::regex_match(empty.value("id", ""), clock_id))
      << "a plain clock id, no prefix: " << empty;
}

// The message names the field that was actually used: in a body where value is "x" and
// discountAmount is "-0.5", the discount amount is blamed. A field that is not used can still
// cause a refusal, as a discountAmount of "NaN" does beside a value of 5.
TEST_F(PromotionStore, RefusalsStoreNothing) {
  // The cap of 100 depends on the type: 4 and 9 refuse 100.5 and 250, and the type counts even
  // when it is sent as the text "9".
  struct Case {
    std::string body;
    unsigned status;
    const char* code;
    // Null where only the status and the code are checked.
    const char* message;
  } cases[] = {
      {"{", 400, "invalid_json", nullptr},
      {R"({"value":"inf"})", 400, "invalid_amount", "The value of the promotion must be a number."},
      {R"({"value":5,"discountAmount":"NaN"})", 400, "invalid_amount", nullptr},
      {R"({"minimumSubtotal":1e300})", 400, "invalid_amount",
       "The minimum subtotal of the promotion must be a number."},
      {R"({"value":-5})", 400, "invalid_amount", "The value of the promotion must be 0 or above."},
      {R"({"value":"x","discountAmount":"-0.5"})", 400, "invalid_amount",
       "The discount amount of the promotion must be 0 or above."},
      {R"({"minimumSubtotal":-1})", 400, "invalid_amount",
       "The minimum subtotal of the promotion must be 0 or above."},
      {R"({"type":4,"amount":100.5})", 400, "invalid_amount",
       "The amount of the promotion must be at most 100."},
      {R"({"type":"9","value":250})", 400, "invalid_amount",
       "The value of the promotion must be at most 100."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ApiResponse refused = create(c.body);
    EXPECT_EQ(refused.status, c.status) << refused.body;
    Json error = json_of(refused);
    EXPECT_EQ(error.value("error", ""), c.code);
    if (c.message != nullptr) {
      EXPECT_EQ(error.value("message", ""), c.message);
    }
  }
  // Counted once after all the cases, so a row left by any of them shows up here.
  EXPECT_EQ(promotion_count(), 0);

  // The till's own failure is 500 with the store's words.
  run("CREATE TRIGGER promotions_frozen BEFORE INSERT ON promotions "
      "BEGIN SELECT RAISE(ABORT, 'promotions are frozen'); END");
  // The body is valid, so the trigger alone makes the insert fail and the fault is not the
  // caller's.
  ApiResponse aborted = create(R"({"name":"Ten off","value":10})");
  EXPECT_EQ(aborted.status, 500u) << aborted.body;
  EXPECT_EQ(json_of(aborted).value("error", ""), "promotion_create_failed");
  // Searches for the trigger's words inside the message, so other words may stand around them.
  EXPECT_NE(json_of(aborted).value("message", "").find("promotions are frozen"),
            std::string::npos)
      << aborted.body;
  EXPECT_EQ(promotion_count(), 0);
}

TEST_F(PromotionStore, ListsActiveRowsNewestFirstOrEveryRowOnRequest) {
  // The rule is given as an object here, so that its form in the listing can be checked at the
  // end.
  ASSERT_EQ(create(R"({"name":"first","ruleConfig":{"eligibleProductIds":["p1"]}})").status, 200u);
  ASSERT_EQ(create(R"({"name":"paused","isActive":false})").status, 200u);
  ASSERT_EQ(create(R"({"name":"last"})").status, 200u);
  run("INSERT INTO tenants (id, name, industry, created_at, updated_at) "
      "VALUES ('other', 'Other', 'retail', 0, 0)");
  // This row has created_at 0 and still heads the lists below, so they are not sorted by
  // created_at. It also shows that a listing is not limited to the till's own tenant.
  run("INSERT INTO promotions (id, tenant_id, name, type, value, is_active, created_at) "
      "VALUES ('o1', 'other', 'other tenant', 1, 5, 1, 0)");

  using Names = std::vector<std::string>;
  EXPECT_EQ(names_of(list()), (Names{"other tenant", "last", "first"}));
  // The flag is read without regard to letter case.
  EXPECT_EQ(names_of(list({{"includeInactive", "TRUE"}})),
            (Names{"other tenant", "last", "paused", "first"}));
  // Only the word true switches the filter off; other common ways to say yes, such as 1, keep it
  // on.
  for (const char* kept_active : {"1", "false", "yes"}) {
    EXPECT_EQ(names_of(list({{"includeInactive", kept_active}})),
              (Names{"other tenant", "last", "first"}))
        << kept_active;
  }
  // The oldest row stands last, so back() is the one created first, with the rule.
  Json first = list().back();
  // A listing gives the rule as its stored text, whereas creating a promotion echoes it as an
  // object.
  EXPECT_EQ(first["ruleConfig"], R"({"eligibleProductIds":["p1"]})");
  // The flag is the stored number here, not the true that create answers.
  EXPECT_EQ(first["isActive"], 1);
  // An unset column is listed as null and not left out, so both the key and its value are checked.
  EXPECT_TRUE(first.contains("minimumSubtotal") && first["minimumSubtotal"].is_null());
}

TEST_F(PromotionStore, ARestaurantTillHasNoPromotions) {
  // Leaves the retail store opened by SetUp and points the handlers at one without the table.
  open_store(4);
  ApiResponse created = create(R"({"name":"Ten off","value":10})");
  // The missing table gives 400, unlike the failing trigger above, which gives 500 under the same
  // error code.
  EXPECT_EQ(created.status, 400u) << created.body;
  EXPECT_EQ(json_of(created).value("error", ""), "promotion_create_failed");
  EXPECT_NE(json_of(created).value("message", "").find("promotions"), std::string::npos);
  // Reading is more lenient than writing: the list is empty with status 200, as the helper checks.
  EXPECT_EQ(list(), Json::array());
  EXPECT_EQ(list({{"includeInactive", "true"}}), Json::array());
}

}  // namespace
}  // namespace pos
