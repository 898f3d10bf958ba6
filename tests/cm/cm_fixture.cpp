#include "cm_fixture.h"

#include <dlfcn.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <cstdlib>

#include "generated/frb.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/server_model.h"
#include "shell/cm_page_registration.h"

namespace mirvan::testing {

namespace {
template <class F>
void bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr) throw std::runtime_error(std::string("missing ") + name);
}

std::string take(char* raw) {
  std::string out(raw ? raw : "");
  std::free(raw);
  return out;
}
}  // namespace

CmSim& cmSim() {
  static CmSim* s = [] {
    auto* out = new CmSim;
    void* h = ::dlopen(qgetenv("MIRVAN_CORE_LIB").constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(std::string("cannot open the core: ") + ::dlerror());
    bind(h, out->reset, "mirvan_sim_reset");
    bind(h, out->drain, "mirvan_sim_drain");
    bind(h, out->set, "mirvan_sim_set");
    bind(h, out->play, "mirvan_sim_controllers_play");
    bind(h, out->callCount, "mirvan_sim_call_count");
    bind(h, out->lastArgsRaw, "mirvan_sim_last_args");
    bind(h, out->historyRaw, "mirvan_sim_call_history");
    bind(h, out->emitGlobal, "mirvan_sim_emit_global_event");
    bind(h, out->failCall, "mirvan_sim_fail_call");
    return out;
  }();
  return *s;
}

std::string CmSim::lastArgs(const char* fn) const { return take(lastArgsRaw(fn)); }
std::string CmSim::history(const char* fn) const { return take(historyRaw(fn)); }

void CmEngineTest::SetUp() {
  ensureGuiApp();
  ASSERT_TRUE(config_.isValid());
  ASSERT_TRUE(state_.isValid());
  ASSERT_TRUE(QDir().mkpath(stateDir()));
  qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
  qputenv("XDG_STATE_HOME", state_.path().toUtf8());
  qunsetenv("MIRVAN_SIM_SCENARIO");
  cmSim().reset();
  registerConnectionManagerPage();
  engine_ = std::make_unique<WindowEngine>(QString::fromLocal8Bit(qgetenv("MIRVAN_CORE_LIB")));
  engine_->setTimers(&clock_);
  engine_->initBridge();
  scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  engine_->platformFFI().init("main");
  auto global = std::make_shared<FFI>();
  engine_->adopt(global.get());
  engine_->setGlobalSession(global);
}

void CmEngineTest::TearDown() {
  cmSim().drain();
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
  scope_.reset();
  engine_.reset();
  for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

void CmEngineTest::settle() {
  cmSim().drain();
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
  // What went with deleteLater from the test's own calls (no event loop runs here).
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CmEngineTest::play(const std::string& json) {
  ASSERT_TRUE(cmSim().play(json.c_str())) << json;
  settle();
}

void CmEngineTest::advance(qint64 ms) {
  clock_.advance(ms);
  settle();
}

QString CmEngineTest::localOption(const QString& key) const { return FRB::mainGetLocalOption(key); }

FFI& CmEngineTest::global() { return *engine_->globalSessionAs<FFI>(); }
ServerModel& CmEngineTest::model() { return *mvServerModelOf(global()); }
ChatModel& CmEngineTest::chat() { return *mvChatModelOf(global()); }

std::string arrive(int id, const std::string& name, const std::string& peer,
                   const std::string& extra) {
  return R"({"step":"arrive","id":)" + std::to_string(id) + R"(,"name":")" + name +
         R"(","peer_id":")" + peer + "\"" + (extra.empty() ? "" : "," + extra) + "}";
}

std::string step(const std::string& kind, int id, const std::string& extra) {
  return R"({"step":")" + kind + R"(","id":)" + std::to_string(id) +
         (extra.empty() ? "" : "," + extra) + "}";
}

}  // namespace mirvan::testing
