/*
 * Keeps all listeners in one vector, in the order they registered; listeners() returns copies in
 * that order, so a caller can add or remove listeners while walking the result. Every operation is
 * a linear scan.
 */
#include "desktop/webshell/event_hub.h"

#include <algorithm>
#include <utility>

namespace pos::webshell {

uint64_t EventHub::listen(std::string event, std::string window_label, uint64_t callback) {
  uint64_t id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(window_label), callback});
  return id;
}

void EventHub::unlisten(std::string_view event, uint64_t id, std::string_view window_label) {
  // Id, event and window must all match, so one window cannot remove another's listener by its id;
  // when nothing matches, nothing changes.
  std::erase_if(listeners_, [&](const EventListener& listener) {
    return listener.id == id && listener.event == event && listener.window_label == window_label;
  });
}

std::vector<EventListener> EventHub::listeners(std::string_view event,
                                               std::optional<std::string_view> window_label) const {
  std::vector<EventListener> found;
  for (const EventListener& listener : listeners_) {
    if (listener.event != event) continue;
    if (window_label && listener.window_label != *window_label) continue;
    found.push_back(listener);
  }
  return found;
}

void EventHub::forget_window(std::string_view window_label) {
  std::erase_if(listeners_, [&](const EventListener& listener) { return listener.window_label == window_label; });
}

}  // namespace pos::webshell
