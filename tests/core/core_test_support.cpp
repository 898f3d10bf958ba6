#include "core_test_support.h"

#include <dlfcn.h>

#include <cstdlib>

namespace mirvan::test {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "core_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* a = new QCoreApplication(argc, argv);
  return *a;
}

QString coreLibraryPath() { return qEnvironmentVariable("MIRVAN_CORE_LIB"); }

namespace {
template <class F>
void bind(void* handle, F& slot, const char* name) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (slot == nullptr) throw std::runtime_error(std::string("missing ") + name);
}
}  // namespace

Sim& sim() {
  static Sim* s = [] {
    auto* out = new Sim{};
    void* h = ::dlopen(coreLibraryPath().toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) throw std::runtime_error(std::string("cannot open the core: ") + ::dlerror());
    bind(h, out->reset, "mirvan_sim_reset");
    bind(h, out->setIdentity, "mirvan_sim_set_identity");
    bind(h, out->setResultCode, "mirvan_sim_set_result_code");
    bind(h, out->failCall, "mirvan_sim_fail_call");
    bind(h, out->delayCall, "mirvan_sim_delay_call");
    bind(h, out->setContentHashDelta, "mirvan_sim_set_content_hash_delta");
    bind(h, out->emitGlobalEvent, "mirvan_sim_emit_global_event");
    bind(h, out->endGlobalStreams, "mirvan_sim_end_global_streams");
    bind(h, out->emitSessionEvent, "mirvan_sim_emit_session_event");
    bind(h, out->emitFrameNotice, "mirvan_sim_emit_frame_notice");
    bind(h, out->endSessionStream, "mirvan_sim_end_session_stream");
    bind(h, out->useDefaultSessionBackend, "mirvan_sim_use_default_session_backend");
    bind(h, out->postText, "mirvan_sim_post_text");
    bind(h, out->set, "mirvan_sim_set");
    bind(h, out->setTranslation, "mirvan_sim_set_translation");
    bind(h, out->callCount, "mirvan_sim_call_count");
    bind(h, out->lastArgsRaw, "mirvan_sim_last_args");
    bind(h, out->optionsPathRaw, "mirvan_sim_options_path");
    bind(h, out->drain, "mirvan_sim_drain");
    return out;
  }();
  return *s;
}

std::string Sim::lastArgs(const char* fn) const {
  char* raw = lastArgsRaw(fn);
  std::string out(raw);
  std::free(raw);
  return out;
}

std::string Sim::optionsPath() const {
  char* raw = optionsPathRaw();
  std::string out(raw);
  std::free(raw);
  return out;
}

void settle() {
  sim().drain();
  // Deliveries take a queued turn, continuations another; a few rounds run both.
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void EngineTest::SetUp() {
  app();
  ASSERT_TRUE(configDir_.isValid());
  qputenv("MIRVAN_SIM_CONFIG_DIR", configDir_.path().toUtf8());
  qunsetenv("MIRVAN_SIM_SCENARIO");
  sim().reset();
  engine_ = std::make_unique<WindowEngine>(coreLibraryPath());
  engine_->initBridge();
  scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
}

void EngineTest::TearDown() {
  settle();
  scope_.reset();
  engine_.reset();
  settle();
}

}  // namespace mirvan::test
