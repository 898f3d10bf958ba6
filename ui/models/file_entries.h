// Directory listings of a file-transfer session and the selections made in
// them. Listings can hold hundreds of thousands of entries, so they are decoded
// in one pass straight into one array, their sort keys are computed once, and a
// selection is a bit per entry of the one listing it belongs to.
#pragma once

#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace mirvan {

class FileDirectory;

struct Entry {
  int entryType = 4;  // below 3 a folder kind, 3 a drive, above 3 a file kind
  qint64 modifiedTime = 0;
  QString name;
  QString path;  // set when the listing is formatted
  qint64 size = 0;

  // Filled by the listing: its owner, the position in decode order, and the
  // rank of the name and of the extension among the listing's (lower-cased).
  const FileDirectory* owner = nullptr;
  quint32 index = 0;
  quint32 nameRank = 0;
  quint32 extRank = 0;

  bool isFolderGroup() const { return entryType <= 3; }
  bool isDrive() const { return entryType == 3; }
  bool isFile() const { return entryType > 3; }
  // The time as a local date-time; a time the peer gives beyond the years
  // 1 to 9999 (a date's four digits) is taken as the nearest of them.
  QDateTime lastModified() const;
};

enum class SortBy { name = 0, type = 1, modified = 2, size = 3 };
QString sortByText(SortBy sort);  // "Name", "Type", "Modified", "Size"

class FileDirectory : public std::enable_shared_from_this<FileDirectory> {
 public:
  int id = 0;
  QString path;

  // Decodes the core's JSON object ({"id", "path", "entries"}); throws
  // std::runtime_error on anything else.
  static std::shared_ptr<FileDirectory> decode(std::string_view json);
  // A listing of the given entries (a drop builds one).
  static std::shared_ptr<FileDirectory> of(std::vector<Entry> entries);

  // Fills each entry's path (listing path + name under the side's rules) and
  // the name and extension ranks. Call once, before sorting.
  void format(bool isWindows);
  // Orders the entries; folders and drives first except by modified time.
  void sort(SortBy sort, bool ascending);

  // In the current order.
  const std::vector<const Entry*>& entries() const { return order_; }
  size_t size() const { return storage_.size(); }
  // Entries whose name contains `text` (case-sensitive), in the current order.
  std::vector<const Entry*> filtered(const QString& text) const;
  // The entries of `among` whose name contains `text`, in their order.
  static std::vector<const Entry*> filtered(const QString& text,
                                            const std::vector<const Entry*>& among);
  // The place in decode order (the entry's `index`) of one of this listing's
  // entries, from its address alone: a pass over many of them in another order
  // need not reach for each. Nothing for any other entry.
  std::optional<size_t> placeOf(const Entry* entry) const;

 private:
  void adoptEntries();
  std::vector<Entry> storage_;  // decode order; never resized after decode
  std::vector<const Entry*> order_;
};
using FileDirectoryPtr = std::shared_ptr<FileDirectory>;

// The selection of one pane: entries of one side and of one listing. Entries
// compare by identity.
class SelectedItems {
 public:
  std::optional<bool> isLocal() const { return isLocal_; }
  const std::vector<const Entry*>& items() const { return items_; }
  bool empty() const { return items_.empty(); }
  int size() const { return static_cast<int>(items_.size()); }

  // Refuses drives, entries of the other side and entries already present.
  // An entry of another listing starts the selection over.
  void add(bool isLocal, const Entry* entry);
  void remove(const Entry* entry);
  bool contains(const Entry* entry) const;
  void clear();
  // Every given entry except drives; the side stays.
  void selectAll(const std::vector<const Entry*>& entries);
  // The selection made anew of the given entries of one side: as clear() and
  // then add() of each, in one pass.
  void assign(bool isLocal, std::span<const Entry* const> entries);
  // The first and last place in `entries` of a selected entry.
  std::optional<std::pair<int, int>> span(const std::vector<const Entry*>& entries) const;
  // A new listing of the same folder keeps the entries that are still there
  // (by path); a listing of another folder clears the selection.
  void rebind(const FileDirectoryPtr& listing);

 private:
  void bindTo(const Entry* entry);
  // Appends each entry not yet selected, drives and entries of no listing left out;
  // whether any was appended.
  bool append(std::span<const Entry* const> entries);

  std::optional<bool> isLocal_;
  std::shared_ptr<const FileDirectory> dir_;  // keeps the entries alive
  std::vector<quint8> bits_;
  std::vector<const Entry*> items_;
};

// Path rules of one side.
namespace PathUtil {
QString join(const QString& path1, const QString& path2, bool isWindows);
QString dirname(const QString& path, bool isWindows);
QStringList split(const QString& path, bool isWindows);
}  // namespace PathUtil

// A download or upload target must be one path component of the side it is
// written on; false for "", ".", "..", separators and NUL.
bool mvIsSafeTargetName(const QString& name, bool isWindows);

// Whether `path` lies below `folder` under the side's rules: every component
// of the folder begins it, at least one follows, and none of those is "." or
// "..". A listing's full paths are the folder joined with names the lister
// chose; only these may be acted on in the folder's name.
bool mvIsInsideFolder(const QString& folder, const QString& path, bool isWindows);

}  // namespace mirvan
