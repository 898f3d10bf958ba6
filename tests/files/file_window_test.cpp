// The file-transfer window as a user drives it: mouse clicks on the tables,
// the location bar and its search, files dropped from outside, the job list,
// and the port fields of the port-forward window. Real engine, simulated core,
// temporary disks.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>
#include <cmath>
#include <functional>
#include <tuple>
#include <nlohmann/json.hpp>

#include "common/action_icon.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "desktop/files/file_views.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "models/ffi.h"
#include "files_fixture.h"

namespace mirvan::testing {
namespace {

class FileWindowTest : public FilesTest {
 protected:
  // A click as the mouse makes it: on the row's Name or Modified cell.
  void click(FilePane& pane, int row, Qt::KeyboardModifiers modifiers = {}, int column = 0,
             bool dbl = false) {
    FileTableView* view = pane.tableView();
    const QRect cell = view->visualRect(view->model()->index(row, column));
    ASSERT_TRUE(cell.isValid()) << "row " << row;
    if (dbl) {
      QTest::mouseDClick(view->viewport(), Qt::LeftButton, modifiers, cell.center());
    } else {
      QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, cell.center());
    }
  }
  QStringList selectedNames(FilePane& pane) {
    QStringList out;
    for (const Entry* e : pane.selection().items()) out << e->name;
    return out;
  }
  // Until the job list's own layout and repaints are over and it is on screen.
  static bool settled(JobListView* list) {
    return pumpUntil([&] {
      const int before = list->paintCount();
      QCoreApplication::processEvents();
      return list->paintCount() == before && !list->viewport()->visibleRegion().isEmpty();
    });
  }
  // What the list view's paint would draw: every row at its visual
  // rectangle, by a delegate that kept nothing of earlier paints.
  static QImage drawnByAFreshDelegate(JobListView* list, FileModel& m) {
    QWidget* viewport = list->viewport();
    JobListView fresh(&m);
    fresh.resize(list->size());
    QImage image(viewport->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      QStyleOptionViewItem option;
      option.initFrom(viewport);
      option.rect = list->visualRect(list->model()->index(row, 0));
      if (!option.rect.intersects(viewport->rect())) continue;
      fresh.itemDelegate()->paint(&painter, option, fresh.model()->index(row, 0));
    }
    return image;
  }
  // Whether the window's pixels (what the offscreen backing store holds) are
  // those of painting it whole now.
  static bool windowShowsItsWidgets(QWidget* widget) {
    QWidget* window = widget->window();
    const QImage shown = window->screen()->grabWindow(window->winId()).toImage();
    const QImage whole = window->grab().toImage();

    return shown.convertToFormat(QImage::Format_RGB32) ==
           whole.convertToFormat(QImage::Format_RGB32);
  }
  static QImage shownBy(JobListView* list) {
    return list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  // Restored jobs stand still in the core: only the test's events move them.
  static void restoreJobs(FileManagerPage& p, int count) {
    for (int i = 0; i < count; ++i) {
      const int n = static_cast<int>(p.model()->jobTable().size());
      const nlohmann::json job = {{"remote", "/home/ann/f" + std::to_string(n)},
                                  {"to", "/tmp/f" + std::to_string(n)},
                                  {"show_hidden", false},
                                  {"file_num", 0},
                                  {"is_remote", n % 2 == 0}};
      p.ffi()->onStreamEvent(
          nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
    }
  }
  // The region a widget painted while this filter was installed on it.
  struct PaintRects : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  };
  // The menu open in the window (a closed one is gone once the loop runs).
  static kit::MvMenuRoute* openMenu(QWidget& window) {
    for (auto* r : window.findChildren<kit::MvMenuRoute*>())
      if (!r->isClosed()) return r;
    return nullptr;
  }
  QStringList shownNames(FilePane& pane) {
    QStringList out;
    for (const Entry* e : pane.table()->shown()) out << e->name;
    return out;
  }
};

TEST_F(FileWindowTest, ClicksSelectAndADoubleClickOpensAFolder) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) writeFile(local.path() + "/" + name, "x");
  QDir(local.path()).mkpath("sub");
  FilePane& pane = *startPage("555000130").pane(true);
  ASSERT_EQ(shownNames(pane), (QStringList{"sub", "a.txt", "b.txt", "c.txt", "d.txt"}));

  click(pane, 1);
  EXPECT_EQ(selectedNames(pane), QStringList{"a.txt"});
  EXPECT_TRUE(pane.transferButton()->isEnabled());
  click(pane, 3, Qt::ControlModifier, 1);
  EXPECT_EQ(selectedNames(pane), (QStringList{"a.txt", "c.txt"}));
  click(pane, 4, Qt::ShiftModifier, 2);
  EXPECT_EQ(selectedNames(pane), (QStringList{"a.txt", "b.txt", "c.txt", "d.txt"}));
  click(pane, 3, Qt::ControlModifier);
  EXPECT_EQ(selectedNames(pane), (QStringList{"a.txt", "b.txt", "d.txt"}));

  // Press, release, then the window system's double click on the same name.
  click(pane, 0);
  click(pane, 0, {}, 0, true);
  ASSERT_TRUE(pumpUntil([&] { return page->model()->currentDir(true)->path == local.path() + "/sub"; }));
  EXPECT_TRUE(pane.selection().empty());
  EXPECT_FALSE(pane.transferButton()->isEnabled());
  // Two presses on two names are never a double click.
  pane.back();
  ASSERT_TRUE(pumpUntil([&] { return page->model()->currentDir(true)->path == local.path(); }));
  click(pane, 1);
  click(pane, 0, {}, 0, true);
  EXPECT_EQ(page->model()->currentDir(true)->path, local.path());
  EXPECT_EQ(selectedNames(pane), QStringList{"sub"});
  // Back clears the selection at once, before any listing arrives.
  pane.back();
  EXPECT_TRUE(pane.selection().empty());
  EXPECT_FALSE(pane.deleteButton()->isEnabled());
}

