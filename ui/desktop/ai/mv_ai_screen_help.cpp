#include "desktop/ai/mv_ai_screen_help.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"

namespace mirvan {

using namespace kit;

namespace {

QLabel* plainText(const QString& t, int px, const QString& color = {}) {
  auto* l = new QLabel(t);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPixelSize(px);
  l->setFont(f);
  if (!color.isEmpty()) l->setStyleSheet(QStringLiteral("color: %1;").arg(color));
  return l;
}

}  // namespace

MirvanAskScreenPanel::MirvanAskScreenPanel(MvAskScreen ask, QWidget* parent)
    : QWidget(parent), ask_(std::move(ask)) {
  setMinimumWidth(420);
  setMaximumWidth(520);
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QPointer<MirvanAskScreenPanel> self(this);
  field_ = new MvInput({.hint = mvKitTr(QStringLiteral("What do you want to know about this screen?")),
                        .autofocus = true,
                        .onSubmitted = [self](const QString&) {
                          if (self) self->submit();
                        }});
  field_->setObjectName(QStringLiteral("mvAskScreenField"));
  col->addWidget(field_);

  wait_ = new QWidget;
  auto* waitCol = new QVBoxLayout(wait_);
  waitCol->setContentsMargins(0, 12, 0, 0);
  waitCol->setSpacing(4);
  auto* bar = new QProgressBar;
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedHeight(4);
  waitCol->addWidget(bar);
  waitCol->addWidget(
      plainText(mvKitTr(QStringLiteral("Capturing screen and asking AI...")), 12, "#9E9E9E"));
  col->addWidget(wait_);

  answerBox_ = new QWidget;
  auto* answerPad = new QVBoxLayout(answerBox_);
  answerPad->setContentsMargins(0, 12, 0, 0);
  auto* box = new QFrame;
  box->setObjectName(QStringLiteral("mvAskScreenAnswer"));
  box->setStyleSheet(QStringLiteral(
      "QFrame#mvAskScreenAnswer { background: rgba(0, 0, 0, 31); border-radius: 6px; }"));
  auto* boxPad = new QVBoxLayout(box);
  boxPad->setContentsMargins(10, 10, 10, 10);
  answer_ = plainText({}, 13);
  answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  boxPad->addWidget(answer_);
  answerPad->addWidget(box);
  col->addWidget(answerBox_);

  error_ = plainText({}, 12, "#F44336");
  error_->setContentsMargins(0, 12, 0, 0);
  col->addWidget(error_);
  setState(false, {}, {});
}

void MirvanAskScreenPanel::setAskButton(QWidget* button) {
  askButton_ = button;
  if (askButton_) askButton_->setVisible(!busy_);
}

QString MirvanAskScreenPanel::answer() const { return answer_->text(); }
QString MirvanAskScreenPanel::error() const { return error_->text(); }

void MirvanAskScreenPanel::setState(bool busy, const QString& answer, const QString& error) {
  busy_ = busy;
  wait_->setVisible(busy);
  answer_->setText(answer);
  answerBox_->setVisible(!answer.isEmpty());
  error_->setText(error);
  error_->setVisible(!error.isEmpty());
  if (askButton_) askButton_->setVisible(!busy);
  emit changed();
}

void MirvanAskScreenPanel::submit() {
  const QString question = field_->text().trimmed();
  if (question.isEmpty() || !ask_) return;
  const quint64 id = ++asked_;
  setState(true, {}, {});
  QPointer<MirvanAskScreenPanel> self(this);
  ask_(question, [self, id](const ScreenHelpState& state) {
    // A closed dialog, or a newer question, drops the answer.
    if (!self || id != self->asked_) return;
    if (state.kind == ScreenHelpKind::ready)
      self->setState(false, state.answer, {});
    else
      self->setState(false, {}, state.message);
  });
}

void showMirvanAskScreen(OverlayDialogManager& dialogs, MvAskScreen ask) {
  const auto outcome = dialogs.show(
      [ask](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* title = new QWidget;
        auto* row = new QHBoxLayout(title);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new MvIcon(0xF121, 18, title->palette().color(QPalette::WindowText)));
        row->addWidget(plainText(mvKitTr(QStringLiteral("Ask AI about screen")), 16));
        row->addStretch(1);
        auto* panel = new MirvanAskScreenPanel(ask);
        QPointer<MirvanAskScreenPanel> guard(panel);
        QWidget* askButton = dialogButton(mvKitTr(QStringLiteral("Ask")), [guard] {
          if (guard) guard->submit();
        });
        panel->setAskButton(askButton);
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = panel;
        o.actions = {askButton, dialogButton(
                                    mvKitTr(QStringLiteral("Close")),
                                    [close] { close(std::nullopt); }, true)};
        o.onCancel = [close] { close(std::nullopt); };
        auto* dialog = new CustomAlertDialog(std::move(o));
        dialog->setObjectName(QStringLiteral("mvAskScreen"));
        QObject::connect(panel, &MirvanAskScreenPanel::changed, dialog,
                         [dialog] { dialog->refit(); });
        return dialog;
      },
      OverlayDialogManager::ShowOptions{.tag = QStringLiteral("mv-ask-screen")});
  if (!outcome.ok) qDebug().noquote() << "Ask AI about screen: " + outcome.error;
}

}  // namespace mirvan
