// The connection manager's prompts and the small views they share with the
// card: the login request of a waiting controller, the AI-execution request,
// the client summary, the letter avatar and the anti-scam panel. Accepting
// and allowing go through the click guard, so a controller cannot answer for
// the local user by injecting a click or a key.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/ai_guardian.h"
#include "models/server_model.h"

namespace mirvan {

class CmWindow;

namespace kit {
class MvOverlay;
}

// The first letter of a name on a filled square or circle; nothing for an empty name.
class LetterAvatar : public QWidget {
  Q_OBJECT
 public:
  LetterAvatar(const QString& name, QColor fill, int side, qreal fontSize, bool circle,
               QWidget* parent = nullptr);
  void setName(const QString& name);
  void setFill(const QColor& fill) {
    fill_ = fill;
    update();
  }
  QString letter() const { return letter_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString letter_;
  QColor fill_;
  qreal fontSize_;
  bool circle_;
};

// Avatar, name and peer ID of a client.
QWidget* buildClientInfo(const Client& client);
// The orange panel of safety tips shown before Accept.
QWidget* buildGuardianPanel(const GuardianWarning& warning);
// The safety tips for a waiting `client`: none while the warning is switched off.
std::optional<GuardianWarning> guardianWarningFor(ServerModel& model, const Client& client);

// The dialogs of a session object's server model, shown in its window. A
// question about one caller shows on that caller's card, where the window has
// cards.
class CmServerUi : public ServerModelUi {
 public:
  using CallerOverlay = std::function<kit::MvOverlay*(int id)>;
  explicit CmServerUi(FFI* owner);
  // Where windowOnTop brings the window; none: nothing.
  void setWindow(CmWindow* window) { window_ = window; }
  // The overlay of the card of connection `id`; none: the window's overlay.
  void setCallerOverlay(CallerOverlay overlay) { callerOverlay_ = std::move(overlay); }

  void showLoginDialog(int id) override;
  void showAiExecDialog(int id) override;
  void dismissDialog(const QString& tag) override;
  void windowOnTop() override;

 private:
  kit::MvOverlay* overlayOf(int id) const;

  QPointer<FFI> owner_;
  CmWindow* window_ = nullptr;
  CallerOverlay callerOverlay_;
};

}  // namespace mirvan
