#pragma once
// The application's self-update state as the user interface sees it: the
// automatic checks, polling of the core's update state while someone
// watches, a manual check with its time limit, and the installation request
// with its watchdog. Every timer runs on an injected TimerSource.

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_timers.h"

namespace mirvan {

// The core calls and local options the model uses. A call that fails throws.
struct UpdaterCore {
  std::function<void(const QString& appVersion)> check;  // updater_check
  std::function<QString()> state;                         // updater_state (JSON text)
  std::function<void()> applyAndRestart;                  // updater_apply_and_restart
  std::function<QString(const QString&)> getLocalOption;
  std::function<void(const QString&, const QString&)> setLocalOption;
};

class UpdaterModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kFirstCheckMs = 5'000;
  static constexpr int kPeriodicCheckMs = 6 * 60 * 60 * 1000;
  static constexpr int kPollMs = 2'000;
  static constexpr int kManualCheckLimitMs = 20'000;
  static constexpr int kApplyDelayMs = 1'600;
  static constexpr int kApplyWatchdogMs = 45'000;
  static inline const QString kLastSeenVersionKey = "mirvan_last_seen_version";

  UpdaterModel(UpdaterCore core, kit::TimerSource& timers, QString appVersion = MIRVAN_VERSION,
               QObject* parent = nullptr);
  ~UpdaterModel() override;

  // Observable fields; `changed` fires after any of them changes.
  QString state() const { return state_; }
  QString version() const { return version_; }
  int progress() const { return progress_; }
  QString message() const { return message_; }
  QString checkStatus() const { return checkStatus_; }
  bool dismissed() const { return dismissed_; }
  bool applying() const { return applying_; }
  bool notInstalled() const { return notInstalled_; }
  QString justUpdatedVersion() const { return justUpdated_; }
  int watchers() const { return watchers_; }
  bool polling() const { return pollTimer_ != nullptr; }
  QString bannerSignature() const { return state_ + "|" + version_ + "|" + message_; }
  QString appVersion() const { return appVersion_; }

  void start();
  void watch();
  void unwatch();
  void beginPolling();
  void checkNow();
  void applyAndRestart();
  void dismiss();
  void dismissJustUpdated();
  void dispose();
  void applyPolledState(const QString& state, const QString& message,
                        std::optional<int> progress, std::optional<QString> version);

 signals:
  void changed();

 private:
  bool check();
  void refresh();
  void endApply(bool notInstalled);

  UpdaterCore core_;
  kit::TimerSource& timers_;
  QString appVersion_;

  QString state_ = "idle";
  QString version_;
  int progress_ = 0;
  QString message_;
  QString checkStatus_;
  bool dismissed_ = false;
  bool applying_ = false;
  bool notInstalled_ = false;
  QString justUpdated_;
  std::unique_ptr<kit::MvTimer> firstCheckTimer_;
  std::unique_ptr<kit::MvTimer> periodicTimer_;
  std::unique_ptr<kit::MvTimer> pollTimer_;
  std::unique_ptr<kit::MvTimer> manualTimer_;
  std::unique_ptr<kit::MvTimer> watchdogTimer_;
  std::unique_ptr<kit::MvTimer> applyDelayTimer_;
  bool seenApplying_ = false;
  QString dismissedSignature_;
  int watchers_ = 0;
};

// The window's global model, created and started on first use.
UpdaterModel* startDesktopUpdater(QObject* windowScope, const std::function<UpdaterCore()>& core,
                                  kit::TimerSource& timers);

// What the banner shows for a model state; empty title = nothing.
struct UpdateBannerContent {
  enum class Action { applyAndRestart, dismiss, checkNow, dismissJustUpdated };
  int icon = 0;
  QString title;     // translated
  QString subtitle;  // translated; empty for one-line banners
  QList<std::pair<QString, Action>> buttons;  // translated label, action
  bool isEmpty() const { return title.isEmpty(); }
};
UpdateBannerContent mvUpdateBannerContent(const UpdaterModel& m);
// The result lines of the settings row.
QStringList mvUpdateTileLines(const UpdaterModel& m);

}  // namespace mirvan
