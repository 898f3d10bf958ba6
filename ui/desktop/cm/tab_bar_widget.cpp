#include "desktop/cm/tab_bar_widget.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QWheelEvent>

#include "common/action_icon.h"
#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/cm/cm_window.h"

namespace mirvan {

using namespace kit;

namespace {

// The ease curve of the tab strip's animations.
QEasingCurve easeCurve() {
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
  return curve;
}

// One tab: the builder's widget with 10 pixels on each side, a divider after
// it, the selected colour behind it.
class TabCell : public MvHoverTapArea {
 public:
  TabCell(QString key, QWidget* content, MvText* label, QColor selectedColor)
      : key_(std::move(key)), label_(label), selectedColor_(std::move(selectedColor)) {
    setFixedHeight(DesktopTab::kBarHeight + 1);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 11, 0);
    row->addWidget(content, 0, Qt::AlignVCenter);
  }
  const QString& key() const { return key_; }
  void setLook(bool selected, bool divider) {
    selected_ = selected;
    divider_ = divider;
    const TabBarTheme theme = MyTheme::tabBar();
    label_->setColor(selected ? theme.labelOn : theme.labelOff);
    update();
  }
  bool isSelected() const { return selected_; }
  bool dividerShown() const { return divider_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (selected_) p.fillRect(rect(), selectedColor_);
    if (divider_) p.fillRect(QRect(width() - 1, 10, 1, height() - 20), MyTheme::tabBar().divider);
  }

 private:
  QString key_;
  MvText* label_;
  QColor selectedColor_;
  bool selected_ = false;
  bool divider_ = false;
};

}  // namespace

// ---------------------------------------------------------------- DesktopTab

DesktopTab::DesktopTab(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("cmTabBar"));
  bar->setFixedHeight(kBarHeight);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addSpacing(78);
  auto* logo = new MvMark(16, bar);
  row->addSpacing(5);
  row->addWidget(logo, 0, Qt::AlignVCenter);
  row->addSpacing(10);

  strip_ = new QScrollArea(bar);
  strip_->setObjectName(QStringLiteral("cmTabStrip"));
  strip_->setFrameShape(QFrame::NoFrame);
  strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  strip_->setWidgetResizable(true);
  strip_->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  stripBody_ = new QWidget;
  stripRow_ = new QHBoxLayout(stripBody_);
  stripRow_->setContentsMargins(0, 0, 0, 0);
  stripRow_->setSpacing(0);
  stripRow_->addStretch(1);
  strip_->setWidget(stripBody_);
  strip_->viewport()->installEventFilter(this);
  row->addWidget(strip_, 1);
  row->addWidget(new WindowActionPanel(options_.trailing, options_.window, options_.onCloseRequest),
                 0);
  col->addWidget(bar);
  auto* line = new QWidget(this);
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, MyTheme::tabBar().divider);
  line->setPalette(pal);
  col->addWidget(line);

  pageView_ = new QStackedWidget;
  pageView_->setObjectName(QStringLiteral("cmPageView"));
  QWidget* wrapped = options_.pageViewWrapper ? options_.pageViewWrapper(pageView_) : pageView_;
  col->addWidget(wrapped, 1);

  stripAnimation_ = new QVariantAnimation(this);
  stripAnimation_->setEasingCurve(easeCurve());
  connect(stripAnimation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& v) { strip_->horizontalScrollBar()->setValue(v.toInt()); });

  if (options_.controller) {
    connect(options_.controller, &DesktopTabController::changed, this, &DesktopTab::sync);
    connect(options_.controller, &DesktopTabController::pageSync, this, [this](int index) {
      showPage(index);
      reveal(index);
    });
    pagerIndex_ = options_.controller->state().selectedIndex;
  }
  sync();
}

DesktopTab::~DesktopTab() = default;

QString DesktopTab::currentPageKey() const {
  QWidget* shown = pageView_->currentWidget();
  for (auto it = pages_.begin(); it != pages_.end(); ++it)
    if (it.value() == shown) return it.key();
  return QString();
}

QList<QWidget*> DesktopTab::tabCells() const { return cells_; }

