#include "desktop/ai/mirvan_report_card.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <cmath>

#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "desktop/ai/mv_ai_card_parts.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kReportIcon = 0xe873;  // description
constexpr int kUploadIcon = 0xe2c3;  // cloud_upload
constexpr int kSaveIcon = 0xe161;    // save
constexpr int kSendIcon = 0xE571;    // send (the design's code point)
constexpr qreal kEditorLineHeight = 1.45;
constexpr int kEditorLines = 12;

// A button of the report card: the wide dark one or a bordered one of the row.
class CardButton : public QWidget {
 public:
  CardButton(bool primary, int icon, const QString& label, std::function<void()> onPressed)
      : primary_(primary), onPressed_(std::move(onPressed)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, primary ? 9 : 6, 8, primary ? 9 : 6);
    row->setSpacing(primary ? 6 : 4);
    const QRgb ink = primary ? 0xFFFFFFFF : palette::kBody;
    row->addStretch(1);
    row->addWidget(new MvIcon(icon, primary ? 14 : 12, mvColor(ink)), 0, Qt::AlignVCenter);
    label_ = new MvText(label, inter(primary ? 12 : 11, primary ? 600 : 400, ink));
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    setAttribute(Qt::WA_Hover);
    if (onPressed_) setCursor(Qt::PointingHandCursor);
  }
  QString label() const { return label_->text(); }
  bool pressable() const { return bool(onPressed_); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (primary_) {
      if (!onPressed_) p.setOpacity(0.6);
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(palette::kInk));
      p.drawRoundedRect(r, 7, 7);
      return;
    }
    p.setPen(QPen(mvColor(palette::kBorder), 1));
    p.setBrush(underMouse() && onPressed_ ? mvColor(palette::kHoverFill) : QColor(Qt::transparent));
    p.drawRoundedRect(r, 6, 6);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override { update(); }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton || !rect().contains(e->position().toPoint()) || !onPressed_)
      return;
    auto fn = onPressed_;  // the action rebuilds the card
    fn();
  }

 private:
  bool primary_;
  std::function<void()> onPressed_;
  MvText* label_;
};

void setEditorText(QPlainTextEdit* editor, const QString& text) {
  editor->setPlainText(text);
  QTextCursor all(editor->document());
  all.select(QTextCursor::Document);
  QTextBlockFormat f;
  f.setLineHeight(kEditorLineHeight * 100, QTextBlockFormat::ProportionalHeight);
  all.mergeBlockFormat(f);
}

}  // namespace

MirvanReportCard::MirvanReportCard(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName("MirvanReportCard");
  ai_card::setUpCard(this, kWidth);

  editor_ = new QPlainTextEdit(this);
  editor_->setObjectName("reportEditor");
  editor_->setFont(mvFont(MvFace::mono, 11.5));
  editor_->setFrameShape(QFrame::NoFrame);
  editor_->setStyleSheet(QStringLiteral(
      "QPlainTextEdit { background: #EDEAE3; color: #3A3633; border: 1px solid #D8D6D2;"
      " border-radius: 7px; padding: 10px; }"));
  const int lineHeight =
      int(std::ceil(QFontMetricsF(mvFont(MvFace::mono, 11.5)).height() * kEditorLineHeight));
  editor_->setMaximumHeight(kEditorLines * lineHeight + 22);
  editor_->hide();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);
  column->setSpacing(0);
  column->addWidget(ai_card::header(kReportIcon, mvKitTr("Session report"), [this] {
    if (in_.onClose) in_.onClose();
  }));
  column->addWidget(ai_card::divider());
  auto* body = new QWidget;
  bodyLayout_ = new QVBoxLayout(body);
  bodyLayout_->setContentsMargins(13, 12, 13, 13);
  bodyLayout_->setSpacing(0);
  column->addWidget(body);

  if (in_.state.kind == ReportKind::ready) {
    setEditorText(editor_, in_.state.markdown);
    shownMarkdown_ = in_.state.markdown;
    shownKind_ = ReportKind::ready;
  }
  rebuild();
}

void MirvanReportCard::paintEvent(QPaintEvent*) { ai_card::paintCardFrame(this); }

QSize MirvanReportCard::sizeHint() const { return ai_card::cardSize(this, kWidth); }

void MirvanReportCard::setState(const ReportState& state) {
  if (state.kind == ReportKind::ready && shownKind_ != ReportKind::ready &&
      state.markdown != shownMarkdown_) {
    setEditorText(editor_, state.markdown);
    shownMarkdown_ = state.markdown;
    statusText_.clear();
  }
  shownKind_ = state.kind;
  in_.state = state;
  rebuild();
}

QString MirvanReportCard::editorText() const { return editor_->toPlainText(); }

