// When the display keep-awake asks the screensaver over D-Bus: only with a
// session bus to reach, named by its address or found in the runtime folder.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "common/display_keep_awake.h"
#include "test_main.h"

using namespace mirvan;

class KeepAwakeTest : public QObject {
  Q_OBJECT

 private slots:
  void sessionBusKnown() {
    QTemporaryDir withBus;
    QTemporaryDir empty;
    QFile bus(withBus.filePath("bus"));
    QVERIFY(bus.open(QIODevice::WriteOnly));
    bus.close();
    const struct {
      QString address;
      QString runtime;
      bool known;
    } cases[] = {
        {"unix:path=/run/user/1000/bus", "", true},
        {"unix:path=/run/user/1000/bus", empty.path(), true},
        {"", withBus.path(), true},
        {"", empty.path(), false},
        {"", "", false},
    };
    for (const auto& c : cases)
      QVERIFY2(mvSessionBusKnown(c.address, c.runtime) == c.known,
               qPrintable(c.address + " | " + c.runtime));
  }
};

MV_QTEST_APPLESS_MAIN(KeepAwakeTest)
#include "keep_awake_test.moc"
