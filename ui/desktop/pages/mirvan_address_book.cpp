#include "desktop/pages/mirvan_address_book.h"

#include <QDebug>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "common/retire_widget.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/pages/mirvan_home_texts.h"
#include "desktop/pages/remote_page_helpers.h"
#include "desktop/peer/peer_actions.h"
#include "desktop/widgets/mirvan_forget_password_button.h"
#include "desktop/widgets/mirvan_square_button.h"
#include "desktop/widgets/mv_box.h"
#include "desktop/widgets/mv_lazy_row_list.h"
#include "generated/frb.h"
#include "models/ab_model.h"
#include "models/ffi.h"
#include "models/home_models.h"
#include "models/user_model.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kWideRowHeight = 58;
constexpr int kCardRowHeight = 132;

// A tag pill.
class Pill : public MvBox {
 public:
  explicit Pill(const QString& label)
      : MvBox(mvColor(palette::kContainer), mvColor(palette::kOutlineVariant), 6) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(8, 2, 8, 2);
    l->addWidget(new MvText(label, inter(11, 500, palette::kBody)));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
};

// A row with a line under it.
class RuledRow : public QWidget {
 public:
  bool ruled = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (ruled) p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
  }
};

// A filter chip.
class FilterChip : public MvHoverTapArea {
 public:
  FilterChip(const QString& label, int count, bool selected, std::function<void()> onTap)
      : MvHoverTapArea(std::move(onTap)), selected_(selected) {
    setCursor(Qt::PointingHandCursor);
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(10, 5, 10, 5);
    l->setSpacing(6);
    l->addWidget(new MvText(label, inter(12, 500, selected ? 0xFFFFFFFF : palette::kBody)));
    MvTextStyle mono;
    mono.face = MvFace::mono;
    mono.size = 11;
    mono.color = selected ? QColor(255, 255, 255, 166) : mvColor(palette::kHint);
    l->addWidget(new MvText(QString::number(count), mono));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    mvPaintBox(*this, selected_ ? mvColor(palette::kStrong) : QColor(Qt::white),
               selected_ ? QColor() : mvColor(palette::kOutlineVariant), 6);
  }

 private:
  bool selected_;
};

QString resolveTag(const Peer& p, const std::function<QString(const QString&)>& savedTag) {
  if (!p.tags.isEmpty()) return p.tags.first().toUpper();
  try {
    const QString local = savedTag ? savedTag(p.id).trimmed() : QString();
    return local.toUpper();
  } catch (const std::exception&) {
    return {};
  }
}

MvAbRow rowFor(const Peer& p, bool favourite, bool online,
               const std::function<QString(const QString&)>& savedTag) {
  MvAbRow r;
  r.peer = p;
  r.name = mvPeerDisplayName(p);
  r.formattedId = mvFormatPeerIdGroups(p.id);
  r.platformLabel = mvPlatformLabel(p.platform);
  r.online = online;
  r.tag = resolveTag(p, savedTag);
  r.initials = mvInitialsFor(r.name);
  r.color = mvPeerColor(p.id);
  r.isFavourite = favourite;
  return r;
}

}  // namespace

// ---------------------------------------------------------------- rules

QList<MvAbRow> mvAbMerge(const MvAbMergeInput& in) {
  QList<MvAbRow> rows;
  QHash<QString, int> at;
  if (in.cloud) {
    rows.reserve(in.cloud->size());
    for (const Peer& p : *in.cloud) {
      const bool online = in.onlineIds.contains(p.id) || (in.withinGrace && p.online);
      MvAbRow row = rowFor(p, in.favIds.contains(p.id), online, in.savedTag);
      auto it = at.constFind(p.id);
      if (it != at.constEnd()) {
        rows[*it] = std::move(row);
      } else {
        at.insert(p.id, rows.size());
        rows.append(std::move(row));
      }
    }
  }
  if (in.favourites)
    for (const Peer& p : *in.favourites) {
      if (at.contains(p.id)) continue;
      at.insert(p.id, rows.size());
      rows.append(rowFor(p, true, p.online, in.savedTag));
      rows.last().onlineKnown = p.onlineKnown;
    }
  return rows;
}

QList<MvAbRow> mvAbFilter(const QList<MvAbRow>& rows, const QString& filter,
                          const QString& search) {
  const QString q = search.toLower();
  QString qCompact = q;
  qCompact.remove(QLatin1Char(' '));
  QList<MvAbRow> out;
  for (const MvAbRow& r : rows) {
    if (filter == "Favorites") {
      if (!r.isFavourite) continue;
    } else if (filter != "All" && r.tag.compare(filter, Qt::CaseInsensitive) != 0) {
      continue;
    }
    if (!q.isEmpty()) {
      QString id = r.formattedId;
      id.remove(QLatin1Char(' '));
      if (!r.name.toLower().contains(q) && !id.contains(qCompact) && !r.tag.toLower().contains(q))
        continue;
    }
    out.append(r);
  }
  return out;
}

