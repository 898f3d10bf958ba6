#include "desktop/cm/server_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/action_icon.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "models/ai/mirvan_agentd.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/mv_tooltip.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/cm/cm_dialogs.h"
#include "desktop/cm/cm_window.h"
#include "desktop/cm/connection_card.h"
#include "desktop/cm/tab_bar_widget.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/chat_page.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kGlyphUnread = 0xE163;
constexpr int kGlyphBack = 0xE09D;
constexpr int kGlyphForward = 0xE09E;

// A blank area that moves the window when dragged.
class WindowDragArea : public QWidget {
 public:
  explicit WindowDragArea(CmWindow* window) : window_(window) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && window_) window_->startDragging();
  }

 private:
  CmWindow* window_;
};

// The page's window: a close asked for through it has been decided (the
// user's answer, the last connection gone), so the close event it brings
// need not ask again.
class DecidedCloseWindow : public CmWindow {
 public:
  DecidedCloseWindow(std::unique_ptr<CmWindow> window, std::function<void()> decided)
      : window_(std::move(window)), decided_(std::move(decided)) {}
  void minimize() override {
    if (window_) window_->minimize();
  }
  void close() override {
    if (decided_) decided_();
    if (window_) window_->close();
  }
  void toFront() override {
    if (window_) window_->toFront();
  }
  std::optional<QRect> frame() const override { return window_ ? window_->frame() : std::nullopt; }
  void setFrame(const QRect& frame) override {
    if (window_) window_->setFrame(frame);
  }
  QRect screenArea() const override { return window_ ? window_->screenArea() : QRect(); }
  void startDragging() override {
    if (window_) window_->startDragging();
  }

 private:
  std::unique_ptr<CmWindow> window_;
  std::function<void()> decided_;
};

// The tab's red dot: shown while the client with this connection id has a
// message waiting unseen.
class UnreadDot : public MvIcon {
 public:
  UnreadDot(ServerModel* model, int id)
      : MvIcon(kGlyphUnread, 10, mvColor(0xFFF44336)), model_(model), id_(id) {
    setObjectName(QStringLiteral("cmUnreadDot"));
    if (model) QObject::connect(model, &ServerModel::changed, this, [this] { bind(); });
    bind();
  }

 private:
  void bind() {
    auto client = model_ ? model_->clientById(id_) : nullptr;
    if (!client) {
      setVisible(false);
      return;
    }
    // A reload brings a new record with a new flag.
    if (client->unreadChat != flag_) {
      flag_ = client->unreadChat;
      flag_->listen(this, [this](const bool& on) { setVisible(on); });
    }
    setVisible(flag_->get());
  }

  QPointer<ServerModel> model_;
  int id_;
  std::shared_ptr<MvRx<bool>> flag_;
};

}  // namespace

// ---------------------------------------------------------------- banner

AiActivityBanner::AiActivityBanner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("aiActivityBanner"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(8);
  row->addStretch(1);
  row->addWidget(new MvIcon(glyph::kAi, 16, Qt::white));
  auto* text =
      new MvText(mvKitTr(QStringLiteral("An AI assistant is currently inspecting this device.")),
                 {MvFace::inter, 12, 600, 0, 0, Qt::white});
  text->setElide(true);
  text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);  // its width, cut when narrower
  text->setObjectName(QStringLiteral("aiActivityText"));
  row->addWidget(text, 0);
  row->addStretch(1);
  setVisible(false);
}

void AiActivityBanner::setActive(bool active) {
  active_ = active;
  setVisible(active);
}

void AiActivityBanner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), mvColor(0xFFB00020));
}

// ---------------------------------------------------------------- page

