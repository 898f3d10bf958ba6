// The App's side of the agent daemon, one per window engine with nothing shared
// between engines: finds the program in the bundle, starts it detached for the
// local broker with the token it shares with its callers, stops it, starts it once
// in management mode to enroll this machine, stamps the remote-session marker the
// host side keeps while a controller is let in, and watches the daemon's activity
// marker so a window can show that an AI assistant used the daemon lately.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/mv_rx.h"
#include "common/mv_timers.h"
#include "models/ai/agentd_caller.h"

class QProcess;

namespace mirvan {

class MvAiStores;
class WindowEngine;

inline constexpr const char* kAgentdTokenKey = "mirvan-ai-agentd-token";
inline constexpr const char* kAgentdInstallTokenKey = "mirvan-ai-agentd-install-token";
inline constexpr const char* kRmmEnrolledKey = "mirvan-rmm-enrolled";
inline constexpr const char* kRmmDeviceTokenFile = "mirvan-rmm-device-token.txt";
inline constexpr const char* kRmmEnrollErrorFile = "mirvan-rmm-enroll.err";
inline constexpr int kEnrollLimitMs = 45'000;
inline constexpr int kEnrollCheckMs = 200;
// How the daemon ends when another socket holds its port (it never serves then).
inline constexpr int kAgentdExitPortInUse = 3;

// The daemon's state directory: XDG_STATE_HOME when set and not empty, else
// HOME + "/.local/state" when HOME is set and not empty, else `tempDir`; then
// "/Mirvan". Used through MvStateFolder, which makes it when missing.
QString mvStateBase(const std::optional<QString>& xdgStateHome, const std::optional<QString>& home,
                    const QString& tempDir);
// The same from this process's environment.
std::optional<QString> mvStateBaseFromEnvironment();

// The first existing zolta-agentd, then mirvan-agentd, in `dir`, dir/agentd,
// dir/../Resources and dir/../libexec; empty when there is none.
QString mvFindAgentdExecutable(const QString& dir);

// Whether process `pid` still runs (an exited process nobody reaped does not).
bool mvProcessRunning(qint64 pid);

enum class MvRmmAutostart { off, healthy, enrolledButNoAutostart };

class MirvanAgentd : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMonitorPeriodMs = 2000;
  static constexpr int kExitLimitMs = 5000;
  static constexpr qint64 kActiveForMicros = 8'000'000;
  static inline const QString kSessionMarker = QStringLiteral("remote-session-active");
  static inline const QString kActivityMarker = QStringLiteral("agentd-activity");

  // What launching needs beyond the window's AI stores.
  struct LaunchOptions {
    QString programDir;             // where the App's executable lies (default: its folder)
    int port = kLocalAgentdPort;    // the daemon's loopback port
    std::function<QString()> myId;  // main_get_my_id; empty when the core fails
    // A fresh fetch of the fleet key before a launch; calls back when done.
    std::function<void(std::function<void()>)> refreshFleetKey;
  };

  // The one of `engine` (any object standing for a window engine), made on first use
  // as its child.
  static MirvanAgentd& of(QObject* engine);

  explicit MirvanAgentd(QObject* parent = nullptr);
  ~MirvanAgentd() override;

  // Launching, tokens and enrollment read the window's options and secrets; a window
  // that never gets its stores only stamps and watches the markers.
  void setStores(std::shared_ptr<MvAiStores> stores, LaunchOptions options);

  // ---- launch
  // Launches the daemon unless this engine already did or the broker is disabled;
  // starts the activity monitor first. Several calls while one waits for the fleet
  // key make one daemon. `done` runs once this call's part is over. The daemon is
  // this launcher's child: only it is ever signalled, and its end is heard. One
  // that ends because another program holds its port is reported and forgotten, so
  // that a later start tries again.
  void startIfEnabled(std::function<void()> done = {});
  // Ends the launched daemon and the activity monitor; a restart still waiting for
  // the old daemon to exit is dropped (its callers are answered).
  void stop();
  // Ends the daemon, waits until it has exited (it holds the port the next one
  // needs) and starts a new one with the arguments stored by then. Restarts that
  // come while one waits join it: one daemon follows, with the latest values.
  void restart(std::function<void()> done = {});
  // True while a restart waits for the old daemon to exit.
  bool restarting() const { return exiting_ != nullptr; }

