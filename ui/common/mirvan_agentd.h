// The App's side of the agent daemon: the state directory both share, the
// remote-session marker the host side stamps while a controller is let in,
// and the activity monitor that tells a window when an AI assistant used the
// daemon lately. One per window engine, nothing shared between engines.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_rx.h"
#include "common/mv_timers.h"

namespace mirvan {

// The daemon's state directory: XDG_STATE_HOME when set and not empty, else
// HOME + "/.local/state" when HOME is set and not empty, else `tempDir`; then
// "/Mirvan". The App never creates it.
QString mvStateBase(const std::optional<QString>& xdgStateHome, const std::optional<QString>& home,
                    const QString& tempDir);
// The same from this process's environment.
std::optional<QString> mvStateBaseFromEnvironment();

class MirvanAgentd : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMonitorPeriodMs = 2000;
  static constexpr qint64 kActiveForMicros = 8'000'000;
  static inline const QString kSessionMarker = QStringLiteral("remote-session-active");
  static inline const QString kActivityMarker = QStringLiteral("agentd-activity");

  // The one of `engine` (any object standing for a window engine), made on first use
  // as its child.
  static MirvanAgentd& of(QObject* engine);

  explicit MirvanAgentd(QObject* parent = nullptr);
  ~MirvanAgentd() override;

  // Writes the current Unix time in whole seconds to the remote-session marker,
  // replacing the file's text. Never follows a symlink in the marker's place;
  // the file is the user's alone (0600). Failures, a missing directory among
  // them, are ignored.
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

  std::optional<QString> stateDir_;
  kit::TimerSource* timers_ = nullptr;
  std::function<qint64()> nowMicros_;
  kit::MvRx<bool> aiActive_{false};
  std::unique_ptr<kit::MvTimer> monitor_;
  QString lastBadMarker_;
};

}  // namespace mirvan
