#include "desktop/pages/mirvan_home_content.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mirvan_privileged_settings.h"
#include "common/mv_bidi.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/retire_widget.h"
#include "common/system_settings_opener.h"
#include "desktop/pages/home_page.h"
#include "desktop/pages/mirvan_home_texts.h"
#include "desktop/pages/quick_run_page.h"
#include "desktop/pages/remote_page_helpers.h"
#include "desktop/peer/peer_actions.h"
#include "desktop/widgets/mirvan_forget_password_button.h"
#include "desktop/widgets/mirvan_onboard_card.h"
#include "desktop/widgets/mirvan_square_button.h"
#include "desktop/widgets/mv_box.h"
#include "desktop/widgets/mv_update_banner.h"
#include "generated/frb.h"
#include "models/ai/ai_stores.h"
#include "models/home_models.h"
#include "models/ffi.h"
#include "models/install_funnel.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

MvText* label(const QString& text, const MvTextStyle& style, bool wrap = false) {
  auto* t = new MvText(text, style);
  if (wrap) t->setWrap(true);
  return t;
}

MvTextStyle mono(qreal size, qreal spacing = 0, QRgb color = palette::kStrong) {
  MvTextStyle s;
  s.face = MvFace::mono;
  s.size = size;
  s.letterSpacing = spacing;
  s.color = mvColor(color);
  return s;
}

// A pill of the recent chips.
class RecentChip : public MvHoverTapArea {
 public:
  using MvHoverTapArea::MvHoverTapArea;

 protected:
  void paintEvent(QPaintEvent*) override {
    mvPaintBox(*this, mvColor(hovered() ? palette::kHoverFill : palette::kContainer),
               mvColor(palette::kOutlineVariant), -1);
  }
};

// Puts `fresh` where `old` stands. `old` may hold the widget whose click asked
// for this: it is hidden now and deleted on the next turn.
void replaceInPlace(QWidget* old, QWidget* fresh) {
  QLayout* layout = old->parentWidget() ? old->parentWidget()->layout() : nullptr;
  QLayoutItem* item = layout ? layout->replaceWidget(old, fresh) : nullptr;
  if (!item) {
    delete fresh;
    return;
  }
  delete item;
  fresh->show();
  mvRetireWidget(old);
}

// The body of a white card that holds rows with lines between them.
QWidget* line() {
  auto* l = new QWidget;
  l->setFixedHeight(1);
  l->setAutoFillBackground(true);
  QPalette pal = l->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kOutlineVariant));
  l->setPalette(pal);
  return l;
}

MvTagKind tagKindFor(MvDotStatus s) {
  switch (s) {
    case MvDotStatus::online:
      return MvTagKind::online;
    case MvDotStatus::away:
      return MvTagKind::away;
    case MvDotStatus::offline:
      return MvTagKind::offline;
    default:
      return MvTagKind::defaultKind;
  }
}

QString statusLabel(MvDotStatus s) {
  switch (s) {
    case MvDotStatus::online:
      return mvKitTr("Online");
    case MvDotStatus::away:
      return mvKitTr("Away");
    case MvDotStatus::offline:
      return mvKitTr("Offline");
    default:
      return mvKitTr("Error");
  }
}

QWidget* statusTag(MvDotStatus s) {
  auto* tag = new MvTag(statusLabel(s), tagKindFor(s));
  return tag;
}

}  // namespace

MirvanHomeContent::MirvanHomeContent(WindowEngine* engine, MvHomeServerView server,
                                     UpdaterModel* updater, QWidget* parent)
    : QWidget(parent),
      engine_(engine),
      server_(std::move(server)),
      updater_(updater),
      timers_(mvHomeTimers(engine)) {
  setObjectName("mv-home");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);

  WindowEngine::Scope scope(engine_);
  if (MvAiStores* ai = mvAiStoresOf(engine_)) {
    QPointer<MirvanHomeContent> self(this);
    ai->providers().refreshAndHealActiveModel([self](std::optional<MvModelMigration> moved) {
      if (self && moved)
        self->toast(moved->provider + ": switched to " + moved->model +
                    " (previous model retired)");
    });
  }
  try {
    onboardAllowed_ = FRB::mainGetLocalOption("mirvan-home-onboard-dismissed") != "Y";
  } catch (const std::exception&) {
  }
  try {
    aiHintAllowed_ = FRB::mainGetLocalOption("zolta-ai-hint-dismissed") != "Y";
  } catch (const std::exception&) {
  }
  try {
    const QString last = FRB::mainGetLastRemoteId();
    if (!last.isEmpty()) connectText_ = formatID(last);
  } catch (const std::exception&) {
  }
  startIdPoller();
  try {
    macBannerDismissed_ = FRB::mainGetLocalOption("zolta-mac-permissions-dismissed") == "Y";
  } catch (const std::exception&) {
  }
  if (!macBannerDismissed_) {
    pollPermissions();
    macTimer_ = timers_.periodic(kPermissionPollMs, [this] { pollPermissions(); });
  }
  if (engine_) registry_ = std::make_unique<PlatformPeerEventRegistry>(engine_->platformFFI());
  recents_ = std::make_unique<RecentPeers>(registry_ ? *registry_ : mvNoPeerEventRegistry(),
                                           "mirvan-home-recents", "load_recent_peers");
  connect(recents_.get(), &Peers::changed, this, [this] { onRecentsUpdated(); });
  refreshOnboard(true);
  QPointer<MirvanHomeContent> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    try {
      WindowEngine::Scope scope(self->engine_);
      FRB::mainLoadRecentPeers();
    } catch (const std::exception&) {
    }
  });
  if (engine_) {
    mvOnlinePollerOf(*engine_).acquire();
    pollerHeld_ = true;
  }
  if (UserModel* user = engine_ ? mvUserModelOf(engine_->globalSessionAs<FFI>()) : nullptr) {
    connect(user, &UserModel::userNameChanged, this, [this] {
      if (auto* shown = findChild<MvText*>("mv-greeting")) shown->setText(greeting());
    });
  }
  mounted_ = true;
  rebuild();
}