QList<int> mvAbChipCounts(const QList<MvAbRow>& rows) {
  QList<int> counts(5, 0);
  for (const MvAbRow& r : rows) {
    ++counts[0];
    if (r.tag == "WORK") ++counts[1];
    if (r.tag == "HOME") ++counts[2];
    if (r.tag == "FAMILY") ++counts[3];
    if (r.isFavourite) ++counts[4];
  }
  return counts;
}

// ---------------------------------------------------------------- page

MirvanAddressBook::MirvanAddressBook(WindowEngine* engine, QWidget* parent)
    : QWidget(parent), engine_(engine) {
  setObjectName("mv-address-book");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  if (engine_) registry_ = std::make_unique<PlatformPeerEventRegistry>(engine_->platformFFI());
  favPeers_ = std::make_unique<FavPeers>(registry_ ? *registry_ : mvNoPeerEventRegistry(),
                                         "mirvan-ab-fav", "load_fav_peers");
  connect(favPeers_.get(), &Peers::changed, this, [this] { scheduleRebuild(); });
  mountedAt_ = mvHomeTimers(engine_).nowUtc();
  AbModel* ab = engine_ ? mvAbModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  if (ab) connect(ab, &AbModel::peersChanged, this, [this] { scheduleRebuild(); });
  if (engine_) {
    QPointer<AbModel> abGuard(ab);
    auto& poller = mvOnlinePollerOf(*engine_);
    extraIds_ = poller.addExtraIds([abGuard] {
      QStringList ids;
      if (abGuard)
        for (const Peer& p : abGuard->peers()) ids << p.id;
      return ids;
    });
    poller.acquire();
    pollerHeld_ = true;
  }
  QPointer<MirvanAddressBook> self(this);
  QPointer<WindowEngine> eng = engine_;
  QTimer::singleShot(0, this, [self, eng, ab] {
    if (!self) return;
    auto loadLocal = [eng] {
      try {
        WindowEngine::Scope scope(eng);
        FRB::mainLoadRecentPeers();
        FRB::mainLoadFavPeers();
      } catch (const std::exception&) {
      }
    };
    if (ab)
      ab->pullAb(loadLocal);
    else
      loadLocal();
  });
  rebuildNow();
}

MirvanAddressBook::~MirvanAddressBook() {
  if (pollerHeld_ && engine_) {
    auto& poller = mvOnlinePollerOf(*engine_);
    poller.release();
    poller.removeExtraIds(extraIds_);
  }
  if (favPeers_) {
    favPeers_->disconnect(this);
    favPeers_->dispose();
  }
}

bool MirvanAddressBook::signedIn() const {
  UserModel* user = engine_ ? mvUserModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  return user && !user->userName().isEmpty();
}

int MirvanAddressBook::rowWidgets() const { return list_ ? list_->liveRows() : 0; }

void MirvanAddressBook::setSearch(const QString& t) {
  search_ = t;
  scheduleRebuild();
}

void MirvanAddressBook::setFilter(const QString& f) {
  filter_ = f;
  scheduleRebuild();
}

void MirvanAddressBook::scheduleRebuild() {
  if (rebuildQueued_) return;
  rebuildQueued_ = true;
  QPointer<MirvanAddressBook> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self) self->rebuildNow();
  });
}

void MirvanAddressBook::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (fitsWide(e->size().width()) != wide_) scheduleRebuild();
}

void MirvanAddressBook::merge() {
  ++merges_;
  MvAbMergeInput in;
  AbModel* ab = engine_ ? mvAbModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  in.cloud = ab ? &ab->peers() : nullptr;
  in.favourites = &favPeers_->peers();
  QPointer<WindowEngine> eng = engine_;
  WindowEngine::Scope scope(engine_);
  try {
    const QStringList favs = FRB::mainGetFav();
    in.favIds = QSet<QString>(favs.begin(), favs.end());
  } catch (const std::exception&) {
  }
  try {
    const QStringList online = FRB::getOnlineIds();
    in.onlineIds = QSet<QString>(online.begin(), online.end());
  } catch (const std::exception&) {
  }
  in.withinGrace = mountedAt_.msecsTo(mvHomeTimers(engine_).nowUtc()) < kGraceMs;
  in.savedTag = [eng](const QString& id) {
    WindowEngine::Scope scope(eng);
    return FRB::mainGetPeerOptionSync(id);
  };
  rows_ = mvAbMerge(in);
  shown_ = mvAbFilter(rows_, filter_, search_);
}

