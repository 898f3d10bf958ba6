#include "desktop/files/file_manager_page.h"

#include <QApplication>
#include <algorithm>
#include <cmath>
#include <QDateTime>
#include <QDebug>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPropertyAnimation>
#include <QWheelEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/action_icon.h"
#include "common/alpha_blur.h"
#include "common/dialog_widgets.h"
#include "common/display_keep_awake.h"
#include "common/kit_images.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "desktop/files/file_dialogs.h"
#include "desktop/files/file_views.h"
#include "desktop/files/mirvan_file_window_frame.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/mv_popup_menu.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::mvKitTr;

namespace {

constexpr int kIconBack = 0xE092;
constexpr int kIconUp = 0xE0A0;
constexpr int kIconSearch = 0xE567;
constexpr int kIconClose = 0xE16A;
constexpr int kIconRefresh = 0xE514;
constexpr int kIconHome = 0xF107;
constexpr int kIconNewFolder = 0xEF8C;
constexpr int kIconDelete = 0xEFA8;
constexpr int kIconMore = 0xE404;
constexpr int kIconDropDown = 0xE098;
constexpr int kIconChevron = 0xE15F;
constexpr int kIconComputer = 0xE185;
constexpr int kIconAccept = 0xF05D;
constexpr int kIconRefuse = 0xEFD9;

QToolButton* iconButton(int code, const QString& name, QWidget* parent, int size = 20) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setIcon(QIcon(kit::mvIconPixmap(code, size, QColor(0x17, 0x16, 0x14), 2.0)));
  b->setIconSize(QSize(size, size));
  b->setAutoRaise(true);
  b->setFixedSize(32, 32);
  b->setFocusPolicy(Qt::NoFocus);
  return b;
}

QString trKey(const char* key) { return mvKitTr(QString::fromLatin1(key)); }

// Over a hovered pane: where a drop goes, or that it goes nowhere.
class DropHint : public QWidget {
 public:
  DropHint(bool accepts, QWidget* parent) : QWidget(parent), accepts_(accepts) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(accepts ? QStringLiteral("mvDropHintAccept") : QStringLiteral("mvDropHintRefuse"));
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = accepts_ ? QColor(0x16, 0xA3, 0x4A) : QColor(0xED, 0xEA, 0xE3);
    fill.setAlphaF(accepts_ ? 0.08 : 0.92);
    p.setBrush(fill);
    p.setPen(QPen(accepts_ ? QColor(0x16, 0xA3, 0x4A) : QColor(0xD8, 0xD6, 0xD2), 2));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    const QColor iconColor = accepts_ ? QColor(0x16, 0xA3, 0x4A) : QColor(0x6B, 0x68, 0x62);
    const QRectF icon(width() / 2.0 - 20, height() / 2.0 - 40, 40, 40);
    kit::mvPaintIcon(p, icon, accepts_ ? kIconAccept : kIconRefuse, 40, iconColor);
    p.setFont(kit::mvFont(kit::MvFace::inter, 14, 600));
    p.setPen(accepts_ ? QColor(0x17, 0x16, 0x14) : QColor(0x6B, 0x68, 0x62));
    p.drawText(QRectF(0, icon.bottom() + 12, width(), 24), Qt::AlignHCenter | Qt::AlignTop,
               accepts_ ? trKey("Drop to send to the remote machine")
                        : trKey("Drop on the remote panel to send files"));
  }

 private:
  bool accepts_;
};

// Holds a pane 14 pixels in and paints its two shadows behind it, rendered
// once per size: an effect on the pane itself would re-render the whole
// table offscreen on every repaint.
class PaneHolder : public QWidget {
 public:
  explicit PaneHolder(QWidget* pane, QWidget* parent) : QWidget(parent), pane_(pane) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(14, 14, 14, 14);
    l->addWidget(pane);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    // Inside its rounded border the pane paints itself opaque white, over
    // any shadow: a repaint there (rows of its table, a listing) draws none.
    constexpr int kPaneRadius = 10;
    const QRegion area = event->region() - pane_->geometry().adjusted(kPaneRadius, kPaneRadius,
                                                                      -kPaneRadius, -kPaneRadius);
    if (area.isEmpty()) return;
    if (shadow_.size() != size()) shadow_ = mvPaneShadow(size());
    QPainter p(this);
    p.setClipRegion(area);
    p.drawImage(0, 0, shadow_);
  }

 private:
  QWidget* pane_;
  QImage shadow_;
};

QImage paneShadowBlurred(QSize size) {
  QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
  shadow.fill(Qt::transparent);
  struct Layer {
    int alpha, dy;
    qreal blur;
  };
  const QRect rect(QPoint(), size);
  for (const Layer& layer : {Layer{0x10, 8, 24}, Layer{0x1F, 1, 3}}) {
    QImage one(size, QImage::Format_ARGB32_Premultiplied);
    one.fill(Qt::transparent);
    QPainter p(&one);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, layer.alpha));
    p.drawRoundedRect(QRectF(rect.adjusted(14, 14 + layer.dy, -14, -14 + layer.dy)), 10, 10);
    p.end();
    mvBlurAlpha(one, layer.blur * 0.57735 + 0.5);
    QPainter all(&shadow);
    all.drawImage(0, 0, one);
  }
  return shadow;
}

}  // namespace

