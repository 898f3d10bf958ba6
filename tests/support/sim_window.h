// A window engine over the simulated core, as a test's window: a private config
// folder for the core, the core's test state reset first, and its queued work
// drained before the engine ends. The core library is the one MIRVAN_CORE_LIB names.
#pragma once

#include <QCoreApplication>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

#include "models/window_engine.h"
#include "sim_controls.h"

namespace mirvan::testing {

class SimWindow {
 public:
  SimWindow() {
    if (!config_.isValid()) throw std::runtime_error("no temporary folder");
    qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
    qunsetenv("MIRVAN_SIM_SCENARIO");
    qunsetenv("MIRVAN_SIM_SESSIONS");
    sim().reset();
    engine_ = std::make_unique<WindowEngine>(QString::fromLocal8Bit(qgetenv("MIRVAN_CORE_LIB")));
    engine_->initBridge();
    scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
  }
  ~SimWindow() {
    sim().drain();
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    scope_.reset();
    engine_.reset();
  }
  SimWindow(const SimWindow&) = delete;
  SimWindow& operator=(const SimWindow&) = delete;

  WindowEngine* engine() const { return engine_.get(); }
  // The core's config folder, which the test may use for files of its own.
  QString folder() const { return config_.path(); }

 private:
  QTemporaryDir config_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
};

}  // namespace mirvan::testing
