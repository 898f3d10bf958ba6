#include "desktop/widgets/remote_menu_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>

#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "desktop/mv_session_dialogs.h"
#include "models/ffi.h"
#include "models/peer_states.h"
#include "models/remote_control_core.h"

namespace mirvan {

using kit::MenuEntryPtr;
using kit::mvKitTr;

namespace icon {
constexpr int kPin = 58612;
constexpr int kFullscreen = 58059;
constexpr int kFullscreenExit = 58060;
constexpr int kMobileActions = 57622;
constexpr int kMonitor = 58526;
constexpr int kControl = 57582;
constexpr int kDisplay = 59015;
constexpr int kKeyboard = 58193;
constexpr int kChat = 58336;
constexpr int kRecordStop = 58494;
constexpr int kRecordStart = 62604;
constexpr int kClose = 57706;
}  // namespace icon

namespace {

constexpr QRgb kIconColor = 0xFF0C0B0A;
constexpr QRgb kUnpinnedColor = 0xFF9E9E9E;
constexpr QRgb kBarBorder = 0xFFE9E8E6;
constexpr QRgb kHandleHover = 0x99FFFFFF;
constexpr QRgb kHandleRest = 0x3DFFFFFF;
constexpr int kAutoHideMs = 5000;
constexpr int kSessionBarHeight = 44;
constexpr int kControlDockHeight = 56;

// One icon button of the bar: a Material glyph, optionally turned, with an
// optional small text over its lower part (the monitor's n/m).
class BarButton : public kit::MvHoverTapArea {
 public:
  BarButton(int codepoint, const QString& tooltip, std::function<void()> onTap)
      : MvHoverTapArea(std::move(onTap)), codepoint_(codepoint) {
    setFixedSize(30, 30);
    setToolTip(tooltip);
    setCursor(Qt::PointingHandCursor);
  }
  void setIconColor(QColor c) { color_ = c; }
  void setRotation(qreal degrees) { rotation_ = degrees; }
  void setBadge(const QString& text, qreal bottomInset, qreal pointSize) {
    badge_ = text;
    setAccessibleDescription(text);
    badgeInset_ = bottomInset;
    badgePt_ = pointSize;
  }
  int codepoint() const { return codepoint_; }
  QString badge() const { return badge_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered()) {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor::fromRgba(0x140C0B0A));
      p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
    const QRectF box(5, 5, 20, 20);
    p.save();
    p.translate(box.center());
    p.rotate(rotation_);
    p.translate(-box.center());
    kit::mvPaintIcon(p, box, codepoint_, 20, color_);
    p.restore();
    if (!badge_.isEmpty()) {
      QFont f = kit::mvFont(kit::MvFace::inter, badgePt_, 600);
      p.setFont(f);
      p.setPen(color_);
      const QFontMetricsF fm(f);
      const qreal baseline = box.bottom() - badgeInset_;
      const qreal x = box.center().x() - fm.horizontalAdvance(badge_) / 2;
      p.drawText(QPointF(x, baseline - fm.descent()), badge_);
    }
  }

 private:
  int codepoint_;
  QColor color_ = QColor::fromRgba(kIconColor);
  qreal rotation_ = 0;
  QString badge_;
  qreal badgeInset_ = 0;
  qreal badgePt_ = 8;
};

// The handle under the bar: a 100 x 13 rounded bar with a margin of 8 below.
class Handle : public kit::MvHoverTapArea {
 public:
  Handle(std::function<QColor()> color, std::function<void(bool)> hover, std::function<void()> tap)
      : MvHoverTapArea(std::move(tap)), color_(std::move(color)), hover_(std::move(hover)) {
    setFixedSize(100, 13 + 8);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void enterEvent(QEnterEvent* e) override {
    MvHoverTapArea::enterEvent(e);
    hover_(true);
  }
  void leaveEvent(QEvent* e) override {
    MvHoverTapArea::leaveEvent(e);
    hover_(false);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kBarBorder), 1));
    p.setBrush(color_());
    p.drawRoundedRect(QRectF(0.5, 0.5, width() - 1, 13 - 1), 5, 5);
  }

 private:
  std::function<QColor()> color_;
  std::function<void(bool)> hover_;
};

