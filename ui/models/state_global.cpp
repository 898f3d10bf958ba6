#include "models/state_global.h"

namespace mirvan {

void StateGlobal::setFullscreen(bool on) {
  if (on == fullscreen_) return;
  fullscreen_ = on;
  showChrome_ = !on;
  resizeEdgeSize_ = on ? 0 : 5;
  if (apply_) apply_(on);
  emit fullscreenChanged(on);
}

}  // namespace mirvan