TEST_F(FileWindowTest, SearchFiltersAsTypedAndThePathFieldGivesWayWhenLeft) {
  for (const char* name : {"report.txt", "Readme", "prep.log", "zeta"}) writeFile(local.path() + "/" + name, "x");
  FilePane& pane = *startPage("555000131").pane(true);
  auto* search = pane.findChild<QToolButton*>("mvSearch");
  ASSERT_TRUE(search);

  search->click();
  EXPECT_EQ(pane.locationStatus(), LocationStatus::fileSearchBar);
  QTest::keyClicks(pane.locationField(), "re");
  EXPECT_EQ(shownNames(pane), (QStringList{"prep.log", "report.txt"}));  // case-sensitive
  QTest::keyClick(pane.locationField(), 'p');
  EXPECT_EQ(shownNames(pane), (QStringList{"prep.log", "report.txt"}));
  // A text that does not extend the last one looks at the whole folder again.
  QTest::keyClick(pane.locationField(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(pane.locationField(), 'e');
  EXPECT_EQ(shownNames(pane), (QStringList{"prep.log", "Readme", "report.txt", "zeta"}));
  search->click();  // the close icon
  EXPECT_EQ(pane.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(shownNames(pane).size(), 4);

  // The bar's frame opens the path; leaving the field returns to the crumbs.
  QTest::mouseClick(pane.findChild<QFrame*>("mvLocationBar"), Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(pane.locationStatus(), LocationStatus::pathLocation);
  EXPECT_EQ(pane.locationField()->text(), local.path());
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(pane.locationField(), &out);
  EXPECT_EQ(pane.locationStatus(), LocationStatus::bread);
  EXPECT_EQ(pane.crumbs().last(), QFileInfo(local.path()).fileName());
}

TEST_F(FileWindowTest, FilesDroppedOnThePeerPaneBecomeJobsAndTheJobListFollowsThem) {
  writeFile(local.path() + "/one.txt", "1");
  writeFile(local.path() + "/two.bin", pattern(1536, 3));
  QDir(local.path()).mkpath("folder/inner");
  writeFile(local.path() + "/folder/inner/three.txt", "33");
  FileManagerPage& p = startPage("555000132");
  FileModel& m = *p.model();
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));
  EXPECT_FALSE(p.jobListShown());

  // On the local pane a drop does nothing.
  p.handleDragDone({local.path() + "/one.txt"}, true);
  EXPECT_TRUE(m.jobTable().empty());
  // One unreadable item and nothing of the drop is sent.
  p.handleDragDone({local.path() + "/one.txt", local.path() + "/gone.txt"}, false);
  EXPECT_TRUE(m.jobTable().empty());
  EXPECT_EQ(toasts.size(), 1);

  p.handleDragDone({local.path() + "/one.txt", local.path() + "/two.bin", local.path() + "/folder"},
                   false);
  ASSERT_EQ(m.jobTable().size(), 3u);
  EXPECT_TRUE(p.jobListShown());
  EXPECT_EQ(m.jobTable()[1].totalSize, 1536);
  EXPECT_EQ(m.jobTable()[2].jobName, local.path() + "/folder");
  for (const JobProgress& job : m.jobTable()) ASSERT_TRUE(waitJob(m, job.id, JobState::done));
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/two.bin"), pattern(1536, 3));
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/Desktop/folder/inner/three.txt"), "33");
  EXPECT_EQ(JobListModel::detailTexts(m.jobTable()[1]).join(QString()), "Finished 1/1 files 1.50 KB 100.00%");

  while (!m.jobTable().empty()) m.removeJobAt(0);
  EXPECT_FALSE(p.jobListShown());
}

// The core numbers a job's files from 0. A job row counts them from 1: a
// finished job every file it copied, an unfinished one the file it is on.
TEST_F(FileWindowTest, AJobRowCountsTheFilesAsTheUserDoes) {
  writeFile(local.path() + "/one.bin", pattern(1536, 5));
  writeFile(local.path() + "/pair/a.txt", "a");
  writeFile(local.path() + "/pair/b.txt", "bb");
  FileManagerPage& p = startPage("555000152");
  FileModel& m = *p.model();
  FilePane& pane = *p.pane(true);
  click(pane, shownNames(pane).indexOf("one.bin"));
  click(pane, shownNames(pane).indexOf("pair"), Qt::ControlModifier);
  ASSERT_EQ(selectedNames(pane), (QStringList{"one.bin", "pair"}));
  QTest::mouseClick(pane.transferButton(), Qt::LeftButton);
  ASSERT_EQ(m.jobTable().size(), 2u);
  for (const JobProgress& job : m.jobTable()) ASSERT_TRUE(waitJob(m, job.id, JobState::done));
  EXPECT_EQ(readFile(sandbox.path() + "/home/ann/pair/b.txt"), "bb");
  auto row = [&](size_t i) { return JobListModel::detailTexts(m.jobTable()[i]).join(QString()); };
  EXPECT_EQ(row(0), "Finished 1/1 files 1.50 KB 100.00%");
  EXPECT_EQ(row(1), "Finished 2/2 files 3.00 B 100.00%");

  // A job of three files the core reports on: paused (no state text), then failed.
  restoreJobs(p, 1);
  const size_t index = m.jobTable().size() - 1;
  const std::string id = std::to_string(m.jobTable()[index].id);
  EXPECT_EQ(JobListModel::detailTexts(m.jobTable()[index])[0], " 0/0 ") << "no files known yet";
  p.ffi()->onStreamEvent(nlohmann::json{
      {"name", "update_folder_files"},
      {"info", nlohmann::json{{"id", m.jobTable()[index].id}, {"num_entries", 3}, {"total_size", 300}}
                   .dump()}}
                             .dump());
  struct Case {
    const char* fileNum;
    const char* counter;
  } cases[] = {{"0", " 1/3 "}, {"2", " 3/3 "}, {"-1", " 0/3 "}, {"9", " 3/3 "}, {"1", " 2/3 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileNum);
    p.ffi()->onStreamEvent(nlohmann::json{{"name", "job_progress"},
                                          {"id", id},
                                          {"file_num", c.fileNum},
                                          {"speed", "10"},
                                          {"finished_size", "100"}}
                               .dump());
    ASSERT_TRUE(pumpUntil([&] { return JobListModel::detailTexts(m.jobTable()[index])[0] == c.counter; }))
        << JobListModel::detailTexts(m.jobTable()[index])[0].toStdString();
  }
  p.ffi()->onStreamEvent(nlohmann::json{{"name", "job_error"}, {"id", id}, {"file_num", "1"}}.dump());
  ASSERT_TRUE(waitJob(m, m.jobTable()[index].id, JobState::error));
  EXPECT_EQ(JobListModel::detailTexts(m.jobTable()[index])[0], "Error 2/3 ");
}

// A busy transfer sends progress hundreds of times a second: each must repaint
// its own job row, not lay out and repaint the whole list.
TEST_F(FileWindowTest, AProgressEventRepaintsOnlyItsJobRow) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) writeFile(local.path() + "/" + name, "1");
  FileManagerPage& p = startPage("555000132");
  FileModel& m = *p.model();
  ASSERT_TRUE(open(m, "/home/ann/Desktop", false));
  p.handleDragDone({local.path() + "/a.txt", local.path() + "/b.txt", local.path() + "/c.txt"},
                   false);
  ASSERT_EQ(m.jobTable().size(), 3u);
  for (const JobProgress& job : m.jobTable()) ASSERT_TRUE(waitJob(m, job.id, JobState::done));
  JobListView* list = p.jobList();
  QWidget* viewport = list->viewport();
  ASSERT_TRUE(settled(list));  // the layout and repaints after the jobs ended
  PaintRects paints;
  viewport->installEventFilter(&paints);
  const int row = 1;
  const nlohmann::json progress = {{"name", "job_progress"},
                                   {"id", std::to_string(m.jobTable()[row].id)},
                                   {"file_num", "0"},
                                   {"speed", "2048"},
                                   {"finished_size", "0"}};
  p.ffi()->onStreamEvent(progress.dump());
  ASSERT_TRUE(pumpUntil([&] { return !paints.painted.isEmpty(); }));
  QCoreApplication::processEvents();
  viewport->removeEventFilter(&paints);
  const QRect rowRect = list->visualRect(list->model()->index(row, 0));
  EXPECT_TRUE((paints.painted - rowRect).isEmpty());
  EXPECT_DOUBLE_EQ(m.jobTable()[row].speed, 2048);
  EXPECT_TRUE(windowShowsItsWidgets(list));
}

// The window keeps the pixels a progress repaint leaves alone: a row's repaint
// covers the texts of its detail line that changed or moved, and the window
// must then show what drawing it whole would.
TEST_F(FileWindowTest, ProgressRepaintsOnlyTheTextsThatChanged) {
  FileManagerPage& p = startPage("555000142");
  FileModel& m = *p.model();
  restoreJobs(p, 3);  // paused, standing still in the core
  const int row = 1;
  const int id = m.jobTable()[row].id;
  p.ffi()->onStreamEvent(nlohmann::json{
      {"name", "update_folder_files"},
      {"info", nlohmann::json{{"id", id}, {"num_entries", 12}, {"total_size", 100000}}.dump()}}
                             .dump());
  JobListView* list = p.jobList();
  QWidget* viewport = list->viewport();
  ASSERT_TRUE(settled(list));
  const QRect rowRect = list->visualRect(list->model()->index(row, 0));
  // The job's name and icons, left of and above the detail line.
  const QRect name(rowRect.left(), rowRect.top(), rowRect.width(), 20);
  struct Case {
    const char* what;
    int fileNum;
    int speed;
    int finished;
    bool repaints;
    bool withinTheLine;  // false: the line may no longer fit, the row may repaint whole
  } cases[] = {
      {"first progress", 0, 500, 1000, true, true},
      {"the percentage only", 0, 500, 2000, true, true},
      {"the same figures", 0, 500, 2000, false, true},
      {"the speed, which a paused job does not show", 0, 2000, 2000, false, true},
      {"the file counter widens: every text after it moves", 10, 2000, 2000, true, true},
      {"the counter narrows again", 1, 2000, 2000, true, true},
      {"all done", 11, 2000, 100000, true, false},
  };
  PaintRects paints;
  viewport->installEventFilter(&paints);
  int flushes = 0;
  QObject::connect(list->jobs(), &JobListModel::flushed, list, [&] { ++flushes; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    paints.painted = QRegion();
    const int before = list->paintCount();
    const int flushesBefore = flushes;
    p.ffi()->onStreamEvent(nlohmann::json{{"name", "job_progress"},
                                          {"id", std::to_string(id)},
                                          {"file_num", std::to_string(c.fileNum)},
                                          {"speed", std::to_string(c.speed)},
                                          {"finished_size", std::to_string(c.finished)}}
                               .dump());
    ASSERT_TRUE(pumpUntil([&] { return flushes > flushesBefore; }));
    ASSERT_TRUE(settled(list));
    EXPECT_EQ(list->paintCount() > before, c.repaints);
    EXPECT_TRUE((paints.painted - rowRect).isEmpty());
    if (c.withinTheLine) {
      EXPECT_FALSE(paints.painted.intersects(name));
    }
    EXPECT_TRUE(windowShowsItsWidgets(list));
  }
  viewport->removeEventFilter(&paints);
  EXPECT_TRUE(shownBy(list) == drawnByAFreshDelegate(list, m));
}

// Rows share one height, so a progress event finds its row's place without
// asking the list's layout: wherever the list is scrolled, the row repaints
// exactly where it shows, and a row out of view not at all.
TEST_F(FileWindowTest, ProgressRepaintsItsRowWhereverTheListIsScrolled) {
  FileManagerPage& p = startPage("555000136");
  FileModel& m = *p.model();
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    // Restored jobs stand still in the core: only these events move them.
    const nlohmann::json job = {{"remote", "/home/ann/f" + std::to_string(i)},
                                {"to", "/tmp/f" + std::to_string(i)},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", true}};
    p.ffi()->onStreamEvent(
        nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
  }
  ASSERT_EQ(m.jobTable().size(), size_t(kJobs));
  for (const JobProgress& job : m.jobTable()) {
    const nlohmann::json info = {{"id", job.id}, {"num_entries", 1}, {"total_size", 1000}};
    p.ffi()->onStreamEvent(
        nlohmann::json{{"name", "update_folder_files"}, {"info", info.dump()}}.dump());
  }
  JobListView* list = p.jobList();
  QWidget* viewport = list->viewport();
  const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
  ASSERT_GT(rowHeight, 0);
  const int visibleRows = viewport->height() / rowHeight;
  ASSERT_GE(visibleRows, 4) << "the job list shows too few rows for this test";
  // The scroll bar took its width from the viewport: rows follow, so their
  // remove button is not clipped.
  ASSERT_TRUE(list->verticalScrollBar()->isVisible());
  EXPECT_EQ(list->visualRect(list->model()->index(0, 0)).width(), viewport->width());
  // Two and a half rows scrolled away: row 2 shows its lower half only.
  list->verticalScrollBar()->setValue(rowHeight * 5 / 2);
  ASSERT_TRUE(settled(list));
  PaintRects paints;
  viewport->installEventFilter(&paints);
  auto progress = [&](int row, int finished) {
    p.ffi()->onStreamEvent(nlohmann::json{{"name", "job_progress"},
                                          {"id", std::to_string(m.jobTable()[row].id)},
                                          {"file_num", "0"},
                                          {"speed", "0"},
                                          {"finished_size", std::to_string(finished)}}
                               .dump());
  };
  auto shownRect = [&](int row) {
    return list->visualRect(list->model()->index(row, 0)) & viewport->rect();
  };
  struct Case {
    const char* what;
    int row;
    int finished;
    bool repaints;
  } cases[] = {
      {"a row in full view", 3, 10, true},
      {"the same figures again", 3, 10, false},
      {"a row half in view", 2, 20, true},
      {"a row above the view", 0, 30, false},
      {"a row below the view", 3 + visibleRows + 1, 40, false},
      {"the last row in view", 2 + visibleRows, 50, true},
  };
  const int marker = 4;  // in full view; each case repaints it too, to know the flush is over
  int markerFinished = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    paints.painted = QRegion();
    progress(c.row, c.finished);
    progress(marker, markerFinished += 10);
    ASSERT_TRUE(pumpUntil([&] { return paints.painted.intersects(shownRect(marker)); }));
    QCoreApplication::processEvents();
    // The marker's row and the case's, nothing else; a repaint of a row
    // covers what changed in it.
    QRegion allowed = shownRect(marker);
    if (c.repaints) {
      ASSERT_FALSE(shownRect(c.row).isEmpty());
      allowed += shownRect(c.row);
    }
    EXPECT_TRUE((paints.painted - allowed).isEmpty());
    EXPECT_EQ(paints.painted.intersects(shownRect(c.row)), c.repaints);
    EXPECT_EQ(m.jobTable()[c.row].finishedSize, c.finished);
    EXPECT_TRUE(windowShowsItsWidgets(list));
  }
  viewport->removeEventFilter(&paints);
}

// A row's detail line is four texts, each laid out whole, one after another,
// on the next line when the rest of a line is too narrow. Plain texts are
// drawn from glyphs shaped once: the pixels must be those of drawing each
// text in its place.
TEST_F(FileWindowTest, JobDetailTextsFlowAsWholes) {
  QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
  const QFont font(kit::mvFont(kit::MvFace::inter, 11), &device);
  const QFontMetricsF metrics(font);
  const qreal line = std::ceil(metrics.height());
  const QStringList progress = {"Transfer File 3/9999 ", "files 1023.00 GB ", "12.50 MB/s ",
                                "42.17%"};
  auto advance = [&](const QString& text) { return metrics.horizontalAdvance(text); };
  const qreal firstTwo = advance(progress[0]) + advance(progress[1]);
  struct Case {
    const char* what;
    QStringList texts;
    int width;
    Qt::LayoutDirection direction;
    bool oneLine;
    std::vector<QPointF> at;  // each text's place; empty: not checked
  } cases[] = {
      {"a progress line",
       progress,
       600,
       Qt::LeftToRight,
       true,
       {{0, 0}, {advance(progress[0]), 0}, {firstTwo, 0}, {firstTwo + advance(progress[2]), 0}}},
      {"the speed does not fit after the size",
       progress,
       static_cast<int>(firstTwo + advance(progress[2])) - 1,
       Qt::LeftToRight,
       false,
       {{0, 0}, {advance(progress[0]), 0}, {0, line}, {advance(progress[2]), line}}},
      {"right to left",
       progress,
       600,
       Qt::RightToLeft,
       false,
       {{600 - advance(progress[0]), 0}, {600 - firstTwo, 0}}},
      {"Latin-1 letters",
       {QString::fromUtf8("Übertragung 1/2 "), "Dateien 3.00 KB ", "100.00%"},
       600,
       Qt::LeftToRight,
       true,
       {}},
      {"a text wider than a line wraps on lines of its own",
       {"Transfer File 3/9999 ", "files 1023.00 GB ", "42.17%"},
       60,
       Qt::LeftToRight,
       false,
       {}},
      {"other scripts",
       {QString::fromUtf8("传输中 1/2 "), QString::fromUtf8("文件 3.00 KB "), "50.00%"},
       600,
       Qt::LeftToRight,
       false,
       {}},
      {"a tab", {"Finished\t1/1 ", "files 1.00 KB "}, 600, Qt::LeftToRight, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JobDetailShapes shapes;
    const JobDetailFlow flow =
        mvFlowJobDetail(shapes, font, device.logicalDpiY(), c.direction, c.texts, c.width);
    ASSERT_EQ(flow.places.size(), static_cast<size_t>(c.texts.size()));
    EXPECT_EQ(flow.oneLine, c.oneLine);
    for (size_t i = 0; i < c.at.size(); ++i) {
      EXPECT_DOUBLE_EQ(flow.places[i].box.left(), c.at[i].x()) << "text " << i;
      EXPECT_DOUBLE_EQ(flow.places[i].box.top(), c.at[i].y()) << "text " << i;
    }
    qreal bottom = 0;
    for (const JobDetailFlow::Place& place : flow.places) {
      EXPECT_GE(place.box.left(), 0);
      EXPECT_LE(place.box.right(), c.width + 0.01);
      bottom = std::max(bottom, place.box.bottom());
    }
    EXPECT_DOUBLE_EQ(flow.height, bottom);
    const QRect rect(7, 5, c.width, static_cast<int>(std::ceil(flow.height)));
    auto paint = [&](bool viaFlow) {
      QImage image(c.width + 20, rect.bottom() + 10, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::white);
      QPainter p(&image);
      p.setLayoutDirection(c.direction);
      p.setFont(font);
      p.setPen(QColor(0x8B, 0x87, 0x80));
      if (viaFlow) {
        mvDrawJobDetail(p, shapes, rect, flow);
      } else {
        for (const JobDetailFlow::Place& place : flow.places)
          p.drawText(place.box.translated(rect.topLeft()),
                     Qt::AlignLeft | Qt::AlignTop | (place.wraps ? Qt::TextWordWrap : 0),
                     place.text);
      }
      return image;
    };
    const QImage expected = paint(false);
    EXPECT_TRUE(paint(true) == expected);
    // The texts themselves were drawn: not a blank line.
    QImage blank(expected.size(), expected.format());
    blank.fill(Qt::white);
    EXPECT_FALSE(expected == blank);
  }
}

// Job rows are drawn by the list's own paint, not the list view's: each row
// must show what the delegate draws at the place the list view gives it, and
// a row whose job or figures changed shows the new ones.
TEST_F(FileWindowTest, JobRowsPaintAsTheListViewPlacesThem) {
  FileManagerPage& p = startPage("555000137");
  FileModel& m = *p.model();
  constexpr int kJobs = 12;
  for (int i = 0; i < kJobs; ++i) {
    const std::string name = "/home/ann/a-rather-long-folder-name/file" + std::to_string(i);
    const nlohmann::json job = {{"remote", name},
                                {"to", "/tmp/f" + std::to_string(i)},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", i % 2 == 0}};
    p.ffi()->onStreamEvent(nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
  }
  ASSERT_EQ(m.jobTable().size(), size_t(kJobs));
  for (const JobProgress& job : m.jobTable()) {
    const nlohmann::json info = {{"id", job.id}, {"num_entries", 3}, {"total_size", 5000}};
    p.ffi()->onStreamEvent(
        nlohmann::json{{"name", "update_folder_files"}, {"info", info.dump()}}.dump());
  }
  m.resumeJob(m.jobTable()[3].id);  // one running row beside the paused ones
  JobListView* list = p.jobList();
  auto reference = [&] { return drawnByAFreshDelegate(list, m); };
  auto shown = [&] { return shownBy(list); };
  const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
  ASSERT_GT(rowHeight, 0);
  struct Step {
    const char* what;
    std::function<void()> act;
    bool changes;
  } steps[] = {
      {"at the top", [] {}, false},
      {"scrolled by a row and a half",
       [&] { list->verticalScrollBar()->setValue(rowHeight * 3 / 2); }, true},
      {"after progress of a row in view",
       [&] {
         p.ffi()->onStreamEvent(nlohmann::json{{"name", "job_progress"},
                                               {"id", std::to_string(m.jobTable()[3].id)},
                                               {"file_num", "1"},
                                               {"speed", "123456"},
                                               {"finished_size", "2500"}}
                                    .dump());
       },
       true},
      {"after the first rows were removed: rows show other jobs",
       [&] {
         m.removeJobAt(0);
         m.removeJobAt(0);
       },
       true},
  };
  ASSERT_TRUE(settled(list));
  QImage before = shown();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    ASSERT_TRUE(settled(list));
    const QImage now = shown();
    EXPECT_TRUE(now == reference());
    EXPECT_EQ(now != before, step.changes);
    before = now;
  }
}

// A job that ends repaints its own row: the rows around it show what they
// showed, so they are not drawn again.
TEST_F(FileWindowTest, AJobThatEndsRepaintsOnlyItsRow) {
  FileManagerPage& p = startPage("555000138");
  FileModel& m = *p.model();
  for (int i = 0; i < 4; ++i) {
    const nlohmann::json job = {{"remote", "/home/ann/f" + std::to_string(i)},
                                {"to", "/tmp/f" + std::to_string(i)},
                                {"show_hidden", false},
                                {"file_num", 0},
                                {"is_remote", true}};
    p.ffi()->onStreamEvent(nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
  }
  ASSERT_EQ(m.jobTable().size(), 4u);
  JobListView* list = p.jobList();
  QWidget* viewport = list->viewport();
  ASSERT_TRUE(settled(list));
  PaintRects paints;
  viewport->installEventFilter(&paints);
  const int row = 2;
  p.ffi()->onStreamEvent(nlohmann::json{
      {"name", "job_done"},
      {"id", std::to_string(m.jobTable()[row].id)},
      {"file_num", "0"}}.dump());
  ASSERT_TRUE(pumpUntil([&] { return !paints.painted.isEmpty(); }));
  ASSERT_TRUE(settled(list));
  viewport->removeEventFilter(&paints);
  EXPECT_EQ(m.jobTable()[row].state, JobState::done);
  EXPECT_EQ(paints.painted, QRegion(list->visualRect(list->model()->index(row, 0))));
}

// Jobs added after the last row leave the rows above them as drawn: only the
// new rows in view are painted (all of them when the scroll bar comes and
// narrows the rows), and every row shows where the list view places it.
TEST_F(FileWindowTest, AddedJobsPaintOnlyTheirRows) {
  FileManagerPage& p = startPage("555000140");
  FileModel& m = *p.model();
  JobListView* list = p.jobList();
  QWidget* viewport = list->viewport();
  restoreJobs(p, 2);
  ASSERT_TRUE(settled(list));
  const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
  ASSERT_GT(rowHeight, 0);
  const int fit = viewport->height() / rowHeight;
  ASSERT_GE(fit, 4) << "the job list shows too few rows for this test";
  auto rowsRect = [&](int first, int last) {
    QRegion r;
    for (int row = first; row <= last; ++row)
      r += list->visualRect(list->model()->index(row, 0)) & viewport->rect();
    return r;
  };
  struct Case {
    const char* what;
    int added;
    std::function<QRegion(int rowsBefore)> painted;
  } cases[] = {
      {"a job below the rows shown", 1, [&](int before) { return rowsRect(before, before); }},
      {"two jobs in one turn of the loop", 2,
       [&](int before) { return rowsRect(before, before + 1); }},
      {"enough jobs for the scroll bar", fit,
       [&](int) { return QRegion(viewport->rect()); }},
      {"a job below the view", 1, [&](int) { return QRegion(); }},
  };
  PaintRects paints;
  viewport->installEventFilter(&paints);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = static_cast<int>(m.jobTable().size());
    paints.painted = QRegion();
    restoreJobs(p, c.added);
    ASSERT_EQ(list->model()->rowCount(), before + c.added);
    // Asking for a row's place lays the rows out first.
    ASSERT_TRUE(list->visualRect(list->model()->index(before + c.added - 1, 0)).isValid());
    ASSERT_TRUE(settled(list));
    EXPECT_EQ(paints.painted, c.painted(before));
    EXPECT_TRUE(shownBy(list) == drawnByAFreshDelegate(list, m));
  }
  viewport->removeEventFilter(&paints);
  list->scrollToBottom();
  ASSERT_TRUE(settled(list));
  EXPECT_EQ(list->indexAt(QPoint(1, viewport->height() - 1)).row(),
            static_cast<int>(m.jobTable().size()) - 1);
  EXPECT_TRUE(shownBy(list) == drawnByAFreshDelegate(list, m));
}

// The pane's holder draws no shadow more than 10 pixels inside the pane (a
// repaint of the pane's rows would draw it under them): the pane must cover
// all of that with opaque pixels of its own.
TEST_F(FileWindowTest, APaneCoversItsInsideWithOpaquePixels) {
  writeFile(local.path() + "/a.txt", "x");
  FileManagerPage& p = startPage("555000139");
  for (bool isLocal : {true, false}) {
    SCOPED_TRACE(isLocal ? "local" : "remote");
    FilePane& pane = *p.pane(isLocal);
    QImage image(pane.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    pane.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect inside = pane.rect().adjusted(10, 10, -10, -10);
    int seeThrough = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
      for (int x = inside.left(); x <= inside.right(); ++x)
        seeThrough += qAlpha(image.pixel(x, y)) != 255;
    EXPECT_EQ(seeThrough, 0);
    // Its corners are rounded: the shadow shows there.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 255);
  }
}

// A listing repaints its table's whole viewport: the viewport paints every
// pixel of it, so nothing behind it (the page, the pane's holder and its
// shadow, the pane's border) paints there, and the window shows what a
// whole repaint would.
TEST_F(FileWindowTest, AListingRepaintsItsTableOnly) {
  writeFile(local.path() + "/a.txt", "x");
  FileManagerPage& p = startPage("555000141");
  FilePane& pane = *p.pane(true);
  QWidget* viewport = pane.tableView()->viewport();
  ASSERT_TRUE(pumpUntil([&] { return !viewport->visibleRegion().isEmpty(); }));
  QCoreApplication::processEvents();
  const std::vector<QWidget*> behind = {&p, pane.parentWidget(), &pane, pane.tableView()};
  std::vector<PaintRects> paints(behind.size());
  for (size_t i = 0; i < behind.size(); ++i) behind[i]->installEventFilter(&paints[i]);
  PaintRects rows;
  viewport->installEventFilter(&rows);
  writeFile(local.path() + "/b.txt", "y");
  bool listed = false;
  p.model()->refresh(true, [&](bool) { listed = true; });
  ASSERT_TRUE(pumpUntil([&] { return listed && !rows.painted.isEmpty(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(shownNames(pane), QStringList({"a.txt", "b.txt"}));
  for (size_t i = 0; i < behind.size(); ++i) {
    behind[i]->removeEventFilter(&paints[i]);
    const QRect table(viewport->mapTo(behind[i], QPoint()), viewport->size());
    EXPECT_FALSE(paints[i].painted.intersects(table)) << behind[i]->metaObject()->className();
  }
  viewport->removeEventFilter(&rows);
  EXPECT_EQ(rows.painted, QRegion(viewport->rect()));
  EXPECT_TRUE(windowShowsItsWidgets(&p));
}

// The shadow's blur takes its passes on a plane of bytes, row by row, and
// reuses equal rows: it must give the pixels of plain box passes over the
// image, the edge pixel standing for the pixels beyond it.
TEST(PaneShadow, BlursAsPlainBoxPassesDo) {
  auto plain = [](QImage image, qreal sigma) {
    const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(4.0 * sigma * sigma + 1.0))));
    const int r = box / 2;
    auto pass = [&](bool horizontal) {
      const int n = horizontal ? image.width() : image.height();
      const int lines = horizontal ? image.height() : image.width();
      for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) { return horizontal ? QPoint(i, l) : QPoint(l, i); };
        std::vector<int> line(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) line[static_cast<size_t>(i)] = qAlpha(image.pixel(at(i)));
        for (int i = 0; i < n; ++i) {
          int sum = 0;
          for (int k = i - r; k <= i + r; ++k) sum += line[static_cast<size_t>(std::clamp(k, 0, n - 1))];
          image.setPixel(at(i), qRgba(0, 0, 0, sum / (2 * r + 1)));
        }
      }
    };
    for (int k = 0; k < 3; ++k) {
      pass(true);
      pass(false);
    }
    return image;
  };
  auto roundedRect = [](QSize size, int margin) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 0x1F));
    p.drawRoundedRect(QRectF(QRect(QPoint(), size).adjusted(margin, margin + 8, -margin, -margin + 8)),
                      10, 10);
    return image;
  };
  auto noise = [](QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    quint32 seed = 7;
    for (int y = 0; y < size.height(); ++y)
      for (int x = 0; x < size.width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        image.setPixel(x, y, qRgba(0, 0, 0, static_cast<int>(seed >> 24)));
      }
    return image;
  };
  struct Case {
    const char* what;
    QImage image;
    qreal sigma;
  } cases[] = {
      {"a pane's wide shadow, blurred past the image's edges", roundedRect({160, 120}, 14), 14.36},
      {"a pane's close shadow", roundedRect({90, 70}, 14), 2.23},
      {"noise", noise({37, 23}), 3},
      {"a blur wider than the image", noise({5, 3}), 9},
      {"one pixel wide", noise({1, 17}), 2},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage expected = plain(c.image, c.sigma);
    mvBlurAlpha(c.image, c.sigma);
    EXPECT_TRUE(c.image == expected);
  }
}

// Whatever shortcut makes a pane's shadow, it is the two blurred layers of a
// pane of that very size.
TEST(PaneShadow, IsTheBlurredPaneOfEverySize) {
  auto blurred = [](QSize size) {
    QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    for (auto [alpha, dy, blur] : {std::tuple{0x10, 8, 24.0}, std::tuple{0x1F, 1, 3.0}}) {
      QImage one(size, QImage::Format_ARGB32_Premultiplied);
      one.fill(Qt::transparent);
      QPainter p(&one);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0, 0, 0, alpha));
      p.drawRoundedRect(QRectF(QRect(QPoint(), size).adjusted(14, 14 + dy, -14, -14 + dy)), 10, 10);
      p.end();
      mvBlurAlpha(one, blur * 0.57735 + 0.5);
      QPainter(&shadow).drawImage(0, 0, one);
    }
    return shadow;
  };
  // Small ones, the smallest that are larger than the corners with the blur's
  // reach, one just past it each way, odd and even, wide, tall and a window's.
  const QSize sizes[] = {{40, 40},   {160, 300}, {300, 160}, {161, 161}, {162, 161},
                         {161, 162}, {163, 240}, {640, 163}, {457, 386}, {1210, 731}};
  for (const QSize size : sizes) {
    SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
    EXPECT_TRUE(mvPaneShadow(size) == blurred(size));
  }
}

