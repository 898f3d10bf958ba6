#pragma once
// Opens a System Settings address with the platform's opener (`open` on macOS,
// `xdg-open` elsewhere), one argument, no shell. `done` runs when the opener has
// ended, or could not start.

#include <QObject>
#include <QString>
#include <functional>

namespace mirvan::kit {

QString mvSystemSettingsOpener();
void mvOpenSystemSettings(const QString& address, QObject* context, std::function<void()> done = {});

}  // namespace mirvan::kit
