#include "models/remote_control_core.h"

namespace mirvan {
namespace {

// Answers like a core that knows no session.
class DetachedRemoteControlCore final : public RemoteControlCore {
 public:
  QString sessionGetKeyboardName(const QString&) override { return QStringLiteral("legacy"); }
  void sessionSendMouse(const QString&, const QString&) override {}
  void sessionInputKey(const QString&, const QString&, bool, bool, bool, bool, bool,
                       bool) override {}
  void sessionHandleToolkitRawKeyEvent(const QString&, const QString&, int, int, int,
                                       bool) override {}
  void sessionEnterOrLeave(const QString&, bool) override {}
  void hostStopSystemKeyPropagate(bool) override {}
  std::optional<QString> sessionGetImageQuality(const QString&) override { return std::nullopt; }
  void sessionSetImageQuality(const QString&, const QString&) override {}
  void sessionSetCustomImageQuality(const QString&, int) override {}
  QString mainGetLocalOption(const QString&) override { return {}; }
  void mainSetLocalOption(const QString&, const QString&) override {}
};

RemoteControlCore*& installed() {
  static RemoteControlCore* core = nullptr;
  return core;
}

}  // namespace

RemoteControlCore& remoteControlCore() {
  static DetachedRemoteControlCore detached;
  RemoteControlCore* core = installed();
  return core ? *core : detached;
}

void setRemoteControlCore(RemoteControlCore* core) { installed() = core; }

}  // namespace mirvan