DesktopServerPage::DesktopServerPage(WindowEngine* engine, std::unique_ptr<CmWindow> window,
                                     QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      window_(std::make_unique<DecidedCloseWindow>(std::move(window),
                                                   [this] { closeDecided_ = true; })),
      timers_(engine ? &engine->timers() : &TimerSource::system()) {
  setObjectName(QStringLiteral("desktopServerPage"));
  global_ = engine ? engine->globalSessionAs<FFI>() : nullptr;
  model_ = global_ ? mvServerModelOf(*global_) : nullptr;
  chat_ = global_ ? mvChatModelOf(*global_) : nullptr;

  // The core's incoming-connection events carry no session: they reach the
  // global session object as the window's unclaimed events.
  if (global_) {
    WindowEngine::Scope scope(engine);
    global_->ffiModel().updateEventListener(QString());
  }

  // The model's dialogs open in this window.
  KitScope* scope = KitScope::attach(this);
  scope->setTimers(timers_);
  if (global_) {
    OverlayDialogManager* dialogs = mvDialogManagerFor(*global_);
    dialogs->setScope(scope);
    dialogs->setOverlayState(scope->rootOverlay());
  }

  QPointer<DesktopServerPage> self(this);
  if (model_) {
    auto ui = std::make_unique<CmServerUi>(global_);
    ui->setWindow(window_.get());
    ui->setCallerOverlay([self](int id) { return self ? self->callerOverlay(id) : nullptr; });
    model_->setUi(std::move(ui));
    if (engine) engine->services().put<DesktopTabController>(model_->sharedTabController());
    model_->tabController().onTabRemoved = [self](int, const QString&) {
      if (!self || !self->model_ || self->model_->tabController().length() > 0) return;
      // After the removal has run its course: the removed tab's page may be on the stack.
      QTimer::singleShot(0, self, [self] {
        if (self && self->window_) self->window_->close();
      });
    };
  }

  auto* frame = new QVBoxLayout(this);
  frame->setContentsMargins(1, 1, 1, 1);
  frame->setSpacing(0);
  banner_ = new AiActivityBanner(this);
  frame->addWidget(banner_);
  body_ = new QStackedWidget(this);
  frame->addWidget(body_, 1);
  frame->addSpacing(15);
  waiting_ = buildWaiting();
  body_->addWidget(waiting_);

  // The manager starts.
  if (model_) {
    model_->updateClientState();
    model_->tabController().onTabSelected = [self](int index, const QString&) {
      if (!self || !self->model_ || !self->chat_) return;
      const auto& clients = self->model_->clients();
      if (index < static_cast<int>(clients.size()))
        self->chat_->changeCurrentID(clients[static_cast<size_t>(index)]->id);
    };
    connect(model_, &ServerModel::changed, this, &DesktopServerPage::relayout);
  }
  if (chat_) {
    chat_->setInConnectionManager(true);
    ChatModel::Surfaces surfaces;
    CmWindow* w = window_.get();
    surfaces.windowOnTop = [w] { w->toFront(); };
    surfaces.fitWindowToChat = [self](bool shown) {
      if (self) self->fitWindowToChat(shown);
    };
    chat_->setSurfaces(std::move(surfaces));
    connect(chat_, &ChatModel::changed, this, &DesktopServerPage::syncChatPane);
  }
  if (engine) {
    MirvanAgentd& agentd = mvAgentdOf(*engine);
    agentd.aiActive().listen(banner_, [this](const bool& on) { banner_->setActive(on); });
    banner_->setActive(agentd.aiActive().get());
    agentd.startActivityMonitor();
  }
  relayout();
}

DesktopServerPage::~DesktopServerPage() {
  if (model_) {
    model_->tabController().onTabRemoved = nullptr;
    model_->tabController().onTabSelected = nullptr;
  }
}

OverlayDialogManager* DesktopServerPage::dialogs() const {
  return global_ ? mvDialogManagerFor(*global_) : nullptr;
}

bool DesktopServerPage::showsWaiting() const { return body_->currentWidget() == waiting_; }

QWidget* DesktopServerPage::buildWaiting() {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("cmWaiting"));
  auto* col = new QVBoxLayout(page);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* bar = new QWidget(page);
  bar->setFixedHeight(28);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* icon = new MvMark(30, bar);
  icon->setObjectName(QStringLiteral("cmAppIcon"));
  row->addSpacing(4);
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  row->addWidget(new WindowDragArea(window_.get()), 1);
  row->addSpacing(4);
  CmWindow* w = window_.get();
  MvIcon* closeIcon = nullptr;
  auto* close = mvIconButton(
      0xE668, 18, mvColor(palette::kBody), 28,
      [w] {
        if (w) w->close();
      },
      &closeIcon);
  closeIcon->setTabbar(true);
  close->setObjectName(QStringLiteral("cmWaitingClose"));
  row->addWidget(close);
  col->addWidget(bar);
  auto* text = new MvText(mvKitTr(QStringLiteral("Waiting")), MyTheme::bodyMedium());
  text->setObjectName(QStringLiteral("cmWaitingText"));
  text->setAlignment(Qt::AlignCenter);
  col->addStretch(1);
  col->addWidget(text, 0, Qt::AlignHCenter);
  col->addStretch(1);
  return page;
}

