#include "models/ai/mirvan_agentd.h"

#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <chrono>
#include <limits>

#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/fleet.h"
#include "models/ai/option_ledger.h"
#include "models/ai/state_folder.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

std::optional<QString> envValue(const char* name) {
  if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
  return qEnvironmentVariable(name);
}

qint64 systemMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

QString newInstallToken() {
  if (sodium_init() < 0) throw std::runtime_error("no secure random source");
  static const char hex[] = "0123456789abcdef";
  QString t;
  for (int i = 0; i < 32; ++i) t += QLatin1Char(hex[randombytes_uniform(16)]);
  return t;
}

}  // namespace

QString mvStateBase(const std::optional<QString>& xdgStateHome, const std::optional<QString>& home,
                    const QString& tempDir) {
  QString base;
  if (xdgStateHome && !xdgStateHome->isEmpty()) {
    base = *xdgStateHome;
  } else if (home && !home->isEmpty()) {
    base = *home + QStringLiteral("/.local/state");
  } else {
    base = tempDir;
  }
  return base + QStringLiteral("/Mirvan");
}

std::optional<QString> mvStateBaseFromEnvironment() {
  return mvStateBase(envValue("XDG_STATE_HOME"), envValue("HOME"), QDir::tempPath());
}

bool mvProcessRunning(qint64 pid) {
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A detached agent is nobody's child here; where no process reaps orphans, one
  // that exited stays a zombie that still answers kill(pid, 0).
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.read(512);
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) != "Z";
}

QString mvFindAgentdExecutable(const QString& dir) {
  for (const char* name : {"zolta-agentd", "mirvan-agentd"})
    for (const char* sub : {"", "/agentd", "/../Resources", "/../libexec"}) {
      const QString path = dir + QLatin1String(sub) + QLatin1Char('/') + QLatin1String(name);
      if (QFileInfo(path).isFile()) return path;
    }
  return {};
}

MirvanAgentd& MirvanAgentd::of(QObject* engine) {
  if (auto* existing = engine->findChild<MirvanAgentd*>(QString(), Qt::FindDirectChildrenOnly))
    return *existing;
  return *new MirvanAgentd(engine);
}

MirvanAgentd::MirvanAgentd(QObject* parent)
    : QObject(parent), stateDir_(mvStateBaseFromEnvironment()), nowMicros_(systemMicros) {}

MirvanAgentd::~MirvanAgentd() {
  endExitWatch();
  // The daemon ends with its launcher; it would end by itself a few seconds after the
  // App anyway. Its process is waited for, so nothing is left to signal later.
  for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
    process->disconnect(this);
    if (process->state() == QProcess::NotRunning) continue;
    process->terminate();
    if (!process->waitForFinished(1000)) {
      process->kill();
      process->waitForFinished(1000);
    }
  }
}

void MirvanAgentd::setStores(std::shared_ptr<MvAiStores> stores, LaunchOptions options) {
  stores_ = std::move(stores);
  options_ = std::move(options);
  if (options_.programDir.isEmpty()) options_.programDir = QCoreApplication::applicationDirPath();
}

bool MirvanAgentd::brokerEnabled() const {
  if (!stores_) return false;
  MvAiEnv& env = stores_->env();
  try {
    const QString v = env.ledger().read(env, QStringLiteral("mirvan-ai-broker-enabled"));
    return v.isEmpty() || v == QLatin1String("Y");
  } catch (...) {
    return true;
  }
}

QString MirvanAgentd::tokenChoice() {
  if (!stores_) return {};
  MvAiEnv& env = stores_->env();
  if (const auto fleet = MirvanAiFleetKey::cached(env)) return *fleet;
  const QString configured = env.secret(QString::fromLatin1(kAgentdTokenKey));
  if (!configured.isEmpty()) return configured;
  const QString install = env.secret(QString::fromLatin1(kAgentdInstallTokenKey));
  // Before the keychain answered, "none" only means "not read yet".
  if (!install.isEmpty() || !env.secretsReady()) return install;
  const QString fresh = newInstallToken();
  env.setSecret(QString::fromLatin1(kAgentdInstallTokenKey), fresh, [](const QString&) {});
  return fresh;
}

QString MirvanAgentd::localAgentdToken() { return launchToken_ ? *launchToken_ : tokenChoice(); }

