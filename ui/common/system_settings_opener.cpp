#include "common/system_settings_opener.h"

#include <QDebug>
#include <QPointer>
#include <QProcess>

namespace mirvan::kit {

void mvOpenSystemSettings(const QString& address, QObject* context, std::function<void()> done) {
  auto* process = new QProcess(context);
  auto finish = [process, done] {
    process->deleteLater();
    if (done) done();
  };
  QObject::connect(process, &QProcess::finished, process, finish);
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, finish](QProcess::ProcessError e) {
                     if (e != QProcess::FailedToStart) return;
                     qDebug().noquote() << "opening System Settings failed: " +
                                               process->errorString();
                     finish();
                   });
  process->start(mvSystemSettingsOpener(), {address});
}

}  // namespace mirvan::kit
