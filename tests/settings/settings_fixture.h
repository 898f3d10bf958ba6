// A settings page on the simulated core inside a shown window with its overlay,
// and a broker and daemon fake that records how the page drives them.
#pragma once

#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include "common/atoms.h"
#include "common/mv_overlay.h"
#include "common/mv_timers.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/pages/mirvan_settings.h"
#include "generated/frb.h"
#include "models/user_model.h"
#include "sim_engine.h"

namespace mirvan::testing {

using kit::MvBtn;
using kit::MvSwitch;
using kit::MvText;

// The broker and daemon as the page drives them, every call recorded.
class FakeAi : public MvSettingsAi {
 public:
  QStringList calls;
  bool enabled = false;
  bool running = false;
  QString startError;
  QString token = "0123456789abcdef0123456789abcdef";
  bool enrolled = false;
  // Enrollment answers when the test says so.
  std::function<void(bool)> pendingEnroll;

  bool brokerEnabledPref() override { return enabled; }
  void setBrokerEnabled(bool on, Done done) override {
    calls << QString("setEnabled:%1").arg(on);
    enabled = on;
    done({});
  }
  int brokerPort() override { return 7700; }
  QString brokerToken() override { return token; }
  QString regenerateBrokerToken() override {
    calls << "regenerate";
    token = "fedcba9876543210fedcba9876543210";
    return token;
  }
  bool brokerRunning() override { return running; }
  void startBroker(Done done) override {
    calls << "start";
    running = startError.isEmpty();
    done(startError);
  }
  void stopBroker(Done done) override {
    calls << "stop";
    running = false;
    done({});
  }
  void restartBroker(Done done) override {
    calls << "restart";
    done({});
  }
  void agentdStartIfEnabled(std::function<void()> done) override {
    calls << "agentdStart";
    done();
  }
  void agentdStop() override { calls << "agentdStop"; }
  void showAudit() override { calls << "audit"; }
  bool rmmEnrolled() override { return enrolled; }
  void enrollRmm(const QString& t, const QString& id, const QString& uuid,
                 std::function<void(bool)> done) override {
    calls << "enroll:" + t + ":" + id + ":" + uuid;
    pendingEnroll = std::move(done);
  }
  void unenrollRmm(std::function<void(bool)> done) override {
    calls << "unenroll";
    enrolled = false;
    done(true);
  }
};

// One settings page on the simulated core inside a shown window with its overlay.
struct Fixture {
  SimEngine sim;
  QWidget root;
  kit::OverlayDialogManager dialogs;
  std::shared_ptr<FakeAi> ai = std::make_shared<FakeAi>();
  std::shared_ptr<MvSettingsAi> service;  // none: `ai`
  kit::ManualTimerSource clock;           // the rail's fade
  QPointer<UserModel> user;
  std::function<void(std::function<void(bool)>)> signIn;
  QStringList opened;
  std::optional<QString> folderAnswer;  // none: the picker stays open
  QString folderStart;
  std::unique_ptr<MirvanSettings> page;

  Fixture() {
    root.resize(900, 700);
    new QVBoxLayout(&root);
    root.layout()->setContentsMargins(0, 0, 0, 0);
    root.show();
    dialogs.setScope(kit::KitScope::attach(&root));
    dialogs.setOverlayState(kit::KitScope::attach(&root)->rootOverlay());
  }
  ~Fixture() {
    dialogs.dismissAll();
    page.reset();
  }

  MvSettingsDeps deps() {
    MvSettingsDeps d;
    d.core = mvSettingsCoreFor(sim.engine());
    d.ai = service ? service : ai;
    d.timers = &clock;
    d.user = user;
    d.signIn = signIn;
    d.dialogs = [this] { return &dialogs; };
    d.setPassword = mvSetPasswordDepsFor(sim.engine());
    d.tfa = mvTfaCoreOperations(sim.engine());
    d.pickFolder = [this](QWidget*, const QString& start, std::function<void(QString)> done) {
      folderStart = start;
      if (folderAnswer) done(*folderAnswer);
    };
    d.openUrl = [this](const QUrl& url) {
      opened << url.toString();
      return true;
    };
    d.openAiPage = [this] { opened << "ai-page"; };
    return d;
  }

  MirvanSettings& open(std::optional<QString> tab = std::nullopt, int width = 900) {
    page = std::make_unique<MirvanSettings>(tab, deps());
    root.layout()->addWidget(page.get());
    root.resize(width, 700);
    if (!QTest::qWaitFor([&] { return page->width() == width; }, 2000))
      qWarning("the page did not take the window's width");
    return *page;
  }

  QString option(const char* key) { return FRB::mainGetOption(key); }
  void setOption(const char* key, const QString& value) {
    bool done = false;
    FRB::mainSetOption(key, value).then(&root, [&done] { done = true; });
    QVERIFY(QTest::qWaitFor([&] { return done; }, 5000));
  }

  bool toastShown(const QString& text) {
    return QTest::qWaitFor(
        [&] {
          for (MvText* t : root.findChildren<MvText*>())
            if (t->text() == text && t->isVisible() && !page->isAncestorOf(t)) return true;
          return false;
        },
        8000);
  }
  int toastsWith(const QString& text) {
    int n = 0;
    for (MvText* t : root.findChildren<MvText*>())
      n += t->text() == text && t->isVisible() && !page->isAncestorOf(t);
    return n;
  }
  MvBtn* button(const QString& label) {
    for (MvBtn* b : root.findChildren<MvBtn*>())
      if (b->label() == label && b->isVisible()) return b;
    return nullptr;
  }
  void press(const QString& label) {
    MvBtn* b = button(label);
    QVERIFY2(b, qPrintable("no button " + label));
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
  }
  void flip(const QString& label) {
    MvSwitch* s = page->switchOf(label);
    QVERIFY2(s, qPrintable("no switch " + label));
    QTest::mouseClick(s, Qt::LeftButton, {}, s->rect().center());
  }
  bool rowShown(const QString& label) { return page->row(label) != nullptr; }
};

}  // namespace mirvan::testing
