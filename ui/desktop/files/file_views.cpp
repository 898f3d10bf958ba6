#include "desktop/files/file_views.h"

#include <QAccessible>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <utility>

#include "common.h"
#include "common/kit_images.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/theme.h"
#include "generated/port_runtime.h"

namespace mirvan {

namespace {

constexpr int kIconFile = 0xF04E;
constexpr int kIconResume = 0xF0106;
constexpr int kIconRemove = 0xEFA8;
const QColor kMuted(0x8B, 0x87, 0x80);
const QColor kIconTint(0x17, 0x16, 0x14, 0xB3);

QPixmap tinted(int code) {
  static QHash<int, QPixmap> cache;
  auto it = cache.find(code);
  if (it == cache.end()) it = cache.insert(code, kit::mvIconPixmap(code, 20, kIconTint, 2.0));
  return *it;
}

QPixmap driveRowIcon() {
  static const QPixmap icon = hardDriveIcon(20);
  return icon;
}

// The resume and remove buttons of a job row, right-aligned.
QRect removeRect(const QRect& row) { return QRect(row.right() - 34, row.top() + 8, 28, 28); }
QRect resumeRect(const QRect& row) { return removeRect(row).translated(-32, 0); }

}  // namespace

DelayedToolTips::DelayedToolTips(QAbstractItemView* view, int delayMs)
    : QObject(view), view_(view) {
  timer_.setSingleShot(true);
  timer_.setInterval(delayMs);
  connect(&timer_, &QTimer::timeout, this, &DelayedToolTips::show);
  view->setMouseTracking(true);
  view->viewport()->installEventFilter(this);
}

bool DelayedToolTips::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::ToolTip:
      return true;  // the style's own, earlier or later, tooltip
    case QEvent::MouseMove: {
      const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
      if (view_->indexAt(at) != view_->indexAt(at_)) QToolTip::hideText();
      at_ = at;
      timer_.start();
      break;
    }
    case QEvent::Leave:
    case QEvent::MouseButtonPress:
    case QEvent::Wheel:
      timer_.stop();
      QToolTip::hideText();
      break;
    default:
      break;
  }
  return false;
}

void DelayedToolTips::show() {
  const QModelIndex index = view_->indexAt(at_);
  const QString text = index.data(Qt::ToolTipRole).toString();
  if (text.trimmed().isEmpty()) return;
  // A tooltip renders any text that looks like markup; names and paths come
  // from the peer, so they are shown as the plain text they are.
  QToolTip::showText(view_->viewport()->mapToGlobal(at_),
                     Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap), view_->viewport(),
                     view_->visualRect(index));
}

QPixmap hardDriveIcon(int size) {
  const qreal dpr = 2.0;
  QImage image = kit::mvPermissionIcon(kit::MvPermIcon::hardDrive)
                     .scaled(QSize(size, size) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(image.rect(), kIconTint);
  p.end();
  QPixmap pm = QPixmap::fromImage(image);
  pm.setDevicePixelRatio(dpr);
  return pm;
}

QString mvFileModifiedText(const Entry& entry) {
  if (entry.isDrive()) return QStringLiteral(" ");
  return entry.lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
         QStringLiteral("   ");
}

QString mvFileSizeText(const Entry& entry) {
  return entry.isFile() ? readableFileSize(static_cast<double>(entry.size)) : QString();
}

// ---- file table ---------------------------------------------------------------------

FileTableModel::FileTableModel(FileModel* model, bool isLocal, const SelectedItems* selection,
                               QObject* parent)
    : QAbstractTableModel(parent), model_(model), isLocal_(isLocal), selection_(selection) {
  reload();
}

namespace {

// Whether two lists of rows read the same in the table: name, kind, size and
// time of each row.
bool sameRows(const std::vector<const Entry*>& a, const std::vector<const Entry*>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Entry* x, const Entry* y) {
    return x->entryType == y->entryType && x->size == y->size &&
           x->modifiedTime == y->modifiedTime && x->name == y->name;
  });
}

}  // namespace

void FileTableModel::reload() {
  FileDirectoryPtr listing = model_ ? model_->currentDir(isLocal_) : nullptr;
  std::vector<const Entry*> shown =
      listing ? listing->filtered(search_) : std::vector<const Entry*>{};
  // A refresh of the folder that lists the same rows (both sides are listed
  // again after every transfer) takes the new entries without a reset: the
  // table would lay out and paint the same rows again.
  if (listing && listing_ && listing->path == listing_->path && sameRows(shown_, shown)) {
    listing_ = std::move(listing);
    shown_ = std::move(shown);
    return;
  }
  beginResetModel();
  listing_ = std::move(listing);
  shown_ = std::move(shown);
  endResetModel();
}

void FileTableModel::setSearchText(const QString& text) {
  if (text == search_) return;
  // A name that contains the new text contains the old one too: a typed letter
  // narrows what is shown instead of going through the whole listing again.
  const bool narrows = !search_.isEmpty() && text.contains(search_) && model_ &&
                       listing_ == model_->currentDir(isLocal_);
  search_ = text;
  if (!narrows) return reload();
  beginResetModel();
  shown_ = FileDirectory::filtered(search_, shown_);
  endResetModel();
}

