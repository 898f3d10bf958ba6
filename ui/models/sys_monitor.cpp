#include "models/sys_monitor.h"

#include <algorithm>
#include <cmath>

#include "models/ai/broker.h"

namespace mirvan {

namespace {

struct Kind {
  SysMonError kind;
  const char* name;
  const char* text;
};

const Kind kKinds[] = {
    {SysMonError::unreachable, "unreachable",
     "Could not reach the device. The monitor works when the device is online, runs Zolta, and "
     "you connect to it without confirmation (saved password or permanent access)."},
    {SysMonError::agentTooOld, "agentTooOld",
     "Update Zolta on the remote device to use the system monitor."},
    {SysMonError::refused, "refused",
     "The remote device refused the request. Its agent does not accept requests from this "
     "computer."},
    {SysMonError::notSignedIn, "notSignedIn", "Sign in on this computer to end processes."},
    {SysMonError::notYourDevice, "notYourDevice",
     "This device is not in your account. Connect it to RMM in your account to end processes."},
    {SysMonError::cabinetUnreachable, "cabinetUnreachable",
     "Could not reach the Zolta cabinet to allow ending the process. Check the internet "
     "connection on this computer and try again."},
    {SysMonError::protectedProcess, "protectedProcess",
     "This is a system process. It cannot be ended."},
    {SysMonError::processChanged, "processChanged", "The process has already exited or changed."},
    {SysMonError::noPermission, "noPermission", "Not enough rights to end this process."},
    {SysMonError::clockSkew, "clockSkew",
     "The clock on the remote device is wrong. Set the correct time there and try again."},
    {SysMonError::unknown, "unknown", "Something went wrong. Try again."},
};

// What the network layer says when no connection could be had or kept.
bool isSocketFailure(const QString& text) {
  static const char* const kSocket[] = {"SocketException",      "Connection refused",
                                        "Connection closed",    "Host not found",
                                        "Network unreachable",  "Remote host closed",
                                        "Network access is disabled"};
  return std::any_of(std::begin(kSocket), std::end(kSocket),
                     [&](const char* s) { return text.contains(QLatin1String(s)); });
}

}  // namespace

QString mvSysMonErrorText(SysMonError kind) {
  for (const Kind& k : kKinds)
    if (k.kind == kind) return QString::fromUtf8(k.text);
  return mvSysMonErrorText(SysMonError::unknown);
}

SysMonError classifySysMonError(const QString& failure) {
  static const QString kGrant = QStringLiteral("SysMonGrantException(SysMonError.");
  if (failure.startsWith(kGrant)) {
    const QString name = failure.mid(kGrant.size()).section(QLatin1Char(')'), 0, 0);
    for (const Kind& k : kKinds)
      if (name == QLatin1String(k.name)) return k.kind;
  }
  if (failure.contains(QLatin1String("TimeoutException")) || isSocketFailure(failure))
    return SysMonError::unreachable;
  const auto has = [&failure](const char* s) { return failure.contains(QLatin1String(s)); };
  if (has("agentd:") || has("not established")) return SysMonError::unreachable;
  // A daemon that turned the caller away is not an old one: updating the device
  // would change nothing, so the two are told apart.
  if (has("agentd HTTP 401") || has("agentd HTTP 403") || has("Exception: unauthorized") ||
      has("Exception: forbidden"))
    return SysMonError::refused;
  if (has("unknown method")) return SysMonError::agentTooOld;
  if (has("freshness window")) return SysMonError::clockSkew;
  if (has("permission_denied")) return SysMonError::noPermission;
  if (has("pid_mismatch") || has("not_found")) return SysMonError::processChanged;
  if (has("protected")) return SysMonError::protectedProcess;
  return SysMonError::unknown;
}

bool mvSysMonAvailableFor(const QString& platform) {
  return !platform.trimmed().toLower().startsWith(QLatin1String("and"));
}

QString mvSysMonMegabytes(qint64 bytes) {
  return QString::number(std::llround(double(bytes) / 1048576.0)) + QStringLiteral(" MB");
}

// ---- BrokerSysMonSource -----------------------------------------------------------

BrokerSysMonSource::BrokerSysMonSource(MirvanBroker* broker) : broker_(broker) {}

void BrokerSysMonSource::list(const QString& device,
                              std::function<void(std::optional<ProcSnapshot>, QString)> done) {
  if (!broker_) return done(std::nullopt, QStringLiteral("agentd: no broker in this window"));
  broker_->listProcesses(QString(device).remove(QLatin1Char(' ')), std::move(done));
}

void BrokerSysMonSource::terminate(const QString& device, const ProcRow& row,
                                   std::function<void(QString)> done) {
  if (!broker_) return done(QStringLiteral("agentd: no broker in this window"));
  broker_->terminateProcess(QString(device).remove(QLatin1Char(' ')), row, std::move(done));
}

// ---- SysMonModel ------------------------------------------------------------------

SysMonModel::SysMonModel(QString device, std::shared_ptr<SysMonSource> source,
                         kit::TimerSource& timers, int intervalMs, QObject* parent)
    : QObject(parent),
      device_(std::move(device)),
      source_(std::move(source)),
      timers_(timers),
      intervalMs_(intervalMs) {}

SysMonModel::~SysMonModel() { *alive_ = false; }

void SysMonModel::start() {
  refresh();
  timer_ = timers_.periodic(intervalMs_, [this] { refresh(); });
}

void SysMonModel::refresh() {
  if (inFlight_) return;
  inFlight_ = true;
  std::weak_ptr<bool> alive = alive_;
  source_->list(device_, [this, alive](std::optional<ProcSnapshot> snapshot, const QString& error) {
    if (alive.expired()) return;
    inFlight_ = false;
    // After a failure the last list stays on screen.
    if (snapshot) snapshot_ = std::move(snapshot);
    refreshError_.reset();
    if (!error.isEmpty()) refreshError_ = classifySysMonError(error);
    emit changed();
  });
}

void SysMonModel::end(const ProcRow& row) {
  actionError_.reset();
  emit changed();
  std::weak_ptr<bool> alive = alive_;
  source_->terminate(device_, row, [this, alive](const QString& error) {
    if (alive.expired()) return;
    if (!error.isEmpty()) {
      actionError_ = classifySysMonError(error);
      emit changed();
      return;
    }
    refresh();
  });
}

std::optional<SysMonError> SysMonModel::shownError() const {
  return actionError_ ? actionError_ : refreshError_;
}

void SysMonModel::setSearch(const QString& text) {
  if (search_ == text) return;
  search_ = text;
  emit changed();
}

void SysMonModel::setByMemory(bool on) {
  if (byMemory_ == on) return;
  byMemory_ = on;
  emit changed();
}

QList<ProcRow> SysMonModel::rows() const {
  QList<ProcRow> out;
  if (!snapshot_) return out;
  const QString needle = search_.toLower();
  for (const ProcRow& row : snapshot_->processes)
    if (row.name.toLower().contains(needle)) out << row;
  if (byMemory_) {
    std::stable_sort(out.begin(), out.end(),
                     [](const ProcRow& a, const ProcRow& b) { return a.memBytes > b.memBytes; });
  } else {
    std::stable_sort(out.begin(), out.end(),
                     [](const ProcRow& a, const ProcRow& b) { return a.cpu > b.cpu; });
  }
  return out;
}

QString SysMonModel::summary() const {
  if (!snapshot_) return QString();
  const ProcSnapshot& s = *snapshot_;
  return QStringLiteral("CPU %1% · RAM %2 / %3 · %4")
      .arg(QString::number(s.cpu, 'f', 0), mvSysMonMegabytes(s.memUsed),
           mvSysMonMegabytes(s.memTotal), QString::number(s.procCount));
}

}  // namespace mirvan
