#include "core/local_db/wal_checkpointer.h"

#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/local_db/sql_helpers.h"
#include "core/local_db/store_key.h"
#include "platform/clock.h"
#include "platform/heap.h"

namespace pos {
namespace fs = std::filesystem;
namespace {

constexpr auto kTick = std::chrono::seconds(1);
// A till quiet this long gets its log folded back at the next tick.
constexpr uint64_t kIdleNs = 500'000'000;
// A log this large is folded back at the next tick even while the till is busy (the size SQLite's
// own automatic checkpoint would keep, 1000 pages of 4 KiB).
constexpr uintmax_t kLargeLogBytes = 4u << 20;

std::atomic<uint64_t> last_use_ns{0};

struct WatchedStore {
  fs::path store_file;
  std::string cipher_key;  // read when the store was opened, so a later open re-derives nothing
  std::mutex mutex;  // held while the checkpoint connection is opened or used
  DbHandle db;
  bool forgotten = false;  // under `mutex`: the store's files may be going; never open it again
};

Status checkpoint_store(WatchedStore& store) {
  std::lock_guard lock(store.mutex);
  if (store.forgotten) return {};
  if (!store.db) {
    std::error_code ec;
    // Never create a store that was removed meanwhile.
    if (!fs::exists(store.store_file, ec)) return {};
    Result<DbHandle> opened =
        apply_cipher_key(store.store_file, store.cipher_key, MissingStoreFile::refuse);
    if (!opened.ok()) return std::move(opened).error();
    store.db = std::move(opened).value();
  }
  int rc = sqlite3_wal_checkpoint_v2(store.db.get(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                     nullptr);
  if (rc != SQLITE_OK && rc != SQLITE_BUSY) return fail(sqlite_error_text(store.db.get()));
  return {};
}

class Checkpointer {
 public:
  // A fork waits for a checkpoint in progress, so the child never inherits a store or SQLite lock
  // that the checkpoint thread held.
  Checkpointer() {
    pthread_atfork([] { instance().before_fork(); }, [] { instance().after_fork_in_parent(); },
                   [] { instance().after_fork_in_child(); });
  }
  ~Checkpointer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_ != nullptr && thread_->joinable()) thread_->join();
    delete thread_;
  }

  static Checkpointer& instance();

  void watch(const std::string& key, const fs::path& store_file) {
    Result<std::string> cipher_key =
        load_or_create_store_key(store_key_target_name(key_scope_dir(store_file)));
    if (!cipher_key.ok()) return;  // the store stays unwatched; its log is folded at close
    auto store = std::make_shared<WatchedStore>();
    store->store_file = store_file;
    store->cipher_key = std::move(cipher_key).value();
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stores_[key] = std::move(store);
    if (thread_ == nullptr) thread_ = new std::thread([this] { run(); });
  }

  void forget(const std::string& key) {
    std::shared_ptr<WatchedStore> store;
    {
      std::lock_guard lock(mutex_);
      auto found = stores_.find(key);
      if (found == stores_.end()) return;
      store = std::move(found->second);
      stores_.erase(found);
    }
    // A checkpoint running on it finishes first; the connection closes with the last owner.
    std::lock_guard closing(store->mutex);
    store->forgotten = true;
    store->db.reset();
  }

  Status checkpoint_all() {
    Status first;
    for (const auto& store : watched()) {
      Status done = checkpoint_store(*store);
      if (first.ok() && !done.ok()) first = std::move(done);
    }
    return first;
  }

 private:
  std::vector<std::shared_ptr<WatchedStore>> watched() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<WatchedStore>> out;
    for (const auto& entry : stores_) out.push_back(entry.second);
    return out;
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      wake_.wait_for(lock, kTick, [this] { return stopping_; });
      if (stopping_) break;
      lock.unlock();
      uint64_t now = platform::monotonic_ns();
      uint64_t last = last_use_ns.load();
      bool idle = now > last && now - last >= kIdleNs;
      for (const auto& store : watched()) {
        std::error_code ec;
        uintmax_t log_size = fs::file_size(fs::path(store->store_file.native() + "-wal"), ec);
        if (ec || log_size == 0) continue;
        if (idle || log_size >= kLargeLogBytes) (void)checkpoint_store(*store);
      }
      // What the store work of the busy spell freed goes back to the system once the till is
      // quiet, not at its next busy spell: one pass per quiet spell, never during work.
      if (idle && last > trimmed_after_use_ns_) {
        trimmed_after_use_ns_ = last;
        (void)platform::return_free_heap();
      }
      lock.lock();
    }
  }

  void before_fork() {
    mutex_.lock();
    for (auto& entry : stores_) entry.second->mutex.lock();
  }
  void after_fork_in_parent() {
    for (auto& entry : stores_) entry.second->mutex.unlock();
    mutex_.unlock();
  }
  // A forked child has only the forking thread: the checkpoint thread and the inherited
  // connections are left behind untouched (a connection must not be used across a fork), and the
  // child starts its own thread when it opens a store.
  void after_fork_in_child() {
    for (auto& entry : stores_) entry.second->mutex.unlock();
    new std::map<std::string, std::shared_ptr<WatchedStore>>(std::move(stores_));
    stores_.clear();
    thread_ = nullptr;
    mutex_.unlock();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<WatchedStore>> stores_;
  std::thread* thread_ = nullptr;  // started with the first store
  uint64_t trimmed_after_use_ns_ = 0;  // the store call the last heap return followed; thread only
};

Checkpointer& Checkpointer::instance() {
  static Checkpointer checkpointer;
  return checkpointer;
}

}  // namespace

void watch_store_checkpoints(const std::string& store_key, const fs::path& store_file) {
  Checkpointer::instance().watch(store_key, store_file);
}

void forget_store_checkpoints(const std::string& store_key) {
  Checkpointer::instance().forget(store_key);
}

void note_store_use() { last_use_ns.store(platform::monotonic_ns()); }

Status checkpoint_stores_now() { return Checkpointer::instance().checkpoint_all(); }

}  // namespace pos