QWidget* DesktopServerPage::buildTabs() {
  DesktopTab::Options o;
  o.controller = &model_->tabController();
  o.pageViewWrapper = [this](QWidget* view) { return wrapPageView(view); };
  o.tabWidgetBuilder = [this](const QString& key, QWidget* label) { return tabWidget(key, label); };
  QPointer<ServerModel> model(model_);
  QPointer<ChatModel> chat(chat_);
  CmWindow* w = window_.get();
  TimerSource* timers = timers_;
  o.pageBuilder = [model, chat, w, timers](const QString& key) -> QWidget* {
    return new ConnectionCard(model, key.toInt(), chat, w, *timers);
  };
  o.trailing = scrollJumper();
  QPointer<DesktopServerPage> self(this);
  o.onCloseRequest = [self](std::function<void(bool)> answer) {
    if (self) self->handleWindowCloseButton(std::move(answer));
  };
  QColor selected = mvColor(palette::kInk);
  selected.setAlphaF(0.2);
  o.selectedTabColor = selected;
  o.window = w;
  o.timers = timers_;
  return new DesktopTab(std::move(o));
}

QWidget* DesktopServerPage::wrapPageView(QWidget* pageView) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(pageView, 1);
  chatPane_ = new ChatPage(chat_);
  layout->addWidget(chatPane_, 1);
  syncChatPane();
  return row;
}

void DesktopServerPage::syncChatPane() {
  if (!chatPane_ || !chat_) return;
  const bool shown = chat_->isShowCMChatPage();
  if (shown == chatPane_->isVisible() && !chatPane_->isHidden() == shown) return;
  chatPane_->setVisible(shown);
  if (shown) {
    // The user can type at once.
    auto* input = static_cast<ChatPage*>(chatPane_)->input();
    QTimer::singleShot(0, input, [input] { input->setFocus(Qt::OtherFocusReason); });
  }
}

QWidget* DesktopServerPage::tabWidget(const QString& key, QWidget* label) {
  auto* w = new QWidget;
  auto* row = new QHBoxLayout(w);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  row->addWidget(label, 0, Qt::AlignVCenter);
  mvSetDelayedTooltip(label, key);
  row->addWidget(new UnreadDot(model_, key.toInt()), 0, Qt::AlignVCenter);
  return w;
}

