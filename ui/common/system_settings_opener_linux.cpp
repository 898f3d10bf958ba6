#include "common/system_settings_opener.h"

namespace mirvan::kit {

QString mvSystemSettingsOpener() { return QStringLiteral("xdg-open"); }

}  // namespace mirvan::kit
