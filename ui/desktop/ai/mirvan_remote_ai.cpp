#include "desktop/ai/mirvan_remote_ai.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "desktop/ai/mirvan_report_card.h"
#include "desktop/ai/mirvan_triage_card.h"
#include "desktop/ai/remediation_panel.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/remote_page_helpers.h"
#include "generated/frb.h"
#include "models/ai/ai_screen_help.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/broker.h"
#include "models/ai/health_rules.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

// Room around a card inside its holder for the card's shadow.
constexpr QMargins kShadowRoom{8, 0, 8, 16};

QString trKit(const QString& text) { return kit::mvKitTr(text); }

// A transparent, frameless scroll area that shows a card whole when the canvas
// has room, and lets it scroll when not.
QScrollArea* makeHolder(QWidget* canvas, const QString& name) {
  auto* area = new QScrollArea(canvas);
  area->setObjectName(name);
  area->setFrameShape(QFrame::NoFrame);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setWidgetResizable(false);
  // Nothing of the holder itself is drawn: the image shows around the card.
  area->setAutoFillBackground(false);
  area->viewport()->setAutoFillBackground(false);
  auto* pad = new QWidget;
  auto* layout = new QVBoxLayout(pad);
  layout->setContentsMargins(kShadowRoom);
  layout->setSpacing(0);
  area->setWidget(pad);
  pad->setAutoFillBackground(false);  // setWidget turned it on
  area->hide();
  return area;
}

void putCard(QScrollArea* holder, QWidget* card) {
  holder->widget()->layout()->addWidget(card);
  // The layout would show it only from the event loop, and place it only then.
  card->show();
}

}  // namespace

MirvanRemoteAi::MirvanRemoteAi(QString peerId, FFI& session, QWidget* canvas, Reach reach)
    : QObject(canvas),
      peerId_(std::move(peerId)),
      session_(&session),
      canvas_(canvas),
      reach_(std::move(reach)),
      remediations_(peerId_, [this] {
        MvRemediationReach r;
        r.broker = broker();
        if (MvAiStores* s = stores()) r.env = s->sharedEnv();
        return r;
      }) {
  setObjectName(QStringLiteral("remoteAi"));
  canvas->installEventFilter(this);
}

MirvanRemoteAi::~MirvanRemoteAi() {
  if (canvas_) canvas_->removeEventFilter(this);
  remediations_.clear();
  delete triageHolder_;
  delete reportHolder_;
}

MvAiStores* MirvanRemoteAi::stores() const { return mvAiStoresOf(reach_.engine); }

MirvanBroker* MirvanRemoteAi::broker() const { return mvBrokerOf(reach_.engine); }

QString MirvanRemoteAi::accessToken() const {
  // Read from a button's handler: a core that fails (say, not initialised) means
  // not signed in, never an exception through the event loop.
  try {
    if (reach_.accessToken) return reach_.accessToken();
    WindowEngine::Scope scope(reach_.engine);
    return FRB::mainGetAccessToken();
  } catch (...) {
    return {};
  }
}

QDateTime MirvanRemoteAi::now() const {
  if (MvAiStores* s = stores()) return s->env().now();
  return QDateTime::currentDateTimeUtc();
}

MirvanTriageCard* MirvanRemoteAi::triageCard() const {
  return triageHolder_ && triageHolder_->isVisible() ? triageCard_.data() : nullptr;
}

MirvanReportCard* MirvanRemoteAi::reportCard() const {
  return reportHolder_ && reportHolder_->isVisible() ? reportCard_.data() : nullptr;
}

// ---- screen question and translation ----

void MirvanRemoteAi::askScreen() {
  if (!session_) return;
  QPointer<MirvanRemoteAi> self(this);
  showMirvanAskScreen(session_->dialogManager(),
                      [self](const QString& question, std::function<void(ScreenHelpState)> done) {
                        if (!self) return;
                        auto answered = [self, done](const ScreenHelpState& state) {
                          if (self) done(state);
                        };
                        if (self->reach_.askScreen)
                          return self->reach_.askScreen(self->peerId_, question, answered);
                        mvAskAboutScreen(self->reach_.engine, self->peerId_, question, answered);
                      });
}

bool MirvanRemoteAi::translating() const {
  MvAiStores* s = stores();
  return s && liveTranslateEnabled(s->env());
}

