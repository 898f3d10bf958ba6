// The two AI settings pages where the user meets them: in the settings page's
// scrolling pane, with the wheel, the keyboard and the pointer. A wheel over a
// closed drop-down scrolls the page and changes nothing; a choice, a key test or
// a switch builds the page again where the user was; the key test tells an
// unreachable provider from a rejected key, beside its button.
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include "ai_fakes.h"
#include "desktop/ai/mirvan_ai_providers_panel.h"
#include "desktop/ai/mv_mobile_ai_settings.h"
#include "fake_cloud_server.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "pump_until.h"
#include "settings_fixture.h"
#include "test_main.h"
#include "wheel_turn.h"

using namespace mirvan;
using namespace mirvan::testing;

namespace {

// The settings page on the simulated core, its AI pages over in-memory stores
// whose provider hosts go to a loopback stand-in.
struct AiPane {
  Fixture f;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores;
  QPointer<MirvanAiProvidersPanel> panel;
  QPointer<MvMobileAiSettings> phone;

  explicit AiPane(const QString& providerBase) {
    env->routeBase = providerBase;
    stores = MvAiStores::create(env);
  }

  void open(MvSettingsTab tab) {
    MvSettingsDeps d = f.deps();
    MvAiPanelDeps ai;
    ai.stores = stores;
    d.aiProvidersPanel = [this, ai] { return panel = new MirvanAiProvidersPanel(ai); };
    d.aiAssistantSettings = [this, ai] { return phone = new MvMobileAiSettings(ai); };
    f.page = std::make_unique<MirvanSettings>(std::nullopt, d);
    f.root.layout()->addWidget(f.page.get());
    f.page->selectTab(tab);
    QVERIFY(QTest::qWaitForWindowExposed(&f.root));
    if (tab == MvSettingsTab::aiControl)
      QVERIFY(pumpUntil([&] { return panel && panel->loaded(); }));
    QVERIFY(page());
    f.root.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.root));
  }
  QWidget* page() const {
    return panel ? static_cast<QWidget*>(panel.data()) : static_cast<QWidget*>(phone.data());
  }
  // The settings page's pane around the AI page.
  QScrollArea* scroller() const {
    for (QWidget* w = page(); w; w = w->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(w)) return area;
    return nullptr;
  }
  int scrolled() const { return scroller()->verticalScrollBar()->value(); }
  // A control of the page by the object names down to it ("provider-openai/model").
  template <typename T>
  T* control(const QString& path) const {
    QWidget* at = page();
    for (const QString& name : path.split(u'/')) {
      at = at ? at->findChild<QWidget*>(name) : nullptr;
    }
    return qobject_cast<T*>(at);
  }
  // Brings the control to the middle of the pane, as the user scrolls to it.
  void scrollTo(QWidget* w) {
    QCoreApplication::processEvents();
    QScrollBar* bar = scroller()->verticalScrollBar();
    const int middle = scroller()->viewport()->height() / 2;
    bar->setValue(bar->value() + w->mapTo(scroller()->viewport(), w->rect().center()).y() - middle);
    QCoreApplication::processEvents();
  }
  bool inView(QWidget* w) const {
    const QRect at(w->mapTo(scroller()->viewport(), QPoint(0, 0)), w->size());
    return w->isVisible() && scroller()->viewport()->rect().contains(at);
  }
  QString option(const char* key) const { return options->local.value(QString::fromLatin1(key)); }
};

FakeRoute paneAnswer(int status, const QByteArray& body) {
  FakeRoute r;
  r.status = status;
  r.body = body;
  return r;
}

}  // namespace

class AiSettingsPaneTest : public QObject {
  Q_OBJECT

  FakeCloudServer provider_;

 private slots:
  void initTestCase() {
    kit::MyTheme::loadFonts();
    QVERIFY(provider_.start());
  }