TEST_F(FileWindowTest, TheDropDownListsTheRootAndAWindowsPeersDrives) {
  struct Case {
    const char* peer;
    const char* style;
    bool isLocal;
    QStringList entries;  // texts, "-" for a divider
    QString chosen;       // the entry tapped
    QString opens;
  };
  for (const Case& c : {Case{"555000134", "posix", true, {"/", "-", "-"}, "/", "/"},
                        Case{"555000135", "windows", false, {"This PC", "-", "C:", "D:", "-"}, "D:",
                             "D:\\"}}) {
    SCOPED_TRACE(c.style);
    FileManagerPage& p = startPage(c.peer, c.style);
    FilePane& pane = *p.pane(c.isLocal);
    auto* drop = pane.findChild<kit::ActionIcon*>("mvRootMenu");
    ASSERT_TRUE(drop);
    QTest::mouseClick(drop, Qt::LeftButton);
    kit::MvMenuRoute* route = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (route = p.findChild<kit::MvMenuRoute*>()) != nullptr; }));
    QStringList entries;
    QWidget* tap = nullptr;
    for (QWidget* item : route->surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (item->objectName() == "menuDivider") {
        entries << "-";
        continue;
      }
      auto* text = item->findChild<kit::MvText*>();
      if (!text) continue;
      entries << text->shownText();
      if (text->shownText() == c.chosen) tap = item;
    }
    EXPECT_EQ(entries, c.entries);
    ASSERT_TRUE(tap);
    QTest::mouseClick(tap, Qt::LeftButton);
    EXPECT_TRUE(route->isClosed());
    ASSERT_TRUE(pumpUntil([&] { return p.model()->currentDir(c.isLocal)->path == c.opens; }));
    page.reset();
  }
}

