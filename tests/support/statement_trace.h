#pragma once
// The statements a till runs on its store's shared connection while a test watches, each with the
// store's own steps: what a request reads, counted without timing it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/local_db/connection_registry.h"

namespace pos::testing_support {

class StatementTrace {
 public:
  struct Run {
    std::string sql;
    int steps = 0;
    std::thread::id thread;  // the till's thread that ran it
  };

  // Watches the shared connection of `store_file` (which must be open) until destroyed.
  explicit StatementTrace(std::filesystem::path store_file) : store_file_(std::move(store_file)) {
    Status watching = connection_use(store_file_, [this](sqlite3* db) {
      sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, &StatementTrace::on_done, this);
    });
    EXPECT_TRUE(watching.ok()) << watching.error().message;
  }
  ~StatementTrace() {
    (void)connection_use(store_file_, [](sqlite3* db) { sqlite3_trace_v2(db, 0, nullptr, nullptr); });
  }
  StatementTrace(const StatementTrace&) = delete;
  StatementTrace& operator=(const StatementTrace&) = delete;

  // The runs seen since the last call.
  std::vector<Run> take() {
    std::lock_guard lock(mutex_);
    std::vector<Run> seen = std::move(runs_);
    runs_.clear();
    return seen;
  }

  static std::string texts(const std::vector<Run>& runs) {
    std::string out;
    for (const Run& run : runs) out += "\n  [" + std::to_string(run.steps) + " steps] " + run.sql;
    return out;
  }

 private:
  static int on_done(unsigned kind, void* context, void* statement, void*) {
    if (kind != SQLITE_TRACE_PROFILE) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    // Read and reset: a kept statement counts each of its runs alone.
    const int steps = sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
    const char* sql = sqlite3_sql(stmt);
    auto* trace = static_cast<StatementTrace*>(context);
    std::lock_guard lock(trace->mutex_);
    trace->runs_.push_back({sql != nullptr ? sql : "", steps, std::this_thread::get_id()});
    return 0;
  }

  std::filesystem::path store_file_;
  std::mutex mutex_;
  std::vector<Run> runs_;
};

}  // namespace pos::testing_support