QString MirvanAgentd::peerToken() {
  if (!stores_) return {};
  return MirvanAiFleetKey::cached(stores_->env()).value_or(QString());
}

QStringList MirvanAgentd::launchArguments() {
  if (!stores_) return {};
  MvAiEnv& env = stores_->env();
  QStringList args = {QStringLiteral("--port"), QString::number(options_.port),
                      QStringLiteral("--parent-pid"),
                      QString::number(QCoreApplication::applicationPid())};
  if (!aiHostDiagnosticsEnabled(env)) args << QStringLiteral("--no-diagnostics");
  if (aiExecAllowed(env)) args << QStringLiteral("--allow-exec");
  QString id;
  try {
    if (options_.myId) id = options_.myId();
  } catch (...) {
  }
  id = id.remove(QLatin1Char(' ')).trimmed();
  if (!id.isEmpty()) args << QStringLiteral("--server-id") << id;
  args << QStringLiteral("--cabinet-url") << env.cloudBase();
  return args;
}

void MirvanAgentd::startIfEnabled(std::function<void()> done) {
  // The daemon's token comes from the keychain: a launch waits until it was read.
  if (stores_ && !stores_->env().secretsReady()) {
    QPointer<MirvanAgentd> self(this);
    stores_->env().whenSecretsReady([self, done = std::move(done)]() mutable {
      if (self) self->startIfEnabled(std::move(done));
    });
    return;
  }
  if (launched() || !brokerEnabled()) {
    if (done) done();
    return;
  }
  startActivityMonitor();
  if (done) waiters_.push_back(std::move(done));
  // A second call while the first waits for the fleet key joins it.
  if (waitingForKey_) return;
  if (mvFindAgentdExecutable(options_.programDir).isEmpty()) {
    stores_->env().log(QStringLiteral(
        "MirvanAgentd: binary not bundled — skipping (controller role still works)"));
    for (auto& w : std::exchange(waiters_, {})) w();
    return;
  }
  waitingForKey_ = true;
  QPointer<MirvanAgentd> self(this);
  auto go = [self] {
    if (!self) return;
    self->waitingForKey_ = false;
    if (!self->launched()) self->launch();
    for (auto& w : std::exchange(self->waiters_, {})) w();
  };
  if (options_.refreshFleetKey) {
    options_.refreshFleetKey(go);
  } else {
    go();
  }
}

void MirvanAgentd::launch() {
  // A child rather than a detached process: its exit status tells that the port was
  // taken, and a signal reaches this process and never one that took its number later.
  auto* process = new QProcess(this);
  try {
    const QString program = mvFindAgentdExecutable(options_.programDir);
    const QString token = tokenChoice();
    process->setProgram(program);
    process->setArguments(launchArguments());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVAN_AGENTD_TOKEN"), token);
    process->setProcessEnvironment(environment);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted()) throw std::runtime_error(process->errorString().toStdString());
    connect(process, &QProcess::finished, this,
            [this, process](int exitCode, QProcess::ExitStatus status) {
              ended(process, exitCode, status == QProcess::NormalExit);
            });
    process_ = process;
    pid_ = process->processId();
    launchToken_ = token;
    stores_->env().log(
        QStringLiteral("MirvanAgentd: started %1 on 127.0.0.1:%2").arg(program).arg(options_.port));
  } catch (const std::exception& e) {
    delete process;
    process_ = nullptr;
    pid_ = 0;
    launchToken_.reset();
    stores_->env().log(QStringLiteral("MirvanAgentd: launch failed: ") +
                       QString::fromUtf8(e.what()));
  }
}

void MirvanAgentd::ended(QProcess* process, int exitCode, bool normalExit) {
  process->deleteLater();
  if (process == exiting_) {
    endExitWatch();
    return finishRestart();
  }
  if (process != process_) return;
  process_ = nullptr;
  if (!normalExit || exitCode != kAgentdExitPortInUse) return;
  // Whoever holds the port is not called; the next start tries again.
  pid_ = 0;
  launchToken_.reset();
  if (stores_) stores_->env().log(QStringLiteral("MirvanAgentd: ") + mvPortInUseText(port()));
}

void MirvanAgentd::terminate() {
  if (process_ && process_->state() != QProcess::NotRunning) process_->terminate();
  process_ = nullptr;
  pid_ = 0;
  launchToken_.reset();
  stopActivityMonitor();
}

