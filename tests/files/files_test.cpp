// File transfer against the simulated core through the real bindings: a
// sandboxed peer folder and real copies compared byte for byte.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "common/mv_timers.h"
#include "desktop/files/file_views.h"
#include "generated/frb.h"
#include "generated/port_runtime.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/session_services.h"
#include "models/window_engine.h"
#include "fake_cloud_server.h"
#include "files_fixture.h"
#include "pump_until.h"

namespace mirvan::testing {
namespace {

TEST_F(FilesTest, UploadAndDownloadCopyEveryByteBothWays) {
  FileModel& m = start("555000111");
  const QByteArray big = pattern(3 << 20, 7);
  writeFile(local.path() + "/up/big.bin", big);
  writeFile(local.path() + "/up/sub/small.txt", "hello");
  ASSERT_TRUE(open(m, local.path(), true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));

  m.sendFiles(select(m, true, {"up"}), false);
  ASSERT_TRUE(waitJob(m, 1, JobState::done));
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/up/big.bin"), big);
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/up/sub/small.txt"), "hello");
  const JobProgress& job = m.jobTable()[0];
  EXPECT_EQ(job.fileCount, 2);
  EXPECT_EQ(job.totalSize, big.size() + 5);
  EXPECT_EQ(job.percent(), 100.0);

  // Back down under another name's folder: the peer folder lands locally.
  ASSERT_TRUE(open(m, local.path() + "/up/sub", true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop/up", false));
  m.sendFiles(select(m, false, {"big.bin"}), true);
  ASSERT_TRUE(waitJob(m, 2, JobState::done));
  EXPECT_EQ(readFile(local.path() + "/up/sub/big.bin"), big);
  EXPECT_FALSE(QFile::exists(local.path() + "/up/sub/big.bin.mvpart"));
}

TEST_F(FilesTest, ExistingTargetAsksAndEachAnswerActs) {
  FileModel& m = start("555000112");
  writeFile(local.path() + "/a.txt", "new");
  writeFile(sandbox.path() + "/home/ann/Desktop/a.txt", "old");
  ASSERT_TRUE(open(m, local.path(), true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));

  struct Case {
    DialogAnswer answer;
    JobState state;
    const char* content;
  };
  const Case cases[] = {{DialogAnswer::none, JobState::done, "old"},
                        {DialogAnswer::no, JobState::cancelled, "old"},
                        {DialogAnswer::yes, JobState::done, "new"}};
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    questions.clear();
    overwriteAnswer = c.answer;
    m.sendFiles(select(m, true, {"a.txt"}), false);
    id = m.lastJobId();
    ASSERT_TRUE(waitJob(m, id, c.state));
    EXPECT_EQ(questions, QStringList{"/home/ann/Desktop/a.txt"});
    sim().drain();
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    // A cancelled job stays cancelled whatever the core reports after.
    EXPECT_EQ(m.jobTable()[m.getJob(id)].state, c.state);
    EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/a.txt"), c.content);
  }
}

TEST_F(FilesTest, DeletionAsksAsItGoesAndRemovesWhatWasConfirmed) {
  FileModel& m = start("555000118");
  const QString home = sandbox.path() + "/home/ann";
  writeFile(home + "/gone.txt", "x");
  QDir(home).mkpath("empty");
  writeFile(home + "/kept/a.txt", "a");
  writeFile(home + "/full/a.txt", "a");
  writeFile(home + "/full/sub/b.txt", "b");

  struct Asked {
    QString title;
    QString content;
    bool box;
  };
  std::vector<Asked> asked;
  DialogAnswer answer = DialogAnswer::yes;
  bool forAll = false;
  fileDialogs().confirmRemove = [&](FFI&, const QString& title, const QString& content, bool* box,
                                    std::function<void(DialogAnswer)> done) {
    asked.push_back({title, content, box != nullptr});
    if (box) *box = forAll;
    done(answer);
  };
  const QString ofFolder = "Are you sure you want to delete the file of this directory?\n";
  struct Case {
    const char* name;
    DialogAnswer answer;
    bool forAll;
    std::vector<Asked> asked;
    QStringList gone;
    QStringList kept;
  };
  const Case cases[] = {
      {"gone.txt",
       DialogAnswer::yes,
       false,
       {{"Are you sure you want to delete this file?", " \n/home/ann/gone.txt", false}},
       {"gone.txt"},
       {}},
      // An empty folder is asked about by its name alone.
      {"empty",
       DialogAnswer::yes,
       false,
       {{"Are you sure you want to delete this empty directory?", "empty", false}},
       {"empty"},
       {}},
      {"kept",
       DialogAnswer::no,
       false,
       {{"Not an empty directory", ofFolder + " \n/home/ann/kept/a.txt", true}},
       {},
       {"kept/a.txt"}},
      // "For all" answers the folder's other files, then the emptied tree goes.
      // (Which file is asked about is the listing's order: its text is not
      // compared.)
      {"full", DialogAnswer::yes, true, {{"Not an empty directory", "", true}}, {"full"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last deletion ended with a refresh of the folder; a read of the
    // same folder is refused while that one runs.
    ASSERT_TRUE(pumpUntil([&] { return open(m, "/home/ann", false) != nullptr; }));
    asked.clear();
    answer = c.answer;
    forAll = c.forAll;
    bool finished = false;
    m.removeAction(select(m, false, {c.name}), false, [&] { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    ASSERT_EQ(asked.size(), c.asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].title, c.asked[i].title);
      if (!c.asked[i].content.isEmpty()) {
        EXPECT_EQ(asked[i].content, c.asked[i].content);
      }
      EXPECT_EQ(asked[i].box, c.asked[i].box);
    }
    for (const QString& gone : c.gone)
      EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(home + "/" + gone); }))
          << gone.toStdString();
    for (const QString& kept : c.kept) EXPECT_TRUE(QFileInfo::exists(home + "/" + kept));
  }
}

// A folder whose read fails (here: gone from the peer's disk after it was
// listed) ends the deletion: the "Waiting" notice goes, nothing is asked.
TEST_F(FilesTest, ADeletionWhoseFolderCannotBeReadEndsWithoutWaiting) {
  FileModel& m = start("555000122");
  writeFile(sandbox.path() + "/home/ann/gone/a.txt", "a");
  ASSERT_TRUE(open(m, "/home/ann", false));
  ASSERT_TRUE(QDir(sandbox.path() + "/home/ann/gone").removeRecursively());
  int waiting = 0;
  int closed = 0;
  fileDialogs().showWaiting = [&](FFI&, const QString&) -> std::function<void()> {
    ++waiting;
    return [&] { ++closed; };
  };
  bool finished = false;
  m.removeAction(select(m, false, {"gone"}), false, [&] { finished = true; });
  EXPECT_EQ(waiting, 1);
  ASSERT_TRUE(pumpUntil([&] {
    clock.advance(500);
    return finished;
  }));
  EXPECT_EQ(closed, 1);
  EXPECT_TRUE(questions.isEmpty());
}

// A side whose first read is still out (or timed out) has no folder: a
// transfer towards it would land at the top of that side's disk under a bare
// name. A Windows peer at "/" lists its drives, where no file can be written
// either. Nothing starts, and the user is told why.
TEST_F(FilesTest, NothingIsSentToASideWithoutAFolder) {
  writeFile(local.path() + "/a.txt", "a");
  struct Case {
    const char* peer;
    const char* style;
    bool fromLocal;  // the side that is listed and sends
    QString name;
    QString target;  // what the other side lists; none when empty
    QString toast;
  } cases[] = {
      {"555000124", "posix", true, "a.txt", "", "No remote folder to send to yet"},
      {"555000125", "posix", false, "b.txt", "", "No local folder to receive into yet"},
      {"555000149", "windows", true, "a.txt", "/",
       "Open a drive or folder of the remote computer first"},
  };
  writeFile(sandbox.path() + "/home/ann/b.txt", "b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    toasts.clear();
    // On the manual clock the session's own first reads wait: only the sides
    // opened here are listed.
    FileModel& m = start(c.peer, c.style);
    ASSERT_TRUE(open(m, c.fromLocal ? local.path() : "/home/ann", c.fromLocal));
    if (c.target.isEmpty()) {
      ASSERT_EQ(m.currentDir(!c.fromLocal), nullptr);
    } else {
      ASSERT_TRUE(open(m, c.target, !c.fromLocal));
    }
    m.sendFiles(select(m, c.fromLocal, {c.name}), !c.fromLocal);
    ASSERT_TRUE(m.jobTable().empty());
    EXPECT_EQ(toasts, QStringList{c.toast});
    ffi->close();
    ffi.reset();
  }
}

// The core refusing a removal (here: the file became a folder, which a file
// removal cannot take) ends that file's step at once, not after the 5 s wait
// (the clock never moves here), and the user is told once per deletion which
// files stay.
TEST_F(FilesTest, ARefusedRemovalEndsAtOnceAndIsToldOnce) {
  FileModel& m = start("555000126");
  const QString home = sandbox.path() + "/home/ann";
  writeFile(home + "/lone.txt", "x");
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(home + "/locked/" + name, "x");
  writeFile(home + "/mixed/ok.txt", "x");
  writeFile(home + "/mixed/bad.txt", "x");
  for (int i = 0; i < 12; ++i) writeFile(home + QStringLiteral("/many/f%1.txt").arg(i, 2, 10, QChar('0')), "x");
  // Each file of `refused` becomes a folder before the first question is answered.
  auto refuse = [&](const QString& path) {
    ASSERT_TRUE(QFile::remove(home + "/" + path));
    ASSERT_TRUE(QDir().mkpath(home + "/" + path + "/inside"));
  };
  struct Case {
    const char* entry;
    QStringList refused;  // below the home
    QStringList removed;
    int namedLines;  // lines of the message that name a file
    QString more;    // the message's last line, when it names only some
  } cases[] = {
      {"lone.txt", {"lone.txt"}, {}, 1, ""},
      {"locked", {"locked/a.txt", "locked/b.txt", "locked/c.txt"}, {}, 3, ""},
      {"mixed", {"mixed/bad.txt"}, {"mixed/ok.txt"}, 1, ""},
      {"many", {}, {}, 10, "… 2 more"},
  };
  for (int i = 0; i < 12; ++i) cases[3].refused << QStringLiteral("many/f%1.txt").arg(i, 2, 10, QChar('0'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASSERT_TRUE(pumpUntil([&] { return open(m, "/home/ann", false) != nullptr; }));
    told.clear();
    int asked = 0;
    fileDialogs().confirmRemove = [&](FFI&, const QString&, const QString&, bool* forAll,
                                      std::function<void(DialogAnswer)> done) {
      if (asked++ == 0)
        for (const QString& path : c.refused) refuse(path);
      if (forAll) *forAll = true;
      done(DialogAnswer::yes);
    };
    bool finished = false;
    m.removeAction(select(m, false, {c.entry}), false, [&] { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    ASSERT_EQ(told.size(), 1) << told.join("\n").toStdString();
    QStringList lines = told[0].split('\n');
    ASSERT_TRUE(lines[0].startsWith("Could not delete: ")) << lines[0].toStdString();
    lines[0] = lines[0].mid(QStringLiteral("Could not delete: ").size());
    if (!c.more.isEmpty()) {
      EXPECT_EQ(lines.takeLast(), c.more);
    }
    EXPECT_EQ(lines.size(), c.namedLines);
    for (const QString& line : lines) {
      EXPECT_TRUE(c.refused.contains(line.mid(QStringLiteral("/home/ann/").size())))
          << line.toStdString();
    }
    for (const QString& path : c.refused) EXPECT_TRUE(QFileInfo(home + "/" + path).isDir());
    for (const QString& path : c.removed) EXPECT_FALSE(QFileInfo::exists(home + "/" + path));
  }
}

// A hostile peer answers with listings of its own: one carrying the job id of
// a pending read of a local folder, and one for a folder of its own whose
// names climb out of it. Only files inside the folder the user chose, on the
// side it is on, are ever named or removed.
TEST_F(FilesTest, AHostilePeersListingNeverNamesFilesOutsideTheChosenFolder) {
  FileModel& m = start("555000127");
  writeFile(local.path() + "/target/a.txt", "a");
  writeFile(local.path() + "/outside/secret.txt", "keep");
  const QString home = sandbox.path() + "/home/ann";
  writeFile(home + "/full/inside.txt", "x");
  QDir(home).mkpath("full/sub");
  writeFile(home + "/other/y.txt", "keep");
  writeFile(home + "/other/z.txt", "keep");
  const std::string session = ffi->id().toStdString();
  auto peerListing = [&](int id, const QString& path, const QStringList& names) {
    nlohmann::json entries = nlohmann::json::array();
    for (const QString& n : names) entries.push_back({{"name", n.toStdString()}, {"entry_type", 4}, {"size", 1}});
    const nlohmann::json listing = {{"id", id}, {"path", path.toStdString()}, {"entries", entries}};
    const nlohmann::json ev = {{"name", "file_dir"}, {"value", listing.dump()}, {"is_local", "false"}};
    ASSERT_TRUE(sim().emitSessionEvent(session.c_str(), ev.dump().c_str()));
  };
  struct Case {
    const char* what;
    bool isLocal;
    QString folder;  // listed, the entry chosen
    QString entry;
    QString hostilePath;
    QStringList hostileNames;
    QStringList asked;  // the files the questions name
    QStringList kept;   // on this machine
  } cases[] = {
      {"the peer answers the local read", true, local.path(), "target", local.path() + "/outside",
       {"secret.txt"}, {local.path() + "/target/a.txt"},
       {local.path() + "/outside/secret.txt"}},
      {"the peer's names climb out of its folder", false, "/home/ann", "full", "/home/ann/full",
       {"../other/y.txt", "sub/../../other/z.txt", "inside.txt"}, {"/home/ann/full/inside.txt"},
       {home + "/other/y.txt", home + "/other/z.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(open(m, c.folder, c.isLocal));
    QStringList asked;
    fileDialogs().confirmRemove = [&](FFI&, const QString&, const QString& content, bool* forAll,
                                      std::function<void(DialogAnswer)> done) {
      asked << content.section('\n', -1);
      if (forAll) *forAll = true;
      done(DialogAnswer::yes);
    };
    // Ahead of the real answer: the read it claims is registered before the
    // read goes out, so the peer's listing reaches it first.
    peerListing(m.lastJobId() + 1, c.hostilePath, c.hostileNames);
    bool finished = false;
    m.removeAction(select(m, c.isLocal, {c.entry}), c.isLocal, [&] { finished = true; });
    ASSERT_TRUE(pumpUntil([&] { return finished; }));
    EXPECT_EQ(asked, c.asked);
    for (const QString& path : c.kept) EXPECT_EQ(readFile(path), "keep") << path.toStdString();
    for (const QString& path : c.asked) {
      const QString onDisk = c.isLocal ? path : sandbox.path() + path;
      EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(onDisk); })) << onDisk.toStdString();
    }
  }
}

// Closing saves the folders of the sides the session listed; a session
// closed before it listed any leaves what the last one saved.
TEST_F(FilesTest, ClosingSavesOnlyTheSidesTheSessionListed) {
  FileModel& m = start("555000123");
  ASSERT_TRUE(open(m, local.path(), true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));
  m.onClose();
  ffi->close();
  ffi.reset();

  // On the manual clock the new session's first reads wait: it lists nothing.
  FileModel& again = start("555000123");
  ASSERT_EQ(again.currentDir(true), nullptr);
  ASSERT_EQ(again.currentDir(false), nullptr);
  again.onClose();
  EXPECT_EQ(FRB::sessionGetPeerOption("555000123", "local_dir"), local.path());
  EXPECT_EQ(FRB::sessionGetPeerOption("555000123", "remote_dir"), "/home/ann/Desktop");
}

// The emptied tree goes under the deletion's own job, and Back no longer
// leads into it, while a sibling whose name only begins with its name stays.
TEST_F(FilesTest, ADeletedFolderLeavesTheHistoryByWholeNames) {
  FileModel& m = start("555000121");
  const QString home = sandbox.path() + "/home/ann";
  writeFile(home + "/full/a.txt", "a");
  writeFile(home + "/full/sub/b.txt", "b");
  QDir(home).mkpath("fullness");
  for (const char* path :
       {"/home/ann", "/home/ann/full", "/home/ann/full/sub", "/home/ann/fullness", "/home/ann"})
    ASSERT_TRUE(open(m, path, false)) << path;

  bool finished = false;
  m.removeAction(select(m, false, {"full"}), false, [&] { finished = true; });
  ASSERT_TRUE(pumpUntil([&] { return finished; }));
  EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(home + "/full"); }));
  char* raw = sim().lastArgs("session_remove_all_empty_dirs");
  const nlohmann::json args = nlohmann::json::parse(raw ? raw : "null");
  std::free(raw);
  ASSERT_TRUE(args.is_array() && args.size() >= 3) << args.dump();
  EXPECT_EQ(args[1], m.lastJobId());
  EXPECT_EQ(args[2], "/home/ann/full");

