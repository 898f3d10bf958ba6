#include "common/atoms.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QVariantAnimation>
#include <QVBoxLayout>
#include <cmath>

#include "common/alpha_blur.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"

namespace mirvan::kit {

namespace {

QPixmap shadowPixmap(QSize size, qreal radius, const MvShadow& s, int margin) {
  const QString key = QStringLiteral("mvshadow:%1x%2:%3:%4:%5")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(radius)
                          .arg(s.color.rgba())
                          .arg(s.blur);
  QPixmap pm;
  if (QPixmapCache::find(key, &pm)) return pm;
  QImage img(size + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(s.color.red(), s.color.green(), s.color.blue(), 255));
    p.drawRoundedRect(QRectF(margin, margin, size.width(), size.height()), radius, radius);
  }
  // The design gives shadow blur as a radius; the usual radius-to-sigma rule turns it into a
  // Gaussian sigma, then into a box radius.
  const qreal sigma = s.blur * 0.57735 + 0.5;
  mvBoxBlurAlpha(img, static_cast<int>(std::lround(sigma)));
  // Scale alpha to the shadow colour's own opacity.
  const int a = s.color.alpha();
  for (int y = 0; y < img.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x)
      row[x] = qRgba(s.color.red(), s.color.green(), s.color.blue(), qAlpha(row[x]) * a / 255);
  }
  pm = QPixmap::fromImage(img);
  QPixmapCache::insert(key, pm);
  return pm;
}

class MvBtnAccessible : public QAccessibleWidget {
 public:
  explicit MvBtnAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::Button) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<MvBtn*>(widget())->accessibleName();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* kitAccessibleFactory(const QString& cls, QObject* obj) {
  if (cls == QLatin1String("mirvan::kit::MvBtn") && obj && obj->isWidgetType())
    return new MvBtnAccessible(static_cast<QWidget*>(obj));
  if (cls == QLatin1String("mirvan::kit::MvSwitch") && obj && obj->isWidgetType())
    return new QAccessibleWidget(static_cast<QWidget*>(obj), QAccessible::CheckBox);
  return nullptr;
}

// A 2-wide cursor and bullets for obscured text.
class InputStyle : public QProxyStyle {
 public:
  static InputStyle& instance() {
    static auto* style = new InputStyle;
    return *style;
  }
  int pixelMetric(PixelMetric m, const QStyleOption* o, const QWidget* w) const override {
    if (m == PM_TextCursorWidth) return 2;
    return QProxyStyle::pixelMetric(m, o, w);
  }
  int styleHint(StyleHint h, const QStyleOption* o, const QWidget* w,
                QStyleHintReturn* r) const override {
    if (h == SH_LineEdit_PasswordCharacter) return 0x2022;
    return QProxyStyle::styleHint(h, o, w, r);
  }
};

void installAccessibleFactory() {
  static bool installed = false;
  if (!installed) {
    installed = true;
    QAccessible::installFactory(kitAccessibleFactory);
  }
}

}  // namespace

void mvPaintShadows(QPainter& p, const QRectF& rect, qreal radius,
                    const std::vector<MvShadow>& shadows) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  for (const auto& s : shadows) {
    if (s.blur <= 0) {
      p.setPen(Qt::NoPen);
      p.setBrush(s.color);
      p.drawRoundedRect(rect.translated(s.offset), radius, radius);
      continue;
    }
    const int margin = static_cast<int>(std::ceil(s.blur * 1.5)) + 2;
    const QSize size(static_cast<int>(std::lround(rect.width())),
                     static_cast<int>(std::lround(rect.height())));
    const QPixmap pm = shadowPixmap(size, radius, s, margin);
    p.drawPixmap(rect.topLeft() + s.offset - QPointF(margin, margin), pm);
  }
  p.restore();
}

// ---------------------------------------------------------------- MvBtn

MvBtn::MvBtn(QString label, MvBtnVariant variant, MvSize size, std::function<void()> onPressed,
             QWidget* parent)
    : QWidget(parent), label_(std::move(label)), variant_(variant), size_(size),
      onPressed_(std::move(onPressed)) {
  installAccessibleFactory();
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(mvKitTr(label_));
  syncEnabled();
}

MvBtn::Metrics MvBtn::metrics(MvSize size) {
  switch (size) {
    case MvSize::sm: return {12, 28, 10};
    case MvSize::md: return {13, 34, 14};
    case MvSize::lg: return {14, 40, 18};
  }
  return {13, 34, 14};
}

