#include "desktop/pages/remote_page.h"

#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/display_keep_awake.h"
#include "common/key_tables.h"
#include "common/kit_text.h"
#include "common/mirvan_max_quality.h"
#include "common/mv_overlay.h"
#include "desktop/mv_connection_dialogs.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/remote_page_helpers.h"
#include "desktop/widgets/chat_page.h"
#include "desktop/widgets/mirvan_control_dock.h"
#include "desktop/widgets/mirvan_session_bar.h"
#include "desktop/widgets/mv_auto_reconnect_banner.h"
#include "desktop/widgets/mv_fullscreen_hint.h"
#include "desktop/widgets/mv_input_paused_banner.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "desktop/widgets/raw_input_widgets.h"
#include "desktop/widgets/remote_image_view.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/input_session.h"
#include "models/peer_states.h"
#include "models/remote_control_core.h"
#include "models/session_services.h"
#include "models/window_engine.h"
#include "utils/multi_window_manager.h"

namespace mirvan {

namespace {

constexpr QRgb kPageBackground = 0xFF262626;
constexpr QPoint kChatWindowPosition{20, 80};
constexpr QSize kChatWindowSize{250, 350};
const QString kHintDismissedOption = QStringLiteral("mirvan-fullscreen-hint-dismissed");

QString formatPair(std::optional<QPointF> p) {
  if (!p) return QStringLiteral("null");
  return QStringLiteral("(%1, %2)").arg(p->x(), 0, 'f', 1).arg(p->y(), 0, 'f', 1);
}

}  // namespace

RemotePage::RemotePage(QString id, RemotePageEnv env, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), env_(std::move(env)) {
  setObjectName(QStringLiteral("remotePage"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor::fromRgba(kPageBackground));
  setPalette(pal);

  // Shared per-peer states.
  PrivacyModeState::init(id_);
  BlockInputState::init(id_);
  CurrentDisplayState::init(id_);
  KeyboardEnabledState::init(id_);
  ShowRemoteCursorState::init(id_);
  RemoteCursorMovedState::init(id_);
  RemoteCountState::init();
  ConnectionTypeState::init(id_);

  mvInstallInputModel();
  mvInstallFileModel();
  mvInstallChatModel();
  session_ = std::make_shared<FFI>();
  ffi_ = session_.get();
  if (WindowEngine* engine = WindowEngine::current()) mvRegisterSession(*engine, id_, session_);
  // Dialogs over this page from the first prompt on, before the session starts.
  mvDialogManagerFor(*ffi_, this);
  ffi_->start(id_);
  if (env_.sessionWindowSession) {
    QPointer<FFI> ffi = ffi_;
    auto closeFileTransfers = env_.closeFileTransferWindows;
    env_.sessionWindowSession->attach(
        [ffi, closeFileTransfers](std::function<void(const QString&)> done) {
          if (ffi) ffi->recordingModel().onClose();
          if (closeFileTransfers) closeFileTransfers();
          if (ffi) ffi->close();
          done({});
        });
  }

  // Layout: focus scope around [session bar, canvas, dock].
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  scope_ = new RawKeyFocusScope(
      inputModel(), [this](const RawKeyEvent& e) { return consumeKey(e); },
      [this](bool focus) { viewHasFocus_ = focus; }, this);
  root->addWidget(scope_);
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  canvas_ = new QWidget(content);
  canvas_->setObjectName(QStringLiteral("remoteCanvas"));
  canvas_->setAutoFillBackground(true);
  canvas_->setPalette(pal);
  canvas_->setAcceptDrops(true);
  canvas_->installEventFilter(this);
  auto* canvasLayout = new QVBoxLayout(canvas_);
  canvasLayout->setContentsMargins(0, 0, 0, 0);
  imageView_ = new RemoteImageView(ffi_, canvas_);
  imageView_->setFocusPolicy(Qt::NoFocus);
  imageView_->viewport()->setFocusPolicy(Qt::NoFocus);
  canvasLayout->addWidget(imageView_);
  pointerRegion_ = new RawPointerMouseRegion(
      inputModel(), imageView_->imageArea(), [this] { enterView(); }, [this] { leaveView(); });
  // Over the image: the quality panel, the toolbar, the AI cards, then the
  // input-paused and reconnect banners.
  qualityMonitor_ = new kit::QualityMonitor(&ffi_->qualityMonitorModel(), canvas_);
  RemoteMenuBarEnv bar = env_.toolbar;
  QPointer<RemotePage> self(this);
  if (!bar.isFullscreen) bar.isFullscreen = [self] { return self && self->fullscreen(); };
  if (!bar.setFullscreen)
    bar.setFullscreen = [self](bool on) {
      if (self) self->setFullscreen(on);
    };
  if (!bar.clientClose)
    bar.clientClose = [self] {
      if (self) self->clientClose();
    };
  if (!bar.openFileTransfer) bar.openFileTransfer = env_.openFileTransfer;
  if (!bar.viewSize)
    bar.viewSize = [self] { return self ? QSizeF(self->window()->size()) : QSizeF(); };
  if (!bar.openChat)
    bar.openChat = [self] {
      ChatModel* chat = self && self->ffi_ ? mvChatModelOf(*self->ffi_) : nullptr;
      if (!chat) return;
      chat->changeCurrentID(ChatModel::kClientModeId);
      chat->toggleChatOverlay();
      // Opened by the user: typing goes to the chat, not to the peer.
      if (self->chatWindow_)
        if (auto* page = self->chatWindow_->findChild<ChatPage*>())
          page->input()->setFocus(Qt::OtherFocusReason);
    };
  if (!bar.updateMenuVisible)
    bar.updateMenuVisible = [self] {
      if (!self || !self->ffi_) return false;
      FfiModel& m = self->ffi_->ffiModel();
      return mvRemoteUpdateMenuVisible(m.remoteUpdate().supported()->get(), m.pi().platform,
                                       m.remoteUpdate().allowed()->get());
    };
  if (!bar.startUpdate)
    bar.startUpdate = [self] {
      if (!self || !self->ffi_) return;
      mvRemoteUpdateStart(self->id_, self->ffi_->ffiModel().remoteUpdate(),
                          *mvDialogManagerFor(*self->ffi_, self));
    };
  toolbar_ = new RemoteMenuBar(
      id_, ffi_, toolbarExpanded_,
      [self](std::function<void(bool)> hover) {
        if (self) self->onImageHover_ = std::move(hover);
      },
      [self] {
        if (self) self->onImageHover_ = nullptr;
      },
      std::move(bar), canvas_);
  if (env_.addAiCards) env_.addAiCards(canvas_, *ffi_);
  banner_ = new MvInputPausedBanner(mvInputPausedNoticeOf(*ffi_), canvas_);
  reconnectBanner_ =
      new MvAutoReconnectBanner(ffi_->ffiModel().recovery().autoReconnect(), canvas_);
  if (ChatModel* chat = mvChatModelOf(*ffi_)) {
    ChatModel::Surfaces surfaces;
    surfaces.overlayShown = [self] { return self && self->chatWindow_; };
    surfaces.showOverlay = [self] {
      if (self) self->showChatWindow();
    };
    surfaces.hideOverlay = [self] {
      if (self) self->hideChatWindow();
    };
    chat->setSurfaces(std::move(surfaces));
  }
  sessionBar_ = new MirvanSessionBar({}, content);
  dock_ = new MirvanControlDock(dockActions(), content);
  column->addWidget(sessionBar_);
  column->addWidget(canvas_, 1);
  column->addWidget(dock_);
  scope_->setChild(content);

  connect(&ffi_->ffiModel(), &FfiModel::changed, this, [this] {
    followKeyboardPermission();
    updateSessionBar();
    updateControlDock();
  });
  if (auto* keyboard = KeyboardEnabledState::tryFind(id_)) {
    connect(keyboard, &PeerSharedValue::changed, this, [this, keyboard] {
      if (imageView_) imageView_->setKeyboardEnabled(keyboard->toBool());
    });
  }
  connect(&ffi_->qualityMonitorModel(), &QualityMonitorModel::changed, this,
          [this] { updateSessionBar(); });
  connect(&ffi_->recordingModel(), &RecordingModel::changed, this, [this] { updateControlDock(); });
  connect(toolbar_, &RemoteMenuBar::qualityChanged, this, [this] {
    updateControlDock();
    readCustomQuality();
  });
  updateSessionBar();
  updateControlDock();
  readCustomQuality();

  // After the first frame is drawn.
  QTimer::singleShot(0, this, [this] {
    mvHideSystemOverlays();
    // A peer that answered at once is past connecting (its own loading dialog
    // or its picture is up already), and a prompt that came first (a
    // password, the offline wait) is not covered either.
    if (ffi_ && !ffi_->ffiModel().peerInfoReceived() && !ffi_->imageModel().hasImage() &&
        !ffi_->dialogManager().hasDialogs()) {
      mvCallService(sessionServices().showLoading, *ffi_, kit::mvKitTr("Connecting..."));
    }
  });
  keepAwake_ = mvCreateDisplayKeepAwake();
  keepAwake_->enable();
  scope_->setFocus();
  fullscreenHintDismissed_ =
      remoteControlCore().mainGetLocalOption(kHintDismissedOption) == QLatin1String("Y");
  lastFullscreen_ = fullscreen();
  ffi_->ffiModel().updateEventListener(id_);
  ffi_->qualityMonitorModel().checkShowQualityMonitor(id_);
  if (auto* cursor = ShowRemoteCursorState::tryFind(id_)) {
    cursor->set(ffi_->core().sessionGetToggleOptionSync(id_, QStringLiteral("show-remote-cursor")));
  }
  relayout();
}

RemotePage::~RemotePage() {
  // The children outlive this destructor: ~QWidget still moves the focus out
  // of the scope and the pointer out of the image, and those must not call
  // back into a page that is gone.
  scope_->clearHandlers();
  pointerRegion_->clearHandlers();
  if (ffi_) {
    for (QObject* model : std::initializer_list<QObject*>{
             &ffi_->ffiModel(), &ffi_->qualityMonitorModel(), &ffi_->recordingModel()}) {
      model->disconnect(this);
    }
  }
  qDebug().noquote() << "REMOTE PAGE dispose" << id_;
  // The chat window and the toolbar's hover callback point into this page. The
  // chat window goes before the session ends: closing the session notifies the
  // chat model, which must find no panel of this page to rebuild.
  if (ChatModel* chat = ffi_ ? mvChatModelOf(*ffi_) : nullptr) chat->setSurfaces({});
  delete chatWindow_.data();
  delete toolbar_;
  toolbar_ = nullptr;
  if (ffi_) ffi_->dialogManager().hideMobileActionsOverlay();
  if (env_.sessionWindowSession) {
    env_.sessionWindowSession->end([] {});
  } else if (ffi_) {
    ffi_->recordingModel().onClose();
    if (env_.closeFileTransferWindows) env_.closeFileTransferWindows();
    ffi_->close();
  }
  if (ffi_) ffi_->dialogManager().closeAll();
  mvShowSystemOverlays();
  if (keepAwake_) keepAwake_->disable();
  PrivacyModeState::remove(id_);
  BlockInputState::remove(id_);
  CurrentDisplayState::remove(id_);
  ShowRemoteCursorState::remove(id_);
  KeyboardEnabledState::remove(id_);
  RemoteCursorMovedState::remove(id_);
  ConnectionTypeState::remove(id_);
  if (WindowEngine* engine = WindowEngine::of(ffi_.data())) mvUnregisterSession(*engine, id_);
}

InputModel* RemotePage::inputModel() const { return ffi_ ? mvInputModelOf(*ffi_) : nullptr; }

bool RemotePage::keepsDisplayAwake() const { return keepAwake_ && keepAwake_->enabled(); }

bool RemotePage::fullscreen() const {
  if (env_.isFullscreen) return env_.isFullscreen();
  return window()->isFullScreen();
}

void RemotePage::setFullscreen(bool on) {
  if (env_.setFullscreen) {
    env_.setFullscreen(on);
  } else if (on) {
    window()->showFullScreen();
  } else {
    window()->showNormal();
  }
  onFullscreenChanged(fullscreen());
}

bool RemotePage::consumeKey(const RawKeyEvent& e) {
  const bool escape = e.logicalKey == logical_key::kEscape;
  if (escape && e.down && fullscreen()) {
    escapeDownConsumed_ = true;
    setFullscreen(false);
    return true;
  }
  if (escape && !e.down && escapeDownConsumed_) {
    escapeDownConsumed_ = false;
    return true;
  }
  return false;
}

void RemotePage::onFullscreenChanged(bool isFullscreen) {
  if (isFullscreen == lastFullscreen_) return;
  lastFullscreen_ = isFullscreen;
  if (isFullscreen) {
    maybeShowFullscreenHint();
  } else {
    fullscreenHintShowing_ = false;
  }
  relayout();
}

void RemotePage::maybeShowFullscreenHint() {
  if (fullscreenHintShowing_ || fullscreenHintDismissed_ || !ffi_) return;
  fullscreenHintShowing_ = true;
  QPointer<RemotePage> self = this;
  auto finish = [self](bool dontShowAgain) {
    if (!self) return;
    if (dontShowAgain) {
      self->fullscreenHintDismissed_ = true;
      remoteControlCore().mainSetLocalOption(kHintDismissedOption, QStringLiteral("Y"));
    }
    self->fullscreenHintShowing_ = false;
  };
  if (env_.showFullscreenHint) {
    env_.showFullscreenHint(finish);
  } else if (kit::OverlayDialogManager* dialogs = mvDialogManagerFor(*ffi_)) {
    mvShowFullscreenHint(*dialogs, finish);
  }
}

void RemotePage::enterView() {
  if (!viewHasFocus_) scope_->setFocus();
  cursorOverImage_ = true;
  if (onImageHover_) onImageHover_(true);
  remoteControlCore().hostStopSystemKeyPropagate(false);
  if (InputModel* model = inputModel()) model->enterOrLeave(true);
}

void RemotePage::leaveView() {
  cursorOverImage_ = false;
  if (onImageHover_) onImageHover_(false);
  remoteControlCore().hostStopSystemKeyPropagate(true);
  if (InputModel* model = inputModel()) model->enterOrLeave(false);
}

void RemotePage::showChatWindow() {
  ChatModel* chat = ffi_ ? mvChatModelOf(*ffi_) : nullptr;
  if (chatWindow_ || !chat) return;
  QPointer<ChatModel> model(chat);
  chatWindow_ = new kit::DraggableChatWindow(
      kChatWindowPosition, kChatWindowSize, new ChatPage(chat),
      [model] {
        if (model) model->hideChatWindowOverlay();
      },
      this);
  chatWindow_->setObjectName(QStringLiteral("chatWindow"));
  chatWindow_->show();
  chatWindow_->raise();
}

void RemotePage::hideChatWindow() {
  if (!chatWindow_) return;
  chatWindow_->hide();
  chatWindow_->deleteLater();
  chatWindow_ = nullptr;
}

void RemotePage::clientClose() {
  if (!ffi_) return;
  if (env_.clientClose) {
    env_.clientClose(*ffi_);
  } else {
    mvClientClose(*mvDialogManagerFor(*ffi_, this));
  }
}

// The peer took keyboard and mouse control away: the image shows the
// "not allowed" cursor until it gives it back.
void RemotePage::followKeyboardPermission() {
  if (ffi_) mvSetPeerValue<KeyboardEnabledState>(id_, ffi_->ffiModel().keyboard());
}

void RemotePage::toast(const QString& text) {
  if (env_.showToast) {
    env_.showToast(text);
  } else {
    kit::showToast(this, text);
  }
}

void RemotePage::handleSessionFileDrop(const QStringList& paths, QPointF windowPos) {
  // Only a permission the peer has answered can refuse the drop.
  bool fileRefused = false;
  const char* fileState = "null";
  if (ffi_) {
    if (const std::optional<bool> perm = ffi_->ffiModel().permission(QStringLiteral("file"))) {
      fileRefused = !*perm;
      fileState = *perm ? "true" : "false";
    }
  }
  mvTestLog(QStringLiteral("drop: %1 files, perm.file=%2")
                .arg(paths.size())
                .arg(QLatin1String(fileState)));
  if (paths.isEmpty()) return;
  if (fileRefused) {
    mvTestLog(QStringLiteral("drop: ABORT — remote file permission off"));
    toast(kit::mvKitTr(QStringLiteral("Remote not allowing file transfer")));
    return;
  }
  std::vector<DroppedEntry> entries;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    DroppedEntry entry;
    entry.name = path.section(u'/', -1);
    entry.path = path;
    if (!info.exists()) {
      // A file whose length cannot be read stops the drop; the user is told.
      mvTestLog(QStringLiteral("drop: cannot read the size of ") + path);
      toast(kit::mvKitTr(QStringLiteral("Failed to transfer files")));
      return;
    }
    entry.size = info.isDir() ? 0 : info.size();
    entries.push_back(entry);
    mvTestLog(QStringLiteral("drop: queued ") + path);
  }
  InputModel* model = inputModel();
  const std::optional<QPointF> fractions =
      model ? model->remoteDropFraction(windowPos.x(), windowPos.y()) : std::nullopt;
  mvTestLog(QStringLiteral("drop: localPos=") + formatPair(windowPos) + QStringLiteral(" frac=") +
            formatPair(fractions));
  toast(kit::mvKitTr(QStringLiteral("Sending")) + u' ' + QString::number(entries.size()) + u' ' +
        kit::mvKitTr(QStringLiteral("file(s)")) + QStringLiteral("..."));
  QPointer<RemotePage> self(this);
  auto answered = [self](const QString& dest) {
    if (!self) return;
    mvTestLog(QStringLiteral("drop: sendFilesToControlSession returned dest=\"") + dest +
              QStringLiteral("\""));
    if (dest.isEmpty()) {
      self->toast(kit::mvKitTr(QStringLiteral("Failed to transfer files")));
    } else {
      self->toast(kit::mvKitTr(QStringLiteral("Sent to")) + u' ' + dest);
    }
  };
  if (env_.sendFiles) return env_.sendFiles(entries, fractions, answered);
  FileModel* files = ffi_ ? mvFileModelOf(*ffi_) : nullptr;
  if (!files) return answered(QString());
  std::vector<Entry> dropped;
  for (const DroppedEntry& d : entries) {
    Entry e;
    e.entryType = d.entryType;
    e.modifiedTime = d.modifiedTime;
    e.name = d.name;
    e.path = d.path;
    e.size = d.size;
    dropped.push_back(std::move(e));
  }
  const FileDirectoryPtr listing = FileDirectory::of(std::move(dropped));
  SelectedItems items;
  for (const Entry* e : listing->entries()) items.add(true, e);
  // The answer follows the peer's directory reads.
  files->sendFilesToControlSession(items, fractions, answered);
}

void RemotePage::updateSessionBar() {
  if (!ffi_) return;
  const FfiModel& m = ffi_->ffiModel();
  const PeerInfo& pi = m.pi();
  MirvanSessionBarData d;
  d.title = !pi.username.isEmpty() ? pi.username : !pi.hostname.isEmpty() ? pi.hostname : id_;
  d.peerIdText = mvFormatPeerIdGroups(id_);
  d.platformLabel = mvPlatformLabel(pi.platform);
  d.initials = mvInitialsFor(d.title);
  d.status = m.status();
  // Latency and frame rate are figures of a running connection: while it is
  // being set up, waits or has dropped, the last ones would tell a lie.
  const bool connected = d.status == MvSessionStatus::connected;
  if (connected) d.latencyMs = mvParseFirstInt(ffi_->qualityMonitorModel().data().delay);
  qualityMonitor_->setVisible(connected);
  if (!pi.displays.empty()) {
    d.resolution = QStringLiteral("%1×%2").arg(m.display().width).arg(m.display().height);
  }
  d.sealLabel = mvSessionSealLabel(mvSessionSealFrom(m.secure(), m.direct()));
  if (connected && !sessionStartRecorded_) {
    sessionStartRecorded_ = true;
    if (env_.onSessionEstablished) env_.onSessionEstablished();
  }

  sessionBar_->setData(std::move(d));
}

void RemotePage::onQuality(const QString& key) {
  if (key == QLatin1String("custom")) {
    toolbarExpanded_->set(true);
  } else {
    mvSetQualityKey(id_, key);
    if (key == QLatin1String("max")) customQuality_ = 200;
  }
  updateControlDock();
}

// "custom" reads as "max" when the custom quality is above 100; the core
// keeps that value for the peer, and the display menu's dialog changes it.
void RemotePage::readCustomQuality() {
  QPointer<RemotePage> self(this);
  remoteControlCore().sessionGetCustomImageQuality(
      id_, this, [self](std::optional<QList<int>> stored) {
        if (!self) return;
        self->customQuality_.reset();
        if (stored && !stored->isEmpty()) self->customQuality_ = stored->first();
        self->updateControlDock();
      });
}

MirvanControlDockActions RemotePage::dockActions() {
  MirvanControlDockActions a;
  QPointer<RemotePage> self = this;
  a.onQuality = [self](const QString& key) {
    if (self) self->onQuality(key);
  };
  a.onFullscreen = [self] {
    if (self) self->setFullscreen(!self->fullscreen());
  };
  a.onControls = [self] {
    if (self) self->toolbarExpanded_->set(!self->toolbarExpanded_->get());
  };
  a.onFiles = [self] {
    if (self && self->env_.openFileTransfer) self->env_.openFileTransfer(self->id_);
  };
  a.onRecord = [self] {
    if (self && self->ffi_) self->ffi_->recordingModel().toggle();
  };
  a.onHealth = env_.onHealth;
  a.onReport = env_.onReport;
  if (env_.onTranslate)
    a.onTranslate = [self, translate = env_.onTranslate] {
      translate();
      if (self) self->updateControlDock();
    };
  a.onAskAi = env_.onAskAi;
  if (env_.makeMicButton) a.micButton = env_.makeMicButton(*ffi_);
  a.onDisconnect = [self] {
    if (self) self->clientClose();
  };
  return a;
}

void RemotePage::updateControlDock() {
  if (!ffi_) return;
  dock_->setQualityKey(mvDockQualityKey(
      remoteControlCore().sessionGetImageQuality(id_).value_or(QString()), customQuality_));
  // The peer's platform arrives with its information, after the dock is built.
  std::function<void()> systemMonitor;
  if (env_.showSystemMonitor && env_.systemMonitorAvailable &&
      env_.systemMonitorAvailable(ffi_->ffiModel().pi().platform)) {
    QPointer<RemotePage> self = this;
    systemMonitor = [self] {
      if (self) self->env_.showSystemMonitor(self->id_);
    };
  }
  dock_->setSystemMonitor(std::move(systemMonitor));
  const FfiModel& model = ffi_->ffiModel();
  dock_->setFilesAllowed(model.permission(QStringLiteral("file")) != false);
  dock_->setRecordAllowed(model.permission(QStringLiteral("recording")) != false);
  dock_->setRecording(ffi_->recordingModel().recording());
  dock_->setTranslating(env_.translating && env_.translating());
}

void RemotePage::relayout() {
  const bool fs = fullscreen();
  if (sessionBar_) sessionBar_->setVisible(!fs);
  if (dock_) dock_->setVisible(!fs);
  if (ffi_) ffi_->canvasModel().setWindowState(QSizeF(size()), fs);
  if (banner_) banner_->reposition();
  if (toolbar_) toolbar_->reposition();
  if (reconnectBanner_) reconnectBanner_->reposition();
  // Fitted styles follow the window: the new size is applied once this
  // layout has settled.
  QPointer<RemotePage> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->ffi_) return;
    std::optional<WindowEngine::Scope> scope;
    if (WindowEngine* engine = WindowEngine::of(self.data())) scope.emplace(engine);
    self->ffi_->canvasModel().updateViewStyle();
  });
}

void RemotePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  relayout();
}

void RemotePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange) onFullscreenChanged(fullscreen());
  // Translation is switched for every window at once: one that comes to the
  // front shows where it stands now.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) updateControlDock();
}

bool RemotePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == canvas_) {
    if (event->type() == QEvent::DragEnter) {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (drag->mimeData()->hasUrls()) drag->acceptProposedAction();
      return true;
    }
    if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      QStringList paths;
      for (const QUrl& url : drop->mimeData()->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
      }
      drop->acceptProposedAction();
      const QPointF windowPos = canvas_->mapTo(window(), drop->position());
      handleSessionFileDrop(paths, windowPos);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace mirvan
