// Item models and views of the file-transfer window: a pane's file table and
// the transfer job list. Both are Qt item models, so a listing of any length
// costs one model reset and a progress event repaints one row.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <functional>
#include <unordered_map>
#include <vector>

#include "models/file_entries.h"
#include "models/file_model.h"

namespace mirvan {

// The shown entries of one side (the listing, filtered by the search text).
class FileTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { nameColumn = 0, modifiedColumn = 1, sizeColumn = 2 };
  FileTableModel(FileModel* model, bool isLocal, const SelectedItems* selection,
                 QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Re-reads the listing (and the filter) from the model.
  void reload();
  void setSearchText(const QString& text);
  const QString& searchText() const { return search_; }
  const std::vector<const Entry*>& shown() const { return shown_; }
  const Entry* entryAt(int row) const;
  // Repaints the selection marks only.
  void selectionChanged();

 private:
  QPointer<FileModel> model_;
  bool isLocal_;
  const SelectedItems* selection_;
  FileDirectoryPtr listing_;  // keeps shown_ alive
  std::vector<const Entry*> shown_;
  QString search_;
};

// Shows a view's item tooltips after `delayMs` of resting the pointer, in
// place of the style's delay; owned by the view.
class DelayedToolTips : public QObject {
 public:
  DelayedToolTips(QAbstractItemView* view, int delayMs);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show();
  QAbstractItemView* view_;
  QTimer timer_;
  QPoint at_;
};

// The hard-drive picture at `size`, tinted like the row icons.
QPixmap hardDriveIcon(int size);

// Modified-time text of a table row: "YYYY-MM-DD HH:MM:SS   " (a space for a drive).
QString mvFileModifiedText(const Entry& entry);
QString mvFileSizeText(const Entry& entry);

class FileTableView : public QTableView {
  Q_OBJECT
 public:
  explicit FileTableView(QWidget* parent = nullptr);

 signals:
  // Every left press on a row, the second press of a double click too: the
  // page tells double clicks apart by its own clock.
  void rowPressed(const QModelIndex& index, Qt::KeyboardModifiers modifiers);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// The job list: one row per job of the model's table.
class JobListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { jobRole = Qt::UserRole + 1 };
  explicit JobListModel(FileModel* model, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const JobProgress* job(int row) const;
  // The second line of a row: state, counters, sizes, speed, percentage.
  static QString detailText(const JobProgress& job);
  // Whether the rows changed now are progress the display's rate paced.
  bool flushing() const { return flushing_; }

 signals:
  // The progress of one flush has been told row by row (dataChanged).
  void flushed();

 private:
  void flush();
  // Whether the first `rows` rows show the jobs they showed when last repainted.
  bool sameJobs(int rows) const;
  // Records what the row shows now; answers whether that differs from what
  // it showed when last repainted.
  bool takeShown(int row);
  QPointer<FileModel> model_;
  int rows_ = 0;  // rows as of the last reset
  std::vector<JobProgress> shown_;  // by row, as last repainted
  QSet<int> dirty_;
  QTimer flushTimer_;  // progress is repainted at the display rate
  QElapsedTimer lastFlush_;
  bool flushing_ = false;
};

// Draws a job row's detail line as QPainter::drawText(rect, AlignLeft |
// AlignTop | TextWordWrap, text) does, with the painter's font and pen; a text
// that fits on one line is drawn without the word-wrap layout.
void mvDrawJobDetail(QPainter& p, const QRect& rect, const QString& text);

class JobListView : public QListView {
  Q_OBJECT
 public:
  JobListView(FileModel* model, QWidget* parent = nullptr);
  JobListModel* jobs() const { return jobs_; }
  int paintCount() const { return paints_; }
  void reset() override;
  void doItemsLayout() override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles = QList<int>()) override;

 private:
  // A row's pixels but for its detail line, and what they were drawn from.
  struct FixedPixels {
    QString name;
    bool down = false;
    bool paused = false;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QImage image;
  };
  const QImage& fixedPixels(int row, const JobProgress& job, QSize size, QImage::Format format,
                            qreal dpr);

  QPointer<FileModel> model_;
  JobListModel* jobs_;
  QStyledItemDelegate* delegate_ = nullptr;
  int paints_ = 0;
  // Since the last layout: the first row appended (-1: none), and whether
  // rows moved or the list started over.
  int appendedFrom_ = -1;
  bool rowsMoved_ = false;
  QRegion flushed_;  // the rows of the flush being told, repainted at its end
  std::unordered_map<int, FixedPixels> fixed_;  // by job id, jobs in view only
};

}  // namespace mirvan
