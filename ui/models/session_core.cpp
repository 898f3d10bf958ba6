#include "models/session_core.h"

namespace mirvan {

namespace {

// Answers like a core that knows no session, until the window installs the
// bindings' core.
class DetachedCore final : public SessionCore {
 public:
  QString sessionAddSync(const QString&, SessionConnType) override { return {}; }
  std::unique_ptr<SessionStreamHandle> sessionStart(const QString&, SessionStreamSink) override {
    return nullptr;
  }
  void sessionClose(const QString&) override {}
  std::optional<QString> sessionGetOption(const QString&, const QString&) override {
    return std::nullopt;
  }
  void sessionPeerOption(const QString&, const QString&, const QString&) override {}
  std::optional<bool> sessionGetToggleOption(const QString&, const QString&) override {
    return std::nullopt;
  }
  bool sessionGetToggleOptionSync(const QString&, const QString&) override { return false; }
  void sessionSetCustomFps(const QString&, int) override {}
  void sessionRecordScreen(const QString&, bool, std::uint64_t, std::uint64_t) override {}
  void sessionRefresh(const QString&) override {}
  void mainGetFrame(FrameBytes, std::function<void(FrameBytes)>) override {}
  QString mainGetOption(const QString&) override { return {}; }
  QString mainDefaultVideoSaveDirectory() override { return {}; }
  void mainSetLocalOption(const QString&, const QString&) override {}
  void mainLoadRecentPeers() override {}
};

SessionCore*& installedCore() {
  static SessionCore* core = nullptr;
  return core;
}

}  // namespace

SessionCore& sessionCore() {
  static DetachedCore detached;
  SessionCore* core = installedCore();
  return core ? *core : detached;
}

void setSessionCore(SessionCore* core) { installedCore() = core; }

}  // namespace mirvan