void MirvanAgentd::stop() {
  terminate();
  if (!exiting_) return;
  endExitWatch();
  for (auto& w : std::exchange(restartWaiters_, {}))
    if (w) w();
}

void MirvanAgentd::restart(std::function<void()> done) {
  QProcess* old = process_ && process_->state() != QProcess::NotRunning ? process_ : nullptr;
  terminate();
  if (done) restartWaiters_.push_back(std::move(done));
  // A new daemon cannot bind the port while the old one still holds it: the start
  // follows the exit and reads the arguments stored by then.
  if (!old) {
    if (!exiting_) finishRestart();
    return;
  }
  endExitWatch();
  exiting_ = old;
  // A daemon that ignores the request to end is ended for good.
  exitLimit_ = timers().singleShot(kExitLimitMs, [old] { old->kill(); });
}

void MirvanAgentd::endExitWatch() {
  exitLimit_.reset();
  exiting_ = nullptr;
}

void MirvanAgentd::finishRestart() {
  auto waiters = std::exchange(restartWaiters_, {});
  startIfEnabled([waiters = std::move(waiters)] {
    for (const auto& w : waiters)
      if (w) w();
  });
}

bool MirvanAgentd::rmmEnrolled() {
  if (!stores_) return false;
  try {
    return stores_->env().ledger().read(stores_->env(), QString::fromLatin1(kRmmEnrolledKey)) ==
           QLatin1String("true");
  } catch (...) {
    return false;
  }
}

bool MirvanAgentd::unenrollRmm() {
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty())
    QFile::remove(home + QStringLiteral("/Library/LaunchAgents/com.mirvan.agent.rmm.plist"));
  if (stores_)
    stores_->env().ledger().write(stores_->sharedEnv(), QString::fromLatin1(kRmmEnrolledKey),
                                  QString());
  return true;
}

void MirvanAgentd::enrollRmm(const QString& enrollToken, const QString& serverId,
                             const QString& uuid, std::function<void(bool)> done) {
  if (!stores_) return done(false);
  MvAiEnv& env = stores_->env();
  const QString program = mvFindAgentdExecutable(options_.programDir);
  if (program.isEmpty()) {
    env.log(QStringLiteral("MirvanAgentd.enrollRmm: agent binary not bundled"));
    return done(false);
  }
  // The agent's own state directory rule, which also holds where its device token lands.
  const QString dir = stateDir_.value_or(mvStateBase(std::nullopt, std::nullopt, QDir::tempPath()));
  const QString tokenFile = dir + QLatin1Char('/') + QLatin1String(kRmmDeviceTokenFile);
  const MvStateFolder folder(dir);
  if (!folder) {
    reportRefusal(folder.refusal());
    return done(false);
  }
  // The agent writes its errors to a file opened here, never through a link; the
  // process opens it again by descriptor.
  const int errorFd =
      folder.openForWriting(QLatin1String(kRmmEnrollErrorFile), MvStateFolder::Write::truncate);
  const auto closeErrorFd = qScopeGuard([errorFd] {
    if (errorFd >= 0) ::close(errorFd);
  });
  QProcess process;
  process.setProgram(program);
  // The enroll token travels in the environment, never on the command line.
  process.setArguments({QStringLiteral("--rmm"), QStringLiteral("--cabinet-url"), env.cloudBase(),
                        QStringLiteral("--server-id"), serverId, QStringLiteral("--uuid"), uuid});
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("MIRVAN_RMM_ENROLL_TOKEN"), enrollToken);
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(errorFd >= 0 ? QStringLiteral("/dev/fd/%1").arg(errorFd)
                                            : QProcess::nullDevice());
  const QDateTime started = QFileInfo(tokenFile).lastModified();
  qint64 pid = 0;
  if (!process.startDetached(&pid)) {
    env.log(QStringLiteral("MirvanAgentd.enrollRmm: launch failed: ") + process.errorString());
    return done(false);
  }
  struct Watch {
    std::unique_ptr<kit::MvTimer> tick;
    std::unique_ptr<kit::MvTimer> limit;
    bool over = false;
  };
  auto watch = std::make_shared<Watch>();
  auto sharedEnv = stores_->sharedEnv();
  auto finish = [watch, done, sharedEnv, dir](bool ok) {
    if (watch->over) return;
    watch->over = true;
    watch->tick.reset();
    watch->limit.reset();
    if (ok) {
      sharedEnv->ledger().write(sharedEnv, QString::fromLatin1(kRmmEnrolledKey),
                                QStringLiteral("true"));
    } else {
      const MvStateFolder folder(dir);
      for (const QByteArray& line : folder.read(QLatin1String(kRmmEnrollErrorFile), 64 * 1024)
                                        .value_or(QByteArray())
                                        .split('\n'))
        if (line.startsWith("[rmm] cannot start")) sharedEnv->log(QString::fromUtf8(line));
    }
    done(ok);
  };
  auto check = [tokenFile, started, pid, finish] {
    const QFileInfo info(tokenFile);
    const bool written =
        info.exists() && info.size() > 0 && (!started.isValid() || info.lastModified() > started);
    if (!mvProcessRunning(pid)) return finish(false);
    if (written) finish(true);
  };
  watch->tick = timers().periodic(kEnrollCheckMs, check);
  watch->limit = timers().singleShot(kEnrollLimitMs, [finish] { finish(false); });
}

