#include "utils/multi_window_manager.h"

#include <QDebug>
#include <QJsonDocument>
#include <QPointer>
#include <memory>

namespace mirvan {

namespace {

QString toJsonText(const QJsonObject& object) {
  return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject rectJson(const QRect& r) {
  return {
      {"l", r.left()}, {"t", r.top()}, {"r", r.left() + r.width()}, {"b", r.top() + r.height()}};
}

const char* titleFor(WindowType type) {
  switch (type) {
    case WindowType::remoteDesktop:
      return "Mirvan - remote desktop";
    case WindowType::fileTransfer:
      return "Mirvan - file transfer";
    case WindowType::portForward:
      return "Zolta - port forward";
    default:
      return "Mirvan";
  }
}

}  // namespace

WindowType windowTypeFromIndex(qint64 index) {
  switch (index) {
    case 0:
      return WindowType::main;
    case 1:
      return WindowType::remoteDesktop;
    case 2:
      return WindowType::fileTransfer;
    case 3:
      return WindowType::portForward;
    default:
      return WindowType::unknown;
  }
}

MirvanMultiWindowManager::MirvanMultiWindowManager(WindowHost& host,
                                                   std::function<int()> ownWindowId,
                                                   QObject* parent)
    : QObject(parent), host_(host), ownWindowId_(std::move(ownWindowId)) {}

QList<QWidget*> MirvanMultiWindowManager::otherWindows() const {
  QList<int> ids = host_.subWindowIds();
  ids.prepend(0);
  const int own = ownWindowId_ ? ownWindowId_() : 0;
  QList<QWidget*> out;
  for (int id : std::as_const(ids))
    if (QWidget* w = id != own ? host_.window(id) : nullptr) out << w;
  return out;
}

void MirvanMultiWindowManager::prune(PeerWindows& byPeer, std::optional<int>& stored) {
  const QList<int> live = host_.subWindowIds();
  for (auto it = byPeer.begin(); it != byPeer.end();) {
    it = live.contains(it.value()) ? std::next(it) : byPeer.erase(it);
  }
  if (stored && !live.contains(*stored)) stored.reset();
}

QRect MirvanMultiWindowManager::frameFor(double share) const {
  QRect frame(0, 0, 1280, 720);
  const int own = ownWindowId_ ? ownWindowId_() : 0;
  if (const std::optional<ScreenInfo> screen = host_.screenInfo(own)) {
    const QRect visible = screen->visibleFrame;
    frame = QRect(0, 0, static_cast<int>(visible.width() * share),
                  static_cast<int>(visible.height() * share));
    frame.moveCenter(visible.center());
  }
  return frame;
}

void MirvanMultiWindowManager::openSession(WindowType type, const QString& peerId,
                                           const QJsonObject& argument, PeerWindows& byPeer,
                                           std::optional<int>& stored, OpenDone done) {
  auto finish = [done](const OpenResult& r) {
    if (done) done(r);
  };
  prune(byPeer, stored);
  if (auto it = byPeer.constFind(peerId); it != byPeer.constEnd()) {
    const int id = it.value();
    host_.show(id);
    host_.focus(id);
    stored = id;
    return finish({true, id, {}});
  }
  const int id = host_.createWindow(toJsonText(argument));
  if (id < 0 || !host_.hasWindow(id)) return finish({false, -1, "the window could not be created"});
  switch (type) {
    case WindowType::remoteDesktop:
      host_.setFrame(id, frameFor(0.85));
      break;
    case WindowType::fileTransfer:
      host_.setFrame(id, frameFor(0.75));
      break;
    default:
      host_.setFrame(id, QRect(0, 0, 1280, 720));
      host_.center(id);
      break;
  }
  const QString title = QString::fromLatin1(titleFor(type));
  host_.setTitle(id, translateTitle_ ? translateTitle_(title) : title);
  if (type == WindowType::fileTransfer) {
    const int own = ownWindowId_ ? ownWindowId_() : 0;
    if (own > 0) host_.setOwner(id, own);  // a failure is of no consequence
  }
  host_.show(id);
  registerActiveWindow(id);
  byPeer.insert(peerId, id);
  stored = id;
  if (type == WindowType::fileTransfer) host_.focus(id);
  finish({true, id, {}});
}

void MirvanMultiWindowManager::newRemoteDesktop(const QString& peerId, OpenDone done) {
  openSession(WindowType::remoteDesktop, peerId, {{"type", 1}, {"id", peerId}},
              remoteDesktopByPeer_, remoteDesktop_, std::move(done));
}

void MirvanMultiWindowManager::newFileTransfer(const QString& peerId, OpenDone done) {
  openSession(WindowType::fileTransfer, peerId, {{"type", 2}, {"id", peerId}}, fileTransferByPeer_,
              fileTransfer_, std::move(done));
}

void MirvanMultiWindowManager::newPortForward(const QString& peerId, bool isRdp, OpenDone done) {
  // An RDP tunnel and a plain one to the same peer are different windows.
  const QString key = isRdp ? peerId + QStringLiteral("\x01rdp") : peerId;
  openSession(WindowType::portForward, key, {{"type", 3}, {"id", peerId}, {"isRDP", isRdp}},
              portForwardByPeer_, portForward_, std::move(done));
}

void MirvanMultiWindowManager::call(WindowType type, const QString& method,
                                    const QJsonValue& argument,
                                    std::function<void(std::optional<MethodResult>)> reply) {
  std::optional<int> target;
  switch (type) {
    case WindowType::main:
      target = 0;
      break;
    case WindowType::remoteDesktop:
      target = remoteDesktop_;
      break;
    case WindowType::fileTransfer:
      target = fileTransfer_;
      break;
    case WindowType::portForward:
      target = portForward_;
      break;
    case WindowType::unknown:
      break;
  }
  if (!target) {
    if (reply) reply(std::nullopt);
    return;
  }
  host_.invokeMethod(*target, method, argument, [reply](const MethodResult& r) {
    if (reply) reply(r);
  });
}

void MirvanMultiWindowManager::closeFileTransferWindows() {
  for (int id : fileTransferByPeer_) {
    host_.setPreventClose(id, false);
    host_.close(id);  // a failure changes nothing here
  }
  fileTransferByPeer_.clear();
}

void MirvanMultiWindowManager::registerActiveWindow(int windowId) {
  if (!active_.contains(windowId)) active_.append(windowId);
  const auto listeners = listeners_;
  for (const auto& listener : listeners) listener();
}

void MirvanMultiWindowManager::unregisterActiveWindow() {
  active_.removeAll(0);
  const auto listeners = listeners_;
  for (const auto& listener : listeners) listener();
}

void MirvanMultiWindowManager::addActiveWindowListener(std::function<void()> listener) {
  listeners_.append(std::move(listener));
}

void SessionWindowSession::attach(EndAction action) {
  action_ = std::move(action);
  running_ = false;
  finished_ = false;
}

void SessionWindowSession::end(std::function<void()> done) {
  if (!action_ || finished_) {
    if (done) done();
    return;
  }
  if (done) waiters_.append(std::move(done));
  if (running_) return;
  running_ = true;
  auto complete = std::make_shared<bool>(false);
  auto finish = [this, complete](const QString& error) {
    if (*complete) return;
    *complete = true;
    if (!error.isEmpty()) {
      qDebug().noquote() << "session window: ending the session failed: " + error;
    }
    finished_ = true;
    const auto waiters = std::exchange(waiters_, {});
    for (const auto& w : waiters) w();
  };
  try {
    action_(finish);
  } catch (const std::exception& e) {
    finish(QString::fromUtf8(e.what()));
  }
}

void closeSessionWindow(WindowHost& host, int windowId, SessionWindowSession& session,
                        std::function<void()> hide, const MvDelay& delay,
                        std::function<void()> done) {
  QPointer<WindowHost> hostGuard(&host);
  auto proceeded = std::make_shared<bool>(false);
  auto proceed = [hostGuard, windowId, hide, done, proceeded] {
    if (*proceeded) return;
    *proceeded = true;
    try {
      if (hide) hide();
    } catch (const std::exception& e) {
      qDebug().noquote() << "closeSessionWindow: hide failed: " + QString::fromUtf8(e.what());
    }
    if (hostGuard) {
      hostGuard->setPreventClose(windowId, false);
      hostGuard->close(windowId);
    }
    if (done) done();
  };
  if (delay) delay(2000, &host, proceed);
  session.end(proceed);
}

void installSubWindowEventDispatch(WindowHost& host, int windowId) {
  host.setMethodHandler(windowId, [](const QString& method, const QJsonValue&, MethodReply reply) {
    reply(MethodResult::failure(QStringLiteral("session sub-window: no handler for ") + method));
  });
}

QString windowInfoJson(const std::optional<ScreenInfo>& screen) {
  if (!screen) return QString();
  return toJsonText({{"frame", rectJson(screen->frame)},
                     {"visibleFrame", rectJson(screen->visibleFrame)},
                     {"scaleFactor", screen->scaleFactor}});
}

void installMainWindowMethodHandler(WindowHost& host) {
  QPointer<WindowHost> guard(&host);
  host.setMethodHandler(0, [guard](const QString& method, const QJsonValue&, MethodReply reply) {
    if (method == QLatin1String("get_window_info")) {
      reply(MethodResult::success(guard ? windowInfoJson(guard->screenInfo(0)) : QString()));
      return;
    }
    reply(MethodResult::failure(QStringLiteral("main window: no handler for ") + method));
  });
}

}  // namespace mirvan