  const QStringList history = m.history(false);
  EXPECT_FALSE(history.contains("/home/ann/full")) << history.join(", ").toStdString();
  EXPECT_FALSE(history.contains("/home/ann/full/sub")) << history.join(", ").toStdString();
  EXPECT_TRUE(history.contains("/home/ann/fullness")) << history.join(", ").toStdString();
  EXPECT_TRUE(history.contains("/home/ann")) << history.join(", ").toStdString();
}

// The notice of a refused name shows an override in it as an escape: the
// quote after the name stays where it is.
TEST_F(FilesTest, ARefusedNameWithAnOverrideIsShownAsItIs) {
  peerScenario("555000119", "windows");
  const QString name = QString::fromUtf8("12:30 \u202etxt.exe");
  writeFile(local.path() + "/" + name, "x");
  FileModel& m = session("555000119", false);
  const FileDirectoryPtr dropped =
      FileDirectory::of({Entry{4, 0, name, local.path() + "/" + name, 1}});
  SelectedItems items;
  items.add(true, dropped->entries()[0]);
  std::optional<QString> dest;
  m.sendFilesToControlSession(items, std::nullopt, [&](const QString& d) { dest = d; });
  ASSERT_TRUE(pumpUntil([&] { return m.currentDir(false) != nullptr; }));
  clock.advance(2000);
  ASSERT_TRUE(pumpUntil([&] { return dest.has_value(); }));
  EXPECT_EQ(toasts, QStringList{"Invalid file name \"12:30 <U+202E>txt.exe\""});
}

// A Windows peer takes no ":" in a name. Dropped into a folder, the file is
// refused before anything is sent, and the drop must not answer with the
// folder it would have used. Dropped at the cursor, the name is the peer's to
// judge: its job fails, and the row says "Error" without the core's text.
TEST_F(FilesTest, ADroppedNameThePeerRefusesIsNeverReportedAsSent) {
  peerScenario("555000119", "windows");
  writeFile(local.path() + "/12:30 notes.txt", "x");
  FileModel& m = session("555000119", false);
  const FileDirectoryPtr dropped =
      FileDirectory::of({Entry{4, 0, "12:30 notes.txt", local.path() + "/12:30 notes.txt", 1}});
  SelectedItems items;
  items.add(true, dropped->entries()[0]);
  std::optional<QString> dest;
  m.sendFilesToControlSession(items, std::nullopt, [&](const QString& d) { dest = d; });
  // The peer's home comes as a listing; the read of the empty path that asked
  // for it ends on its time-out.
  ASSERT_TRUE(pumpUntil([&] { return m.currentDir(false) != nullptr; }));
  clock.advance(2000);
  ASSERT_TRUE(pumpUntil([&] { return dest.has_value(); }));
  EXPECT_EQ(*dest, "");
  EXPECT_TRUE(m.jobTable().empty());
  // Refused for its name, not for want of a folder.
  EXPECT_EQ(toasts, QStringList{"Invalid file name \"12:30 notes.txt\""});

  m.sendFilesToControlSession(items, QPointF(0.5, 0.5), [&](const QString& d) { dest = d; });
  EXPECT_EQ(*dest, "cursor");
  ASSERT_TRUE(waitJob(m, m.lastJobId(), JobState::error));
  const QStringList texts = JobListModel::detailTexts(m.jobTable()[m.getJob(m.lastJobId())]);
  ASSERT_FALSE(texts.isEmpty());
  EXPECT_TRUE(texts[0].startsWith("Error ")) << texts.join("|").toStdString();
  EXPECT_FALSE(texts.join("").contains("invalid")) << texts.join("|").toStdString();
}

TEST_F(FilesTest, PeerPathsStayInsideTheSandbox) {
  FileModel& m = start("555000113");
  ::symlink("/etc", (sandbox.path() + "/home/ann/etc-link").toLocal8Bit().constData());
  for (const QString& path : {QStringLiteral("/home/ann/../../.."), QStringLiteral("/home/ann/etc-link"),
                              QStringLiteral("relative/path")}) {
    SCOPED_TRACE(path.toStdString());
    QString error;
    bool finished = false;
    m.fetchDirectory(path, false, false, [&](FileDirectoryPtr listing, const QString& e) {
      EXPECT_EQ(listing, nullptr);
      error = e;
      finished = true;
    });
    sim().drain();
    for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
    clock.advance(2000);
    ASSERT_TRUE(finished);
    EXPECT_EQ(error, "Failed to read dir,timeout");
  }
  // A download name that is not one path component starts no job.
  ASSERT_TRUE(open(m, "/home/ann", false));
  const FileDirectoryPtr bad = FileDirectory::of({Entry{4, 0, "..", "/home/ann/..", 1}});
  SelectedItems items;
  items.add(false, bad->entries()[0]);
  m.sendFiles(items, true);
  EXPECT_TRUE(m.jobTable().empty());
  EXPECT_EQ(toasts.size(), 1);
}

TEST_F(FilesTest, WindowsPeerListsDrivesAndTakesBackslashPaths) {
  FileModel& m = start("987654321", "windows");
  EXPECT_TRUE(m.currentIsWindows(false));
  const FileDirectoryPtr drives = open(m, "/", false);
  ASSERT_TRUE(drives);
  QStringList names;
  for (const Entry* e : drives->entries()) {
    names << e->name;
    EXPECT_EQ(e->entryType, 3);
  }
  EXPECT_EQ(names, (QStringList{"C:", "D:"}));
  const FileDirectoryPtr home = open(m, "/C:", false);
  ASSERT_TRUE(home);
  EXPECT_EQ(home->path, "C:\\");
  ASSERT_TRUE(open(m, "C:/Users/ann", false));
  EXPECT_EQ(m.currentDir(false)->entries()[0]->path, "C:/Users/ann\\Desktop");
  m.goToParentDirectory(false);
  ASSERT_TRUE(pumpUntil([&] { return m.currentDir(false)->path == "C:/Users"; }));
}

TEST_F(FilesTest, UnfinishedJobIsSavedAtCloseAndResumesFromItsBytes) {
  FileModel& m = start("555000114");
  // A waiting overwrite question holds the job until the session closes.
  writeFile(local.path() + "/two/a.bin", pattern(1000, 1));
  writeFile(local.path() + "/two/b.bin", pattern(2000, 2));
  writeFile(sandbox.path() + "/home/ann/Desktop/two/a.bin", "x");
  ASSERT_TRUE(open(m, local.path(), true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));
  fileDialogs().confirmOverwrite = [](FFI&, const QString&, bool*, std::function<void(DialogAnswer)>) {};
  m.sendFiles(select(m, true, {"two"}), false);
  ASSERT_TRUE(pumpUntil([&] { return m.jobTable()[0].fileCount == 2; }));
  sim().drain();
  ffi->close();
  ffi.reset();

  fileDialogs().confirmOverwrite = [](FFI&, const QString&, bool*, std::function<void(DialogAnswer)> done) {
    done(DialogAnswer::yes);
  };
  FileModel& again = start("555000114");
  again.onReady();
  ASSERT_TRUE(pumpUntil([&] { return !again.jobTable().empty(); }));
  const JobProgress restored = again.jobTable()[0];
  EXPECT_EQ(restored.state, JobState::paused);
  EXPECT_EQ(restored.jobName, local.path() + "/two");
  again.resumeJob(restored.id);
  ASSERT_TRUE(waitJob(again, restored.id, JobState::done));
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/two/a.bin"), pattern(1000, 1));
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/two/b.bin"), pattern(2000, 2));
}

// A file stopped part-way keeps its bytes under the temporary name; the job
// resumed after a restart goes on from them rather than copying it again.
TEST_F(FilesTest, AResumedJobGoesOnFromTheBytesOfItsUnfinishedFile) {
  FileModel& m = start("555000120");
  writeFile(local.path() + "/two/a.bin", pattern(1000, 1));
  writeFile(local.path() + "/two/b.bin", pattern(2000, 2));
  const QString target = sandbox.path() + "/home/ann/Desktop/two";
  writeFile(target + "/b.bin", "x");
  ASSERT_TRUE(open(m, local.path(), true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));
  // The question about b.bin holds the job after a.bin is copied.
  QStringList asked;
  fileDialogs().confirmOverwrite = [&](FFI&, const QString& path, bool*,
                                       std::function<void(DialogAnswer)>) { asked << path; };
  m.sendFiles(select(m, true, {"two"}), false);
  ASSERT_TRUE(pumpUntil([&] { return !asked.isEmpty(); }));
  ASSERT_EQ(asked, QStringList{"/home/ann/Desktop/two/b.bin"});
  EXPECT_EQ(readFile(target + "/a.bin"), pattern(1000, 1));
  sim().drain();
  ffi->close();
  ffi.reset();

  // As a transfer stopped after 500 bytes of b.bin leaves it (other bytes
  // than the source's, to tell them from a new copy).
  ASSERT_TRUE(QFile::remove(target + "/b.bin"));
  writeFile(target + "/b.bin.mvpart", pattern(500, 9));
  FileModel& again = start("555000120");
  again.onReady();
  ASSERT_TRUE(pumpUntil([&] { return !again.jobTable().empty(); }));
  const int id = again.jobTable()[0].id;
  again.resumeJob(id);
  ASSERT_TRUE(waitJob(again, id, JobState::done));
  EXPECT_EQ(readFile(target + "/b.bin"), pattern(500, 9) + pattern(2000, 2).mid(500));
  EXPECT_EQ(readFile(target + "/a.bin"), pattern(1000, 1));
  EXPECT_FALSE(QFile::exists(target + "/b.bin.mvpart"));
}

// Jobs still queued when the session closes are saved with the one that was
// running (in one write of the options file), and all come back paused.
TEST_F(FilesTest, EveryJobLeftAtCloseComesBack) {
  FileModel& m = start("555000115");
  const QStringList folders = {"one", "two", "three", "four"};
  // Whichever job runs first waits on an overwrite question; the others wait
  // their turn.
  for (const QString& f : folders) {
    writeFile(local.path() + "/" + f + "/a.bin", pattern(100, 1));
    writeFile(sandbox.path() + "/home/ann/Desktop/" + f + "/a.bin", "x");
  }
  ASSERT_TRUE(open(m, local.path(), true));
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));
  fileDialogs().confirmOverwrite = [](FFI&, const QString&, bool*, std::function<void(DialogAnswer)>) {};
  m.sendFiles(select(m, true, folders), false);
  ASSERT_TRUE(pumpUntil([&] { return m.jobTable().size() == 4u; }));
  sim().drain();
  ffi->close();
  ffi.reset();

  FileModel& again = start("555000115");
  again.onReady();
  ASSERT_TRUE(pumpUntil([&] { return again.jobTable().size() == 4u; }));
  QStringList restored;
  for (const JobProgress& job : again.jobTable()) {
    EXPECT_EQ(job.state, JobState::paused);
    restored << job.jobName.mid(local.path().size() + 1);
  }
  restored.sort();
  QStringList expected = folders;
  expected.sort();
  EXPECT_EQ(restored, expected);
}