void mvBlurAlpha(QImage& image, qreal sigma) {
  const int box = std::max(1, static_cast<int>(std::lround(std::sqrt(4.0 * sigma * sigma + 1.0))));
  kit::mvBoxBlurAlpha(image, box / 2);
}

QImage mvPaneShadow(QSize size) {
  // Away from the corners each line of the shadow is the same all along its
  // straight edge, so a larger shadow is a small one with its middle row and
  // column repeated, to the pixel. The panes resize whenever the job list
  // grows; blurring the whole holder again each time was most of the UI
  // thread's work during an upload. The edge covers the margin, the corner,
  // the lower layer's offset and the wide blur's reach (three passes of 14).
  constexpr int kEdge = 80;
  constexpr int kSmall = 2 * kEdge + 1;
  if (size.width() < kSmall || size.height() < kSmall) return paneShadowBlurred(size);
  static const QImage small = paneShadowBlurred(QSize(kSmall, kSmall));
  QImage shadow(size, QImage::Format_ARGB32_Premultiplied);
  const int w = size.width();
  const int h = size.height();
  for (int y = 0; y < h; ++y) {
    const int from = y < kEdge ? y : y >= h - kEdge ? y - (h - kSmall) : kEdge;
    const auto* src = reinterpret_cast<const QRgb*>(small.constScanLine(from));
    auto* dst = reinterpret_cast<QRgb*>(shadow.scanLine(y));
    std::copy(src, src + kEdge, dst);
    std::fill(dst + kEdge, dst + w - kEdge, src[kEdge]);
    std::copy(src + kEdge + 1, src + kSmall, dst + w - kEdge);
  }
  return shadow;
}

QWidget* mvPaneHolder(QWidget* pane, QWidget* parent) { return new PaneHolder(pane, parent); }

// ---- pane -------------------------------------------------------------------------