void MirvanRemoteAi::toggleTranslate() {
  MvAiStores* s = stores();
  if (!s) return;
  std::shared_ptr<MvAiEnv> env = s->sharedEnv();
  const bool on = !liveTranslateEnabled(*env);
  QPointer<MirvanRemoteAi> self(this);
  setLiveTranslate(env, on, [self, env, on](const QString&) {
    if (!self) return;
    const QString message =
        on ? trKit(QStringLiteral("Translate chat ON — target: ") + liveTranslateTarget(*env))
           : trKit(QStringLiteral("Translate chat OFF"));
    if (self->reach_.snack) return self->reach_.snack(message);
    if (self->canvas_) kit::showToast(self->canvas_, message, 2000);
  });
}

// ---- session start and report ----

void MirvanRemoteAi::sessionEstablished() {
  if (!sessionStart_) sessionStart_ = now();
  MvAiStores* s = stores();
  if (!s) return;
  clientMemory_ = loadClientMemory(s->env(), peerId_);
  QPointer<MirvanRemoteAi> self(this);
  recordSessionStart(
      s->sharedEnv(), [self] { return self ? self->accessToken() : QString(); }, peerId_);
}

QString MirvanRemoteAi::findingLine(const Finding& f) {
  return severityName(f.severity) + QStringLiteral(": ") + f.title + QStringLiteral(" — ") +
         f.detail;
}

QStringList MirvanRemoteAi::chatLines(const FFI& session) {
  QStringList lines;
  ChatModel* chat = mvChatModelOf(session);
  const MessageBody* body = chat ? chat->conversation(chat->currentID()) : nullptr;
  if (!body) return lines;
  for (const ChatMessage& m : body->items) {
    if (m.text.isEmpty()) continue;
    const QString who = m.author.name.isEmpty() ? m.author.id : m.author.name;
    lines << who + QStringLiteral(": ") + m.text;
  }
  return lines;
}

void MirvanRemoteAi::runReport() {
  MvAiStores* s = stores();
  if (!sessionStart_) sessionStart_ = now();
  const QDateTime at = now();
  SessionReportContext c;
  if (session_) {
    const PeerInfo& pi = session_->ffiModel().pi();
    c.host = !pi.username.isEmpty() ? pi.username : !pi.hostname.isEmpty() ? pi.hostname : peerId_;
    c.platform = mvPlatformLabel(pi.platform);
    c.chatLines = chatLines(*session_);
  } else {
    c.host = peerId_;
  }
  c.durationSeconds = std::max<qint64>(0, sessionStart_->secsTo(at));
  QString summary;
  if (aiState_ && aiState_->kind == AiKind::ready && aiState_->result)
    summary = aiState_->result->summary;
  QStringList notes;
  for (const QString& line : {memoryContextLine(clientMemory_), summary})
    if (!line.isEmpty()) notes << line;
  c.triageSummary = notes.join(u'\n');
  for (const Finding& f : findings_) c.findings << findingLine(f);
  c.startedUnix = sessionStart_->toSecsSinceEpoch();
  reportContext_ = c;
  reportState_ = ReportState::loading();
  reportVisible_ = true;
  showReport();
  if (!s) {
    reportState_ = ReportState::error(trKit(QStringLiteral("AI is not available in this window")));
    return showReport();
  }
  QPointer<MirvanRemoteAi> self(this);
  std::weak_ptr<MvAiStores> weak = s->weak();
  mirvan::runReport(*s, c, [self, weak](ReportState state) {
    if (!self) return;
    self->reportState_ = state;
    self->showReport();
    auto stores = weak.lock();
    if (stores && state.kind == ReportKind::ready && !state.markdown.isEmpty())
      recordSessionSummary(
          stores->sharedEnv(), [self] { return self ? self->accessToken() : QString(); },
          self->peerId_, state.markdown);
  });
}

