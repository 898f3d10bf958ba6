// The state folder in a shared temporary folder (no HOME, no XDG_STATE_HOME), prepared
// by another local user (a second uid in a forked child): the broker's audit, the
// activity and session markers, the enrollment's error file and the activity log each
// keep out of that user's folder and files, never block on a pipe and never write
// through a link; a folder of this user's is made private and used.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include "ai_fakes.h"
#include "desktop/ai/mv_ai_audit.h"
#include "models/ai/ai_stores.h"
#include "models/ai/broker.h"
#include "models/ai/mirvan_agentd.h"
#include "pump_until.h"
#include "test_main.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeOptions;
using mirvan::testing::pumpUntil;

namespace {

constexpr uid_t kOtherUser = 65534;

// Runs `plant` as another user in a child process; true when it succeeded.
template <class Plant>
bool asOtherUser(Plant plant) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(2);
    ::umask(0);
    ::_exit(plant() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

struct QuietHost : MvBrokerHost {
  QList<MvBrokerPeer> addressBook() override { return {}; }
  QList<MvBrokerPeer> favourites() override { return {}; }
  void reloadFavourites() override {}
  std::function<void()> askOperator(const MvApprovalRequest&,
                                    std::function<void(MvDecision)>) override {
    throw std::runtime_error("no dialog");
  }
  QString agentdToken(const QString&) override { return {}; }
  void fetchKillGrant(const QString&, const ProcRow&, MvKillGrantDone done) override {
    done(std::nullopt, "none");
  }
};

struct AnsweringCaller : MvAgentdCaller {
  void call(const QString&, const QString&, const MvJson&, MvAgentdDone done) override {
    done({true, MvJson::object(), {}});
  }
};

// A shared temporary folder like /tmp, this process's only one, with no HOME and no
// XDG_STATE_HOME: the state folder is <temp>/Mirvan.
struct SharedTemp {
  QTemporaryDir dir;
  QByteArray oldTmp = qgetenv("TMPDIR"), oldHome = qgetenv("HOME"),
             oldXdg = qgetenv("XDG_STATE_HOME");
  bool hadHome = qEnvironmentVariableIsSet("HOME"),
       hadXdg = qEnvironmentVariableIsSet("XDG_STATE_HOME");
  QString state;

  SharedTemp() {
    ::chmod(QFile::encodeName(dir.path()).constData(), 01777);
    qputenv("TMPDIR", QFile::encodeName(dir.path()));
    qunsetenv("HOME");
    qunsetenv("XDG_STATE_HOME");
    state = dir.path() + "/Mirvan";
  }
  ~SharedTemp() {
    oldTmp.isNull() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", oldTmp);
    hadHome ? qputenv("HOME", oldHome) : qunsetenv("HOME");
    hadXdg ? qputenv("XDG_STATE_HOME", oldXdg) : qunsetenv("XDG_STATE_HOME");
  }
  std::string path(const char* name) const {
    return QFile::encodeName(state + "/" + name).toStdString();
  }
};

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

mode_t lmodeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A window's AI stores without a core.
struct Stores {
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);

  // One call through a broker that audits to its default place; whether it succeeded.
  bool auditedCall() {
    MirvanBroker broker(stores, std::make_shared<QuietHost>());
    broker.setListenPort(0);
    broker.setCaller(std::make_shared<AnsweringCaller>());
    if (!broker.start().isEmpty()) return false;
    bool answered = false;
    broker.dispatchRpc(QString("local"), QString("ui_tree"), MvJson::object(),
                       [&](const MvRpcOutcome& o) { answered = o.ok; });
    return answered;
  }
  QString logs() const { return env->logs.join('\n'); }
};

// A daemon launcher whose program only reports that it cannot start, on a manual clock.
struct FailingLauncher {
  QTemporaryDir programs;
  kit::ManualTimerSource clock;
  MirvanAgentd agentd;

