#include "desktop/files/file_manager_page.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/display_keep_awake.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/theme.h"
#include "desktop/files/file_dialogs.h"
#include "desktop/files/file_views.h"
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

}  // namespace

// ---- pane -------------------------------------------------------------------------

FilePane::FilePane(FileManagerPage* page, bool isLocal, QWidget* parent)
    : QWidget(parent), page_(page), isLocal_(isLocal) {
  setObjectName(isLocal ? QStringLiteral("mvPaneLocal") : QStringLiteral("mvPaneRemote"));
  setAcceptDrops(true);
  setAttribute(Qt::WA_StyledBackground);
  setStyleSheet(QStringLiteral("FilePane, QWidget#%1 { background: white; border: 1px solid #D8D6D2;"
                               " border-radius: 10px; }")
                    .arg(objectName()));
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(24);
  shadow->setOffset(0, 8);
  shadow->setColor(QColor(0, 0, 0, 0x10));
  setGraphicsEffect(shadow);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);

  // Header: the side's platform and which computer it is.
  auto* header = new QHBoxLayout;
  platformBox_ = new QLabel(this);
  platformBox_->setFixedSize(50, 50);
  platformBox_->setAlignment(Qt::AlignCenter);
  platformBox_->setStyleSheet(QStringLiteral("background: #0C0B0A; color: white; border-radius: 6px;"
                                             " font-size: 9px;"));
  header->addWidget(platformBox_);
  header->addSpacing(8);
  auto* title = new QLabel(isLocal ? trKey("Local Computer") : trKey("Remote Computer"), this);
  title->setObjectName(QStringLiteral("mvPaneTitle"));
  title->setStyleSheet(QStringLiteral("border: none; font-size: 15px; font-weight: 600;"));
  header->addWidget(title, 1);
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
  auto* bar = new QFrame(this);
  bar->setObjectName(QStringLiteral("mvLocationBar"));
  bar->setFixedHeight(32);
  auto* barLayout = new QHBoxLayout(bar);
  barLayout->setContentsMargins(2, 0, 0, 0);
  barLayout->setSpacing(0);
  location_ = new QStackedWidget(bar);
  crumbArea_ = new QScrollArea(location_);
  crumbArea_->setFrameShape(QFrame::NoFrame);
  crumbArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbArea_->setWidgetResizable(true);
  crumbRow_ = new QWidget;
  crumbArea_->setWidget(crumbRow_);
  field_ = new QLineEdit(location_);
  field_->setObjectName(QStringLiteral("mvLocationField"));
  field_->setFrame(false);
  location_->addWidget(crumbArea_);
  location_->addWidget(field_);
  barLayout->addWidget(location_, 1);
  auto* drop = iconButton(kIconDropDown, QStringLiteral("mvRootMenu"), bar, 20);
  drop->setFixedSize(27, 27);
  connect(drop, &QToolButton::clicked, this, [this] { showRootMenu(); });
  barLayout->addWidget(drop);
  nav->addWidget(bar, 1);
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
  connect(field_, &QLineEdit::editingFinished, this, [this] {
    if (!field_->hasFocus() && status_ == LocationStatus::pathLocation)
      setLocationStatus(LocationStatus::bread);
  });
  bar->installEventFilter(this);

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
  connect(more, &QToolButton::clicked, this,
          [this, more] { showMoreMenu(more->mapToGlobal(QPoint(0, more->height()))); });
  transfer_ = new QPushButton(isLocal ? trKey("Send") : trKey("Receive"), this);
  transfer_->setObjectName(QStringLiteral("mvTransfer"));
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
  connect(tableView_, &QTableView::clicked, this, [this](const QModelIndex& index) {
    clickRow(index.row(), index.column() == 0, QApplication::keyboardModifiers());
  });
  column->addWidget(tableView_, 1);

  dropHint_ = new DropHint(!isLocal, this);

  if (FileModel* m = model()) {
    connect(m, &FileModel::listingChanged, this, [this](bool local) {
      if (local == isLocal_) onListing();
    });
  }
  onListing();
}

FileModel* FilePane::model() const { return page_->model(); }

