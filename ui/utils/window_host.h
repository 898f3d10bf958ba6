// The App's multi-window layer on Qt. Every top-level window of the process is a
// host window with an integer ID (0 is the main window); sub-windows are created
// from an argument JSON and started by the process's window entry with the
// arguments ("multi_window", ID, argument JSON), each with its own engine. All
// windows share the process's UI thread. Windows talk to each other only through
// named methods with a JSON argument, answered asynchronously.
#pragma once

#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace mirvan {

struct MethodResult {
  bool ok = true;
  QJsonValue value;  // the answer when ok
  QString error;     // the failure when !ok

  static MethodResult success(const QJsonValue& v = {}) { return {true, v, {}}; }
  static MethodResult failure(const QString& e) { return {false, {}, e}; }
};
using MethodReply = std::function<void(const MethodResult&)>;
// Answers one method call; must call `reply` exactly once (now or later).
using MethodHandler =
    std::function<void(const QString& method, const QJsonValue& argument, MethodReply reply)>;

// The screen that holds a window: its whole frame, the part free of system bars,
// and its scale factor.
struct ScreenInfo {
  QRect frame;
  QRect visibleFrame;
  double scaleFactor = 1.0;
};

class WindowHost : public QObject {
  Q_OBJECT
 public:
  // Starts the engine of a new sub-window from its entry arguments.
  using Entry = std::function<void(const QStringList& args)>;

  explicit WindowHost(QObject* parent = nullptr);
  ~WindowHost() override;

  void setEntry(Entry entry) { entry_ = std::move(entry); }

  // Makes an empty host window with the given ID (0 for the main window) and returns
  // it; the engine puts its content in with setContent. Fails (nullptr) when the ID
  // is taken.
  QWidget* addWindow(int id);

  // Creates a sub-window for `argumentJson` (hidden) and returns its new ID; its
  // engine is started through the entry on the next turn of the event loop.
  int createWindow(const QString& argumentJson);

  // The engine's root widget and, optionally, the engine itself, which lives until
  // the window closes (after the window's widgets are gone).
  bool setContent(int id, QWidget* content);
  bool keepAlive(int id, std::shared_ptr<void> owned);
  // Held while the window's widgets are destroyed (when it closes, or with the
  // host), so that what they do as they go, such as ending their session, reaches
  // their own engine.
  using TeardownScope = std::function<std::shared_ptr<void>()>;
  bool setTeardownScope(int id, TeardownScope enter);

  // Window operations. Each returns false when no window has the ID.
  bool setFrame(int id, const QRect& frame);
  std::optional<QRect> frame(int id) const;
  bool center(int id);
  bool setTitle(int id, const QString& title);
  QString title(int id) const;
  // Keeps `id` above its owner and closes it with the owner.
  bool setOwner(int id, int ownerId);
  std::optional<int> owner(int id) const;
  bool show(int id);
  bool focus(int id);
  bool hide(int id);
  bool isVisible(int id) const;
  // Closes the window, unless close prevention is on: then closeRequested is emitted
  // and the window stays.
  bool close(int id);
  bool setPreventClose(int id, bool prevent);
  bool setFullScreen(int id, bool on);
  bool isFullScreen(int id) const;
  bool setMinimumSize(int id, const QSize& size);
  bool setFrameless(int id, bool frameless);

  std::optional<ScreenInfo> screenInfo(int id) const;

  // IDs of the live sub-windows (every window but the main one), ascending.
  QList<int> subWindowIds() const;
  bool hasWindow(int id) const { return windows_.contains(id); }
  QWidget* window(int id) const;
  // The argument JSON a sub-window was created with.
  QString argument(int id) const;

  // The method handler of a window (replacing any earlier one).
  bool setMethodHandler(int id, MethodHandler handler);

  // Calls `method` on window `id`; `reply` runs once on a later turn of the event
  // loop with the answer, or with a failure when the window or its handler is missing.
  void invokeMethod(int id, const QString& method, const QJsonValue& argument, MethodReply reply);

 signals:
  void windowCreated(int id);
  void windowClosed(int id);
  // The user (or close()) asked to close a window that prevents closing.
  void closeRequested(int id);

 private:
  class HostWindow;
  struct Window {
    QPointer<HostWindow> widget;
    std::shared_ptr<void> owned;
    TeardownScope teardownScope;
    MethodHandler handler;
    QString argument;
    std::optional<int> owner;
    bool preventClose = false;
  };

  Window* find(int id);
  const Window* find(int id) const;
  void onClosed(int id);
  static void destroyWidgets(Window& w);

  Entry entry_;
  QMap<int, Window> windows_;
  int nextId_ = 1;
};

}  // namespace mirvan