MvBtn::Colors MvBtn::colors(MvBtnVariant variant) {
  switch (variant) {
    case MvBtnVariant::primary:
      return {mvColor(0xFF0C0B0A), mvColor(0xFF0C0B0A), mvColor(0xFFFFFFFF), mvColor(0xFF221F1C),
              {{mvColor(0x0A000000), {0, 1}, 0}, {mvColor(0x0FFFFFFF), {0, 1}, 0}}};
    case MvBtnVariant::secondary:
      return {mvColor(0xFFFFFFFF), mvColor(0xFFD8D6D2), mvColor(0xFF171614), mvColor(0xFFE8E4DD),
              {{mvColor(0x05000000), {0, 1}, 0}}};
    case MvBtnVariant::ghost:
      return {Qt::transparent, Qt::transparent, mvColor(0xFF3A3633), mvColor(0xFFE8E4DD), {}};
    case MvBtnVariant::danger:
      return {mvColor(0xFFFEF2F2), mvColor(0xFFFECACA), mvColor(0xFFDC2626), mvColor(0xFFFEE2E2),
              {}};
  }
  return {};
}

MvTextStyle MvBtn::labelStyle(qreal fontSize, QColor color) {
  return {MvFace::inter, fontSize, 500, -0.005 * fontSize, 1.1, std::move(color)};
}

int MvBtn::measureWidth(const QString& text) {
  QFontMetricsF fm(labelStyle(12).font());
  return static_cast<int>(std::ceil(fm.horizontalAdvance(text))) + 22;
}

void MvBtn::setIcon(std::optional<int> codepoint) {
  icon_ = codepoint;
  updateGeometry();
  update();
}

void MvBtn::setOnPressed(std::function<void()> fn) {
  onPressed_ = std::move(fn);
  syncEnabled();
}

void MvBtn::setFullWidth(bool on) {
  fullWidth_ = on;
  setSizePolicy(on ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  updateGeometry();
}

void MvBtn::setLabel(const QString& label) {
  label_ = label;
  setAccessibleName(mvKitTr(label_));
  updateGeometry();
  update();
}

void MvBtn::syncEnabled() {
  const bool on = static_cast<bool>(onPressed_);
  setEnabled(on);
  setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
  if (!on) hovered_ = false;
  update();
}

QColor MvBtn::currentFill() const {
  const auto c = colors(variant_);
  return hovered_ ? c.hover : c.fill;
}

qreal MvBtn::currentBorderWidth() const { return focusHighlight_ ? 1.5 : 1.0; }

QSize MvBtn::faceSize(const QString& shown, MvSize size, bool withIcon) {
  const auto m = metrics(size);
  QFontMetricsF fm(labelStyle(m.fontSize).font());
  qreal w = fm.horizontalAdvance(shown);
  if (withIcon) w += m.fontSize + 1 + 6;
  return {static_cast<int>(std::ceil(w)) + 2 * m.padding + 2, m.height};
}

void MvBtn::paintFace(QPainter& p, const QRectF& rect, const QString& shown, MvBtnVariant variant,
                      MvSize size, std::optional<int> icon, const QColor& fill, const QPen& border) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const auto m = metrics(size);
  const auto c = colors(variant);
  const qreal bw = border.style() == Qt::NoPen ? 0 : border.widthF();
  const QRectF box = rect.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  p.setPen(border);
  p.setBrush(fill);
  p.drawRoundedRect(box, 7, 7);

  const auto style = labelStyle(m.fontSize, c.text);
  QFontMetricsF fm(style.font());
  const qreal textW = fm.horizontalAdvance(shown);
  const qreal iconW = icon ? m.fontSize + 1 : 0;
  const qreal gap = icon ? 6 : 0;
  qreal x = rect.x() + (rect.width() - (iconW + gap + textW)) / 2;
  if (icon) {
    mvPaintIcon(p, QRectF(x, rect.y(), iconW, rect.height()), *icon, iconW, c.text);
    x += iconW + gap;
  }
  p.setFont(style.font());
  p.setPen(c.text);
  const qreal baseline =
      rect.y() + (rect.height() - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
  p.drawText(QPointF(x, baseline), shown);
  p.restore();
}

QSize MvBtn::sizeHint() const { return faceSize(mvKitTr(label_), size_, icon_.has_value()); }

void MvBtn::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A button without an action is drawn faded, so that it does not read as one
  // that can be pressed.
  if (!isEnabled()) p.setOpacity(kDisabledOpacity);
  const auto c = colors(variant_);
  const qreal bw = currentBorderWidth();
  const QPen border = focusHighlight_ ? QPen(mvColor(palette::kStrong), bw)
                      : c.border.alpha() ? QPen(c.border, bw)
                                         : QPen(Qt::NoPen);
  paintFace(p, QRectF(rect()), mvKitTr(label_), variant_, size_, icon_, currentFill(), border);
}

