#include "common/mirvan_agentd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <chrono>
#include <limits>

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

MirvanAgentd& MirvanAgentd::of(QObject* engine) {
  if (auto* existing = engine->findChild<MirvanAgentd*>(QString(), Qt::FindDirectChildrenOnly))
    return *existing;
  return *new MirvanAgentd(engine);
}

MirvanAgentd::MirvanAgentd(QObject* parent)
    : QObject(parent), stateDir_(mvStateBaseFromEnvironment()), nowMicros_(systemMicros) {}

MirvanAgentd::~MirvanAgentd() = default;

void MirvanAgentd::touchSessionMarker() {
  if (!stateDir_ || stateDir_->isEmpty()) return;
  const QByteArray path = QFile::encodeName(*stateDir_ + QLatin1Char('/') + kSessionMarker);
  // A link planted in the marker's place must not redirect the write.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return;
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  const QByteArray text = QByteArray::number(nowMicros_() / 1'000'000);
  const ssize_t written = ::write(fd, text.constData(), static_cast<size_t>(text.size()));
  (void)written;  // a short or failed write is ignored like every other failure here
  ::close(fd);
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
    QFile file(*stateDir_ + QLatin1Char('/') + kActivityMarker);
    if (file.open(QIODevice::ReadOnly)) {
      const QString text = QString::fromUtf8(file.read(4096));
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

}  // namespace mirvan
