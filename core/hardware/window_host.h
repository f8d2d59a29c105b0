#pragma once
// The shell's window operations the till uses outside its main window.
#include <string>

#include "core/base/result.h"

namespace pos {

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
};

}  // namespace pos
