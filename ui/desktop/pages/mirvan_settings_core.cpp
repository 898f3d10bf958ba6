// The settings page's core calls through a window engine's bindings. Answers
// may arrive outside any event of the window, so every call enters the engine.
#include <QPointer>
#include <QTimer>

#include "desktop/pages/mirvan_settings.h"
#include "generated/frb.h"
#include "models/engine_call.h"
#include "models/window_engine.h"

namespace mirvan {
namespace {

template <class Call>
void textCall(WindowEngine* engine, QObject* owner, Call call, MvSettingsCore::Text done) {
  mvEngineTextCall(engine, owner, call, done, std::optional<QString>());
}

class EngineSettingsCore : public MvSettingsCore {
 public:
  explicit EngineSettingsCore(WindowEngine* engine) : engine_(engine) {}

  QString option(const QString& key) override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetOption(key);
  }
  void setOption(const QString& key, const QString& value) override {
    try {
      WindowEngine::Scope scope(engine_);
      FRB::mainSetOption(key, value);
    } catch (const std::exception&) {
    }
  }
  QString localOption(const QString& key) override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetLocalOption(key);
  }
  void setLocalOption(const QString& key, const QString& value) override {
    try {
      WindowEngine::Scope scope(engine_);
      FRB::mainSetLocalOption(key, value);
    } catch (const std::exception&) {
    }
  }
  void setOptionChecked(const QString& key, const QString& value, QObject* owner,
                        MvCheckedAnswer done) override {
    checked(owner, done, [key, value] { return FRB::mainSetOptionChecked(key, value); });
  }
  void setOptionsChecked(const QStringList& keys, const QStringList& values, QObject* owner,
                         MvCheckedAnswer done) override {
    checked(owner, done, [keys, values] { return FRB::mainSetOptionsChecked(keys, values); });
  }
  QString myId() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetMyId();
  }
  QString uuid() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainGetUuid();
  }
  void version(QObject* owner, Text done) override {
    textCall(
        engine_, owner, [] { return FRB::mainGetVersion(); }, std::move(done));
  }
  void updateTemporaryPassword() override {
    try {
      WindowEngine::Scope scope(engine_);
      FRB::mainUpdateTemporaryPassword();
    } catch (const std::exception&) {
    }
  }
  bool autoDownload() override {
    WindowEngine::Scope scope(engine_);
    return FRB::updaterGetAutoDownload();
  }
  void setAutoDownload(bool on) override {
    try {
      WindowEngine::Scope scope(engine_);
      FRB::updaterSetAutoDownload(on);
    } catch (const std::exception&) {
    }
  }
  QString fleetStatus() override {
    WindowEngine::Scope scope(engine_);
    return FRB::mainFleetStatus();
  }
  void fleetLeave(QObject* owner, Text done) override {
    textCall(
        engine_, owner, [] { return FRB::mainFleetLeave(); }, std::move(done));
  }
  void tfaState(QObject* owner, Text done) override {
    textCall(
        engine_, owner, [] { return FRB::mainTfaState(); }, std::move(done));
  }
  void tfaCanChange(QObject* owner, Text done) override {
    textCall(
        engine_, owner, [] { return FRB::mainTfaCanChange(); }, std::move(done));
  }

 private:
  template <class Call>
  void checked(QObject* owner, MvCheckedAnswer done, Call call) {
    auto failed = [done](const QString& error) { done(MvCheckedResult{QString(), error}); };
    try {
      WindowEngine::Scope scope(engine_);
      call().then(
          owner,
          [done](const QString& code) {
            done(MvCheckedResult{code, {}});
          },
          [failed](const core::CoreFailure& f) { failed(f.text()); });
    } catch (const std::exception& e) {
      QPointer<QObject> guard(owner);
      const QString error = QString::fromUtf8(e.what());
      QTimer::singleShot(0, [guard, failed, error] {
        if (guard) failed(error);
      });
    }
  }

  QPointer<WindowEngine> engine_;
};

}  // namespace

std::shared_ptr<MvSettingsCore> mvSettingsCoreFor(WindowEngine* engine) {
  return std::make_shared<EngineSettingsCore>(engine);
}

}  // namespace mirvan
