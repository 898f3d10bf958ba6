#include "models/engine_shell_core.h"

#include <QJsonObject>

#include "generated/frb.h"
#include "models/core_loader.h"
#include "models/ffi.h"
#include "models/window_engine.h"

namespace mirvan {

namespace {

QByteArray toBytes(const QByteArray& b) { return b; }
template <class Seq>
QByteArray toBytes(const Seq& seq) {
  QByteArray out;
  out.reserve(static_cast<qsizetype>(seq.size()));
  for (auto byte : seq) out.append(static_cast<char>(byte));
  return out;
}

class EngineShellCore : public ShellCore {
 public:
  explicit EngineShellCore(const QString& libraryPath)
      : engine_(std::make_unique<WindowEngine>(libraryPath)) {
    engine_->initBridge();
  }

  WindowEngine& engine() { return *engine_; }

  std::shared_ptr<void> enter() override {
    return std::make_shared<WindowEngine::Scope>(engine_.get());
  }
  void adopt(QObject* root) override { engine_->adopt(root); }
  bool isCurrent() const override { return WindowEngine::current() == engine_.get(); }

  void initPlatform(const QString& appKind) override {
    WindowEngine::Scope scope(engine_.get());
    engine_->platformFFI().init(appKind);
  }

  void initGlobalFFI() override {
    WindowEngine::Scope scope(engine_.get());
    qDebug("_globalFFI init");
    auto session = std::make_shared<FFI>();
    // Its models find their window (dialogs, timers) through it.
    engine_->adopt(session.get());
    qDebug("_globalFFI init end");
    engine_->setGlobalSession(session);
  }

  QString translate(const QString& text, const QString& locale) override {
    return engine_->platformFFI().translate(text, locale);
  }

  QString mainGetOption(const QString& key) override {
    WindowEngine::Scope scope(engine_.get());
    return FRB::mainGetOption(key);
  }
  QString mainGetLocalOption(const QString& key) override {
    WindowEngine::Scope scope(engine_.get());
    return FRB::mainGetLocalOption(key);
  }
  void mainSetLocalOption(const QString& key, const QString& value) override {
    WindowEngine::Scope scope(engine_.get());
    FRB::mainSetLocalOption(key, value);  // asynchronous; its failure is of no use here
  }
  void mainSetLocalOptionThen(const QString& key, const QString& value, QObject* owner,
                              std::function<void(QString)> done) override {
    WindowEngine::Scope scope(engine_.get());
    FRB::mainSetLocalOption(key, value)
        .then(owner, [done] { done(QString()); },
              [done](const core::CoreFailure& f) { done(f.text()); });
  }
  QString mainGetAccessToken() override {
    WindowEngine::Scope scope(engine_.get());
    return FRB::mainGetAccessToken();
  }
  void mainGetSiteUrl(QObject* owner, std::function<void(QString)> done) override {
    WindowEngine::Scope scope(engine_.get());
    FRB::mainGetSiteUrl().then(owner, [done](const QString& url) { done(url); });
  }
  std::vector<QByteArray> configGetRootsDer() override {
    WindowEngine::Scope scope(engine_.get());
    std::vector<QByteArray> out;
    for (const auto& der : FRB::configGetRootsDer()) out.push_back(toBytes(der));
    return out;
  }
  bool mainIsQuickMode() override {
    WindowEngine::Scope scope(engine_.get());
    return FRB::mainIsQuickMode();
  }
  QString mainGetMyId() override {
    WindowEngine::Scope scope(engine_.get());
    return FRB::mainGetMyId();
  }
  bool registerEventHandler(const QString& event, const QString& handlerName,
                            std::function<void(const QJsonObject&)> handler) override {
    return engine_->platformFFI().registerEventHandler(event, handlerName, std::move(handler)) != 0;
  }

 private:
  std::unique_ptr<WindowEngine> engine_;
};

}  // namespace

ShellCoreFactory mvEngineShellCoreFactory(const QStringList& launchArgs) {
  const QString path = mvCoreLibraryPath(launchArgs);
  return [path]() -> std::unique_ptr<ShellCore> { return std::make_unique<EngineShellCore>(path); };
}

WindowEngine* mvEngineOf(ShellCore& core) {
  auto* engineCore = dynamic_cast<EngineShellCore*>(&core);
  return engineCore ? &engineCore->engine() : nullptr;
}

}  // namespace mirvan
