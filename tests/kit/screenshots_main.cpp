// Renders the App's windows and the kit's pages to PNG files, offscreen and at
// fixed sizes, on the simulated core:
//   mirvan_screenshots <output dir> --core-lib=<simulated core>
// Every text goes through the App's own translation (a window engine on the core
// installs it), so a picture shows what the App shows. It prints one line per
// file written and then their number, and fails when a picture shows a text that
// skipped the brand rewrite.
#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <dlfcn.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "common.h"
#include "common/atoms.h"
#include "common/dialog_widgets.h"
#include "common/mv_icons.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/ai/mv_ai_approval.h"
#include "desktop/ai/mv_ai_audit.h"
#include "desktop/ai/mv_ai_chat.h"
#include "desktop/cm/server_page.h"
#include "desktop/cm/tab_bar_widget.h"
#include "desktop/pages/desktop_onboarding_page.h"
#include "desktop/pages/home_page.h"
#include "desktop/pages/mirvan_address_book.h"
#include "desktop/pages/mirvan_home_content.h"
#include "desktop/widgets/mirvan_onboard_card.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "common.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/files/mirvan_file_window_frame.h"
#include "desktop/files/port_forward_page.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/mv_status_pages.h"
#include "desktop/pages/remote_page.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/quick_run_page.h"
#include "desktop/widgets/mirvan_tfa_setting.h"
#include "desktop/widgets/set_password_dialog.h"
#include "generated/frb.h"
#include "fake_cloud_account.h"
#include "fake_cloud_server.h"
#include "memory_keychain.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "desktop/widgets/mv_update_banner.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "models/ai/ai_stores.h"
#include "models/ai/chat_store.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/engine_shell_core.h"
#include "models/file_model.h"
#include "models/mv_application.h"
#include "models/shell_window.h"
#include "models/server_model.h"
#include "models/updater_model.h"
#include "models/window_engine.h"
#include "shell/app.h"
#include "screenshots_diag.h"
#include "screenshots_remote.h"
#include "screenshots_settings.h"
#include "shell/main_window_shell.h"
#include "shell/window_pages.h"
#include "utils/window_host.h"

using namespace mirvan;
using namespace mirvan::kit;

namespace {

QString outDir;
int written = 0;
int failures = 0;

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Every text a picture shows, as far as the widgets tell it.
QStringList shownTexts(QWidget* root) {
  QStringList out{root->windowTitle()};
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    if (!w->isVisible()) continue;
    out << w->accessibleName() << w->toolTip();
    if (auto* t = qobject_cast<MvText*>(w)) out << t->shownText();
    if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
  }
  return out;
}

void save(QWidget* w, const QString& name) {
  settle();
  for (const QString& text : shownTexts(w)) {
    // The second brand's name appears only where the brand rewrite was skipped.
    if (text.contains(QLatin1String("Zolta"))) {
      std::fprintf(stderr, "%s shows an untranslated text: %s\n", qPrintable(name),
                   qPrintable(text));
      ++failures;
    }
  }
  const QString path = QDir(outDir).filePath(name + ".png");
  if (w->grab().save(path)) {
    ++written;
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    ++failures;
  }
}

// A keychain in memory: pictures never read or write the user's own secrets.
std::unique_ptr<KeychainBackend> pictureKeychain() {
  return std::make_unique<testing::MemoryKeychain>(
      std::make_shared<testing::MemoryKeychain::Items>());
}

QWidget* windowFrame(QSize size) {
  auto* w = new QWidget;
  w->resize(size);
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  w->setPalette(pal);
  return w;
}

// A fixed set of clients, as the core describes incoming connections.
class SimClients : public MvClientSource {
 public:
  explicit SimClients(QList<QJsonObject> c) : clients_(std::move(c)) {}
  QList<QJsonObject> clients() const override { return clients_; }
  void closeConnection(int) override {}

 private:
  QList<QJsonObject> clients_;
};

class SimWindowControl : public MvWindowControl {
 public:
  using MvWindowControl::MvWindowControl;
  void isMaximized(std::function<void(bool)> a) override { a(false); }
  void maximize() override {}
  void unmaximize() override {}
  void minimize() override {}
  void close() override {}
  void startDragging() override {}
};

MirvanSidebar::Props sidebarProps(MvNavItem active) {
  MirvanSidebar::Props p;
  p.active = active;
  p.accountName = "Anna Petrova";
  p.machineLabel = "MacBook Pro";
  p.machineId = "123 456 789";
  p.initials = "AP";
  p.relayHost = "relay.mirvan.example";
  p.connected = true;
  return p;
}

// The main window's chrome around a page.
QWidget* mainWindow(QWidget* page, MvNavItem active, QSize size = {1100, 720}) {
  auto* w = windowFrame(size);
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // The title bar only watches its control; the window owns it.
  col->addWidget(
      new MirvanTitlebar("Mirvan", new SimWindowControl(w), [] { return QString(); }, {}, w));
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addWidget(new MirvanSidebar(sidebarProps(active), w));
  row->addWidget(page, 1);
  col->addLayout(row, 1);
  KitScope::attach(w);
  w->show();
  return w;
}

