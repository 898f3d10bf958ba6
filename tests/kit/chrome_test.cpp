// Popup menus, the title bar and side bar, the status pages, the session
// overlays and the support links.
#include <QApplication>
#include <QJsonObject>
#include <QTest>

#include "bidi_order.h"
#include "common/atoms.h"
#include "common/mv_overlay.h"
#include "common/support_links.h"
#include "desktop/pages/mv_status_pages.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "desktop/widgets/mv_session_overlays.h"
#include "desktop/widgets/mv_window_chrome.h"
#include "test_main.h"

using namespace mirvan;
using namespace mirvan::kit;

Q_DECLARE_METATYPE(Qt::LayoutDirection)

namespace {

class FakeControl : public MvWindowControl {
 public:
  bool max = false;
  bool deferAnswers = false;
  QList<std::function<void()>> pending;
  QStringList calls;
  void isMaximized(std::function<void(bool)> a) override {
    const bool now = max;
    if (deferAnswers) {
      pending << [a, now] { a(now); };
    } else {
      a(now);
    }
  }
  void maximize() override { calls << "maximize"; }
  void unmaximize() override { calls << "unmaximize"; }
  void minimize() override { calls << "minimize"; }
  void close() override { calls << "close"; }
  void startDragging() override { calls << "drag"; }
  void report(bool m) {
    max = m;
    if (m) {
      emit maximized();
    } else {
      emit unmaximized();
    }
  }
};

class FakeClients : public MvClientSource {
 public:
  QList<QJsonObject> list;
  QList<int> closed;
  QList<QJsonObject> clients() const override { return list; }
  void closeConnection(int id) override { closed << id; }
  void set(QList<QJsonObject> l) {
    list = std::move(l);
    emit changed();
  }
};

QJsonObject client(int id, const QString& name, const QString& peer, bool authorized = true,
                   bool files = false, bool disconnected = false) {
  return {{"id", id},          {"name", name},       {"peer_id", peer},
          {"authorized", authorized}, {"is_file_transfer", files},
          {"disconnected", disconnected}};
}

QStringList texts(QWidget* w) {
  QStringList out;
  for (auto* t : w->findChildren<MvText*>()) out << t->shownText();
  return out;
}

struct Window {
  QWidget root;
  Window() {
    root.resize(800, 600);
    KitScope::attach(&root);
    root.show();
  }
};

}  // namespace

class ChromeTest : public QObject {
  Q_OBJECT
 private slots:
  // ------------------------------------------------------------ menus

  void menuGeometry_data() {
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QSize>("menu");
    QTest::addColumn<Qt::LayoutDirection>("dir");
    QTest::addColumn<QRect>("expected");
    const QSize m(120, 80);
    QTest::newRow("fits") << QRect(100, 50, 24, 24) << m << Qt::LeftToRight
                          << QRect(100, 50, 120, 80);
    QTest::newRow("near right edge, pushed back only as needed")
        << QRect(750, 50, 24, 24) << m << Qt::LeftToRight << QRect(680, 50, 120, 80);
    QTest::newRow("right to left aligns right edges") << QRect(300, 50, 24, 24) << m
                                                      << Qt::RightToLeft << QRect(204, 50, 120, 80);
    QTest::newRow("right to left past the left edge") << QRect(10, 50, 24, 24) << m
                                                      << Qt::RightToLeft << QRect(0, 50, 120, 80);
    QTest::newRow("bottom edge") << QRect(100, 580, 24, 24) << m << Qt::LeftToRight
                                 << QRect(100, 520, 120, 80);
    QTest::newRow("above the top") << QRect(100, -30, 24, 24) << m << Qt::LeftToRight
                                   << QRect(100, 0, 120, 80);
  }
  void menuGeometry() {
    QFETCH(QRect, anchor);
    QFETCH(QSize, menu);
    QFETCH(Qt::LayoutDirection, dir);
    QFETCH(QRect, expected);
    QCOMPARE(mvMenuGeometry(anchor, menu, QSize(800, 600), QMargins(), dir), expected);
  }

