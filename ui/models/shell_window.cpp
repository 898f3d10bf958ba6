#include "models/shell_window.h"

#include <QDebug>
#include <QDir>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>
#include <exception>

#include "common.h"
#include "common/kit_text.h"
#include "common/log_files.h"
#include "common/theme.h"
#include "models/ai/ai_shell_env.h"
#include "models/ai/ai_stores.h"
#include "models/desktop_tab_controller.h"
#include "models/engine_shell_core.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

// The window whose translation the design kit uses. The kit's hook is one per
// process and every window translates the same way, so when this window closes
// another open one lends its own: the pages left open keep their texts.
QPointer<ShellWindow> gKitTranslatorOwner;

QList<ShellWindow*>& liveShells() {
  static QList<ShellWindow*> shells;
  return shells;
}

}  // namespace

ShellWindow* ShellWindow::ofCurrentEngine() {
  ShellWindow* shell = current();
  return shell && shell->core().isCurrent() ? shell : nullptr;
}

ShellWindow* ShellWindow::current() {
  ShellWindow* fallback = nullptr;
  for (ShellWindow* shell : liveShells()) {
    if (shell->core_->isCurrent()) return shell;
    if (shell->windowId_ <= 0 && !fallback) fallback = shell;
  }
  return fallback;
}

void ShellWindow::openRemoteDesktop(const QString& peerId) {
  if (!mvIsWellFormedPeerId(peerId)) {
    qDebug().noquote() << "ignoring malformed peer ID: " + peerId;
    return;
  }
  manager_.newRemoteDesktop(mvCompactPeerId(peerId), [](const OpenResult& result) {
    if (!result.ok) qDebug().noquote() << "opening the remote window failed: " + result.error;
  });
}

ShellWindow::ShellWindow(WindowHost& host, int windowId, std::unique_ptr<ShellCore> core,
                         Options options, QObject* parent)
    : QObject(parent),
      host_(host),
      windowId_(windowId),
      core_(std::move(core)),
      options_(std::move(options)),
      manager_(host, [this] { return state_.windowId() > 0 ? state_.windowId() : 0; }) {
  if (!options_.delay) options_.delay = mvQtDelay();
  if (windowId_ > 0) state_.setWindowId(windowId_);
  manager_.setTitleTranslator([this](const QString& title) { return translate(title); });
  liveShells().append(this);
  // The window's engine reaches the process's other windows (and their sessions)
  // through this window's manager.
  if (WindowEngine* engine = mvEngineOf(*core_))
    engine->services().put(
        std::shared_ptr<MirvanMultiWindowManager>(&manager_, [](MirvanMultiWindowManager*) {}));
  QPointer<WindowHost> hostGuard(&host_);
  state_.setApply([hostGuard, this](bool on) {
    if (hostGuard) hostGuard->setFullScreen(windowId_ < 0 ? 0 : windowId_, on);
  });
}

ShellWindow::~ShellWindow() {
  liveShells().removeAll(this);
  if (WindowEngine* engine = mvEngineOf(*core_))
    engine->services().remove<MirvanMultiWindowManager>();
  // The cloud client and the secret store talk to the core; they go before it.
  delete cloudlink_.data();
  aiStores_.reset();
  delete secureStore_;
  secureStore_ = nullptr;
  if (gKitTranslatorOwner == this) {
    ShellWindow* heir = nullptr;
    for (ShellWindow* shell : liveShells()) {
      if (shell->translatesKit_) heir = shell;
    }
    if (heir) {
      heir->lendKitTranslation();
    } else {
      gKitTranslatorOwner = nullptr;
      kit::mvSetKitTranslator({});
    }
  }
}

void ShellWindow::lendKitTranslation() {
  translatesKit_ = true;
  gKitTranslatorOwner = this;
  QPointer<ShellWindow> self(this);
  kit::mvSetKitTranslator(
      [self](const QString& text) { return self ? self->translate(text) : text; });
}

void ShellWindow::initEnv(const QString& appKind, bool migrateSecrets,
                          std::shared_ptr<BootLog> bootLog,
                          std::function<void(const QString& error)> done) {
  auto step = [bootLog](const QString& text) {
    if (bootLog) bootLog->step(text);
  };
  auto scope = core_->enter();
  try {
    QString prefs = options_.preferencesPath;
    if (prefs.isEmpty()) {
      prefs = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
              QStringLiteral("/preferences.ini");
    }
    preferences_ = std::make_unique<QSettings>(prefs, QSettings::IniFormat);
    step(QStringLiteral("initEnv: SettingsStore"));
    core_->initPlatform(appKind);
    step(QStringLiteral("initEnv: platformFFI.init"));
    core_->initGlobalFFI();
    step(QStringLiteral("initEnv: initGlobalFFI"));
    initCloudlink();
    step(QStringLiteral("initEnv: initCloudlink"));
    ShellCore* core = core_.get();
    LegacySecretCopies legacy{
        [core](const QString& key) { return core->mainGetLocalOption(key); },
        [core](const QString& key, const QString& value) { core->mainSetLocalOption(key, value); }};
    secureStore_ = new MvSecureStore(options_.keychain ? options_.keychain() : mvSystemKeychain(),
                                     legacy, this);
    aiStores_ = MvAiStores::create(mvShellAiEnv(this));
    if (WindowEngine* engine = mvEngineOf(*core_)) engine->services().put(aiStores_);
  } catch (const std::exception& e) {
    if (done) done(exceptionText(e));
    return;
  }
  QPointer<ShellWindow> self(this);
  auto finish = [self, step, done] {
    if (!self) return;
    step(QStringLiteral("initEnv: secure-store"));
    try {
      self->registerEventHandlers();
    } catch (const std::exception& e) {
      if (done) done(exceptionText(e));
      return;
    }
    if (done) done(QString());
  };
  // The keychain answers in its own time (each read is a round trip to the
  // system's secret service): the window is built without waiting for it, and
  // what needs a secret waits for the store to be ready (whenReady). `done`
  // still comes on a later turn, so the splash is out first.
  if (migrateSecrets) {
    if (!secretsHeld_) secureStore_->migrateAll();
    QTimer::singleShot(0, this, finish);
  } else {
    secretsHeld_ = false;
    secureStore_->markReady();
    finish();
  }
}