MirvanHomeContent::~MirvanHomeContent() {
  idTimer_.reset();
  fastIdTimer_.reset();
  macTimer_.reset();
  if (pollerHeld_ && engine_) mvOnlinePollerOf(*engine_).release();
  if (recents_) {
    recents_->disconnect(this);
    recents_->dispose();
  }
}

void MirvanHomeContent::toast(const QString& text) { showToast(this, text); }

bool MirvanHomeContent::idPollRunning() const {
  return (idTimer_ && idTimer_->isActive()) || (fastIdTimer_ && fastIdTimer_->isActive());
}

// ---------------------------------------------------------------- polls

void MirvanHomeContent::startIdPoller() {
  fastIdTicks_ = 0;
  fastIdTimer_ = timers_.periodic(kFastIdPollMs, [this] {
    QString id;
    try {
      WindowEngine::Scope scope(engine_);
      id = FRB::mainGetMyId();
    } catch (const std::exception&) {
    }
    if (!id.isEmpty() && id != myId_) {
      myId_ = id;
      rebuild();
      // Leaving the fast phase: the timer running this tick goes with the page's
      // other timers, so nothing of it outlives the page.
      fastIdTimer_->cancel();
      idTimer_ = timers_.periodic(kSlowIdPollMs, [this] {
        QString now;
        QString replaced;
        try {
          WindowEngine::Scope scope(engine_);
          now = FRB::mainGetMyId();
          replaced = FRB::mainGetOption("replaced-id");
        } catch (const std::exception&) {
          return;
        }
        if ((!now.isEmpty() && now != myId_) || replaced != replacedId_) {
          if (!now.isEmpty()) myId_ = now;
          replacedId_ = replaced;
          rebuild();
        }
        refreshOnboard();
      });
      return;
    }
    if (++fastIdTicks_ >= kFastIdPollTicks) fastIdTimer_->cancel();
  });
}

void MirvanHomeContent::pollPermissions() {
  MvMacPermission missing = MvMacPermission::none;
  try {
    WindowEngine::Scope scope(engine_);
    if (!FRB::mainIsCanScreenRecording(false))
      missing = MvMacPermission::screenRecording;
    else if (!FRB::mainIsProcessTrusted(false))
      missing = MvMacPermission::accessibility;
  } catch (const std::exception&) {
    return;
  }
  if (missing == MvMacPermission::none && macTimer_) macTimer_->cancel();
  if (missing != missingPermission_) {
    missingPermission_ = missing;
    // The first poll runs while the page is still being made; its first build
    // shows the banner.
    if (mounted_) rebuild();
  }
}

void MirvanHomeContent::configurePermission(MvMacPermission permission) {
  if (permission == MvMacPermission::none) return;
  const bool first = !promptedPermissions_.contains(static_cast<int>(permission));
  promptedPermissions_.insert(static_cast<int>(permission));
  if (first) {
    try {
      WindowEngine::Scope scope(engine_);
      if (permission == MvMacPermission::screenRecording)
        FRB::mainIsCanScreenRecording(true);
      else
        FRB::mainIsProcessTrusted(true);
    } catch (const std::exception&) {
    }
    return;
  }
  mvOpenSystemSettings(mvMacPermissionAddress(permission), this);
}

void MirvanHomeContent::dismissPermissions() {
  macTimer_.reset();
  macBannerDismissed_ = true;
  missingPermission_ = MvMacPermission::none;
  scheduleRebuild();
  try {
    WindowEngine::Scope scope(engine_);
    FRB::mainSetLocalOption("zolta-mac-permissions-dismissed", "Y");
  } catch (const std::exception&) {
  }
}