bool MirvanAddressBook::fitsWide(int w) const {
  if (w < kWideFrom) return false;
  const int actions = qMax(194, MvBtn::measureWidth(mvKitTr("Connect")) + 102);
  QFont title = MvKicker::kickerStyle(11).font();
  const QFontMetrics fm(title);
  auto longestWord = [&](const QString& key) {
    int best = 0;
    for (const QString& word :
         mvKitTr(key).toUpper().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
      best = qMax(best, fm.horizontalAdvance(word));
    return best;
  };
  MvTextStyle idStyle;
  idStyle.face = MvFace::mono;
  idStyle.size = 12;
  idStyle.letterSpacing = 0.48;
  const int sample = QFontMetrics(idStyle.font()).horizontalAdvance("000 000 000");
  const double m =
      10 * std::max({qMax(longestWord("Machine"), 102) / 4.0, qMax(longestWord("ID"), sample) / 2.0,
                     longestWord("Tag") / 2.0, longestWord("Last seen") / 2.0});
  return w - 56 - 2 - 32 - actions - 56 >= m;
}

void MirvanAddressBook::rebuildNow() {
  rebuildQueued_ = false;
  const QList<MvAbRow> before = shown_;
  merge();
  if (!updateInPlace(before)) buildPage();
}

// Each online-status answer and favourites event comes here with mostly the same
// rows: the user may be typing a search or have scrolled the list.
bool MirvanAddressBook::updateInPlace(const QList<MvAbRow>& before) {
  if (!body_ || fitsWide(width()) != wide_ || signedIn() != builtSignedIn_ ||
      shown_.isEmpty() != list_.isNull())
    return false;
  if (auto* count = body_->findChild<MvText*>("mv-ab-count")) count->setText(countText());
  const QList<int> counts = mvAbChipCounts(rows_);
  if (chips_ && (counts != builtCounts_ || filter_ != builtFilter_)) {
    QWidget* fresh = buildChips();
    QLayout* layout = chips_->parentWidget()->layout();
    if (QLayoutItem* item = layout ? layout->replaceWidget(chips_, fresh) : nullptr) {
      delete item;
      fresh->show();
      // A chip's own click may have asked for this.
      mvRetireWidget(chips_);
      chips_ = fresh;
    } else {
      delete fresh;
    }
  }
  if (list_) {
    const QList<MvAbRow> now = shown_;
    list_->updateRows(now.size(), [&](int i) {
      return i < before.size() && before[i] == now[i] &&
             (i + 1 < before.size()) == (i + 1 < now.size());
    });
  }
  return true;
}

void MirvanAddressBook::buildPage() {
  const int w = width();
  wide_ = fitsWide(w);
  builtSignedIn_ = signedIn();
  actionColumnWidth_ = qMax(194, MvBtn::measureWidth(mvKitTr("Connect")) + 102);
  auto* field = qobject_cast<QLineEdit*>(searchField_.data());
  const bool hadFocus = field && field->hasFocus();
  const int cursor = field ? field->cursorPosition() : 0;
  const int scrolled = list_ ? list_->verticalScrollBar()->value() : 0;
  delete body_;
  body_ = new QWidget;
  auto* col = new QVBoxLayout(body_);
  if (wide_)
    col->setContentsMargins(28, 28, 28, 28);
  else
    col->setContentsMargins(16, 16, 16, 24);
  col->setSpacing(0);
  col->addWidget(buildHeader(w));
  col->addSpacing(wide_ ? 16 : 14);
  chips_ = buildChips();
  col->addWidget(chips_);
  col->addSpacing(wide_ ? 16 : 14);

  auto* card = new MvCard(QMargins(0, 0, 0, 0));
  card->setObjectName(wide_ ? "mv-ab-table" : "mv-ab-cards");
  if (wide_) {
    auto* head = new QWidget;
    head->setObjectName("mv-ab-columns");
    head->setAutoFillBackground(true);
    QPalette pal = head->palette();
    pal.setColor(QPalette::Window, mvColor(palette::kContainer));
    head->setPalette(pal);
    auto* h = new QHBoxLayout(head);
    h->setContentsMargins(16, 10, 16, 10);
    h->setSpacing(14);
    const int flexes[] = {4, 2, 2, 2};
    const char* titles[] = {"Machine", "ID", "Tag", "Last seen"};
    for (int i = 0; i < 4; ++i) {
      auto* t = new MvKicker(mvKitTr(titles[i]).toUpper());
      t->setElide(true);
      h->addWidget(t, flexes[i]);
    }
    auto* blank = new QWidget;
    blank->setFixedWidth(actionColumnWidth_);
    h->addWidget(blank);
    card->body()->addWidget(head);
  }
  if (shown_.isEmpty()) {
    auto* empty =
        new MvText(mvKitTr("No machines match your filters."), inter(13, 400, palette::kMuted));
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(16, 32, 16, 32);
    card->body()->addWidget(empty);
    card->body()->addStretch(1);
    list_ = nullptr;
  } else {
    QPointer<MirvanAddressBook> self(this);
    const bool wideRows = wide_;
    auto* list = new MvLazyRowList(
        wide_ ? kWideRowHeight : kCardRowHeight,
        [self, wideRows](int i) { return self ? self->buildRowWidget(i, wideRows) : nullptr; });
    list->setObjectName("mv-ab-rows");
    list->setCount(shown_.size());
    list_ = list;
    card->body()->addWidget(list, 1);
  }
  col->addWidget(card, 1);
  outer_->addWidget(body_);
  if (isVisible() && list_) {
    // Laid out now, so that the list has its range before its place is set.
    body_->show();
    outer_->activate();
    list_->verticalScrollBar()->setValue(scrolled);
  }
  if (auto* shown = qobject_cast<QLineEdit*>(searchField_.data()); shown && hadFocus) {
    shown->setFocus();
    shown->setCursorPosition(cursor);
  }
}

QString MirvanAddressBook::countText() const {
  const int n = rows_.size();
  QString word;
  switch (mvPluralFormFor(n)) {
    case MvPluralForm::one:
      word = mvKitTr("machine");
      break;
    case MvPluralForm::few:
      word = mvKitTr("machines");
      break;
    case MvPluralForm::many:
      // A language without a form of its own for "many" (English) says "machines";
      // its translation of the key is the key itself.
      word = mvKitTr("machines_many");
      if (word == QLatin1String("machines_many")) word = mvKitTr("machines");
      break;
  }
  return QString::number(n) + " " + word;
}

QWidget* MirvanAddressBook::buildHeader(int width) {
  auto* box = new QWidget;
  auto* titleBlock = new QVBoxLayout;
  titleBlock->setSpacing(4);
  auto* top = new QHBoxLayout;
  top->setSpacing(6);
  top->addWidget(new MvKicker(mvKitTr("Address book")));
  if (!signedIn()) {
    top->addWidget(new MvText("· " + mvKitTr("Local only — sign in for cloud sync"),
                              inter(11, 400, palette::kHint)));
  } else {
    top->addWidget(new MvTag(mvKitTr("Synced"), MvTagKind::online));
  }
  top->addStretch(1);
  titleBlock->addLayout(top);
  MvTextStyle count = inter(24, 600);
  count.face = MvFace::interTight;
  auto* shownCount = new MvText(countText(), count);
  shownCount->setObjectName("mv-ab-count");
  titleBlock->addWidget(shownCount);

  QPointer<MirvanAddressBook> self(this);
  MvInput::Options o;
  o.hint = mvKitTr("Search…");
  o.leading = new MvIcon(0xE8B6, 16, mvColor(palette::kHint));
  o.onChanged = [self](const QString& t) {
    if (self) self->setSearch(t);
  };
  auto* search = new MvInput(o);
  search->setObjectName("mv-ab-search");
  search->field()->blockSignals(true);
  search->setText(search_);
  search->field()->blockSignals(false);
  searchField_ = search->field();
  auto* add = new MvBtn(mvKitTr("Add machine"), MvBtnVariant::primary, MvSize::md, [self] {
    if (self) self->openAddDialog();
  });
  add->setIcon(0xE145);
  add->setObjectName("mv-ab-add");
  if (width < 560) {
    auto* col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(10);
    col->addLayout(titleBlock);
    auto* row = new QHBoxLayout;
    row->addWidget(search, 1);
    row->addWidget(add);
    col->addLayout(row);
  } else {
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addLayout(titleBlock, 1);
    search->setFixedWidth(240);
    row->addWidget(search, 0, Qt::AlignBottom);
    row->addWidget(add, 0, Qt::AlignBottom);
  }
  return box;
}

QWidget* MirvanAddressBook::buildChips() {
  auto* box = new QWidget;
  builtCounts_ = mvAbChipCounts(rows_);
  builtFilter_ = filter_;
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  const QList<int>& counts = builtCounts_;
  const char* labels[] = {"All", "Work", "tag_home", "Family", "Favorites"};
  const char* values[] = {"All", "Work", "Home", "Family", "Favorites"};
  QPointer<MirvanAddressBook> self(this);
  for (int i = 0; i < 5; ++i) {
    const QString value = values[i];
    auto* chip = new FilterChip(mvKitTr(labels[i]), counts[i], filter_ == value, [self, value] {
      if (self) self->setFilter(value);
    });
    chip->setObjectName(QString("mv-ab-chip-") + values[i]);
    row->addWidget(chip);
  }
  row->addStretch(1);
  return box;
}

QWidget* MirvanAddressBook::rowActions(const MvAbRow& row, bool withConnect) {
  auto* box = new QWidget;
  auto* l = new QHBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  QPointer<MirvanAddressBook> self(this);
  const Peer peer = row.peer;
  const MvAbRow copy = row;
  // Only a peer known to be offline is out of reach; one the core could not ask
  // about may well answer.
  const bool reachable = row.online || !row.onlineKnown;
  auto* connectBtn =
      new MvBtn(mvKitTr("Connect"), reachable ? MvBtnVariant::secondary : MvBtnVariant::ghost,
                MvSize::sm, [self, peer] {
                  if (self) PeerActions::connect(self, peer.id);
                });
  connectBtn->setObjectName("mv-ab-connect");
  connectBtn->setEnabled(reachable);
  if (!withConnect) l->addWidget(connectBtn);
  auto* edit = new MvSquareIconButton(0xF00D, mvKitTr("Edit"), [self, copy] {
    if (self) self->openEditDialog(copy);
  });
  edit->setObjectName("mv-ab-edit");
  l->addWidget(edit);
  auto* files = new MvSquareIconButton(
      0xF090, mvKitTr("File transfer"),
      [self, peer] {
        if (self) PeerActions::connect(self, peer.id, {.isFileTransfer = true});
      },
      reachable);
  files->setObjectName("mv-ab-files");
  l->addWidget(files);
  if (!row.online) {
    l->addWidget(new MvWolButton(peer.id));
  } else if (mvSystemMonitorOffered(row.platformLabel)) {
    auto* monitor = new MvSquareIconButton(0xF0635, mvKitTr("System monitor"), [self, peer] {
      if (self) mvShowSystemMonitor(self, peer.id);
    });
    monitor->setObjectName("mv-ab-monitor");
    l->addWidget(monitor);
  }
  if (withConnect) l->addWidget(connectBtn);
  return box;
}

QWidget* MirvanAddressBook::buildRowWidget(int index, bool wide) {
  if (index < 0 || index >= shown_.size()) return nullptr;
  const MvAbRow& r = shown_[index];
  auto* w = new RuledRow;
  w->ruled = index + 1 < shown_.size();
  w->setObjectName(wide ? "mv-ab-row-" + r.peer.id : "mv-ab-card-" + r.formattedId);
  auto nameLine = [&](qreal size) {
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    auto* name = new MvText(mvIsolatedPeerText(r.name), inter(size, 600));
    name->setElide(true);
    line->addWidget(name, 1);
    if (r.isFavourite) line->addWidget(new MvIcon(0xE838, 11, mvColor(0xFFD97706)));
    return line;
  };
  auto dotStatus = [&] {
    auto* s = new QHBoxLayout;
    s->setSpacing(8);
    s->addWidget(new MvDot(r.online ? MvDotStatus::online : MvDotStatus::offline, 7));
    if (r.online) s->addWidget(new MvText(mvKitTr("Online"), inter(12, 400, palette::kBody)));
    if (!r.online && !r.onlineKnown)
      s->addWidget(new MvText(mvKitTr("Status unknown"), inter(12, 400, palette::kMuted)));
    return s;
  };
  if (wide) {
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(16, 12, 16, 12);
    h->setSpacing(14);
    auto* machine = new QWidget;
    auto* m = new QHBoxLayout(machine);
    m->setContentsMargins(0, 0, 0, 0);
    m->setSpacing(12);
    m->addWidget(new MvAvatar(r.initials, r.color, 30));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addLayout(nameLine(13));
    names->addWidget(new MvText(r.platformLabel, inter(11, 400, palette::kMuted)));
    m->addLayout(names, 1);
    h->addWidget(machine, 4);
    MvTextStyle mono;
    mono.face = MvFace::mono;
    mono.size = 12;
    auto* id = new MvText(r.formattedId, mono);
    id->setElide(true);
    h->addWidget(id, 2);
    auto* tagCell = new QWidget;
    auto* t = new QHBoxLayout(tagCell);
    t->setContentsMargins(0, 0, 0, 0);
    if (!r.tag.isEmpty()) t->addWidget(new Pill(mvTagLabel(r.tag, mvKitTr)));
    t->addStretch(1);
    h->addWidget(tagCell, 2);
    auto* statusCell = new QWidget;
    auto* sc = dotStatus();
    sc->setContentsMargins(0, 0, 0, 0);
    statusCell->setLayout(sc);
    sc->addStretch(1);
    h->addWidget(statusCell, 2);
    auto* actions = rowActions(r, true);
    actions->setFixedWidth(actionColumnWidth_);
    static_cast<QHBoxLayout*>(actions->layout())->insertStretch(0, 1);
    h->addWidget(actions);
  } else {
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(16, 14, 16, 14);
    v->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    top->addWidget(new MvAvatar(r.initials, r.color, 30));
    auto* names = new QVBoxLayout;
    names->setSpacing(1);
    names->addLayout(nameLine(14));
    MvTextStyle mono;
    mono.face = MvFace::mono;
    mono.size = 12;
    mono.color = mvColor(palette::kMuted);
    names->addWidget(new MvText(r.formattedId, mono));
    top->addLayout(names, 1);
    v->addLayout(top);
    auto* info = dotStatus();
    info->setContentsMargins(42, 0, 0, 0);
    info->addWidget(new MvText(r.platformLabel, inter(12, 400, palette::kMuted)));
    if (!r.tag.isEmpty()) info->addWidget(new Pill(mvTagLabel(r.tag, mvKitTr)));
    info->addStretch(1);
    v->addLayout(info);
    auto* actions = rowActions(r, false);
    static_cast<QHBoxLayout*>(actions->layout())->addStretch(1);
    actions->layout()->setContentsMargins(42, 0, 0, 0);
    v->addWidget(actions);
  }
  return w;
}

// ---------------------------------------------------------------- dialogs

namespace {

struct DialogFields {
  MvInput* id = nullptr;
  MvInput* alias = nullptr;
  MvInput* tag = nullptr;
  MvText* error = nullptr;
};

QWidget* kickerField(const QString& kicker, QWidget* input) {
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 0, 0, 0);
  l->setSpacing(6);
  l->addWidget(new MvKicker(kicker, 11));
  l->addWidget(input);
  return box;
}

MvInput::Options inputOptions(const QString& hint, bool monospace = false) {
  MvInput::Options o;
  o.hint = hint;
  o.monospace = monospace;
  return o;
}

// The body of the add and edit dialogs: the ID line, the alias and tag fields and
// the error line, hidden until a save fails.
QWidget* dialogContent(const char* name, QWidget* idLine, DialogFields& fields,
                       const QString& alias, const QString& tag) {
  auto* content = new QWidget;
  content->setObjectName(name);
  content->setMinimumWidth(420);
  content->setMaximumWidth(480);
  auto* col = new QVBoxLayout(content);
  col->setSpacing(12);
  col->addWidget(kickerField(mvKitTr("Zolta ID"), idLine));
  fields.alias = new MvInput(inputOptions(mvKitTr("Office iMac")));
  fields.alias->setText(alias);
  fields.tag = new MvInput(inputOptions(mvKitTr("WORK / HOME / FAMILY / FAVORITES")));
  fields.tag->setText(tag);
  col->addWidget(kickerField(mvKitTr("Alias"), fields.alias));
  col->addWidget(kickerField(mvKitTr("Tag"), fields.tag));
  fields.error = new MvText(QString(), inter(12, 400, palette::kError));
  fields.error->setWrap(true);
  fields.error->hide();
  col->addWidget(fields.error);
  return content;
}

}  // namespace