void atoms() {
  auto* w = windowFrame({900, 620});
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(28, 28, 28, 28);
  col->setSpacing(16);
  col->addWidget(new MvKicker("Design atoms"));
  auto* title = new MvText("Buttons, inputs and tags", MyTheme::displayLarge());
  col->addWidget(title);
  for (auto size : {MvSize::sm, MvSize::md, MvSize::lg}) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new MvBtn("Primary", MvBtnVariant::primary, size, [] {}));
    auto* withIcon = new MvBtn("Secondary", MvBtnVariant::secondary, size, [] {});
    withIcon->setIcon(61703);
    row->addWidget(withIcon);
    row->addWidget(new MvBtn("Ghost", MvBtnVariant::ghost, size, [] {}));
    row->addWidget(new MvBtn("Danger", MvBtnVariant::danger, size, [] {}));
    row->addWidget(new MvBtn("Disabled", MvBtnVariant::secondary, size, {}));
    row->addStretch(1);
    col->addLayout(row);
  }
  auto* inputs = new QHBoxLayout;
  inputs->setSpacing(10);
  inputs->addWidget(new MvInput({.hint = "Peer ID", .monospace = true}));
  auto* filled = new MvInput({.hint = "Password", .obscure = true});
  filled->setText("secret");
  inputs->addWidget(filled);
  inputs->addWidget(new MvInput({.hint = "Search", .size = MvSize::sm,
                                 .leading = new MvIcon(61890, 14, mvColor(palette::kHint))}));
  col->addLayout(inputs);
  auto* tags = new QHBoxLayout;
  tags->setSpacing(8);
  tags->addWidget(new MvTag("Default"));
  tags->addWidget(new MvTag("Online", MvTagKind::online));
  tags->addWidget(new MvTag("Away", MvTagKind::away));
  tags->addWidget(new MvTag("Offline", MvTagKind::offline));
  tags->addWidget(new MvTag("Accent", MvTagKind::accent));
  for (auto s : {MvDotStatus::online, MvDotStatus::away, MvDotStatus::offline, MvDotStatus::error})
    tags->addWidget(new MvDot(s, 8));
  tags->addWidget(new MvSwitch(true, {}));
  tags->addWidget(new MvSwitch(false, {}));
  tags->addWidget(new MvAvatar("AP", str2color("Anna Petrova"), 32));
  tags->addWidget(new MvMark(32));
  tags->addStretch(1);
  col->addLayout(tags);
  auto* card = new MvCard(QMargins(18, 18, 18, 18), 10);
  card->body()->addWidget(new MvText("Card", MyTheme::titleLarge()));
  card->body()->addWidget(new MvText("White surface, 1-wide border, two soft shadows.",
                                     MyTheme::bodyMedium()));
  col->addWidget(card);
  col->addStretch(1);
  w->show();
  save(w, "atoms");
  delete w;
}

void pages() {
  {
    SimClients none({});
    auto* w = mainWindow(new MirvanActiveSession(&none, {}), MvNavItem::session);
    save(w, "main-active-session-empty");
    delete w;
  }
  {
    SimClients some({
        {{"id", 1}, {"authorized", true}, {"is_file_transfer", false}, {"name", "Ivan Sokolov"},
         {"peer_id", "482 193 775"}, {"disconnected", false}},
        {{"id", 2}, {"authorized", false}, {"is_file_transfer", true}, {"name", ""},
         {"peer_id", "913 004 221"}, {"disconnected", false}},
        {{"id", 3}, {"authorized", true}, {"name", "Gone"}, {"peer_id", "1"},
         {"disconnected", true}},
    });
    auto* w = mainWindow(new MirvanActiveSession(&some, {}), MvNavItem::session);
    save(w, "main-active-session");
    delete w;
  }
  {
    auto* w = mainWindow(new MirvanFiles({}), MvNavItem::files);
    save(w, "main-files");
    delete w;
  }
  {
    auto* w = mainWindow(new MirvanFiles({}), MvNavItem::files, {820, 640});
    save(w, "main-files-narrow");
    delete w;
  }
}

void dialogs() {
  auto* w = mainWindow(new MirvanFiles({}), MvNavItem::files);
  auto* dm = new OverlayDialogManager(KitScope::of(w), w);
  msgBox("input-password", "Connection error",
         "The remote peer refused the connection. Check the ID and try again.",
         "https://mirvan.example/help", *dm);
  save(w, "dialog-message-box");
  dm->dismissAll();
  dm->showLoading("Connecting...");
  save(w, "dialog-loading");
  dm->dismissAll();
  showToast(w, "Copied to clipboard");
  save(w, "toast");
  dm->dismissAll();
  mvShowAiApproval(*dm, {"local", "run_command", "df -h /", {}}, {}, [](MvDecision) {});
  save(w, "dialog-ai-approval");
  dm->dismissAll();
  mvShowAiApproval(*dm,
                   {"123456789", "write_file", "/etc/hosts",
                    "127.0.0.1 localhost\n10.0.0.5 build-server\n10.0.0.6 files\n"},
                   {}, [](MvDecision) {});
  save(w, "dialog-ai-approval-write");
  delete w;
}

