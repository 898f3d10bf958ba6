#include "models/remote_control_core.h"

#include <QDebug>
#include <exception>

#include "generated/frb.h"

namespace mirvan {
namespace {

// The window's bindings. Without an initialised bridge the facade throws; the
// call is then dropped (reads answer the neutral value) and logged once.
class BindingsRemoteControlCore final : public RemoteControlCore {
 public:
  QString sessionGetKeyboardName(const QString& key) override {
    return guarded([&] { return FRB::sessionGetKeyboardName(key); }, QStringLiteral("legacy"));
  }
  void sessionSendMouse(const QString& key, const QString& json) override {
    guarded([&] { FRB::sessionSendMouse(key, json); });
  }
  void sessionInputKey(const QString& key, const QString& name, bool down, bool press, bool alt,
                       bool ctrl, bool shift, bool command) override {
    guarded([&] { FRB::sessionInputKey(key, name, down, press, alt, ctrl, shift, command); });
  }
  void sessionHandleToolkitRawKeyEvent(const QString& key, const QString& name, int platformCode,
                                       int positionCode, int lockModes, bool down) override {
    guarded([&] {
      FRB::sessionHandleToolkitRawKeyEvent(key, name, platformCode, positionCode, lockModes, down);
    });
  }
  void sessionEnterOrLeave(const QString& key, bool enter) override {
    guarded([&] { FRB::sessionEnterOrLeave(key, enter); });
  }
  void hostStopSystemKeyPropagate(bool stop) override {
    guarded([&] { FRB::hostStopSystemKeyPropagate(stop); });
  }
  std::optional<QString> sessionGetImageQuality(const QString& key) override {
    return guarded([&] { return FRB::sessionGetImageQuality(key); }, std::optional<QString>());
  }
  void sessionSetImageQuality(const QString& key, const QString& value) override {
    guarded([&] { FRB::sessionSetImageQuality(key, value); });
  }
  void sessionSetCustomImageQuality(const QString& key, int value) override {
    guarded([&] { FRB::sessionSetCustomImageQuality(key, value); });
  }
  QString mainGetLocalOption(const QString& key) override {
    return guarded([&] { return FRB::mainGetLocalOption(key); }, QString());
  }
  void mainSetLocalOption(const QString& key, const QString& value) override {
    guarded([&] { FRB::mainSetLocalOption(key, value); });
  }
  void sessionSetKeyboardMode(const QString& key, const QString& mode) override {
    guarded([&] { FRB::sessionSetKeyboardMode(key, mode); });
  }
  void sessionSwitchDisplay(const QString& key, int display) override {
    guarded([&] { FRB::sessionSwitchDisplay(key, display); });
  }
  QString sessionSupportedHwcodec(const QString& key) override {
    return guarded([&] { return FRB::sessionSupportedHwcodec(key); }, QString());
  }
  bool mainHasHwcodec() override {
    return guarded([&] { return FRB::mainHasHwcodec(); }, false);
  }
  void sessionChangePreferCodec(const QString& key) override {
    guarded([&] { FRB::sessionChangePreferCodec(key); });
  }
  void sessionGetCustomImageQuality(const QString& key, QObject* owner,
                                    std::function<void(std::optional<QList<int>>)> done) override {
    try {
      FRB::sessionGetCustomImageQuality(key).then(
          owner,
          [done](const std::optional<QList<qint32>>& v) {
            if (!v) return done(std::nullopt);
            done(QList<int>(v->begin(), v->end()));
          },
          [done](const core::CoreFailure&) { done(std::nullopt); });
    } catch (const std::exception& e) {
      logOnce(e.what());
      QMetaObject::invokeMethod(
          owner, [done] { done(std::nullopt); }, Qt::QueuedConnection);
    }
  }
  void sessionToggleOption(const QString& key, const QString& name) override {
    guarded([&] { FRB::sessionToggleOption(key, name); });
  }
  void sessionCtrlAltDel(const QString& key) override {
    guarded([&] { FRB::sessionCtrlAltDel(key); });
  }
  void sessionLockScreen(const QString& key) override {
    guarded([&] { FRB::sessionLockScreen(key); });
  }
  void sessionInputString(const QString& key, const QString& text) override {
    guarded([&] { FRB::sessionInputString(key, text); });
  }
  void sessionRestartRemoteDevice(const QString& key) override {
    guarded([&] { FRB::sessionRestartRemoteDevice(key); });
  }

 private:
  template <typename Fn, typename T>
  T guarded(Fn&& fn, T fallback) {
    try {
      return fn();
    } catch (const std::exception& e) {
      logOnce(e.what());
      return fallback;
    }
  }
  template <typename Fn>
  void guarded(Fn&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      logOnce(e.what());
    }
  }
  void logOnce(const char* what) {
    if (logged_) return;
    logged_ = true;
    qWarning().noquote() << "remote-control core call failed:" << what;
  }
  bool logged_ = false;
};

RemoteControlCore*& installed() {
  static RemoteControlCore* core = nullptr;
  return core;
}

}  // namespace

RemoteControlCore& remoteControlCore() {
  static BindingsRemoteControlCore bindings;
  RemoteControlCore* core = installed();
  return core ? *core : bindings;
}

void setRemoteControlCore(RemoteControlCore* core) { installed() = core; }

}  // namespace mirvan
