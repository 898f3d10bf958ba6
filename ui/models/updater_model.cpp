#include "models/updater_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <exception>

#include "common/kit_text.h"

namespace mirvan {

using kit::mvKitTr;

namespace {

QString errorText(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return "unknown error";
  }
}

const QStringList kResultStates = {"up_to_date", "available", "downloading", "ready_to_apply",
                                   "error"};

}  // namespace

UpdaterModel::UpdaterModel(UpdaterCore core, kit::TimerSource& timers, QString appVersion,
                           QObject* parent)
    : QObject(parent), core_(std::move(core)), timers_(timers), appVersion_(std::move(appVersion)) {}

UpdaterModel::~UpdaterModel() { dispose(); }

void UpdaterModel::start() {
  try {
    const QString last = core_.getLocalOption ? core_.getLocalOption(kLastSeenVersionKey) : "";
    if (!last.isEmpty() && last != appVersion_) justUpdated_ = appVersion_;
    if (last != appVersion_ && core_.setLocalOption)
      core_.setLocalOption(kLastSeenVersionKey, appVersion_);
  } catch (...) {
    qDebug().noquote() << "updater version probe: " + errorText(std::current_exception());
  }
  emit changed();
  firstCheckTimer_ = timers_.singleShot(kFirstCheckMs, [this] { check(); });
  periodicTimer_ = timers_.periodic(kPeriodicCheckMs, [this] { check(); });
}

bool UpdaterModel::check() {
  try {
    if (!core_.check) throw std::runtime_error("no core");
    core_.check(appVersion_);
    return true;
  } catch (...) {
    qDebug().noquote() << "updater check failed: " + errorText(std::current_exception());
    return false;
  }
}

void UpdaterModel::watch() {
  if (++watchers_ == 1) {
    refresh();
    beginPolling();
  }
}

void UpdaterModel::unwatch() {
  if (watchers_ == 0) return;
  if (--watchers_ == 0) pollTimer_.reset();
}

void UpdaterModel::beginPolling() {
  if (pollTimer_) return;
  pollTimer_ = timers_.periodic(kPollMs, [this] { refresh(); });
}

void UpdaterModel::refresh() {
  try {
    if (!core_.state) throw std::runtime_error("no core");
    const QByteArray raw = core_.state().toUtf8();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &err);
    if (err.error != QJsonParseError::NoError) throw std::runtime_error(err.errorString().toStdString());
    if (!doc.isObject()) throw std::runtime_error("not an object");
    const QJsonObject o = doc.object();
    const QString state = o.value("state").isString() ? o.value("state").toString() : "idle";
    const QString message = o.value("message").toString();
    std::optional<int> pct;
    if (o.value("pct").isDouble()) pct = static_cast<int>(o.value("pct").toDouble());
    std::optional<QString> version;
    if (o.value("version").isString()) version = o.value("version").toString();
    applyPolledState(state, message, pct, version);
  } catch (...) {
    qDebug().noquote() << "updater state parse: " + errorText(std::current_exception());
  }
}

void UpdaterModel::applyPolledState(const QString& state, const QString& message,
                                    std::optional<int> progress, std::optional<QString> version) {
  state_ = state;
  if (version && !version->isEmpty()) version_ = *version;
  if (progress) progress_ = *progress;
  message_ = message;

  if (applying_) {
    if (state == "applying") {
      seenApplying_ = true;
      watchdogTimer_.reset();
    } else if (state == "error") {
      endApply(false);
    } else if (seenApplying_) {
      // The core went back without restarting the application.
      endApply(true);
    }
  }
  if (checkStatus_ == "checking" && kResultStates.contains(state)) {
    manualTimer_.reset();
    checkStatus_ = "done";
  }
  dismissed_ = !dismissedSignature_.isEmpty() && dismissedSignature_ == bannerSignature();
  emit changed();
}

void UpdaterModel::endApply(bool notInstalled) {
  watchdogTimer_.reset();
  seenApplying_ = false;
  applying_ = false;
  notInstalled_ = notInstalled;
}

void UpdaterModel::checkNow() {
  if (checkStatus_ == "checking") return;
  message_.clear();
  dismissed_ = false;
  dismissedSignature_.clear();
  checkStatus_ = "checking";
  manualTimer_ = timers_.singleShot(kManualCheckLimitMs, [this] {
    if (checkStatus_ == "checking") {
      checkStatus_ = "timed_out";
      emit changed();
    }
  });
  if (!check()) {
    manualTimer_.reset();
    checkStatus_ = "timed_out";
  }
  emit changed();
}

void UpdaterModel::applyAndRestart() {
  if (applying_) return;
  notInstalled_ = false;
  seenApplying_ = false;
  applying_ = true;
  watchdogTimer_ = timers_.singleShot(kApplyWatchdogMs, [this] {
    if (applying_) {
      endApply(true);
      emit changed();
    }
  });
  // The delay lets the banner show "Installing update" before the window goes.
  applyDelayTimer_ = timers_.singleShot(kApplyDelayMs, [this] {
    try {
      if (!core_.applyAndRestart) throw std::runtime_error("no core");
      core_.applyAndRestart();
    } catch (...) {
      qDebug().noquote() << "updater apply failed: " + errorText(std::current_exception());
      endApply(true);
      emit changed();
    }
  });
  emit changed();
}