void MvBtn::enterEvent(QEnterEvent*) {
  if (!isEnabled()) return;
  hovered_ = true;
  update();
}

void MvBtn::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void MvBtn::mousePressEvent(QMouseEvent* e) { e->accept(); }

void MvBtn::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) activate();
}

void MvBtn::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    activate();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MvBtn::focusInEvent(QFocusEvent* e) {
  focusHighlight_ = e->reason() != Qt::MouseFocusReason;
  update();
}

void MvBtn::focusOutEvent(QFocusEvent*) {
  focusHighlight_ = false;
  update();
}

void MvBtn::activate() {
  if (!onPressed_) return;
  auto fn = onPressed_;  // the action may destroy this button
  emit pressed();
  fn();
}

// ---------------------------------------------------------------- MvSwitch

MvSwitch::MvSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)),
      knobX_(value ? 15 : 1), trackT_(value ? 1 : 0),
      knobAnim_(new QVariantAnimation(this)), trackAnim_(new QVariantAnimation(this)) {
  installAccessibleFactory();
  setFixedSize(32, 18);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  knobAnim_->setDuration(140);
  trackAnim_->setDuration(120);
  connect(knobAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    knobX_ = v.toReal();
    update();
  });
  connect(trackAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    trackT_ = v.toReal();
    update();
  });
  setAccessibleName(value ? "on" : "off");
}

void MvSwitch::setValue(bool value) {
  if (value == value_) return;
  value_ = value;
  setAccessibleName(value ? "on" : "off");
  knobAnim_->stop();
  knobAnim_->setStartValue(knobX_);
  knobAnim_->setEndValue(value ? 15.0 : 1.0);
  trackAnim_->stop();
  trackAnim_->setStartValue(trackT_);
  trackAnim_->setEndValue(value ? 1.0 : 0.0);
  if (isVisible()) {
    knobAnim_->start();
    trackAnim_->start();
  } else {
    knobX_ = value ? 15 : 1;
    trackT_ = value ? 1 : 0;
    update();
  }
}

void MvSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  auto mix = [](QColor a, QColor b, qreal t) {
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t,
                            a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
  };
  const QColor fill = mix(mvColor(palette::kContainer), mvColor(palette::kInk), trackT_);
  QColor border = mix(mvColor(palette::kBorder), mvColor(palette::kInk), trackT_);
  qreal bw = 1;
  if (focusHighlight_) {
    border = mvColor(palette::kStrong);
    bw = 2;
  }
  p.setPen(QPen(border, bw));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(bw / 2, bw / 2, 32 - bw, 18 - bw), 9 - bw / 2, 9 - bw / 2);
  const QRectF knob(knobX_, 1, 14, 14);
  // One soft shadow under the knob.
  p.setPen(Qt::NoPen);
  p.setBrush(mvColor(0x2E000000));
  p.drawEllipse(knob.translated(0, 1).adjusted(-0.5, -0.5, 0.5, 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(knob);
}

void MvSwitch::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) toggle();
}

void MvSwitch::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
    toggle();
    return;
  }
  QWidget::keyPressEvent(e);
}

void MvSwitch::focusInEvent(QFocusEvent* e) {
  focusHighlight_ = e->reason() != Qt::MouseFocusReason;
  update();
}

void MvSwitch::focusOutEvent(QFocusEvent*) {
  focusHighlight_ = false;
  update();
}

void MvSwitch::toggle() {
  if (onChanged_) onChanged_(!value_);
}

// ---------------------------------------------------------------- MvInput

MvInput::Metrics MvInput::metrics(MvSize size) {
  switch (size) {
    case MvSize::sm: return {12, 28, 10};
    case MvSize::md: return {14, 36, 12};
    case MvSize::lg: return {16, 44, 14};
  }
  return {14, 36, 12};
}

