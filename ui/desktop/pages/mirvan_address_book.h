#pragma once
// The address book page: the signed-in user's cloud machines merged with the
// local favourites, online dots from the core, a search field and five filter
// chips, a table when wide enough and cards otherwise. Only the rows in view
// have widgets. Adding, editing and removing go through two dialogs.

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/peer_model.h"

class QVBoxLayout;

namespace mirvan {

class WindowEngine;
class MvLazyRowList;

struct MvAbRow {
  Peer peer;  // the record the row's actions use (its own ID)
  QString name;
  QString formattedId;
  QString platformLabel;
  bool online = false;
  bool onlineKnown = true;  // false: the core could not tell; Connect stays offered
  QString tag;  // upper case, or empty
  QString initials;
  QColor color;
  bool isFavourite = false;
  bool operator==(const MvAbRow&) const = default;
};

struct MvAbMergeInput {
  const QList<Peer>* cloud = nullptr;
  const QList<Peer>* favourites = nullptr;
  QSet<QString> favIds;
  QSet<QString> onlineIds;
  bool withinGrace = false;  // the first 3 seconds: cloud records' own online flags count
  // The locally saved tag of a peer (per-peer option "tags"); may throw.
  std::function<QString(const QString& id)> savedTag;
};

// The merge: cloud machines first (a repeated ID keeps its first place), then
// favourites not in the cloud book.
QList<MvAbRow> mvAbMerge(const MvAbMergeInput& in);
QList<MvAbRow> mvAbFilter(const QList<MvAbRow>& rows, const QString& filter,
                          const QString& search);
// The chip counts: All, Work, Home, Family, Favorites.
QList<int> mvAbChipCounts(const QList<MvAbRow>& rows);

class MirvanAddressBook : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWideFrom = 616;
  static constexpr int kGraceMs = 3000;

  explicit MirvanAddressBook(WindowEngine* engine, QWidget* parent = nullptr);
  ~MirvanAddressBook() override;

  const QList<MvAbRow>& rows() const { return rows_; }
  const QList<MvAbRow>& shownRows() const { return shown_; }
  bool wide() const { return wide_; }
  int merges() const { return merges_; }
  // Row widgets that exist now (bounded by the rows in view).
  int rowWidgets() const;
  void setSearch(const QString& text);
  void setFilter(const QString& filter);
  void openAddDialog();
  void openEditDialog(const MvAbRow& row);
  // Shows the rows as they are now (normally on the next turn after a change):
  // rows, counts and chips change in place; the page is built again only when
  // its layout or the sign-in state changed, keeping the search field's focus
  // and text and the list's place.
  void rebuildNow();

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void scheduleRebuild();
  void merge();
  void buildPage();
  bool updateInPlace(const QList<MvAbRow>& before);
  QString countText() const;
  bool fitsWide(int width) const;
  QWidget* buildHeader(int width);
  QWidget* buildChips();
  QWidget* buildRowWidget(int index, bool wide);
  QWidget* rowActions(const MvAbRow& row, bool withConnect);
  bool signedIn() const;
  void saveAdd(const QString& id, const QString& alias, const QString& tag,
               std::function<void(const QString& error)> done);
  void saveEdit(const QString& id, const QString& alias, const QString& tag,
                std::function<void(const QString& error)> done);
  void removeMachine(const QString& id, std::function<void(const QString& error)> done);
  void addLocalMachine(const QString& id, const QString& alias, const QString& tag);

  QPointer<WindowEngine> engine_;
  std::unique_ptr<PeerEventRegistry> registry_;
  std::unique_ptr<FavPeers> favPeers_;
  QDateTime mountedAt_;
  QString filter_ = QStringLiteral("All");
  QString search_;
  QList<MvAbRow> rows_;
  QList<MvAbRow> shown_;
  int merges_ = 0;
  bool wide_ = false;
  bool rebuildQueued_ = false;
  bool pollerHeld_ = false;
  quint64 extraIds_ = 0;  // this page's source of the poller's IDs
  int actionColumnWidth_ = 194;
  QVBoxLayout* outer_ = nullptr;
  QWidget* body_ = nullptr;
  QPointer<QWidget> searchField_;
  QPointer<QWidget> chips_;
  QList<int> builtCounts_;
  QString builtFilter_;
  bool builtSignedIn_ = false;
  QPointer<MvLazyRowList> list_;
};

}  // namespace mirvan