void FileTableModel::selectionChanged() {
  if (shown_.empty()) return;
  emit dataChanged(index(0, 0), index(static_cast<int>(shown_.size()) - 1, 2),
                   {Qt::BackgroundRole});
}

const Entry* FileTableModel::entryAt(int row) const {
  return row >= 0 && row < static_cast<int>(shown_.size()) ? shown_[row] : nullptr;
}

int FileTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int FileTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant FileTableModel::data(const QModelIndex& index, int role) const {
  const Entry* e = entryAt(index.row());
  if (!e) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      switch (index.column()) {
        case nameColumn:
          return e->name;
        case modifiedColumn:
          return mvFileModifiedText(*e);
        default:
          return mvFileSizeText(*e);
      }
    case Qt::DecorationRole:
      if (index.column() != nameColumn) return {};
      return e->isDrive() ? driveRowIcon() : tinted(e->isFile() ? kIconFile : kit::glyph::kFolder);
    case Qt::ForegroundRole:
      return index.column() == nameColumn ? QVariant() : QVariant(kMuted);
    case Qt::FontRole:
      if (index.column() == nameColumn) return {};
      {
        QFont f = kit::mvFont(kit::MvFace::inter, index.column() == modifiedColumn ? 12 : 10);
        return f;
      }
    case Qt::BackgroundRole:
      return selection_ && selection_->contains(e) ? QVariant(QColor(0x3A, 0x7B, 0xD5, 0x33))
                                                   : QVariant();
    default:
      return {};
  }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* names[] = {"Name", "Modified", "Size"};
  return kit::mvKitTr(QString::fromLatin1(names[std::clamp(section, 0, 2)]));
}

namespace {
// As the style sheet below says.
constexpr QColor kTableBackground(0xFF, 0xFF, 0xFF);
}  // namespace

FileTableView::FileTableView(QWidget* parent) : QTableView(parent) {
  setShowGrid(false);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setSortingEnabled(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  verticalHeader()->hide();
  // Fixed rows: the view never measures a row, whatever the listing's length.
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(25);
  horizontalHeader()->setFixedHeight(30);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  horizontalHeader()->setStretchLastSection(true);
  horizontalHeader()->setMinimumSectionSize(60);
  setIconSize(QSize(20, 20));
  new DelayedToolTips(this, 500);
  setStyleSheet(QStringLiteral(
      "QTableView { border: none; background: white; }"
      "QHeaderView::section { background: white; border: none; border-bottom: 1px solid #E9E8E6;"
      " padding-left: 8px; color: #6B6862; }"));
  // A listing repaints the whole viewport. The style sheet's background is
  // drawn by the view behind its viewport, so each such repaint first painted
  // the page, the pane's holder, the pane's rounded border and that
  // background: the viewport fills itself instead and paints nothing behind.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void FileTableView::paintEvent(QPaintEvent* event) {
  QPainter(viewport()).fillRect(event->rect(), kTableBackground);
  QTableView::paintEvent(event);
}

void FileTableView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) emit rowPressed(index, event->modifiers());
  }
  QTableView::mousePressEvent(event);
}

void FileTableView::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

// ---- job list ---------------------------------------------------------------------

JobListModel::JobListModel(FileModel* model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
  rows_ = rowCount();
  for (int row = 0; row < rows_; ++row) takeShown(row);
  flushTimer_.setSingleShot(true);
  flushTimer_.setTimerType(Qt::PreciseTimer);
  connect(&flushTimer_, &QTimer::timeout, this, &JobListModel::flush);
  connect(model, &FileModel::jobsChanged, this, [this] {
    // The same rows (a job that ended, paused or resumed): the rows that show
    // something else repaint, with no new layout. Jobs added after the rows
    // shown are inserted, so the rows above them stay as they are drawn.
    // Otherwise the list starts over.
    const int rows = rowCount();
    if (rows >= rows_ && rows_ > 0 && sameJobs(rows_)) {
      dirty_.clear();
      for (int row = 0; row < rows_; ++row)
        if (takeShown(row)) emit dataChanged(index(row), index(row));
      if (rows == rows_) return;
      beginInsertRows(QModelIndex(), rows_, rows - 1);
      for (int row = rows_; row < rows; ++row) takeShown(row);
      rows_ = rows;
      endInsertRows();
      return;
    }
    beginResetModel();
    dirty_.clear();
    rows_ = rows;
    shown_.clear();
    for (int row = 0; row < rows; ++row) takeShown(row);
    endResetModel();
  });
  connect(model, &FileModel::jobProgressed, this, [this](int index) {
    dirty_.insert(index);
    if (flushTimer_.isActive()) return;
    // At most 60 repaints a second, each 17 ms after the last at the
    // earliest: progress the core's stream already paces to the display is
    // repainted in the next turn of the loop, not a frame late. Were the
    // stream's frame shorter than this, each paced batch would wait here
    // once more, a second wake-up of the thread every frame.
    constexpr qint64 kFrameMs = 17;
    static_assert(core::PortRuntime::kFrameMs >= kFrameMs);
    const qint64 since = lastFlush_.isValid() ? lastFlush_.elapsed() : kFrameMs;
    flushTimer_.start(static_cast<int>(std::max<qint64>(0, kFrameMs - since)));
  });
}

