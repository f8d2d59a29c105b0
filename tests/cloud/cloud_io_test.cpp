/*
 * Tests the shared runtime for cloud calls and the way a blocking caller reaches it. CloudIoCell
 * builds a runtime on demand and keeps it; block_on_cloud_io runs an operation on the caller's
 * thread, or on a fresh one when the caller is marked as a runtime thread. The mark belongs to a
 * thread, so tests that set it do so on threads of their own. Percent encoding is checked at the
 * end.
 */
#include "core/cloud/cloud_io.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <future>
#include <stdexcept>

#include "core/base/text_helpers.h"

namespace pos {
namespace {

Result<std::thread::id> thread_error(const std::string& text) { return fail(text); }

// Where block_on_cloud_io ran the operation for a caller thread: "own", "other" or the error.
std::string carried_on(bool marked) {
  std::string where;
  std::thread caller([&] {
    // Marking happens inside the new thread so that the test's own thread stays unmarked for later
    // tests.
    if (marked) mark_thread_as_runtime_thread();
    Result<std::thread::id> carried = block_on_cloud_io(
        []() -> Result<std::thread::id> { return std::this_thread::get_id(); }, thread_error);
    if (!carried.ok()) {
      where = carried.error().message;
    } else {
      where = *carried == std::this_thread::get_id() ? "own" : "other";
    }
  });
  // The join makes it safe to read where, which the other thread wrote.
  caller.join();
  return where;
}

TEST(CloudTransport, RuntimeIsBuiltOnceAndAFailedBuildStoresNothing) {
  CloudIoCell cell;
  std::atomic<int> builds{0};
  CloudIoRuntimeBuilder counting = [&]() {
    ++builds;
    return build_cloud_io_runtime();
  };
  // Both threads wait on this gate, so their calls to get start as close together as possible.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  Result<CloudIoRuntime*> first = fail("not run");
  Result<CloudIoRuntime*> second = fail("not run");
  std::thread a([&] { start.wait(); first = cell.get(counting); });
  std::thread b([&] { start.wait(); second = cell.get(counting); });
  go.set_value();
  a.join();
  b.join();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  // Both callers must end up with one runtime, but the count is checked only from below: two
  // racing builders are allowed.
  EXPECT_GE(builds.load(), 1);

  CloudIoCell fresh;
  Result<CloudIoRuntime*> failed = fresh.get([]() -> Result<std::unique_ptr<CloudIoRuntime>> { return fail("no threads"); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "Failed to start cloud I/O runtime: no threads");
  // The same cell succeeds with a working builder, which shows that the failure was not
  // remembered.
  EXPECT_TRUE(fresh.get(build_cloud_io_runtime).ok());
}

TEST(CloudTransport, RuntimeThreadsAreMarked) {
  Result<CloudIoRuntime*> runtime = cloud_io_runtime();
  ASSERT_TRUE(runtime.ok());
  std::promise<bool> worker;
  std::promise<bool> pool;
  boost::asio::post((*runtime)->executor(), [&] { worker.set_value(is_runtime_thread()); });
  boost::asio::post((*runtime)->blocking_pool(), [&] { pool.set_value(is_runtime_thread()); });
  EXPECT_TRUE(worker.get_future().get());
  EXPECT_TRUE(pool.get_future().get());
  EXPECT_FALSE(is_runtime_thread());
}

TEST(CloudTransport, MarkedCallersRunTheirCallOnAFreshThread) {
  EXPECT_EQ(carried_on(true), "other");
  EXPECT_EQ(carried_on(false), "own");
  for (bool marked : {true, false}) {
    std::string failure;
    std::thread caller([&] {
      if (marked) mark_thread_as_runtime_thread();
      Result<std::thread::id> thrown = block_on_cloud_io(
          []() -> Result<std::thread::id> { throw std::runtime_error("boom"); }, thread_error);
      // An exception does not reach the caller; it comes back through thread_error as a fixed text
      // without "boom", on either path.
      failure = thrown.ok() ? "ran" : thrown.error().message;
    });
    caller.join();
    EXPECT_EQ(failure, "cloud I/O worker panicked") << marked;
  }
}

TEST(CloudTransport, PercentEncodingKeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("a b/\xC3\xA9~"), "a%20b%2F%C3%A9~");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // The length is given because the text starts with a zero byte, which would otherwise end it at
  // once.
  EXPECT_EQ(percent_encode(std::string("\0?&=%", 5)), "%00%3F%26%3D%25");
}

}  // namespace
}  // namespace pos