FilePane::FilePane(FileManagerPage* page, bool isLocal, QWidget* parent)
    : QWidget(parent), page_(page), isLocal_(isLocal) {
  setObjectName(isLocal ? QStringLiteral("mvPaneLocal") : QStringLiteral("mvPaneRemote"));
  setAcceptDrops(true);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("FilePane, QWidget#%1 { background: white; border: 1px solid #D8D6D2;"
                               " border-radius: 10px; }")
                    .arg(objectName()));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);

  // Header: the side's platform and which computer it is.
  auto* header = new QHBoxLayout;
  platformBox_ = new QLabel(this);
  platformBox_->setObjectName(QStringLiteral("mvPlatformBox"));
  platformBox_->setFixedSize(50, 50);
  platformBox_->setAlignment(Qt::AlignCenter);
  platformBox_->setStyleSheet(QStringLiteral("background: #0C0B0A; border: none; border-radius: 6px;"));
  auto* spinner = new kit::MvSpinner(24, platformBox_);
  spinner->setColor(Qt::white);
  spinner->move(13, 13);
  platformSpinner_ = spinner;
  header->addWidget(platformBox_);
  header->addSpacing(8);
  auto* title = new QLabel(isLocal ? trKey("Local Computer") : trKey("Remote Computer"), this);
  title->setObjectName(QStringLiteral("mvPaneTitle"));
  title->setStyleSheet(QStringLiteral("border: none; font-size: 15px; font-weight: 600;"));
  // Under the title, a folder the side is still reading or could not read:
  // in the header, so that the table below never moves for it.
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addStretch(1);
  titles->addWidget(title);
  readStatus_ = new QWidget(this);
  readStatus_->setObjectName(QStringLiteral("mvReadStatus"));
  auto* statusRow = new QHBoxLayout(readStatus_);
  statusRow->setContentsMargins(0, 0, 0, 0);
  statusRow->setSpacing(6);
  auto* readSpinner = new kit::MvSpinner(12, readStatus_);
  readSpinner->setStroke(1.5);
  readSpinner_ = readSpinner;
  readText_ = new kit::MvText(QString(), kit::MvTextStyle{kit::MvFace::inter, 12, 400}, readStatus_);
  readText_->setObjectName(QStringLiteral("mvReadStatusText"));
  readText_->setElide(true);
  statusRow->addWidget(readSpinner_);
  statusRow->addWidget(readText_, 1);
  readStatus_->hide();
  titles->addWidget(readStatus_);
  titles->addStretch(1);
  header->addLayout(titles, 1);
  column->addLayout(header);

  // Navigation: back, up, location bar, search, refresh.
  auto* nav = new QHBoxLayout;
  nav->setSpacing(2);
  auto* back = iconButton(kIconBack, QStringLiteral("mvBack"), this);
  auto* upButton = iconButton(kIconUp, QStringLiteral("mvUp"), this);
  connect(back, &QToolButton::clicked, this, [this] { this->back(); });
  connect(upButton, &QToolButton::clicked, this, [this] { up(); });
  nav->addWidget(back);
  nav->addWidget(upButton);
  bar_ = new QFrame(this);
  bar_->setObjectName(QStringLiteral("mvLocationBar"));
  bar_->setFixedHeight(32);
  auto* barLayout = new QHBoxLayout(bar_);
  barLayout->setContentsMargins(2, 0, 0, 0);
  barLayout->setSpacing(0);
  location_ = new QStackedWidget(bar_);
  crumbArea_ = new QScrollArea(location_);
  crumbArea_->setFrameShape(QFrame::NoFrame);
  crumbArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbArea_->setWidgetResizable(true);
  crumbArea_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                                           " { background: transparent; border: none; }"));
  crumbRow_ = new QWidget;
  crumbArea_->setWidget(crumbRow_);
  auto* fieldBox = new QWidget(location_);
  auto* fieldRow = new QHBoxLayout(fieldBox);
  fieldRow->setContentsMargins(4, 0, 0, 0);
  fieldRow->setSpacing(4);
  fieldIcon_ = new kit::MvIcon(kit::glyph::kFolder, 18, QColor(0x0C, 0x0B, 0x0A, 0xB3), fieldBox);
  field_ = new QLineEdit(fieldBox);
  field_->setObjectName(QStringLiteral("mvLocationField"));
  field_->setFrame(false);
  field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  fieldRow->addWidget(fieldIcon_);
  fieldRow->addWidget(field_, 1);
  location_->addWidget(crumbArea_);
  location_->addWidget(fieldBox);
  barLayout->addWidget(location_, 1);
  kit::ActionIcon::Options dropOptions;
  dropOptions.icon = kIconDropDown;
  dropOptions.iconSize = 20;
  dropOptions.onTap = [this] { showRootMenu(); };
  auto* drop = new kit::ActionIcon(std::move(dropOptions), bar_);
  drop->setObjectName(QStringLiteral("mvRootMenu"));
  barLayout->addWidget(drop);
  nav->addWidget(bar_, 1);
  searchButton_ = iconButton(kIconSearch, QStringLiteral("mvSearch"), this);
  connect(searchButton_, &QToolButton::clicked, this, [this] {
    if (status_ == LocationStatus::bread) {
      setLocationStatus(LocationStatus::fileSearchBar);
    } else if (status_ == LocationStatus::fileSearchBar) {
      onSearchText(QString());
      setLocationStatus(LocationStatus::bread);
    }
  });
  nav->addWidget(searchButton_);
  auto* refreshButton = iconButton(kIconRefresh, QStringLiteral("mvRefresh"), this);
  connect(refreshButton, &QToolButton::clicked, this, [this] { refresh(); });
  nav->addWidget(refreshButton);
  column->addLayout(nav);
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (status_ == LocationStatus::fileSearchBar) onSearchText(text);
  });
  connect(field_, &QLineEdit::returnPressed, this,
          [this] { page_->openDirectory(field_->text(), isLocal_); });
  // A press on the bar that no crumb and not the field takes; the field's focus.
  for (QObject* o : {static_cast<QObject*>(bar_), static_cast<QObject*>(crumbArea_->viewport()),
                     static_cast<QObject*>(crumbRow_), static_cast<QObject*>(field_)})
    o->installEventFilter(this);
  updateBarFrame();

  // Actions: commands at the outer edge, the transfer button facing the other pane.
  auto* actions = new QHBoxLayout;
  actions->setDirection(isLocal ? QBoxLayout::LeftToRight : QBoxLayout::RightToLeft);
  auto* homeButton = iconButton(kIconHome, QStringLiteral("mvHome"), this);
  connect(homeButton, &QToolButton::clicked, this, [this] { home(); });
  auto* newFolderButton = iconButton(kIconNewFolder, QStringLiteral("mvNewFolder"), this);
  connect(newFolderButton, &QToolButton::clicked, this, [this] { newFolder(); });
  delete_ = iconButton(kIconDelete, QStringLiteral("mvDelete"), this);
  connect(delete_, &QToolButton::clicked, this, [this] { removeSelected(); });
  auto* more = iconButton(kIconMore, QStringLiteral("mvMore"), this);
  // The menu opens where the pointer went down, in window coordinates.
  connect(more, &QToolButton::pressed, this,
          [this, more] { morePressedAt_ = more->window()->mapFromGlobal(QCursor::pos()); });
  connect(more, &QToolButton::clicked, this, [this] { showMoreMenu(morePressedAt_); });
  transfer_ = new QPushButton(isLocal ? trKey("Send") : trKey("Receive"), this);
  transfer_->setObjectName(QStringLiteral("mvTransfer"));
  transfer_->setFocusPolicy(Qt::NoFocus);
  QPixmap send = kit::mvIconPixmap(0xE571, 18, QColor(0x17, 0x16, 0x14), 2.0);
  if (!isLocal) send = send.transformed(QTransform().rotate(180));
  transfer_->setIcon(QIcon(send));
  connect(transfer_, &QPushButton::clicked, this, [this] { transfer(); });
  for (QWidget* w : {static_cast<QWidget*>(homeButton), static_cast<QWidget*>(newFolderButton),
                     static_cast<QWidget*>(delete_), static_cast<QWidget*>(more)})
    actions->addWidget(w);
  actions->addStretch(1);
  actions->addWidget(transfer_);
  column->addLayout(actions);

  // The table.
  tableModel_ = new FileTableModel(page_->model(), isLocal, &selection_, this);
  tableView_ = new FileTableView(this);
  tableView_->setObjectName(isLocal ? QStringLiteral("mvTableLocal") : QStringLiteral("mvTableRemote"));
  tableView_->setModel(tableModel_);
  tableView_->horizontalHeader()->resizeSection(0, 200);
  tableView_->horizontalHeader()->resizeSection(1, 150);
  connect(tableView_->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { sortByColumn(column); });
  connect(tableView_, &FileTableView::rowPressed, this,
          [this](const QModelIndex& index, Qt::KeyboardModifiers modifiers) {
            clickRow(index.row(), index.column() == 0, modifiers);
          });
  column->addWidget(tableView_, 1);

  dropHint_ = new DropHint(!isLocal, this);

  if (FileModel* m = model()) {
    connect(m, &FileModel::listingChanged, this, [this](bool local) {
      if (local == isLocal_) {
        onListing();
      } else {
        updateButtons();  // the other side is where a transfer goes
      }
    });
    connect(m, &FileModel::readStatusChanged, this, [this](bool local) {
      if (local == isLocal_) updateReadStatus();
    });
  }
  onListing();
  updateReadStatus();
}