void JobListModel::flush() {
  lastFlush_.start();
  const int rows = rowCount();
  flushing_ = true;
  for (int row : std::as_const(dirty_)) {
    if (row >= rows) continue;
    takeShown(row);
    emit dataChanged(index(row), index(row));
  }
  flushing_ = false;
  dirty_.clear();
  emit flushed();
}

namespace {

// Whether a row drawn from `a` would look as one drawn from `b`.
bool sameRow(const JobProgress& a, const JobProgress& b) {
  return a.state == b.state && a.fileNum == b.fileNum && a.speed == b.speed &&
         a.finishedSize == b.finishedSize && a.totalSize == b.totalSize &&
         a.fileCount == b.fileCount && a.isRemoteToLocal == b.isRemoteToLocal &&
         a.jobName == b.jobName;
}

}  // namespace

bool JobListModel::sameJobs(int rows) const {
  for (int row = 0; row < rows; ++row) {
    const JobProgress* j = job(row);
    if (!j || static_cast<int>(shown_.size()) <= row || shown_[static_cast<size_t>(row)].id != j->id)
      return false;
  }
  return true;
}

bool JobListModel::takeShown(int row) {
  const JobProgress* j = job(row);
  if (!j) return false;
  if (static_cast<int>(shown_.size()) <= row) shown_.resize(static_cast<size_t>(row) + 1);
  JobProgress& shown = shown_[static_cast<size_t>(row)];
  if (shown.id == j->id && sameRow(shown, *j)) return false;
  shown = *j;
  return true;
}

int JobListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || !model_ ? 0 : static_cast<int>(model_->jobTable().size());
}

const JobProgress* JobListModel::job(int row) const {
  if (!model_ || row < 0 || row >= rowCount()) return nullptr;
  return &model_->jobTable()[static_cast<size_t>(row)];
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
  const JobProgress* j = job(index.row());
  if (!j) return {};
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return j->jobName;
  return {};
}

qint64 mvJobFilesShown(const JobProgress& job) {
  // The core numbers a job's files from 0 and reports the one it is on, at
  // the end the last one: a finished job copied all of them. Before the job
  // knows its files (a restored one), there is none to count.
  const qint64 count = std::max<qint64>(0, job.fileCount);
  if (job.state == JobState::done) return count;
  if (job.fileNum < 0) return 0;
  return std::min(job.fileNum, count - 1) + 1;
}

QStringList JobListModel::detailTexts(const JobProgress& job) {
  QStringList texts;
  texts << jobStateDisplay(job.state) + u' ' + QString::number(mvJobFilesShown(job)) + u'/' +
               QString::number(job.fileCount) + u' ';
  texts << kit::mvKitTr(QStringLiteral("files")) + u' ' +
               readableFileSize(static_cast<double>(job.totalSize)) + u' ';
  if (job.state == JobState::inProgress) texts << readableFileSize(job.speed) + QStringLiteral("/s ");
  if (auto p = job.percent()) texts << QString::number(*p, 'f', 2) + u'%';
  return texts;
}

namespace {

// Printable Latin-1 is one run of one font: its glyphs, shaped left to right,
// can be kept and drawn as shaped.
bool plainLatin1(char16_t u) { return u >= 0x20 && u < 256 && !(u >= 0x7F && u < 0xA0) && u != 0xAD; }
bool plainLatin1(const QString& text) {
  return std::all_of(text.begin(), text.end(), [](QChar c) { return plainLatin1(c.unicode()); });
}

constexpr int kDetailFlags = Qt::AlignLeft | Qt::AlignTop;

}  // namespace

qreal JobDetailShapes::widthBound(const QFont& font, int dpi, const QString& text) {
  measure(font, dpi);
  qreal width = 0;
  for (QChar c : text) {
    if (!plainLatin1(c.unicode())) return -1;
    width += advances_[c.unicode()];
  }
  return width;
}

void JobDetailShapes::measure(const QFont& font, int dpi) {
  if (dpi != dpi_ || font != font_) {
    texts_.clear();
    latin1Known_ = false;
    font_ = font;
    dpi_ = dpi;
  }
  if (latin1Known_) return;
  const QFontMetricsF metrics(font_);
  widest_ = 0;
  qreal x = 0;
  qreal above = 0;
  qreal below = 0;
  for (char16_t c = 0x20; c < 256; ++c) {
    if (!plainLatin1(c)) continue;
    advances_[c] = metrics.horizontalAdvance(QChar(c));
    widest_ = std::max(widest_, advances_[c]);
    // From the glyph's origin on the baseline.
    const QRectF ink = metrics.boundingRect(QChar(c));
    x = std::max({x, -ink.left(), ink.right() - advances_[c]});
    above_[c] = std::max<qreal>(0, -ink.top() - metrics.ascent());
    below_[c] = std::max<qreal>(0, ink.bottom() - metrics.descent());
    above = std::max(above, above_[c]);
    below = std::max(below, below_[c]);
  }
  beyond_ = QMarginsF(x + 1, above + 1, x + 1, below + 1);
  lineHeight_ = std::ceil(metrics.height());
  latin1Known_ = true;
}

