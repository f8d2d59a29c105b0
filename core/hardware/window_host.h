#pragma once
// The shell's window operations the till uses outside its main window.
#include <string>

#include "core/base/result.h"

namespace pos {

enum class WindowFocus { absent, focused, unfocused };

struct WindowRequest {
  std::string label;  // unique among the open windows
  std::string url;
  std::string title;
  int inner_width = 0;  // logical pixels
  int inner_height = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Creates and shows the window without waiting for its page; refuses a label still in use.
  virtual Status create_window(const WindowRequest& request) = 0;
  // Whether the window of `label` exists and has the input focus; an error when the question
  // cannot be answered. A host without the window answers absent.
  virtual Result<WindowFocus> window_focus(const std::string& label) {
    (void)label;
    return WindowFocus::absent;
  }
  // Restores the window if it is minimised and gives it the input focus; failures are ignored.
  virtual void unminimize_and_focus(const std::string& label) { (void)label; }
};

}  // namespace pos
