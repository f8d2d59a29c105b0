#pragma once
// The hand-over of outgoing LAN messages to the consensus node thread: producers append
// (peer terminal id, message) pairs; the node thread takes the whole list once per pass.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/base/poison_mutex.h"

namespace pos {

template <typename Message>
class LanEventList {
 public:
  // An undrained list stops growing here: while the node cannot send, new messages are lost
  // rather than piling up without bound.
  static constexpr size_t kCapacity = 512;
  using Entry = std::pair<std::string, Message>;

  // Appends unless the list is full or its lock is poisoned; either way the caller learns nothing.
  void record(std::string peer_terminal_id, Message message) {
    auto guard = mutex_.lock();
    if (guard.poisoned() || entries_.size() >= kCapacity) return;
    entries_.emplace_back(std::move(peer_terminal_id), std::move(message));
  }

  // Every entry in arrival order, leaving the list empty; empty when the lock is poisoned.
  std::vector<Entry> take_all() {
    std::vector<Entry> taken;
    auto guard = mutex_.lock();
    if (!guard.poisoned()) taken.swap(entries_);
    return taken;
  }

  size_t size() {
    auto guard = mutex_.lock();
    return guard.poisoned() ? 0 : entries_.size();
  }

 private:
  PoisonMutex mutex_;
  std::vector<Entry> entries_;
};

// The process-wide list for one message type, created empty on first use and kept to the end of
// the process.
template <typename Message>
LanEventList<Message>& lan_event_list() {
  static auto* list = new LanEventList<Message>();
  return *list;
}

template <typename Message>
void record_lan_event(std::string peer_terminal_id, Message message) {
  lan_event_list<Message>().record(std::move(peer_terminal_id), std::move(message));
}

template <typename Message>
std::vector<typename LanEventList<Message>::Entry> take_lan_events() {
  return lan_event_list<Message>().take_all();
}

}  // namespace pos
