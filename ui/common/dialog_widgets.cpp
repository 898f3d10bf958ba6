#include "common/dialog_widgets.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/kit_text.h"
#include "common/mv_text.h"
#include "common/theme.h"

namespace mirvan::kit {

// ---------------------------------------------------------------- MvTextButton

MvTextButton::MvTextButton(QString label, std::function<void()> onPressed, QMargins padding,
                           int minHeight, QWidget* parent)
    : MvHoverTapArea(std::move(onPressed), parent),
      label_(std::move(label)),
      padding_(padding),
      minHeight_(minHeight) {
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label_);
}

QSize MvTextButton::sizeHint() const {
  QFontMetricsF fm(mvFont(MvFace::inter, 14, 500));
  const int w = static_cast<int>(std::ceil(fm.horizontalAdvance(label_))) + padding_.left() +
                padding_.right();
  const int h = static_cast<int>(std::ceil(fm.height())) + padding_.top() + padding_.bottom();
  return {w, std::max(h, minHeight_)};
}

void MvTextButton::click() { tapped(); }

void MvTextButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (hovered() || keyboardFocus_) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor::fromRgba(0x140C0B0A));
    p.drawRoundedRect(QRectF(rect()), 2, 2);
  }
  p.setFont(mvFont(MvFace::inter, 14, 500));
  p.setPen(isEnabled() ? mvColor(palette::kInk) : mvColor(0x610C0B0A));
  p.drawText(rect(), Qt::AlignCenter, label_);
}

void MvTextButton::focusInEvent(QFocusEvent* e) {
  keyboardFocus_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
  update();
}
void MvTextButton::focusOutEvent(QFocusEvent*) {
  keyboardFocus_ = false;
  update();
}
void MvTextButton::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    click();
    return;
  }
  QWidget::keyPressEvent(e);
}

// ---------------------------------------------------------------- MvSpinner

MvSpinner::MvSpinner(int size, QWidget* parent) : QWidget(parent) { setFixedSize(size, size); }

void MvSpinner::setColor(const QColor& color) {
  color_ = color;
  update();
}

void MvSpinner::setStroke(qreal width) {
  stroke_ = width;
  update();
}

void MvSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color_.isValid() ? color_ : mvColor(palette::kInk), stroke_);
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  const qreal inset = stroke_ / 2;
  const QRectF r = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
  p.drawArc(r, -angle_ * 16, 270 * 16);
}

void MvSpinner::showEvent(QShowEvent*) {
  if (!timer_) timer_ = startTimer(16);
}
void MvSpinner::hideEvent(QHideEvent*) {
  if (timer_) killTimer(timer_);
  timer_ = 0;
}
void MvSpinner::timerEvent(QTimerEvent*) {
  angle_ = (angle_ + 6) % 360;
  update();
}

// ---------------------------------------------------------------- buttons

QWidget* msgBoxButton(const QString& text, std::function<void()> action) {
  auto* b = new MvTextButton(mvKitTr(text), std::move(action), {20, 10, 20, 10}, 0);
  b->setObjectName("msgBoxButton:" + text);
  return b;
}

QWidget* dialogButton(const QString& text, std::function<void()> action, bool isOutline) {
  auto* b = new MvBtn(text, isOutline ? MvBtnVariant::secondary : MvBtnVariant::primary,
                      MvSize::lg, std::move(action));
  b->setObjectName("dialogButton:" + text);
  return b;
}

namespace {

class RadioTile : public QWidget {
 public:
  RadioTile(const QString& title, QVariant value, QVariant group,
            std::function<void(const QVariant&)> onChanged, QMargins padding)
      : value_(std::move(value)), selected_(value_ == group), onChanged_(std::move(onChanged)) {
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(48);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding);
    auto* label = new MvText(mvKitTr(title), MyTheme::bodyMedium().withColor(mvColor(palette::kStrong)), this);
    label->setElide(true);
    row->addWidget(label, 1);
    row->addSpacing(32);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(width() - contentsMargins().right() - 12, height() / 2.0);
    p.setPen(QPen(mvColor(selected_ ? palette::kInk : palette::kMuted), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 9, 9);
    if (selected_) {
      p.setPen(Qt::NoPen);
      p.setBrush(mvColor(palette::kInk));
      p.drawEllipse(c, 5, 5);
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint()) && onChanged_) onChanged_(value_);
  }

 private:
  QVariant value_;
  bool selected_;
  std::function<void(const QVariant&)> onChanged_;
};

QWidget* msgBoxTitle(const QString& title) {
  auto* t = new MvText(mvKitTr(title), {MvFace::inter, 21, 400, 0, 0, mvColor(palette::kStrong)});
  t->setWrap(true);
  return t;
}

}  // namespace

QWidget* getRadio(const QString& title, const QVariant& value, const QVariant& groupValue,
                  std::function<void(const QVariant&)> onChanged, QMargins contentPadding) {
  return new RadioTile(title, value, groupValue, std::move(onChanged), contentPadding);
}

// ---------------------------------------------------------------- loading

