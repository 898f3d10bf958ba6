// What the file-window benchmarks share: a file-transfer window of a peer on
// the simulated core through the real bindings, shown offscreen, its peer's
// disk in a temporary folder; and how they print measured figures against
// their limits.
#pragma once

#include <dlfcn.h>
#include <time.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/event_pump.h"
#include "desktop/files/file_manager_page.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/window_engine.h"

namespace mirvan::bench {

using Clock = std::chrono::steady_clock;

inline double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the calling thread, in milliseconds: what the UI thread spent
// working, its waits left out.
inline double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}


// One line per goal: the figure, its limit and measured/limit. A goal "at
// most" is met at a ratio up to 1; "at least" from 1 up.
class Report {
 public:
  explicit Report(const char* title) {
    std::printf("machine: %s, %s, %d threads\n", qPrintable(QSysInfo::prettyProductName()),
                qPrintable(QSysInfo::currentCpuArchitecture()), QThread::idealThreadCount());
    std::printf("\n%s\n", title);
    std::printf("%-58s %12s %12s %9s  %s\n", "measurement", "measured", "limit", "ratio", "");
  }
  void atMost(const std::string& what, double measured, double limit, const char* unit) {
    line(what, measured, limit, unit, measured <= limit);
  }
  void atLeast(const std::string& what, double measured, double limit, const char* unit) {
    line(what, measured, limit, unit, measured >= limit);
  }
  void info(const std::string& what, double measured, const char* unit) {
    std::printf("%-58s %9.3f %-2s\n", what.c_str(), measured, unit);
  }

 private:
  void line(const std::string& what, double measured, double limit, const char* unit, bool met) {
    std::printf("%-58s %9.3f %-2s %9.3f %-2s %9.3f  %s\n", what.c_str(), measured, unit, limit,
                unit, limit != 0 ? measured / limit : 0.0, met ? "met" : "MISSED");
    std::fflush(stdout);
  }
};

// The simulated core's test controls, looked up in the loaded library.
struct SimControls {
  void (*drain)() = nullptr;
  void (*scenario)(const char*, const char*) = nullptr;
  bool (*emitSessionEvent)(const char* session, const char* json) = nullptr;

  explicit SimControls(const char* library) {
    void* h = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!h) throw std::runtime_error(::dlerror());
    drain = reinterpret_cast<void (*)()>(::dlsym(h, "mirvan_sim_drain"));
    scenario = reinterpret_cast<void (*)(const char*, const char*)>(
        ::dlsym(h, "mirvan_sim_session_scenario"));
    emitSessionEvent = reinterpret_cast<bool (*)(const char*, const char*)>(
        ::dlsym(h, "mirvan_sim_emit_session_event"));
    if (!drain || !scenario || !emitSessionEvent) throw std::runtime_error("not the simulated core");
  }
};

// A shown file-transfer window of one peer whose disk is `sandbox()`; the
// peer's home is /home/ann.
class FilesWorld {
 public:
  explicit FilesWorld(const char* library, const char* peer = "555000300")
      : sim_(library), peer_(QString::fromLatin1(peer)) {
    if (!config_.isValid() || !sandbox_.isValid()) throw std::runtime_error("no temporary folder");
    qputenv("MIRVAN_SIM_CONFIG_DIR", config_.path().toUtf8());
    QDir(sandbox_.path()).mkpath("home/ann");
    const QString scenario = QStringLiteral(
        R"({"remembered":true,"platform":"Mac OS","files":{"root":"%1","style":"posix","home":"/home/ann"}})")
                                 .arg(sandbox_.path());
    sim_.scenario(peer, scenario.toUtf8().constData());
    engine_ = std::make_unique<WindowEngine>(QString::fromLatin1(library));
    engine_->initBridge();
    scope_ = std::make_unique<WindowEngine::Scope>(engine_.get());
    page_ = std::make_unique<FileManagerPage>(peer_);
    page_->resize(1400, 900);
    page_->show();
    if (!pump([&] {
          FileModel* m = page_->model();
          return m && m->currentDir(true) && m->currentDir(false);
        }))
      throw std::runtime_error("the window did not list both sides");
    sessionKey_ = page_->ffi()->id().toStdString();
  }
  ~FilesWorld() {
    page_.reset();
    sim_.drain();
    QApplication::processEvents();
    scope_.reset();
    engine_.reset();
  }

  FileManagerPage& page() { return *page_; }
  FileModel& model() { return *page_->model(); }
  FFI& ffi() { return *page_->ffi(); }
  QString sandbox() const { return sandbox_.path(); }
  // Posts an event to the session's stream from the calling thread, the way
  // the core's worker does (through the core's own posting thread).
  bool emitEvent(const std::string& json) {
    return sim_.emitSessionEvent(sessionKey_.c_str(), json.c_str());
  }
  // Waits until the core has posted everything queued so far.
  void drain() { sim_.drain(); }
  // Lets the core's queued answers arrive and be handled.
  void settle() {
    sim_.drain();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // Opens a side's folder and waits for its listing.
  bool open(const QString& path, bool isLocal) {
    bool finished = false;
    bool ok = false;
    model().openDirectory(path, isLocal, false, [&](bool r) {
      finished = true;
      ok = r;
    });
    return pump([&] { return finished; }) && ok;
  }

 private:
  SimControls sim_;
  QString peer_;
  std::string sessionKey_;
  QTemporaryDir config_;
  QTemporaryDir sandbox_;
  std::unique_ptr<WindowEngine> engine_;
  std::unique_ptr<WindowEngine::Scope> scope_;
  std::unique_ptr<FileManagerPage> page_;
};

inline void initApp() {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
}

}  // namespace mirvan::bench
