#include "desktop/pages/home_page.h"

#include <QDebug>
#include <QHostInfo>
#include <QPalette>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "desktop/dialogs/mirvan_signin.h"
#include "desktop/mv_main_chrome.h"
#include "desktop/pages/desktop_onboarding_page.h"
#include "desktop/pages/mirvan_address_book.h"
#include "desktop/pages/mirvan_home_content.h"
#include "desktop/pages/mirvan_home_texts.h"
#include "desktop/pages/mv_status_pages.h"
#include "desktop/peer/peer_actions.h"
#include "desktop/widgets/mv_main_window_shell.h"
#include "desktop/widgets/mv_update_banner.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/home_models.h"
#include "models/server_model.h"
#include "models/user_model.h"
#include "models/window_engine.h"
#include "utils/window_host.h"

namespace mirvan {

using namespace kit;

namespace {

struct HomeKey {
  QPointer<HomePage> page;
};

// A page the build has no content for yet: the page header only.
QWidget* standInPage(const QString& label) {
  auto* page = new QWidget;
  page->setObjectName("mv-stand-in");
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  page->setPalette(pal);
  auto* body = new QVBoxLayout(page);
  body->setContentsMargins(28, 28, 28, 28);
  body->setSpacing(4);
  body->addWidget(new MvKicker(mvKitTr(label), 11, page));
  body->addWidget(new MvText(mvKitTr(label), MyTheme::displayLarge(), page));
  body->addStretch(1);
  return page;
}

QString navLabel(MvNavItem item) {
  for (const auto& row : mvNavRows())
    if (row.item == item) return row.label;
  return {};
}

UserModel* userOf(WindowEngine* engine) {
  return engine ? mvUserModelOf(engine->globalSessionAs<FFI>()) : nullptr;
}

ServerModel* serverModelOf(WindowEngine* engine) {
  FFI* global = engine ? engine->globalSessionAs<FFI>() : nullptr;
  return global ? mvServerModelOf(*global) : nullptr;
}

QString loginName() {
  QString name = qEnvironmentVariable("USERNAME");
  if (name.isEmpty()) name = qEnvironmentVariable("USER");
  return name;
}

}  // namespace

HomePage* mvHomePageOf(WindowEngine* engine) {
  if (!engine) return nullptr;
  auto* key = engine->services().get<HomeKey>();
  return key ? key->page.data() : nullptr;
}

void mvSetActiveNav(WindowEngine* engine, MvNavItem item) {
  if (HomePage* page = mvHomePageOf(engine)) page->setActiveNav(item);
}

HomePage::HomePage(MvMainWindowShell& shell, WindowEngine* engine, UpdaterModel* updater)
    : QObject(&shell), shell_(&shell), engine_(engine), updater_(updater) {
  if (engine_) engine_->services().put(std::make_shared<HomeKey>(HomeKey{this}));
  WindowEngine::Scope scope(engine_);
  try {
    onboarded_ = FRB::mainGetLocalOption("mv_onboarding_seen") == "Y";
  } catch (const std::exception&) {
    onboarded_ = false;
  }
  mvSwitchToRussian(engine_);
  QPointer<HomePage> self(this);
  // After the first frame: the global session's dialog manager and the main
  // window's receiver of unclaimed global events.
  QTimer::singleShot(0, this, [self] {
    if (!self || !self->engine_) return;
    WindowEngine::Scope scope(self->engine_);
    if (auto* global = self->engine_->globalSessionAs<FFI>())
      global->ffiModel().updateEventListener(QString());
  });
  if (UserModel* user = userOf(engine_))
    connect(user, &UserModel::userNameChanged, this, [this] { refreshSidebar(); });
  if (ServerModel* server = serverModelOf(engine_)) {
    // Queued: the model also changes from inside the home screen's own buttons
    // ("New"), whose cards this replaces.
    connect(
        server, &ServerModel::changed, this,
        [this] {
          refreshSidebar();
          if (shell_)
            if (auto* home = shell_->findChild<MirvanHomeContent*>()) home->refreshServerCards();
        },
        Qt::QueuedConnection);
  }
  showActive();
}

HomePage::~HomePage() = default;

MvHomeServerView HomePage::serverView() const {
  QPointer<ServerModel> server = serverModelOf(engine_);
  MvHomeServerView v;
  v.idText = [server] { return server ? server->serverId() : QString(); };
  v.passwordText = [server] { return server ? server->serverPasswd() : QString(); };
  v.connectStatus = [server] { return server ? server->connectStatus() : qint64(0); };
  v.updatePasswordModel = [server](std::function<void()> done) {
    if (server) server->updatePasswordModel();
    done();
  };
  return v;
}

QString HomePage::accountName() const {
  UserModel* user = userOf(engine_);
  QString device;
  try {
    WindowEngine::Scope scope(engine_);
    device = FRB::mainGetLocalOption("mv_device_name");
  } catch (const std::exception&) {
  }
  return mvAccountName(user ? user->userName() : QString(), device, QHostInfo::localHostName(),
                       mvKitTr);
}

QString HomePage::machineLabel() const {
  UserModel* user = userOf(engine_);
  return mvMachineLabel(user ? user->userName() : QString(), loginName(),
                        QHostInfo::localHostName(), mvKitTr);
}

void HomePage::refreshSidebar() {
  if (!shell_) return;
  auto* sidebar = shell_->sideBar()->findChild<MirvanSidebar*>();
  if (!sidebar) return;
  MirvanSidebar::Props p = sidebar->props();
  p.active = active_;
  p.accountName = accountName();
  p.machineLabel = machineLabel();
  try {
    WindowEngine::Scope scope(engine_);
    const QString id = FRB::mainGetMyId();
    p.machineId = id.isEmpty() ? QString() : formatID(id);
  } catch (const std::exception&) {
  }
  p.initials = mvAccountInitials(p.accountName);
  p.relayHost = build_settings::kRelayHost;
  ServerModel* server = serverModelOf(engine_);
  p.connected = server && server->connectStatus() > 0;
  QPointer<HomePage> self(this);
  p.onSelect = [self](MvNavItem item) {
    if (self) self->setActiveNav(item);
  };
  p.onAccount = [self] {
    if (self) self->onAccount();
  };
  sidebar->setProps(p);
}

void HomePage::onAccount() {
  UserModel* user = userOf(engine_);
  if (user && !user->userName().isEmpty()) {
    setActiveNav(MvNavItem::settings);
    return;
  }
  QPointer<HomePage> self(this);
  showMirvanSignInDialog(engine_, [self](bool ok) {
    if (ok && self) self->refreshSidebar();
  });
}

void HomePage::setActiveNav(MvNavItem item) {
  if (!shell_ || !onboarded_) return;
  active_ = item;
  showActive();
}

// The shell draws its own title bar (move, close); the first-run page has none
// and keeps the system's frame, so the window can be moved and closed.
void HomePage::useSystemFrame(bool system) {
  const WindowPageContext& context = shell_->context();
  QWidget* window = context.host ? context.host->window(context.windowId) : nullptr;
  if (!window || window->windowFlags().testFlag(Qt::FramelessWindowHint) == !system) return;
  context.host->setFrameless(context.windowId, !system);
}

void HomePage::showActive() {
  if (!shell_) return;
  useSystemFrame(!onboarded_);
  if (!onboarded_) {
    // The first-run page fills the window in the system's frame.
    shell_->titleBar()->hide();
    shell_->sideBar()->hide();
    QPointer<HomePage> self(this);
    shell_->setCurrentPage(
        new DesktopOnboardingPage(engine_, [self](const QString& name, const QString& connectTo) {
          if (self) self->finishOnboarding(name, connectTo);
        }));
    return;
  }
  shell_->titleBar()->show();
  shell_->sideBar()->show();
  shell_->setCurrentPage(buildPage(active_));
  refreshSidebar();
}

QWidget* HomePage::buildPage(MvNavItem item) {
  QPointer<HomePage> self(this);
  auto nav = [self](MvNavItem i) {
    if (self) self->setActiveNav(i);
  };
  if (MvNavPageFactory factory = mvNavPageFactory(item)) {
    if (QWidget* page = factory(engine_)) return page;
  }
  switch (item) {
    case MvNavItem::home:
      return new MirvanHomeContent(engine_, serverView(), updater_);
    case MvNavItem::addressBook:
      return new MirvanAddressBook(engine_);
    case MvNavItem::session: {
      QObject* serverModel = nullptr;
      if (engine_)
        if (auto* global = engine_->globalSessionAs<FFI>())
          serverModel = global->slot(FFI::Slot::server);
      auto* clients = new MvServerSlotClients(serverModel);
      auto* page = new MirvanActiveSession(clients, nav);
      clients->setParent(page);
      return page;
    }
    case MvNavItem::files:
      return new MirvanFiles(nav);
    default:
      return standInPage(navLabel(item));
  }
}

void HomePage::finishOnboarding(const QString& machineName, const QString& connectTo) {
  {
    WindowEngine::Scope scope(engine_);
    try {
      if (!machineName.trimmed().isEmpty())
        FRB::mainSetLocalOption("mv_device_name", machineName.trimmed());
      FRB::mainSetLocalOption("mv_onboarding_seen", "Y");
    } catch (const std::exception&) {
    }
  }
  onboarded_ = true;
  active_ = MvNavItem::home;
  showActive();
  const QString id = connectTo.trimmed();
  if (id.isEmpty()) return;
  QPointer<MvMainWindowShell> shell = shell_;
  QTimer::singleShot(0, this, [shell, id] {
    if (shell) PeerActions::connect(shell, id);
  });
}

// ---------------------------------------------------------------- page factories

namespace {
QMap<MvNavItem, MvNavPageFactory>& factories() {
  static QMap<MvNavItem, MvNavPageFactory> map;
  return map;
}
}  // namespace

void mvSetNavPageFactory(MvNavItem item, MvNavPageFactory factory) {
  factories().insert(item, std::move(factory));
}

MvNavPageFactory mvNavPageFactory(MvNavItem item) { return factories().value(item); }

}  // namespace mirvan
