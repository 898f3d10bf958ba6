// The toolbar's control menu: the stored OS password, more connections to the
// same peer, keys and actions for the remote computer, and a reset of the view.
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>

#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/remote_menu_bar.h"
#include "models/ffi.h"
#include "models/peer_states.h"
#include "models/remote_control_core.h"

namespace mirvan {

using kit::MenuEntryPtr;
using kit::mvKitTr;

namespace {

const QMargins kControlPadding(14, 0, 5, 0);
constexpr int kEditGlyph = 57882;

MenuEntryPtr action(const QString& label, std::function<void()> proc) {
  return std::make_shared<kit::MenuEntryButton>(
      [label](const kit::MvTextStyle& style) { return new kit::MvText(label, style); },
      std::move(proc), kControlPadding, true);
}

}  // namespace

QList<MenuEntryPtr> RemoteMenuBar::controlMenu() {
  QList<MenuEntryPtr> entries;
  if (!session_) return entries;
  const QString key = peerId_;
  QPointer<FFI> session = session_;
  QPointer<RemoteMenuBar> self(this);
  const FfiModel& model = session_->ffiModel();
  const PeerInfo& pi = model.pi();
  const bool keyboard = model.permission(QStringLiteral("keyboard")) != false;

  auto osPassword = [key, session] {
    if (session) mvShowSetOSPassword(key, *session, *mvDialogManagerFor(*session));
  };
  entries << std::make_shared<kit::MenuEntryButton>(
      [](const kit::MvTextStyle& style) {
        auto* row = new QWidget;
        row->setFixedHeight(20);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new kit::MvText(mvKitTr(QStringLiteral("OS Password")), style), 1);
        // The whole row opens the dialog, the pencil included.
        layout->addWidget(new kit::MvIcon(kEditGlyph, 24 * 0.8, style.color));
        return row;
      },
      osPassword, kControlPadding, true);
  if (model.permission(QStringLiteral("file")) != false) {
    entries << action(mvKitTr(QStringLiteral("Transfer File")), [self, key] {
      if (self && self->env_.openFileTransfer) self->env_.openFileTransfer(key);
    });
  }
  entries << action(mvKitTr(QStringLiteral("TCP Tunneling")), [self, key] {
    if (self && self->env_.openTcpTunneling) self->env_.openTcpTunneling(key);
  });
  entries << std::make_shared<kit::MenuEntryDivider>();

  if (keyboard && (pi.platform == QLatin1String("Linux") || pi.sasEnabled)) {
    entries << action(mvKitTr(QStringLiteral("Insert")) + QStringLiteral(" Ctrl + Alt + Del"),
                      [key] { remoteControlCore().sessionCtrlAltDel(key); });
  }
  const std::optional<bool> restart = model.permission(QStringLiteral("restart"));
  const bool restartPlatform = pi.platform == QLatin1String("Linux") ||
                               pi.platform == QLatin1String("Windows") ||
                               pi.platform == QLatin1String("Mac OS");
  if (restart == true || (!restart && restartPlatform)) {
    entries << action(mvKitTr(QStringLiteral("Restart Remote Device")), [self, key, pi] {
      if (!self) return;
      kit::OverlayDialogManager* dialogs =
          self->env_.globalDialogs ? self->env_.globalDialogs() : nullptr;
      if (!dialogs && self->session_) dialogs = mvDialogManagerFor(*self->session_);
      if (dialogs) mvShowRestartRemoteDevice(pi, key, *dialogs);
    });
  }
  if (env_.updateMenuVisible && env_.startUpdate && env_.updateMenuVisible()) {
    entries << action(mvKitTr(QStringLiteral("Update this computer")), env_.startUpdate);
  }
  if (keyboard) {
    entries << action(mvKitTr(QStringLiteral("Insert Lock")),
                      [key] { remoteControlCore().sessionLockScreen(key); });
  }
  if (keyboard && pi.platform == QLatin1String("Windows")) {
    PeerSharedValue* blocked = BlockInputState::tryFind(key);
    entries << std::make_shared<kit::MenuEntryButton>(
        [blocked](const kit::MvTextStyle& style) {
          auto label = [](bool on) {
            return mvKitTr(on ? QStringLiteral("Unblock user input")
                              : QStringLiteral("Block user input"));
          };
          auto* text = new kit::MvText(label(blocked && blocked->toBool()), style);
          if (blocked) {
            QObject::connect(blocked, &PeerSharedValue::changed, text,
                             [text, blocked, label] { text->setText(label(blocked->toBool())); });
          }
          return text;
        },
        [self] {
          if (self) self->blockInput();
        },
        kControlPadding, true);
  }
  if (!pi.version.isEmpty()) {
    entries << action(mvKitTr(QStringLiteral("Refresh")), [key, session] {
      if (session) session->core().sessionRefresh(key);
    });
  }
  if (keyboard && model.permission(QStringLiteral("clipboard")) != false) {
    entries << action(mvKitTr(QStringLiteral("Paste")), [self] {
      if (self) self->paste();
    });
  }
  entries << action(mvKitTr(QStringLiteral("Reset canvas")), [session] {
    if (session) session->cursorModel().reset();
  });
  return entries;
}

void RemoteMenuBar::blockInput() {
  PeerSharedValue* blocked = BlockInputState::tryFind(peerId_);
  const bool on = blocked && blocked->toBool();
  remoteControlCore().sessionToggleOption(
      peerId_, on ? QStringLiteral("unblock-input") : QStringLiteral("block-input"));
  if (blocked) blocked->set(!on);
}

void RemoteMenuBar::paste() {
  const QString text = QGuiApplication::clipboard()->text();
  if (!text.isEmpty()) remoteControlCore().sessionInputString(peerId_, text);
}

}  // namespace mirvan