  void menuIsAsWideAsItsWidestItem() {
    Window w;
    auto* anchor = new QWidget(&w.root);
    anchor->setGeometry(10, 10, 20, 20);
    auto* route = showEntriesMenu(anchor, {MenuEntryButton::text("A", [] {}),
                                           MenuEntryButton::text("Bb", [] {})},
                                  MenuConfig{});
    QVERIFY(route);
    const QRect g = route->surface()->geometry();
    QVERIFY(g.width() < 60);  // far below the usual minimum menu width
    QCOMPARE(g.topLeft(), QPoint(10, 30));  // under the button
    QCOMPARE(g.height(), 8 + 20 + 20 + 8);
    for (auto* item : route->surface()->findChildren<QWidget*>("menuButton"))
      QCOMPARE(item->width(), g.width());
  }

  void menuButtonClosesThenActs() {
    Window w;
    bool closedFirst = false;
    MvMenuRoute* route = nullptr;
    auto entry = MenuEntryButton::text("Go", [&] { closedFirst = route->isClosed(); });
    route = showEntriesMenu(&w.root, {entry}, MenuConfig{});
    auto* item = route->surface()->findChild<QWidget*>("menuButton");
    QTest::mouseClick(item, Qt::LeftButton);
    QVERIFY(closedFirst);
  }

  void disabledMenuButton() {
    Window w;
    int runs = 0;
    auto entry = MenuEntryButton::text("Nope", [&] { ++runs; });
    entry->enabled = mvRx(false);
    auto* route = showEntriesMenu(&w.root, {entry}, MenuConfig{});
    auto* item = route->surface()->findChild<QWidget*>("menuButton");
    QVERIFY(!item->isEnabled());
    QTest::mouseClick(item, Qt::LeftButton);
    QCOMPARE(runs, 0);
    QCOMPARE(item->findChild<MvText*>()->style().color.rgba(), 0xFF9E9E9Eu);
  }

