// The fleet-health page (idle, scanning, with results) and the session health
// card in each of its bodies and AI states, as pictures.
#pragma once

#include <functional>

#include "screenshots_settings.h"

namespace mirvan {

void diagScreenshots(MvShotFrame frame, std::function<void(QWidget*, const QString&)> save);

}  // namespace mirvan