// Waits (turning the event loop) until `done` holds, at most a few seconds.
bool waitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 10000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// The account dialogs and the host's password and two-factor settings, the sign-in
// against a fake cloud account on loopback.
void accounts() {
  testing::FakeCloudServer server;
  testing::FakeCloudAccount account;
  account.addUser({"boris@mirvan.example", "demo-password", "Boris Orlov", "boris",
                   "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP", {"ABCDE-12345"}});
  const bool cloud = server.start();
  account.serveOn(server);
  auto* w = mainWindow(new MirvanFiles({}), MvNavItem::account);
  auto* dm = new OverlayDialogManager(KitScope::of(w), w);
  MvSignInDeps deps;
  const QString url = server.baseUrl();
  deps.siteUrl = [url](QObject* owner, std::function<void(QString)> done) {
    QTimer::singleShot(0, owner, [done, url] { done(url); });
  };
  showMirvanSignInDialog(*dm, deps, [](bool) {});
  auto* signIn = w->findChild<MvSignInDialog*>();
  signIn->emailInput()->setText("boris@mirvan.example");
  signIn->passwordInput()->setText("wrong-password");
  signIn->submit();
  if (cloud) waitFor([&] { return !signIn->busy(); });
  save(w, "signin-password-error");
  signIn->passwordInput()->setText("demo-password");
  signIn->submit();
  if (cloud) waitFor([&] { return signIn->inCodeStep(); });
  signIn->codeInput()->setText("123 456");
  save(w, "signin-code");
  dm->dismissAll();

  MvSetPasswordDeps password;
  password.permanentPassword = [] { return QString("k7m2qp-perm"); };
  password.setPassword = [](const QString&, MvSetPasswordForm::Answer a) { a("cancelled"); };
  setPasswordDialog(*dm, password, std::nullopt, {});
  if (auto* ok = w->findChild<MvBtn*>("dialogButton:OK")) {
    ok->setFocus();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(ok, &press);
  }
  save(w, "set-password-consent");
  dm->dismissAll();
  delete w;

  MvTfaOperations ops;
  ops.prepare = [](MvTfaOperations::Answer a) { a({}); };
  ops.changeAllowed = [](MvTfaOperations::Answer a) { a("3"); };
  ops.newSetup = [] {
    return MvTfaSetup{"JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP",
                      "otpauth://totp/Mirvan:731604225?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP"
                      "&issuer=Mirvan"};
  };
  for (const char* face : {"tfa-view", "tfa-setup"}) {
    auto* frame = windowFrame({560, 640});
    auto* col = new QVBoxLayout(frame);
    col->setContentsMargins(28, 28, 28, 28);
    auto* card = new MvCard(QMargins(0, 0, 0, 0));
    auto* view = new MvTfaSettingView("on", true, ops);
    card->body()->addWidget(view);
    col->addWidget(card);
    col->addStretch(1);
    frame->show();
    if (QString(face) == "tfa-setup") {
      view->startSetup();
      view->codeInput()->setText("12345");
      view->turnOn();
    }
    save(frame, face);
    delete frame;
  }

  for (qint64 status : {1, 0}) {
    QuickRunPage::Options quick;
    quick.id = [] { return QString("731604225"); };
    quick.status = [status] { return status; };
    quick.webBase = "https://mirvan.example";
    auto* page = new QuickRunPage(quick);
    page->resize(480, 440);
    page->show();
    save(page, status > 0 ? "quick-support-online" : "quick-support-offline");
    delete page;
  }
}

void menus() {
  auto* w = mainWindow(new MirvanFiles({}), MvNavItem::files);
  MenuConfig conf{20, 12, std::nullopt, mvColor(palette::kInk)};
  // Every entry with the padding of the toolbar's display menu, as callers pass it.
  const QMargins padding(18, 0, 8, 0);
  auto sw = std::make_shared<MenuEntrySwitch>(
      mvKitTr("Show quality monitor"), [](auto done) { done(true); },
      [](bool, auto done) { done(); }, padding);
  auto radios = std::make_shared<MenuEntryRadios>(
      [] {
        return QList<MenuEntryRadioOption>{{mvKitTr("Legacy mode"), "legacy"},
                                           {mvKitTr("Map mode"), "map"},
                                           {mvKitTr("Translate mode"), "translate"}};
      },
      [](auto done) { done("map"); }, [](const QString&, const QString&, auto done) { done(); },
      padding);
  auto disabled = MenuEntryButton::text(mvKitTr("Unavailable action"), [] {}, padding);
  disabled->enabled = mvRx(false);
  QList<MenuEntryPtr> entries = {MenuEntryButton::text(mvKitTr("Refresh"), [] {}, padding),
                                 radios, std::make_shared<MenuEntryDivider>(), sw, disabled};
  auto* anchor = new QWidget(w);
  anchor->setGeometry(1040, 60, 24, 24);  // near the right edge: the menu is pushed left
  anchor->show();
  showEntriesMenu(anchor, entries, conf);
  save(w, "menu");
  delete w;
}

void updates() {
  struct Case {
    QString name, state, version, message, check;
    int pct;
    bool applying, notInstalled;
  };
  const QList<Case> cases = {
      {"available", "available", "0.17.0", "", "", 0, false, false},
      {"downloading", "downloading", "0.17.0", "", "", 42, false, false},
      {"ready", "ready_to_apply", "0.17.0", "", "", 100, false, false},
      {"installing", "ready_to_apply", "0.17.0", "", "", 100, true, false},
      {"not-installed", "ready_to_apply", "0.17.0", "", "", 100, false, true},
      {"error", "error", "0.17.0", "", "", 0, false, false},
  };
  auto* w = windowFrame({760, int(60 * cases.size() + 120)});
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  std::vector<std::unique_ptr<UpdaterModel>> models;
  std::vector<std::unique_ptr<ManualTimerSource>> clocks;
  for (const auto& c : cases) {
    auto& clock = *clocks.emplace_back(std::make_unique<ManualTimerSource>());
    UpdaterCore core;
    core.applyAndRestart = [] { throw std::runtime_error("simulated"); };
    auto m = std::make_unique<UpdaterModel>(core, clock, "0.16.78");
    m->applyPolledState(c.state, c.message, c.pct, c.version);
    if (c.applying || c.notInstalled) m->applyAndRestart();
    if (c.notInstalled) clock.advance(UpdaterModel::kApplyDelayMs);
    col->addWidget(new UpdateBanner(m.get()));
    models.push_back(std::move(m));
  }
  ManualTimerSource tileClock;
  auto tileModel = std::make_unique<UpdaterModel>(UpdaterCore{}, tileClock, "0.16.78");
  auto* tileHost = new QWidget;
  tileHost->setAutoFillBackground(true);
  tileHost->setPalette(QPalette(Qt::white));
  auto* tl = new QVBoxLayout(tileHost);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->addWidget(new UpdateCheckTile(tileModel.get()));
  col->addWidget(tileHost);
  col->addStretch(1);
  w->show();
  save(w, "update-banners");
  delete w;
}

