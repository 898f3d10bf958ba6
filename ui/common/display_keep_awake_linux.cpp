#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDebug>
#include <QFileInfo>

#include "common/display_keep_awake.h"

namespace mirvan {
namespace {

// The freedesktop screensaver service: Inhibit answers a cookie that
// UnInhibit takes back.
class ScreensaverInhibit final : public DisplayKeepAwake {
 public:
  ~ScreensaverInhibit() override { disable(); }

  bool enable() override {
    if (cookie_) return true;
    if (!mvSessionBusKnown(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                           qEnvironmentVariable("XDG_RUNTIME_DIR")))
      return false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                         QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"), bus);
    if (!saver.isValid()) return false;
    QDBusReply<uint> reply = saver.call(QStringLiteral("Inhibit"), QStringLiteral("Mirvan"),
                                        QStringLiteral("Remote-control session"));
    if (!reply.isValid()) {
      qDebug().noquote() << "screensaver inhibit failed:" << reply.error().message();
      return false;
    }
    cookie_ = reply.value();
    return true;
  }

  void disable() override {
    if (!cookie_) return;
    QDBusInterface saver(QStringLiteral("org.freedesktop.ScreenSaver"),
                         QStringLiteral("/org/freedesktop/ScreenSaver"),
                         QStringLiteral("org.freedesktop.ScreenSaver"),
                         QDBusConnection::sessionBus());
    if (saver.isValid()) saver.call(QStringLiteral("UnInhibit"), *cookie_);
    cookie_.reset();
  }

  bool enabled() const override { return cookie_.has_value(); }

 private:
  std::optional<uint> cookie_;
};

}  // namespace

bool mvSessionBusKnown(const QString& address, const QString& runtimeDir) {
  if (!address.isEmpty()) return true;
  return !runtimeDir.isEmpty() && QFileInfo::exists(runtimeDir + QStringLiteral("/bus"));
}

std::unique_ptr<DisplayKeepAwake> mvCreateDisplayKeepAwake() {
  return std::make_unique<ScreensaverInhibit>();
}

// Linux desktops have no overlays a page could hide.
void mvHideSystemOverlays() {}
void mvShowSystemOverlays() {}

}  // namespace mirvan
