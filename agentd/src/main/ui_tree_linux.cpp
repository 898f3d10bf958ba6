#include "main/ui_tree.h"

namespace mirvan::agentd {

// There is no window server to ask here; callers get the same answer as a window server
// that gives nothing.
std::variant<std::vector<WindowInfo>, std::string> list_windows() {
  return std::string("CGWindowListCopyWindowInfo returned null");
}

}  // namespace mirvan::agentd
