#include "models/input_paused_notice.h"

namespace mirvan {

void MvInputPausedNotice::reset() {
  elevated_ = false;
  uac_ = false;
  dismissed_ = false;
  update();
}

void MvInputPausedNotice::update() {
  std::optional<MvInputPause> next;
  if (!dismissed_) {
    if (uac_) {
      next = MvInputPause::uacPrompt;
    } else if (elevated_) {
      next = MvInputPause::elevatedWindow;
    }
  }
  if (next == state_) return;
  state_ = next;
  emit stateChanged();
}

void MvInputPausedNotice::onHostEvent(const QVariantMap& event) {
  const QString cause = event.value(QStringLiteral("cause")).toString();
  MvInputPause kind;
  if (cause == QLatin1String("elevated")) {
    kind = MvInputPause::elevatedWindow;
  } else if (cause == QLatin1String("uac")) {
    kind = MvInputPause::uacPrompt;
  } else {
    return;
  }
  onHost(kind, event.value(QStringLiteral("blocked")).toString() == QLatin1String("true"));
}

void MvInputPausedNotice::onHost(MvInputPause kind, bool blocked) {
  bool& flag = kind == MvInputPause::uacPrompt ? uac_ : elevated_;
  if (flag == blocked) return;
  flag = blocked;
  // A change brings a closed banner back while a cause remains.
  dismissed_ = false;
  update();
}

void MvInputPausedNotice::close() {
  dismissed_ = true;
  update();
}

QString mvInputPausedTitle() { return QStringLiteral("Remote control is paused"); }

QString mvInputPausedText(MvInputPause pause) {
  switch (pause) {
    case MvInputPause::elevatedWindow:
      return QStringLiteral(
          "A window on the remote computer is running as administrator, and Windows doesn't let "
          "Zolta control it. Ask the person at the remote computer to close or minimize that "
          "window — control comes back right away.");
    case MvInputPause::uacPrompt:
      return QStringLiteral(
          "The remote computer is asking for administrator permission. While that prompt is "
          "open, Windows blocks remote control. Ask the person at the remote computer to answer "
          "it — control comes back right away.");
  }
  return {};
}

}  // namespace mirvan
