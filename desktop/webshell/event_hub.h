#pragma once
// The page's event listeners: each listens to one event name from one window and is called back
// through the page's callback id. Used on the main thread only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos::webshell {

struct EventListener {
  uint64_t id = 0;
  std::string event;
  std::string window_label;
  uint64_t callback = 0;  // the page's callback id
};

class EventHub {
 public:
  // Returns the listener's id, unique in the process.
  uint64_t listen(std::string event, std::string window_label, uint64_t callback);
  // Removes listener `id` of `event` when it belongs to `window_label`.
  void unlisten(std::string_view event, uint64_t id, std::string_view window_label);
  // The listeners of `event`, of every window or of `window_label` only.
  std::vector<EventListener> listeners(std::string_view event, std::optional<std::string_view> window_label) const;
  // A page that navigates or a window that closes drops its listeners.
  void forget_window(std::string_view window_label);

 private:
  std::vector<EventListener> listeners_;
  uint64_t next_id_ = 1;
};

}  // namespace pos::webshell
