#include "desktop/cm/cm_window.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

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
  void resizeTopRight(QSize size) override {
    if (!host_) return;
    QRect frame(QPoint(0, 0), size);
    if (const auto screen = host_->screenInfo(id_))
      frame.moveTopRight(screen->visibleFrame.topRight());
    host_->setFrame(id_, frame);
    host_->show(id_);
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

std::unique_ptr<CmWindow> mvHostCmWindow(WindowHost& host, int id) {
  return std::make_unique<HostCmWindow>(host, id);
}

}  // namespace mirvan