QMarginsF JobDetailShapes::inkBeyond(const QFont& font, int dpi, const QString& text) {
  const QMarginsF any = inkBeyond(font, dpi);
  qreal above = 0;
  qreal below = 0;
  for (QChar c : text) {
    if (!plainLatin1(c.unicode())) return any;
    above = std::max(above, above_[c.unicode()]);
    below = std::max(below, below_[c.unicode()]);
  }
  return QMarginsF(any.left(), above + 1, any.right(), below + 1);
}

const JobDetailShapes::Shaped& JobDetailShapes::of(const QFont& font, int dpi, const QString& text) {
  measure(font, dpi);
  if (auto it = texts_.constFind(text); it != texts_.constEnd()) return *it;
  // Progress makes new texts at every repaint; what is not drawn again is
  // dropped now and then.
  if (texts_.size() >= 512) texts_.clear();
  Shaped shaped;
  shaped.plain = plainLatin1(text);
  if (shaped.plain) {
    auto layout = std::make_shared<QTextLayout>(text, font_);
    layout->setCacheEnabled(true);  // drawn from its glyphs, not shaped again
    layout->beginLayout();
    const QTextLine line = layout->createLine();
    layout->endLayout();
    shaped.advance = line.horizontalAdvance();
    shaped.layout = std::move(layout);
  } else {
    shaped.advance = QFontMetricsF(font_).horizontalAdvance(text);
  }
  return *texts_.insert(text, std::move(shaped));
}

JobDetailFlow mvFlowJobDetail(JobDetailShapes& shapes, const QFont& font, int dpi,
                              Qt::LayoutDirection direction, const QStringList& texts, qreal width) {
  const qreal lineHeight = shapes.lineHeight(font, dpi);
  JobDetailFlow flow;
  flow.width = width;
  qreal x = 0;
  qreal top = 0;
  qreal bottom = 0;  // of the lines so far
  for (const QString& text : texts) {
    const JobDetailShapes::Shaped& shaped = shapes.of(font, dpi, text);
    JobDetailFlow::Place place{text, {}, {}, false};
    if (shaped.advance <= width) {
      if (x > 0 && x + shaped.advance > width) {
        x = 0;
        top = bottom;
      }
      place.box = QRectF(x, top, shaped.advance, lineHeight);
      x += shaped.advance;
    } else {
      // Wider than a line: its own lines, wrapped at its words.
      top = x > 0 ? bottom : top;
      place.box = QFontMetricsF(font).boundingRect(QRectF(0, top, width, 1e6),
                                                   kDetailFlags | Qt::TextWordWrap, text);
      place.box.setLeft(0);
      place.box.setWidth(width);
      place.wraps = true;
      x = width;  // the next text starts on a line of its own
    }
    bottom = std::max(bottom, place.box.bottom());
    if (!shaped.plain || place.wraps || place.box.top() > 0) flow.oneLine = false;
    if (direction == Qt::RightToLeft && !place.wraps) place.box.moveLeft(width - place.box.right());
    // Glyphs may reach out of their advances, antialiasing touches the
    // pixels around them; a text laid out by the painter is given a line's
    // height all round.
    if (shaped.plain && !place.wraps && direction == Qt::LeftToRight) {
      place.reach = place.box + shapes.inkBeyond(font, dpi, place.text);
    } else {
      place.reach = place.box.adjusted(-lineHeight, -lineHeight, lineHeight, lineHeight);
    }
    flow.places.push_back(std::move(place));
  }
  flow.height = bottom;
  // Right to left, texts are laid out by the painter as paragraphs of that
  // direction, not drawn as shaped.
  if (direction == Qt::RightToLeft) flow.oneLine = false;
  return flow;
}

void mvDrawJobDetail(QPainter& p, JobDetailShapes& shapes, const QRect& rect,
                     const JobDetailFlow& flow, const QRegion* area) {
  // Like a text laid out in its rectangle: clipped only when it overflows.
  const bool clip = flow.height > rect.height();
  if (clip) {
    p.save();
    p.setClipRect(rect, Qt::IntersectClip);
  }
  const QFont font = p.font();
  const int dpi = p.device()->logicalDpiY();
  for (const JobDetailFlow::Place& place : flow.places) {
    const QRectF box = place.box.translated(rect.topLeft());
    if (area && !area->intersects(place.reach.translated(rect.topLeft()).toAlignedRect())) continue;
    const JobDetailShapes::Shaped& shaped = shapes.of(font, dpi, place.text);
    // Right to left, a text is laid out as a paragraph of that direction.
    if (shaped.plain && !place.wraps && p.layoutDirection() == Qt::LeftToRight) {
      shaped.layout->draw(&p, box.topLeft());
    } else {
      p.drawText(box, kDetailFlags | (place.wraps ? Qt::TextWordWrap : 0), place.text);
    }
  }
  if (clip) p.restore();
}