void DesktopTab::sync() {
  if (!options_.controller) return;
  const auto& tabs = options_.controller->state().tabs;
  QStringList keys;
  for (const auto& t : tabs) keys << t.key;
  // Pages of keys that are gone go with them, once this turn of the event
  // loop is over: a reload of the list empties it and fills it again, and each
  // key that comes back keeps its page (and the page its state).
  for (auto it = pages_.begin(); it != pages_.end();) {
    if (!keys.contains(it.key())) {
      pageView_->removeWidget(it.value());
      retired_.insert(it.key(), it.value());
      it = pages_.erase(it);
    } else {
      ++it;
    }
  }
  for (const QString& key : keys) {
    if (pages_.contains(key)) continue;
    QWidget* page = retired_.take(key);
    if (!page && options_.pageBuilder) page = options_.pageBuilder(key);
    if (!page) continue;
    pages_.insert(key, page);
    pageView_->addWidget(page);
  }
  if (!retired_.isEmpty()) {
    QPointer<DesktopTab> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self) return;
      for (QWidget* page : std::as_const(self->retired_)) page->deleteLater();
      self->retired_.clear();
    });
  }
  if (keys != cellKeys_) rebuildCells();
  restyleCells();
  showPage(pagerIndex_);
}

void DesktopTab::rebuildCells() {
  for (QWidget* cell : cells_) {
    cell->hide();
    cell->deleteLater();  // it may be the one handling the click right now
  }
  cells_.clear();
  cellKeys_.clear();
  const auto& tabs = options_.controller->state().tabs;
  const TabBarTheme theme = MyTheme::tabBar();
  for (const auto& tab : tabs) {
    // The label is a caller's name.
    auto* label = new MvText(mvIsolatedPeerText(mvKitTr(tab.label)),
                             MyTheme::bodySmall().withColor(theme.labelOff));
    label->setElide(true);
    label->setAlignment(Qt::AlignCenter);
    label->setMaximumWidth(kLabelMaxWidth);
    // Its own width, up to 100: a strip too narrow for every tab scrolls.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setMinimumWidth(std::min(label->sizeHint().width(), kLabelMaxWidth));
    label->setObjectName(QStringLiteral("cmTabLabel"));
    QWidget* content =
        options_.tabWidgetBuilder ? options_.tabWidgetBuilder(tab.key, label) : label;
    auto* cell = new TabCell(tab.key, content, label, options_.selectedTabColor);
    cell->setObjectName(QStringLiteral("cmTab:") + tab.key);
    QPointer<DesktopTabController> controller(options_.controller);
    const QString key = tab.key;
    cell->setOnTap([controller, key] {
      if (!controller) return;
      const int index = controller->indexOf(key);
      if (index < 0) return;
      controller->jumpTo(index);
      // The tab list may have changed inside jumpTo: look the tap up again.
      const int now = controller->indexOf(key);
      if (now < 0) return;
      auto onTap = controller->state().tabs[static_cast<size_t>(now)].onTap;
      if (onTap) onTap();
    });
    stripRow_->insertWidget(stripRow_->count() - 1, cell);
    cells_ << cell;
    cellKeys_ << tab.key;
  }
}

void DesktopTab::restyleCells() {
  const int selected = options_.controller->state().selectedIndex;
  for (int i = 0; i < cells_.size(); ++i) {
    auto* cell = static_cast<TabCell*>(cells_[i]);
    cell->setLook(i == selected, i != selected && i != selected - 1);
  }
}

void DesktopTab::showPage(int index) {
  pagerIndex_ = index;
  const auto& tabs = options_.controller->state().tabs;
  if (index < 0 || index >= static_cast<int>(tabs.size())) return;
  if (QWidget* page = pages_.value(tabs[static_cast<size_t>(index)].key))
    pageView_->setCurrentWidget(page);
}

void DesktopTab::reveal(int index) {
  if (index < 0 || index >= cells_.size()) return;
  stripBody_->layout()->activate();
  const QRect cell = cells_[index]->geometry();
  QScrollBar* bar = strip_->horizontalScrollBar();
  const int offset = bar->value();
  const int width = strip_->viewport()->width();
  if (cell.right() + 1 > offset + width) {
    animateStripTo(cell.right() + 1 - width, 300);
  } else if (cell.left() < offset) {
    animateStripTo(cell.left(), 300);
  }
}

void DesktopTab::animateStripTo(int value, int ms) {
  QScrollBar* bar = strip_->horizontalScrollBar();
  stripAnimation_->stop();
  stripAnimation_->setDuration(ms);
  stripAnimation_->setStartValue(bar->value());
  stripAnimation_->setEndValue(std::clamp(value, bar->minimum(), bar->maximum()));
  stripAnimation_->start();
}

void DesktopTab::scrollStripBy(int dx) {
  animateStripTo(strip_->horizontalScrollBar()->value() + dx, 300);
}

