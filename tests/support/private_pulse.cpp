#include "private_pulse.h"

#include <QDeadlineTimer>

namespace mirvan::testing {

PrivatePulseAudio::~PrivatePulseAudio() {
  if (daemon_.state() == QProcess::NotRunning) return;
  daemon_.terminate();
  if (!daemon_.waitForFinished(10000)) {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
}

bool PrivatePulseAudio::start() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return false;
  }
  const QString home = dir_.path();
  const QString socket = home + QStringLiteral("/pulse.sock");
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Its cookie, runtime files and state stay in the test's folder.
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home);
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home);
  env.remove(QStringLiteral("PULSE_SERVER"));
  daemon_.setProcessEnvironment(env);
  daemon_.setProcessChannelMode(QProcess::MergedChannels);
  daemon_.start(QStringLiteral("pulseaudio"),
                {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                 QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr"),
                 QStringLiteral("--log-level=info"), QStringLiteral("-L"),
                 QStringLiteral("module-native-protocol-unix socket=%1 auth-anonymous=1")
                     .arg(socket),
                 QStringLiteral("-L"), QStringLiteral("module-sine-source source_name=mvsine"),
                 QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=mvnull")});
  if (!daemon_.waitForStarted(10000)) {
    error_ = QStringLiteral("pulseaudio did not start: ") + daemon_.errorString();
    return false;
  }
  QByteArray log;
  QDeadlineTimer deadline(30000);
  while (!log.contains("Daemon startup complete")) {
    if (daemon_.state() == QProcess::NotRunning || deadline.hasExpired() ||
        !daemon_.waitForReadyRead(int(deadline.remainingTime()))) {
      error_ = QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(log);
      return false;
    }
    log += daemon_.readAll();
  }
  qputenv("PULSE_SERVER", ("unix:" + socket).toLocal8Bit());
  return true;
}

}  // namespace mirvan::testing
