// The window operations of the connection-manager window, behind one small
// interface so that its pages run in tests without a real top-level window.
#pragma once

#include <QRect>
#include <memory>
#include <optional>

namespace mirvan {

class WindowHost;

class CmWindow {
 public:
  virtual ~CmWindow() = default;
  virtual void minimize() = 0;
  virtual void close() = 0;
  // Shows the window and brings it in front of the others.
  virtual void toFront() = 0;
  // The window's place and size; none when it has no window.
  virtual std::optional<QRect> frame() const = 0;
  // Places and sizes the window and shows it.
  virtual void setFrame(const QRect& frame) = 0;
  // The part of the window's screen free of system bars; empty when unknown.
  virtual QRect screenArea() const = 0;
  // A native move of the window by the pointer.
  virtual void startDragging() = 0;
};

// Where a window at `frame` goes to be at least `minimum` in size: it keeps its
// place and grows right and down, and moves back only as far as it must to stay
// on `screen` (an empty screen sets no bounds). A larger window stays as it is.
QRect mvGrownFrame(const QRect& frame, QSize minimum, const QRect& screen);

// Where the connection-manager window first opens: in the bottom-right corner
// of `screen` (the part free of system bars), made smaller where the screen is
// smaller than `size`, so that all of it is on the screen. An empty screen
// leaves it at the origin.
QRect mvCmFirstFrame(QSize size, const QRect& screen);

// The window `id` of `host`.
std::unique_ptr<CmWindow> mvHostCmWindow(WindowHost& host, int id);

}  // namespace mirvan
