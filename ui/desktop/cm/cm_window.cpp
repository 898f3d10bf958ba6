#include "desktop/cm/cm_window.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "utils/window_host.h"

namespace mirvan {

namespace {

class HostCmWindow : public CmWindow {
 public:
  HostCmWindow(WindowHost& host, int id) : host_(&host), id_(id) {}

  void minimize() override {
    if (QWidget* w = widget()) w->showMinimized();
  }
  void close() override {
    if (host_) host_->close(id_);
  }
  void toFront() override {
    if (!host_) return;
    if (QWidget* w = widget(); w && w->isMinimized()) w->showNormal();
    host_->show(id_);
    host_->focus(id_);
  }
  std::optional<QRect> frame() const override {
    return host_ ? host_->frame(id_) : std::nullopt;
  }
  void setFrame(const QRect& frame) override {
    if (!host_) return;
    host_->setFrame(id_, frame);
    host_->show(id_);
  }
  QRect screenArea() const override {
    const auto screen = host_ ? host_->screenInfo(id_) : std::nullopt;
    return screen ? screen->visibleFrame : QRect();
  }
  void startDragging() override {
    QWidget* w = widget();
    if (w && w->windowHandle()) w->windowHandle()->startSystemMove();
  }

 private:
  QWidget* widget() const { return host_ ? host_->window(id_) : nullptr; }

  QPointer<WindowHost> host_;
  int id_;
};

}  // namespace

QRect mvGrownFrame(const QRect& frame, QSize minimum, const QRect& screen) {
  const QSize size = frame.size().expandedTo(minimum);
  QRect grown(frame.topLeft(), size);
  if (screen.isEmpty()) return grown;
  // What the growth pushed past the screen's right or bottom edge comes back,
  // never past its left or top edge.
  const int dx = std::min({size.width() - frame.width(), std::max(0, grown.right() - screen.right()),
                           std::max(0, grown.left() - screen.left())});
  const int dy =
      std::min({size.height() - frame.height(), std::max(0, grown.bottom() - screen.bottom()),
                std::max(0, grown.top() - screen.top())});
  return grown.translated(-dx, -dy);
}

QRect mvCmFirstFrame(QSize size, const QRect& screen) {
  if (screen.isEmpty()) return QRect(QPoint(0, 0), size);
  QRect frame(QPoint(0, 0), size.boundedTo(screen.size()));
  frame.moveBottomRight(screen.bottomRight());
  return frame;
}

std::unique_ptr<CmWindow> mvHostCmWindow(WindowHost& host, int id) {
  return std::make_unique<HostCmWindow>(host, id);
}

}  // namespace mirvan
