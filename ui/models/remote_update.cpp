#include "models/remote_update.h"

#include "models/session_services.h"

namespace mirvan {

namespace {

QString eventField(const SessionEvent& event, const char* key) {
  return QString::fromStdString(mvEventTextOr(event, key));
}

}  // namespace

void MvRemoteUpdateModel::reset() {
  supported_->set(false);
  allowed_->set(false);
  checkRequested_ = false;
}

MvRemoteUpdateUi MvRemoteUpdateModel::onStatus(const SessionEvent& event) {
  const QString state = eventField(event, "state");
  if (state == QLatin1String("supported")) {
    supported_->set(true);
    allowed_->set(eventField(event, "allowed") == QLatin1String("true"));
    return MvRemoteUpdateUi::none;
  }
  MvRemoteUpdateUi step = MvRemoteUpdateUi::message;
  if (state == QLatin1String("available")) {
    step = MvRemoteUpdateUi::confirm;
  } else if (state == QLatin1String("downloading")) {
    step = MvRemoteUpdateUi::progress;
  } else if (state == QLatin1String("installing")) {
    step = MvRemoteUpdateUi::reconnect;
  }
  if (step == MvRemoteUpdateUi::confirm && !checkRequested_) return MvRemoteUpdateUi::none;
  if (step != MvRemoteUpdateUi::progress) checkRequested_ = false;
  return step;
}

bool mvRemoteUpdateMenuVisible(bool supported, const QString& platform, bool allowed) {
  return allowed && supported && platform == QLatin1String("Windows");
}

QString mvRemoteUpdateMessage(const QString& state, const QString& message) {
  if (state == QLatin1String("up_to_date"))
    return mvSessionTr(QStringLiteral("The remote computer is already on the latest version"));
  if (state == QLatin1String("denied"))
    return mvSessionTr(QStringLiteral(
        "This session may not update the remote computer: it needs control and permission to "
        "restart it"));
  if (state == QLatin1String("busy"))
    return mvSessionTr(QStringLiteral(
        "Someone else is connected to the remote computer. The update would end their session."));
  QString text = mvSessionTr(QStringLiteral("The remote computer could not update"));
  if (!message.isEmpty()) text += QStringLiteral(": ") + message;
  return text;
}

QString mvRemoteUpdateConfirmText(const QString& version) {
  return mvSessionTr(QStringLiteral("The remote computer will update to version")) + u' ' +
         version + QStringLiteral(". ") +
         mvSessionTr(
             QStringLiteral("The connection will drop for about a minute, then reconnect."));
}

}  // namespace mirvan
