#include "core/cloud/cloud_io.h"

#include <boost/asio/post.hpp>

#include <exception>
#include <latch>
#include <memory>

namespace pos {
namespace {

constexpr unsigned kBlockingThreads = 2;

thread_local bool runtime_thread_mark = false;

}  // namespace

void mark_thread_as_runtime_thread() { runtime_thread_mark = true; }
bool is_runtime_thread() { return runtime_thread_mark; }

CloudIoRuntime::CloudIoRuntime()
    : io_(1), work_(boost::asio::make_work_guard(io_)), blocking_(kBlockingThreads) {
  // Each pool thread takes exactly one marking task: every task waits until all are marked. The
  // latch is shared with the tasks: a task may still be leaving its wait when this constructor has
  // returned, and must not find the latch gone.
  auto all_marked = std::make_shared<std::latch>(kBlockingThreads);
  for (unsigned i = 0; i < kBlockingThreads; ++i) {
    boost::asio::post(blocking_, [all_marked] {
      mark_thread_as_runtime_thread();
      all_marked->arrive_and_wait();
    });
  }
  all_marked->wait();
  worker_ = std::thread([this] {
    mark_thread_as_runtime_thread();
    io_.run();
  });
}

CloudIoRuntime::~CloudIoRuntime() {
  work_.reset();
  io_.stop();
  if (worker_.joinable()) worker_.join();
  blocking_.stop();
  blocking_.join();
}

Result<std::unique_ptr<CloudIoRuntime>> build_cloud_io_runtime() {
  try {
    return std::make_unique<CloudIoRuntime>();
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

CloudIoCell::~CloudIoCell() { delete runtime_.load(); }

Result<CloudIoRuntime*> CloudIoCell::get(const CloudIoRuntimeBuilder& builder) {
  if (CloudIoRuntime* stored = runtime_.load(std::memory_order_acquire)) return stored;
  Result<std::unique_ptr<CloudIoRuntime>> built = builder();
  if (!built.ok()) return fail("Failed to start cloud I/O runtime: " + built.error().message);
  if (!*built) return fail("Failed to start cloud I/O runtime: no runtime");
  CloudIoRuntime* expected = nullptr;
  if (runtime_.compare_exchange_strong(expected, built->get(), std::memory_order_acq_rel)) return built->release();
  return expected;  // another caller stored first; ours goes with `built`
}

Result<CloudIoRuntime*> cloud_io_runtime() {
  // Never destroyed: the runtime lives until the process ends.
  static CloudIoCell* cell = new CloudIoCell();
  return cell->get(build_cloud_io_runtime);
}

}  // namespace pos