void MirvanAddressBook::openAddDialog() {
  FFI* global = engine_ ? engine_->globalSessionAs<FFI>() : nullptr;
  if (!global) return;
  WindowEngine::Scope scope(engine_);
  OverlayDialogManager* manager = mvDialogManagerFor(*global);
  if (!manager) return;
  QPointer<MirvanAddressBook> self(this);
  manager->show([self](const OverlayDialogManager::Close& close) -> QWidget* {
    auto fields = std::make_shared<DialogFields>();
    fields->id = new MvInput(inputOptions(mvKitTr("e.g. 184 220 591"), true));
    QWidget* content = dialogContent("mv-ab-add-dialog", fields->id, *fields, QString(), "WORK");
    auto busy = std::make_shared<bool>(false);
    auto save = [self, fields, close, busy] {
      if (!self || *busy) return;
      const QString id = mvPeerIdFromInput(fields->id->text());
      auto fail = [fields](const QString& e) {
        fields->error->setText(e);
        fields->error->show();
      };
      if (id.isEmpty()) {
        fail(mvKitTr("Check the ID. Copy it exactly as the remote computer shows it."));
        return;
      }
      *busy = true;
      self->saveAdd(id, fields->alias->text().trimmed(), fields->tag->text().trimmed().toUpper(),
                    [self, fail, close, busy](const QString& error) {
                      *busy = false;
                      if (!error.isEmpty()) {
                        fail(error);
                        return;
                      }
                      if (self) showToast(self, mvKitTr("Added"));
                      close(true);
                      if (self) self->scheduleRebuild();
                    });
    };
    CustomAlertDialog::Options o;
    o.title = new MvText(mvKitTr("Add machine"), MyTheme::titleSmall());
    o.content = content;
    o.contentMaxWidth = 500;
    o.actions = {
        new MvBtn(mvKitTr("Cancel"), MvBtnVariant::ghost, MvSize::md, [close] { close(false); }),
        new MvBtn(mvKitTr("Save"), MvBtnVariant::primary, MvSize::md, save)};
    o.onSubmit = save;
    o.onCancel = [close] { close(false); };
    return new CustomAlertDialog(std::move(o));
  });
}

