// The dialogs of a session's connection prompts (password, wrong password,
// two-factor code, the offline wait), the small confirmations of the remote
// window (restart, close, the end of a voice call, the update of the remote
// computer), the Wake-on-LAN note and the host's legacy notices; and the
// session services that show them.
#pragma once

#include <QString>
#include <functional>

#include "common/mv_rx.h"
#include "models/remote_update.h"
#include "models/session_services.h"

class QWidget;

namespace mirvan {

class FFI;
struct PeerInfo;
namespace kit {
class OverlayDialogManager;
}

// Waits for the password; `waitingForAccept` adds the note that the person at
// the peer may accept instead.
void mvEnterPasswordDialog(FFI& session, const QString& key, kit::OverlayDialogManager& dialogs,
                           bool waitingForAccept = false);
void mvWrongPasswordDialog(FFI& session, const QString& key, kit::OverlayDialogManager& dialogs);
void mvEnterTfaCodeDialog(FFI& session, const QString& key, kit::OverlayDialogManager& dialogs,
                          MvTfaReply reply);
// The OS password stored for the peer, with "Auto Login". Both stay with the
// core, which types the password on the peer's login screen; nothing here
// keeps or logs it.
void mvShowSetOSPassword(const QString& key, FFI& session, kit::OverlayDialogManager& dialogs);
// "Are you sure you want to restart" the peer; OK sends the restart once.
void mvShowRestartRemoteDevice(const PeerInfo& pi, const QString& key,
                               kit::OverlayDialogManager& dialogs);
// "Are you sure you want to close the connection?": OK closes it.
void mvClientClose(kit::OverlayDialogManager& dialogs);
// The Wake-on-LAN note: waking a machine needs one connection to it on the
// local network first.
void mvShowWolMacDialog(kit::OverlayDialogManager& dialogs);
void mvShowError(QWidget* anchor);
void mvShowSuccess(QWidget* anchor);
// A button that opens the connection-error notice of the host's server page.
QWidget* mvShowConnectionErrorDialog(kit::OverlayDialogManager& dialogs);
// The offline wait's dialog: its text follows `countdown`.
QWidget* mvOfflineWaitDialog(std::function<void()> cancel, kit::MvRxPtr<QString> text);

// "Voice call": the other user ended the call.
void mvShowVoiceCallEnded(kit::OverlayDialogManager& dialogs);

// Update of the remote computer. Start: asks the peer for an update behind a
// loading dialog. Show: the dialog step of one status event; the offline
// wait is widened while the peer installs and narrowed once the flow ends.
void mvRemoteUpdateStart(const QString& key, MvRemoteUpdateModel& model,
                         kit::OverlayDialogManager& dialogs);
void mvRemoteUpdateShow(kit::OverlayDialogManager& dialogs, const SessionEvent& event,
                        const QString& key, MvRemoteUpdateModel& model,
                        std::function<void()> expectHostUpdate,
                        std::function<void()> hostUpdateOver);

// Fills the prompt entries of sessionServices() (message boxes, login and
// two-factor dialogs, the offline wait, the user-session choice, closing).
void registerConnectionPromptServices();

}  // namespace mirvan