void MirvanHomeContent::refreshOnboard(bool initial) {
  bool visible = false;
  try {
    WindowEngine::Scope scope(engine_);
    std::optional<bool> noRecents;
    if (recentsLoaded_) noRecents = recents_->peers().isEmpty();
    visible = mvOnboardVisible(!onboardAllowed_, FRB::mainGetOption("mirvan-had-session"),
                               FRB::mainGetOption("mirvan-install-id"), noRecents,
                               FRB::mainGetOption("mirvan-install-steps"));
  } catch (const std::exception&) {
    return;
  }
  if (visible == showOnboard_) return;
  showOnboard_ = visible;
  if (!initial) rebuild();
}

void MirvanHomeContent::onRecentsUpdated() {
  recentsLoaded_ = true;
  savedPasswordIds_.clear();
  for (const Peer& p : recents_->peers())
    if (MvForgetPasswordButton::savedFor(p.id)) savedPasswordIds_.insert(p.id);
  refreshRecents();
  refreshOnboard();
}

// Every online-status answer sends the list again, mostly unchanged: a row or chip
// whose peer changed is replaced where it stands, and only a new set of peers
// builds the page again. The user's typing, focus and scroll stay either way.
void MirvanHomeContent::refreshRecents() {
  const QList<Peer> rows = recents_->peers().mid(0, kRecentRows);
  const QList<Peer> chips = recents_->peers().mid(0, kRecentChips);
  auto ids = [](const QList<Peer>& peers) {
    QStringList out;
    for (const Peer& p : peers) out << p.id;
    return out;
  };
  if (!recentsCard_ || rows.isEmpty() || ids(rows) != ids(shownRows_) ||
      ids(chips) != ids(shownChips_)) {
    rebuild();
    return;
  }
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const Peer& p = rows[i];
    if (p == shownRows_[i] && savedPasswordIds_.contains(p.id) == shownSaved_.contains(p.id))
      continue;
    if (auto* old = recentsCard_->findChild<QWidget*>("mv-recent-row-" + p.id))
      replaceInPlace(old, buildRecentRow(p));
  }
  for (qsizetype i = 0; i < chips.size(); ++i) {
    if (chips[i] == shownChips_[i]) continue;
    if (auto* old = findChild<QWidget*>("mv-recent-chip-" + chips[i].id))
      replaceInPlace(old, buildRecentChip(chips[i]));
  }
  shownRows_ = rows;
  shownChips_ = chips;
  shownSaved_ = savedPasswordIds_;
}

// ---------------------------------------------------------------- actions

QString MirvanHomeContent::connectText() const {
  return idInput_ ? idInput_->text() : connectText_;
}

void MirvanHomeContent::setConnectText(const QString& text) {
  connectText_ = text;
  if (idInput_) idInput_->setText(text);
}

void MirvanHomeContent::connectNow() {
  const QString typed = connectText();
  if (typed.trimmed().isEmpty()) return;
  const MvConnectInput read =
      mvReadConnectInput(typed, ownIdNow(), [](const QString& key) { return mvKitTr(key); });
  if (!read.offered.isEmpty()) setConnectText(formatID(read.offered));
  setConnectError(read.note, read.isError);
  if (!read.id.isEmpty()) PeerActions::connect(this, read.id);
}

QString MirvanHomeContent::ownIdNow() const {
  QString id = myId_;
  if (id.isEmpty() && engine_) {
    try {
      WindowEngine::Scope scope(engine_);
      id = FRB::mainGetMyId();
    } catch (const std::exception&) {
    }
  }
  if (id.isEmpty() && server_.idText) id = server_.idText();
  id.remove(QRegularExpression(QStringLiteral("\\s")));
  return id;
}

void MirvanHomeContent::setConnectError(const QString& text, bool isError) {
  connectError_ = text;
  connectErrorIsError_ = isError;
  if (!connectErrorText_) return;
  connectErrorText_->setText(text);
  connectErrorText_->setColor(mvColor(isError ? palette::kError : palette::kBody));
  connectErrorText_->setVisible(!text.isEmpty());
}

void MirvanHomeContent::connectToRow(const Peer& peer) {
  // The row's own ID: a formatted display of another ID would reach another peer.
  setConnectText(formatID(peer.id));
  setConnectError(QString());
  PeerActions::connect(this, peer.id);
}