bool FilePane::eventFilter(QObject* watched, QEvent* event) {
  // A press on the bar's frame (not its field) switches breadcrumb and path.
  if (event->type() == QEvent::MouseButtonPress && watched->objectName() == "mvLocationBar") {
    setLocationStatus(status_ == LocationStatus::bread ? LocationStatus::pathLocation
                                                       : LocationStatus::bread);
    return true;
  }
  return QWidget::eventFilter(watched, event);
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
  if (platformBox_->text().isEmpty() && page_->ffi()) {
    try {
      const QString platform = FRB::sessionGetPlatform(page_->ffi()->id(), !isLocal_);
      platformBox_->setText(platform);
    } catch (const std::exception&) {
    }
  }
  rebuildCrumbs();
  updateButtons();
}

void FilePane::updateButtons() {
  bool valid = false;
  for (const Entry* e : selection_.items()) valid = valid || !e->isDrive();
  transfer_->setEnabled(valid);
  delete_->setEnabled(valid);
}

QStringList FilePane::crumbs() const { return crumbs_; }

void FilePane::rebuildCrumbs() {
  FileModel* m = model();
  const FileDirectoryPtr dir = m ? m->currentDir(isLocal_) : nullptr;
  const QString path = dir ? dir->path : QString();
  const bool windows = m && m->currentIsWindows(isLocal_);
  delete crumbRow_->layout();
  qDeleteAll(crumbRow_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  auto* row = new QHBoxLayout(crumbRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  crumbs_.clear();
  if (page_->isWindows(isLocal_) && path == QStringLiteral("/")) {
    crumbs_ << trKey("This PC");
    auto* b = new QToolButton(crumbRow_);
    b->setText(crumbs_.last());
    b->setIcon(QIcon(kit::mvIconPixmap(kIconComputer, 20, QColor(0x17, 0x16, 0x14, 0xB3), 2.0)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    connect(b, &QToolButton::clicked, this, [this] { page_->openDirectory(QStringLiteral("/"), isLocal_); });
    row->addWidget(b);
  } else {
    const QStringList parts = PathUtil::split(path, windows);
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
  QTimer::singleShot(0, this, [this] {
    crumbArea_->horizontalScrollBar()->setValue(crumbArea_->horizontalScrollBar()->maximum());
  });
}

void FilePane::setLocationStatus(LocationStatus status) {
  status_ = status;
  searchButton_->setIcon(QIcon(kit::mvIconPixmap(
      status == LocationStatus::bread ? kIconSearch : kIconClose, 20, QColor(0x17, 0x16, 0x14), 2.0)));
  searchButton_->setEnabled(status != LocationStatus::pathLocation);
  if (status == LocationStatus::bread) {
    location_->setCurrentWidget(crumbArea_);
    return;
  }
  FileModel* m = model();
  const FileDirectoryPtr dir = m ? m->currentDir(isLocal_) : nullptr;
  field_->setText(status == LocationStatus::pathLocation ? (dir ? dir->path : QString())
                                                         : tableModel_->searchText());
  field_->setPlaceholderText(status == LocationStatus::fileSearchBar ? trKey("Search") : QString());
  location_->setCurrentWidget(field_);
  QTimer::singleShot(0, field_, [this] {
    field_->setFocus();
    field_->end(false);
  });
}

void FilePane::back() {
  selection_.clear();
  if (FileModel* m = model()) m->goBack(isLocal_);
}

void FilePane::up() {
  selection_.clear();
  if (FileModel* m = model()) m->goToParentDirectory(isLocal_);
}

void FilePane::home() {
  if (FileModel* m = model()) m->goHome(isLocal_);
}

void FilePane::refresh() {
  if (FileModel* m = model()) m->refresh(isLocal_);
}

void FilePane::transfer() {
  FileModel* m = model();
  if (!m || selection_.empty()) return;
  // Only rows the user can see are sent.
  m->sendFiles(selection_, !isLocal_);
  selection_.clear();
  tableModel_->selectionChanged();
  updateButtons();
}

void FilePane::removeSelected() {
  FileModel* m = model();
  if (!m || selection_.empty()) return;
  QPointer<FilePane> self(this);
  m->removeAction(selection_, isLocal_, [self] {
    if (!self) return;
    self->selection_.clear();
    self->tableModel_->selectionChanged();
    self->updateButtons();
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
  std::vector<const Entry*> shown;
  shown.reserve(tableModel_->shown().size());
  for (const Entry* e : tableModel_->shown())
    if (!e->isDrive()) shown.push_back(e);
  if (!shown.empty()) selection_.add(isLocal_, shown.front());
  selection_.selectAll(shown);
  tableModel_->selectionChanged();
  updateButtons();
}

void FilePane::unselectAll() {
  selection_.clear();
  tableModel_->selectionChanged();
  updateButtons();
}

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
  } else if (modifiers & Qt::ControlModifier) {
    if (selection_.contains(entry))
      selection_.remove(entry);
    else
      selection_.add(isLocal_, entry);
  } else if (modifiers & Qt::ShiftModifier) {
    const auto& shown = tableModel_->shown();
    int lo = row;
    int hi = row;
    if (!selection_.empty()) {
      for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        if (selection_.contains(shown[i])) {
          lo = std::min(lo, i);
          hi = std::max(hi, i);
        }
      }
    }
    selection_.clear();
    for (int i = lo; i <= hi; ++i) selection_.add(isLocal_, shown[i]);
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

void FilePane::showRootMenu() {
  FileModel* m = model();
  if (!m) return;
  const bool windows = page_->isWindows(isLocal_);
  QPointer<FilePane> self(this);
  auto open = [self](const std::vector<QString>& drives) {
    if (!self) return;
    auto* menu = new QMenu(self);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool win = self->page_->isWindows(self->isLocal_);
    menu->addAction(win ? trKey("This PC") : QStringLiteral("/"),
                    [self] { if (self) self->page_->openDirectory(QStringLiteral("/"), self->isLocal_); });
    menu->addSeparator();
    for (const QString& d : drives)
      menu->addAction(QIcon(kit::mvIconPixmap(0xE1DB, 18, QColor(0x17, 0x16, 0x14), 2.0)), d,
                      [self, d] { if (self) self->page_->openDirectory(d + u'\\', self->isLocal_); });
    menu->addSeparator();
    menu->popup(self->location_->mapToGlobal(QPoint(0, self->location_->height() + 1)));
  };
  if (!windows) return open({});
  FFI* ffi = page_->ffi();
  if (ffi) mvCallService(sessionServices().showLoading, *ffi, trKey("Waiting"));
  m->fetchDirectory(QStringLiteral("/"), isLocal_, false,
                    [self, open, ffi = QPointer<FFI>(ffi)](FileDirectoryPtr listing, const QString&) {
                      if (ffi) mvCallService(sessionServices().dismissAll, *ffi);
                      if (!self || !listing) return;
                      std::vector<QString> drives;
                      for (const Entry* e : listing->entries()) drives.push_back(e->name);
                      open(drives);
                    });
}

void FilePane::showMoreMenu(const QPoint& at) {
  FileModel* m = model();
  if (!m) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* hidden = menu->addAction(trKey("Show Hidden Files"));
  hidden->setCheckable(true);
  hidden->setChecked(m->currentShowHidden(isLocal_));
  connect(hidden, &QAction::triggered, this, [this] {
    if (FileModel* m = model()) m->toggleShowHidden(isLocal_);
  });
  menu->addAction(trKey("Select All"), this, [this] { selectAll(); });
  menu->addAction(trKey("Unselect All"), this, [this] { unselectAll(); });
  menu->popup(at);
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

  ffi_ = new FFI(this);
  ffi_->start(id_, true);
  if (WindowEngine* engine = WindowEngine::current())
    engine->services().put<FFI>(std::shared_ptr<FFI>(ffi_.data(), [](FFI*) {}),
                                QStringLiteral("ft_") + id_);
  QPointer<FFI> ffi = ffi_;
  QTimer::singleShot(0, this, [ffi] {
    if (ffi) mvCallService(sessionServices().showLoading, *ffi, mvKitTr(QStringLiteral("Connecting...")));
  });
  (void)closeConnection;
  keepAwake_ = mvCreateDisplayKeepAwake();
  keepAwake_->enable();
  qDebug().noquote() << "File manager page init success with id " + id_;

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  local_ = new FilePane(this, true, this);
  remote_ = new FilePane(this, false, this);
  for (FilePane* p : {local_, remote_}) {
    auto* holder = new QWidget(this);
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(14, 14, 14, 14);
    l->addWidget(p);
    row->addWidget(holder, 3);
  }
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
  if (FileModel* m = model()) m->openDirectory(path, isLocal);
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
