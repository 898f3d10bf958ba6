// One window engine over the simulated core, with a private options folder, and
// the simulated core's test controls.
#pragma once

#include <dlfcn.h>

#include <QTemporaryDir>
#include <cstdlib>
#include <memory>
#include <string>

#include "models/window_engine.h"

namespace mirvan::testing {

class SimEngine {
 public:
  SimEngine() {
    qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
    qunsetenv("MIRVAN_SIM_SCENARIO");
    const QByteArray lib = qgetenv("MIRVAN_CORE_LIB");
    handle_ = dlopen(lib.constData(), RTLD_NOW | RTLD_GLOBAL);
    bind(reset_, "mirvan_sim_reset");
    bind(set_, "mirvan_sim_set");
    bind(resultCode_, "mirvan_sim_set_result_code");
    bind(failCall_, "mirvan_sim_fail_call");
    bind(callCount_, "mirvan_sim_call_count");
    reset_();
    engine_ = std::make_unique<WindowEngine>(QString::fromUtf8(lib));
    engine_->initBridge();
    scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  }
  ~SimEngine() {
    scope_.reset();
    engine_.reset();
    if (handle_) dlclose(handle_);
  }

  WindowEngine* engine() const { return engine_.get(); }
  bool set(const char* key, const char* json) { return set_(key, json); }
  void setResultCode(const char* fn, const char* code) { resultCode_(fn, code); }
  void failCall(const char* fn) { failCall_(fn, 1, "simulated failure"); }
  int64_t callCount(const char* fn) { return callCount_(fn); }

 private:
  template <class F>
  void bind(F& fn, const char* name) {
    fn = handle_ ? reinterpret_cast<F>(dlsym(handle_, name)) : nullptr;
    if (!fn) std::abort();
  }

  QTemporaryDir config_;
  void* handle_ = nullptr;
  void (*reset_)() = nullptr;
  bool (*set_)(const char*, const char*) = nullptr;
  void (*resultCode_)(const char*, const char*) = nullptr;
  void (*failCall_)(const char*, int32_t, const char*) = nullptr;
  int64_t (*callCount_)(const char*) = nullptr;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
};

}  // namespace mirvan::testing