  void wheelOverAClosedDropDownScrollsThePage_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("dropdown");
    QTest::addColumn<QString>("option");
    QTest::newRow("spend limit") << int(MvSettingsTab::aiControl) << "spend-cap"
                                 << QString(kAiBudgetCapKey);
    QTest::newRow("active provider's model")
        << int(MvSettingsTab::aiControl) << "provider-openrouter/model"
        << QString(kAiActiveModelKey);
    QTest::newRow("assistant's model")
        << int(MvSettingsTab::aiAssistant) << "model" << QString(kAiActiveModelKey);
  }
  void wheelOverAClosedDropDownScrollsThePage() {
    QFETCH(int, tab);
    QFETCH(QString, dropdown);
    QFETCH(QString, option);
    AiPane p(provider_.baseUrl());
    p.open(MvSettingsTab(tab));
    auto* box = p.control<QComboBox>(dropdown);
    QVERIFY(box);
    p.scrollTo(box);
    const int before = p.scrolled();
    const QString shown = box->currentText();
    const QString stored = p.options->local.value(option);

    turnWheel(box, -120);
    QCoreApplication::processEvents();
    QVERIFY2(p.scrolled() > before, qPrintable(QString::number(p.scrolled())));
    QCOMPARE(p.options->local.value(option), stored);
    box = p.control<QComboBox>(dropdown);
    QCOMPARE(box->currentText(), shown);
    QVERIFY(!box->hasFocus());
  }

  // A choice made with the keyboard is stored and the page is built again: the
  // drop-down keeps the focus and the page its place.
  void aChoiceKeepsThePagesPlace_data() { wheelOverAClosedDropDownScrollsThePage_data(); }
  void aChoiceKeepsThePagesPlace() {
    QFETCH(int, tab);
    QFETCH(QString, dropdown);
    QFETCH(QString, option);
    AiPane p(provider_.baseUrl());
    p.open(MvSettingsTab(tab));
    auto* box = p.control<QComboBox>(dropdown);
    QVERIFY(box);
    p.scrollTo(box);
    const int before = p.scrolled();
    const QString stored = p.options->local.value(option);
    box->setFocus(Qt::TabFocusReason);
    QVERIFY(box->hasFocus());
    QTest::keyClick(box, Qt::Key_Down);
    QVERIFY(pumpUntil([&] { return p.options->local.value(option) != stored; }));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCOMPARE(p.scrolled(), before);
    box = p.control<QComboBox>(dropdown);
    QVERIFY(box);
    QVERIFY(box->hasFocus());
    QVERIFY(p.inView(box));
  }

  // The key test's answer shows beside its button, where the user pressed it, and
  // says whether the provider could not be reached or refused the key.
  void theKeyTestAnswersBesideItsButton_data() {
    QTest::addColumn<int>("status");  // 0: nobody answers
    QTest::addColumn<QString>("said");
    QTest::newRow("offline") << 0 << "Could not reach the provider";
    QTest::newRow("rejected") << 401 << "The key did not work";
    QTest::newRow("accepted") << 200 << "The key works";
  }
  void theKeyTestAnswersBesideItsButton() {
    QFETCH(int, status);
    QFETCH(QString, said);
    FakeCloudServer gone;
    QVERIFY(gone.start());
    const QString nobody = gone.baseUrl();
    gone.stop();
    provider_.setRoute("GET", "/openrouter.ai/api/v1/models",
                       paneAnswer(status, status == 200 ? R"({"data":[{"id":"a/b"}]})" : "{}"));
    AiPane p(status ? provider_.baseUrl() : nobody);
    p.open(MvSettingsTab::aiAssistant);
    auto* check = p.control<kit::MvBtn>("check");
    QVERIFY(check);
    p.scrollTo(check);
    const int before = p.scrolled();
    QTest::keyClicks(p.control<kit::MvInput>("mv-mobile-ai-key")->field(), "sk-typed");
    QSignalSpy settled(p.phone.data(), &MvMobileAiSettings::settled);
    QTest::mouseClick(check, Qt::LeftButton, {}, check->rect().center());
    QVERIFY(settled.wait(15000));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCOMPARE(p.scrolled(), before);
    auto* line = p.control<kit::MvText>("status");
    QVERIFY(line);
    QCOMPARE(line->text(), said);
    QVERIFY(p.inView(line));
    check = p.control<kit::MvBtn>("check");
    const QRect button(check->mapTo(p.page(), QPoint(0, 0)), check->size());
    const QRect answer(line->mapTo(p.page(), QPoint(0, 0)), line->size());
    QVERIFY2(answer.left() > button.right() && answer.left() - button.right() <= 16 &&
                 button.contains(QPoint(button.center().x(), answer.center().y())),
             qPrintable(QString("%1 %2").arg(answer.left()).arg(answer.center().y())));
  }

  // Two builds in one turn (a switch whose write fails at once builds the page on
  // the toggle and again on the failure) leave no raised minimum behind: the page
  // shrinks when its content does, its gaps as they are.
  void twoBuildsInOneTurnLeaveTheHeightToTheContent() {
    AiPane p(provider_.baseUrl());
    p.options->local[kAutoRemediationKey] = "true";  // its note shows
    p.open(MvSettingsTab::aiControl);
    const int ownMinimum = p.panel->minimumHeight();
    auto* diagnostics = p.control<kit::MvSwitch>("ai-host-diagnostics/switch");
    QVERIFY(diagnostics);
    p.scrollTo(diagnostics);
    p.options->writeError = "the core refused";
    int builds = 0;
    connect(p.panel.data(), &MirvanAiProvidersPanel::rebuilt, this, [&] { ++builds; });
    QTest::mouseClick(diagnostics, Qt::LeftButton, {}, diagnostics->rect().center());
    QCOMPARE(builds, 2);
    p.options->writeError.clear();
    QVERIFY(pumpUntil([&] { return p.panel->minimumHeight() == ownMinimum; }));

    const int tall = p.panel->height();
    auto* remediation = p.control<kit::MvSwitch>("ai-auto-remediation/switch");
    QTest::mouseClick(remediation, Qt::LeftButton, {}, remediation->rect().center());
    QVERIFY(pumpUntil([&] { return p.option(kAutoRemediationKey).isEmpty(); }));
    QVERIFY(pumpUntil([&] {
      return p.panel->height() < tall &&
             p.panel->height() == p.panel->heightForWidth(p.panel->width());
    }));
    QCOMPARE(p.panel->minimumHeight(), ownMinimum);
  }
};

MV_QTEST_MAIN(AiSettingsPaneTest)
#include "ai_settings_pane_test.moc"
