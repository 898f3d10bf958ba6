#include "common/system_settings_opener.h"

namespace mirvan::kit {

QString mvSystemSettingsOpener() { return QStringLiteral("open"); }

}  // namespace mirvan::kit