// The white rounded box that holds the buttons.
class BarBox : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(kBarBorder), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

QJsonObject jsonObject(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  return doc.isObject() ? doc.object() : QJsonObject();
}

std::optional<QRectF> rectOf(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  for (const char* k : {"l", "t", "r", "b"})
    if (!o.value(QLatin1String(k)).isDouble()) return std::nullopt;
  return QRectF(QPointF(o.value("l").toDouble(), o.value("t").toDouble()),
                QPointF(o.value("r").toDouble(), o.value("b").toDouble()));
}

}  // namespace

std::optional<MvScreenInfo> mvParseWindowInfo(const QString& json) {
  if (json.isEmpty()) return std::nullopt;
  const QJsonObject o = jsonObject(json);
  const auto frame = rectOf(o.value("frame"));
  const auto visible = rectOf(o.value("visibleFrame"));
  if (!frame || !visible || !o.value("scaleFactor").isDouble()) return std::nullopt;
  return MvScreenInfo{*frame, *visible, o.value("scaleFactor").toDouble()};
}

QSizeF mvSessionChromeSize(bool fullscreen) {
  if (fullscreen) return {0, 0};
  const int border = 1;
  return {2.0 * border, kSessionBarHeight + kControlDockHeight + 2.0 * border};
}

bool mvWindowCanBeAdjusted(int remoteCount, const std::optional<MvScreenInfo>& screen,
                           bool fullscreen, QSize display) {
  if (remoteCount != 1 || !screen) return false;
  const QRectF area = fullscreen ? screen->visibleFrame : screen->frame;
  const QSizeF extra = mvSessionChromeSize(fullscreen);
  const double s = screen->scaleFactor;
  const double requiredW = (display.width() + extra.width()) * s;
  const double requiredH = (display.height() + extra.height()) * s;
  return area.width() > requiredW && area.height() > requiredH;
}

QRect mvFitWindowFrame(const MvScreenInfo& screen, const QRect& frame, QSizeF view, QSize display) {
  const double s = screen.scaleFactor;
  const double L = frame.left();
  const double T = frame.top();
  const double W = frame.width();
  const double H = frame.height();
  const double dw = W - view.width() * s;
  const double dh = H - view.height() * s;
  const QSizeF extra = mvSessionChromeSize(false);
  const double w = (display.width() + extra.width()) * s + dw;
  const double h = (display.height() + extra.height()) * s + dh;
  double left = L + (W - w) / 2;
  double top = T + (H - h) / 2;
  const QRectF a = screen.visibleFrame;
  left = std::max(left, a.left());
  top = std::max(top, a.top());
  if (left + w > a.right()) left = a.right() - w;
  if (top + h > a.bottom()) top = a.bottom() - h;
  return QRect(static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top)),
               static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

std::optional<MvHwCodecs> mvParseSupportedHwcodec(const QString& text) {
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  MvHwCodecs codecs;
  const QJsonObject o = doc.object();
  for (auto [key, flag] : {std::pair{"h264", &codecs.h264}, std::pair{"h265", &codecs.h265}}) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined()) continue;
    if (!v.isBool()) return std::nullopt;
    *flag = v.toBool();
  }
  return codecs;
}

// ---- The bar ----------------------------------------------------------------------

kit::MenuConfig RemoteMenuBar::menuConfig() {
  kit::MenuConfig conf;
  conf.height = 20;
  conf.dividerHeight = 12;
  conf.commonColor = QColor::fromRgba(kIconColor);
  return conf;
}