// Send and Receive go into the other side's folder: until that side is
// listed (its first read still out, or timed out) the button stays disabled
// and its tooltip says why, and a drop onto the unlisted peer pane sends
// nothing.
TEST_F(FileWindowTest, TheTransferButtonsWaitForTheFolderTheyWouldFill) {
  writeFile(local.path() + "/a.txt", "a");
  writeFile(sandbox.path() + "/home/ann/b.txt", "b");
  struct Case {
    const char* peer;
    bool fromLocal;
    QString name;
    QString tip;
    QString landed;
  } cases[] = {
      {"555000143", true, "a.txt", "No remote folder to send to yet",
       sandbox.path() + "/home/ann/a.txt"},
      {"555000144", false, "b.txt", "No local folder to receive into yet", local.path() + "/b.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    peerScenario(c.peer);
    page = std::make_unique<FileManagerPage>(QString::fromLatin1(c.peer));
    FileModel& m = *page->model();
    m.setTimerSource(&clock);  // the session's own first reads wait for the test
    page->resize(1200, 800);
    page->show();
    ASSERT_TRUE(pumpUntil([&] { return page->ffi()->ffiModel().peerInfoReceived(); }));
    ASSERT_TRUE(open(m, c.fromLocal ? local.path() : "/home/ann", c.fromLocal));
    FilePane& pane = *page->pane(c.fromLocal);
    click(pane, shownNames(pane).indexOf(c.name));
    ASSERT_EQ(selectedNames(pane), QStringList{c.name});
    EXPECT_FALSE(pane.transferButton()->isEnabled());
    EXPECT_EQ(pane.transferButton()->toolTip(), c.tip);
    QTest::mouseClick(pane.transferButton(), Qt::LeftButton);
    if (c.fromLocal) {
      toasts.clear();
      page->handleDragDone({local.path() + "/a.txt"}, false);
      EXPECT_EQ(toasts, QStringList{c.tip});
    }
    ASSERT_TRUE(m.jobTable().empty());

    ASSERT_TRUE(open(m, c.fromLocal ? "/home/ann" : local.path(), !c.fromLocal));
    EXPECT_TRUE(pane.transferButton()->isEnabled());
    EXPECT_TRUE(pane.transferButton()->toolTip().isEmpty());
    QTest::mouseClick(pane.transferButton(), Qt::LeftButton);
    ASSERT_EQ(m.jobTable().size(), 1u);
    ASSERT_TRUE(waitJob(m, m.jobTable()[0].id, JobState::done));
    EXPECT_EQ(readFile(c.landed), readFile((c.fromLocal ? local.path() : sandbox.path() + "/home/ann") +
                                           "/" + c.name));
    page.reset();
  }
}

// A Windows peer's pane at "This PC" lists drives, not a folder: Send stays
// disabled there and says why, a drop onto that pane sends nothing, and once
// the user opens a drive the file goes into it.
TEST_F(FileWindowTest, SendWaitsForADriveWhileThePeerPaneListsDrives) {
  writeFile(local.path() + "/a.txt", "a");
  FileManagerPage& p = startPage("555000150", "windows");
  FileModel& m = *p.model();
  FilePane& localPane = *p.pane(true);
  FilePane& remotePane = *p.pane(false);
  // Up from the peer's home to its drive list, as the user climbs.
  while (m.currentDir(false)->path != "/") {
    const QString from = m.currentDir(false)->path;
    QTest::mouseClick(remotePane.findChild<QToolButton*>("mvUp"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return m.currentDir(false)->path != from; }));
  }
  ASSERT_EQ(remotePane.crumbs(), QStringList{"This PC"});
  click(localPane, shownNames(localPane).indexOf("a.txt"));
  ASSERT_EQ(selectedNames(localPane), QStringList{"a.txt"});
  const QString why = "Open a drive or folder of the remote computer first";
  EXPECT_FALSE(localPane.transferButton()->isEnabled());
  EXPECT_EQ(localPane.transferButton()->toolTip(), why);
  QTest::mouseClick(localPane.transferButton(), Qt::LeftButton);

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(local.path() + "/a.txt")});
  const QPointF at = QRectF(remotePane.rect()).center();
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(&remotePane, &enter);
  QDropEvent drop(at, Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(&remotePane, &drop);
  EXPECT_EQ(toasts, QStringList{why});
  ASSERT_TRUE(m.jobTable().empty());

  click(remotePane, shownNames(remotePane).indexOf("D:"));
  click(remotePane, shownNames(remotePane).indexOf("D:"), {}, 0, true);
  ASSERT_TRUE(pumpUntil([&] { return m.currentDir(false)->path == "D:\\"; }));
  EXPECT_TRUE(localPane.transferButton()->isEnabled());
  EXPECT_TRUE(localPane.transferButton()->toolTip().isEmpty());
  QTest::mouseClick(localPane.transferButton(), Qt::LeftButton);
  ASSERT_EQ(m.jobTable().size(), 1u);
  ASSERT_TRUE(waitJob(m, m.jobTable()[0].id, JobState::done));
  EXPECT_EQ(readFile(sandbox.path() + "/D/a.txt"), "a");
}