QWidget* DesktopServerPage::scrollJumper() {
  jumper_ = new QWidget;
  jumper_->setObjectName(QStringLiteral("cmScrollJumper"));
  auto* row = new QHBoxLayout(jumper_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  QPointer<DesktopServerPage> self(this);
  auto scroll = [self](int direction) {
    if (!self || !self->tabs_) return;
    const int step = std::max(60, self->tabs_->width() / 3);
    self->tabs_->scrollStripBy(direction * step);
  };
  for (int direction : {-1, 1}) {
    ActionIcon::Options o;
    o.icon = direction < 0 ? kGlyphBack : kGlyphForward;
    o.iconSize = 22;
    o.boxSize = 27;
    o.onTap = [scroll, direction] { scroll(direction); };
    auto* button = new ActionIcon(o, jumper_);
    button->setObjectName(direction < 0 ? QStringLiteral("cmScrollBack")
                                        : QStringLiteral("cmScrollForward"));
    row->addWidget(button);
  }
  return jumper_;
}

void DesktopServerPage::fitWindowToChat(bool shown) {
  CmWindow* w = window_.get();
  const std::optional<QRect> frame = w ? w->frame() : std::nullopt;
  if (!frame) return;
  if (shown) {
    const QRect grown = mvGrownFrame(*frame, ChatModel::kCmWindowWithChat, w->screenArea());
    frameBeforeChat_.reset();
    if (grown == *frame) return;
    frameBeforeChat_ = *frame;
    frameWithChat_ = grown;
    w->setFrame(grown);
    return;
  }
  // The room the chat took goes back; a window the user moved or sized since stays so.
  if (frameBeforeChat_ && *frame == frameWithChat_) w->setFrame(*frameBeforeChat_);
  frameBeforeChat_.reset();
}

void DesktopServerPage::ensureTabs() {
  if (tabs_) return;
  tabs_ = static_cast<DesktopTab*>(buildTabs());
  body_->addWidget(tabs_);
}

MvOverlay* DesktopServerPage::callerOverlay(int id) {
  if (!model_) return nullptr;
  // A prompt may come before the model's listeners heard of its tab.
  ensureTabs();
  auto* card = qobject_cast<ConnectionCard*>(tabs_->pageOf(QString::number(id)));
  return card ? card->promptOverlay() : nullptr;
}

void DesktopServerPage::relayout() {
  if (!model_) return;
  const bool empty = model_->clients().empty();
  if (empty) {
    body_->setCurrentWidget(waiting_);
  } else {
    ensureTabs();
    body_->setCurrentWidget(tabs_);
  }
  if (jumper_) jumper_->setVisible(model_->clients().size() >= 2);
}

bool DesktopServerPage::closeAsksFirst() const {
  if (!model_ || model_->tabController().length() <= 1 || !dialogs()) return false;
  try {
    return optionToBool(QStringLiteral("enable-confirm-closing-tabs"),
                        model_->core().option(QStringLiteral("enable-confirm-closing-tabs")));
  } catch (const std::exception& e) {
    qDebug().noquote() << "enable-confirm-closing-tabs unreadable: " + QString::fromUtf8(e.what());
  }
  return true;
}

void DesktopServerPage::handleWindowCloseButton(std::function<void(bool)> answer) {
  if (!closeAsksFirst()) {
    answer(true);
    return;
  }
  // One question at a time, whichever close asked it: its answer decides.
  if (closeAsked_) return;
  closeAsked_ = true;
  QPointer<DesktopServerPage> self(this);
  QPointer<ServerModel> model(model_);
  closeConfirmDialog(
      *dialogs(),
      [model](const QString& key, const QString& value) {
        if (!model) return;
        try {
          model->core().setOption(key, value);
        } catch (const std::exception& e) {
          qDebug().noquote() << "storing " + key + " failed: " + QString::fromUtf8(e.what());
        }
      },
      [self, answer = std::move(answer)](bool yes) {
        if (self) self->closeAsked_ = false;
        answer(yes);
      });
}

void DesktopServerPage::onWindowClose() {
  if (closed_) return;
  closed_ = true;
  if (model_) model_->closeAll();
  if (global_) {
    WindowEngine::Scope scope(engine_);
    global_->close();
  }
}

void DesktopServerPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), mvColor(palette::kWindow));
  p.setPen(MyTheme::color().border);
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void DesktopServerPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  QWidget* top = QWidget::window();
  if (top != watchedWindow_.data()) {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = top;
    top->installEventFilter(this);
  }
}

void DesktopServerPage::requestClose() {
  QPointer<DesktopServerPage> self(this);
  handleWindowCloseButton([self](bool yes) {
    if (yes && self && self->window_) self->window_->close();
  });
}

bool DesktopServerPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_.data() && event->type() == QEvent::Close) {
    // The window manager's close (its title-bar button, a key, another program)
    // ends the connections only as the window's own close button does: after
    // the same question, and not at all when the user declines.
    if (!closeDecided_ && !closed_ && closeAsksFirst()) {
      event->ignore();
      requestClose();
      return true;
    }
    onWindowClose();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mirvan
