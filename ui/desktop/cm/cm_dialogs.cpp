#include "desktop/cm/cm_dialogs.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/cm/cm_window.h"
#include "desktop/mv_session_dialogs.h"
#include "models/ffi.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kGlyphWarning = 0xF379;
constexpr QRgb kNameColor = 0xFF171614;
// Narrower than the window the manager opens with (420): a pane beside the card.
constexpr int kLoginPromptNarrowBelow = 400;

QWidget* dialogAction(const QString& key, std::function<void()> action, bool outlined) {
  auto* b = new MvBtn(mvKitTr(key), outlined ? MvBtnVariant::secondary : MvBtnVariant::primary,
                      MvSize::lg, std::move(action));
  b->setObjectName(QStringLiteral("dialogButton:") + key);
  return b;
}

// A question with two answers: refusing (outlined; also Esc) and agreeing
// (also Enter). `narrowBelow`: see CustomAlertDialog::Options.
QWidget* prompt(QWidget* title, QWidget* content, const QString& refuseKey,
                std::function<void()> refuse, const QString& agreeKey,
                std::function<void()> agree, int narrowBelow = 0) {
  CustomAlertDialog::Options o;
  o.title = title;
  o.content = content;
  o.narrowBelow = narrowBelow;
  o.actions = {dialogAction(refuseKey, refuse, true), dialogAction(agreeKey, agree, false)};
  o.onSubmit = agree;
  o.onCancel = refuse;
  return new CustomAlertDialog(std::move(o));
}

MvText* note(const QString& key, const MvTextStyle& style) {
  auto* t = new MvText(mvKitTr(key), style);
  t->setWrap(true);
  return t;
}

}  // namespace

// ---------------------------------------------------------------- small views

LetterAvatar::LetterAvatar(const QString& name, QColor fill, int side, qreal fontSize, bool circle,
                           QWidget* parent)
    : QWidget(parent), fill_(std::move(fill)), fontSize_(fontSize), circle_(circle) {
  setFixedSize(side, side);
  setName(name);
}

void LetterAvatar::setName(const QString& name) {
  letter_ = name.isEmpty() ? QString() : name.left(name.at(0).isHighSurrogate() ? 2 : 1);
  update();
}

void LetterAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(fill_);
  if (circle_) {
    p.drawEllipse(QRectF(rect()));
  } else {
    p.drawRect(rect());
  }
  if (letter_.isEmpty()) return;
  p.setPen(Qt::white);
  p.setFont(mvFont(MvFace::inter, fontSize_, 700));
  p.drawText(QRectF(rect()), Qt::AlignCenter, letter_);
}

QWidget* buildClientInfo(const Client& client) {
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("clientInfo"));
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(12);
  QColor fill = str2color(client.name);
  fill.setAlphaF(0.7);
  row->addWidget(new LetterAvatar(client.name, fill, 40, 18, true), 0, Qt::AlignVCenter);
  auto* col = new QVBoxLayout;
  col->setSpacing(8);
  auto* name = new MvText(mvIsolatedPeerText(client.name),
                          {MvFace::inter, 18, 400, 0, 0, mvColor(kNameColor)});
  name->setElide(true);
  col->addWidget(name);
  col->addWidget(new MvText(mvIsolatedPeerText(client.peerId),
                            {MvFace::mono, 10, 400, 0, 0, mvColor(kNameColor)}));
  row->addLayout(col, 1);
  return w;
}

QWidget* buildGuardianPanel(const GuardianWarning& warning) {
  // A painted box: orange at 12 %, a 1.5-pixel border, corners of 8.
  class Panel : public QWidget {
   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      QColor fill = mvColor(0xFFFF9800);
      fill.setAlphaF(0.12);
      p.setBrush(fill);
      p.setPen(QPen(mvColor(0xFFF57C00), 1.5));
      p.drawRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 8, 8);
    }
  };
  auto* holder = new QWidget;
  holder->setObjectName(QStringLiteral("guardianPanel"));
  auto* outer = new QVBoxLayout(holder);
  outer->setContentsMargins(4, 0, 4, 12);
  auto* panel = new Panel;
  outer->addWidget(panel);
  auto* col = new QVBoxLayout(panel);
  col->setContentsMargins(12, 12, 12, 12);
  col->setSpacing(0);
  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  head->addWidget(new MvIcon(kGlyphWarning, 18, mvColor(0xFFF57C00)), 0, Qt::AlignTop);
  auto* headline =
      note(warning.firstTime ? QStringLiteral("First-time connection — stay alert!")
                             : QStringLiteral("Before you accept, read these safety tips:"),
           {MvFace::inter, 12, 700, 0, 0, mvColor(0xFFE65100)});
  headline->setObjectName(QStringLiteral("guardianHeadline"));
  head->addWidget(headline, 1);
  col->addLayout(head);
  col->addSpacing(8);
  for (int i = 0; i < warning.tips.size(); ++i) {
    if (i > 0) col->addSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    line->addWidget(
        new MvText(QStringLiteral("• "), {MvFace::inter, 11, 700, 0, 1.4, mvColor(0xFFEF6C00)}), 0,
        Qt::AlignTop);
    auto* tip = note(warning.tips[i], {MvFace::inter, 11, 400, 0, 1.4, mvColor(0xFFE65100)});
    tip->setObjectName(QStringLiteral("guardianTip"));
    line->addWidget(tip, 1);
    col->addLayout(line);
  }
  return holder;
}