// The drive drop-down reads the peer's drives behind a "Waiting" notice.
// When the read ends, that notice goes, and only it: an overwrite question
// open meanwhile stays until the user answers it, and the answer is the
// user's.
TEST_F(FileWindowTest, TheDriveDropDownLeavesAnOpenQuestionToTheUser) {
  fileDialogs().confirmOverwrite = {};  // the window's own question
  writeFile(local.path() + "/a.txt", "new");
  writeFile(sandbox.path() + "/C/Users/ann/a.txt", "old");
  FileManagerPage& p = startPage("555000145", "windows");
  FileModel& m = *p.model();
  FilePane& localPane = *p.pane(true);
  click(localPane, shownNames(localPane).indexOf("a.txt"));
  QTest::mouseClick(localPane.transferButton(), Qt::LeftButton);
  QPointer<QWidget> question;
  ASSERT_TRUE(pumpUntil([&] {
    question = p.findChild<QWidget*>("mvFileQuestion");
    return question && question->isVisible();
  }));

  kit::OverlayDialogManager& dialogs = *mvDialogManagerFor(*p.ffi());
  QTest::mouseClick(p.pane(false)->findChild<kit::ActionIcon*>("mvRootMenu"), Qt::LeftButton);
  ASSERT_EQ(dialogs.openTags().size(), 2);
  // The notice goes when the read ends: the question is the one dialog left.
  ASSERT_TRUE(pumpUntil([&] { return dialogs.openTags().size() == 1; }));
  ASSERT_TRUE(question);
  EXPECT_TRUE(question->isVisible());
  EXPECT_EQ(m.jobTable()[0].state, JobState::inProgress);

  QTest::mouseClick(question->findChild<QWidget*>("dialogButton:OK"), Qt::LeftButton);
  ASSERT_TRUE(waitJob(m, m.jobTable()[0].id, JobState::done));
  EXPECT_EQ(readFile(sandbox.path() + "/C/Users/ann/a.txt"), "new");
}