void sessionOverlays() {
  auto* w = windowFrame({900, 600});
  w->setPalette(QPalette(mvColor(0xFF2E3440)));
  KitScope::attach(w);
  QualityMonitorData data;
  data.speed = "1.2 MB/s";
  data.fps = "30";
  data.delay = "42";
  data.targetBitrate = "2500";
  data.codecFormat = "VP9";
  auto* panel = new QualityMonitor(nullptr, w);
  panel->setState(true, data);
  auto* badgeHost = new QWidget(w);
  badgeHost->setGeometry(0, 200, 900, 60);
  auto* badge = new QualityMonitor(nullptr, badgeHost);
  badge->setState(false, data);
  auto* chat = new DraggableChatWindow(QPoint(20, 80), QSize(250, 350), nullptr, {}, w);
  (void)chat;
  auto* dm = new OverlayDialogManager(KitScope::of(w), w);
  dm->setSessionHooks({.mobileActionsBar = [](QPoint p, QSize s, MobileActions a) {
    return new DraggableMobileActions(p, s, std::move(a));
  }});
  dm->showMobileActionsOverlay();
  w->show();
  save(w, "session-overlays");
  delete w;
}

// Turns the event loop until `done` holds; false when it never does.
bool pumpUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// A window is worth a picture once its page is built; a remote-control window
// once it shows the peer's screen and its first quality figures.
bool windowReady(WindowHost& host, int id) {
  QWidget* w = host.window(id);
  if (!w || !w->isVisible() || w->findChild<QWidget*>("mvBootSplash")) return false;
  if (auto* page = w->findChild<RemotePage*>()) {
    FFI* ffi = page->ffi();
    return ffi && ffi->imageModel().hasImage() &&
           ffi->qualityMonitorModel().data().delay.value_or(QString()).size() > 0;
  }
  // The home screen once its recent peers are in (the demo peers always have some).
  if (auto* home = w->findChild<MirvanHomeContent*>()) return !home->recents().isEmpty();
  return w->findChild<MvMainWindowShell*>() || id > 0 || !w->findChildren<QWidget*>().isEmpty();
}

bool allWindowsReady(WindowHost& host, int expected) {
  QList<int> ids = host.subWindowIds();
  if (host.hasWindow(0)) ids.prepend(0);
  if (ids.size() < expected) return false;
  for (int id : ids) {
    if (!windowReady(host, id)) return false;
  }
  return true;
}

// What a host window shows, for its file name.
QString windowName(WindowHost& host, int id, const QString& process) {
  if (process == "cm") return "window-connection-manager";
  if (process == "quick") return "window-quick-support";
  if (id == 0) return "window-main";
  const QJsonObject argument = QJsonDocument::fromJson(host.argument(id).toUtf8()).object();
  switch (windowTypeFromIndex(argument.value("type").toInteger(1))) {
    case WindowType::remoteDesktop:
      return "window-remote-desktop";
    case WindowType::fileTransfer:
      return "window-file-transfer";
    case WindowType::portForward:
      return argument.value("isRDP").toBool() ? "window-port-forward-rdp" : "window-port-forward";
    default:
      return "window-" + QString::number(id);
  }
}

// The connection manager as incoming controllers play on the simulated core: a
// controller waiting behind its prompt, one let in, a chat, an AI request and
// the AI-activity banner.
void connectionManagerScenes(WindowHost& host, const QString& coreLib) {
  QWidget* window = host.window(0);
  auto* page = window ? window->findChild<DesktopServerPage*>() : nullptr;
  void* core = dlopen(coreLib.toLocal8Bit().constData(), RTLD_NOW);
  auto play = core ? reinterpret_cast<bool (*)(const char*)>(dlsym(core, "mirvan_sim_controllers_play"))
                   : nullptr;
  if (!page || !play) {
    std::fprintf(stderr, "the connection manager cannot play controllers\n");
    ++failures;
    return;
  }
  auto shot = [&](const char* scene, const std::function<bool()>& ready) {
    if (!pumpUntil(ready, 10000)) {
      std::fprintf(stderr, "the connection manager never showed %s\n", scene);
      ++failures;
      return;
    }
    save(window, QStringLiteral("window-connection-manager-") + scene);
  };
  auto dismissAll = [page] {
    WindowEngine::Scope scope(WindowEngine::of(page));
    page->dialogs()->dismissAll();
  };
  play(R"({"step":"arrive","id":1,"name":"Olga Smirnova","peer_id":"612345789","id_confirmed":true})");
  shot("login-request", [page] { return page->dialogs()->isOpen(getLoginDialogTag(1)); });
  dismissAll();
  shot("waiting", [page] { return !page->dialogs()->hasDialogs(); });
  play(R"({"step":"login","id":2,"name":"Support Desk","peer_id":"417233908","id_confirmed":true})");
  pumpUntil([page] { return page->model()->clients().size() == 2; });
  dismissAll();
  shot("accepted", [page] {
    return !page->dialogs()->hasDialogs() && page->tabs()->currentPageKey() == "2";
  });
  play(R"({"step":"chat","id":2,"text":"Hello! I will look at the printer settings."})");
  shot("chat", [page] { return page->chat()->isShowCMChatPage(); });
  play(R"({"step":"ai_exec_request","id":2})");
  shot("ai-request", [page] { return page->dialogs()->isOpen(getAiExecDialogTag(2)); });
  dismissAll();
  // The agent daemon stamps its activity marker: the banner shows within 2 s.
  const QString state = qEnvironmentVariable("XDG_STATE_HOME") + "/Mirvan";
  QDir().mkpath(state);
  QFile marker(state + "/agentd-activity");
  if (marker.open(QIODevice::WriteOnly))
    marker.write(QByteArray::number(QDateTime::currentSecsSinceEpoch()));
  marker.close();
  shot("ai-active", [page] { return page->banner()->isActive(); });
}