void MirvanHomeContent::addRecentToAb(const Peer& peer) {
  try {
    WindowEngine::Scope scope(engine_);
    const QString id = peer.id;
    QStringList favs = FRB::mainGetFav();
    if (favs.contains(id)) {
      toast(mvKitTr("Already in address book"));
      return;
    }
    const QString name = mvPeerDisplayName(peer);
    if (!name.isEmpty() && name != mvFormatPeerIdGroups(id) && name != id)
      FRB::mainSetPeerOption(id, "alias", name);
    favs << id;
    FRB::mainStoreFav(favs);
    FRB::mainLoadFavPeers();
    toast(mvKitTr("Added to address book"));
    scheduleRebuild();
  } catch (const std::exception& e) {
    qDebug().noquote() << "adding to the address book failed: " + QString::fromUtf8(e.what());
  }
}

void MirvanHomeContent::newPassword() {
  QPointer<MirvanHomeContent> self(this);
  try {
    WindowEngine::Scope scope(engine_);
    FRB::mainUpdateTemporaryPassword();
  } catch (const std::exception&) {
    return;
  }
  auto after = [self] {
    if (!self) return;
    self->revealPassword_ = true;
    self->scheduleRebuild();
  };
  if (server_.updatePasswordModel)
    server_.updatePasswordModel(after);
  else
    after();
}

// ---------------------------------------------------------------- layout

void MirvanHomeContent::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const int w = e->size().width();
  const int cls = (w < kNarrowBelow ? 0 : 1) + (w - 56 >= kSideBySideCardsFrom ? 2 : 0) +
                  (w - 56 >= MvOnboardCard::kSideBySideMinWidth ? 4 : 0);
  if (cls != builtWidthClass_) rebuild();
}

// Handlers of the page's own buttons rebuild on the next turn: a rebuild deletes
// the button whose handler is running.
void MirvanHomeContent::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    if (rebuildQueued_) rebuild();
  });
}

void MirvanHomeContent::rebuild() {
  rebuildQueued_ = false;
  // What the user is doing in the page goes on in the new one: typing (text,
  // cursor, focus) and where the page is scrolled to.
  const bool typing = idInput_ && idInput_->field()->hasFocus();
  const int cursor = idInput_ ? idInput_->field()->cursorPosition() : 0;
  auto* oldScroll = qobject_cast<QScrollArea*>(body_);
  const int scrolled = oldScroll ? oldScroll->verticalScrollBar()->value() : 0;
  if (idInput_) connectText_ = idInput_->text();
  const int w = width();
  builtWidthClass_ = (w < kNarrowBelow ? 0 : 1) + (w - 56 >= kSideBySideCardsFrom ? 2 : 0) +
                     (w - 56 >= MvOnboardCard::kSideBySideMinWidth ? 4 : 0);
  const bool narrow = w < kNarrowBelow;
  delete body_;
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_ = scroll;
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  QPalette pal = content->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  content->setPalette(pal);
  auto* col = new QVBoxLayout(content);
  const int pad = narrow ? 16 : 28;
  col->setContentsMargins(pad, pad, pad, pad);
  col->setSpacing(0);

  auto addBanner = [col](QWidget* banner) {
    if (!banner) return;
    col->addWidget(banner);
    col->addWidget(mvGap(12));
  };
  if (updater_) col->addWidget(new UpdateBanner(updater_));
  addBanner(buildReplacedIdBanner());
  if (!macBannerDismissed_ && missingPermission_ != MvMacPermission::none) {
    QPointer<MirvanHomeContent> self(this);
    addBanner(new MvMacPermissionBanner(
        missingPermission_,
        [self](MvMacPermission p) {
          if (self) self->configurePermission(p);
        },
        [self] {
          if (self) self->dismissPermissions();
        }));
  }
  col->addWidget(buildHeader());
  col->addWidget(mvGap(24));
  if (aiHintAllowed_ && !showOnboard_) {
    col->addWidget(buildAiHint());
    col->addWidget(mvGap(24));
  }
  col->addWidget(buildConnectBar());
  col->addWidget(mvGap(24));
  if (showOnboard_) {
    QPointer<MirvanHomeContent> self(this);
    QPointer<WindowEngine> engine = engine_;
    auto password = [self] {
      return self && self->server_.passwordText ? self->server_.passwordText() : QString();
    };
    auto dismiss = [self] {
      if (!self) return;
      self->onboardAllowed_ = false;
      self->showOnboard_ = false;
      self->scheduleRebuild();
      try {
        WindowEngine::Scope scope(self->engine_);
        FRB::mainSetLocalOption("mirvan-home-onboard-dismissed", "Y");
      } catch (const std::exception&) {
      }
    };
    col->addWidget(new MvOnboardCard(build_settings::kWebSite, myId_, password, dismiss,
                                     [engine](MvInstallStep step) {
                                       WindowEngine::Scope scope(engine);
                                       mvInstallStepSend(step);
                                     }));
    col->addWidget(mvGap(24));
  }
  serverCards_ = new QWidget;
  serverCardsSideBySide_ = w - 2 * pad >= kSideBySideCardsFrom;
  fillServerCards();
  col->addWidget(serverCards_);
  col->addWidget(mvGap(24));
  // Recents.
  auto* head = new QHBoxLayout;
  head->addWidget(label(mvKitTr("Recents"), inter(16, 600)));
  head->addStretch(1);
  QPointer<WindowEngine> engine = engine_;
  auto* seeAll = new MvHoverTapArea([engine] { mvSetActiveNav(engine, MvNavItem::addressBook); });
  seeAll->setObjectName("mv-see-all");
  seeAll->setCursor(Qt::PointingHandCursor);
  auto* seeAllLayout = new QHBoxLayout(seeAll);
  seeAllLayout->setContentsMargins(0, 0, 0, 0);
  seeAllLayout->addWidget(label(mvKitTr("See all →"), inter(12, 400, palette::kBody)));
  head->addWidget(seeAll, 0, Qt::AlignBottom);
  col->addLayout(head);
  col->addWidget(mvGap(10));
  col->addWidget(buildRecentsTable());
  col->addStretch(1);

  scroll->setWidget(content);
  outer_->addWidget(scroll);
  if (isVisible()) {
    // Laid out now, so that the scroll bar has its range before it is set.
    scroll->show();
    outer_->activate();
    scroll->verticalScrollBar()->setValue(scrolled);
  }
  if (typing && idInput_) {
    idInput_->field()->setFocus();
    idInput_->field()->setCursorPosition(cursor);
  }
}

