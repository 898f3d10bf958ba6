// Renders the kit's windows and pages to PNG files, offscreen and at fixed
// sizes, with simulated data: mirvan_screenshots <output dir>.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QVBoxLayout>
#include <cstdio>

#include "common/atoms.h"
#include "common/dialog_widgets.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "common/theme.h"
#include "desktop/pages/mv_status_pages.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "desktop/widgets/mv_update_banner.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "models/engine_shell_core.h"
#include "models/shell_window.h"
#include "models/updater_model.h"
#include "shell/app.h"
#include "shell/window_pages.h"
#include "utils/window_host.h"

using namespace mirvan;
using namespace mirvan::kit;

namespace {

QString outDir;
int written = 0;

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

void save(QWidget* w, const QString& name) {
  settle();
  const QString path = QDir(outDir).filePath(name + ".png");
  if (w->grab().save(path)) {
    ++written;
    std::printf("%s\n", qPrintable(path));
  } else {
    std::fprintf(stderr, "could not write %s\n", qPrintable(path));
  }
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
  p.machineLabel = "MacBook Pro · 123 456 789";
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
  col->addWidget(new MirvanTitlebar("Mirvan", new SimWindowControl, [] { return QString(); }, {}, w));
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
  delete w;
}

void menus() {
  auto* w = mainWindow(new MirvanFiles({}), MvNavItem::files);
  MenuConfig conf{20, 12, std::nullopt, mvColor(palette::kInk)};
  auto sw = std::make_shared<MenuEntrySwitch>(
      "Show quality monitor", [](auto done) { done(true); }, [](bool, auto done) { done(); },
      QMargins(8, 0, 8, 0));
  auto radios = std::make_shared<MenuEntryRadios>(
      [] {
        return QList<MenuEntryRadioOption>{{"Legacy mode", "legacy"}, {"Map mode", "map"},
                                           {"Translate mode", "translate"}};
      },
      [](auto done) { done("map"); }, [](const QString&, const QString&, auto done) { done(); },
      QMargins(8, 0, 8, 0));
  auto disabled = MenuEntryButton::text("Unavailable action", [] {});
  disabled->enabled = mvRx(false);
  QList<MenuEntryPtr> entries = {MenuEntryButton::text("Refresh", [] {}), radios,
                                 std::make_shared<MenuEntryDivider>(), sw, disabled};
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
  auto* w = windowFrame({760, 60 * cases.size() + 120});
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

void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
}

// The App's real windows on the simulated core, one window kind per process
// (every kind starts its own engines, as the App does).
void realWindows(const QString& kind, const QString& coreLib) {
  QTemporaryDir prefs;
  mirvan::registerWindowPages();
  WindowHost host;
  MirvanApp::Options options;
  const QStringList launch = {"--core-lib=" + coreLib};
  options.makeCore = mvEngineShellCoreFactory(launch);
  options.window.preferencesPath = prefs.filePath("preferences.ini");
  options.exit = [](int) {};
  MirvanApp app(host, options);
  QStringList args;
  if (kind == "cm") args << "--cm";
  if (kind == "quick") args << "--quick";
  app.main(args);
  runFor(1500);
  if (kind == "main") {
    if (auto* sw = ShellWindow::current()) {
      sw->windows().newRemoteDesktop("123456789");
      sw->windows().newFileTransfer("123456789");
      sw->windows().newPortForward("123456789", false);
    }
    runFor(2500);
  }
  QSet<QString> used;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (!w->isVisible() || w->width() < 100) continue;
    QString title = w->windowTitle().toLower();
    title.replace(QRegularExpression("[^a-z0-9]+"), "-");
    QString name = "window-" + kind + (title.isEmpty() ? QString() : "-" + title);
    for (int n = 2; used.contains(name); ++n) name = name.section('~', 0, 0) + "~" + QString::number(n);
    used.insert(name);
    save(w, name.replace('~', '-'));
  }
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
  QApplication app(argc, argv);
  outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("build/screenshots");
  QDir().mkpath(outDir);
  QString coreLib;
  QString window;
  for (const QString& a : app.arguments()) {
    if (a.startsWith("--core-lib=")) coreLib = a.mid(11);
    if (a.startsWith("--window=")) window = a.mid(9);
  }
  MyTheme::loadFonts();
  MyTheme::apply(app);
  if (!window.isEmpty()) {
    realWindows(window, coreLib);
    return written > 0 ? 0 : 1;
  }
  if (!coreLib.isEmpty()) {
    for (const QString& kind : {"main", "cm", "quick"}) {
      QProcess child;
      child.setProcessChannelMode(QProcess::ForwardedOutputChannel);
      child.start(QCoreApplication::applicationFilePath(),
                  {outDir, "--core-lib=" + coreLib, "--window=" + kind});
      if (!child.waitForFinished(60000)) child.kill();
    }
  }
  atoms();
  pages();
  dialogs();
  menus();
  updates();
  sessionOverlays();
  std::printf("%d screenshots\n", written);
  return written > 0 ? 0 : 1;
}
