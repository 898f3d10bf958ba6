#include "models/ai/agentd_launcher.h"

#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "common/mv_timers.h"
#include "models/ai/agentd_paths.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/option_ledger.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

QString newInstallToken() {
  if (sodium_init() < 0) throw std::runtime_error("no secure random source");
  static const char hex[] = "0123456789abcdef";
  QString t;
  for (int i = 0; i < 32; ++i) t += QLatin1Char(hex[randombytes_uniform(16)]);
  return t;
}

bool brokerEnabled(MvAiEnv& env) {
  try {
    const QString v = env.ledger().read(env, QStringLiteral("mirvan-ai-broker-enabled"));
    return v.isEmpty() || v == QLatin1String("Y");
  } catch (...) {
    return true;
  }
}

bool alive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

}  // namespace

MirvanAgentdLauncher::MirvanAgentdLauncher(std::shared_ptr<MvAiStores> stores, Options options, QObject* parent)
    : QObject(parent), stores_(std::move(stores)), options_(std::move(options)) {
  if (options_.programDir.isEmpty()) options_.programDir = QCoreApplication::applicationDirPath();
  if (options_.stateDir.isEmpty()) options_.stateDir = mvAgentdStateDir();
}

MirvanAgentdLauncher::~MirvanAgentdLauncher() = default;

QString MirvanAgentdLauncher::tokenChoice() {
  MvAiEnv& env = stores_->env();
  try {
    const QString fleet = env.ledger().read(env, QString::fromLatin1(kFleetKeyOption));
    if (!fleet.isEmpty()) return fleet;
  } catch (...) {
  }
  const QString configured = env.secret(QString::fromLatin1(kAgentdTokenKey));
  if (!configured.isEmpty()) return configured;
  const QString install = env.secret(QString::fromLatin1(kAgentdInstallTokenKey));
  if (!install.isEmpty()) return install;
  const QString fresh = newInstallToken();
  env.setSecret(QString::fromLatin1(kAgentdInstallTokenKey), fresh, [](const QString&) {});
  return fresh;
}

QString MirvanAgentdLauncher::localAgentdToken() { return launchToken_ ? *launchToken_ : tokenChoice(); }

QStringList MirvanAgentdLauncher::launchArguments() {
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

void MirvanAgentdLauncher::startIfEnabled(std::function<void()> done) {
  if (launched() || !brokerEnabled(stores_->env())) {
    if (done) done();
    return;
  }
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
  QPointer<MirvanAgentdLauncher> self(this);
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

void MirvanAgentdLauncher::launch() {
  try {
    const QString program = mvFindAgentdExecutable(options_.programDir);
    const QString token = tokenChoice();
    QProcess process;
    process.setProgram(program);
    process.setArguments(launchArguments());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MIRVAN_AGENTD_TOKEN"), token);
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    qint64 pid = 0;
    if (!process.startDetached(&pid)) throw std::runtime_error(process.errorString().toStdString());
    pid_ = pid;
    launchToken_ = token;
    stores_->env().log(
        QStringLiteral("MirvanAgentd: started %1 on 127.0.0.1:%2").arg(program).arg(options_.port));
  } catch (const std::exception& e) {
    pid_ = 0;
    launchToken_.reset();
    stores_->env().log(QStringLiteral("MirvanAgentd: launch failed: ") +
                       QString::fromUtf8(e.what()));
  }
}

void MirvanAgentdLauncher::stop() {
  if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGTERM);
  pid_ = 0;
  launchToken_.reset();
}

void MirvanAgentdLauncher::restart(std::function<void()> done) {
  stop();
  startIfEnabled(std::move(done));
}

bool MirvanAgentdLauncher::rmmEnrolled() {
  try {
    return stores_->env().ledger().read(stores_->env(), QString::fromLatin1(kRmmEnrolledKey)) ==
           QLatin1String("true");
  } catch (...) {
    return false;
  }
}

bool MirvanAgentdLauncher::unenrollRmm() {
  const QString home = qEnvironmentVariable("HOME");
  if (!home.isEmpty())
    QFile::remove(home + QStringLiteral("/Library/LaunchAgents/com.mirvan.agent.rmm.plist"));
  stores_->env().ledger().write(stores_->sharedEnv(), QString::fromLatin1(kRmmEnrolledKey),
                                QString());
  return true;
}

void MirvanAgentdLauncher::enrollRmm(const QString& enrollToken, const QString& serverId,
                             const QString& uuid, std::function<void(bool)> done) {
  MvAiEnv& env = stores_->env();
  const QString program = mvFindAgentdExecutable(options_.programDir);
  if (program.isEmpty()) {
    env.log(QStringLiteral("MirvanAgentd.enrollRmm: agent binary not bundled"));
    return done(false);
  }
  const QString tokenFile = options_.stateDir + QStringLiteral("/mirvan-rmm-device-token.txt");
  QDir().mkpath(options_.stateDir);
  const QString errorFile = options_.stateDir + QStringLiteral("/mirvan-rmm-enroll.err");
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
  process.setStandardErrorFile(errorFile);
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
  auto finish = [watch, done, sharedEnv, errorFile](bool ok) {
    if (watch->over) return;
    watch->over = true;
    watch->tick.reset();
    watch->limit.reset();
    if (ok) {
      sharedEnv->ledger().write(sharedEnv, QString::fromLatin1(kRmmEnrolledKey),
                                QStringLiteral("true"));
    } else {
      QFile f(errorFile);
      if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& line : f.readAll().split('\n'))
          if (line.startsWith("[rmm] cannot start")) sharedEnv->log(QString::fromUtf8(line));
    }
    done(ok);
  };
  auto check = [tokenFile, started, pid, finish] {
    const QFileInfo info(tokenFile);
    const bool written =
        info.exists() && info.size() > 0 && (!started.isValid() || info.lastModified() > started);
    if (!alive(pid)) return finish(false);
    if (written) finish(true);
  };
  watch->tick = env.timers().periodic(200, check);
  watch->limit = env.timers().singleShot(kEnrollLimitMs, [finish] { finish(false); });
}

MirvanAgentdLauncher* mvAgentdOf(WindowEngine* engine) {
  return engine ? engine->services().get<MirvanAgentdLauncher>() : nullptr;
}

}  // namespace mirvan
