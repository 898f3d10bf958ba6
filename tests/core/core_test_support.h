// Shared pieces of the core tests: the Qt application, the simulated core's
// test controls, and a fixture with one initialised engine.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <string>

#include "models/window_engine.h"
#include "pump_until.h"

namespace mirvan::test {

QCoreApplication& app();
QString coreLibraryPath();

// The simulated core's mirvan_sim_* exports.
struct Sim {
  void (*reset)();
  bool (*setIdentity)(const char*, const char*);
  void (*setResultCode)(const char*, const char*);
  void (*failCall)(const char*, int32_t, const char*);
  void (*delayCall)(const char*, int32_t);
  void (*setContentHashDelta)(int32_t);
  int32_t (*emitGlobalEvent)(const char*, const char*);
  int32_t (*endGlobalStreams)(const char*);
  bool (*emitSessionEvent)(const char*, const char*);
  bool (*emitFrameNotice)(const char*, int64_t);
  void (*endSessionStream)(const char*);
  void (*useDefaultSessionBackend)(bool);
  void (*postText)(int64_t, int32_t, const char*);
  bool (*set)(const char*, const char*);
  void (*setTranslation)(const char*, const char*, const char*);
  int64_t (*callCount)(const char*);
  char* (*lastArgsRaw)(const char*);
  char* (*optionsPathRaw)();
  void (*drain)();

  std::string lastArgs(const char* fn) const;
  std::string optionsPath() const;
};
Sim& sim();

// The core answers from its own thread, so results need a few turns of the event loop.
using mirvan::testing::pumpUntil;
// Waits until the core has posted everything queued, then runs the deliveries.
void settle();

// One engine over the simulated core, with a private options folder.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  WindowEngine& engine() { return *engine_; }

  QTemporaryDir configDir_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
};

}  // namespace mirvan::test
