// Item models and views of the file-transfer window: a pane's file table and
// the transfer job list. Both are Qt item models, so a listing of any length
// costs one model reset and a progress event repaints one row.
#pragma once

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QListView>
#include <QPointer>
#include <QRegion>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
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

// The file a job row counts up to, 1-based: every file of a finished job, the
// one a running (or paused, failed, cancelled) job is on; none while the job
// does not know its files.
qint64 mvJobFilesShown(const JobProgress& job);

// The job list: one row per job of the model's table.
class JobListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { jobRole = Qt::UserRole + 1 };
  explicit JobListModel(FileModel* model, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  const JobProgress* job(int row) const;
  // The texts of a row's second line, each laid out whole: state and file
  // counter, the total size, the speed (while running), the percentage (for
  // a known size).
  static QStringList detailTexts(const JobProgress& job);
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

// Texts shaped once with one font at one resolution: their advances, and the
// layouts of plain Latin-1 ones, which are drawn as laid out without shaping
// them again.
class JobDetailShapes {
 public:
  struct Shaped {
    qreal advance = 0;
    bool plain = false;  // printable Latin-1: drawn from `layout`
    std::shared_ptr<const QTextLayout> layout;
  };
  const Shaped& of(const QFont& font, int dpi, const QString& text);
  // The advance of a text before shaping, without shaping it: its
  // characters' advances; -1 for a text that is not plain Latin-1. Shaping
  // (kerning, contextual forms) moves a line's end by less than `slack`,
  // the widest advance, unless a font goes far out of its way.
  qreal widthBound(const QFont& font, int dpi, const QString& text);
  qreal slack(const QFont& font, int dpi) {
    measure(font, dpi);
    return widest_;
  }
  // A line's height in whole pixels, as the text layout spaces its lines.
  qreal lineHeight(const QFont& font, int dpi) {
    measure(font, dpi);
    return lineHeight_;
  }
  // How far the ink of plain Latin-1 glyphs may reach out of their advances
  // and their line, with a pixel for antialiasing: of any such text, or of
  // `text`'s characters.
  QMarginsF inkBeyond(const QFont& font, int dpi) {
    measure(font, dpi);
    return beyond_;
  }
  QMarginsF inkBeyond(const QFont& font, int dpi, const QString& text);

 private:
  // Takes the font and resolution (forgetting what was kept for others) and
  // measures its Latin-1 characters once.
  void measure(const QFont& font, int dpi);
  QFont font_;
  int dpi_ = 0;
  QHash<QString, Shaped> texts_;
  bool latin1Known_ = false;
  std::array<qreal, 256> advances_{};
  std::array<qreal, 256> above_{};  // ink above the line, by character
  std::array<qreal, 256> below_{};
  qreal widest_ = 0;
  QMarginsF beyond_;
  qreal lineHeight_ = 0;
};

// Where a job row's detail texts go in a rectangle: each after the one
// before, on the next line when the rest of the line is too narrow, wrapped
// at its words on lines of its own when it is wider than a line. Boxes are
// relative to the rectangle's top left; right to left, they start at its
// right.
struct JobDetailFlow {
  struct Place {
    QString text;
    QRectF box;
    QRectF reach;  // what drawing it may touch: its box and its glyphs' ink
    bool wraps = false;
  };
  std::vector<Place> places;
  qreal height = 0;
  qreal width = 0;  // of the rectangle
  // Left to right, every text on the first line, each of plain Latin-1.
  bool oneLine = true;
};
JobDetailFlow mvFlowJobDetail(JobDetailShapes& shapes, const QFont& font, int dpi,
                              Qt::LayoutDirection direction, const QStringList& texts, qreal width);

// Draws a flow in `rect` with the painter's font and pen. Texts whose reach
// misses `area` (when given) are left out.
void mvDrawJobDetail(QPainter& p, JobDetailShapes& shapes, const QRect& rect,
                     const JobDetailFlow& flow, const QRegion* area = nullptr);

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
    // What the window's pixels show of the row's detail line, when known:
    // a progress repaint then covers only the texts that changed.
    bool shownKnown = false;
    JobDetailFlow shown;
  };
  // The part of row `r` that must be repainted to show `j`'s detail line.
  // The texts of `j`'s detail line go to `texts` when this finds them.
  QRegion changedArea(const JobProgress& j, const QRect& r, QStringList* texts);
  void repaintUncovered(const JobDetailFlow& before, const JobDetailFlow& now, QPoint origin,
                        const QRegion& painted);
  FixedPixels& fixedPixels(int row, const JobProgress& job, QSize size, QImage::Format format,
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
  // Jobs of the flush being told, until it is painted, with the detail texts
  // the flush found for them (empty when it did not need them).
  QHash<int, QStringList> flushedJobs_;
  // The detail line's font as the last paint drew it, and its resolution.
  QFont detailFont_;
  int detailDpi_ = 0;
  std::unordered_map<int, FixedPixels> fixed_;  // by job id, jobs in view only
};

}  // namespace mirvan
