#pragma once

#include <QObject>
#include <functional>

namespace mirvan {

// Per-window global state: window ID, full screen and the values derived from it.
class StateGlobal : public QObject {
  Q_OBJECT
 public:
  explicit StateGlobal(QObject* parent = nullptr) : QObject(parent) {}

  int windowId() const { return windowId_; }
  void setWindowId(int id) { windowId_ = id; }
  bool fullscreen() const { return fullscreen_; }
  // True unless full screen (the remote page shows its chrome when true).
  bool showChrome() const { return showChrome_; }
  double resizeEdgeSize() const { return resizeEdgeSize_; }
  int windowBorderWidth() const { return fullscreen_ ? 0 : 1; }
  int tabBarHeight() const { return fullscreen_ ? 0 : 28; }

  // Switches full screen; `apply` asks the window host to change the window.
  void setFullscreen(bool on);
  void setApply(std::function<void(bool)> apply) { apply_ = std::move(apply); }

 signals:
  void fullscreenChanged(bool on);

 private:
  int windowId_ = -1;
  bool fullscreen_ = false;
  bool showChrome_ = true;
  double resizeEdgeSize_ = 8.0;
  std::function<void(bool)> apply_;
};

}  // namespace mirvan
