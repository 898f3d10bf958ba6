// The remote-control window's toolbar, prompts and reconnection as pictures.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace mirvan {

// Runs the App on the simulated core at `coreLib` and saves each picture
// through `save` (widget, name).
void remoteScreenshots(const QString& coreLib,
                       std::function<void(QWidget*, const QString&)> save);

}  // namespace mirvan