void ShellWindow::startSecrets() {
  if (!secretsHeld_) return;
  secretsHeld_ = false;
  if (secureStore_) secureStore_->migrateAll();
}

void ShellWindow::initCloudlink() {
  if (cloudlink_) cloudlink_->retire();
  ShellCore* core = core_.get();
  cloudlink_ = new CloudClient(
      core->mainGetAccessToken(), [core] { return core->configGetRootsDer(); }, this);
  QPointer<CloudClient> client(cloudlink_);
  client->refreshSiteUrl(
      [core, client](std::function<void(QString)> answer) {
        core->mainGetSiteUrl(client, std::move(answer));
      },
      options_.delay);
}

QMap<QString, QString> ShellWindow::httpHeaders() const {
  auto scope = core_->enter();
  return httpHeadersForToken(core_->mainGetAccessToken());
}

void ShellWindow::siteUrl(QObject* owner, std::function<void(QString)> done) const {
  auto scope = core_->enter();
  core_->mainGetSiteUrl(owner, std::move(done));
}

bool ShellWindow::optionBool(const QString& key) const {
  auto scope = core_->enter();
  return optionToBool(key, core_->mainGetOption(key));
}

QString ShellWindow::translate(const QString& text) const {
  ShellCore* core = core_.get();
  return mvTranslate(
      text, [core](const QString& t, const QString& locale) { return core->translate(t, locale); });
}

void ShellWindow::registerEventHandlers() {
  core_->registerEventHandler(
      QStringLiteral("theme"), QStringLiteral("theme"), [](const QJsonObject& event) {
        const QJsonValue dark = event.value(QStringLiteral("dark"));
        if (dark.isUndefined() || dark.isNull()) return;
        kit::MyTheme::changeDarkMode(kit::MyTheme::modeFromEvent(dark.toString()));
      });
  QPointer<ShellWindow> self(this);
  core_->registerEventHandler(QStringLiteral("language"), QStringLiteral("language"),
                              [self](const QJsonObject&) {
                                if (self) self->reloadAllWindows();
                              });
  lendKitTranslation();
}

void ShellWindow::checkArguments() {
  const std::optional<QString> value = connectArgFrom(bootArgs_);
  if (!value) {
    if (bootArgs_.contains(QStringLiteral("--connect"))) {
      qDebug() << "--connect without a peer ID: nothing to open";
    }
    return;
  }
  const ConnectTarget target = connectTargetFor(*value);
  if (target.kind != ConnectTarget::Kind::kPeer) {
    qDebug().noquote() << target.reason;
    return;
  }
  QPointer<ShellWindow> self(this);
  const QString raw = *value;
  manager_.newRemoteDesktop(target.peerId, [self, raw](const OpenResult& result) {
    if (!self) return;
    if (!result.ok) {
      qDebug().noquote() << "--connect: opening the remote window failed: " + result.error;
      return;
    }
    const qsizetype at = self->bootArgs_.indexOf(QStringLiteral("--connect"));
    if (at >= 0 && self->bootArgs_.value(at + 1) == raw) self->bootArgs_.remove(at, 2);
  });
}

void ShellWindow::parseMirvanUri(const QString& uri) {
  const ConnectTarget target = linkTargetFor(uri);
  if (target.kind == ConnectTarget::Kind::kInvalid) {
    qDebug().noquote() << target.reason;
    return;
  }
  qDebug().noquote() << "uni links called: " + uri;
  if (target.kind != ConnectTarget::Kind::kPeer) return;
  QPointer<ShellWindow> self(this);
  const QString peer = target.peerId;
  QTimer::singleShot(0, this, [self, peer] {
    if (self) self->openRemoteDesktop(peer);
  });
}

void ShellWindow::closeConnection(const std::optional<QString>& id) {
  if (WindowEngine* engine = mvEngineOf(*core_)) {
    if (auto* tabs = engine->services().get<DesktopTabController>()) {
      tabs->closeBy(id);
      return;
    }
  }
  if (windowId_ <= 0) return;
  // The session ends through this window's engine, whoever asks.
  auto scope = core_->enter();
  const int windowId = windowId_;
  QPointer<WindowHost> host(&host_);
  closeSessionWindow(
      host_, windowId, session_,
      [host, windowId] {
        if (host)
          host->invokeMethod(0, QStringLiteral("hide"), QJsonObject{{"id", windowId}}, {});
      },
      options_.delay);
}

void ShellWindow::reloadCurrentWindow() {
  qDebug().noquote() << QStringLiteral("=====Global State Rebuild (win-%1)=====")
                            .arg(windowId_ > 0 ? QString::number(windowId_)
                                               : QStringLiteral("main"));
  emit rebuildRequested();
  if (QWidget* w = host_.window(windowId_ < 0 ? 0 : windowId_)) w->update();
}

void ShellWindow::reloadAllWindows() {
  reloadCurrentWindow();
  for (int id : host_.subWindowIds()) {
    if (id == windowId_) continue;
    host_.invokeMethod(id, QStringLiteral("rebuild"), QJsonValue(), {});
  }
}

}  // namespace mirvan
