#pragma once
// Puts the kit's chrome into the main window's shell: the frameless title
// bar, the side bar with its page navigation, the active-session and
// file-transfer pages, the self-update banner, and the install-attribution
// start. Pages other features own are added by them; items without a page
// show a kit-styled stand-in.

#include <QObject>

#include "common/mv_timers.h"
#include "desktop/pages/mv_status_pages.h"
#include "models/install_funnel.h"
#include "models/updater_model.h"

namespace mirvan {

class FFI;
class MvMainWindowShell;
class ServerModel;
class WindowEngine;

// Fills the main window's title bar, side bar and pages; the shell runs it
// for each main window it builds.
void mvBuildMainChrome(MvMainWindowShell& shell);

// The core's updater and local-option calls through the bindings of
// `engine` (the calls run from timers, outside any event of the window, so
// each one enters the engine itself).
UpdaterCore mvFrbUpdaterCore(WindowEngine* engine);
// The install funnel's reach through the bindings of `engine` and a
// token-less cloud client.
InstallFunnelDeps mvFrbInstallFunnelDeps(WindowEngine* engine, CloudClient* tokenlessClient);

// The incoming-connection service of a session object, read from its server
// model (none: no clients). Disconnect goes to the core.
class MvServerSlotClients : public kit::MvClientSource {
  Q_OBJECT
 public:
  explicit MvServerSlotClients(QObject* serverModel, QObject* parent = nullptr);
  QList<QJsonObject> clients() const override;
  void closeConnection(int id) override;

 private:
  QPointer<ServerModel> model_;
};

}  // namespace mirvan