// The main window's own pages on the simulated world: the first-run page, whose
// Connect opens the remote-control window, the home screen wide and narrow with its
// banners and onboarding card, the address book as a table and as cards, and its
// add and edit dialogs.
void mainWindowScenes(WindowHost& host, const std::function<bool(const char*, const char*)>& sim) {
  QWidget* w = host.window(0);
  ShellWindow* sw = ShellWindow::current();
  WindowEngine* engine = sw ? mvEngineOf(sw->core()) : nullptr;
  HomePage* root = mvHomePageOf(engine);
  auto* first = w ? w->findChild<DesktopOnboardingPage*>() : nullptr;
  if (!root || !first) {
    std::fprintf(stderr, "the main window did not start on the first-run page\n");
    ++failures;
    return;
  }
  const QSize wide(1180, 900), narrow(760, 900);
  w->resize(wide);
  first->setConnectTo("123 456 789");
  save(w, "window-first-run");
  // A missing permission, a replaced ID and a fresh install: every banner and the card.
  sim("permissions", R"({"main_is_can_screen_recording":false})");
  sim("replace_id", R"({"id":"700800900","after_ms":0})");
  {
    WindowEngine::Scope scope(engine);
    FRB::mainSetOption("mirvan-install-id", "screenshots");
  }
  first->finish();
  if (!pumpUntil([&] { return allWindowsReady(host, 2); })) {
    std::fprintf(stderr, "the first-run page's Connect opened no remote-control window\n");
    ++failures;
  }
  auto home = [&] { return w->findChild<MirvanHomeContent*>(); };
  const bool settled = pumpUntil([&] {
    MirvanHomeContent* h = home();
    return h && h->recents().size() == 5 && h->recents().first().online &&
           !h->replacedId().isEmpty() && w->findChild<QWidget*>("mv-replaced-id");
  });
  if (!settled) {
    std::fprintf(stderr, "the home screen did not settle\n");
    ++failures;
  }
  save(w, "home");
  w->resize(narrow);
  save(w, "home-narrow");
  // The onboarding card shows until the first session, which the first-run page's
  // Connect has just made: here it is on its own, wide and narrow.
  for (int width : {900, 520}) {
    auto* frame = new QWidget;
    frame->setAutoFillBackground(true);
    QPalette pal = frame->palette();
    pal.setColor(QPalette::Window, mvColor(palette::kWindow));
    frame->setPalette(pal);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(28, 28, 28, 28);
    l->addWidget(new MvOnboardCard(build_settings::kWebSite, "700800900",
                                   [] { return QStringLiteral("4kz7q2"); }, [] {}, {}));
    l->addStretch(1);
    frame->resize(width, 560);
    frame->show();
    save(frame, width > 600 ? "home-onboarding-card" : "home-onboarding-card-narrow");
    delete frame;
  }

  root->setActiveNav(MvNavItem::addressBook);
  auto book = [&] { return w->findChild<MirvanAddressBook*>(); };
  pumpUntil([&] { return book() && book()->rows().size() >= 4; });
  save(w, "address-book-cards");
  w->resize(wide);
  pumpUntil([&] { return book() && book()->wide(); });
  save(w, "address-book");
  FFI* global = engine->globalSessionAs<FFI>();
  OverlayDialogManager* dialogs = global ? mvDialogManagerFor(*global) : nullptr;
  if (book() && dialogs) {
    book()->openAddDialog();
    save(w, "dialog-address-book-add");
    dialogs->dismissAll();
    book()->openEditDialog(book()->rows().first());
    save(w, "dialog-address-book-edit");
    dialogs->dismissAll();
  }
  root->setActiveNav(MvNavItem::home);
  settle();
}

// The App's real windows on the simulated core, one process kind per process
// (every kind starts its own engines, as the App does).
void realWindows(const QString& process, const QString& coreLib) {
  QTemporaryDir prefs;
  mirvan::registerWindowPages();
  WindowHost host;
  MirvanApp::Options options;
  const QStringList launch = {"--core-lib=" + coreLib};
  options.makeCore = mvEngineShellCoreFactory(launch);
  options.window.preferencesPath = prefs.filePath("preferences.ini");
  options.window.keychain = pictureKeychain;
  options.exit = [](int) {};
  MirvanApp app(host, options);
  QStringList args;
  if (process == "cm") args << "--cm";
  if (process == "quick") args << "--quick";
  void* core = dlopen(coreLib.toLocal8Bit().constData(), RTLD_NOW);
  auto set = core ? reinterpret_cast<bool (*)(const char*, const char*)>(
                        dlsym(core, "mirvan_sim_set"))
                  : nullptr;
  if (!set) {
    std::fprintf(stderr, "the simulated core has no world to set\n");
    ++failures;
    return;
  }
  // Quick support runs only while the core is in quick mode.
  if (process == "quick" && !set("quick_mode", "true")) {
    std::fprintf(stderr, "the simulated core has no quick mode\n");
    ++failures;
    return;
  }
  app.main(args);
  int expected = 1;
  if (!pumpUntil([&] { return allWindowsReady(host, expected); })) {
    std::fprintf(stderr, "the %s window did not start\n", qPrintable(process));
    ++failures;
    return;
  }
  if (process == "main") {
    // The remote-control window comes from the first-run page's Connect.
    mainWindowScenes(host, set);
    if (auto* sw = ShellWindow::current()) {
      sw->windows().newFileTransfer("123456789");
      sw->windows().newPortForward("123456789", false);
      expected = 4;
    }
    if (!pumpUntil([&] { return allWindowsReady(host, expected); })) {
      std::fprintf(stderr, "the session windows did not start\n");
      ++failures;
    }
  }
  QList<int> ids = host.subWindowIds();
  ids.prepend(0);
  for (int id : ids) {
    QWidget* w = host.window(id);
    if (w && w->isVisible()) save(w, windowName(host, id, process));
  }
  if (process == "cm") connectionManagerScenes(host, coreLib);
}