namespace {

// Job rows share one height, the one the longest detail text needs at the
// list's width, so a progress event never changes the layout.
constexpr int kJobTextLeft = 4 + 22 + 16;
constexpr int kJobNameTop = 6;
constexpr int kJobNameHeight = 18;
constexpr int kJobDetailTop = kJobNameTop + kJobNameHeight + 2;

// Made once: a font made anew finds its font engine again at every repaint.
const QFont& jobNameFont() {
  static const QFont font = kit::mvFont(kit::MvFace::inter, 13);
  return font;
}
const QFont& jobDetailFont() {
  static const QFont font = kit::mvFont(kit::MvFace::inter, 11);
  return font;
}

int jobTextRight(const QRect& row, bool paused) {
  return (paused ? resumeRect(row) : removeRect(row)).left() - 4;
}

QRect detailRect(const QRect& row, const JobProgress& j) {
  const int left = row.left() + kJobTextLeft;
  return QRect(left, row.top() + kJobDetailTop, jobTextRight(row, j.state == JobState::paused) - left,
               row.height() - kJobDetailTop - 10);
}

class JobDelegate : public QStyledItemDelegate {
 public:
  JobDelegate(JobListModel* jobs, QObject* parent) : QStyledItemDelegate(parent), jobs_(jobs) {}

  // Answers whether the rows must be laid out again: their height or their
  // width changed (a scroll bar showing narrows the viewport, and a row laid
  // out wider would clip its remove button).
  bool setWidth(int width, const QPaintDevice* device) {
    JobProgress longest;
    longest.state = JobState::inProgress;
    longest.fileNum = 9999;
    longest.fileCount = 9999;
    longest.totalSize = 1023LL << 30;
    longest.finishedSize = longest.totalSize;
    longest.speed = 1023.0 * 1024 * 1024;
    const int textWidth = std::max(40, jobTextRight(QRect(0, 0, width, 10), true) - kJobTextLeft);
    const QFont font(jobDetailFont(), device);
    const JobDetailFlow flow = mvFlowJobDetail(shapes_, font, device->logicalDpiY(), Qt::LeftToRight,
                                               JobListModel::detailTexts(longest), textWidth);
    const int height =
        std::max(kJobDetailTop + static_cast<int>(std::ceil(flow.height)) + 8 + 2, 44 + 8);
    if (height == height_ && width == width_) return false;
    height_ = height;
    width_ = width;
    return true;
  }
  int rowHeight() const { return height_; }
  int rowWidth() const { return width_; }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
    return QSize(width_ > 0 ? width_ : option.rect.width(), height_);
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    if (const JobProgress* j = jobs_->job(index.row()))
      paintRow(p, option.rect, *j, index.row(), allParts, JobListModel::detailTexts(*j));
  }

  // A row's parts that progress leaves alone (icon, name, buttons, the line
  // under it) and its detail line, drawn in this order whichever are asked for.
  enum Parts { fixedParts = 1, detailLine = 2, allParts = fixedParts | detailLine };
  void paintRow(QPainter* p, const QRect& r, const JobProgress& j, int row, int parts,
                const QStringList& detail, const JobDetailFlow* flow = nullptr,
                const QRegion* area = nullptr) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const int textLeft = r.left() + kJobTextLeft;
    const int textRight = jobTextRight(r, j.state == JobState::paused);
    if (parts & fixedParts) {
      static const QPixmap up =
          kit::mvIconPixmap(kit::glyph::kSend, 22, QColor(0x17, 0x16, 0x14), 2.0);
      static const QPixmap down = up.transformed(QTransform().rotate(180));
      const QRect iconRect(r.left() + 4, r.top() + 11, 22, 22);
      p->drawPixmap(iconRect, j.isRemoteToLocal ? down : up);
      const QFont& nameFont = jobNameFont();
      p->setFont(nameFont);
      p->setPen(QColor(0x17, 0x16, 0x14));
      const QRect nameRect(textLeft, r.top() + kJobNameTop, textRight - textLeft, kJobNameHeight);
      // Eliding shapes the whole name; a repaint keeps the name and width.
      Elided& e = elided_[row];
      if (e.width != nameRect.width() || e.name != j.jobName) {
        e.name = j.jobName;
        e.width = nameRect.width();
        e.text = QFontMetrics(nameFont).elidedText(j.jobName, Qt::ElideRight, nameRect.width());
      }
      p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter, e.text);
    }
    if (parts & detailLine) {
      p->setFont(jobDetailFont());
      p->setPen(kMuted);
      const QRect rect = detailRect(r, j);
      if (flow) {
        mvDrawJobDetail(*p, shapes_, rect, *flow, area);
      } else {
        mvDrawJobDetail(*p, shapes_, rect,
                        mvFlowJobDetail(shapes_, p->font(), p->device()->logicalDpiY(),
                                        p->layoutDirection(), detail, rect.width()),
                        area);
      }
    }
    if (parts & fixedParts) {
      static const QPixmap resume =
          kit::mvIconPixmap(kIconResume, 20, QColor(0x17, 0x16, 0x14), 2.0);
      static const QPixmap remove =
          kit::mvIconPixmap(kIconRemove, 20, QColor(0x17, 0x16, 0x14), 2.0);
      if (j.state == JobState::paused) p->drawPixmap(resumeRect(r).adjusted(4, 4, -4, -4), resume);
      p->drawPixmap(removeRect(r).adjusted(4, 4, -4, -4), remove);
      p->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), QColor(0xE9, 0xE8, 0xE6));
    }
    p->restore();
  }

  // Where the detail line of row `r` goes, with the font as a painter on a
  // device of `dpi` has it.
  JobDetailFlow detailFlow(const QFont& font, int dpi, Qt::LayoutDirection direction,
                           const QRect& r, const JobProgress& j, const QStringList& detail) const {
    return mvFlowJobDetail(shapes_, font, dpi, direction, detail, detailRect(r, j).width());
  }

  // The white around a detail line of that size, up to the icon, the name,
  // the buttons and the line under the row.
  static QRectF clearAround(QSize detail) { return QRectF(QPointF(), detail).adjusted(-4, -1, 4, 4); }

  JobDetailShapes& shapes() const { return shapes_; }

  // Whether the detail line keeps to its rectangle, one line within it with
  // its glyphs' reach, clear of the icons, the name and the line under the
  // row: then drawing it last gives the pixels of drawing it in its place
  // among the fixed parts, and it can be drawn again over its own area only.
  static bool detailKeepsToItsRect(const QRect& r, const JobProgress& j, const JobDetailFlow& flow) {
    if (!flow.oneLine) return false;
    const QRectF clear = clearAround(detailRect(r, j).size());
    for (const JobDetailFlow::Place& place : flow.places)
      if (!clear.contains(place.reach)) return false;
    return true;
  }

 private:
  struct Elided {
    QString name;
    int width = -1;
    QString text;
  };
  JobListModel* jobs_;
  int height_ = 58;
  int width_ = 0;
  mutable QHash<int, Elided> elided_;  // by row
  mutable JobDetailShapes shapes_;
};

}  // namespace

