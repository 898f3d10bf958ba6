#include "utils/window_host.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace mirvan {

namespace {

// Lays the content out at least at the window's minimum size. A window manager
// keeps a window at its minimum; without one (or when one ignores the hint) the
// window can be made smaller, and the content is then cut at the window's edge
// instead of being squeezed until its parts overlap.
class AtLeastMinimumLayout : public QVBoxLayout {
 public:
  using QVBoxLayout::QVBoxLayout;
  void setGeometry(const QRect& rect) override {
    QSize size = rect.size();
    if (QWidget* window = parentWidget()) size = size.expandedTo(window->minimumSize());
    QVBoxLayout::setGeometry(QRect(rect.topLeft(), size));
  }
};

}  // namespace

class WindowHost::HostWindow : public QWidget {
 public:
  HostWindow(WindowHost* host, int id) : host_(host), id_(id) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new AtLeastMinimumLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }

  int id() const { return id_; }
  void allowClose() { closing_ = true; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    WindowHost::Window* w = host_ ? host_->find(id_) : nullptr;
    if (w && w->preventClose && !closing_) {
      event->ignore();
      // After this close event: whoever answers may close the window right away,
      // which Qt ignores while the window is still handling its close.
      QTimer::singleShot(0, host_.data(), [host = host_, id = id_] {
        if (host && host->find(id)) emit host->closeRequested(id);
      });
      return;
    }
    event->accept();
    if (host_) {
      // After the close event has been handled, not inside it.
      QTimer::singleShot(0, host_.data(), [host = host_, id = id_] {
        if (host) host->onClosed(id);
      });
    }
  }

 private:
  QPointer<WindowHost> host_;
  int id_;
  bool closing_ = false;
};

WindowHost::WindowHost(QObject* parent) : QObject(parent) {}

WindowHost::~WindowHost() {
  // Widgets first, then the engines that fed them.
  for (Window& w : windows_) destroyWidgets(w);
  windows_.clear();
}

void WindowHost::destroyWidgets(Window& w) {
  if (!w.widget) return;
  const std::shared_ptr<void> scope = w.teardownScope ? w.teardownScope() : nullptr;
  w.widget->hide();
  // Top down: the content goes while its window still stands. A page ends its
  // session as it goes, and what the session's models announce then must meet
  // whole widgets, not the children of a window Qt is already taking apart.
  QList<QPointer<QWidget>> content;
  for (QWidget* child : w.widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    content << child;
  for (const QPointer<QWidget>& child : content) delete child.data();
  w.widget->setParent(nullptr);
  delete w.widget.data();
}

WindowHost::Window* WindowHost::find(int id) {
  auto it = windows_.find(id);
  return it == windows_.end() || !it->widget ? nullptr : &it.value();
}

const WindowHost::Window* WindowHost::find(int id) const {
  auto it = windows_.constFind(id);
  return it == windows_.constEnd() || !it->widget ? nullptr : &it.value();
}

QWidget* WindowHost::addWindow(int id) {
  if (windows_.contains(id)) return nullptr;
  Window w;
  w.widget = new HostWindow(this, id);
  windows_.insert(id, w);
  if (id >= nextId_) nextId_ = id + 1;
  emit windowCreated(id);
  return w.widget;
}

int WindowHost::createWindow(const QString& argumentJson) {
  const int id = nextId_++;
  addWindow(id);
  windows_[id].argument = argumentJson;
  QTimer::singleShot(0, this, [this, id, argumentJson] {
    if (!find(id) || !entry_) return;
    entry_({QStringLiteral("multi_window"), QString::number(id), argumentJson});
  });
  return id;
}

bool WindowHost::setContent(int id, QWidget* content) {
  Window* w = find(id);
  if (!w || !content) return false;
  QLayout* layout = w->widget->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      old->hide();
      old->setParent(nullptr);
      old->deleteLater();  // it may be the sender of what is running now
    }
    delete item;
  }
  layout->addWidget(content);
  return true;
}

bool WindowHost::keepAlive(int id, std::shared_ptr<void> owned) {
  Window* w = find(id);
  if (!w) return false;
  w->owned = std::move(owned);
  return true;
}

bool WindowHost::setTeardownScope(int id, TeardownScope enter) {
  Window* w = find(id);
  if (!w) return false;
  w->teardownScope = std::move(enter);
  return true;
}

bool WindowHost::setFrame(int id, const QRect& frame) {
  Window* w = find(id);
  if (!w) return false;
  w->widget->setGeometry(frame);
  return true;
}

std::optional<QRect> WindowHost::frame(int id) const {
  const Window* w = find(id);
  if (!w) return std::nullopt;
  return w->widget->geometry();
}

bool WindowHost::center(int id) {
  Window* w = find(id);
  if (!w) return false;
  const std::optional<ScreenInfo> screen = screenInfo(id);
  if (!screen) return true;
  QRect r = w->widget->geometry();
  r.moveCenter(screen->visibleFrame.center());
  w->widget->setGeometry(r);
  return true;
}

bool WindowHost::setTitle(int id, const QString& title) {
  Window* w = find(id);
  if (!w) return false;
  w->widget->setWindowTitle(title);
  return true;
}