// The file-transfer and port-forward pages on the simulated core, each named
// after what it shows: both panes, a Windows peer's drive list, the job list
// with jobs in several states, the overwrite question, and both port-forward
// variants.
void fileWindows(const QString& coreLib) {
  QTemporaryDir local;
  QDir(local.path()).mkpath("Projects/site");
  QDir(local.path()).mkpath("Photos");
  auto write = [&](const QString& name, qint64 size) {
    QFile f(local.filePath(name));
    if (f.open(QIODevice::WriteOnly)) f.write(QByteArray(size, 'x'));
  };
  write("notes.txt", 1200);
  write("Readme.md", 300);
  write("budget.xlsx", 48000);
  write("welcome.txt", 64);  // also on the demo peer's Desktop: asks to overwrite
  if (QFile f(local.filePath("disk.img")); f.open(QIODevice::WriteOnly))
    f.resize(qint64(2) << 30);  // sparse: a transfer that runs for a while

  registerKitSessionServices();  // dialogs of the session, as the App registers them
  WindowEngine engine(coreLib);
  engine.initBridge();
  WindowEngine::Scope scope(&engine);
  engine.platformFFI().init(QStringLiteral("file transfer"));  // the core's translation
  PlatformFFI& ffi = engine.platformFFI();
  mvSetKitTranslator([&ffi](const QString& text) {
    return mvTranslate(text, [&ffi](const QString& t, const QString& locale) {
      return ffi.translate(t, locale);
    });
  });
  auto frameFor = [&engine](FileManagerPage* page, const QString& id) {
    auto* frame = new MvFileWindowFrame(id, {}, page);
    engine.adopt(frame);  // the session's dialogs are drawn in it
    frame->resize(1280, 760);
    frame->show();
    return frame;
  };
  auto wait = [](int ms) { pumpUntil([] { return false; }, ms); };
  auto fail = [](const char* what) {
    std::fprintf(stderr, "file windows: %s\n", what);
    ++failures;
  };
  auto* page = new FileManagerPage("123456789");
  QWidget* frame = frameFor(page, "123456789");
  FileModel& m = *page->model();
  bool opened = false;
  bool peerOpened = false;
  if (!pumpUntil([&] { return m.currentDir(false) && !m.currentDir(false)->path.isEmpty(); }))
    fail("the peer was not listed");
  m.openDirectory(local.path(), true, false, [&](bool) { opened = true; });
  m.openDirectory("/Users/demo/Desktop", false, false, [&](bool) { peerOpened = true; });
  if (!pumpUntil([&] { return opened && peerOpened; })) fail("the folders did not open");
  page->pane(true)->clickRow(2, false, Qt::NoModifier);
  wait(400);
  save(frame, "file-transfer");

  // Jobs in several states: finished, cancelled at the overwrite question,
  // running, restored and paused, failed.
  auto selectNamed = [&](const QString& name) {
    SelectedItems items;
    for (const Entry* e : m.currentDir(true)->entries())
      if (e->name == name) items.add(true, e);
    return items;
  };
  m.sendFiles(selectNamed("notes.txt"), false);
  if (!pumpUntil([&] { return !m.jobTable().empty() && m.jobTable()[0].state == JobState::done; }))
    fail("the first job did not finish");
  m.sendFiles(selectNamed("welcome.txt"), false);
  kit::OverlayDialogManager* dialogs = mvDialogManagerFor(*page->ffi());
  if (!pumpUntil([&] { return dialogs->hasDialogs(); })) fail("no overwrite question");
  wait(300);
  save(frame, "file-transfer-overwrite");
  if (QWidget* question = frame->findChild<QWidget*>("mvFileQuestion"))
    QTest::keyClick(question, Qt::Key_Escape);  // its Cancel
  wait(200);
  m.sendFiles(selectNamed("disk.img"), false);
  for (const char* name : {"Archive.zip", "old-backup.tar"}) {
    const nlohmann::json job = {{"remote", std::string("/Users/demo/") + name},
                                {"to", (local.path() + "/" + name).toStdString()},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", true}};
    page->ffi()->onStreamEvent(
        nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
  }
  page->ffi()->onStreamEvent(
      nlohmann::json{{"name", "job_error"}, {"id", std::to_string(m.lastJobId())}}.dump());
  wait(700);
  save(frame, "file-transfer-jobs");
  delete frame;

  // A Windows peer's drive list.
  auto* win = new FileManagerPage("987654321");
  QWidget* winFrame = frameFor(win, "987654321");
  FileModel& wm = *win->model();
  bool drives = false;
  if (!pumpUntil([&] { return wm.currentDir(false) && !wm.currentDir(false)->path.isEmpty(); }))
    fail("the Windows peer was not listed");
  wm.openDirectory("/", false, false, [&](bool) { drives = true; });
  if (!pumpUntil([&] { return drives; })) fail("no drive list");
  wait(400);
  save(winFrame, "file-transfer-windows-this-pc");
  delete winFrame;

  for (const bool rdp : {false, true}) {
    auto* pf = new PortForwardPage("123456789", rdp);
    auto* frame = new MvFileWindowFrame("123456789", {}, pf, nullptr, PortForwardPage::titleKey(rdp));
    engine.adopt(frame);
    frame->resize(1000, 460);
    frame->show();
    if (!rdp) {
      auto* add = pf->findChild<QPushButton*>("mvAddTunnel");
      pf->localPortField()->setText("18080");
      pf->remotePortField()->setText("80");
      add->click();
      pf->localPortField()->setText("18022");
      pf->hostField()->setText("127.0.0.1");
      pf->remotePortField()->setText("22");
      add->click();
    }
    wait(300);
    save(frame, rdp ? "port-forward-rdp" : "port-forward-tunnels");
    delete frame;
  }
  wait(200);
  mvSetKitTranslator({});
}

// A tool transport for pictures: answers by method; calls to "slow" never answer.
class PictureTools : public MvAgentToolTransport {
 public:
  MvToolAbort call(const QString& method, const MvJson&, const std::optional<QString>& device,
                   std::function<void(MvToolOutcome)> done) override {
    if (device != QLatin1String("slow"))
      done({method != QLatin1String("get_system_info"), QStringLiteral("{}")});
    return {};
  }
};

// The AI page: the empty chat, then a conversation with every kind of bubble and
// Markdown block, played by a scripted provider; and the activity log.
void aiPages(ShellWindow& shell) {
  auto stores = mvShareAiStores(mvEngineOf(shell.core()));
  if (!stores) {
    std::fprintf(stderr, "the window has no AI stores\n");
    ++failures;
    return;
  }
  stores->providers().setKey("anthropic", "sk-ant-picture");
  stores->providers().setActive("anthropic", "claude-sonnet-4-6");
  stores->env().setLocalOption("mirvan_ai_exec_allowed", "true", [](const QString&) {});
  QList<MvLlmReply> replies;
  auto tool = [](const char* name, const char* args) {
    return MvToolCall{"c", name, MvJson::parse(args)};
  };
  replies << MvLlmReply{"Let me look at the load and the biggest processes first.",
                        {tool("mv_list_processes", R"({"device":"local","sort":"cpu"})"),
                         tool("get_system_info", R"({"device":"local"})"),
                         tool("run_command", R"({"device":"123456789","command":"purge"})"),
                         tool("run_command", R"({"device":"987654321","command":"purge"})")},
                        1800, 240};
  replies << MvLlmReply{
      "## What slows this Mac down\n"
      "The CPU is mostly idle; **memory pressure** is the likely cause.\n"
      "\n"
      "- `WindowServer` holds 2.1 GB\n"
      "- Safari has 38 tabs open\n"
      "1. Quit the apps you do not use\n"
      "2. Restart Safari\n"
      "### To check it yourself\n"
      "```\n"
      "vm_stat | head -5\n"
      "top -o mem -n 5\n"
      "```\n"
      "Typed as is: <b>not bold</b>, [not a link](https://example.com), *not italic*.",
      {}, 2600, 900};
  replies << MvLlmReply{{}, {}, 0, 0};  // the failing second run
  replies << MvLlmReply{"Checking the peer…", {tool("list_processes", R"({"device":"slow"})")}, 0, 0};
  int next = 0;
  MirvanAgent::Hooks hooks;
  hooks.brokerRunning = [] { return true; };
  hooks.consentFor = [](const QString&) { return MvHostConsent::denied; };
  hooks.complete = [&](MvAiStores&, const MvAiProvider&, const QString&, const QString&,
                       const QList<MvTurn>&, const QString&, const QList<MvAgentTool>&,
                       MvTextPiece onText, std::shared_ptr<bool>,
                       std::function<void(const MvStreamOutcome&)> done) {
    const int i = next++;
    if (i == 2) return done({std::nullopt, "HTTP 429: rate limited, try again in 20 s"});
    const MvLlmReply r = replies.value(i);
    if (!r.text.isEmpty()) onText(r.text);
    done({r, {}});
  };
  auto agent = std::make_shared<MirvanAgent>(stores, std::make_shared<PictureTools>(), hooks);
  MirvanChatStore store(agent, {[](const QString&, std::function<void()> done) { done(); }});

  {
    auto* w = mainWindow(new MirvanAiPage(&store), MvNavItem::ai);
    save(w, "ai-chat-empty");
    delete w;
  }
  store.send("Why is this Mac slow?");
  for (int i = 0; i < store.items().size(); ++i)
    if (store.items()[i].device == QLatin1String("987654321")) store.askHost(i);
  store.send("And the other machine?");
  store.send("Check the peer too");
  auto* page = new MirvanAiPage(&store);
  auto* w = mainWindow(page, MvNavItem::ai, {1100, 1180});
  page->panel()->list()->scrollToTop();
  save(w, "ai-chat-conversation");
  delete w;
  store.clear();

  // The activity log, empty and with entries.
  QTemporaryDir dir;
  const QString path = dir.filePath("audit.jsonl");
  auto* host = mainWindow(new MirvanFiles({}), MvNavItem::settings, {1100, 820});
  auto* dm = new OverlayDialogManager(KitScope::of(host), host);
  showMirvanAiAudit(*dm, path);
  waitFor([&] {
    auto* panel = host->findChild<MirvanAiAuditPanel*>();
    return panel && !panel->loading();
  });
  save(host, "ai-activity-log-empty");
  dm->dismissAll();
  QFile audit(path);
  if (audit.open(QIODevice::WriteOnly)) {
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QStringList lines = {
        R"({"ts":%1,"decision":"allow","method":"list_processes","device":"local","arg":{"limit":100,"sort":"cpu"}})",
        R"({"ts":%1,"decision":"denylist","method":"run_command","device":"123456789","arg":"rm -rf / --no-preserve-root"})",
        R"({"ts":%1,"decision":"deny","method":"write_file","device":"local","arg":"/etc/hosts"})",
        R"({"ts":%1,"decision":"allow","method":"read_file","device":"987654321","error":"agentd: path outside the allowed folders"})",
        R"({"ts":%1,"ok":false,"method":"screenshot","device":"555000111","error":"unknown device"})",
        R"({"ts":%1,"decision":"operator-run","method":"remediation","device":"local","arg":"Clear the font cache and restart the font server so that applications see the same fonts again"})",
        R"({"ts":%1,"decision":"pending","method":"terminate_process","device":"123456789"})",
    };
    for (int i = 0; i < lines.size(); ++i)
      audit.write(lines[i].arg(now - 3600 + i * 97).toUtf8() + "\n");
    audit.close();
  }
  showMirvanAiAudit(*dm, path);
  waitFor([&] {
    auto* panel = host->findChild<MirvanAiAuditPanel*>();
    return panel && !panel->loading();
  });
  save(host, "ai-activity-log");
  dm->dismissAll();
  delete host;
}

// The real windows of each process kind, each in a process of its own; their
// files count with this process's.
void realWindowsInChildren(const QString& coreLib) {
  for (const QString process : {"main", "cm", "quick", "files", "remote"}) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {outDir, "--core-lib=" + coreLib, "--window=" + process});
    // Only a guard against a hung window: the main windows take minutes under the
    // sanitizers on a loaded machine.
    if (!child.waitForFinished(600000)) {
      child.kill();
      child.waitForFinished();
      std::fprintf(stderr, "the %s windows did not finish\n", qPrintable(process));
      ++failures;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
      if (!line.endsWith(".png")) continue;
      ++written;
      std::printf("%s\n", line.constData());
    }
    if (child.exitCode() != 0) ++failures;
  }
}