// The core's progress events reach the model paced to the display, the newest
// of each job; a job's later events still come after every progress the core
// sent before them, and the row ends as the events applied one by one leave it.
TEST_F(FilesTest, PacedProgressNeverOvertakesTheJobsLaterEvents) {
  FileModel& m = start("555000116");
  const std::string session = ffi->id().toStdString();
  auto send = [&](const nlohmann::json& ev) {
    EXPECT_TRUE(sim().emitSessionEvent(session.c_str(), ev.dump().c_str()));
  };
  const nlohmann::json saved = {{"remote", "/home/ann/f.bin"},
                                {"to", (local.path() + "/f.bin").toStdString()},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", true}};
  send({{"name", "load_last_job"}, {"value", saved.dump()}});
  ASSERT_TRUE(pumpUntil([&] { return !m.jobTable().empty(); }));
  const std::string id = std::to_string(m.jobTable()[0].id);
  auto progress = [&](int bytes) {
    return nlohmann::json{{"name", "job_progress"}, {"id", id}, {"file_num", "0"},
                          {"speed", "1000"}, {"finished_size", std::to_string(bytes)}};
  };
  const nlohmann::json sizes = {{"id", m.jobTable()[0].id}, {"num_entries", 1}, {"total_size", 10000}};

  // What the row shows at each change the model announces.
  std::vector<std::pair<JobState, qint64>> shown;
  auto record = [&] { shown.emplace_back(m.jobTable()[0].state, m.jobTable()[0].finishedSize); };
  QObject::connect(&m, &FileModel::jobProgressed, record);
  QObject::connect(&m, &FileModel::jobsChanged, record);
  // A progress opens a frame; the sizes, delivered in the same turn of the
  // loop, let the core send the rest while that frame is surely open.
  bool sent = false;
  QObject::connect(&m, &FileModel::jobProgressed, [&] {
    if (m.jobTable()[0].totalSize != 10000 || std::exchange(sent, true)) return;
    send(progress(2000));
    send(progress(3000));
    send({{"name", "job_done"}, {"id", id}, {"file_num", "0"}});
    send(progress(4000));
    sim().drain();
  });
  const auto coalesced = core::PortRuntime::steadyStats().coalesced;
  send(progress(1000));
  send({{"name", "update_folder_files"}, {"info", sizes.dump()}});
  sim().drain();
  ASSERT_TRUE(pumpUntil([&] { return shown.size() >= 5; }));
  const std::vector<std::pair<JobState, qint64>> want = {
      {JobState::paused, 1000},
      {JobState::paused, 1000},  // the sizes
      {JobState::paused, 3000},  // 2000 was replaced before it was handled
      {JobState::done, 10000},   // "Finished" with every byte
      {JobState::done, 4000},    // a progress after the end changes the figures, as always
  };
  EXPECT_EQ(shown, want);
  EXPECT_EQ(core::PortRuntime::steadyStats().coalesced - coalesced, 1u);
}

// Progress texts in the core's plain form are applied without building the
// event: the row must end as the built event leaves it, with one change told,
// and any other form must be left whole to the built event.
TEST_F(FilesTest, AProgressTextReadQuicklyChangesTheRowAsTheBuiltEventDoes) {
  FileModel& m = start("555000117");
  const nlohmann::json saved = {{"remote", "/home/ann/f.bin"},
                                {"to", (local.path() + "/f.bin").toStdString()},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", true}};
  ffi->onStreamEvent(nlohmann::json{{"name", "load_last_job"}, {"value", saved.dump()}}.dump());
  ASSERT_EQ(m.jobTable().size(), 1u);
  const std::string id = std::to_string(m.jobTable()[0].id);
  int told = 0;
  QObject::connect(&m, &FileModel::jobProgressed, [&] { ++told; });
  auto row = [&] {
    const JobProgress& j = m.jobTable()[0];
    return std::make_tuple(j.fileNum, j.speed, j.finishedSize);
  };
  auto reset = [&] {
    m.tryUpdateJobProgress(mvParseSessionEvent(
        R"({"name":"job_progress","id":")" + id +
        R"(","file_num":"0","speed":"0","finished_size":"0"})"));
    told = 0;
  };
  struct Case {
    const char* what;
    std::string text;  // "ID" stands for the job's id
    bool quick;
  } cases[] = {
      {"as the core sends it",
       R"({"name":"job_progress","id":"ID","file_num":"2","speed":"1.5e8","finished_size":"4096"})",
       true},
      {"other order, spaces, a plus sign",
       R"( { "finished_size" : "+77", "speed":"12.5", "id":"ID", "name":"job_progress", "file_num":"1" } )",
       true},
      {"a key given twice: the last counts",
       R"({"name":"job_progress","id":"ID","file_num":"0","speed":"1","finished_size":"5","finished_size":"6"})",
       true},
      {"an escaped figure",
       R"({"name":"job_progress","id":"ID","file_num":"\u0033","speed":"1","finished_size":"9"})",
       true},
      {"an escaped name",
       R"({"name":"job_\u0070rogress","id":"ID","file_num":"3","speed":"1","finished_size":"9"})",
       false},
      {"members the event does not read, nested",
       R"({"x":{"id":"999","y":[1,{"z":null}]},"name":"job_progress","id":"ID","file_num":"0","speed":"2","finished_size":"8","n":5})",
       true},
      {"another job", R"({"name":"job_progress","id":"424242","file_num":"0","speed":"2","finished_size":"8"})",
       true},
      {"numbers instead of texts",
       R"({"name":"job_progress","id":"ID","file_num":1,"speed":2.5,"finished_size":4096})", false},
      {"a figure that does not read",
       R"({"name":"job_progress","id":"ID","file_num":"0","speed":"fast","finished_size":"1"})", false},
      {"a figure missing", R"({"name":"job_progress","id":"ID","file_num":"0","speed":"1"})", false},
      {"a figure that is an object",
       R"({"name":"job_progress","id":"ID","file_num":"0","speed":"1","finished_size":{"v":"1"}})",
       false},
      {"the name given twice, the last another",
       R"({"name":"job_progress","id":"ID","file_num":"0","speed":"1","finished_size":"1","name":"job_done"})",
       false},
      {"another event", R"({"name":"job_done","id":"ID","file_num":"0"})", false},
      {"no object", R"(["job_progress","ID"])", false},
      {"broken text", R"({"name":"job_progress","id":"ID","file_num":"0")", false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t at; (at = c.text.find("ID")) != std::string::npos;) c.text.replace(at, 2, id);
    reset();
    const auto before = row();
    const bool quick = m.takeProgressText(c.text);
    EXPECT_EQ(quick, c.quick);
    const auto quickRow = row();
    const int quickTold = told;
    if (!quick) {
      EXPECT_EQ(quickRow, before);
      EXPECT_EQ(quickTold, 0);
    }
    std::int64_t key = -1;
    EXPECT_EQ(mvProgressEventJob(c.text, &key) && quick, quick);
    if (quick) {
      EXPECT_EQ(key, c.text.find("424242") != std::string::npos ? 424242 : m.jobTable()[0].id);
    }
    const SessionEvent ev = mvParseSessionEvent(c.text);
    if (!ev.is_object()) continue;
    reset();
    m.tryUpdateJobProgress(ev);
    if (quick) {
      EXPECT_EQ(quickRow, row());
      EXPECT_EQ(quickTold, told);
    }
  }
}

TEST_F(FilesTest, DropLandsOnTheDesktopAndOverwritesOnlyItsOwnJobs) {
  sim().scenario("555000115", QStringLiteral(R"({"remembered":true,"files":{"root":"%1","home":"/home/ann"}})")
                                  .arg(sandbox.path()).toUtf8().constData());
  QDir(sandbox.path()).mkpath("home/ann/Desktop");
  writeFile(sandbox.path() + "/home/ann/Desktop/d.txt", "old");
  writeFile(local.path() + "/d.txt", "dropped");
  FileModel& m = session("555000115", false);
  const FileDirectoryPtr dropped = FileDirectory::of({Entry{4, 0, "d.txt", local.path() + "/d.txt", 7}});
  SelectedItems items;
  items.add(true, dropped->entries()[0]);
  QString dest;
  m.sendFilesToControlSession(items, QPointF(0.5, 0.5), [&](const QString& d) { dest = d; });
  EXPECT_EQ(dest, "cursor");
  ASSERT_TRUE(waitJob(m, m.lastJobId(), JobState::done));
  EXPECT_TRUE(questions.isEmpty());
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/d.txt"), "dropped");
}

}  // namespace
}  // namespace mirvan::testing