void MirvanRemoteAi::showReport() {
  if (!canvas_) return;
  if (!reportVisible_ || !reportState_) {
    if (reportHolder_) reportHolder_->hide();
    return;
  }
  if (!reportHolder_) reportHolder_ = makeHolder(canvas_, QStringLiteral("remoteReportCard"));
  MvAiStores* s = stores();
  const bool webhook = s && !reportWebhookUrl(s->env()).isEmpty();
  if (reportCard_ && webhook == reportHasWebhook_) {
    reportCard_->setState(*reportState_);
  } else {
    delete reportCard_;
    QPointer<MirvanRemoteAi> self(this);
    // Both uploads need the context the shown report was written from.
    auto upload = [self](auto push) {
      return [self, push](const QString& markdown, MvReportPushDone done) {
        MvAiStores* st = self ? self->stores() : nullptr;
        if (!st || !self->reportContext_)
          return done(trKit(QStringLiteral("No report context available")));
        push(*self, st->env(), markdown, *self->reportContext_, std::move(done));
      };
    };
    MirvanReportCard::Inputs in;
    in.state = *reportState_;
    in.onClose = action(&MirvanRemoteAi::closeReport);
    in.onRetry = action(&MirvanRemoteAi::runReport);
    in.onSaveToCabinet = upload([](MirvanRemoteAi& ai, MvAiEnv& env, const QString& markdown,
                                   const SessionReportContext& c, MvReportPushDone done) {
      pushReportToCabinet(env, ai.accessToken(), markdown, c, std::move(done));
    });
    if (webhook)
      in.onWebhook = upload(
          [](MirvanRemoteAi&, MvAiEnv& env, const QString& markdown, const SessionReportContext& c,
             MvReportPushDone done) { pushReportWebhook(env, markdown, c, std::move(done)); });
    reportHasWebhook_ = webhook;
    reportCard_ = new MirvanReportCard(std::move(in));
    reportCard_->installEventFilter(this);
    putCard(reportHolder_, reportCard_);
  }
  reportHolder_->show();
  reportHolder_->raise();
  place();
}

void MirvanRemoteAi::closeReport() {
  reportVisible_ = false;
  showReport();
}

// ---- health check and AI analysis ----

void MirvanRemoteAi::toggleTriage() {
  if (triageVisible_) {
    triageVisible_ = false;
    return showTriage();
  }
  if (!triageState_ || triageState_->kind == TriageKind::unavailable) return runTriage();
  triageVisible_ = true;
  showTriage();
}

void MirvanRemoteAi::runTriage() {
  // A new check, new findings: the old ones' fix panels go with them.
  remediations_.clear();
  triageState_ = TriageState::loading();
  triageVisible_ = true;
  showTriage();
  QPointer<MirvanRemoteAi> self(this);
  auto failed = [self] {
    if (!self) return;
    self->triageState_ =
        TriageState::unavailable(trKit(QStringLiteral("Diagnostics unavailable on this host")));
    self->showTriage();
  };
  MirvanBroker* b = broker();
  if (!b) return failed();
  b->gatherDiagnostics(peerId_, [self, failed](std::optional<Diagnostics> d, const QString&) {
    if (!self) return;
    if (!d) return failed();
    if (d->disabled) {
      self->triageState_ =
          TriageState::unavailable(trKit(QStringLiteral("AI diagnostics disabled on this host")));
      return self->showTriage();
    }
    QList<Finding> findings = evaluateRules(*d);
    self->triageState_ = TriageState::ready(findings);
    self->lastDiagnostics_ = std::move(*d);
    self->findings_ = std::move(findings);
    self->showTriage();
    self->maybeAutoAi();
  });
}

void MirvanRemoteAi::maybeAutoAi() {
  if (!aiTriageEligible(findings_)) return;
  MvAiStores* s = stores();
  if (!s || !aiAutoTriageEnabled(s->env())) return;
  // The key may still be on its way from the keychain.
  QPointer<MirvanRemoteAi> self(this);
  s->env().whenSecretsReady([self] {
    MvAiStores* st = self ? self->stores() : nullptr;
    if (st && aiTriageUnlocked(st->providers())) self->runAi();
  });
}

void MirvanRemoteAi::runAi() {
  if (!lastDiagnostics_) return;
  MvAiStores* s = stores();
  if (!s) return;
  aiState_ = AiTriageState::loading();
  showTriage();
  QPointer<MirvanRemoteAi> self(this);
  runAiTriage(*s, *lastDiagnostics_, findings_, [self](AiTriageState state) {
    if (!self) return;
    self->aiState_ = std::move(state);
    self->showTriage();
  });
}

