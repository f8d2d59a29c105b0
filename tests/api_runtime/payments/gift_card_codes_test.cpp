// The codes a gift card is issued under when the body names none: a random word as hex, drawn
// again while a stored card holds it, the card id's head when the source refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api_runtime/api_types.h"
#include "core/api_runtime/payments/gift_cards.h"
#include "core/local_db/sql_helpers.h"
#include "tests/support/schema_store.h"
#include "tests/support/temp_store_env.h"

namespace pos {
namespace {

// Runs issue_gift_card directly, without a till or its routes, on a store made in a temporary
// directory. SetUp points state_ at that store and inserts one tenant row; issue then sends a body
// together with a scripted word source. Since the script fixes what each draw gives, a test can
// name the exact code it expects or force a clash with a stored card.
class GiftCardCodesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_.data_dir = env_.scope_dir("retail", "codes");
    testing_support::make_schema_store(state_.data_dir, 1);
    auto tenant = execute_sql(state_.data_dir,
                              "INSERT INTO tenants (id, name, industry, created_at, updated_at) "
                              "VALUES ('local-tenant', 'T', 'retail', 0, 0)",
                              {});
    ASSERT_TRUE(tenant.ok()) << tenant.error().message;
  }

  // The words in order, then refusals.
  static RandomWordSource words(std::vector<uint32_t> list) {
    // The position sits behind a shared pointer because a RandomWordSource may be copied. Copies
    // then go on from the same place; a counter captured by value would start the list again in
    // each copy.
    auto next = std::make_shared<size_t>(0);
    return [list, next]() -> std::optional<uint32_t> {
      if (*next >= list.size()) return std::nullopt;
      return list[(*next)++];
    };
  }

  ApiResponse issue(const RandomWordSource& source, const std::string& body = R"({"amount":5})") {
    return issue_gift_card(state_, ApiRequest{"POST", "/api/gift-cards", {}, body}, source);
  }
  static std::string code_of(const ApiResponse& answer) {
    return Json::parse(answer.body)["code"].get<std::string>();
  }

  testing_support::TempStoreEnv env_;
  ApiState state_;
};

TEST_F(GiftCardCodesTest, AGeneratedCodeIsTheWordInHexAndNeverOneAlreadyHeld) {
  // The first issue uses one 0xAB, padded to eight digits as 000000ab. The second draws the other
  // two, finds both held, and settles on 0xDEADBEEF.
  RandomWordSource source = words({0xAB, 0xAB, 0xAB, 0xDEADBEEF});
  ApiResponse first = issue(source);
  ASSERT_EQ(first.status, 201u) << first.body;
  EXPECT_EQ(code_of(first), "GC-000000ab");
  ApiResponse second = issue(source);
  ASSERT_EQ(second.status, 201u) << second.body;
  EXPECT_EQ(code_of(second), "GC-deadbeef");
}

TEST_F(GiftCardCodesTest, ARefusingSourceGivesTheIdsHead) {
  // An empty list refuses at the first draw, so the code can only come from the card's own id.
  ApiResponse issued = issue(words({}));
  ASSERT_EQ(issued.status, 201u) << issued.body;
  Json card = Json::parse(issued.body);
  EXPECT_EQ(card["code"], "GC-" + card["id"].get<std::string>().substr(0, 8));
}

TEST_F(GiftCardCodesTest, FiveClashesInARowIssueNothing) {
  ASSERT_EQ(issue(words({7})).status, 201u);
  // The stored card already holds the code for 7, so the first five draws clash. The 8 after them
  // would have been free: a 500 rather than a 201 shows that drawing stops at five.
  ApiResponse refused = issue(words({7, 7, 7, 7, 7, 8}));
  EXPECT_EQ(refused.status, 500u) << refused.body;
  EXPECT_EQ(Json::parse(refused.body)["error"], "gift_card_issue_failed");
  auto cards = query_rows_json(state_.data_dir, "SELECT code FROM gift_cards", {});
  ASSERT_TRUE(cards.ok());
  EXPECT_EQ(cards->size(), 1u);
}

}  // namespace
}  // namespace pos