void MirvanAddressBook::openEditDialog(const MvAbRow& row) {
  FFI* global = engine_ ? engine_->globalSessionAs<FFI>() : nullptr;
  if (!global) return;
  WindowEngine::Scope scope(engine_);
  OverlayDialogManager* manager = mvDialogManagerFor(*global);
  if (!manager) return;
  QPointer<MirvanAddressBook> self(this);
  // The record's own ID: the shown form groups only nine-digit IDs.
  const QString id = row.peer.id;
  const bool nameIsId = row.name == id || row.name == row.formattedId;
  const QString alias = nameIsId ? QString() : row.name;
  const QString tag = row.tag;
  const QString shownId = mvFormatPeerIdGroups(id);
  const bool saved = MvForgetPasswordButton::savedFor(id);
  manager->show([self, id, alias, tag, shownId,
                 saved](const OverlayDialogManager::Close& close) -> QWidget* {
    auto fields = std::make_shared<DialogFields>();
    MvTextStyle mono;
    mono.face = MvFace::mono;
    mono.size = 14;
    QWidget* content =
        dialogContent("mv-ab-edit-dialog", new MvText(shownId, mono), *fields, alias, tag);
    auto busy = std::make_shared<bool>(false);
    auto fail = [fields](const QString& e) {
      fields->error->setText(mvKitTr("Failed: ") + e);
      fields->error->show();
    };
    auto save = [self, fields, close, busy, id, fail] {
      if (!self || *busy) return;
      *busy = true;
      self->saveEdit(id, fields->alias->text().trimmed(), fields->tag->text().trimmed().toUpper(),
                     [self, close, busy, fail](const QString& error) {
                       *busy = false;
                       if (!error.isEmpty()) return fail(error);
                       if (self) showToast(self, mvKitTr("Saved"));
                       close(true);
                       if (self) self->scheduleRebuild();
                     });
    };
    auto remove = [self, close, busy, id, fail] {
      if (!self || *busy) return;
      *busy = true;
      self->removeMachine(id, [self, close, busy, fail](const QString& error) {
        *busy = false;
        if (!error.isEmpty()) return fail(error);
        close(true);
        if (self) {
          showToast(self, mvKitTr("Removed"));
          self->scheduleRebuild();
        }
      });
    };
    CustomAlertDialog::Options o;
    o.title = new MvText(mvKitTr("Edit machine"), MyTheme::titleSmall());
    o.content = content;
    o.contentMaxWidth = 500;
    // Once forgotten there is nothing left to forget.
    auto forgetButton = std::make_shared<QPointer<QWidget>>();
    auto* forget = new MvForgetPasswordButton(id, saved, true, [forgetButton] {
      if (*forgetButton) (*forgetButton)->hide();
    });
    *forgetButton = forget;
    auto* removeBtn = new MvBtn(mvKitTr("Remove"), MvBtnVariant::ghost, MvSize::md, remove);
    removeBtn->setIcon(0xE1BB);
    removeBtn->setObjectName("mv-ab-remove");
    o.actions = {
        forget, removeBtn,
        new MvBtn(mvKitTr("Cancel"), MvBtnVariant::ghost, MvSize::md, [close] { close(false); }),
        new MvBtn(mvKitTr("Save"), MvBtnVariant::primary, MvSize::md, save)};
    o.onSubmit = save;
    o.onCancel = [close] { close(false); };
    return new CustomAlertDialog(std::move(o));
  });
}

