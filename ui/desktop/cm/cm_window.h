// The window operations of the connection-manager window, behind one small
// interface so that its pages run in tests without a real top-level window.
#pragma once

#include <QSize>
#include <memory>

namespace mirvan {

class WindowHost;

class CmWindow {
 public:
  virtual ~CmWindow() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  // Shows the window and brings it in front of the others.
  virtual void toFront() = 0;
  // Shows the window at `size`, in the top-right corner of its screen.
  virtual void resizeTopRight(QSize size) = 0;
  // A native move of the window by the pointer.
  virtual void startDragging() = 0;
};

// The window `id` of `host`.
std::unique_ptr<CmWindow> mvHostCmWindow(WindowHost& host, int id);

}  // namespace mirvan