QString FilePane::readStatusText() const {
  return readStatus_->isHidden() ? QString() : readText_->text();
}

void FilePane::updateReadStatus() {
  FileModel* m = model();
  const FileModel::ReadStatus status = m ? m->readStatus(isLocal_) : FileModel::ReadStatus{};
  QString text;
  QColor color(0x6B, 0x68, 0x62);
  if (status.waiting) {
    text = trKey("Waiting");
  } else if (status.failed) {
    text = status.timedOut ? trKey("The remote computer did not answer in time")
                           : trKey("Failed to read");
    // A peer's folder names may hold direction marks: the path keeps to itself.
    if (!status.path.isEmpty())
      text += QStringLiteral(": ") + QChar(0x2068) + status.path.left(4096) + QChar(0x2069);
    color = QColor(0xDC, 0x26, 0x26);
  }
  readSpinner_->setVisible(status.waiting);
  readText_->setColor(color);
  readText_->setText(text);
  readText_->setToolTip(status.failed ? text : QString());
  readStatus_->setVisible(!text.isEmpty());
}

FileModel* FilePane::model() const { return page_->model(); }

bool FilePane::eventFilter(QObject* watched, QEvent* event) {
  // An abandoned path edit returns to the breadcrumb; an open search stays.
  if (watched == field_ && event->type() == QEvent::FocusOut) {
    qDebug().noquote() << (isLocal_ ? "focus changed on local" : "focus changed on remote");
    if (status_ == LocationStatus::pathLocation) setLocationStatus(LocationStatus::bread);
    return false;
  }
  const bool onBar = watched == bar_ || watched == crumbRow_ || watched == crumbArea_->viewport();
  // A press on the bar that no crumb takes switches breadcrumb and path.
  if (onBar && event->type() == QEvent::MouseButtonPress) {
    setLocationStatus(status_ == LocationStatus::bread ? LocationStatus::pathLocation
                                                       : LocationStatus::bread);
    return true;
  }
  // A narrower bar keeps the last crumb in view.
  if (watched == crumbArea_->viewport() && event->type() == QEvent::Resize) {
    QScrollBar* bar = crumbArea_->horizontalScrollBar();
    QTimer::singleShot(0, bar, [bar] { bar->setValue(bar->maximum()); });
  }
  // The wheel moves the crumbs sideways by a quarter of its turn.
  if (onBar && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    const int dy = wheel->pixelDelta().isNull() ? wheel->angleDelta().y() : wheel->pixelDelta().y();
    QScrollBar* bar = crumbArea_->horizontalScrollBar();
    bar->setValue(bar->value() - dy / 4);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void FilePane::updateBarFrame() {
  // Black at 0x1F over the breadcrumb; the accent at half strength while typing.
  const QString border = status_ == LocationStatus::bread ? QStringLiteral("rgba(0, 0, 0, 31)")
                                                          : QStringLiteral("rgba(12, 11, 10, 128)");
  bar_->setStyleSheet(QStringLiteral("QFrame#mvLocationBar { background: white; border: 1px solid %1;"
                                     " border-radius: 4px; }")
                          .arg(border));
}

void FilePane::breadCrumbScrollToEnd() {
  QPointer<FilePane> self(this);
  QTimer::singleShot(200, this, [self] {
    if (!self || !self->crumbArea_->isVisible()) return;
    QScrollBar* bar = self->crumbArea_->horizontalScrollBar();
    auto* anim = new QPropertyAnimation(bar, "value", self);
    anim->setDuration(200);
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.18, 1.0), QPointF(0.04, 1.0), QPointF(1.0, 1.0));
    anim->setEasingCurve(curve);
    anim->setStartValue(bar->value());
    anim->setEndValue(bar->maximum());
    anim->start(QAbstractAnimation::DeleteWhenStopped);
  });
}

void FilePane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  dropHint_->setGeometry(rect());
}

