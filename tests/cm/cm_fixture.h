// One connection-manager engine over the simulated core, on a manual clock,
// with a private options folder and a private state directory, and the
// simulated core's controller controls.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "common/mv_timers.h"
#include "models/window_engine.h"
#include "pump_until.h"
#include "qt_test_app.h"

namespace mirvan {
class FFI;
class ServerModel;
class ChatModel;
}  // namespace mirvan

namespace mirvan::testing {

// The simulated core's mirvan_sim_* exports the connection-manager tests use.
struct CmSim {
  void (*reset)() = nullptr;
  void (*drain)() = nullptr;
  bool (*set)(const char*, const char*) = nullptr;
  bool (*play)(const char*) = nullptr;
  int64_t (*callCount)(const char*) = nullptr;
  char* (*lastArgsRaw)(const char*) = nullptr;
  char* (*historyRaw)(const char*) = nullptr;
  int32_t (*emitGlobal)(const char*, const char*) = nullptr;
  void (*failCall)(const char*, int32_t, const char*) = nullptr;

  std::string lastArgs(const char* fn) const;
  std::string history(const char* fn) const;
};
CmSim& cmSim();

class CmEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the queued core answers and their continuations.
  void settle();
  // Plays controller steps at once and lets their events arrive.
  void play(const std::string& json);
  // Moves the window's clock and lets what it started finish.
  void advance(qint64 ms);
  // The state directory the App and the daemon share (made here; the App never makes it).
  QString stateDir() const { return state_.path() + "/Mirvan"; }
  // The local option as the simulated core stores it.
  QString localOption(const QString& key) const;

  WindowEngine& engine() { return *engine_; }
  FFI& global();
  ServerModel& model();
  ChatModel& chat();

  kit::ManualTimerSource clock_;
  QTemporaryDir config_;
  QTemporaryDir state_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
};

// An "arrive" step of a controller: id, name and peer ID, plus extra JSON keys.
std::string arrive(int id, const std::string& name, const std::string& peer,
                   const std::string& extra = {});
std::string step(const std::string& kind, int id, const std::string& extra = {});

}  // namespace mirvan::testing