void MirvanAddressBook::addLocalMachine(const QString& id, const QString& alias,
                                        const QString& tag) {
  WindowEngine::Scope scope(engine_);
  try {
    if (!alias.isEmpty()) FRB::mainSetPeerOption(id, "alias", alias);
    if (!tag.isEmpty()) FRB::mainSetPeerOption(id, "tags", tag);
  } catch (const std::exception&) {
  }
  QStringList favs = FRB::mainGetFav();
  if (!favs.contains(id)) {
    favs << id;
    FRB::mainStoreFav(favs);
  }
  FRB::mainLoadFavPeers();
}

void MirvanAddressBook::saveAdd(const QString& id, const QString& alias, const QString& tag,
                                std::function<void(const QString&)> done) {
  AbModel* ab = engine_ ? mvAbModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  try {
    if (signedIn() && ab) {
      if (ab->idContainBy(id)) return done(mvKitTr("Already in your address book."));
      QPointer<AbModel> guard(ab);
      ab->addId(id, [guard, id, alias, tag, done] {
        if (!guard) return done(mvKitTr("Could not add — check your connection and try again."));
        if (!guard->idContainBy(id))
          return done(mvKitTr("Could not add — check your connection and try again."));
        if (alias.isEmpty() && tag.isEmpty()) return done(QString());
        auto finish = [guard, id, alias, tag, done] {
          if (!guard) return done(QString());
          if (!alias.isEmpty()) guard->setPeerAliasLocally(id, alias);
          if (!tag.isEmpty()) guard->setPeerTagsLocally(id, {tag});
          guard->updatePeer(id, [done] { done(QString()); });
        };
        if (!tag.isEmpty() && !guard->tagContainBy(tag))
          guard->addTag(tag, finish);
        else
          finish();
      });
      return;
    }
    WindowEngine::Scope scope(engine_);
    bool known = false;
    for (const Peer& p : favPeers_->peers()) known = known || p.id == id;
    if (known || FRB::mainGetFav().contains(id))
      return done(mvKitTr("Already in your address book."));
    addLocalMachine(id, alias, tag);
    done(QString());
  } catch (const std::exception& e) {
    done(mvKitTr("Failed: ") + QString::fromUtf8(e.what()));
  }
}