MvInput::MvInput(Options opts, QWidget* parent)
    : QWidget(parent), opts_(std::move(opts)), field_(new QLineEdit(this)) {
  const auto m = metrics(opts_.size);
  setFixedHeight(m.height);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(m.padding + 1, 1, m.padding + 1, 1);
  row->setSpacing(8);
  if (opts_.leading) {
    opts_.leading->setParent(this);
    opts_.leading->setFixedSize(14, 14);
    row->addWidget(opts_.leading, 0, Qt::AlignVCenter);
  }
  row->addWidget(field_, 1);
  if (opts_.trailing) {
    opts_.trailing->setParent(this);
    row->addWidget(opts_.trailing, 0, Qt::AlignVCenter);
  }
  const MvFace face = opts_.monospace ? MvFace::mono : MvFace::inter;
  const qreal spacing = (opts_.monospace ? 0.02 : -0.005) * m.fontSize;
  field_->setFont(mvFont(face, m.fontSize, 400, spacing));
  field_->setFrame(false);
  field_->setPlaceholderText(opts_.hint);
  field_->setTextMargins(0, 0, 0, 0);
  QPalette pal = field_->palette();
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, mvColor(palette::kStrong));
  pal.setColor(QPalette::PlaceholderText, mvColor(palette::kHint));
  field_->setPalette(pal);
  field_->setStyle(&InputStyle::instance());
  if (opts_.obscure) field_->setEchoMode(QLineEdit::Password);
  if (opts_.onChanged)
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) { opts_.onChanged(t); });
  if (opts_.onSubmitted)
    connect(field_, &QLineEdit::returnPressed, this,
            [this] { opts_.onSubmitted(field_->text()); });
  setFocusProxy(field_);
}

QSize MvInput::sizeHint() const { return {200, metrics(opts_.size).height}; }

void MvInput::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(mvColor(palette::kBorder), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

void MvInput::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (opts_.autofocus) field_->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------- MvCard

MvCard::MvCard(QMargins padding, qreal radius, QWidget* parent)
    : QWidget(parent), radius_(radius), body_(new QVBoxLayout(this)) {
  body_->setContentsMargins(padding + QMargins(1, 1, 1, 1));
  body_->setSpacing(0);
  watchParent();
}

const std::vector<MvShadow>& MvCard::shadows() {
  static const std::vector<MvShadow> s = {{mvColor(0x14000000), {0, 1}, 3},
                                          {mvColor(0x22000000), {0, 6}, 16}};
  return s;
}

void MvCard::watchParent() {
  if (watched_ == parentWidget()) return;
  if (watched_) watched_->removeEventFilter(this);
  watched_ = parentWidget();
  if (watched_) watched_->installEventFilter(this);
}

bool MvCard::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ParentChange:
      watchParent();
      break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
      if (watched_) watched_->update(geometry().adjusted(-30, -30, 30, 40));
      break;
    default:
      break;
  }
  return QWidget::event(e);
}

bool MvCard::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watched_ && event->type() == QEvent::Paint && isVisible()) {
    QPainter p(watched_);
    mvPaintShadows(p, QRectF(geometry()), radius_, shadows());
  }
  return false;
}

void MvCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(mvColor(palette::kBorder), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

// ---------------------------------------------------------------- MvTag

MvTag::Colors MvTag::colors(MvTagKind kind) {
  switch (kind) {
    case MvTagKind::defaultKind: return {mvColor(0xFFEDEAE3), mvColor(0xFFE9E8E6), mvColor(0xFF3A3633)};
    case MvTagKind::online: return {mvColor(0xFFF0FDF4), mvColor(0xFFBBF7D0), mvColor(0xFF15803D)};
    case MvTagKind::away: return {mvColor(0xFFFFFBEB), mvColor(0xFFFEF3C7), mvColor(0xFFA16207)};
    case MvTagKind::offline: return {mvColor(0xFFEDEAE3), mvColor(0xFFE9E8E6), mvColor(0xFF6B6862)};
    case MvTagKind::accent: return {mvColor(0xFF0C0B0A), mvColor(0xFF0C0B0A), mvColor(0xFFFFFFFF)};
  }
  return {};
}

MvTag::MvTag(QString text, MvTagKind kind, QWidget* parent)
    : QWidget(parent), kind_(kind),
      label_(new MvText(std::move(text), {MvFace::inter, 11, 500, 0, 1.5, colors(kind).text},
                        this)) {
  label_->setElide(true);
  auto* l = new QHBoxLayout(this);
  l->setContentsMargins(9, 3, 9, 3);
  l->addWidget(label_);
  fitLabel();
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void MvTag::setText(const QString& text) {
  label_->setText(text);
  fitLabel();
}

void MvTag::setGivesWay(bool on) {
  givesWay_ = on;
  fitLabel();
}

void MvTag::fitLabel() { label_->setMinimumWidth(givesWay_ ? 0 : label_->sizeHint().width()); }

void MvTag::setKind(MvTagKind kind) {
  if (kind == kind_) return;
  kind_ = kind;
  label_->setColor(colors(kind).text);
  update();
}

void MvTag::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto c = colors(kind_);
  p.setPen(QPen(c.border, 1));
  p.setBrush(c.fill);
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
}

// ---------------------------------------------------------------- MvDot

MvDot::MvDot(MvDotStatus status, qreal diameter, QWidget* parent)
    : QWidget(parent), status_(status), diameter_(diameter) {
  const int side = static_cast<int>(std::ceil(diameter));
  setFixedSize(side, side);
}

QColor MvDot::color(MvDotStatus status) {
  switch (status) {
    case MvDotStatus::online: return mvColor(palette::kOnline);
    case MvDotStatus::away: return mvColor(palette::kAway);
    case MvDotStatus::offline: return mvColor(palette::kHint);
    case MvDotStatus::error: return mvColor(palette::kError);
  }
  return {};
}

void MvDot::setStatus(MvDotStatus status) {
  status_ = status;
  update();
}

void MvDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color(status_));
  p.drawEllipse(QRectF(0, 0, diameter_, diameter_));
}

// ---------------------------------------------------------------- MvAvatar

MvAvatar::MvAvatar(QString initials, QColor color, int size, QWidget* parent)
    : QWidget(parent), initials_(std::move(initials)), color_(std::move(color)), size_(size) {
  setFixedSize(size, size);
}

void MvAvatar::setInitials(const QString& initials) {
  initials_ = initials;
  update();
}

void MvAvatar::setColor(const QColor& color) {
  color_ = color;
  update();
}

void MvAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawRoundedRect(QRectF(0, 0, size_, size_), size_ / 4.0, size_ / 4.0);
  p.setPen(Qt::white);
  p.setFont(mvFont(MvFace::inter, 0.42 * size_, 600, -0.01 * size_));
  p.drawText(QRectF(0, 0, size_, size_), Qt::AlignCenter, initials_);
}

// ---------------------------------------------------------------- MvKicker

MvTextStyle MvKicker::kickerStyle(qreal size) {
  return {MvFace::inter, size, 500, 0.06 * size, 1.2, mvColor(palette::kMuted)};
}

MvKicker::MvKicker(QString text, qreal size, QWidget* parent)
    : MvText(std::move(text), kickerStyle(size), parent) {
  setUpperCase(true);
}

// ---------------------------------------------------------------- MvMark

MvMark::MvMark(int size, QWidget* parent) : QWidget(parent), size_(size) {
  setFixedSize(size, size);
}

void MvMark::paint(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = std::min(r.width(), r.height());
  const QRectF box(r.center().x() - s / 2, r.center().y() - s / 2, s, s);
  p.setPen(Qt::NoPen);
  p.setBrush(mvColor(palette::kInk));
  p.drawRoundedRect(box, s * 0.24, s * 0.24);
  // Two peaks joined by a valley: a stylised "m" of two linked screens.
  QPainterPath path;
  const qreal u = s / 14.0;
  path.moveTo(box.left() + 3 * u, box.top() + 10.5 * u);
  path.lineTo(box.left() + 3 * u, box.top() + 4 * u);
  path.lineTo(box.left() + 7 * u, box.top() + 8 * u);
  path.lineTo(box.left() + 11 * u, box.top() + 4 * u);
  path.lineTo(box.left() + 11 * u, box.top() + 10.5 * u);
  QPen pen(mvColor(palette::kWindow), std::max(1.2, 1.9 * u));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  p.restore();
}

QPixmap MvMark::pixmap(int size, qreal dpr) {
  QPixmap pm(QSize(size, size) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  paint(p, QRectF(0, 0, size, size));
  return pm;
}

void MvMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(rect()));
}

QWidget* mvGap(int height) {
  auto* w = new QWidget;
  w->setFixedHeight(height);
  return w;
}

}  // namespace mirvan::kit