  bool launched() const { return pid_ > 0; }
  int port() const { return options_.port; }
  qint64 pid() const { return pid_; }
  QString localAgentdToken();
  // The fleet key, else the configured token, else this machine's install token.
  QString tokenChoice();
  // What a peer's daemon is called with: the fleet key, or nothing. This machine's
  // own token opens no other machine's daemon, and no peer may learn it.
  QString peerToken();
  // The arguments of a launch, in order.
  QStringList launchArguments();

  // ---- management mode
  // True once the agent wrote its device token after this start and still runs;
  // false when it exits first, or after 45 s.
  void enrollRmm(const QString& enrollToken, const QString& serverId, const QString& uuid,
                 std::function<void(bool)> done);
  bool unenrollRmm();
  bool rmmEnrolled();
  // The autostart entry always counts as present here, so an enrolled machine is
  // healthy.
  MvRmmAutostart rmmAutostartState() {
    return rmmEnrolled() ? MvRmmAutostart::healthy : MvRmmAutostart::off;
  }
  // No repair exists on this platform.
  void repairRmmAutostart(std::function<void(bool)> done) { done(false); }

  // ---- markers
  // Writes the current Unix time in whole seconds to the remote-session marker,
  // replacing the file's text. The state directory is made when missing and
  // refused (with a warning) when it is not this user's (MvStateFolder); never
  // follows a symlink in the marker's place; the file is the user's alone (0600).
  // Other failures are ignored.
  void touchSessionMarker();

  // True while the daemon's activity marker is at most 8 seconds old.
  kit::MvRx<bool>& aiActive() { return aiActive_; }
  // Every 2 seconds reads the activity marker; a second start does nothing.
  void startActivityMonitor();
  void stopActivityMonitor();
  bool activityMonitorRunning() const { return monitor_ != nullptr; }
  // One reading of the marker (what each monitor tick does).
  void checkActivity();

  // Whether a marker's text is a whole number of seconds at most 8 s before
  // `nowMicros` (a time in the future counts as fresh).
  static bool markerFresh(const QString& text, qint64 nowMicros);

  // Seams: the state directory (default: from the environment), the timers and
  // the clock in microseconds since the epoch (default: the system's).
  void setStateDir(std::optional<QString> dir) { stateDir_ = std::move(dir); }
  const std::optional<QString>& stateDir() const { return stateDir_; }
  void setTimers(kit::TimerSource* timers) { timers_ = timers; }
  void setClock(std::function<qint64()> nowMicros) { nowMicros_ = std::move(nowMicros); }

 private:
  kit::TimerSource& timers() const { return timers_ ? *timers_ : kit::TimerSource::system(); }
  void launch();
  bool brokerEnabled() const;
  void terminate();
  void ended(QProcess* process, int exitCode, bool normalExit);
  void endExitWatch();
  void finishRestart();
  // Logs why the state directory was refused, once per reason.
  void reportRefusal(const QString& why);

  friend void mvApplyHostAiDiagnostics(MirvanAgentd&, bool, std::function<void(const QString&)>);
  std::shared_ptr<MvAiStores> stores_;
  LaunchOptions options_;
  qint64 pid_ = 0;
  QProcess* process_ = nullptr;  // the launched daemon, while it runs
  std::optional<QString> launchToken_;
  bool waitingForKey_ = false;
  std::vector<std::function<void()>> waiters_;
  std::vector<std::function<void()>> restartWaiters_;
  QProcess* exiting_ = nullptr;  // the old daemon a restart waits for
  std::unique_ptr<kit::MvTimer> exitLimit_;

  std::optional<QString> stateDir_;
  kit::TimerSource* timers_ = nullptr;
  std::function<qint64()> nowMicros_;
  kit::MvRx<bool> aiActive_{false};
  std::unique_ptr<kit::MvTimer> monitor_;
  QString lastBadMarker_;
  QString lastRefusal_;
};

// The engine's daemon side, on the engine's clock.
MirvanAgentd& mvAgentdOf(WindowEngine& engine);

// Stores the host-diagnostics switch, then restarts the daemon so that
// --no-diagnostics follows it. A failed write restarts nothing; `done` gets the
// write's error, or the empty text once the restart is over.
void mvApplyHostAiDiagnostics(MirvanAgentd& agentd, bool on,
                              std::function<void(const QString& error)> done = {});

}  // namespace mirvan