// The App's translation for the kit's pages: a window engine on the core, as
// every window of the App has.
std::unique_ptr<ShellWindow> translatingEngine(WindowHost& host, const QString& coreLib,
                                               const QString& prefsPath) {
  ShellWindow::Options o;
  o.preferencesPath = prefsPath;
  o.keychain = pictureKeychain;
  auto shell = std::make_unique<ShellWindow>(host, 0, mvEngineShellCoreFactory({"--core-lib=" + coreLib})(),
                                             std::move(o));
  QString failure = QStringLiteral("never finished");
  shell->initEnv("main", false, nullptr, [&failure](const QString& error) { failure = error; });
  if (!failure.isEmpty()) {
    std::fprintf(stderr, "the window engine did not start: %s\n", qPrintable(failure));
    return nullptr;
  }
  return shell;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Pictures come from a fresh simulated core every time, whatever a local run left in the
  // user's own options.
  QTemporaryDir coreConfig;
  if (qEnvironmentVariableIsEmpty("MIRVAN_SIM_CONFIG_DIR")) {
    qputenv("MIRVAN_SIM_CONFIG_DIR", coreConfig.path().toUtf8());
  }
  // Nor whatever an agent daemon left in the user's own state directory.
  QTemporaryDir stateHome;
  qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
  MvApplication app(argc, argv);  // events run in their window's engine, as in the App
  outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("build/screenshots");
  QDir().mkpath(outDir);
  QString coreLib;
  QString window;
  for (const QString& a : app.arguments()) {
    if (a.startsWith("--core-lib=")) coreLib = a.mid(11);
    if (a.startsWith("--window=")) window = a.mid(9);
  }
  if (coreLib.isEmpty()) {
    std::fprintf(stderr, "usage: mirvan_screenshots <output dir> --core-lib=<simulated core>\n");
    return 2;
  }
  MyTheme::loadFonts();
  MyTheme::apply(app);
  if (window == "files") {
    fileWindows(coreLib);
    return failures == 0 ? 0 : 1;
  }
  if (window == QLatin1String("remote")) {
    remoteScreenshots(coreLib, save);
    return failures == 0 ? 0 : 1;
  }
  if (!window.isEmpty()) {
    realWindows(window, coreLib);
    return failures == 0 ? 0 : 1;
  }
  realWindowsInChildren(coreLib);
  QTemporaryDir prefs;
  WindowHost host;
  auto engine = translatingEngine(host, coreLib, prefs.filePath("preferences.ini"));
  if (!engine) return 1;
  atoms();
  pages();
  dialogs();
  accounts();
  menus();
  updates();
  sessionOverlays();
  settingsScreenshots(
      mvEngineOf(engine->core()), coreLib,
      [](QWidget* page, MvNavItem item, QSize size) { return mainWindow(page, item, size); }, save);
  aiPages(*engine);
  diagScreenshots(
      [](QWidget* page, MvNavItem item, QSize size) { return mainWindow(page, item, size); }, save);
  std::printf("%d screenshots\n", written);
  return failures == 0 && written > 0 ? 0 : 1;
}
