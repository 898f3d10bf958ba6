// The file tests' world: the simulated core's controls, a window engine on
// it, a temporary peer disk (sandbox) and local folder, and a file-transfer
// session or window of a peer whose disk is the sandbox.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "common/mv_timers.h"
#include "desktop/files/file_manager_page.h"
#include "desktop/mv_session_dialogs.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/window_engine.h"
#include "manual_session_clock.h"
#include "pump_until.h"
#include "sim_controls.h"

namespace mirvan::testing {

inline void ensureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "files_test";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
}

inline QByteArray pattern(int size, int seed) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 31 + seed) & 0xFF);
  return b;
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensureApp();
    ASSERT_TRUE(config.isValid() && sandbox.isValid() && local.isValid());
    qputenv("MIRVAN_SIM_CONFIG_DIR", config.path().toUtf8());
    qunsetenv("MIRVAN_SIM_SCENARIO");
    qunsetenv("MIRVAN_SIM_SESSIONS");
    sim().reset();
    engine = std::make_unique<WindowEngine>(QString::fromLocal8Bit(qgetenv("MIRVAN_CORE_LIB")));
    engine->initBridge();
    scope = std::make_unique<WindowEngine::Scope>(engine.get());
    mvInstallFileModel();
    // The App's own dialog services (dismissals, loading notices), as its
    // start-up installs them: a dismissal closes real dialogs.
    registerKitSessionServices();
    // The session clock (the dismissal 300 ms after the peer's information
    // among its tasks) moves when a test says so.
    savedSchedule = sessionServices().schedule;
    savedNow = sessionServices().now;
    sessionClock.install();
    FileDialogs& d = fileDialogs();
    d.confirmOverwrite = [this](FFI&, const QString& path, bool* forAll,
                                std::function<void(DialogAnswer)> done) {
      questions << path;
      *forAll = overwriteForAll;
      done(overwriteAnswer);
    };
    d.confirmRemove = [this](FFI&, const QString&, const QString& content, bool*,
                             std::function<void(DialogAnswer)> done) {
      questions << content;
      done(DialogAnswer::yes);
    };
    d.toast = [this](FFI&, const QString& text) { toasts << text; };
    d.tell = [this](FFI&, const QString& title, const QString& text) {
      told << title + ": " + text;
    };
  }
  void TearDown() override {
    page.reset();
    if (ffi) ffi->close();
    ffi.reset();
    sim().drain();
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    fileDialogs() = {};
    sessionServices().schedule = savedSchedule;
    sessionServices().now = savedNow;
    scope.reset();
    engine.reset();
  }

  // The peer's disk is `sandbox`, its home /home/ann (C:\Users\ann on Windows)
  // with a Desktop folder.
  void peerScenario(const char* peer, const char* style = "posix") {
    const bool windows = QString::fromLatin1(style) == "windows";
    const QString home = windows ? "C:\\Users\\ann" : "/home/ann";
    const QString scenario =
        QStringLiteral(
            R"({"remembered":true,"platform":"%4","files":{"root":"%1","style":"%2","home":"%3"}})")
            .arg(sandbox.path(), QString::fromLatin1(style), QString(home).replace("\\", "\\\\"),
                 windows ? "Windows" : "Mac OS");
    sim().scenario(peer, scenario.toUtf8().constData());
    QDir(sandbox.path()).mkpath(windows ? "C/Users/ann/Desktop" : "home/ann/Desktop");
    QDir(sandbox.path()).mkpath("D");
  }

  // A file-transfer session with the peer's disk in `sandbox`.
  FileModel& start(const char* peer, const char* style = "posix") {
    peerScenario(peer, style);
    return session(peer, true);
  }

  // A session of the peer as its scenario stands: a file-transfer session,
  // or a remote-control one (whose file model takes drops onto the screen).
  FileModel& session(const char* peer, bool fileTransfer) {
    ffi = std::make_unique<FFI>();
    ffi->start(peer, fileTransfer);
    FileModel* m = mvFileModelOf(*ffi);
    EXPECT_NE(m, nullptr);
    m->setTimerSource(&clock);
    EXPECT_TRUE(pumpUntil([&] { return ffi->ffiModel().peerInfoReceived(); }));
    return *m;
  }

  // A shown file-transfer window of the peer, both sides listed: the local
  // side at `local`, the peer at its home.
  FileManagerPage& startPage(const char* peer, const char* style = "posix") {
    peerScenario(peer, style);
    page = std::make_unique<FileManagerPage>(QString::fromLatin1(peer));
    // The page is the window: its dialogs show over it, as over the App's.
    engine->adopt(page.get());
    page->model()->setTimerSource(&patientTimers);
    page->resize(1200, 800);
    page->show();
    FileModel& m = *page->model();
    EXPECT_TRUE(pumpUntil([&] { return m.currentDir(false) && m.currentDir(true); }));
    EXPECT_TRUE(open(m, local.path(), true));
    // As a user finds the window a moment later: the session's own tasks
    // after the peer's information have run (it dismisses every dialog).
    sessionClock.advance(300);
    return *page;
  }

  FileDirectoryPtr open(FileModel& m, const QString& path, bool isLocal) {
    bool finished = false;
    bool ok = false;
    m.openDirectory(path, isLocal, false, [&](bool r) {
      finished = true;
      ok = r;
    });
    EXPECT_TRUE(pumpUntil([&] { return finished; }));
    return ok ? m.currentDir(isLocal) : nullptr;
  }

  SelectedItems select(FileModel& m, bool isLocal, const QStringList& names) {
    SelectedItems items;
    for (const Entry* e : m.currentDir(isLocal)->entries())
      if (names.contains(e->name)) items.add(isLocal, e);
    return items;
  }

  bool waitJob(FileModel& m, int id, JobState state) {
    return pumpUntil([&] {
      const int i = m.getJob(id);
      return i >= 0 && m.jobTable()[i].state == state;
    });
  }

  QTemporaryDir config;
  QTemporaryDir sandbox;
  QTemporaryDir local;
  kit::ManualTimerSource clock;
  ManualSchedule sessionClock;
  std::function<void(int, std::function<void()>)> savedSchedule;
  std::function<qint64()> savedNow;
  // Real time, with the model's listing and result timeouts (two seconds and
  // more) stretched: a loaded machine passes them before the simulated peer
  // answers. The timeouts themselves are tested on the manual clock.
  struct PatientTimers : kit::TimerSource {
    static int stretched(int ms) { return ms >= 2000 ? ms * 20 : ms; }
    std::unique_ptr<kit::MvTimer> singleShot(int ms, std::function<void()> fn) override {
      return system().singleShot(stretched(ms), std::move(fn));
    }
    std::unique_ptr<kit::MvTimer> periodic(int ms, std::function<void()> fn) override {
      return system().periodic(stretched(ms), std::move(fn));
    }
    QDateTime nowUtc() const override { return system().nowUtc(); }
  } patientTimers;
  std::unique_ptr<WindowEngine> engine;
  std::unique_ptr<WindowEngine::Scope> scope;
  std::unique_ptr<FFI> ffi;
  std::unique_ptr<FileManagerPage> page;
  QStringList questions;
  QStringList toasts;
  QStringList told;
  DialogAnswer overwriteAnswer = DialogAnswer::yes;
  bool overwriteForAll = false;
};

}  // namespace mirvan::testing