void MirvanHomeContent::refreshServerCards() {
  if (serverCards_) fillServerCards();
}

// The ID and password cards; they alone follow the server model between rebuilds.
void MirvanHomeContent::fillServerCards() {
  for (QWidget* card : serverCards_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    delete card;
  delete serverCards_->layout();
  auto* row = serverCardsSideBySide_ ? static_cast<QBoxLayout*>(new QHBoxLayout(serverCards_))
                                     : static_cast<QBoxLayout*>(new QVBoxLayout(serverCards_));
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(14);
  row->addWidget(buildIdCard(), 1);
  row->addWidget(buildPasswordCard(), 1);
}

QString MirvanHomeContent::greeting() const {
  QString title = mvKitTr(mvGreetingKey(QTime::currentTime().hour()));
  UserModel* user = engine_ ? mvUserModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  QString device;
  try {
    WindowEngine::Scope scope(engine_);
    device = FRB::mainGetLocalOption("mv_device_name");
  } catch (const std::exception&) {
  }
  const QString first =
      mvGreetingName(user ? user->userName() : QString(), device, QHostInfo::localHostName());
  if (!first.isEmpty()) title += ", " + first;
  return title;
}

QWidget* MirvanHomeContent::buildHeader() {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  col->addWidget(new MvKicker(mvKitTr("Home")));
  MvTextStyle big = inter(28, 600);
  big.face = MvFace::interTight;
  auto* title = label(greeting(), big, true);
  title->setObjectName("mv-greeting");
  col->addWidget(title);
  col->addWidget(label(mvKitTr("Connect to a remote machine, or share your ID below."),
                       inter(14, 400, palette::kMuted), true));
  return box;
}

QWidget* MirvanHomeContent::buildAiHint() {
  auto* card = new MvCard;
  auto* row = new QHBoxLayout;
  auto* text = new QVBoxLayout;
  text->setSpacing(6);
  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  titleRow->addWidget(label(mvKitTr("Zolta now has AI"), inter(14, 600)));
  auto* badge = new MvTag(mvKitTr("NEW"), MvTagKind::accent);
  titleRow->addWidget(badge);
  titleRow->addStretch(1);
  text->addLayout(titleRow);
  text->addWidget(
      label(mvKitTr("It auto-diagnoses a machine when you connect, answers questions about "
                    "the remote screen, and can drive your fleet with Claude or Cursor — "
                    "under your approval, using your own API key. Turn it on in Settings → "
                    "AI control."),
            inter(12.5, 400, palette::kBody), true));
  row->addLayout(text, 1);
  QPointer<MirvanHomeContent> self(this);
  row->addWidget(new MvSquareIconButton(0xE5CD, mvKitTr("Dismiss"),
                                        [self] {
                                          if (!self) return;
                                          self->aiHintAllowed_ = false;
                                          self->scheduleRebuild();
                                          try {
                                            WindowEngine::Scope scope(self->engine_);
                                            FRB::mainSetLocalOption("zolta-ai-hint-dismissed", "Y");
                                          } catch (const std::exception&) {
                                          }
                                        }),
                 0, Qt::AlignTop);
  card->body()->addLayout(row);
  return card;
}

QWidget* MirvanHomeContent::buildReplacedIdBanner() {
  if (replacedId_.isEmpty()) return nullptr;
  auto* strip = new MvBox(mvColor(palette::kAwayFill), mvColor(palette::kAwayBorder), 10);
  strip->setObjectName("mv-replaced-id");
  auto* row = new QHBoxLayout(strip);
  row->setContentsMargins(16, 12, 12, 12);
  row->addWidget(new MvIcon(0xE002, 18, mvColor(palette::kAwayText)), 0, Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->addWidget(
      label(mvKitTr("This computer's ID has changed. Entries other people saved for you "
                    "no longer work."),
            inter(13, 600), true));
  text->addWidget(label(mvKitTr("Previous ID") + ": " + replacedId_, mono(13)));
  row->addLayout(text, 1);
  QPointer<MirvanHomeContent> self(this);
  row->addWidget(new MvSquareIconButton(0xE5CD, mvKitTr("Close"),
                                        [self] {
                                          if (!self) return;
                                          try {
                                            WindowEngine::Scope scope(self->engine_);
                                            FRB::mainSetOption("replaced-id", "");
                                          } catch (const std::exception&) {
                                          }
                                          self->replacedId_.clear();
                                          self->scheduleRebuild();
                                        }),
                 0, Qt::AlignTop);
  return strip;
}

QWidget* MirvanHomeContent::buildConnectBar() {
  auto* card = new MvCard(QMargins(14, 14, 14, 14));
  const bool narrow = width() < kNarrowBelow;
  QPointer<MirvanHomeContent> self(this);
  MvInput::Options o;
  o.hint = mvKitTr("Enter remote ID, e.g. 184 220 591");
  o.monospace = true;
  o.size = MvSize::lg;
  o.onSubmitted = [self](const QString&) {
    if (self) self->connectNow();
  };
  auto* input = new MvInput(o);
  input->setObjectName("mv-connect-input");
  input->setText(connectText_);
  idInput_ = input;
  auto* button = new MvBtn(mvKitTr("Connect"), MvBtnVariant::primary, MvSize::lg, [self] {
    if (self) self->connectNow();
  });
  button->setObjectName("mv-connect-button");
  if (narrow) {
    button->setFullWidth(true);
    card->body()->addWidget(input);
    card->body()->addWidget(mvGap(10));
    card->body()->addWidget(button);
  } else {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(input, 1);
    row->addWidget(button);
    card->body()->addLayout(row);
  }
  // Why the typed text was not dialled; it stays until the next Connect.
  auto* error = label(
      connectError_, inter(12, 400, connectErrorIsError_ ? palette::kError : palette::kBody), true);
  error->setObjectName("mv-connect-error");
  error->setVisible(!connectError_.isEmpty());
  connectErrorText_ = error;
  card->body()->addWidget(error);
  if (QWidget* chips = buildRecentChips()) {
    card->body()->addWidget(mvGap(10));
    card->body()->addWidget(chips);
  }
  return card;
}

QWidget* MirvanHomeContent::buildRecentChips() {
  const QList<Peer> peers = recents_->peers().mid(0, kRecentChips);
  shownChips_ = peers;
  if (peers.isEmpty()) return nullptr;
  auto* box = new QWidget;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* kicker = new MvKicker(mvKitTr("Recent"));
  kicker->setContentsMargins(0, 4, 0, 0);
  row->addWidget(kicker);
  // The chips scroll sideways rather than widen the page.
  auto* strip = new QWidget;
  auto* chips = new QHBoxLayout(strip);
  chips->setContentsMargins(0, 0, 0, 0);
  chips->setSpacing(8);
  auto* scroller = new QScrollArea;
  scroller->setFrameShape(QFrame::NoFrame);
  scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroller->setWidgetResizable(true);
  scroller->setFixedHeight(24);
  scroller->setStyleSheet("background: transparent;");
  for (const Peer& p : peers) chips->addWidget(buildRecentChip(p));
  chips->addStretch(1);
  scroller->setWidget(strip);
  row->addWidget(scroller, 1);
  return box;
}

QWidget* MirvanHomeContent::buildRecentChip(const Peer& p) {
  QPointer<MirvanHomeContent> self(this);
  auto* chip = new RecentChip([self, p] {
    if (self) self->connectToRow(p);
  });
  chip->setObjectName("mv-recent-chip-" + p.id);
  chip->setCursor(Qt::PointingHandCursor);
  chip->setFixedHeight(24);
  auto* c = new QHBoxLayout(chip);
  c->setContentsMargins(10, 0, 10, 0);
  c->setSpacing(6);
  c->addWidget(new MvDot(p.online ? MvDotStatus::online : MvDotStatus::offline, 6));
  auto* name = label(mvIsolatedPeerText(mvPeerDisplayName(p)), inter(12));
  // A long name is cut short, so one chip never fills the row.
  name->setElide(true);
  name->setMaximumWidth(kRecentChipNameMaxWidth);
  c->addWidget(name);
  c->addWidget(label(mvFormatPeerIdGroups(p.id), mono(11, 0, palette::kMuted)));
  return chip;
}

QWidget* MirvanHomeContent::buildRecentsTable() {
  auto* card = new MvCard(QMargins(0, 0, 0, 0));
  card->setObjectName("mv-recents");
  recentsCard_ = card;
  const QList<Peer> peers = recents_->peers().mid(0, kRecentRows);
  shownRows_ = peers;
  shownSaved_ = savedPasswordIds_;
  if (peers.isEmpty()) {
    auto* empty = label(mvKitTr("No recent peers. Enter an ID above to connect."),
                        inter(13, 400, palette::kMuted));
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(16, 24, 16, 24);
    // Until the core has answered, the card keeps the text's room without
    // claiming there are none.
    if (!recentsLoaded_) {
      QSizePolicy policy = empty->sizePolicy();
      policy.setRetainSizeWhenHidden(true);
      empty->setSizePolicy(policy);
      empty->hide();
    }
    card->body()->addWidget(empty);
    return card;
  }
  for (int i = 0; i < peers.size(); ++i) {
    card->body()->addWidget(buildRecentRow(peers[i]));
    if (i + 1 < peers.size()) card->body()->addWidget(line());
  }
  return card;
}

QWidget* MirvanHomeContent::buildRecentRow(const Peer& p) {
  const bool narrow = width() < kNarrowBelow;
  QPointer<MirvanHomeContent> self(this);
  const QString name = mvPeerDisplayName(p);
  const MvDotStatus status = p.online ? MvDotStatus::online : MvDotStatus::offline;
  const bool saved = savedPasswordIds_.contains(p.id);
  auto* entry = new QWidget;
  entry->setObjectName("mv-recent-row-" + p.id);
  auto* v = new QVBoxLayout(entry);
  v->setContentsMargins(16, 12, 16, 12);
  v->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(14);
  top->addWidget(new MvAvatar(mvInitialsFor(name), mvPeerColor(p.id), 32));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* nameText = label(mvIsolatedPeerText(name), inter(13, 600));
  nameText->setElide(true);
  names->addWidget(nameText);
  auto* sub = label(mvFormatPeerIdGroups(p.id) + " · " + mvPlatformLabel(p.platform),
                    mono(11, 0.44, palette::kMuted));
  sub->setElide(true);
  names->addWidget(sub);
  top->addLayout(names, 1);
  auto* tagBox = new QWidget;
  tagBox->setFixedWidth(narrow ? 90 : 104);
  auto* tagLayout = new QHBoxLayout(tagBox);
  tagLayout->setContentsMargins(0, 0, 0, 0);
  // Not offline when the core could not tell.
  tagLayout->addWidget(p.online || p.onlineKnown
                           ? statusTag(status)
                           : new MvTag(mvKitTr("Status unknown"), MvTagKind::defaultKind));
  tagLayout->addStretch(1);
  top->addWidget(tagBox);
  auto connectBtn = [self, p] {
    return new MvBtn(mvKitTr("Connect"), MvBtnVariant::secondary, MvSize::sm, [self, p] {
      if (self) self->connectToRow(p);
    });
  };
  // From inside the button's own click: the row goes on the next turn.
  auto forgotten = [self, p] {
    if (!self) return;
    self->savedPasswordIds_.remove(p.id);
    QTimer::singleShot(0, self, [self] {
      if (self) self->refreshRecents();
    });
  };
  if (!narrow) {
    auto* seen = label(p.online ? "now" : "", inter(12, 400, palette::kMuted));
    seen->setFixedWidth(80);
    seen->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    top->addWidget(seen);
    auto* actions = new QWidget;
    actions->setFixedWidth(68);
    auto* a = new QHBoxLayout(actions);
    a->setContentsMargins(0, 0, 0, 0);
    a->setSpacing(6);
    if (status == MvDotStatus::offline) a->addWidget(new MvWolButton(p.id));
    if (saved) a->addWidget(new MvForgetPasswordButton(p.id, true, false, forgotten));
    a->addStretch(1);
    top->addWidget(actions);
    auto* add = new MvSquareIconButton(0xE7FE, mvKitTr("Add to address book"), [self, p] {
      if (self) self->addRecentToAb(p);
    });
    add->setObjectName("mv-add-to-ab");
    top->addWidget(add);
    top->addWidget(connectBtn());
    v->addLayout(top);
  } else {
    v->addLayout(top);
    auto* second = new QHBoxLayout;
    second->setContentsMargins(46, 0, 0, 0);
    second->addWidget(new MvForgetPasswordButton(p.id, saved, true, forgotten));
    second->addStretch(1);
    second->addWidget(connectBtn());
    v->addLayout(second);
  }
  return entry;
}

QWidget* MirvanHomeContent::buildIdCard() {
  auto* card = new MvCard;
  card->setObjectName("mv-id-card");
  QString id = myId_;
  if (id.isEmpty() && server_.idText) id = server_.idText().trimmed();
  const std::optional<QString> shown = homeIdDisplay(id);
  const bool online = server_.connectStatus && server_.connectStatus() > 0;
  auto* top = new QHBoxLayout;
  top->addWidget(new MvKicker(mvKitTr("Your Zolta ID")));
  top->addStretch(1);
  top->addWidget(new MvTag(online ? mvKitTr("Online") : mvKitTr("Offline"),
                           online ? MvTagKind::online : MvTagKind::offline));
  card->body()->addLayout(top);
  card->body()->addWidget(mvGap(10));
  auto* idText = label(shown.value_or(mvKitTr("Generating ...")), mono(32));
  idText->setObjectName("mv-own-id");
  card->body()->addWidget(idText);
  card->body()->addWidget(mvGap(12));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  QPointer<MirvanHomeContent> self(this);
  buttons->addWidget(new MvBtn(mvKitTr("Copy ID"), MvBtnVariant::secondary, MvSize::sm, [self, id] {
    if (!self) return;
    QApplication::clipboard()->setText(id);
    self->toast(mvKitTr("Copied"));
  }));
  buttons->addWidget(new MvBtn(mvKitTr("Invite"), MvBtnVariant::ghost, MvSize::sm, [self, id] {
    if (!self) return;
    const QString pw = self->server_.passwordText ? self->server_.passwordText() : QString();
    bool counted = false;
    QApplication::clipboard()->setText(
        mvInviteText(id, pw, build_settings::kWebSite, mvKitTr, &counted));
    self->toast(counted ? mvKitTr("Invite copied")
                        : mvKitTr("Invite copied — set a one-time password to include it"));
  }));
  buttons->addStretch(1);
  card->body()->addLayout(buttons);
  return card;
}

QWidget* MirvanHomeContent::buildPasswordCard() {
  auto* card = new MvCard;
  card->setObjectName("mv-password-card");
  const QString password = server_.passwordText ? server_.passwordText() : QString();
  const bool permanentOnly = password == "-";
  QPointer<MirvanHomeContent> self(this);
  auto* top = new QHBoxLayout;
  top->addWidget(
      new MvKicker(permanentOnly ? mvKitTr("Connection password") : mvKitTr("One-time password")));
  top->addStretch(1);
  top->addWidget(
      label(permanentOnly ? mvKitTr("Set in Settings") : mvOneTimePasswordNote(false, mvKitTr),
            inter(11, 400, palette::kHint)));
  card->body()->addLayout(top);
  card->body()->addWidget(mvGap(10));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  if (permanentOnly) {
    card->body()->addWidget(
        label(mvKitTr("Permanent password only"), inter(14, 500, palette::kMuted)));
    card->body()->addWidget(mvGap(12));
    buttons->addWidget(
        new MvBtn(mvKitTr("Enable onetime password"), MvBtnVariant::secondary, MvSize::sm, [self] {
          if (!self) return;
          WindowEngine::Scope scope(self->engine_);
          try {
            FRB::mainSetOptionChecked("verification-method", "use-temporary-password")
                .then(self, [self](const QString& result) {
                  if (!result.isEmpty()) {
                    self->toast(mvKitTr(privilegedSettingMessage(result).value_or(result)));
                    return;
                  }
                  self->newPassword();
                });
          } catch (const std::exception&) {
          }
        }));
  } else {
    QString shown;
    if (password.isEmpty())
      shown = "•••• •• ••";
    else if (revealPassword_)
      shown = password;
    else
      shown = QString(password.size(), QChar(0x2022));
    auto* pw = label(shown, mono(32, 3.84));
    pw->setObjectName("mv-password");
    card->body()->addWidget(pw);
    card->body()->addWidget(mvGap(12));
    buttons->addWidget(new MvBtn(revealPassword_ ? mvKitTr("Hide") : mvKitTr("Reveal"),
                                 MvBtnVariant::secondary, MvSize::sm, [self] {
                                   if (!self) return;
                                   self->revealPassword_ = !self->revealPassword_;
                                   self->scheduleRebuild();
                                 }));
    buttons->addWidget(
        new MvBtn(mvKitTr("Copy"), MvBtnVariant::ghost, MvSize::sm, [self, password] {
          if (!self) return;
          QApplication::clipboard()->setText(password);
          self->toast(mvKitTr("Copied"));
        }));
    buttons->addStretch(1);
    buttons->addWidget(new MvBtn(mvKitTr("New"), MvBtnVariant::ghost, MvSize::sm, [self] {
      if (self) self->newPassword();
    }));
  }
  if (permanentOnly) buttons->addStretch(1);
  card->body()->addLayout(buttons);
  return card;
}

}  // namespace mirvan