  explicit FailingLauncher(std::shared_ptr<MvAiStores> stores) {
    QFile s(programs.filePath("mirvan-agentd"));
    if (s.open(QIODevice::WriteOnly))
      s.write("#!/bin/sh\necho '[rmm] cannot start: test' >&2\nexit 1\n");
    s.close();
    s.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    agentd.setTimers(&clock);
    agentd.setClock([] { return qint64{1'700'000'000'000'000}; });
    MirvanAgentd::LaunchOptions launch;
    launch.programDir = programs.path();
    agentd.setStores(std::move(stores), launch);
  }

  // The enrollment's outcome, once the program has ended.
  std::optional<bool> enroll() {
    std::optional<bool> enrolled;
    agentd.enrollRmm("enroll", "123", "uuid", [&](bool ok) { enrolled = ok; });
    pumpUntil([&] {
      clock.advance(kEnrollCheckMs);
      return enrolled.has_value();
    });
    return enrolled;
  }
};

}  // namespace

class StateFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void anotherUsersFolderAndFiles() {
    struct Case {
      const char* name;
      bool folderIsOurs;  // else the other user made it
    };
    for (const Case& c : {Case{"the other user's folder", false},
                          Case{"our folder, open to all, with planted files", true}}) {
      SharedTemp temp;
      const std::string folder = QFile::encodeName(temp.state).toStdString();
      if (c.folderIsOurs) {
        QVERIFY(QDir().mkdir(temp.state));
        ::chmod(folder.c_str(), 0777);
      }
      const std::string audit = temp.path(kBrokerAuditName);
      const std::string activity = temp.path("agentd-activity");
      const std::string enrollError = temp.path(kRmmEnrollErrorFile);
      const std::string victim = QFile::encodeName(temp.dir.filePath("victim")).toStdString();
      const bool ours = c.folderIsOurs;
      QVERIFY2(asOtherUser([&] {
                 if (!ours && ::mkdir(folder.c_str(), 0777) != 0) return false;
                 const int fd = ::open(audit.c_str(), O_WRONLY | O_CREAT, 0666);
                 return fd >= 0 && ::close(fd) == 0 && ::mkfifo(activity.c_str(), 0666) == 0 &&
                        ::symlink(victim.c_str(), enrollError.c_str()) == 0;
               }),
               c.name);

      Stores s;
      // The broker's audit lines never reach the other user's file.
      QVERIFY(s.auditedCall());
      QVERIFY2(fileBytes(QString::fromStdString(audit)).isEmpty(), c.name);
      QVERIFY2(s.logs().contains("MirvanBroker: nothing is audited: "), qPrintable(s.logs()));
      // Nor does the activity log read them.
      QVERIFY(mvLoadAuditFile(QString::fromStdString(audit)).error.has_value());

      // The enrollment's errors are not written through the planted link.
      FailingLauncher launcher(s.stores);
      MirvanAgentd& agentd = launcher.agentd;
      QCOMPARE(launcher.enroll(), std::optional<bool>(false));
      QVERIFY2(!QFile::exists(QString::fromStdString(victim)), c.name);

      // The session marker is written only into a folder of ours, made private.
      agentd.touchSessionMarker();
      QCOMPARE(QFile::exists(temp.state + "/remote-session-active"), c.folderIsOurs);
      QCOMPARE(lmodeOf(temp.state), c.folderIsOurs ? 0700u : 0777u);

      // The pipe in the activity marker's place does not hold the window.
      agentd.checkActivity();
      QVERIFY(!agentd.aiActive().get());
      if (!c.folderIsOurs)
        QVERIFY2(s.logs().contains("is owned by another user"), qPrintable(s.logs()));
    }
  }

  // With nobody else about, the folder is made private and every file in it works.
  void ownFolderIsMadeAndUsed() {
    SharedTemp temp;
    Stores s;
    QVERIFY(s.auditedCall());
    QCOMPARE(lmodeOf(temp.state), 0700u);
    const QString audit = temp.state + "/" + kBrokerAuditName;
    QVERIFY(fileBytes(audit).contains("\"method\":\"ui_tree\""));
    QCOMPARE(lmodeOf(audit), 0600u);
    QCOMPARE(mvLoadAuditFile(audit).entries.size(), 1u);

    FailingLauncher launcher(s.stores);
    MirvanAgentd& agentd = launcher.agentd;
    QCOMPARE(launcher.enroll(), std::optional<bool>(false));
    QVERIFY(s.env->logs.contains("[rmm] cannot start: test"));
    QCOMPARE(lmodeOf(temp.state + "/" + kRmmEnrollErrorFile), 0600u);

    QFile marker(temp.state + "/agentd-activity");
    QVERIFY(marker.open(QIODevice::WriteOnly));
    marker.write("1700000000\n");
    marker.close();
    agentd.checkActivity();
    QVERIFY(agentd.aiActive().get());
  }
};

MV_QTEST_MAIN(StateFolderTest)
#include "state_folder_test.moc"