void MirvanAddressBook::saveEdit(const QString& id, const QString& alias, const QString& tag,
                                 std::function<void(const QString&)> done) {
  AbModel* ab = engine_ ? mvAbModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  try {
    if (signedIn() && ab && ab->idContainBy(id)) {
      // One update with the new alias and tags, then the reload: a reload queued
      // between two updates put the old tag back, and the next edit saved it.
      QPointer<AbModel> guard(ab);
      const QStringList tags = tag.isEmpty() ? QStringList() : QStringList{tag};
      auto change = [guard, id, alias, tags, done] {
        if (guard) {
          guard->setPeerTagsLocally(id, tags);
          guard->setPeerAlias(id, alias);
        }
        done(QString());
      };
      if (!tag.isEmpty() && !ab->tagContainBy(tag))
        ab->addTag(tag, change);
      else
        change();
      return;
    }
    WindowEngine::Scope scope(engine_);
    try {
      FRB::mainSetPeerOption(id, "alias", alias);
      FRB::mainSetPeerOption(id, "tags", tag);
    } catch (const std::exception&) {
    }
    FRB::mainLoadFavPeers();
    done(QString());
  } catch (const std::exception& e) {
    done(QString::fromUtf8(e.what()));
  }
}

void MirvanAddressBook::removeMachine(const QString& id, std::function<void(const QString&)> done) {
  MvForgetPasswordButton::forget(id);
  AbModel* ab = engine_ ? mvAbModelOf(engine_->globalSessionAs<FFI>()) : nullptr;
  if (signedIn() && ab && ab->idContainBy(id)) {
    ab->deletePeer(id, [done] { done(QString()); });
    return;
  }
  try {
    WindowEngine::Scope scope(engine_);
    QStringList favs = FRB::mainGetFav();
    if (favs.removeAll(id) > 0) {
      FRB::mainStoreFav(favs);
      FRB::mainLoadFavPeers();
    }
  } catch (const std::exception&) {
  }
  done(QString());
}

}  // namespace mirvan
