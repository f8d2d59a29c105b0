#pragma once
// The cloud I/O runtime and the one bridge by which blocking code runs a cloud call. The runtime
// (an I/O context with one worker thread, and a small thread pool for the realtime socket's
// blocking work) is built on first use and lives until the process ends. A cloud request itself
// is driven by the thread that blocks on it: the caller's own thread, or a fresh thread when the
// caller belongs to a runtime or a blocking pool, which must never block inside another runtime.
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/base/result.h"

namespace pos {

inline constexpr const char* kCloudWorkerFailedText = "cloud I/O worker panicked";
inline constexpr const char* kSpawnFailedText = "failed to spawn thread";

// Built only by a CloudIoRuntimeBuilder; stopped and joined when destroyed.
class CloudIoRuntime {
 public:
  CloudIoRuntime();
  ~CloudIoRuntime();
  CloudIoRuntime(const CloudIoRuntime&) = delete;
  CloudIoRuntime& operator=(const CloudIoRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }
  // Where the realtime socket puts work that blocks.
  boost::asio::thread_pool& blocking_pool() { return blocking_; }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::thread worker_;
};

// Makes a runtime, or says why it could not.
using CloudIoRuntimeBuilder = std::function<Result<std::unique_ptr<CloudIoRuntime>>()>;
Result<std::unique_ptr<CloudIoRuntime>> build_cloud_io_runtime();

// A once-only cell: the first runtime stored stays; a failed build stores nothing, so the next
// call builds again. Concurrent first callers may both build; the loser's runtime is discarded.
class CloudIoCell {
 public:
  CloudIoCell() = default;
  ~CloudIoCell();
  CloudIoCell(const CloudIoCell&) = delete;
  CloudIoCell& operator=(const CloudIoCell&) = delete;

  // The stored runtime, or "Failed to start cloud I/O runtime: <builder's text>".
  Result<CloudIoRuntime*> get(const CloudIoRuntimeBuilder& builder);

 private:
  std::atomic<CloudIoRuntime*> runtime_{nullptr};
};

// The process-wide runtime.
Result<CloudIoRuntime*> cloud_io_runtime();

// Marks the calling thread as belonging to a runtime or a blocking pool: a cloud call made from
// it runs on a fresh thread that it joins.
void mark_thread_as_runtime_thread();
bool is_runtime_thread();

// Runs `operation` () -> T to completion and returns its result; `error_form` (text) -> T makes
// the caller's error from "Failed to start cloud I/O runtime: ...", "cloud I/O worker panicked"
// (the operation threw) or "failed to spawn thread".
template <typename Operation, typename ErrorForm>
auto block_on_cloud_io(Operation operation, ErrorForm error_form) -> decltype(error_form(std::string())) {
  using T = decltype(error_form(std::string()));
  Result<CloudIoRuntime*> runtime = cloud_io_runtime();
  if (!runtime.ok()) return error_form(runtime.error().message);
  std::optional<T> result;
  auto carry = [&]() noexcept {
    try {
      result.emplace(operation());
    } catch (...) {
      result.reset();
    }
  };
  if (!is_runtime_thread()) {
    carry();
  } else {
    try {
      std::thread worker(carry);
      worker.join();
    } catch (const std::system_error&) {
      return error_form(kSpawnFailedText);
    }
  }
  if (!result) return error_form(kCloudWorkerFailedText);
  return std::move(*result);
}

}  // namespace pos