void MirvanReportCard::rebuild() {
  // The editor outlives the bodies built around it.
  editor_->setParent(this);
  editor_->hide();
  if (body_) {
    // Later: a button of the old body may be the one whose press got us here.
    bodyLayout_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  switch (in_.state.kind) {
    case ReportKind::gated: {
      auto* t = new MvText(mvKitTr(in_.state.message), inter(12, 600, palette::kAway));
      t->setWrap(true);
      t->setObjectName("reportGate");
      v->addWidget(t);
      break;
    }
    case ReportKind::loading:
      v->addWidget(ai_card::spinnerRow(14, mvKitTr("Writing session report…"), palette::kBody, 10));
      break;
    case ReportKind::error: {
      auto* t = new MvText(mvKitTr("Couldn't write the report"), inter(12, 400, palette::kMuted));
      t->setWrap(true);
      v->addWidget(t);
      if (!in_.state.message.isEmpty()) {
        v->addSpacing(4);
        auto* m = new MvText(in_.state.message, inter(11, 400, palette::kHint));
        m->setWrap(true);
        m->setObjectName("reportError");
        v->addWidget(m);
      }
      v->addSpacing(10);
      v->addWidget(ai_card::link(mvKitTr("Retry"), "reportRetry",
                                 [this] {
                                   if (in_.onRetry) in_.onRetry();
                                 }),
                   0, Qt::AlignLeft);
      break;
    }
    case ReportKind::ready:
      v->addWidget(buildReady());
      break;
  }
  body_ = w;
  bodyLayout_->addWidget(w);
  adjustSize();
}

QWidget* MirvanReportCard::buildReady() {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  editor_->setParent(w);
  editor_->show();
  v->addWidget(editor_);
  v->addSpacing(10);
  const QString saveLabel =
      saving_ ? mvKitTr("Saving…") : mvKitTr("Save to") + QStringLiteral(" Mirvan");
  auto* save = new CardButton(
      true, kUploadIcon, saveLabel,
      saving_ ? std::function<void()>{} : [this] { saveToAccount(); });
  save->setObjectName("reportSave");
  v->addWidget(save);
  v->addSpacing(8);
  auto* row = new QHBoxLayout;
  row->setSpacing(8);
  auto* copyBtn = new CardButton(false, glyph::kContentCopy, mvKitTr("Copy"), [this] { copy(); });
  copyBtn->setObjectName("reportCopy");
  row->addWidget(copyBtn, 1);
  auto* md = new CardButton(false, kSaveIcon, mvKitTr("Save .md"), [this] { saveMarkdown(); });
  md->setObjectName("reportSaveMd");
  row->addWidget(md, 1);
  if (in_.onWebhook) {
    auto* send = new CardButton(
        false, kSendIcon, sending_ ? mvKitTr("Sending…") : mvKitTr("Webhook"),
        sending_ ? std::function<void()>{} : [this] { sendWebhook(); });
    send->setObjectName("reportWebhook");
    row->addWidget(send, 1);
  }
  v->addLayout(row);
  if (!statusText_.isEmpty()) {
    v->addSpacing(6);
    const bool good = statusText_.endsWith(u'\u2713');
    auto* status =
        new MvText(statusText_, inter(11, 400, good ? palette::kOnline : palette::kError));
    status->setWrap(true);
    status->setObjectName("reportStatus");
    v->addWidget(status);
  }
  return w;
}

void MirvanReportCard::setStatus(const QString& text) {
  statusText_ = text;
  rebuild();
}

void MirvanReportCard::copy() {
  QApplication::clipboard()->setText(editorText());
  setStatus(mvKitTr("Copied ✓"));
}

void MirvanReportCard::saveMarkdown() {
  const PickSavePath pick = in_.pickSavePath ? in_.pickSavePath : systemSaveDialog();
  QPointer<MirvanReportCard> self(this);
  pick(this, mvKitTr("Save report"), QStringLiteral("session-report.md"),
       [self](const QString& path) {
         if (!self || path.isEmpty()) return;
         QFile file(path);
         if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
         const QByteArray bytes = self->editorText().toUtf8();
         if (file.write(bytes) != bytes.size() || !file.flush()) return;
         self->setStatus(mvKitTr("Saved ✓"));
       });
}

void MirvanReportCard::saveToAccount() {
  if (saving_ || !in_.onSaveToCabinet) return;
  saving_ = true;
  statusText_.clear();
  rebuild();
  QPointer<MirvanReportCard> self(this);
  in_.onSaveToCabinet(editorText(), [self](const QString& error) {
    if (!self) return;
    self->saving_ = false;
    self->setStatus(error.isEmpty() ? mvKitTr("Saved to") + QStringLiteral(" Mirvan \u2713")
                                    : error);
  });
}

void MirvanReportCard::sendWebhook() {
  if (sending_ || !in_.onWebhook) return;
  sending_ = true;
  statusText_.clear();
  rebuild();
  QPointer<MirvanReportCard> self(this);
  in_.onWebhook(editorText(), [self](const QString& error) {
    if (!self) return;
    self->sending_ = false;
    self->setStatus(error.isEmpty() ? mvKitTr("Sent ✓") : error);
  });
}

MirvanReportCard::PickSavePath MirvanReportCard::systemSaveDialog() {
  return [](QWidget* parent, const QString& title, const QString& name,
            std::function<void(QString)> done) {
    auto* dialog = new QFileDialog(parent, title, name);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(name);
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [done, answered](const QString& path) {
                       *answered = true;
                       done(path);
                     });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
      if (!*answered) done(QString());
    });
    dialog->open();
  };
}

}  // namespace mirvan