// The peer's drives are read behind a "Waiting" notice; an overwrite question
// that comes meanwhile has the window when the read ends: no drive menu opens
// over it (where it would take the click meant for the question's buttons
// while the question still had the keys). A click on OK answers it, and the
// drop-down opens the menu again afterwards.
TEST_F(FileWindowTest, NoDriveMenuOpensOverAQuestionThatCameDuringTheRead) {
  fileDialogs().confirmOverwrite = {};  // the window's own question
  FileManagerPage& p = startPage("555000151", "windows");
  kit::OverlayDialogManager& dialogs = *mvDialogManagerFor(*p.ffi());
  auto* dropDown = p.pane(false)->findChild<kit::ActionIcon*>("mvRootMenu");
  QTest::mouseClick(dropDown, Qt::LeftButton);
  ASSERT_EQ(dialogs.openTags().size(), 1);  // "Waiting"
  // The core's question, before the drive list comes back.
  p.ffi()->onStreamEvent(nlohmann::json{
      {"name", "override_file_confirm"},
      {"id", "7"},
      {"file_num", "0"},
      {"read_path", "C:\\Users\\ann\\a.txt"},
      {"is_upload", "true"}}.dump());
  ASSERT_TRUE(pumpUntil([&] { return dialogs.openTags().size() == 1; }));  // the read ended
  QWidget* question = p.findChild<QWidget*>("mvFileQuestion");
  ASSERT_TRUE(question && question->isVisible());
  EXPECT_EQ(openMenu(p), nullptr);

  // Where the mouse is, the topmost widget takes the click.
  QWidget* ok = question->findChild<QWidget*>("dialogButton:OK");
  const QPoint at = ok->mapTo(&p, ok->rect().center());
  QWidget* hit = p.childAt(at);
  ASSERT_TRUE(hit);
  QTest::mouseClick(hit, Qt::LeftButton, {}, hit->mapFrom(&p, at));
  EXPECT_TRUE(dialogs.openTags().isEmpty());

  QTest::mouseClick(dropDown, Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return openMenu(p) != nullptr; }));
}