void FilePane::onListing() {
  FileModel* m = model();
  const FileDirectoryPtr dir = m ? m->currentDir(isLocal_) : nullptr;
  // Same folder: the selection follows its entries; another folder clears it.
  selection_.rebind(dir);
  tableModel_->reload();
  if (m) {
    const SortBy sort = m->sortBy(isLocal_);
    const int column = sort == SortBy::modified ? 1 : sort == SortBy::size ? 2 : 0;
    tableView_->horizontalHeader()->setSortIndicator(
        column, m->sortAscending(isLocal_) ? Qt::AscendingOrder : Qt::DescendingOrder);
  }
  updatePlatform();
  rebuildCrumbs();
  updateButtons();
}

void FilePane::updatePlatform() {
  if (!platform_.isEmpty() || !page_->ffi()) return;
  try {
    platform_ = FRB::sessionGetPlatform(page_->ffi()->id(), !isLocal_);
  } catch (const std::exception& e) {
    qDebug().noquote() << "platform: " + QString::fromUtf8(e.what());
  }
  // Until the core knows the side's platform the box spins.
  platformSpinner_->setVisible(platform_.isEmpty());
  if (platform_.isEmpty()) return;
  const qreal dpr = devicePixelRatioF();
  // The pictogram is drawn in ink on white details; the box is ink, so it
  // shows inverted.
  QImage image = kit::getPlatformImage(platform_, dpr).toImage().convertToFormat(QImage::Format_ARGB32);
  image.invertPixels(QImage::InvertRgb);
  QPixmap pm = QPixmap::fromImage(
      image.scaled(QSize(34, 34) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  pm.setDevicePixelRatio(dpr);
  platformBox_->setPixmap(pm);
}

void FilePane::updateButtons() {
  bool valid = false;
  for (const Entry* e : selection_.items()) valid = valid || !e->isDrive();
  // A transfer goes into the other side's folder: none before it is listed,
  // none while it lists a Windows peer's drives.
  FileModel* m = model();
  const QString why = m ? m->whyNoDestination(!isLocal_) : QString();
  transfer_->setEnabled(m && valid && why.isEmpty());
  transfer_->setToolTip(why);
  delete_->setEnabled(valid);
}

QStringList FilePane::crumbs() const { return crumbs_; }

void FilePane::rebuildCrumbs() {
  FileModel* m = model();
  const FileDirectoryPtr dir = m ? m->currentDir(isLocal_) : nullptr;
  const QString path = dir ? dir->path : QString();
  const bool windows = m && m->currentIsWindows(isLocal_);
  const bool thisPc = page_->isWindows(isLocal_) && path == QStringLiteral("/");
  const QStringList labels = thisPc ? QStringList{trKey("This PC")} : PathUtil::split(path, windows);
  // A refresh of the folder shown (after every transfer) keeps its crumbs:
  // new buttons would be polished, laid out and painted again for nothing.
  if (crumbRow_->layout() && path == crumbPath_ && labels == crumbs_ && windows == crumbsWindows_ &&
      thisPc == crumbsThisPc_)
    return;
  crumbsWindows_ = windows;
  crumbsThisPc_ = thisPc;
  delete crumbRow_->layout();
  qDeleteAll(crumbRow_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  auto* row = new QHBoxLayout(crumbRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  crumbs_.clear();
  if (thisPc) {
    crumbs_ << labels.first();
    auto* b = new QToolButton(crumbRow_);
    b->setObjectName(QStringLiteral("mvThisPc"));
    // Icon, 10 pixels, then the text: the gap is drawn as part of the text.
    b->setText(QStringLiteral("  ") + crumbs_.last());
    b->setIcon(QIcon(kit::mvIconPixmap(kIconComputer, 20, QColor(0x0C, 0x0B, 0x0A, 0xB3), 2.0)));
    b->setIconSize(QSize(20, 20));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, [this] { page_->openDirectory(QStringLiteral("/"), isLocal_); });
    row->addWidget(b);
  } else {
    const QStringList& parts = labels;
    for (int i = 0; i < parts.size(); ++i) {
      if (i > 0) {
        auto* chevron = new kit::MvIcon(kIconChevron, 16, QColor(0x6B, 0x68, 0x62), crumbRow_);
        row->addWidget(chevron);
      }
      crumbs_ << parts[i];
      auto* b = new QToolButton(crumbRow_);
      b->setText(parts[i]);
      b->setAutoRaise(true);
      b->setObjectName(QStringLiteral("mvCrumb%1").arg(i));
      connect(b, &QToolButton::clicked, this, [this, parts, i, windows] {
        QString p;
        for (int k = 0; k <= i; ++k) p = PathUtil::join(p, parts[k], windows);
        page_->openDirectory(p, isLocal_);
      });
      row->addWidget(b);
    }
  }
  row->addStretch(1);
  if (path != crumbPath_) {
    crumbPath_ = path;
    breadCrumbScrollToEnd();
  }
}

void FilePane::setLocationStatus(LocationStatus status) {
  status_ = status;
  searchButton_->setIcon(QIcon(kit::mvIconPixmap(
      status == LocationStatus::bread ? kIconSearch : kIconClose, 20, QColor(0x17, 0x16, 0x14), 2.0)));
  searchButton_->setEnabled(status != LocationStatus::pathLocation);
  updateBarFrame();
  if (status == LocationStatus::bread) {
    location_->setCurrentWidget(crumbArea_);
    return;
  }
  fieldIcon_->setCodepoint(status == LocationStatus::pathLocation ? kit::glyph::kFolder
                                                                  : kIconSearch);
  FileModel* m = model();
  const FileDirectoryPtr dir = m ? m->currentDir(isLocal_) : nullptr;
  field_->setText(status == LocationStatus::pathLocation ? (dir ? dir->path : QString())
                                                         : tableModel_->searchText());
  field_->setPlaceholderText(status == LocationStatus::fileSearchBar ? trKey("Search") : QString());
  location_->setCurrentWidget(field_->parentWidget());
  QTimer::singleShot(0, field_, [this] {
    field_->setFocus();
    field_->end(false);
  });
}

void FilePane::clearSelection() {
  selection_.clear();
  tableModel_->selectionChanged();
  updateButtons();
}

void FilePane::back() {
  clearSelection();
  if (FileModel* m = model()) m->goBack(isLocal_);
}

void FilePane::up() {
  clearSelection();
  if (FileModel* m = model()) m->goToParentDirectory(isLocal_);
}

void FilePane::home() {
  if (FileModel* m = model()) m->goHome(isLocal_);
}

void FilePane::refresh() {
  breadCrumbScrollToEnd();
  if (FileModel* m = model()) m->refresh(isLocal_);
}

void FilePane::transfer() {
  FileModel* m = model();
  if (!m || selection_.empty()) return;
  m->sendFiles(selection_, !isLocal_);
  clearSelection();
}

void FilePane::removeSelected() {
  FileModel* m = model();
  if (!m || selection_.empty()) return;
  QPointer<FilePane> self(this);
  m->removeAction(selection_, isLocal_, [self] {
    if (self) self->clearSelection();
  });
}

void FilePane::newFolder() {
  FileModel* m = model();
  if (!m || !page_->ffi()) return;
  QPointer<FilePane> self(this);
  mvShowNewFolderDialog(*page_->ffi(), [self](const QString& name) {
    if (!self || !self->model()) return;
    FileModel* m = self->model();
    const FileDirectoryPtr dir = m->currentDir(self->isLocal_);
    m->createDir(PathUtil::join(dir ? dir->path : QString(), name, m->currentIsWindows(self->isLocal_)),
                 self->isLocal_);
  });
}

void FilePane::selectAll() {
  // What the table shows (the filter applied); drives are never selected.
  selection_.clear();
  const auto& shown = tableModel_->shown();
  const auto first =
      std::find_if(shown.begin(), shown.end(), [](const Entry* e) { return !e->isDrive(); });
  if (first != shown.end()) selection_.add(isLocal_, *first);
  selection_.selectAll(shown);
  tableModel_->selectionChanged();
  updateButtons();
}

void FilePane::unselectAll() { clearSelection(); }

void FilePane::onSearchText(const QString& text) {
  selection_.clear();
  tableModel_->setSearchText(text);
  updateButtons();
}

void FilePane::clickRow(int row, bool onName, Qt::KeyboardModifiers modifiers) {
  const Entry* entry = tableModel_->entryAt(row);
  if (!entry) return;
  if (onName && page_->checkDoubleClick(entry)) {
    page_->openDirectory(entry->path, isLocal_);
    selection_.clear();
  } else if (mvControlHeld(modifiers)) {
    if (selection_.contains(entry))
      selection_.remove(entry);
    else
      selection_.add(isLocal_, entry);
  } else if (modifiers & Qt::ShiftModifier) {
    const auto& shown = tableModel_->shown();
    int lo = row;
    int hi = row;
    if (const auto span = selection_.span(shown)) {
      lo = std::min(lo, span->first);
      hi = std::max(hi, span->second);
    }
    selection_.assign(isLocal_, std::span(shown).subspan(static_cast<size_t>(lo),
                                                         static_cast<size_t>(hi - lo + 1)));
  } else {
    selection_.clear();
    selection_.add(isLocal_, entry);
  }
  tableModel_->selectionChanged();
  updateButtons();
}

void FilePane::sortByColumn(int column) {
  FileModel* m = model();
  if (!m) return;
  const SortBy sort = column == 1 ? SortBy::modified : column == 2 ? SortBy::size : SortBy::name;
  const SortBy current = m->sortBy(isLocal_);
  const int indicator = current == SortBy::modified ? 1 : current == SortBy::size ? 2 : 0;
  const bool ascending = indicator == column ? !m->sortAscending(isLocal_) : true;
  m->changeSortStyle(sort, isLocal_, ascending);
}

namespace {

// A menu row of an icon, 10 pixels and a text.
kit::MenuEntryButton::ChildBuilder iconAndText(QPixmap icon, QString text) {
  return [icon, text](const kit::MvTextStyle& style) -> QWidget* {
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(10);
    auto* image = new QLabel(row);
    image->setPixmap(icon);
    l->addWidget(image);
    l->addWidget(new kit::MvText(text, style, row));
    return row;
  };
}

}  // namespace

void FilePane::showRootMenu() {
  FileModel* m = model();
  if (!m || !bar_->isVisible()) return;
  const bool windows = page_->isWindows(isLocal_);
  QPointer<FilePane> self(this);
  auto open = [self, windows](const std::vector<QString>& drives) {
    if (!self || !self->isVisible()) return;
    using kit::MenuEntryButton;
    QPointer<FileManagerPage> page = self->page_;
    const bool local = self->isLocal_;
    auto go = [page, local](const QString& path) {
      return [page, local, path] {
        if (page) page->openDirectory(path, local);
      };
    };
    QList<kit::MenuEntryPtr> entries;
    if (windows) {
      entries << std::make_shared<MenuEntryButton>(
          iconAndText(kit::mvIconPixmap(kIconComputer, 20, QColor(0x0C, 0x0B, 0x0A, 0xB3), 2.0),
                      trKey("This PC")),
          go(QStringLiteral("/")), QMargins(), true);
    } else {
      entries << MenuEntryButton::text(QStringLiteral("/"), go(QStringLiteral("/")));
    }
    entries << std::make_shared<kit::MenuEntryDivider>();
    for (const QString& d : drives)
      entries << std::make_shared<MenuEntryButton>(iconAndText(hardDriveIcon(18), d),
                                                   go(d + u'\\'), QMargins(), true);
    entries << std::make_shared<kit::MenuEntryDivider>();
    // Under the bar's bottom-left corner, one pixel down.
    QWidget* window = self->bar_->window();
    const QPoint at = self->bar_->mapTo(window, QPoint(0, self->bar_->height() + 1));
    kit::showEntriesMenuAt(self->bar_, QRect(at, QSize(1, 1)), entries, kit::MenuConfig{}, 4);
  };
  if (!windows) return open({});
  FFI* ffi = page_->ffi();
  std::function<void()> closeWaiting;
  if (ffi && fileDialogs().showWaiting) closeWaiting = fileDialogs().showWaiting(*ffi, trKey("Waiting"));
  // Only its own notice closes: an overwrite question open meanwhile waits
  // for the user's answer.
  m->fetchDirectory(QStringLiteral("/"), isLocal_, false,
                    [self, open, closeWaiting, ffi = QPointer<FFI>(ffi)](FileDirectoryPtr listing,
                                                                         const QString&) {
                      if (closeWaiting) closeWaiting();
                      if (!self || !listing) return;
                      // A question that came during the read has the window:
                      // a menu over it would take the clicks meant for its
                      // buttons while its keys still answered it.
                      if (ffi && mvDialogManagerFor(*ffi)->hasDialogs()) return;
                      std::vector<QString> drives;
                      for (const Entry* e : listing->entries()) drives.push_back(e->name);
                      open(drives);
                    });
}

void FilePane::showMoreMenu(const QPoint& at) {
  FileModel* m = model();
  if (!m) return;
  QPointer<FilePane> self(this);
  const QMargins padding(12, 0, 3, 0);
  auto button = [padding](const QString& text, std::function<void()> proc) {
    return std::make_shared<kit::MenuEntryButton>(
        [text](const kit::MvTextStyle& style) { return new kit::MvText(text, style); },
        std::move(proc), padding, true);
  };
  QList<kit::MenuEntryPtr> entries;
  entries << std::make_shared<kit::MenuEntrySwitch>(
      trKey("Show Hidden Files"),
      [self](std::function<void(bool)> done) {
        done(self && self->model() && self->model()->currentShowHidden(self->isLocal_));
      },
      [self](bool on, std::function<void()> done) {
        FileModel* m = self ? self->model() : nullptr;
        if (m && m->currentShowHidden(self->isLocal_) != on) m->toggleShowHidden(self->isLocal_);
        done();
      },
      padding);
  entries << button(trKey("Select All"), [self] {
    if (self) self->selectAll();
  });
  entries << button(trKey("Unselect All"), [self] {
    if (self) self->unselectAll();
  });
  kit::showEntriesMenuAt(this, QRect(at, QSize(1, 1)), entries, kit::MenuConfig{}, 8);
}

void FilePane::setDropHover(bool on) {
  dropHover_ = on;
  dropHint_->setVisible(on);
  if (on) dropHint_->raise();
}

void FilePane::dragEnterEvent(QDragEnterEvent* event) {
  if (!event->mimeData()->hasUrls()) return;
  event->acceptProposedAction();
  setDropHover(true);
}

void FilePane::dragLeaveEvent(QDragLeaveEvent*) { setDropHover(false); }

void FilePane::dropEvent(QDropEvent* event) {
  setDropHover(false);
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  event->acceptProposedAction();
  page_->handleDragDone(paths, isLocal_);
}

// ---- page -------------------------------------------------------------------------

FileManagerPage::FileManagerPage(QString id, std::function<void()> closeConnection,
                                 QWidget* parent)
    : QWidget(parent), id_(std::move(id)) {
  setObjectName(QStringLiteral("mvFileManagerPage"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(0xF4, 0xF1, 0xEB));
  setPalette(pal);
  mvInstallFileModel();
  mvInstallFileDialogs();
  // The first click of the page never completes a double click.
  lastClickTime_ = QDateTime::currentMSecsSinceEpoch() - QApplication::doubleClickInterval() - 1000;

  engine_ = WindowEngine::current();
  ffi_ = new FFI(this);
  ffi_->start(id_, true);
  if (WindowEngine* engine = WindowEngine::current())
    engine->services().put<FFI>(std::shared_ptr<FFI>(ffi_.data(), [](FFI*) {}),
                                QStringLiteral("ft_") + id_);
  QPointer<FFI> ffi = ffi_;
  QTimer::singleShot(0, this, [ffi, closeConnection = std::move(closeConnection)] {
    // A peer that answered already dismissed every dialog: nothing to wait for.
    if (!ffi || ffi->ffiModel().peerInfoReceived()) return;
    mvDialogManagerFor(*ffi)->showLoading(QStringLiteral("Connecting..."), closeConnection);
  });
  keepAwake_ = mvCreateDisplayKeepAwake();
  keepAwake_->enable();
  qDebug().noquote() << "File manager page init success with id " + id_;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  local_ = new FilePane(this, true, this);
  remote_ = new FilePane(this, false, this);
  for (FilePane* p : {local_, remote_}) row->addWidget(new PaneHolder(p, this), 3);
  jobFrame_ = new QWidget(this);
  jobFrame_->setObjectName(QStringLiteral("mvJobFrame"));
  auto* jl = new QVBoxLayout(jobFrame_);
  jl->setContentsMargins(0, 14, 14, 14);
  auto* box = new QFrame(jobFrame_);
  box->setObjectName(QStringLiteral("mvJobBox"));
  box->setStyleSheet(QStringLiteral("QFrame#mvJobBox { background: white; border: 1px solid #E9E8E6;"
                                    " border-radius: 10px; }"));
  auto* bl = new QVBoxLayout(box);
  bl->setContentsMargins(8, 8, 8, 8);
  jobs_ = new JobListView(model(), box);
  bl->addWidget(jobs_);
  jl->addWidget(box);
  row->addWidget(jobFrame_, 2);
  connect(model(), &FileModel::jobsChanged, this, [this] { relayout(); });
  relayout();
}

FileManagerPage::~FileManagerPage() {
  // The window host deletes pages outside any engine's turn.
  WindowEngine::Scope scope(engine_.data());
  if (FileModel* m = model()) m->onClose();
  if (ffi_) {
    ffi_->close();
    mvCallService(sessionServices().dismissAll, *ffi_);
  }
  if (keepAwake_) keepAwake_->disable();
  if (WindowEngine* engine = WindowEngine::current())
    engine->services().remove<FFI>(QStringLiteral("ft_") + id_);
}

FileModel* FileManagerPage::model() const { return ffi_ ? mvFileModelOf(*ffi_) : nullptr; }

bool FileManagerPage::jobListShown() const { return !jobFrame_->isHidden(); }

void FileManagerPage::relayout() {
  FileModel* m = model();
  jobFrame_->setVisible(m && !m->jobTable().empty());
}

bool FileManagerPage::isWindows(bool isLocal) const {
  if (isLocal || !ffi_) return false;
  return ffi_->ffiModel().pi().platform.toLower() == QStringLiteral("windows");
}

void FileManagerPage::openDirectory(const QString& path, bool isLocal) {
  FileModel* m = model();
  if (!m) return;
  QPointer<FilePane> pane = this->pane(isLocal);
  m->openDirectory(path, isLocal, false, [pane](bool) {
    if (pane) pane->breadCrumbScrollToEnd();
  });
}

bool FileManagerPage::checkDoubleClick(const Entry* entry) {
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  const qint64 elapsed = now - lastClickTime_;
  lastClickTime_ = now;
  if (entry == lastClickEntry_ && entry->owner == lastClickOwner_.get()) {
    int interval = QApplication::doubleClickInterval();
    try {
      interval = FRB::getDoubleClickTime();
    } catch (const std::exception&) {
    }
    return elapsed < interval;
  }
  lastClickEntry_ = entry;
  lastClickOwner_ = entry->owner ? std::const_pointer_cast<FileDirectory>(
                                       entry->owner->shared_from_this())
                                 : nullptr;
  return false;
}

void FileManagerPage::handleDragDone(const QStringList& paths, bool isLocal) {
  FileModel* m = model();
  if (isLocal || !m || paths.isEmpty()) return;
  std::vector<Entry> entries;
  for (const QString& path : paths) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isReadable()) {
      // One unreadable item stops the whole drop.
      if (ffi_ && fileDialogs().toast)
        fileDialogs().toast(*ffi_, mvKitTr(QStringLiteral("Failed to read")) + u' ' + path);
      return;
    }
    Entry e;
    e.entryType = 4;
    e.name = path.section(u'/', -1);
    e.path = path;
    e.size = info.isDir() ? 0 : info.size();
    entries.push_back(std::move(e));
  }
  const FileDirectoryPtr dropped = FileDirectory::of(std::move(entries));
  SelectedItems items;
  for (const Entry* e : dropped->entries()) items.add(true, e);
  m->sendFiles(items, false);
}

}  // namespace mirvan
