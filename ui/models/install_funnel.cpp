#include "models/install_funnel.h"

#include <QDebug>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QPointer>
#include <QRegularExpression>
#include <cxxabi.h>
#include <typeinfo>

#include "client/cloud_client.h"

namespace mirvan {

namespace {

const char* kInstallId = "mirvan-install-id";
const char* kInstallToken = "mirvan-install-token";
const char* kInstallSteps = "mirvan-install-steps";
const char* kHadSession = "mirvan-had-session";

QString exceptionTypeName(const std::type_info& t) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  QString out = QString::fromUtf8(status == 0 && demangled ? demangled : t.name());
  std::free(demangled);
  return out;
}

// The failure's type name, as the log lines want it.
QString currentFailureType() {
  try {
    throw;
  } catch (const std::exception& e) {
    return exceptionTypeName(typeid(e));
  } catch (...) {
    auto* t = abi::__cxa_current_exception_type();
    return t ? exceptionTypeName(*t) : QString("unknown");
  }
}

QString jsonText(const QString& s) {
  const QByteArray a = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(a.mid(1, a.size() - 2));
}

}  // namespace

QString mvInstallStepWire(MvInstallStep step) {
  switch (step) {
    case MvInstallStep::firstRun: return "first_run";
    case MvInstallStep::registered: return "registered";
    case MvInstallStep::firstSession: return "first_session";
    case MvInstallStep::onboardShown: return "onboard_shown";
    case MvInstallStep::onboardInstall: return "onboard_install";
    case MvInstallStep::onboardInvite: return "onboard_invite";
    case MvInstallStep::onboardCopy: return "onboard_copy";
  }
  return {};
}