JobListView::JobListView(FileModel* model, QWidget* parent)
    : QListView(parent), model_(model), jobs_(new JobListModel(model, this)) {
  setModel(jobs_);
  delegate_ = new JobDelegate(jobs_, this);
  setItemDelegate(delegate_);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setMouseTracking(true);
  setObjectName(QStringLiteral("mvJobList"));
  new DelayedToolTips(this, 500);
  setStyleSheet(QStringLiteral("QListView { border: none; background: white; }"));
  // A flush runs in a turn of the loop of its own, paced to the display: its
  // rows are painted there and then, not in one more turn for an update
  // request (on this kind of machine every turn and wake-up costs).
  connect(jobs_, &JobListModel::flushed, this, [this] {
    const QRegion area = std::exchange(flushed_, QRegion()) & viewport()->rect();
    if (!area.isEmpty()) viewport()->repaint(area);
    flushedJobs_.clear();
  });
  // The view fills its own background, so a progress repaint of one row does
  // not paint the pane, frame and window behind it first.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void JobListView::reset() {
  rowsMoved_ = true;
  QListView::reset();
}

void JobListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  // Rows inserted before others move those down.
  if (end != jobs_->rowCount() - 1) rowsMoved_ = true;
  appendedFrom_ = appendedFrom_ < 0 ? start : std::min(appendedFrom_, start);
  QListView::rowsInserted(parent, start, end);
}

void JobListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  rowsMoved_ = true;
  QListView::rowsAboutToBeRemoved(parent, start, end);
}

// A list view lays out its rows again after rows were inserted and repaints
// its whole viewport. Rows appended after the last one leave the rows shown
// where they are, so when the view neither scrolled nor changed its size,
// only the area from the first new row down is painted.
void JobListView::doItemsLayout() {
  const int from = std::exchange(appendedFrom_, -1);
  const bool moved = std::exchange(rowsMoved_, false);
  const auto* delegate = static_cast<const JobDelegate*>(delegate_);
  if (from < 0 || moved || !delegate || QAccessible::isActive() || !isVisible())
    return QListView::doItemsLayout();
  const int offset = verticalOffset();
  const int height = delegate->rowHeight();
  const QSize size = viewport()->size();
  // The layout's own repaint of every row is left out; whatever else it
  // moved is repainted below.
  viewport()->setAttribute(Qt::WA_UpdatesDisabled);
  QListView::doItemsLayout();
  viewport()->setAttribute(Qt::WA_UpdatesDisabled, false);
  if (verticalOffset() != offset || viewport()->size() != size || delegate->rowHeight() != height ||
      height <= 0)
    return viewport()->update();
  const int rows = jobs_->rowCount();
  const int top = std::max(0, from * height - offset);
  const int bottom = std::min(size.height(), rows * height - offset);
  if (top < bottom) viewport()->update(0, top, size.width(), bottom - top);
}

void JobListView::resizeEvent(QResizeEvent* event) {
  if (static_cast<JobDelegate*>(delegate_)->setWidth(viewport()->width(), viewport()))
    scheduleDelayedItemsLayout();
  QListView::resizeEvent(event);
}

// A list view lays out all its rows again after any data change and then
// repaints its whole viewport, and even a single row's update asks the layout
// for the row's place (a full style option each time). Job rows share one
// height that no progress changes, so a progress event repaints only its own
// row, found by arithmetic.
void JobListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                              const QList<int>& roles) {
  if (!delegate_ || QAccessible::isActive() || !topLeft.isValid() || !bottomRight.isValid())
    return QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
  const auto* delegate = static_cast<JobDelegate*>(delegate_);
  const int height = delegate->rowHeight();
  const int offset = verticalOffset();
  const int width = viewport()->width();
  const int shownHeight = viewport()->height();
  const int rowWidth = std::max(width, delegate->rowWidth());
  for (int row = std::max(topLeft.row(), offset / height); row <= bottomRight.row(); ++row) {
    const int top = row * height - offset;
    if (top >= shownHeight) break;
    if (top + height <= 0) continue;
    const QRect r(-horizontalOffset(), top, rowWidth, height);
    const JobProgress* j = jobs_->job(row);
    if (jobs_->flushing()) {
      QStringList texts;
      flushed_ += j ? changedArea(*j, r, &texts) : QRegion(r);
      if (j) flushedJobs_.insert(j->id, texts);
    } else {
      viewport()->update(r);
    }
  }
}

