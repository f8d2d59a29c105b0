/*
 * Checks how JSON answers to a sync push and a sync pull turn into typed records. Each body is
 * parsed first and then handed to its reader, which returns either a whole record or an error, so
 * one bad list entry refuses the entire answer. The tables cover which bodies convert, and the
 * checks after them look at the values that come out.
 */
#include "core/sync/sync_wire.h"

#include <gtest/gtest.h>

namespace pos {
namespace {

TEST(SyncWireRecords, EmptyPushAnswerHasEmptyLists) {
  // Every field of a push answer may be left out: lists become empty and optionals stay unset,
  // which is not so for a pull page.
  const auto answer = read_sync_push_response(Json::parse("{}"));
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_TRUE(answer->accepted.empty());
  EXPECT_TRUE(answer->results.empty());
  EXPECT_FALSE(answer->branch_id.has_value());
  EXPECT_FALSE(answer->branch_redirected_from.has_value());
}

TEST(SyncWireRecords, PushAnswersConvertOrAreRefusedWhole) {
  struct Case {
    const char* body;
    bool converts;
  };
  // A sequence must be written as an integer: 12.0 and 1e1 are refused although their values are
  // whole, and 9223372036854775808 is one more than a signed 64-bit integer holds. Unknown keys
  // are ignored, and null passes for an optional field but not for a list.
  const Case cases[] = {
      {R"({"accepted":null})", false},
      {R"({"results":[{"changeId":"c"}]})", false},
      {R"({"results":[{"changeId":"c","accepted":"true"}]})", false},
      {R"({"results":[{"changeId":"c","accepted":true,"branchSequence":12.0}]})", false},
      {R"({"results":[{"changeId":"c","accepted":true,"branchSequence":1e1}]})", false},
      {R"({"results":[{"changeId":"c","accepted":true,"branchSequence":9223372036854775808}]})",
       false},
      {R"({"accepted":[{"entityType":"order"}]})", false},
      {R"({"results":[{"changeId":"c","accepted":true,"branchSequence":12}],"other":1})", true},
      {R"({"accepted":[{"entityType":"order","entityId":"o1","branchSequence":null}]})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_sync_push_response(Json::parse(c.body)).ok(), c.converts) << c.body;
  }
  const auto answer = read_sync_push_response(Json::parse(
      R"({"results":[{"changeId":"c","accepted":true,"branchSequence":12,"reason":null}],)"
      R"("branchId":"b1"})"));
  ASSERT_TRUE(answer.ok());
  ASSERT_EQ(answer->results.size(), 1u);
  EXPECT_EQ(answer->results[0].branch_sequence, 12);
  EXPECT_FALSE(answer->results[0].reason.has_value());
  EXPECT_EQ(answer->branch_id, "b1");
}

TEST(SyncWireRecords, PullPagesConvertOrAreRefusedWhole) {
  struct Case {
    const char* body;
    bool converts;
  };
  // Both the list and the last sequence are required here. A change must also carry its payload
  // key, though the value may be null; leaving the key out refuses the page.
  const Case cases[] = {
      {R"({"lastBranchSequence":0})", false},
      {R"({"changes":[]})", false},
      {R"({"changes":null,"lastBranchSequence":0})", false},
      {R"({"changes":[],"lastBranchSequence":0})", true},
      {R"({"changes":[{"entityType":"order","entityId":"o1","operation":"upsert"}],)"
       R"("lastBranchSequence":1})",
       false},
      {R"({"changes":[{"entityType":"order","entityId":"o1","operation":"upsert","payload":null,)"
       R"("changeId":null}],"lastBranchSequence":1})",
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_sync_pull_response(Json::parse(c.body)).ok(), c.converts) << c.body;
  }
  const auto page = read_sync_pull_response(Json::parse(
      R"({"changes":[{"entityType":"order","entityId":"o1","operation":"upsert","payload":null,)"
      R"("changeId":null}],"lastBranchSequence":1,"serverTime":"t"})"));
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(page->changes.size(), 1u);
  // A null payload stays a JSON null, while a null change id and a missing creation time both read
  // as unset.
  EXPECT_TRUE(page->changes[0].payload.is_null());
  EXPECT_FALSE(page->changes[0].change_id.has_value());
  EXPECT_FALSE(page->changes[0].created_at.has_value());
  EXPECT_EQ(page->server_time, "t");

  // A JSON string instead of an object must give an error naming the expected struct, not an
  // exception.
  const auto text = read_sync_pull_response(Json("x"));
  ASSERT_FALSE(text.ok());
  EXPECT_NE(text.error().message.find("struct SyncPullResponse"), std::string::npos)
      << text.error().message;
}

}  // namespace
}  // namespace pos