// What a tooltip shows, as its label renders it.
QString shownTooltip() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* label = qobject_cast<QLabel*>(w);
    if (!label || w->objectName() != "qtooltip_label" || !w->isVisible()) continue;
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
  }
  return {};
}

// Names and paths in tooltips are the peer's: markup in them shows as the
// text it is, over a file's row and over a download's row.
TEST_F(FileWindowTest, PeerNamesShowInTooltipsAsPlainText) {
  const QString name = "<img src=x><b>big";
  writeFile(sandbox.path() + "/home/ann/" + name, "x");
  FileManagerPage& p = startPage("555000146");
  FileModel& m = *p.model();
  ASSERT_TRUE(open(m, "/home/ann", false));
  const nlohmann::json job = {{"remote", ("/home/ann/" + name).toStdString()},
                              {"to", (local.path() + "/" + name).toStdString()},
                              {"show_hidden", false},
                              {"file_num", 0},
                              {"is_remote", true}};
  p.ffi()->onStreamEvent(nlohmann::json{{"name", "load_last_job"}, {"value", job.dump()}}.dump());
  ASSERT_EQ(m.jobTable().size(), 1u);
  ASSERT_TRUE(settled(p.jobList()));
  FileTableView* table = p.pane(false)->tableView();
  struct Case {
    const char* what;
    QAbstractItemView* view;
    QModelIndex index;
    QString shown;
  } cases[] = {
      {"a file's name", table,
       table->model()->index(shownNames(*p.pane(false)).indexOf(name), 0), name},
      {"a download's source", p.jobList(), p.jobList()->model()->index(0, 0), "/home/ann/" + name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.index.isValid());
    QToolTip::hideText();
    ASSERT_TRUE(pumpUntil([] { return shownTooltip().isEmpty(); }));
    const QPoint at = c.view->visualRect(c.index).center();
    QMouseEvent move(QEvent::MouseMove, at, c.view->viewport()->mapToGlobal(at), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(c.view->viewport(), &move);
    ASSERT_TRUE(pumpUntil([] { return !shownTooltip().isEmpty(); }));
    EXPECT_EQ(shownTooltip(), c.shown);
  }
  QToolTip::hideText();
}

// The pane's more-menu: Select All takes what the table shows (searched or
// not), Unselect All clears it; drives are never selected, as nothing to
// send or delete.
TEST_F(FileWindowTest, SelectAllFromTheMoreMenuTakesWhatThePaneShows) {
  for (const char* name : {"report.txt", "prep.log", "zeta"}) writeFile(local.path() + "/" + name, "x");
  QDir(local.path()).mkpath("sub");
  FileManagerPage& p = startPage("555000147", "windows");
  auto choose = [&](FilePane& pane, const QString& text) {
    QTest::mouseClick(pane.findChild<QToolButton*>("mvMore"), Qt::LeftButton);
    kit::MvMenuRoute* route = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (route = openMenu(p)) != nullptr; }));
    QWidget* tap = nullptr;
    for (QWidget* item : route->surface()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      auto* label = item->findChild<kit::MvText*>();
      if (label && label->shownText() == text) tap = item;
    }
    ASSERT_TRUE(tap) << text.toStdString();
    QTest::mouseClick(tap, Qt::LeftButton);
    EXPECT_TRUE(route->isClosed());
  };
  FilePane& pane = *p.pane(true);
  choose(pane, "Select All");
  EXPECT_EQ(selectedNames(pane), (QStringList{"sub", "prep.log", "report.txt", "zeta"}));
  EXPECT_TRUE(pane.transferButton()->isEnabled());
  EXPECT_TRUE(pane.deleteButton()->isEnabled());
  choose(pane, "Unselect All");
  EXPECT_TRUE(pane.selection().empty());
  EXPECT_FALSE(pane.transferButton()->isEnabled());

  pane.findChild<QToolButton*>("mvSearch")->click();
  QTest::keyClicks(pane.locationField(), "re");
  ASSERT_EQ(shownNames(pane), (QStringList{"prep.log", "report.txt"}));
  choose(pane, "Select All");
  EXPECT_EQ(selectedNames(pane), (QStringList{"prep.log", "report.txt"}));

  FilePane& remote = *p.pane(false);
  ASSERT_TRUE(open(*p.model(), "/", false));
  ASSERT_EQ(shownNames(remote), (QStringList{"C:", "D:"}));
  choose(remote, "Select All");
  EXPECT_TRUE(remote.selection().empty());
  EXPECT_FALSE(remote.transferButton()->isEnabled());
  EXPECT_FALSE(remote.deleteButton()->isEnabled());
}