QRegion JobListView::changedArea(const JobProgress& j, const QRect& r, QStringList* texts) {
  auto it = fixed_.find(j.id);
  if (it == fixed_.end() || !it->second.shownKnown) return r;
  const JobDetailFlow& before = it->second.shown;
  const QRect rect = detailRect(r, j);
  if (before.width != rect.width() || !before.oneLine) return r;
  const QStringList& now = *texts = JobListModel::detailTexts(j);
  const qsizetype shown = static_cast<qsizetype>(before.places.size());
  qsizetype first = 0;
  while (first < shown && first < now.size() && before.places[first].text == now[first]) ++first;
  if (first == shown && first == now.size()) return {};
  // The texts from the first that changed on are laid out anew: from where
  // it starts to where they may end, found without shaping them (the paint
  // shapes what it draws).
  JobDetailShapes& shapes = static_cast<JobDelegate*>(delegate_)->shapes();
  const QMarginsF beyond = shapes.inkBeyond(detailFont_, detailDpi_);
  const qreal start = first < shown ? before.places[first].box.left()
                                     : (shown > 0 ? before.places.back().box.right() : 0);
  qreal end = start + shapes.slack(detailFont_, detailDpi_);
  for (qsizetype i = first; i < now.size(); ++i) {
    const qreal width = shapes.widthBound(detailFont_, detailDpi_, now[i]);
    if (width < 0) return r;
    end += width;
  }
  if (end > rect.width()) return r;  // perhaps no longer one line
  const QRectF clear = JobDelegate::clearAround(rect.size());
  QRectF area(QPointF(start - beyond.left(), clear.top()),
              QPointF(end + beyond.right(), clear.bottom()));
  for (qsizetype i = first; i < shown; ++i) area |= before.places[static_cast<size_t>(i)].reach;
  return QRegion(area.toAlignedRect().translated(rect.topLeft())) & r;
}

namespace {

// The format of the pixels a painter draws on, when copying a row's pixels
// drawn apart onto them gives the pixels of drawing there: an opaque row on
// a 32-bit raster surface.
QImage::Format rasterFormat(QPainter& painter) {
  QPaintEngine* engine = painter.paintEngine();
  QPaintDevice* device = engine ? engine->paintDevice() : nullptr;
  if (!device || engine->type() != QPaintEngine::Raster) return QImage::Format_Invalid;
  if (device->devType() == QInternal::Image) {
    const QImage::Format format = static_cast<QImage*>(device)->format();
    if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied)
      return format;
  } else if (device->devType() == QInternal::Pixmap) {
    const auto* pixmap = static_cast<QPixmap*>(device);
    if (pixmap->depth() == 32)
      return pixmap->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
  }
  return QImage::Format_Invalid;
}

int dotsPerMeter(int dpi) { return qRound(dpi / 0.0254); }

// Whether an image of `dotsPerMeter(dpi)` sizes fonts as a device of `dpi`.
bool imageKeepsDpi(int dpi) { return qRound(dotsPerMeter(dpi) * 0.0254) == dpi; }

}  // namespace

