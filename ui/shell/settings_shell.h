#pragma once
// The settings page in the main window: its reach into the window's engine
// (core, account, server model, dialogs, update model, AI broker and agent
// daemon).

#include <QString>
#include <optional>

#include "desktop/pages/mirvan_settings.h"

class QWidget;

namespace mirvan {

class WindowEngine;

// What the page needs of `engine`'s main window.
MvSettingsDeps mvSettingsDepsFor(WindowEngine* engine);
// The page for the side bar's settings item (no tab) or account item ("account").
QWidget* mvBuildSettingsPage(WindowEngine* engine, std::optional<QString> initialTab);

// The main window's Settings and Account side-bar entries open the settings page,
// on its first tab and on Account.
void registerSettingsPage();

}  // namespace mirvan
