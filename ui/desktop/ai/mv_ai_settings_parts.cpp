#include "desktop/ai/mv_ai_settings_parts.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/action_icon.h"
#include "common/mv_flow_layout.h"
#include "common/mv_icons.h"
#include "desktop/pages/mirvan_settings_rows.h"

namespace mirvan::ai_settings {

using namespace kit;

namespace {

constexpr int kShowIcon = 0xE8F4;   // visibility
constexpr int kHideIcon = 0xE8F5;   // visibility_off
constexpr int kArrowIcon = 0xE5CF;  // expand_more

}  // namespace

MvText* text(const QString& content, qreal size, qreal lineHeight, QRgb color, int weight) {
  auto* t = new MvText(
      content, MvTextStyle{MvFace::inter, size, weight, 0, lineHeight}.withColor(mvColor(color)));
  t->setWrap(true);
  return t;
}

QWidget* column(const QList<QWidget*>& items, const QList<int>& gaps) {
  return mvSettingsColumn(items, gaps, 0);
}

QWidget* wrapRow(const QList<QWidget*>& items, int hSpacing, int vSpacing) {
  auto* box = new QWidget;
  auto* flow = new MvFlowLayout(hSpacing, vSpacing, Qt::AlignLeft | Qt::AlignVCenter, box);
  for (QWidget* w : items) flow->addWidget(w);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  box->setSizePolicy(policy);
  return box;
}

QWidget* leftAligned(QWidget* widget) {
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(widget);
  row->addStretch(1);
  return box;
}

QWidget* switchTile(const QString& title, const QString& subtitle, QWidget* toggle) {
  auto* tile = new QWidget;
  auto* row = new QHBoxLayout(tile);
  row->setContentsMargins(0, 8, 0, 8);
  row->setSpacing(16);
  auto* texts = column(
      {text(title, 13, 0, palette::kStrong, 600), text(subtitle, 12, 1.4, palette::kMuted)}, {2});
  row->addWidget(texts, 1, Qt::AlignVCenter);
  row->addWidget(toggle, 0, Qt::AlignVCenter);
  return tile;
}

namespace {

// A drop-down whose arrow is the kit's glyph, not the style's. Each choice is stored
// at once, so the wheel over a closed one scrolls the page instead of changing it,
// and never focuses it either.
class Dropdown : public QComboBox {
 public:
  Dropdown() { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void paintEvent(QPaintEvent* e) override {
    QComboBox::paintEvent(e);
    QPainter p(this);
    mvPaintIcon(p, QRectF(width() - 28, 0, 18, height()), kArrowIcon, 18, mvColor(palette::kMuted));
  }
  void wheelEvent(QWheelEvent* e) override { e->ignore(); }
};

}  // namespace

QComboBox* dropdown(qreal fontSize, MvFace face) {
  auto* box = new Dropdown;
  box->setFont(mvFont(face, fontSize));
  box->setFixedHeight(36);
  box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  box->setMinimumContentsLength(8);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  box->setStyleSheet(QStringLiteral(
      "QComboBox { background: #FFFFFF; border: 1px solid #D8D6D2; border-radius: 7px;"
      " padding: 0 10px; color: #171614; }"
      "QComboBox::drop-down { border: none; width: 28px; }"
      "QComboBox::down-arrow { image: none; width: 0; height: 0; }"
      "QComboBox QAbstractItemView { background: #FFFFFF; selection-background-color: #E8E4DD;"
      " selection-color: #171614; }"));
  return box;
}

MvInput* plainField(const QString& hint, std::function<void(const QString&)> onChanged) {
  MvInput::Options o;
  o.hint = hint;
  o.monospace = true;
  o.onChanged = std::move(onChanged);
  auto* field = new MvInput(o);
  field->field()->setFont(mvFont(MvFace::mono, 12));
  return field;
}

MvInput* secretField(std::function<void()> onFlip, std::function<void(const QString&)> onChanged) {
  MvInput::Options o;
  o.monospace = true;
  o.obscure = true;
  o.onChanged = std::move(onChanged);
  MvIcon* glyph = nullptr;
  o.trailing = mvIconButton(kShowIcon, 16, mvColor(palette::kMuted), 24, std::move(onFlip), &glyph);
  o.trailing->setObjectName(QStringLiteral("show-hide"));
  glyph->setObjectName(QStringLiteral("show-hide-glyph"));
  auto* field = new MvInput(o);
  field->field()->setFont(mvFont(MvFace::mono, 12));
  field->field()->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  return field;
}

void setSecretShown(MvInput* field, bool shown) {
  field->field()->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  if (auto* glyph = field->findChild<MvIcon*>(QStringLiteral("show-hide-glyph")))
    glyph->setCodepoint(shown ? kHideIcon : kShowIcon);
}

namespace {

// Set on a host whose minimum height is held until its new content is laid out:
// the minimum it had before.
constexpr const char* kHeldMinimum = "_mv_held_minimum";

// The object names on the way from `root` down to `widget`: what finds the same
// control in the next build.
QStringList namePath(const QWidget* root, const QWidget* widget) {
  QStringList path;
  for (const QWidget* w = widget; w && w != root; w = w->parentWidget())
    if (!w->objectName().isEmpty()) path.prepend(w->objectName());
  return path;
}

QWidget* findByNamePath(QWidget* root, const QStringList& path) {
  if (path.isEmpty()) return nullptr;
  for (QWidget* w : root->findChildren<QWidget*>(path.last()))
    if (w->focusPolicy() != Qt::NoFocus && namePath(root, w) == path) return w;
  return nullptr;
}

}  // namespace

void swapContent(QWidget* host, QVBoxLayout* column, QWidget*& content,
                 const std::function<QWidget*()>& build, const QList<MvInput*>& keep) {
  QWidget* focused = QApplication::focusWidget();
  MvInput* hadFocus = nullptr;
  for (MvInput* field : keep)
    if (field && focused && field->isAncestorOf(focused)) hadFocus = field;
  // The focus leaves the old controls before they hide: a focused widget that hides
  // hands the focus on, and the scroll area around would bring the next one into
  // view (often the page's first control). The control the user worked gets it
  // back in the new build.
  QStringList refocus;
  if (focused && !hadFocus && content && content->isAncestorOf(focused))
    refocus = namePath(content, focused);
  if (hadFocus || (focused && content && content->isAncestorOf(focused))) focused->clearFocus();
  for (MvInput* field : keep) {
    if (!field) continue;
    field->hide();
    field->setParent(host);
  }
  // Inside a scroll area (the settings page) the host keeps its height until the
  // new content is laid out: the area would otherwise clamp its place to the
  // shorter page for a moment, and the page would jump under the pointer. A second
  // swap before that keeps the first one's hold, and the minimum from before it.
  QAbstractScrollArea* area = nullptr;
  for (QWidget* w = host->parentWidget(); w && !area; w = w->parentWidget())
    area = qobject_cast<QAbstractScrollArea*>(w);
  const int scrolled = area ? area->verticalScrollBar()->value() : 0;
  if (area && content) {
    if (!host->property(kHeldMinimum).isValid()) {
      host->setProperty(kHeldMinimum, host->minimumHeight());
      QTimer::singleShot(0, host, [host] {
        host->setMinimumHeight(host->property(kHeldMinimum).toInt());
        host->setProperty(kHeldMinimum, QVariant());
      });
    }
    host->setMinimumHeight(std::max(host->minimumHeight(), host->height()));
  }
  if (content) {
    // Out of the tree at once: lookups must not find the old controls.
    content->hide();
    content->setParent(nullptr);
    content->deleteLater();
  }
  content = build();
  column->addWidget(content);
  content->show();
  if (hadFocus) {
    hadFocus->field()->setFocus(Qt::OtherFocusReason);
  } else if (QWidget* again = findByNamePath(content, refocus)) {
    again->setFocus(Qt::OtherFocusReason);
  }
  if (area) area->verticalScrollBar()->setValue(scrolled);
}

QWidget* statusTag(const QString& content, MvTagKind kind, MvDotStatus dot) {
  return mvSettingsStatusTag(content, kind, dot);
}

}  // namespace mirvan::ai_settings
