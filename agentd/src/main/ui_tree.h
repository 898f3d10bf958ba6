// The on-screen window list behind one small interface: the window server on macOS; other
// platforms have none and answer the window server's failure text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mirvan::agentd {

struct WindowInfo {
  std::string app;
  std::string title;
  std::int64_t x = 0, y = 0, w = 0, h = 0;
};

// Windows front to back, leaving out those with neither owner name nor title; or the error
// text "CGWindowListCopyWindowInfo returned null".
std::variant<std::vector<WindowInfo>, std::string> list_windows();

}  // namespace mirvan::agentd