void MirvanRemoteAi::showTriage() {
  if (!canvas_) return;
  if (!triageVisible_ || !triageState_) {
    if (triageHolder_) triageHolder_->hide();
    return;
  }
  if (!triageHolder_) triageHolder_ = makeHolder(canvas_, QStringLiteral("remoteHealthCard"));
  // The old card goes; the fix panels under its findings move to the new one.
  MirvanTriageCard::Inputs in;
  in.state = *triageState_;
  in.onClose = action(&MirvanRemoteAi::closeTriage);
  in.onRetry = action(&MirvanRemoteAi::runTriage);
  in.ai = aiState_;
  in.onRunAi = action(&MirvanRemoteAi::runAi);
  in.remediationBuilder = remediations_.nextBuild();
  delete triageCard_;
  triageCard_ = new MirvanTriageCard(std::move(in));
  triageCard_->installEventFilter(this);
  remediations_.shown();
  putCard(triageHolder_, triageCard_);
  triageHolder_->show();
  triageHolder_->raise();
  place();
}

void MirvanRemoteAi::closeTriage() {
  triageVisible_ = false;
  showTriage();
}

std::function<void()> MirvanRemoteAi::action(void (MirvanRemoteAi::*method)()) {
  QPointer<MirvanRemoteAi> self(this);
  return [self, method] {
    if (self) (self.data()->*method)();
  };
}

// ---- placement ----

void MirvanRemoteAi::place() {
  if (!canvas_) return;
  const int room = std::max(0, canvas_->height() - kCardTop);
  const int scrollBar = canvas_->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  auto fit = [&](QScrollArea* holder, QWidget* card, bool fromRight) {
    if (!holder || !card || holder->isHidden()) return;
    const QSize cardSize = card->sizeHint();
    const QSize inner = cardSize.grownBy(kShadowRoom);
    holder->widget()->resize(inner);
    holder->widget()->layout()->activate();  // the card stands where it is placed now
    const bool scrolls = inner.height() > room;
    const int width = inner.width() + (scrolls ? scrollBar : 0);
    holder->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int cardX =
        fromRight ? canvas_->width() - kReportRight - cardSize.width() - (scrolls ? scrollBar : 0)
                  : kHealthLeft;
    holder->setGeometry(cardX - kShadowRoom.left(), kCardTop, width,
                        std::min(inner.height(), room));
  };
  fit(triageHolder_, triageCard_, false);
  fit(reportHolder_, reportCard_, true);
}

bool MirvanRemoteAi::eventFilter(QObject* watched, QEvent* event) {
  if (watched == canvas_ && event->type() == QEvent::Resize) place();
  // A card whose content grew or shrank (a fix step's output, a new state).
  if (event->type() == QEvent::LayoutRequest &&
      (watched == triageCard_.data() || watched == reportCard_.data())) {
    QTimer::singleShot(0, this, [this] { place(); });
  }
  return QObject::eventFilter(watched, event);
}

// ---- the page's environment ----

void mvAttachRemoteAi(RemotePageEnv& env, const QString& peerId, MirvanRemoteAi::Reach reach,
                      std::function<void(MirvanRemoteAi*)> made) {
  // The page calls addAiCards while it builds its canvas, before the dock that
  // takes the buttons exists; the buttons find the panels through this.
  auto panels = std::make_shared<QPointer<MirvanRemoteAi>>();
  env.addAiCards = [panels, peerId, reach, made](QWidget* canvas, FFI& session) {
    *panels = new MirvanRemoteAi(peerId, session, canvas, reach);
    if (made) made(*panels);
  };
  auto call = [panels](void (MirvanRemoteAi::*action)()) {
    return [panels, action] {
      if (MirvanRemoteAi* ai = *panels) (ai->*action)();
    };
  };
  env.onHealth = call(&MirvanRemoteAi::toggleTriage);
  env.onReport = call(&MirvanRemoteAi::runReport);
  env.onTranslate = call(&MirvanRemoteAi::toggleTranslate);
  env.translating = [panels] {
    MirvanRemoteAi* ai = *panels;
    return ai && ai->translating();
  };
  env.onAskAi = call(&MirvanRemoteAi::askScreen);
  env.onSessionEstablished = call(&MirvanRemoteAi::sessionEstablished);
}

}  // namespace mirvan