std::optional<MvInstallAttrib> mvParseInstallAttrib(const QString& text) {
  static const QRegularExpression lineBreak("\r\n|\r|\n");
  static const QRegularExpression idRe("^[0-9A-Za-z-]{8,64}$");
  static const QRegularExpression tokenRe("^[A-Z2-7]{12,16}$");
  QMap<QString, QString> values;
  for (const QString& line : text.split(lineBreak)) {
    const auto eq = line.indexOf('=');
    if (eq <= 0) continue;
    values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  const QString id = values.value("install_id");
  if (!idRe.match(id).hasMatch()) return std::nullopt;
  const QString token = values.value("token");
  MvInstallAttrib out{id, std::nullopt};
  if (tokenRe.match(token).hasMatch()) out.token = token;
  return out;
}

std::optional<QString> mvInstallTake(const QString& stored, MvInstallStep step) {
  QStringList pieces = stored.split(',', Qt::SkipEmptyParts);
  const QString wire = mvInstallStepWire(step);
  if (pieces.contains(wire)) return std::nullopt;
  pieces << wire;
  return pieces.join(',');
}

bool mvInstallAllowed(const MvInstallEnv& env, const QString& token) {
  if (env.disableTelemetry == "Y") return false;
  if (env.funnelConsent == "N") return false;
  return !token.isEmpty();
}

QString mvInstallOsVersion(const QString& raw) {
  static const QRegularExpression mac("^Version (\\d+(?:\\.\\d+)*) \\(Build ");
  static const QRegularExpression other("(\\d+\\.\\d+) \\(Build (\\d+)\\)");
  if (auto m = mac.match(raw); m.hasMatch()) return m.captured(1);
  if (auto m = other.match(raw); m.hasMatch()) return m.captured(1) + "." + m.captured(2);
  return raw;
}

std::optional<QString> mvInstallRegisteredId(const QString& ownId, qint64 status) {
  if (!ownId.isEmpty() && status > 0) return ownId;
  return std::nullopt;
}

bool mvOnboardVisible(bool dismissed, const QString& hadSession, const QString& installId,
                      std::optional<bool> recentsEmpty, const QString& steps) {
  if (dismissed) return false;
  if (hadSession == "Y") return false;
  if (steps.split(',', Qt::SkipEmptyParts).contains("first_session")) return false;
  if (!installId.isEmpty()) return true;
  return recentsEmpty.value_or(false);
}

QByteArray mvInstallStepBody(const QString& token, MvInstallStep step, const QString& installId,
                             const QString& os, const QString& appVersion, const QDateTime& nowUtc,
                             const std::optional<QString>& serverId) {
  QStringList members = {
      "\"token\":" + jsonText(token),
      "\"step\":" + jsonText(mvInstallStepWire(step)),
      "\"install_id\":" + jsonText(installId),
      "\"os\":" + jsonText(os),
      "\"arch\":\"x64\"",
      "\"app_version\":" + jsonText(appVersion),
      "\"err\":null",
      "\"ts\":" + jsonText(nowUtc.toUTC().toString(Qt::ISODateWithMs)),
  };
  if (step == MvInstallStep::registered && serverId) members << "\"server_id\":" + jsonText(*serverId);
  return ("{" + members.join(',') + "}").toUtf8();
}

// ---------------------------------------------------------------- funnel

InstallFunnel::InstallFunnel(InstallFunnelDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {}

InstallFunnel::~InstallFunnel() = default;

namespace {
std::unique_ptr<InstallFunnel>& processFunnel() {
  static std::unique_ptr<InstallFunnel> funnel;
  return funnel;
}
}  // namespace

InstallFunnel* InstallFunnel::process() { return processFunnel().get(); }

void InstallFunnel::configure(InstallFunnelDeps deps) {
  if (!processFunnel()) processFunnel() = std::make_unique<InstallFunnel>(std::move(deps));
}

QString InstallFunnel::attribPath() const {
  const QString configured =
      deps_.getOption ? deps_.getOption(kInstallAttribPathOption).trimmed() : QString();
  return configured.isEmpty() ? QString(kInstallAttribDefaultPath) : configured;
}

void InstallFunnel::setOption(const QString& k, const QString& v, std::function<void()> done) {
  if (!deps_.setOption) throw std::runtime_error("no option store");
  deps_.setOption(k, v, std::move(done));
}

void InstallFunnel::adopt(const std::optional<MvInstallAttrib>& attrib,
                          std::function<void()> done) {
  if (!attrib || attrib->installId == deps_.getOption(kInstallId)) {
    done();
    return;
  }
  // Each write waits for the one before, in this order.
  QPointer<InstallFunnel> self(this);
  const QString token = attrib->token.value_or(QString());
  setOption(kInstallId, attrib->installId, [self, token, done] {
    if (!self) return;
    self->setOption(kInstallToken, token, [self, done] {
      if (!self) return;
      self->setOption(kInstallSteps, QString(), done);
    });
  });
}

void InstallFunnel::start(bool portable, std::function<void()> done) {
  auto finish = [done] {
    if (done) done();
  };
  QPointer<InstallFunnel> self(this);
  auto afterAdopt = [self, portable, finish] {
    if (!self) return;
    try {
      if (self->deps_.getOption(kInstallId).isEmpty()) {
        finish();
        return;
      }
      if (!portable) self->stepSend(MvInstallStep::firstRun);
      self->pollTimer_.reset();
      self->ticks_ = 0;
      self->busy_ = false;
      kit::TimerSource& timers = self->deps_.timers ? *self->deps_.timers
                                                    : kit::TimerSource::system();
      self->pollTimer_ = timers.periodic(kInstallPollMs, [self] {
        if (self) self->tick();
      });
    } catch (...) {
      qDebug().noquote() << "install funnel start: " + currentFailureType();
    }
    finish();
  };
  try {
    std::optional<MvInstallAttrib> attrib;
    if (deps_.readFile) {
      if (auto text = deps_.readFile(attribPath())) attrib = mvParseInstallAttrib(*text);
    }
    adopt(attrib, afterAdopt);
  } catch (...) {
    qDebug().noquote() << "install funnel start: " + currentFailureType();
    finish();
  }
}

void InstallFunnel::tick() {
  if (++ticks_ > kInstallPollMaxTicks) {
    pollTimer_.reset();
    return;
  }
  if (busy_) return;
  busy_ = true;
  try {
    const QString id = deps_.myId ? deps_.myId() : QString();
    QPointer<InstallFunnel> self(this);
    deps_.onlineStatus([self, id](qint64 status) {
      if (!self) return;
      try {
        const auto registered = mvInstallRegisteredId(id, status);
        if (registered && self->pollActive()) {
          self->pollTimer_.reset();
          self->stepSend(MvInstallStep::registered, registered);
        }
      } catch (...) {
      }
      self->busy_ = false;
    });
  } catch (...) {
    busy_ = false;
  }
}

void InstallFunnel::stepSend(MvInstallStep step, std::optional<QString> serverId,
                             std::function<void(bool)> done) {
  auto result = [done](bool ok) {
    if (done) done(ok);
  };
  try {
    const QString installId = deps_.getOption(kInstallId);
    if (installId.isEmpty()) return result(false);
    const auto list = mvInstallTake(deps_.getOption(kInstallSteps), step);
    if (!list) return result(false);
    QPointer<InstallFunnel> self(this);
    // Taken from here on, whatever follows: a step is never sent twice.
    setOption(kInstallSteps, *list, [self, step, serverId, installId, result] {
      if (!self) return result(false);
      try {
        const QString token = self->deps_.getOption(kInstallToken);
        const MvInstallEnv env{self->deps_.getOption("mirvan-disable-telemetry"),
                               self->deps_.getOption("mirvan-funnel-consent")};
        if (!mvInstallAllowed(env, token)) return result(false);
        kit::TimerSource& timers =
            self->deps_.timers ? *self->deps_.timers : kit::TimerSource::system();
        const QString os =
            mvInstallOsVersion(self->deps_.osVersionText ? self->deps_.osVersionText() : "");
        const QByteArray body = mvInstallStepBody(token, step, installId, os,
                                                  self->deps_.appVersion, timers.nowUtc(),
                                                  serverId);
        auto answered = std::make_shared<bool>(false);
        std::erase_if(self->requestTimers_, [](const auto& t) { return !t->isActive(); });
        self->requestTimers_.push_back(timers.singleShot(kInstallStepTimeoutMs, [answered, result] {
          if (*answered) return;
          *answered = true;
          qDebug().noquote() << "install funnel: TimeoutException";
          result(false);
        }));
        self->deps_.postStep(body, [answered, result](int status) {
          if (*answered) return;
          *answered = true;
          if (status <= 0) qDebug().noquote() << "install funnel: NetworkException";
          result(status > 0 && status < 300);
        });
      } catch (...) {
        qDebug().noquote() << "install funnel: " + currentFailureType();
        result(false);
      }
    });
  } catch (...) {
    qDebug().noquote() << "install funnel: " + currentFailureType();
    result(false);
  }
}

void InstallFunnel::firstSession() {
  try {
    if (deps_.getOption(kHadSession) != "Y") setOption(kHadSession, "Y", [] {});
  } catch (...) {
  }
  stepSend(MvInstallStep::firstSession);
}

void mvInstallFunnelStart(bool portable) {
  if (auto* f = InstallFunnel::process()) f->start(portable);
}

void mvInstallStepSend(MvInstallStep step, std::optional<QString> serverId,
                       std::function<void(bool)> done) {
  if (auto* f = InstallFunnel::process()) {
    f->stepSend(step, std::move(serverId), std::move(done));
  } else if (done) {
    done(false);
  }
}

void mvInstallFirstSession() {
  if (auto* f = InstallFunnel::process()) f->firstSession();
}

std::function<void(const QByteArray&, std::function<void(int)>)> mvCloudInstallStepPoster(
    CloudClient* client) {
  QPointer<CloudClient> c(client);
  return [c](const QByteArray& body, std::function<void(int)> done) {
    if (!c) return done(0);
    CloudRequest req;
    req.method = "POST";
    req.path = mvBuiltinCloudAddress() + kInstallStepPath;
    req.body = body;
    req.headers = {{"Content-Type", "application/json"}};
    req.timeoutMs = kInstallStepTimeoutMs;
    c->send(req, c, [done](const CloudResponse& r) { done(r.status); });
  };
}

}  // namespace mirvan