bool DesktopTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched == strip_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (strip_->horizontalScrollBar()->maximum() > 0) {
      const QPoint pixels = wheel->pixelDelta();
      // A notch (120) moves the strip about a hundred pixels, downwards to the right.
      lastWheelDelta_ = pixels.y() != 0 ? -pixels.y() : -wheel->angleDelta().y() * 100 / 120;
      TimerSource& timers = options_.timers ? *options_.timers : TimerSource::system();
      QPointer<DesktopTab> self(this);
      wheelDebounce_ = timers.singleShot(kWheelDebounceMs, [self] {
        if (self)
          self->animateStripTo(self->strip_->horizontalScrollBar()->value() + self->lastWheelDelta_,
                               200);
      });
    }
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void DesktopTab::mousePressEvent(QMouseEvent* event) {
  // A drag anywhere on the bar left of the window buttons moves the window.
  if (event->button() == Qt::LeftButton && event->position().y() < kBarHeight && options_.window) {
    options_.window->startDragging();
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

// ---------------------------------------------------------------- panel

WindowActionPanel::WindowActionPanel(QWidget* trailing, CmWindow* window,
                                     std::function<void(std::function<void(bool)>)> onCloseRequest,
                                     QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("cmWindowActions"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (trailing) row->addWidget(trailing);
  ActionIcon::Options minimize;
  minimize.tooltip = QStringLiteral("Minimize");
  minimize.icon = glyph::kTabbarMinimize;
  minimize.tabbarGlyph = true;
  minimize.onTap = [window] {
    if (window) window->minimize();
  };
  auto* minimizeButton = new ActionIcon(minimize, this);
  minimizeButton->setObjectName(QStringLiteral("cmMinimize"));
  row->addWidget(minimizeButton);
  ActionIcon::Options close;
  close.tooltip = QStringLiteral("Close");
  close.icon = glyph::kTabbarClose;
  close.tabbarGlyph = true;
  close.closeStyle = true;
  QPointer<WindowActionPanel> self(this);
  close.onTap = [self, window, onCloseRequest] {
    auto closeLater = [self, window] {
      // On the next turn: the button that asked is part of the window.
      if (self)
        QTimer::singleShot(0, self, [window] {
          if (window) window->close();
        });
    };
    if (!onCloseRequest) {
      closeLater();
      return;
    }
    onCloseRequest([closeLater](bool yes) {
      if (yes) closeLater();
    });
  };
  auto* closeButton = new ActionIcon(close, this);
  closeButton->setObjectName(QStringLiteral("cmClose"));
  row->addWidget(closeButton);
}

// ---------------------------------------------------------------- confirmation

void closeConfirmDialog(OverlayDialogManager& dialogs,
                        std::function<void(const QString&, const QString&)> setOption,
                        std::function<void(bool)> answer) {
  dialogs.show(
      [&](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* title = new QWidget;
        auto* titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        titleRow->setSpacing(10);
        titleRow->addWidget(new MvIcon(60865, 28, mvColor(0xFFFF5252)));
        titleRow->addWidget(new MvText(mvKitTr(QStringLiteral("Warning")),
                                       {MvFace::inter, 21, 400, 0, 0, mvColor(palette::kStrong)}),
                            1);

        auto* content = new QWidget;
        content->setMaximumWidth(500);
        auto* col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(8);
        auto* question =
            new MvText(mvKitTr(QStringLiteral("Disconnect all devices?")), MyTheme::bodyMedium());
        question->setWrap(true);
        col->addWidget(question);
        auto* box = new QCheckBox(mvKitTr(QStringLiteral("Confirm before closing multiple tabs")));
        box->setObjectName(QStringLiteral("confirmClosingTabs"));
        box->setChecked(true);
        box->setFont(mvFont(MvFace::inter, 14));
        col->addWidget(box);

        QPointer<QCheckBox> boxGuard(box);
        auto submit = [close, boxGuard, setOption] {
          const bool ticked = !boxGuard || boxGuard->isChecked();
          if (setOption)
            setOption(QStringLiteral("enable-confirm-closing-tabs"),
                      ticked ? QString() : QStringLiteral("N"));
          close(true);
        };
        auto cancel = [close] { close(std::nullopt); };
        auto* cancelButton = msgBoxButton(QStringLiteral("Cancel"), cancel);
        auto* ok =
            new MvBtn(mvKitTr(QStringLiteral("OK")), MvBtnVariant::primary, MvSize::lg, submit);
        ok->setObjectName(QStringLiteral("dialogButton:OK"));

        CustomAlertDialog::Options o;
        o.title = title;
        o.content = content;
        o.actions = {cancelButton, ok};
        o.onSubmit = submit;
        o.onCancel = cancel;
        return new CustomAlertDialog(std::move(o));
      },
      OverlayDialogManager::ShowOptions{},
      [answer](const OverlayDialogManager::Result& result) {
        if (answer) answer(result.has_value());
      });
}

}  // namespace mirvan
