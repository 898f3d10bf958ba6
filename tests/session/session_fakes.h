#pragma once
// A recording core and a manual scheduler for session tests.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models/ffi.h"
#include "models/session_core.h"
#include "manual_session_clock.h"
#include "models/session_services.h"
#include "qt_test_app.h"

namespace mirvan::testing {

class FakeSessionCore : public SessionCore {
 public:
  QStringList calls;                          // "name(arg, arg)"
  std::map<QString, QString> sessionOptions;  // option name -> value (any key)
  std::map<QString, bool> toggles;
  std::map<QString, QString> mainOptions;
  QString defaultVideoDir;
  SessionStreamSink sink;  // the last started session's stream
  bool refuseStart = false;
  std::optional<bool> remember;
  bool refuseRecording = false;  // a start of session_record_screen throws

  // Frame fetches waiting for an answer, in order.
  struct PendingFetch {
    FrameBytes reuse;
    QPointer<QObject> owner;
    FrameReceiver* receiver;
    std::uint64_t ticket;
  };
  std::deque<PendingFetch> fetches;
  // Answers the oldest fetch with `length` bytes (filled into its buffer).
  void answerFetch(std::size_t length, std::uint8_t fill = 0x7f);
  int count(const QString& prefix) const;

  QString sessionAddSync(const QString& key, SessionConnType type) override;
  std::unique_ptr<SessionStreamHandle> sessionStart(const QString& key,
                                                    SessionStreamSink sink) override;
  void sessionClose(const QString& key) override;
  std::optional<QString> sessionGetOption(const QString& key, const QString& name) override;
  void sessionPeerOption(const QString& key, const QString& name, const QString& value) override;
  std::optional<bool> sessionGetToggleOption(const QString& key, const QString& name) override;
  bool sessionGetToggleOptionSync(const QString& key, const QString& name) override;
  void sessionSetCustomFps(const QString& key, int fps) override;
  void sessionRecordScreen(const QString& key, bool start, std::uint64_t width,
                           std::uint64_t height) override;
  void sessionRefresh(const QString& key) override;
  void sessionReconnect(const QString& key) override;
  std::optional<bool> sessionGetRemember(const QString& key) override;
  void sessionLogin(const QString& key, const QString& password, bool remember) override;
  void sessionSendTfaCode(const QString& key, const QString& code) override;
  void sessionOnSessionSelect(const QString& key, int userSessionId) override;
  void sessionRemoteUpdate(const QString& key, const QString& action) override;
  void startAudioService() override;
  void mainGetFrame(FrameBytes reuse, FrameReceiver& receiver, std::uint64_t ticket) override;
  QString mainGetOption(const QString& key) override;
  QString mainDefaultVideoSaveDirectory() override;
  void mainSetLocalOption(const QString& key, const QString& value) override;
  void mainLoadRecentPeers() override;
};

// Restores the process-wide session services and core after each test.
class SessionTestBase {
 public:
  SessionTestBase();
  ~SessionTestBase();
  FakeSessionCore core;
  ManualSchedule schedule;
  QStringList serviceCalls;  // names of service entries reached
  std::optional<MsgBoxRequest> lastMsgBox;
  // The offline wait's dialog while the session shows it.
  std::function<void()> offlineCancel;
  kit::MvRxPtr<int> offlineCountdown;
  kit::MvRxPtr<QString> offlineText;  // what the waiting dialog says
  std::function<void()> offlineClosed;
  bool canAskUserSession = true;

  // Sends one event (as JSON) through the session's stream.
  void send(FFI& ffi, const std::string& json) { ffi.onStreamEvent(json); }
};


}  // namespace mirvan::testing