RemoteMenuBar::RemoteMenuBar(QString peerId, FFI* session, kit::MvRxPtr<bool> expanded,
                             std::function<void(HoverCallback)> registerImageHover,
                             std::function<void()> unregisterImageHover, RemoteMenuBarEnv env,
                             QWidget* parent)
    : QWidget(parent),
      peerId_(std::move(peerId)),
      session_(session),
      expanded_(std::move(expanded)),
      unregisterImageHover_(std::move(unregisterImageHover)),
      env_(std::move(env)) {
  setObjectName(QStringLiteral("remoteMenuBar"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  box_ = new BarBox;
  box_->setObjectName(QStringLiteral("remoteMenuBarBox"));
  row_ = new QHBoxLayout(box_);
  row_->setContentsMargins(6, 4, 6, 4);
  row_->setSpacing(2);
  column->addWidget(box_, 0, Qt::AlignHCenter);
  QPointer<RemoteMenuBar> self(this);
  handle_ = new Handle([self] { return self ? self->handleColor_ : QColor(); },
                       [self](bool in) {
                         if (!self) return;
                         self->handleColor_ = QColor::fromRgba(in ? kHandleHover : kHandleRest);
                         self->handle_->update();
                       },
                       [self] {
                         if (self) self->toggleHandle();
                       });
  handle_->setObjectName(QStringLiteral("toolbarHandle"));
  column->addWidget(handle_, 0, Qt::AlignHCenter);

  if (registerImageHover) {
    registerImageHover([self](bool over) {
      if (self) self->onImageHover(over);
    });
  }
  expanded_->listen(this, [this](const bool&) { rebuild(); });
  if (session_) {
    connect(&session_->ffiModel(), &FfiModel::changed, this, &RemoteMenuBar::rebuild);
    connect(&session_->recordingModel(), &RecordingModel::changed, this, &RemoteMenuBar::rebuild);
  }
  if (auto* display = CurrentDisplayState::tryFind(peerId_))
    connect(display, &PeerSharedValue::changed, this, &RemoteMenuBar::rebuild);
  if (parent) parent->installEventFilter(this);
  rebuild();
}

RemoteMenuBar::~RemoteMenuBar() {
  if (unregisterImageHover_) unregisterImageHover_();
}

bool RemoteMenuBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) reposition();
  return QWidget::eventFilter(watched, event);
}

void RemoteMenuBar::reposition() {
  // Buttons made a moment ago count only once both layouts have run.
  row_->activate();
  layout()->activate();
  resize(sizeHint());
  if (QWidget* p = parentWidget()) move((p->width() - width()) / 2, 0);
}

bool RemoteMenuBar::fullscreen() const {
  return env_.isFullscreen ? env_.isFullscreen() : window()->isFullScreen();
}

void RemoteMenuBar::setFullscreen(bool on) {
  if (env_.setFullscreen) env_.setFullscreen(on);
  rebuild();
}

void RemoteMenuBar::toggleHandle() {
  expanded_->set(!expanded_->get());
  handleColor_ = QColor::fromRgba(kHandleRest);
  handle_->setToolTip(
      mvKitTr(expanded_->get() ? QStringLiteral("Hide Menubar") : QStringLiteral("Show Menubar")));
  handle_->update();
  if (expanded_->get()) updateScreen();
}

void RemoteMenuBar::onImageHover(bool over) {
  pointerOverImage_ = over;
  if (!over || hideWindow_.isActive()) return;
  // The first entry opens a five-second window; the bar folds at its end when
  // the pointer is still over the image.
  QPointer<RemoteMenuBar> self(this);
  hideWindow_.start(kAutoHideMs, [self] {
    if (self && !self->pinned_ && self->expanded_->get() && self->pointerOverImage_)
      self->expanded_->set(false);
  });
}

void RemoteMenuBar::updateScreen(std::function<void()> done) {
  if (!env_.windowInfo) return;
  QPointer<RemoteMenuBar> self(this);
  env_.windowInfo(this, [self, done](const QString& text) {
    if (!self) return;
    self->screen_ = mvParseWindowInfo(text);
    if (done) done();
  });
}

QWidget* RemoteMenuBar::button(const char* name, int codepoint, const QString& tooltip,
                               std::function<void()> onTap) {
  auto* b = new BarButton(codepoint, mvKitTr(tooltip), std::move(onTap));
  b->setObjectName(QString::fromLatin1(name));
  row_->addWidget(b);
  b->show();  // counted by the layout at once, not on a later turn
  return b;
}

void RemoteMenuBar::openEntries(QWidget* anchor, const QList<MenuEntryPtr>& entries) {
  kit::showEntriesMenu(anchor, entries, menuConfig(), kit::PopupMenuPosition::under);
}