QWidget* buildLoadingDialog(const QString& text, std::function<void()> cancel) {
  auto* content = new QWidget;
  content->setMaximumWidth(240);
  auto* col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addSpacing(30);
  col->addWidget(new MvSpinner(36), 0, Qt::AlignHCenter);
  col->addSpacing(20);
  auto* label = new MvText(mvKitTr(text), {MvFace::inter, 15, 400, 0, 0, mvColor(palette::kStrong)});
  label->setWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  col->addWidget(label);
  col->addSpacing(20);
  auto* btn = new MvTextButton(mvKitTr("Cancel"), cancel);
  btn->setObjectName("loadingCancel");
  col->addWidget(btn, 0, Qt::AlignHCenter);
  CustomAlertDialog::Options opts;
  opts.content = content;
  opts.onCancel = std::move(cancel);
  return new CustomAlertDialog(std::move(opts));
}

// ---------------------------------------------------------------- msgBox

bool msgBoxDefaultHasCancel(const QString& type) {
  return !(type.contains("error") || type.contains("nocancel") || type == "restarting");
}

namespace {
struct MsgBoxButtons {
  bool ok, cancel, close, link;
};
MsgBoxButtons msgBoxButtons(const QString& type, const QString& link,
                            std::optional<bool> hasCancel) {
  return {type != "connecting" && type != "success" && !type.contains("nook"),
          hasCancel.value_or(msgBoxDefaultHasCancel(type)), type.contains("hasclose"),
          !link.isEmpty()};
}
}  // namespace

QStringList msgBoxButtonLabels(const QString& type, const QString& link,
                               std::optional<bool> hasCancel) {
  const auto b = msgBoxButtons(type, link, hasCancel);
  QStringList out;
  if (b.link) out << "JumpLink";
  if (b.close) out << "Close";
  if (b.cancel) out << "Cancel";
  if (b.ok) out << "OK";
  return out;
}

bool mvIsOpenableLink(const QString& link) {
  const QUrl url(link, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == "http" || scheme == "https") && !url.host().isEmpty();
}

void msgBox(const QString& type, const QString& title, const QString& text, const QString& link,
            OverlayDialogManager& dialogManager, MsgBoxOptions opts) {
  dialogManager.dismissAll();
  const auto b = msgBoxButtons(type, link, opts.hasCancel);
  QPointer<OverlayDialogManager> dm(&dialogManager);

  auto submit = [dm, type] {
    if (!dm) return;
    dm->dismissAll();
    if (!type.contains("custom") && dm->sessionHooks().closeConnection)
      dm->sessionHooks().closeConnection();
  };
  auto onCancel = opts.onCancel;
  auto cancel = [dm, onCancel] {
    if (onCancel) onCancel();
    if (dm) dm->dismissAll();
  };
  auto jump = [dm, link] {
    // Links come from the peer: only web addresses are handed on.
    if (!mvIsOpenableLink(link)) return;
    if (dm && dm->sessionHooks().openLink) {
      dm->sessionHooks().openLink(link);
    } else {
      QDesktopServices::openUrl(QUrl(link));
    }
  };
  auto closeAll = [dm] {
    if (dm) dm->dismissAll();
  };

  if (dialogManager.sessionHooks().loadRecentPeers) dialogManager.sessionHooks().loadRecentPeers();

  OverlayDialogManager::ShowOptions show;
  show.tag = opts.tag;
  dialogManager.show(
      [&](const OverlayDialogManager::Close&) -> QWidget* {
        QList<QWidget*> actions;
        if (b.link) actions << msgBoxButton("JumpLink", jump);
        if (b.close) actions << msgBoxButton("Close", closeAll);
        if (b.cancel) actions << msgBoxButton("Cancel", cancel);
        if (b.ok) actions << msgBoxButton("OK", submit);
        // Prompt texts may come from the peer: plain text, never markup.
        auto* content = new QLabel(mvKitTr(text));
        content->setTextFormat(Qt::PlainText);
        content->setWordWrap(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse);
        content->setFont(mvFont(MvFace::inter, 15));
        QPalette pal = content->palette();
        pal.setColor(QPalette::WindowText, mvColor(palette::kBody));
        content->setPalette(pal);
        content->setObjectName("msgBoxText");
        CustomAlertDialog::Options o;
        o.title = msgBoxTitle(title);
        o.content = content;
        o.actions = actions;
        if (b.ok) o.onSubmit = submit;
        if (b.cancel) o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
      },
      show);
}

void msgBoxCommon(OverlayDialogManager& dialogManager, const QString& title, QWidget* content,
                  const QList<QWidget*>& buttons) {
  dialogManager.dismissAll();
  dialogManager.show([&](const OverlayDialogManager::Close& close) -> QWidget* {
    CustomAlertDialog::Options o;
    o.title = msgBoxTitle(title);
    o.content = content;
    o.actions = buttons;
    o.onCancel = [close] { close(std::nullopt); };
    return new CustomAlertDialog(std::move(o));
  });
}

}  // namespace mirvan::kit
