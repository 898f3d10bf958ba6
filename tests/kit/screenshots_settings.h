// The settings page's tabs, wide and narrow, its relay dialog and a refused
// privileged change, as pictures.
#pragma once

#include <QSize>
#include <QString>
#include <functional>

#include "desktop/widgets/mv_window_chrome.h"

class QWidget;

namespace mirvan {

class WindowEngine;

// `frame` puts a page into a main window at a size and shows it; `save` writes a
// picture (widget, name).
using MvShotFrame = std::function<QWidget*(QWidget* page, kit::MvNavItem active, QSize size)>;
void settingsScreenshots(WindowEngine* engine, const QString& coreLib, MvShotFrame frame,
                         std::function<void(QWidget*, const QString&)> save);

}  // namespace mirvan