std::optional<GuardianWarning> guardianWarningFor(ServerModel& model, const Client& client) {
  ServerCore& core = model.core();
  auto get = [&core](const QString& key) { return core.localOption(key); };
  if (!guardianWarningEnabled(get)) return std::nullopt;
  const QString controller =
      mvGuardianControllerId(client.peerId, client.peerIdConfirmed).value_or(QString());
  return buildGuardianWarning(mvGuardianIsKnown(guardianKnownControllers(get), controller));
}

// ---------------------------------------------------------------- dialogs

CmServerUi::CmServerUi(FFI* owner) : owner_(owner) {}

MvOverlay* CmServerUi::overlayOf(int id) const {
  return callerOverlay_ ? callerOverlay_(id) : nullptr;
}

void CmServerUi::showLoginDialog(int id) {
  if (!owner_) return;
  ServerModel* model = mvServerModelOf(*owner_);
  auto client = model ? model->clientById(id) : nullptr;
  if (!client) return;
  QPointer<ServerModel> guard(model);
  OverlayDialogManager::ShowOptions opts;
  opts.tag = getLoginDialogTag(id);
  opts.overlay = overlayOf(id);
  mvDialogManagerFor(*owner_)->show(
      [&](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* content = new QWidget;
        content->setMaximumWidth(500);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(note(QStringLiteral("Do you accept?"), MyTheme::bodyMedium()));
        col->addWidget(buildClientInfo(*client));
        // The prompt stands over the card: the safety tips come with it, to be
        // read before Accept.
        if (const auto warning = guardianWarningFor(*model, *client)) {
          QWidget* panel = buildGuardianPanel(*warning);
          panel->layout()->setContentsMargins(0, 0, 0, 12);
          col->addWidget(panel);
        }
        // A guest presents an ID as unproven as anybody's: the warning stays.
        if (!client->peerIdConfirmed) {
          col->addSpacing(8);
          col->addWidget(note(QStringLiteral("This ID is not confirmed by the server"),
                              MyTheme::bodyMedium().withColor(mvColor(0xFFFF9800))));
        }
        if (client->isGuest) {
          col->addSpacing(8);
          col->addWidget(note(QStringLiteral("Guest without an account"), MyTheme::bodyMedium()));
        }
        col->addWidget(note(QStringLiteral("android_new_connection_tip"),
                            MyTheme::bodySmall().withColor(mvColor(palette::kMuted))));

        auto refuse = [guard, id, close] {
          if (guard) guard->sendLoginResponse(id, false);
          close(std::nullopt);
        };
        // A dropped click leaves the prompt open.
        auto accept = [guard, id, close] {
          if (!guard) return;
          guard->checkClickTime(id, [guard, id, close] {
            if (guard) guard->sendLoginResponse(id, true);
            close(true);
          });
        };
        auto* title = note(client->isFileTransfer ? QStringLiteral("File Connection")
                                                  : QStringLiteral("Screen Connection"),
                           {MvFace::inter, 21, 400, 0, 0, mvColor(palette::kStrong)});
        // A caller who writes before anyone accepted opens the chat pane, which
        // takes half the window from the card: the safety tips must not wrap out of sight.
        return prompt(title, content, QStringLiteral("Dismiss"), refuse, QStringLiteral("Accept"),
                      accept, kLoginPromptNarrowBelow);
      },
      opts);
}

void CmServerUi::showAiExecDialog(int id) {
  if (!owner_) return;
  QPointer<ServerModel> guard(mvServerModelOf(*owner_));
  if (!guard) return;
  OverlayDialogManager::ShowOptions opts;
  opts.tag = getAiExecDialogTag(id);
  opts.overlay = overlayOf(id);
  mvDialogManagerFor(*owner_)->show(
      [&](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* title = new QWidget;
        auto* row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new MvIcon(glyph::kAi, 20, mvColor(0xFFFF9800)), 0, Qt::AlignVCenter);
        row->addWidget(note(QStringLiteral("Allow the AI to make changes?"),
                            {MvFace::inter, 21, 400, 0, 0, mvColor(palette::kStrong)}),
                       1);
        auto* content = note(
            QStringLiteral("The person connected to this computer wants to use an AI assistant "
                           "that can change it — run commands, edit files, stop programs. They "
                           "confirm each action. You can turn this off at any time."),
            MyTheme::bodyMedium().withSize(13));
        content->setMaximumWidth(500);
        auto deny = [close] { close(std::nullopt); };
        auto allow = [guard, id, close] {
          if (!guard) return;
          guard->checkClickTime(id, [guard, id, close] {
            if (guard) guard->allowAiExec(id);
            close(true);
          });
        };
        return prompt(title, content, QStringLiteral("Deny"), deny, QStringLiteral("Allow"), allow);
      },
      opts);
}

void CmServerUi::dismissDialog(const QString& tag) {
  if (!owner_) return;
  mvDialogManagerFor(*owner_)->dismissByTag(tag);
}

void CmServerUi::windowOnTop() {
  if (window_) window_->toFront();
}

}  // namespace mirvan