void UpdaterModel::dismiss() {
  dismissedSignature_ = bannerSignature();
  dismissed_ = true;
  notInstalled_ = false;
  if (checkStatus_ != "checking") checkStatus_.clear();
  emit changed();
}

void UpdaterModel::dismissJustUpdated() {
  justUpdated_.clear();
  emit changed();
}

void UpdaterModel::dispose() {
  firstCheckTimer_.reset();
  periodicTimer_.reset();
  pollTimer_.reset();
  manualTimer_.reset();
  watchdogTimer_.reset();
}

UpdaterModel* startDesktopUpdater(QObject* windowScope, const std::function<UpdaterCore()>& core,
                                  kit::TimerSource& timers) {
  if (auto* existing = windowScope->findChild<UpdaterModel*>("mvUpdaterModel",
                                                            Qt::FindDirectChildrenOnly))
    return existing;
  auto* m = new UpdaterModel(core(), timers, MIRVAN_VERSION, windowScope);
  m->setObjectName("mvUpdaterModel");
  m->start();
  return m;
}

// ---------------------------------------------------------------- texts

namespace {
QString couldNotCheck() {
  return mvKitTr(
      "Could not check for updates. Checks are skipped while someone is connected to this "
      "computer.");
}
QString notReported() {
  return mvKitTr(
      "The reason was not reported. Try again, or download the latest version from the website.");
}
QString downloading(const UpdaterModel& m) {
  return mvKitTr("Downloading update") + " " + m.version() + " · " +
         QString::number(m.progress()) + "%";
}
}  // namespace

UpdateBannerContent mvUpdateBannerContent(const UpdaterModel& m) {
  using A = UpdateBannerContent::Action;
  UpdateBannerContent c;
  if (m.applying()) {
    c.icon = 0xE637;
    c.title = mvKitTr("Installing update") + " " + m.version();
    c.subtitle = mvKitTr("The window will close and reopen by itself. Usually 10-20 seconds.");
    return c;
  }
  if (m.notInstalled()) {
    c.icon = 0xE238;
    c.title = mvKitTr("The update did not install");
    c.subtitle = mvKitTr(
        "Nothing was changed. Try again, or download the latest version from the website.");
    c.buttons = {{mvKitTr("Try again"), A::applyAndRestart}, {mvKitTr("Close"), A::dismiss}};
    return c;
  }
  if (!m.dismissed()) {
    const QString s = m.state();
    const bool manual = m.checkStatus() == "checking" || m.checkStatus() == "done";
    if (s == "downloading") {
      c.icon = 0xE204;
      c.title = downloading(m);
    } else if (s == "ready_to_apply") {
      c.icon = 0xE636;
      c.title = mvKitTr("Update ready") + " · " + m.version();
      c.buttons = {{mvKitTr("Restart now"), A::applyAndRestart}, {mvKitTr("Later"), A::dismiss}};
    } else if (s == "available") {
      c.icon = 0xE636;
      c.title = mvKitTr("Update available") + " · " + m.version();
      c.buttons = {{mvKitTr("Later"), A::dismiss}};
    } else if (s == "error") {
      c.icon = 0xE238;
      c.title = mvKitTr("Update failed");
      c.subtitle = m.message().isEmpty() ? notReported() : m.message();
      c.buttons = {{mvKitTr("Try again"), A::checkNow}, {mvKitTr("Close"), A::dismiss}};
    } else if (s == "checking") {
      if (manual) {
        c.icon = 0xE62F;
        c.title = mvKitTr("Checking for updates…");
      }
    } else if (s == "up_to_date") {
      if (manual) {
        c.icon = 0xE15A;
        c.title = mvKitTr("You are on the latest version");
        c.buttons = {{mvKitTr("Close"), A::dismiss}};
      }
    } else if (m.checkStatus() == "timed_out") {
      c.icon = 0xE30B;
      c.title = couldNotCheck();
      c.buttons = {{mvKitTr("Close"), A::dismiss}};
    }
    if (!c.isEmpty()) return c;
  }
  if (!m.justUpdatedVersion().isEmpty()) {
    c.icon = 0xE15A;
    c.title = mvKitTr("Updated to") + " " + m.justUpdatedVersion();
    c.buttons = {{mvKitTr("Close"), A::dismissJustUpdated}};
  }
  return c;
}

QStringList mvUpdateTileLines(const UpdaterModel& m) {
  const QString status = m.checkStatus();
  if (status.isEmpty())
    return {mvKitTr("Ask the update server whether a newer signed version exists.")};
  if (status == "checking") return {mvKitTr("Checking for updates…")};
  if (status == "timed_out") return {couldNotCheck()};
  const QString s = m.state();
  if (s == "up_to_date") return {mvKitTr("You are on the latest version")};
  if (s == "available") return {mvKitTr("Update available") + " · " + m.version()};
  if (s == "downloading") return {downloading(m)};
  if (s == "ready_to_apply") return {mvKitTr("Update ready") + " · " + m.version()};
  if (s == "error")
    return {mvKitTr("Update failed"), m.message().isEmpty() ? notReported() : m.message()};
  return {couldNotCheck()};
}

}  // namespace mirvan