QString WindowHost::title(int id) const {
  const Window* w = find(id);
  return w ? w->widget->windowTitle() : QString();
}

bool WindowHost::setOwner(int id, int ownerId) {
  Window* w = find(id);
  Window* o = find(ownerId);
  if (!w || !o || id == ownerId) return false;
  w->owner = ownerId;
  const QRect geometry = w->widget->geometry();
  const bool visible = w->widget->isVisible();
  // A top-level child of the owner stays above it and goes with it.
  w->widget->setParent(o->widget, w->widget->windowFlags() | Qt::Window);
  w->widget->setGeometry(geometry);
  if (visible) w->widget->show();
  return true;
}

std::optional<int> WindowHost::owner(int id) const {
  const Window* w = find(id);
  return w ? w->owner : std::nullopt;
}

bool WindowHost::show(int id) {
  Window* w = find(id);
  if (!w) return false;
  w->widget->show();
  return true;
}

bool WindowHost::focus(int id) {
  Window* w = find(id);
  if (!w) return false;
  w->widget->raise();
  w->widget->activateWindow();
  return true;
}

bool WindowHost::hide(int id) {
  Window* w = find(id);
  if (!w) return false;
  w->widget->hide();
  return true;
}

bool WindowHost::isVisible(int id) const {
  const Window* w = find(id);
  return w && w->widget->isVisible();
}

bool WindowHost::close(int id) {
  Window* w = find(id);
  if (!w) return false;
  if (w->preventClose) {
    emit closeRequested(id);
    return true;
  }
  w->widget->allowClose();
  if (!w->widget->close()) return false;
  return true;
}

bool WindowHost::setPreventClose(int id, bool prevent) {
  Window* w = find(id);
  if (!w) return false;
  w->preventClose = prevent;
  return true;
}

bool WindowHost::setFullScreen(int id, bool on) {
  Window* w = find(id);
  if (!w) return false;
  if (on) {
    w->widget->showFullScreen();
  } else if (w->widget->isFullScreen()) {
    w->widget->showNormal();
  }
  return true;
}

bool WindowHost::isFullScreen(int id) const {
  const Window* w = find(id);
  return w && w->widget->isFullScreen();
}

bool WindowHost::setMinimumSize(int id, const QSize& size) {
  Window* w = find(id);
  if (!w) return false;
  w->widget->setMinimumSize(size);
  return true;
}

bool WindowHost::setFrameless(int id, bool frameless) {
  Window* w = find(id);
  if (!w) return false;
  const bool visible = w->widget->isVisible();
  w->widget->setWindowFlag(Qt::FramelessWindowHint, frameless);
  if (visible) w->widget->show();
  return true;
}

std::optional<ScreenInfo> WindowHost::screenInfo(int id) const {
  const Window* w = find(id);
  if (!w) return std::nullopt;
  QScreen* screen = w->widget->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  return ScreenInfo{screen->geometry(), screen->availableGeometry(), screen->devicePixelRatio()};
}

QList<int> WindowHost::subWindowIds() const {
  QList<int> ids;
  for (auto it = windows_.cbegin(); it != windows_.cend(); ++it) {
    if (it.key() != 0 && it->widget) ids << it.key();
  }
  return ids;
}

QWidget* WindowHost::window(int id) const {
  const Window* w = find(id);
  return w ? w->widget.data() : nullptr;
}

QString WindowHost::argument(int id) const {
  const Window* w = find(id);
  return w ? w->argument : QString();
}

bool WindowHost::setMethodHandler(int id, MethodHandler handler) {
  Window* w = find(id);
  if (!w) return false;
  w->handler = std::move(handler);
  return true;
}

void WindowHost::invokeMethod(int id, const QString& method, const QJsonValue& argument,
                              MethodReply reply) {
  // Answers always arrive on a later turn, whatever the handler does.
  auto answered = std::make_shared<bool>(false);
  QPointer<WindowHost> self(this);
  MethodReply once = [self, answered, reply](const MethodResult& result) {
    if (*answered) return;
    *answered = true;
    if (!reply) return;
    QTimer::singleShot(0, self ? static_cast<QObject*>(self.data()) : qApp,
                       [reply, result] { reply(result); });
  };
  QTimer::singleShot(0, this, [this, id, method, argument, once] {
    Window* w = find(id);
    if (!w) return once(MethodResult::failure(QStringLiteral("no window with ID %1").arg(id)));
    if (!w->handler) {
      return once(MethodResult::failure(QStringLiteral("no handler for ") + method));
    }
    MethodHandler handler = w->handler;  // the handler may replace itself
    try {
      handler(method, argument, once);
    } catch (const std::exception& e) {
      once(MethodResult::failure(QString::fromUtf8(e.what())));
    }
  });
}

void WindowHost::onClosed(int id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  Window w = it.value();
  windows_.erase(it);
  // Owned windows go with their owner.
  for (int child : subWindowIds()) {
    const Window* c = find(child);
    if (c && c->owner == id) {
      windows_[child].preventClose = false;
      close(child);
    }
  }
  // Widgets first, then the engine that fed them.
  destroyWidgets(w);
  w.teardownScope = {};
  w.owned.reset();
  emit windowClosed(id);
}

}  // namespace mirvan
