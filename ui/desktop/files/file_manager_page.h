// The file-transfer window's page: the local pane on the left, the peer's on
// the right, each with its toolbar, location bar and file table, and the job
// list while there are jobs. The page owns the window's file-transfer session.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "models/ffi.h"
#include "models/file_entries.h"

class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QFrame;
class QLabel;
namespace mirvan::kit {
class MvIcon;
class MvText;
}

namespace mirvan {

class FFI;
class WindowEngine;
class FileModel;
class FileTableModel;
class FileTableView;
class JobListView;
class DisplayKeepAwake;
class FileManagerPage;

enum class LocationStatus { bread, pathLocation, fileSearchBar };

// Blurs the alpha of a black ARGB32 image in place: three box passes each
// way, close to a Gaussian of `sigma`, each edge pixel standing for the
// pixels beyond it. The panes' shadows.
void mvBlurAlpha(QImage& image, qreal sigma);

// The shadow a pane casts within its holder of `size` (the pane inset 14 on each
// side): a wide soft layer 8 below it and a close one 1 below.
QImage mvPaneShadow(QSize size);
// Holds `pane` 14 pixels in and paints its shadow behind it.
QWidget* mvPaneHolder(QWidget* pane, QWidget* parent);

class FilePane : public QWidget {
  Q_OBJECT
 public:
  FilePane(FileManagerPage* page, bool isLocal, QWidget* parent = nullptr);

  bool isLocal() const { return isLocal_; }
  SelectedItems& selection() { return selection_; }
  FileTableModel* table() const { return tableModel_; }
  FileTableView* tableView() const { return tableView_; }
  LocationStatus locationStatus() const { return status_; }
  void setLocationStatus(LocationStatus status);
  QStringList crumbs() const;
  QLineEdit* locationField() const { return field_; }
  QPushButton* transferButton() const { return transfer_; }
  QToolButton* deleteButton() const { return delete_; }
  void setDropHover(bool on);
  bool dropHover() const { return dropHover_; }
  // What the header says of the side's folder read (waiting or why it
  // failed); empty when it says nothing.
  QString readStatusText() const;

  // Toolbar commands (also reached by tests).
  void back();
  void up();
  void home();
  void refresh();
  void transfer();
  void removeSelected();
  void newFolder();
  void selectAll();
  void unselectAll();
  void onSearchText(const QString& text);
  void clickRow(int row, bool onName, Qt::KeyboardModifiers modifiers);
  void sortByColumn(int column);
  // After 200 ms, scrolls the breadcrumb to its last crumb (animated).
  void breadCrumbScrollToEnd();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void onListing();
  void clearSelection();
  void updateButtons();
  void updatePlatform();
  void updateReadStatus();
  void updateBarFrame();
  void rebuildCrumbs();
  void showRootMenu();
  void showMoreMenu(const QPoint& at);
  FileModel* model() const;

  FileManagerPage* page_;
  bool isLocal_;
  SelectedItems selection_;
  LocationStatus status_ = LocationStatus::bread;
  QLabel* platformBox_ = nullptr;
  QWidget* platformSpinner_ = nullptr;
  QString platform_;
  QWidget* readStatus_ = nullptr;
  QWidget* readSpinner_ = nullptr;
  kit::MvText* readText_ = nullptr;
  QFrame* bar_ = nullptr;
  kit::MvIcon* fieldIcon_ = nullptr;
  QStackedWidget* location_ = nullptr;
  QScrollArea* crumbArea_ = nullptr;
  QWidget* crumbRow_ = nullptr;
  QLineEdit* field_ = nullptr;
  QToolButton* searchButton_ = nullptr;
  QToolButton* delete_ = nullptr;
  QPushButton* transfer_ = nullptr;
  FileTableModel* tableModel_ = nullptr;
  FileTableView* tableView_ = nullptr;
  QWidget* dropHint_ = nullptr;
  bool dropHover_ = false;
  QStringList crumbs_;
  bool crumbsWindows_ = false;  // the rules and kind the crumbs were built for
  bool crumbsThisPc_ = false;
  QString crumbPath_;
  QPoint morePressedAt_;
};

class FileManagerPage : public QWidget {
  Q_OBJECT
 public:
  // `closeConnection` ends the session and closes the window ("Connecting..."'s Cancel).
  FileManagerPage(QString id, std::function<void()> closeConnection = {}, QWidget* parent = nullptr);
  ~FileManagerPage() override;

  const QString& id() const { return id_; }
  FFI* ffi() const { return ffi_; }
  FileModel* model() const;
  FilePane* pane(bool isLocal) const { return isLocal ? local_ : remote_; }
  JobListView* jobList() const { return jobs_; }
  bool jobListShown() const;
  bool isWindows(bool isLocal) const;
  void openDirectory(const QString& path, bool isLocal);
  // Double-click detection of a row click (shared by both panes).
  bool checkDoubleClick(const Entry* entry);
  // Files dropped from outside onto a pane.
  void handleDragDone(const QStringList& paths, bool isLocal);

 private:
  void relayout();

  QString id_;
  QPointer<WindowEngine> engine_;
  QPointer<FFI> ffi_;
  FilePane* local_ = nullptr;
  FilePane* remote_ = nullptr;
  QWidget* jobFrame_ = nullptr;
  JobListView* jobs_ = nullptr;
  std::unique_ptr<DisplayKeepAwake> keepAwake_;
  qint64 lastClickTime_ = 0;
  const Entry* lastClickEntry_ = nullptr;
  FileDirectoryPtr lastClickOwner_;  // keeps lastClickEntry_ valid
};

}  // namespace mirvan