void mvApplyHostAiDiagnostics(MirvanAgentd& agentd, bool on,
                              std::function<void(const QString& error)> done) {
  if (!agentd.stores_) {
    if (done) done(QString());
    return;
  }
  QPointer<MirvanAgentd> self(&agentd);
  setAiHostDiagnostics(agentd.stores_->sharedEnv(), on, [self, done](const QString& error) {
    // The daemon keeps the arguments of the value that is still stored.
    if (self && error.isEmpty())
      return self->restart([done] {
        if (done) done(QString());
      });
    if (done) done(error);
  });
}

void MirvanAgentd::touchSessionMarker() {
  if (!stateDir_ || stateDir_->isEmpty()) return;
  const MvStateFolder folder(*stateDir_);
  if (!folder) return reportRefusal(folder.refusal());
  folder.write(kSessionMarker, QByteArray::number(nowMicros_() / 1'000'000),
               MvStateFolder::Write::truncate);
}

void MirvanAgentd::reportRefusal(const QString& why) {
  // Once per reason, not at every marker.
  if (why == lastRefusal_) return;
  lastRefusal_ = why;
  qWarning("MirvanAgentd: %s", qPrintable(why));
  if (stores_) stores_->env().log(QStringLiteral("MirvanAgentd: ") + why);
}

bool MirvanAgentd::markerFresh(const QString& text, qint64 nowMicros) {
  bool ok = false;
  const qint64 seconds = text.trimmed().toLongLong(&ok);
  if (!ok) return false;
  // Far-off times would overflow the microsecond arithmetic; they are stale or future.
  constexpr qint64 kLimit = std::numeric_limits<qint64>::max() / 1'000'000;
  if (seconds > kLimit) return true;
  if (seconds < -kLimit) return false;
  return nowMicros - seconds * 1'000'000 <= kActiveForMicros;
}

void MirvanAgentd::checkActivity() {
  bool active = false;
  if (stateDir_ && !stateDir_->isEmpty()) {
    const MvStateFolder folder(*stateDir_);
    if (!folder) reportRefusal(folder.refusal());
    // Read without blocking: a pipe in the marker's place would hold the window.
    if (const auto bytes = folder.read(kActivityMarker, 4096)) {
      const QString text = QString::fromUtf8(*bytes);
      active = markerFresh(text, nowMicros_());
      bool whole = false;
      text.trimmed().toLongLong(&whole);
      // Once per damaged text, not every two seconds.
      if (!whole && text != lastBadMarker_)
        qDebug() << "agentd-activity holds no whole number of seconds; no AI activity shown";
      lastBadMarker_ = whole ? QString() : text;
    }
  }
  aiActive_.set(active);
}

void MirvanAgentd::startActivityMonitor() {
  if (monitor_) return;
  monitor_ = timers().periodic(kMonitorPeriodMs, [this] { checkActivity(); });
}

void MirvanAgentd::stopActivityMonitor() {
  monitor_.reset();
  aiActive_.set(false);
}

MirvanAgentd& mvAgentdOf(WindowEngine& engine) {
  MirvanAgentd& agentd = MirvanAgentd::of(&engine);
  agentd.setTimers(&engine.timers());
  return agentd;
}

}  // namespace mirvan