// Delete in a pane asks in the window's own dialog and removes what the user
// confirms there. The folder's recursive read is answered before the read
// call's own reply: its task is registered before the call, or the answer
// finds none (the model's clock never moves here: a missed answer would be
// waited for for ever).
TEST_F(FileWindowTest, DeleteAsksInTheWindowAndRemovesWhatTheUserConfirms) {
  fileDialogs().confirmRemove = {};  // the window's own question
  const QString home = sandbox.path() + "/home/ann";
  for (const char* name : {"a.txt", "b.txt", "deep/c.txt"}) writeFile(home + "/old/" + name, "x");
  FileManagerPage& p = startPage("555000148");
  FileModel& m = *p.model();
  m.setTimerSource(&clock);
  ASSERT_TRUE(open(m, "/home/ann", false));
  FilePane& pane = *p.pane(false);
  click(pane, shownNames(pane).indexOf("old"));
  QTest::mouseClick(pane.deleteButton(), Qt::LeftButton);
  QWidget* question = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    question = p.findChild<QWidget*>("mvFileQuestion");
    return question && question->isVisible();
  }));
  auto* forAll = question->findChild<QCheckBox*>("mvForAll");
  ASSERT_TRUE(forAll);
  QTest::mouseClick(forAll, Qt::LeftButton, {}, QPoint(8, forAll->height() / 2));
  ASSERT_TRUE(forAll->isChecked());
  QTest::mouseClick(question->findChild<QWidget*>("dialogButton:OK"), Qt::LeftButton);
  EXPECT_TRUE(pumpUntil([&] { return !QFileInfo::exists(home + "/old"); }));
  EXPECT_TRUE(pane.selection().empty());
  EXPECT_TRUE(mvDialogManagerFor(*p.ffi())->openTags().isEmpty());
}

// A peer that never answers a folder read leaves a pane with nothing new to
// show: the pane says it is waiting, and after the two seconds the read has,
// that the peer did not answer. A read a listing overtook says nothing.
TEST_F(FileWindowTest, APeerReadLeftUnansweredIsToldInItsPane) {
  const QString timedOut = "The remote computer did not answer in time";
  // The peer's information has come; the session's own first reads wait for
  // the test's clock.
  auto openWithUnanswered = [&](const char* peer, const char* unanswered) -> FilePane& {
    sim().scenario(peer, QStringLiteral(R"({"remembered":true,"platform":"Mac OS","files":)"
                                        R"({"root":"%1","style":"posix","home":"/home/ann",)"
                                        R"("unanswered_reads":["%2"]}})")
                             .arg(sandbox.path(), QString::fromLatin1(unanswered))
                             .toUtf8()
                             .constData());
    page = std::make_unique<FileManagerPage>(QString::fromLatin1(peer));
    page->model()->setTimerSource(&clock);
    page->resize(1200, 800);
    page->show();
    EXPECT_TRUE(pumpUntil([&] { return page->ffi()->ffiModel().peerInfoReceived(); }));
    return *page->pane(false);
  };
  QDir(sandbox.path()).mkpath("home/ann/slow");
  QDir(sandbox.path()).mkpath("home/ann/Desktop");

  {
    SCOPED_TRACE("the peer's home is never listed");
    FilePane& remote = openWithUnanswered("555000153", "/home/ann");
    EXPECT_EQ(remote.readStatusText(), "");
    clock.advance(100);  // both sides are opened; a read answered at once shows nothing
    EXPECT_EQ(remote.readStatusText(), "");
    clock.advance(300);
    EXPECT_EQ(remote.readStatusText(), "Waiting");
    EXPECT_EQ(page->pane(true)->readStatusText(), "");
    clock.advance(700);  // the home is asked for again while the first ask is under way
    EXPECT_EQ(remote.readStatusText(), "Waiting");
    clock.advance(1000);
    EXPECT_EQ(remote.readStatusText(), timedOut);
    EXPECT_TRUE(remote.table()->shown().empty());
    // Refresh asks again, and is told again.
    QTest::mouseClick(remote.findChild<QToolButton*>("mvRefresh"), Qt::LeftButton);
    EXPECT_EQ(remote.readStatusText(), "");
    clock.advance(300);
    EXPECT_EQ(remote.readStatusText(), "Waiting");
    clock.advance(1700);
    EXPECT_EQ(remote.readStatusText(), timedOut);
    page.reset();
  }
  {
    SCOPED_TRACE("one folder of the peer is never listed");
    FilePane& remote = openWithUnanswered("555000154", "/home/ann/slow");
    FileModel& m = *page->model();
    clock.advance(100);
    ASSERT_TRUE(pumpUntil([&] { return m.currentHome(false) == "/home/ann"; }));
    EXPECT_EQ(remote.readStatusText(), "");
    // The first ask for the home ends on its time-out: the listing came under
    // the home's own path, so nothing failed.
    clock.advance(2000);
    EXPECT_EQ(remote.readStatusText(), "");
    const int slow = shownNames(remote).indexOf("slow");
    click(remote, slow);
    click(remote, slow, {}, 0, true);
    clock.advance(300);
    EXPECT_EQ(remote.readStatusText(), "Waiting");
    clock.advance(1700);
    EXPECT_EQ(remote.readStatusText(), timedOut + ": \u2068/home/ann/slow\u2069");
    EXPECT_EQ(m.currentDir(false)->path, "/home/ann");
    EXPECT_EQ(shownNames(remote), (QStringList{"Desktop", "slow"}));
    // A folder that answers puts an end to it.
    const int desktop = shownNames(remote).indexOf("Desktop");
    click(remote, desktop);
    click(remote, desktop, {}, 0, true);
    ASSERT_TRUE(pumpUntil([&] { return m.currentDir(false)->path == "/home/ann/Desktop"; }));
    EXPECT_EQ(remote.readStatusText(), "");
  }
}

}  // namespace
}  // namespace mirvan::testing
