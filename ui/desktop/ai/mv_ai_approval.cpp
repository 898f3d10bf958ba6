#include "desktop/ai/mv_ai_approval.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/mv_bidi.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"

namespace mirvan {

using namespace kit;

namespace {

QLabel* plainLabel(const QString& t, int px) {
  auto* l = new QLabel(t);
  l->setTextFormat(Qt::PlainText);
  l->setWordWrap(true);
  QFont f = l->font();
  f.setPixelSize(px);
  l->setFont(f);
  return l;
}

QFont monoFont() {
  QFont f(QStringLiteral("JetBrains Mono"));
  f.setPixelSize(12);
  return f;
}

// A value that wraps at any character: a long command without spaces is shown
// whole, not cut at the dialog's edge. Beyond a dozen lines it scrolls.
class ValueText : public QPlainTextEdit {
 public:
  explicit ValueText(const QString& text) : QPlainTextEdit(text) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setFont(monoFont());
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setFocusPolicy(Qt::NoFocus);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    QTextDocument doc;
    doc.setDefaultFont(font());
    doc.setDocumentMargin(0);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc.setDefaultTextOption(option);
    doc.setPlainText(toPlainText());
    doc.setTextWidth(std::max(1, width));
    const int line = fontMetrics().lineSpacing();
    const int needed = static_cast<int>(std::ceil(doc.size().height()));
    return std::min(std::max(needed, line), line * kMaxLines) + 2;
  }
  QSize sizeHint() const override {
    const int w = QPlainTextEdit::sizeHint().width();
    return {w, heightForWidth(w)};
  }
  QSize minimumSizeHint() const override { return {40, fontMetrics().lineSpacing() + 2}; }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QPlainTextEdit::resizeEvent(e);
    if (e->oldSize().width() != e->size().width()) updateGeometry();
  }

 private:
  static constexpr int kMaxLines = 12;
};

}  // namespace

std::function<void()> mvShowAiApproval(OverlayDialogManager& manager,
                                       const MvApprovalRequest& request,
                                       const std::function<QString(const QString&)>& translate,
                                       std::function<void(MvDecision)> done) {
  auto tr = [translate](const QString& t) { return translate ? translate(t) : t; };
  auto answered = std::make_shared<bool>(false);
  auto answer = [answered, done](MvDecision d) {
    if (*answered) return;
    *answered = true;
    done(d);
  };
  OverlayDialogManager::ShowOptions opts;
  const auto outcome = manager.show(
      [&](const OverlayDialogManager::Close& close) -> QWidget* {
        auto decide = [answer, close](MvDecision d) {
          answer(d);
          close(std::nullopt);
        };
        auto* title = new QWidget;
        auto* tl = new QHBoxLayout(title);
        tl->setContentsMargins(0, 0, 0, 0);
        tl->setSpacing(8);
        auto* icon = plainLabel(QStringLiteral("⚠"), 20);
        icon->setStyleSheet(QStringLiteral("color: #D97706;"));
        tl->addWidget(icon);
        tl->addWidget(plainLabel(tr(QStringLiteral("AI control request")), 16));
        tl->addStretch(1);

        auto* body = new QWidget;
        body->setMinimumWidth(380);
        body->setMaximumWidth(460);
        auto* col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        col->addWidget(plainLabel(
            tr(QStringLiteral(
                "An AI agent wants to run a privileged action on a device in your fleet.")),
            13));
        col->addSpacing(12);
        auto row = [&](const QString& label, const QString& value) {
          auto* r = new QHBoxLayout;
          r->setSpacing(0);
          auto* l = plainLabel(tr(label), 12);
          l->setFixedWidth(70);
          r->addWidget(l, 0, Qt::AlignTop);
          auto* v = new ValueText(mvEscapeBidiControls(value));
          v->setObjectName(QStringLiteral("mvAiApproval") + label);
          r->addWidget(v, 1);
          col->addLayout(r);
          col->addSpacing(4);
        };
        row(QStringLiteral("Device"), request.device);
        row(QStringLiteral("Action"), request.method);
        if (!request.detail.isEmpty()) row(QStringLiteral("Detail"), request.detail);
        if (request.method == QLatin1String("write_file")) {
          // The operator must see what would be written before allowing it.
          auto* content = new QPlainTextEdit(mvEscapeBidiControls(request.content));
          content->setObjectName(QStringLiteral("mvAiApprovalContent"));
          content->setReadOnly(true);
          content->setTabChangesFocus(true);
          content->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
          content->setFont(monoFont());
          content->setFixedHeight(140);
          col->addWidget(content);
        }
        CustomAlertDialog::Options o;
        o.title = title;
        o.content = body;
        o.actions = {
            dialogButton(
                tr(QStringLiteral("Deny")), [decide] { decide(MvDecision::deny); }, true),
            dialogButton(
                tr(QStringLiteral("Always for this device")),
                [decide] { decide(MvDecision::always); }, true),
            dialogButton(tr(QStringLiteral("Allow once")), [decide] { decide(MvDecision::once); }),
        };
        o.onCancel = [decide] { decide(MvDecision::deny); };
        auto* dialog = new CustomAlertDialog(o);
        dialog->setObjectName(QStringLiteral("mvAiApproval"));
        return dialog;
      },
      opts);
  if (!outcome.ok) throw std::runtime_error(outcome.error.toStdString());
  QPointer<OverlayDialogManager> m(&manager);
  const QString tag = outcome.tag;
  return [m, tag] {
    if (m) m->dismissByTag(tag);
  };
}

}  // namespace mirvan
