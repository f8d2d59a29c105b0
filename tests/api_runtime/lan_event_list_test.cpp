/*
 * Exercises a bounded list of peer and message pairs, first as a local object and then through the
 * process-wide functions. Recording appends until 512 entries are held, and taking empties the
 * list and makes room again.
 */
#include "core/api_runtime/lan_event_list.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace pos {
namespace {

struct TestMessage {
  int seq = 0;
};

TEST(LanEventList, KeepsEntriesInArrivalOrderUntilTaken) {
  LanEventList<TestMessage> list;
  list.record("T2", TestMessage{1});
  list.record("T3", TestMessage{2});
  auto taken = list.take_all();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].first, "T2");
  EXPECT_EQ(taken[0].second.seq, 1);
  EXPECT_EQ(taken[1].first, "T3");
  EXPECT_EQ(taken[1].second.seq, 2);
  EXPECT_EQ(list.size(), 0u);
  EXPECT_TRUE(list.take_all().empty());
}

TEST(LanEventList, EntryBeyondTheBoundIsDroppedAndTheListIsUnchanged) {
  LanEventList<TestMessage> list;
  // Fills the list exactly to its bound, so the next two records are the first to be dropped.
  for (int i = 0; i < 512; ++i) list.record("peer-" + std::to_string(i), TestMessage{i});
  ASSERT_EQ(list.size(), 512u);
  list.record("late", TestMessage{512});
  list.record("later", TestMessage{513});
  auto taken = list.take_all();
  ASSERT_EQ(taken.size(), 512u);
  EXPECT_EQ(taken.front().second.seq, 0);  // the oldest stay, the newcomers are lost
  EXPECT_EQ(taken.back().first, "peer-511");
  EXPECT_EQ(taken.back().second.seq, 511);

  list.record("after-drain", TestMessage{600});
  auto again = list.take_all();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].first, "after-drain");
}

TEST(LanEventList, ProcessWideListIsSharedByAllProducers) {
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    producers.emplace_back([t] {
      for (int i = 0; i < 200; ++i) record_lan_event("peer", TestMessage{t * 1000 + i});
    });
  }
  for (auto& thread : producers) thread.join();
  auto taken = take_lan_events<TestMessage>();
  EXPECT_EQ(taken.size(), 512u);  // 800 offered, the bound held under contention
  // Each producer's own messages keep their order.
  std::vector<int> last(4, -1);
  // The sequence encodes its producer: 3007 is message 7 of producer 3. Dropped messages may leave
  // gaps, so numbers need only rise, and starting at -1 lets message 0 pass.
  for (const auto& [peer, message] : taken) {
    int producer = message.seq / 1000;
    EXPECT_GT(message.seq % 1000, last[producer]);
    last[producer] = message.seq % 1000;
  }
  EXPECT_TRUE(take_lan_events<TestMessage>().empty());
}

}  // namespace
}  // namespace pos