QString RemoteMenuBar::supportedHwcodec() {
  return remoteControlCore().sessionSupportedHwcodec(peerId_);
}

void RemoteMenuBar::rebuild() {
  const bool expanded = expanded_->get();
  handle_->setToolTip(
      mvKitTr(expanded ? QStringLiteral("Hide Menubar") : QStringLiteral("Show Menubar")));
  while (QLayoutItem* item = row_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->deleteLater();  // the button being pressed may be the caller
    }
    delete item;
  }
  box_->setVisible(expanded);
  if (!expanded || !session_) {
    reposition();
    return;
  }
  QPointer<RemoteMenuBar> self(this);
  FfiModel& model = session_->ffiModel();
  const PeerInfo& pi = model.pi();

  auto* pin = static_cast<BarButton*>(
      button("toolbarPin", icon::kPin,
             pinned_ ? QStringLiteral("Unpin menubar") : QStringLiteral("Pin menubar"), [self] {
               if (!self) return;
               self->pinned_ = !self->pinned_;
               self->rebuild();
             }));
  pin->setRotation(pinned_ ? 45 : 0);
  pin->setIconColor(QColor::fromRgba(pinned_ ? kIconColor : kUnpinnedColor));

  const bool fs = fullscreen();
  button("toolbarFullscreen", fs ? icon::kFullscreenExit : icon::kFullscreen,
         fs ? QStringLiteral("Exit Fullscreen") : QStringLiteral("Fullscreen"), [self, fs] {
           if (self) self->setFullscreen(!fs);
         });

  if (pi.platform == QLatin1String("Android")) {
    button("toolbarMobileActions", icon::kMobileActions, QStringLiteral("Mobile Actions"), [self] {
      if (self && self->session_) mvDialogManagerFor(*self->session_)->toggleMobileActionsOverlay();
    });
  }

  const int current = CurrentDisplayState::tryFind(peerId_)
                          ? CurrentDisplayState::tryFind(peerId_)->toInt()
                          : pi.currentDisplay;
  auto* monitor = static_cast<BarButton*>(
      button("toolbarMonitor", icon::kMonitor, QStringLiteral("Select Monitor"), nullptr));
  monitor->setBadge(QStringLiteral("%1/%2").arg(current + 1).arg(pi.displays.size()), 3.9, 8);
  monitor->setOnTap([self, monitor] {
    if (self) self->openMonitorMenu(monitor);
  });

  auto* control = button("toolbarControl", icon::kControl, QStringLiteral("Control Actions"), {});
  static_cast<BarButton*>(control)->setOnTap([self, control] {
    if (self) self->openEntries(control, self->controlMenu());
  });

  // View style, quality and the toggles do not depend on the codecs: the menu is
  // there whatever the peer answers about them (its codec rows are not).
  auto* display = button("toolbarDisplay", icon::kDisplay, QStringLiteral("Display Settings"), {});
  static_cast<BarButton*>(display)->setOnTap([self, display] {
    if (self) self->openEntries(display, self->displayMenu());
  });

  if (model.permission(QStringLiteral("keyboard")) != false) {
    auto* keyboard =
        button("toolbarKeyboard", icon::kKeyboard, QStringLiteral("Keyboard Settings"), {});
    static_cast<BarButton*>(keyboard)->setOnTap([self, keyboard] {
      if (self) self->openEntries(keyboard, self->keyboardMenu());
    });
  }

  if (env_.openChat) button("toolbarChat", icon::kChat, QStringLiteral("Chat"), env_.openChat);

  if (model.permission(QStringLiteral("recording")) != false) {
    const bool recording = session_->recordingModel().recording();
    button("toolbarRecording", recording ? icon::kRecordStop : icon::kRecordStart,
           recording ? QStringLiteral("Stop session recording")
                     : QStringLiteral("Start session recording"),
           [self] {
             if (self && self->session_) self->session_->recordingModel().toggle();
           });
  }

  button("toolbarClose", icon::kClose, QStringLiteral("Close"), [self] {
    if (self && self->env_.clientClose) self->env_.clientClose();
  });
  reposition();
}