  void clickOutsideCloses() {
    Window w;
    auto* route = showEntriesMenu(&w.root, {MenuEntryButton::text("A", [] {})}, MenuConfig{});
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(700, 500));
    QVERIFY(route->isClosed());
  }

  void emptyBuilderOpensNothing() {
    Window w;
    PopupMenuButton b(0xE5D3, [] { return QList<MenuEntryPtr>{}; }, MenuConfig{},
                      PopupMenuPosition::under, &w.root);
    QVERIFY(!b.open());
  }

  void radioRejectedByPeerShowsOldValue() {
    Window w;
    QString remote = "legacy";
    auto radios = std::make_shared<MenuEntryRadios>(
        [] {
          return QList<MenuEntryRadioOption>{{"Legacy", "legacy", false}, {"Map", "map", false}};
        },
        [&](auto done) { done(remote); },
        [&](const QString&, const QString&, auto done) { done(); });  // peer ignores it
    auto* route = showEntriesMenu(&w.root, {radios}, MenuConfig{});
    QCOMPARE(radios->curOption()->get(), QString("legacy"));
    QTest::mouseClick(route->surface()->findChild<QWidget*>("menuRadio:map"), Qt::LeftButton);
    QVERIFY(!route->isClosed());  // dismiss-on-click false keeps the menu open
    QCOMPARE(radios->curOption()->get(), QString("legacy"));
    remote = "map";
    radios->setOption("map");
    QCOMPARE(radios->curOption()->get(), QString("map"));
  }

  void switchClosesBeforeApplying() {
    Window w;
    bool value = false;
    bool closedWhenSet = false;
    MvMenuRoute* route = nullptr;
    auto sw = std::make_shared<MenuEntrySwitch>(
        "Show", [&](auto done) { done(value); },
        [&](bool v, auto done) {
          closedWhenSet = route->isClosed();
          value = v;
          done();
        });
    route = showEntriesMenu(&w.root, {sw}, MenuConfig{});
    QTest::mouseClick(route->surface()->findChild<QWidget*>("menuSwitch"), Qt::LeftButton);
    QVERIFY(closedWhenSet);
    QVERIFY(value);
    QVERIFY(sw->curOption()->get());
  }

  void entriesMayBeDroppedOnceOpen() {
    Window w;
    bool value = false;
    MvMenuRoute* route = nullptr;
    {
      QList<MenuEntryPtr> entries = {std::make_shared<MenuEntrySwitch>(
          "Show", [&](auto done) { done(value); },
          [&](bool v, auto done) {
            value = v;
            done();
          })};
      route = showEntriesMenu(&w.root, entries, MenuConfig{});
    }
    QTest::mouseClick(route->surface()->findChild<QWidget*>("menuSwitch"), Qt::LeftButton);
    QVERIFY(value);
  }

  void menuAtButton_data() {
    QTest::addColumn<QRect>("button");
    QTest::addColumn<QRect>("expected");
    const QSize m(120, 80);
    QTest::newRow("room below: under the button")
        << QRect(100, 50, 60, 40) << QRect(QPoint(100, 90), m);
    QTest::newRow("no room below: above the button")
        << QRect(100, 550, 60, 40) << QRect(QPoint(100, 470), m);
    QTest::newRow("room on neither side: kept inside")
        << QRect(100, 30, 60, 540) << QRect(QPoint(100, 520), m);
    QTest::newRow("near the right edge") << QRect(760, 50, 40, 40) << QRect(QPoint(680, 90), m);
  }
  void menuAtButton() {
    QFETCH(QRect, button);
    QFETCH(QRect, expected);
    QCOMPARE(mvMenuGeometryAtButton(button, QSize(120, 80), QSize(800, 600)), expected);
  }

  void checkedMenu() {
    Window w;
    auto* button = new QWidget(&w.root);
    button->setGeometry(100, 500, 80, 46);  // a dock button near the window's bottom
    QStringList chosen;
    const QList<MvCheckedChoice> choices = {
        {"max", "Maximum quality", "Sharper text"}, {"best", "Best quality", {}},
        {"balanced", "Balanced", {}}, {"low", "Fast (low latency)", {}}};
    MvMenuRoute* route =
        showCheckedMenu(button, choices, "balanced", [&](const QString& v) { chosen << v; });
    QVERIFY(route);
    const QRect g = route->surface()->geometry();
    QCOMPARE(g.height(), 8 + 4 * 48 + 8);
    QCOMPARE(g.left(), 100);
    QCOMPARE(g.bottom(), 500 - 1);  // no room below: above its own button
    QCOMPARE(route->surface()->findChild<QWidget*>("menuChoice:max")->toolTip(),
             QString("Sharper text"));
    QVERIFY(route->surface()->findChild<QWidget*>("menuChoice:best")->toolTip().isEmpty());
    // The corners are rounded: the surface's corner pixel is not its white.
    const QImage surface = route->surface()->grab().toImage();
    QVERIFY(surface.pixelColor(0, 0) != QColor(Qt::white));
    QCOMPARE(surface.pixelColor(g.width() / 2, 2), QColor(Qt::white));
    QTest::mouseClick(route->surface()->findChild<QWidget*>("menuChoice:low"), Qt::LeftButton);
    QVERIFY(route->isClosed());
    QCOMPARE(chosen, QStringList{"low"});
  }

  // ------------------------------------------------------------ title bar

  void titlebarButtons() {
    FakeControl control;
    MirvanTitlebar bar("Mirvan", &control, [] { return QString(); }, {});
    bar.resize(600, 36);
    bar.show();
    QCOMPARE(bar.middleIcon(), 61341);
    QTest::mouseClick(bar.button(0), Qt::LeftButton);
    QTest::mouseClick(bar.button(1), Qt::LeftButton);
    QTest::mouseClick(bar.button(2), Qt::LeftButton);
    QCOMPARE(control.calls, (QStringList{"minimize", "maximize", "close"}));
    // The icon follows only once the window reports the change.
    QCOMPARE(bar.middleIcon(), 61341);
    control.report(true);
    QCOMPARE(bar.middleIcon(), 61551);
    QTest::mouseClick(bar.button(1), Qt::LeftButton);
    QCOMPARE(control.calls.last(), QString("unmaximize"));
    control.report(false);  // a restore made by the system
    QCOMPARE(bar.middleIcon(), 61341);
  }

  void titlebarDragAndDoubleClick() {
    FakeControl control;
    MirvanTitlebar bar("Mirvan", &control, [] { return QString(); }, {});
    bar.resize(600, 36);
    bar.show();
    QWidget* area = bar.dragArea();
    QTest::mousePress(area, Qt::LeftButton, {}, QPoint(20, 18));  // over the mark
    QTest::mouseMove(area, QPoint(60, 20));
    QTest::mouseRelease(area, Qt::LeftButton, {}, QPoint(60, 20));
    QCOMPARE(control.calls, QStringList{"drag"});
    QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(200, 18));
    QCOMPARE(control.calls.last(), QString("maximize"));
    control.calls.clear();
    QTest::mousePress(bar.button(0), Qt::LeftButton);
    QTest::mouseMove(bar.button(0), QPoint(30, 30));
    QTest::mouseRelease(bar.button(0), Qt::LeftButton);
    QVERIFY(!control.calls.contains("drag"));
  }

  void lateMaximizedAnswerIsDropped() {
    FakeControl control;
    control.deferAnswers = true;
    control.max = true;
    auto* bar = new MirvanTitlebar("Mirvan", &control, [] { return QString(); }, {});
    delete bar;
    for (auto& fn : control.pending) fn();  // must not touch the deleted bar
    QCOMPARE(control.pending.size(), 1);
  }

  void focusRefreshesUserOnTokenChange() {
    FakeControl control;
    QString token = "t1";
    bool fail = false;
    int refreshes = 0;
    MirvanTitlebar bar(
        "Mirvan", &control,
        [&] {
          if (fail) throw std::runtime_error("core");
          return token;
        },
        [&] { ++refreshes; });
    emit control.focused();
    QCOMPARE(refreshes, 0);
    token = "t2";
    emit control.focused();
    emit control.focused();
    QCOMPARE(refreshes, 1);
    fail = true;  // a failing read counts as signed out
    emit control.focused();
    QCOMPARE(refreshes, 2);
  }

  void windowButtonHover() {
    FakeControl control;
    MirvanTitlebar bar("Mirvan", &control, [] { return QString(); }, {});
    bar.resize(600, 36);
    bar.show();
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bar.button(2), &enter);
    QApplication::sendEvent(bar.button(0), &enter);
    const QImage close = bar.button(2)->grab().toImage();
    const QImage minimise = bar.button(0)->grab().toImage();
    QCOMPARE(close.pixelColor(3, 3).rgba(), 0xFFE81123u);
    QCOMPARE(minimise.pixelColor(10, 3).rgba(), 0xFFE8E4DDu);
    QCOMPARE(minimise.pixelColor(0, 3).rgba(), 0xFFE9E8E6u);  // its left border
  }

  // ------------------------------------------------------------ side bar

  void sidebarSelection() {
    QList<MvNavItem> selected;
    int accountClicks = 0;
    MirvanSidebar::Props p;
    p.active = MvNavItem::files;
    p.accountName = "A very long account name that cannot fit into the side bar at all";
    p.relayHost = "relay.mirvan.example";
    p.onSelect = [&](MvNavItem i) { selected << i; };
    p.onAccount = [&] { ++accountClicks; };
    MirvanSidebar bar(p);
    bar.resize(220, 700);
    bar.show();
    QCOMPARE(bar.width(), 220);
    QTest::mouseClick(bar.findChild<QWidget*>("navRow:File transfer"), Qt::LeftButton);
    QTest::mouseClick(bar.findChild<QWidget*>("navRow:Settings"), Qt::LeftButton);
    QCOMPARE(selected, (QList<MvNavItem>{MvNavItem::files, MvNavItem::settings}));
    QTest::mouseClick(bar.findChild<QWidget*>("accountBlock"), Qt::LeftButton);
    QCOMPARE(accountClicks, 1);
    // Only the active row is painted white.
    const QImage active = bar.findChild<QWidget*>("navRow:File transfer")->grab().toImage();
    const QImage other = bar.findChild<QWidget*>("navRow:Home")->grab().toImage();
    QCOMPARE(active.pixelColor(3, 10).rgba(), 0xFFFFFFFFu);
    QVERIFY(other.pixelColor(3, 10).alpha() == 0 || other.pixelColor(3, 10).rgba() != 0xFFFFFFFFu);
    QCOMPARE(bar.findChild<MvText*>("relayStatus")->shownText(), QString("Disconnected"));
    QCOMPARE(bar.findChild<MvDot*>()->status(), MvDotStatus::offline);
  }

  void sidebarKeepsTheOwnIdWhole_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("hostCut");
    QTest::newRow("short host") << "MacBook Pro" << false;
    QTest::newRow("long host") << "build-runner-with-a-very-long-host-name.example" << true;
  }
  void sidebarKeepsTheOwnIdWhole() {
    QFETCH(QString, host);
    QFETCH(bool, hostCut);
    MirvanSidebar::Props p;
    p.accountName = "Anna Petrova";
    p.machineLabel = host;
    p.machineId = "123 456 789";
    MirvanSidebar bar(p);
    bar.resize(220, 720);  // the main window's height in the screenshots
    bar.show();
    QApplication::processEvents();
    auto* label = bar.findChild<MvText*>("machineLabel");
    auto* id = bar.findChild<MvText*>("machineId");
    QCOMPARE(id->paintedLine(), QString(" · 123 456 789"));
    QVERIFY(id->geometry().right() < 220 - 12);
    QCOMPARE(label->paintedLine() != host, hostCut);
    if (hostCut) QVERIFY(label->paintedLine().endsWith(QChar(0x2026)));
    // Every row label fits the side bar whole.
    for (const auto& row : mvNavRows()) {
      auto* rowWidget = bar.findChild<QWidget*>("navRow:" + row.label);
      for (auto* text : rowWidget->findChildren<MvText*>()) {
        QCOMPARE(text->paintedLine(), text->shownText());
      }
    }
  }

  void navTable() {
    QCOMPARE(mvNavRows().size(), 8);
    QCOMPARE(mvNavRows().at(3).icon, 61235);
    // The hint shows the modifier the shortcut really takes on this platform.
    QCOMPARE(mvNavRows().first().keyHint, QString("⌃1"));
    QCOMPARE(mvNavRows().last().keyHint, QString("⌃,"));
  }

  void sidebarShortcutsSelectTheirPage() {
    QList<MvNavItem> selected;
    QWidget window;
    MirvanSidebar::Props p;
    p.onSelect = [&](MvNavItem i) { selected << i; };
    auto* bar = new MirvanSidebar(p, &window);
    window.resize(400, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_3, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    QTest::keyClick(&window, Qt::Key_3);  // without the modifier: no page
    QCOMPARE(selected, (QList<MvNavItem>{MvNavItem::fleet, MvNavItem::settings}));
    // Still live after the bar is rebuilt with new values.
    bar->setProps(p);
    QTest::keyClick(&window, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(selected.last(), MvNavItem::home);
  }

  // ------------------------------------------------------------ pages

  void activeSessionPage() {
    FakeClients src;
    src.list = {client(1, "", "777", true, false, true)};
    QList<MvNavItem> nav;
    MirvanActiveSession page(&src, [&](MvNavItem i) { nav << i; });
    page.resize(880, 680);
    page.show();
    QVERIFY(texts(&page).contains("No one is connected to this machine right now."));
    QVERIFY(page.findChild<QWidget*>("emptyState"));
    QTest::mouseClick(page.findChild<QWidget*>("emptyButton"), Qt::LeftButton);
    QCOMPARE(nav, QList<MvNavItem>{MvNavItem::home});

    src.set({client(4, "", "482 193 775", false, true), client(5, "Ivan", "913", true)});
    QVERIFY(texts(&page).contains("Live sessions connected to this machine."));
    QCOMPARE(page.findChildren<MvCard*>("sessionRow").size(), 2);
    QVERIFY(texts(&page).contains("482 193 775 · File transfer · awaiting approval"));
    QVERIFY(texts(&page).contains("913 · Remote control"));
    QTest::mouseClick(page.findChild<QWidget*>("disconnect:4"), Qt::LeftButton);
    QCOMPARE(src.closed, QList<int>{4});
  }

  // A caller's name beside its ID and ours: its override or script turns nothing round.
  void sessionRowKeepsTheCallersIdInOrder() {
    FakeClients src;
    MirvanActiveSession page(&src, [](MvNavItem) {});
    page.resize(880, 680);
    page.show();
    for (const QString& name :
         {QString::fromUtf8("Lima Desk \u202e"),
          QString::fromUtf8("\u0645\u0643\u062a\u0628 \u0627\u0644\u062f\u0639\u0645")}) {
      src.set({client(1, name, "564738291", true)});
      const auto rows = page.findChildren<MvCard*>("sessionRow");
      QCOMPARE(rows.size(), 1);
      const auto shown = rows[0]->findChildren<MvText*>();
      QVERIFY(!shown.isEmpty());
      const QString title = shown[0]->text();
      QVERIFY2(testing::mvIdStaysInOrderAfter(title, "564738291"),
               qPrintable(title + " reads " + testing::mvVisualOrder(title + "   564738291")));
    }
  }

  void sessionRowTexts() {
    QCOMPARE(MirvanActiveSession::rowTitle(client(1, "", "123")), QString("123"));
    QCOMPARE(MirvanActiveSession::rowTitle(client(1, "<b>x</b>", "123")), QString("<b>x</b>"));
    QCOMPARE(MirvanActiveSession::activeClients({client(1, "a", "1", true, false, true)}).size(),
             0);
  }

  void filesPageLayoutSwitchesAt616() {
    MirvanFiles page({});
    page.resize(616, 600);
    page.show();
    QApplication::processEvents();
    QVERIFY(page.wideLayout());
    page.resize(615, 600);
    QApplication::processEvents();
    QVERIFY(!page.wideLayout());
    page.resize(900, 600);
    QApplication::processEvents();
    QVERIFY(page.wideLayout());
  }

  // ------------------------------------------------------------ overlays

  void draggableStaysInside_data() {
    QTest::addColumn<QPointF>("delta");
    QTest::addColumn<QPointF>("expected");
    QTest::newRow("right edge") << QPointF(2000, 0) << QPointF(800 - 250, 80);
    QTest::newRow("above the top") << QPointF(0, -500) << QPointF(20, 0);
    QTest::newRow("left edge") << QPointF(-100, 10) << QPointF(0, 90);
    QTest::newRow("free") << QPointF(30, 40) << QPointF(50, 120);
  }
  void draggableStaysInside() {
    QFETCH(QPointF, delta);
    QFETCH(QPointF, expected);
    QWidget win;
    win.resize(800, 600);
    DraggableChatWindow chat(QPoint(20, 80), QSize(250, 350), nullptr, {}, &win);
    chat.onPanUpdate(delta);
    QCOMPARE(chat.position(), expected);
    QCOMPARE(chat.pos(), expected.toPoint());
  }

  void chatDragsByHeaderOnly() {
    QWidget win;
    win.resize(800, 600);
    auto* body = new QWidget;
    DraggableChatWindow chat(QPoint(20, 80), QSize(250, 350), body, {}, &win);
    win.show();
    QTest::mousePress(body, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(body, QPoint(60, 60));
    QTest::mouseRelease(body, Qt::LeftButton, {}, QPoint(60, 60));
    QCOMPARE(chat.position(), QPointF(20, 80));
  }

  void keyboardAvoidance() {
    QWidget win;
    win.resize(800, 600);
    DraggableChatWindow chat(QPoint(20, 200), QSize(250, 350), nullptr, {}, &win);
    chat.setBottomInset(300);  // appears: the top is remembered
    chat.setBottomInset(300);  // still open: lift above it
    QCOMPARE(chat.position().y(), 600.0 - 350 - 300);
    chat.setBottomInset(0);
    QCOMPARE(chat.position().y(), 200.0);
  }

  void badgeDot_data() {
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QRgb>("color");
    QTest::newRow("59") << "59" << 0xFF22A843u;
    QTest::newRow("60") << "60" << 0xFFE0A020u;
    QTest::newRow("149") << "149ms" << 0xFFE0A020u;
    QTest::newRow("150") << "150" << 0xFFD64545u;
    QTest::newRow("no digits") << "n/a" << 0xFF9AA0A6u;
  }
  void badgeDot() {
    QFETCH(QString, delay);
    QFETCH(QRgb, color);
    QCOMPARE(mvBadgeDotColor(delay).rgba(), color);
  }

  void badgeLabelAndPanel() {
    QualityMonitorData d;
    d.fps = "30";
    QCOMPARE(mvBadgeLabel(d), QString("30 fps"));
    QCOMPARE(mvBadgeDotColor(d.delay).rgba(), 0xFF9AA0A6u);
    d.delay = "42";
    QCOMPARE(mvBadgeLabel(d), QString("42 ms · 30 fps"));
    QWidget stack;
    stack.resize(600, 400);
    QualityMonitor q(nullptr, &stack);
    q.setState(false, QualityMonitorData{});
    QVERIFY(q.findChild<QWidget*>("qualityBadge"));
    QCOMPARE(q.sizeHint(), QSize(0, 0));
    q.setState(true, d);
    QVERIFY(q.findChild<QWidget*>("qualityPanel"));
    QCOMPARE(q.geometry().right(), 600 - 10 - 1);
    QCOMPARE(q.geometry().top(), 10);
  }

  // The figures come every second and are taken in place: after any run of
  // them the monitor looks and sits as one made with the last figures, and
  // keeps its badge or panel while it stays one.
  void qualityUpdatesInPlace() {
    auto data = [](const char* delay, const char* fps) {
      QualityMonitorData d;
      if (delay) d.delay = QString::fromLatin1(delay);
      if (fps) d.fps = QString::fromLatin1(fps);
      d.codecFormat = "VP9";
      return d;
    };
    const struct Step {
      const char* name;
      bool show;
      QualityMonitorData data;
    } steps[] = {
        {"badge", false, data("42", "30")},
        {"badge, wider text, another dot", false, data("1840", "30")},
        {"badge, nothing known", false, data(nullptr, nullptr)},
        {"badge, delay only", false, data("61", nullptr)},
        {"panel", true, data("61", "24")},
        {"panel, new figures", true, data("9", "60")},
        {"badge again", false, data("9", "60")},
    };
    QWidget stack;
    stack.resize(600, 400);
    QualityMonitor updated(nullptr, &stack);
    const QWidget* content = nullptr;
    bool wasPanel = false;
    for (const Step& step : steps) {
      updated.setState(step.show, step.data);
      QWidget other;
      other.resize(600, 400);
      QualityMonitor made(nullptr, &other);
      made.setState(step.show, step.data);
      QVERIFY2(updated.geometry() == made.geometry(), step.name);
      QVERIFY2(updated.grab().toImage() == made.grab().toImage(), step.name);
      const QWidget* now =
          updated.findChild<QWidget*>(step.show ? "qualityPanel" : "qualityBadge");
      QVERIFY2(now, step.name);
      if (content && wasPanel == step.show) QVERIFY2(now == content, step.name);
      content = now;
      wasPanel = step.show;
    }
  }

  // ------------------------------------------------------------ links

  void links() {
    QCOMPARE(mvGuestLink("123 456 789"), QString("https://mirvan.example/web#id=123456789"));
    QCOMPARE(mvHelperLink("12a3"), QString("https://mirvan.example/connect#id=123"));
    QCOMPARE(mvLinkLabel("https://mirvan.example/x"), QString("mirvan.example/x"));
    QCOMPARE(mvLinkLabel("http://a"), QString("a"));
    QCOMPARE(mvLinkLabel("HTTPS://A"), QString("HTTPS://A"));
    QCOMPARE(mvGuestInviteText("L", "1 2"),
             QString("Open this link to connect to my computer:\nL\nIf you have Zolta, connect to "
                     "ID 1 2; I will press Accept"));
    const auto about = mvAboutProjectLinks();
    QCOMPARE(about.size(), 3);
    QCOMPARE(about.at(1).address, QString("https://mirvan.example/support"));
    QVERIFY(about.at(2).address.startsWith("https://"));
    QVERIFY(!about.at(2).shown.contains("://"));
  }
};

MV_QTEST_MAIN(ChromeTest)
#include "chrome_test.moc"