// Job rows share one height and draw nothing of the view's state (no
// selection, focus or hover), so the rows in the repainted area are found by
// arithmetic and drawn with one painter. A row's parts that progress leaves
// alone are kept as pixels while the row is in view: a progress repaint
// copies them and draws the detail line only. Shaping and blending the name
// and drawing the icons again was most of a repaint.
void JobListView::paintEvent(QPaintEvent* event) {
  ++paints_;
  QPainter painter(viewport());
  const QRect area = event->rect();
  const auto* delegate = static_cast<JobDelegate*>(delegate_);
  const int height = delegate->rowHeight();
  const int rows = jobs_->rowCount();
  if (rows == 0 || height <= 0) {
    painter.fillRect(area, Qt::white);
    fixed_.clear();
    return;
  }
  const int offset = verticalOffset();
  const int first = std::max(0, (area.top() + offset) / height);
  const int last = std::min(rows - 1, (area.bottom() + offset) / height);
  // Below the last row.
  const int rowsEnd = (last + 1) * height - offset;
  if (rowsEnd <= area.bottom())
    painter.fillRect(QRect(area.left(), rowsEnd, area.width(), area.bottom() + 1 - rowsEnd),
                     Qt::white);
  // As wide as the list view makes its rows: the viewport, never narrower
  // than the rows were laid out.
  const int width = std::max(viewport()->width(), delegate->rowWidth());
  const QImage::Format format = rasterFormat(painter);
  const qreal dpr = painter.device()->devicePixelRatio();
  const bool keepRows = format != QImage::Format_Invalid && dpr == std::floor(dpr) &&
                        imageKeepsDpi(viewport()->logicalDpiX()) &&
                        imageKeepsDpi(viewport()->logicalDpiY());
  const QRegion& region = event->region();
  painter.setFont(jobDetailFont());
  detailFont_ = painter.font();
  detailDpi_ = painter.device()->logicalDpiY();
  for (int row = first; row <= last; ++row) {
    const JobProgress* j = jobs_->job(row);
    const QRect r(-horizontalOffset(), row * height - offset, width, height);
    if (!j) {
      painter.fillRect(r, Qt::white);
      continue;
    }
    // A flush's texts were found for its area a moment ago.
    const auto flushedTexts = flushedJobs_.constFind(j->id);
    const QStringList detail = flushedTexts != flushedJobs_.constEnd() && !flushedTexts->isEmpty()
                                   ? *flushedTexts
                                   : JobListModel::detailTexts(*j);
    const JobDetailFlow flow =
        delegate->detailFlow(detailFont_, detailDpi_, painter.layoutDirection(), r, *j, detail);
    if (keepRows && JobDelegate::detailKeepsToItsRect(r, *j, flow)) {
      FixedPixels& kept = fixedPixels(row, *j, r.size(), format, dpr);
      const QRect detailPlace = detailRect(r, *j);
      // A flush paints the texts that changed since the line last shown.
      const bool fromShown = kept.shownKnown && flushedJobs_.contains(j->id);
      if (fromShown) repaintUncovered(kept.shown, flow, detailPlace.topLeft(), region);
      painter.drawImage(r.topLeft(), kept.image);
      delegate->paintRow(&painter, r, *j, row, JobDelegate::detailLine, detail, &flow, &region);
      kept.shownKnown = fromShown || region.contains(detailPlace);
      kept.shown = flow;
    } else {
      painter.fillRect(r, Qt::white);
      delegate->paintRow(&painter, r, *j, row, JobDelegate::allParts, detail, &flow, &region);
      if (auto it = fixed_.find(j->id); it != fixed_.end()) it->second.shownKnown = false;
    }
  }
  // Only jobs in view keep their pixels.
  const int firstShown = offset / height;
  const int lastShown = std::min(rows - 1, (offset + viewport()->height() - 1) / height);
  if (static_cast<int>(fixed_.size()) > lastShown - firstShown + 1) {
    QSet<int> shown;
    for (int row = firstShown; row <= lastShown; ++row)
      if (const JobProgress* j = jobs_->job(row)) shown.insert(j->id);
    for (auto it = fixed_.begin(); it != fixed_.end();)
      it = shown.contains(it->first) ? std::next(it) : fixed_.erase(it);
  }
}

// A flush's area was found without shaping the new texts: should a text have
// come out wider than bounded, what the area missed is painted in the next
// turn of the loop.
void JobListView::repaintUncovered(const JobDetailFlow& before, const JobDetailFlow& now,
                                   QPoint origin, const QRegion& painted) {
  QRegion changed;
  const size_t count = std::max(before.places.size(), now.places.size());
  for (size_t i = 0; i < count; ++i) {
    const bool had = i < before.places.size();
    const bool has = i < now.places.size();
    if (had && has && before.places[i].text == now.places[i].text &&
        before.places[i].box == now.places[i].box)
      continue;
    if (had) changed += before.places[i].reach.toAlignedRect().translated(origin);
    if (has) changed += now.places[i].reach.toAlignedRect().translated(origin);
  }
  const QRegion missed = changed - painted;
  if (!missed.isEmpty()) viewport()->update(missed);
}

JobListView::FixedPixels& JobListView::fixedPixels(int row, const JobProgress& j, QSize size,
                                                  QImage::Format format, qreal dpr) {
  FixedPixels& kept = fixed_[j.id];
  const bool paused = j.state == JobState::paused;
  if (kept.name == j.jobName && kept.down == j.isRemoteToLocal &&
      kept.paused == paused && kept.image.format() == format &&
      kept.image.devicePixelRatio() == dpr && kept.image.size() == size * dpr &&
      kept.direction == viewport()->layoutDirection())
    return kept;
  kept.name = j.jobName;
  kept.down = j.isRemoteToLocal;
  kept.paused = paused;
  kept.direction = viewport()->layoutDirection();
  kept.image = QImage(size * dpr, format);
  kept.image.setDevicePixelRatio(dpr);
  // The fonts are sized in points: the pixels must be those of the view's
  // resolution.
  kept.image.setDotsPerMeterX(dotsPerMeter(viewport()->logicalDpiX()));
  kept.image.setDotsPerMeterY(dotsPerMeter(viewport()->logicalDpiY()));
  kept.image.fill(Qt::white);
  QPainter p(&kept.image);
  p.setLayoutDirection(kept.direction);
  static_cast<JobDelegate*>(delegate_)
      ->paintRow(&p, QRect(QPoint(), size), j, row, JobDelegate::fixedParts, QStringList());
  kept.shownKnown = false;
  return kept;
}

void JobListView::mousePressEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const JobProgress* j = jobs_->job(index.row());
  if (!j || !model_) return QListView::mousePressEvent(event);
  const QRect r = visualRect(index);
  const QPoint at = event->position().toPoint();
  const int id = j->id;
  if (removeRect(r).contains(at)) {
    model_->removeJobAt(index.row());
  } else if (j->state == JobState::paused && resumeRect(r).contains(at)) {
    model_->resumeJob(id);
  }
}

}  // namespace mirvan