void RemoteMenuBar::openMonitorMenu(QWidget* anchor) {
  if (!session_) return;
  const auto& displays = session_->ffiModel().pi().displays;
  auto* item = new QWidget;
  item->setObjectName(QStringLiteral("monitorMenu"));
  auto* row = new QHBoxLayout(item);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QPointer<RemoteMenuBar> self(this);
  auto route = std::make_shared<QPointer<kit::MvMenuRoute>>();
  for (int i = 0; i < static_cast<int>(displays.size()); ++i) {
    auto* b = new BarButton(icon::kMonitor, QString(), [self, i, route] {
      if (*route) (*route)->close();
      if (!self || !self->session_) return;
      PeerSharedValue* shown = CurrentDisplayState::tryFind(self->peerId_);
      const int current = shown ? shown->toInt() : self->session_->ffiModel().pi().currentDisplay;
      if (current == i) return;
      remoteControlCore().sessionSwitchDisplay(self->peerId_, i);
      self->session_->ffiModel().setCurrentDisplay(i);
      if (shown) shown->set(i);
    });
    b->setBadge(QString::number(i + 1), 2.5, 8);
    b->setObjectName(QStringLiteral("monitor%1").arg(i + 1));
    row->addWidget(b);
  }
  QWidget* win = anchor->window();
  const QRect anchorRect(anchor->mapTo(win, QPoint(0, anchor->height())), anchor->size());
  *route = kit::showMenu(anchor, anchorRect, {item});
}

QList<MenuEntryPtr> RemoteMenuBar::keyboardMenu() {
  QList<MenuEntryPtr> entries;
  if (!session_) return entries;
  const QString key = peerId_;
  QPointer<FFI> session = session_;
  const QMargins padding(18, 0, 8, 0);
  entries << std::make_shared<kit::MenuEntryRadios>(
      [] {
        return QList<kit::MenuEntryRadioOption>{
            {mvKitTr(QStringLiteral("Legacy mode")), QStringLiteral("legacy"), false},
            {mvKitTr(QStringLiteral("Map mode")), QStringLiteral("map"), false},
            {mvKitTr(QStringLiteral("Translate mode")), QStringLiteral("translate"), false}};
      },
      [key](std::function<void(QString)> done) {
        done(remoteControlCore().sessionGetKeyboardName(key));
      },
      [key, session](const QString&, const QString& mode, std::function<void()> done) {
        remoteControlCore().sessionSetKeyboardMode(key, mode);
        if (session) session->canvasModel().updateViewStyle();
        done();
      },
      padding);
  if (session_->ffiModel().pi().platform == QLatin1String("Mac OS")) {
    entries << std::make_shared<kit::MenuEntrySwitch>(
        mvKitTr(QStringLiteral("Swap control and command keys")),
        // Read back from the peer option the switch writes.
        [key, session](std::function<void(bool)> done) {
          done(session && session->core().sessionGetOption(key, QStringLiteral("allow_swap_key")) ==
                              QLatin1String("Y"));
        },
        [key, session](bool on, std::function<void()> done) {
          if (session)
            session->core().sessionPeerOption(key, QStringLiteral("allow_swap_key"),
                                              on ? QStringLiteral("Y") : QString());
          done();
        },
        padding, kit::SwitchType::scheckbox);
  }
  return entries;
}

int RemoteMenuBar::displayWidth() const {
  return session_ ? session_->canvasModel().getDisplayWidth() : 1080;
}

int RemoteMenuBar::displayHeight() const {
  return session_ ? session_->canvasModel().getDisplayHeight() : 720;
}

void RemoteMenuBar::adjustWindow() {
  QPointer<RemoteMenuBar> self(this);
  updateScreen([self] {
    if (!self || !self->screen_) return;
    self->setFullscreen(false);
    const std::optional<QRect> frame =
        self->env_.windowFrame ? self->env_.windowFrame() : std::nullopt;
    if (!frame || !self->env_.setWindowFrame) return;
    const QSizeF view = self->env_.viewSize ? self->env_.viewSize() : QSizeF(frame->size());
    self->env_.setWindowFrame(mvFitWindowFrame(*self->screen_, *frame, view,
                                               QSize(self->displayWidth(), self->displayHeight())));
  });
}

}  // namespace mirvan
