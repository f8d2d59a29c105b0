#pragma once
// How often the window reloads its page by itself after the page's web process ended: a page that
// keeps crashing (a graphics driver fault under load, memory running out) is not reloaded in a loop.
#include <chrono>
#include <cstddef>
#include <deque>

namespace pos::webshell {

class PageReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;

  PageReloadLimit(size_t most, Clock::duration window) : most_(most), window_(window) {}

  // Whether a reload at `now` keeps within `most` reloads in any `window`; an allowed one counts.
  bool allow(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
    if (recent_.size() >= most_) return false;
    recent_.push_back(now);
    return true;
  }

 private:
  size_t most_;
  Clock::duration window_;
  std::deque<Clock::time_point> recent_;
};

// At most three reloads a minute.
inline constexpr size_t kPageReloadsPerWindow = 3;
inline constexpr std::chrono::minutes kPageReloadWindow{1};

}  // namespace pos::webshell
