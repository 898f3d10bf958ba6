#include "models/file_entries.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QThreadPool>
#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <stdexcept>

#include "models/json_reader.h"

namespace mirvan {

QDateTime Entry::lastModified() const {
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
  constexpr qint64 kFirst = -62135596800;
  constexpr qint64 kLast = 253402300799;
  return QDateTime::fromMSecsSinceEpoch(std::clamp(modifiedTime, kFirst, kLast) * 1000);
}

QString sortByText(SortBy sort) {
  switch (sort) {
    case SortBy::name:
      return QStringLiteral("Name");
    case SortBy::type:
      return QStringLiteral("Type");
    case SortBy::modified:
      return QStringLiteral("Modified");
    case SortBy::size:
      return QStringLiteral("Size");
  }
  return {};
}

namespace {

// Builds entries as the reader meets them: no document tree in between.
class ListingReader {
 public:
  explicit ListingReader(std::vector<Entry>& out) : out_(out) {}

  int id = 0;
  QString path;
  bool sawRoot = false;

  void null() { value(); }
  void boolean(bool) { value(); }
  void integer(std::int64_t v) { number(v); }
  void unsignedInteger(std::uint64_t v) {
    number(static_cast<std::int64_t>(std::min<std::uint64_t>(v, INT64_MAX)));
  }
  void floating(double v) {
    // Truncated toward zero; out of range (or not a number) it is clamped.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    number(v >= kLimit ? INT64_MAX : v < -kLimit ? INT64_MIN : v == v ? std::int64_t(v) : 0);
  }
  void string(std::string_view v) {
    if (depth_ == 1 && key_ == Key::path) {
      path = QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    } else if (inEntry() && key_ == Key::name) {
      out_.back().name = QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
    } else if (depth_ == 1 && key_ != Key::other) {
      wrong("a text where a number belongs");
    }
    value();
  }
  void startObject() {
    if (depth_ == 0) {
      sawRoot = true;
    } else if (depth_ == 2 && inEntries_) {
      out_.emplace_back();
    } else if (depth_ == 1 && key_ == Key::entries) {
      wrong("entries is not a list");
    }
    ++depth_;
    key_ = Key::other;
  }
  void endObject() { --depth_; }
  void startArray() {
    if (depth_ == 0) wrong("not an object");
    if (depth_ == 1 && key_ == Key::entries) {
      inEntries_ = true;
    } else if (depth_ == 2 && inEntries_) {
      wrong("an entry is not an object");
    }
    ++depth_;
  }
  void endArray() {
    --depth_;
    if (depth_ == 1) inEntries_ = false;
  }
  void key(std::string_view k) {
    if (depth_ == 1) {
      key_ = k == "id" ? Key::id : k == "path" ? Key::path : k == "entries" ? Key::entries
                                                                             : Key::other;
    } else if (inEntry()) {
      key_ = k == "entry_type"      ? Key::entryType
             : k == "modified_time" ? Key::modifiedTime
             : k == "name"          ? Key::name
             : k == "size"          ? Key::size
                                    : Key::other;
    } else {
      key_ = Key::other;
    }
  }

 private:
  enum class Key { other, id, path, entries, entryType, modifiedTime, name, size };

  bool inEntry() const { return inEntries_ && depth_ == 3; }
  void value() {
    if (depth_ == 0) wrong("not an object");
    if (depth_ == 2 && inEntries_) wrong("an entry is not an object");
  }
  void number(std::int64_t v) {
    value();
    if (depth_ == 1 && key_ == Key::id) {
      id = static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
    } else if (inEntry()) {
      Entry& e = out_.back();
      switch (key_) {
        case Key::entryType:
          e.entryType = static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
          break;
        case Key::modifiedTime:
          e.modifiedTime = v;
          break;
        case Key::size:
          e.size = v;
          break;
        case Key::name:
          wrong("a number where a name belongs");
        default:
          break;
      }
    } else if (depth_ == 1 && key_ == Key::path) {
      wrong("a number where the path belongs");
    }
  }
  [[noreturn]] void wrong(const char* what) { throw std::runtime_error(what); }

  std::vector<Entry>& out_;
  int depth_ = 0;
  bool inEntries_ = false;
  Key key_ = Key::other;
};

bool endsWithSeparator(const QString& path, bool isWindows) {
  if (path.isEmpty()) return false;
  const QChar last = path.back();
  return last == u'/' || (isWindows && last == u'\\');
}

bool isWindowsAbsolute(const QString& p) {
  return (p.size() >= 2 && p[1] == u':' && p[0].isLetter()) || p.startsWith(u'\\') ||
         p.startsWith(u'/');
}

// The root prefix of a Windows path ("C:\", "\\server\share\"), empty when none.
QString windowsRoot(const QString& p) {
  if (p.size() >= 2 && p[1] == u':' && p[0].isLetter()) {
    return p.left(2) + u'\\';
  }
  if (p.startsWith(QStringLiteral("\\\\"))) {
    const auto parts = p.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")));
    if (parts.size() >= 2) return QStringLiteral("\\\\") + parts[0] + u'\\' + parts[1] + u'\\';
  }
  return {};
}

// A listing of many entries is freed on a pool thread: taking apart a hundred
// thousand names and paths would otherwise stall whichever click on the UI
// thread happens to drop its last reference. The entries are the listing's
// own; their texts' shared counts are atomic.
constexpr size_t kFreedInBackground = 4096;

std::shared_ptr<FileDirectory> newListing() {
  return std::shared_ptr<FileDirectory>(new FileDirectory, [](FileDirectory* dir) {
    if (dir->size() < kFreedInBackground || !QCoreApplication::instance()) {
      delete dir;
      return;
    }
    QThreadPool::globalInstance()->start([dir] { delete dir; });
  });
}

}  // namespace

std::shared_ptr<FileDirectory> FileDirectory::decode(std::string_view json) {
  auto dir = newListing();
  ListingReader reader(dir->storage_);
  json_reader::read(json, reader);
  if (!reader.sawRoot) throw std::runtime_error("not an object");
  dir->id = reader.id;
  dir->path = std::move(reader.path);
  dir->adoptEntries();
  return dir;
}

std::shared_ptr<FileDirectory> FileDirectory::of(std::vector<Entry> entries) {
  auto dir = newListing();
  dir->storage_ = std::move(entries);
  dir->adoptEntries();
  return dir;
}

void FileDirectory::adoptEntries() {
  order_.reserve(storage_.size());
  quint32 i = 0;
  for (Entry& e : storage_) {
    e.owner = this;
    e.index = i++;
    order_.push_back(&e);
  }
}

std::optional<size_t> FileDirectory::placeOf(const Entry* entry) const {
  const auto at = reinterpret_cast<std::uintptr_t>(entry);
  const auto first = reinterpret_cast<std::uintptr_t>(storage_.data());
  if (at < first) return std::nullopt;
  const size_t place = (at - first) / sizeof(Entry);
  if (place >= storage_.size() || &storage_[place] != entry) return std::nullopt;
  return place;
}

namespace {

// Every name of a listing lower-cased into one buffer: no text made per entry.
// Names of plain ASCII are lowered in place; others go through QString's own
// case mapping, which may change their length.
struct LoweredNames {
  std::vector<char16_t> chars;
  std::vector<quint32> start;  // name i is [start[i], start[i + 1])

  explicit LoweredNames(const std::vector<Entry>& entries) {
    size_t total = 0;
    for (const Entry& e : entries) total += static_cast<size_t>(e.name.size());
    chars.reserve(total);
    start.reserve(entries.size() + 1);
    for (const Entry& e : entries) {
      start.push_back(static_cast<quint32>(chars.size()));
      const char16_t* p = QStringView(e.name).utf16();
      const char16_t* end = p + e.name.size();
      bool ascii = true;
      for (const char16_t* q = p; q != end && ascii; ++q) ascii = *q < 0x80;
      if (ascii) {
        for (; p != end; ++p) chars.push_back(*p >= u'A' && *p <= u'Z' ? char16_t(*p + 32) : *p);
      } else {
        const QString lower = e.name.toLower();
        const char16_t* l = QStringView(lower).utf16();
        chars.insert(chars.end(), l, l + lower.size());
      }
    }
    start.push_back(static_cast<quint32>(chars.size()));
  }
  QStringView at(size_t i) const {
    return QStringView(chars.data() + start[i], static_cast<qsizetype>(start[i + 1] - start[i]));
  }
  // The first twelve UTF-16 units, the first in the highest bits, zero-padded:
  // two names whose keys differ compare as their keys do.
  std::array<quint64, 3> prefixKey(size_t i) const {
    const QStringView v = at(i);
    auto word = [&v](qsizetype from) {
      quint64 key = 0;
      for (qsizetype k = from; k < from + 4; ++k)
        key = key << 16 | (k < v.size() ? v[k].unicode() : 0u);
      return key;
    };
    return {word(0), word(4), word(8)};
  }
};

}  // namespace

void FileDirectory::format(bool isWindows) {
  const bool hasSep = endsWithSeparator(path, isWindows);
  const QChar sep = isWindows ? u'\\' : u'/';
  const size_t n = storage_.size();
  for (size_t i = 0; i < n; ++i) {
    Entry& e = storage_[i];
    if (path.isEmpty()) {
      e.path = e.name;
    } else {
      QString full;
      full.reserve(path.size() + 1 + e.name.size());
      full.append(path);
      if (!hasSep) full.append(sep);
      full.append(e.name);
      e.path = std::move(full);
    }
  }
  // Ranks turn every later re-sort into integer comparisons. Names compare by
  // their lower-cased UTF-16 units; most differ in their first twelve.
  const LoweredNames lower(storage_);
  struct Key {
    std::array<quint64, 3> prefix;
    quint32 index;
  };
  std::vector<Key> byName(n);
  for (size_t i = 0; i < n; ++i) byName[i] = {lower.prefixKey(i), static_cast<quint32>(i)};
  auto less = [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return lower.at(a.index).compare(lower.at(b.index)) < 0;
  };
  std::sort(byName.begin(), byName.end(), less);
  quint32 rank = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && less(byName[i - 1], byName[i])) ++rank;
    storage_[byName[i].index].nameRank = rank;
  }
  QHash<QStringView, quint32> extIds;
  std::vector<QStringView> exts;
  std::vector<quint32> extOf(n);
  for (size_t i = 0; i < n; ++i) {
    const QStringView l = lower.at(i);
    const qsizetype dot = l.lastIndexOf(u'.');
    const QStringView ext = dot < 0 ? l : l.mid(dot + 1);
    auto it = extIds.constFind(ext);
    if (it == extIds.cend()) {
      it = extIds.insert(ext, static_cast<quint32>(exts.size()));
      exts.push_back(ext);
    }
    extOf[i] = *it;
  }
  std::vector<quint32> extOrder(exts.size());
  std::iota(extOrder.begin(), extOrder.end(), 0u);
  std::sort(extOrder.begin(), extOrder.end(), [&](quint32 a, quint32 b) {
    return exts[a].compare(exts[b]) < 0;
  });
  std::vector<quint32> extRank(exts.size());
  for (size_t r = 0; r < extOrder.size(); ++r) extRank[extOrder[r]] = static_cast<quint32>(r);
  for (size_t i = 0; i < n; ++i) storage_[i].extRank = extRank[extOf[i]];
}

void FileDirectory::sort(SortBy sort, bool ascending) {
  auto byName = [](const Entry* a, const Entry* b) { return a->nameRank < b->nameRank; };
  if (sort == SortBy::modified) {
    // One group; newest first is the ascending order.
    std::sort(order_.begin(), order_.end(), [](const Entry* a, const Entry* b) {
      return a->modifiedTime != b->modifiedTime ? a->modifiedTime > b->modifiedTime
                                                : a->nameRank < b->nameRank;
    });
    if (!ascending) std::reverse(order_.begin(), order_.end());
    return;
  }
  const auto mid = std::stable_partition(order_.begin(), order_.end(),
                                         [](const Entry* e) { return e->isFolderGroup(); });
  std::sort(order_.begin(), mid, byName);
  switch (sort) {
    case SortBy::type:
      std::sort(mid, order_.end(), [](const Entry* a, const Entry* b) {
        return a->extRank != b->extRank ? a->extRank < b->extRank : a->nameRank < b->nameRank;
      });
      break;
    case SortBy::size:
      // Largest first is the ascending order.
      std::sort(mid, order_.end(), [](const Entry* a, const Entry* b) {
        return a->size != b->size ? a->size > b->size : a->nameRank < b->nameRank;
      });
      break;
    default:
      std::sort(mid, order_.end(), byName);
      break;
  }
  if (!ascending) {
    std::reverse(order_.begin(), mid);
    std::reverse(mid, order_.end());
  }
}

std::vector<const Entry*> FileDirectory::filtered(const QString& text) const {
  return filtered(text, order_);
}

std::vector<const Entry*> FileDirectory::filtered(const QString& text,
                                                  const std::vector<const Entry*>& among) {
  if (text.isEmpty()) return among;
  // Names are short: a plain search (a vector scan for one letter) beats the
  // matcher's skip table.
  auto matches = [&](const Entry& e) { return e.name.contains(text, Qt::CaseSensitive); };
  std::vector<const Entry*> out;
  auto testedInTheirOrder = [&] {
    for (const Entry* e : among)
      if (matches(*e)) out.push_back(e);
    return std::move(out);
  };
  // In a sorted order each entry and its name lie far from the last one's, and
  // in a large listing reaching for them took most of the time. When they are
  // most of one listing, its entries are tested in the order they are
  // stored in instead, and picked in the order asked for.
  const FileDirectory* owner = among.size() > 64 ? among.front()->owner : nullptr;
  if (!owner || among.size() < owner->storage_.size() / 2) return testedInTheirOrder();
  const size_t count = owner->storage_.size();
  enum : quint8 { absent, asked, found };
  std::vector<quint8> state(count, absent);
  for (const Entry* e : among) {
    const std::optional<size_t> place = owner->placeOf(e);
    if (!place) return testedInTheirOrder();  // not all of one listing
    state[*place] = asked;
  }
  for (size_t i = 0; i < count; ++i)
    if (state[i] == asked && matches(owner->storage_[i])) state[i] = found;
  for (const Entry* e : among)
    if (state[*owner->placeOf(e)] == found) out.push_back(e);
  return out;
}

// ---- SelectedItems ---------------------------------------------------------------

void SelectedItems::bindTo(const Entry* entry) {
  dir_ = entry->owner ? entry->owner->shared_from_this() : nullptr;
  bits_.assign(dir_ ? dir_->size() : 0, 0);
  items_.clear();
}

void SelectedItems::add(bool isLocal, const Entry* entry) {
  if (!entry || entry->isDrive() || !entry->owner) return;
  if (isLocal_ && *isLocal_ != isLocal) return;
  if (!dir_ || entry->owner != dir_.get()) bindTo(entry);
  if (bits_[entry->index]) return;
  bits_[entry->index] = 1;
  items_.push_back(entry);
  isLocal_ = isLocal;
}

void SelectedItems::remove(const Entry* entry) {
  if (!contains(entry)) return;
  bits_[entry->index] = 0;
  items_.erase(std::find(items_.begin(), items_.end(), entry));
  if (items_.empty()) isLocal_.reset();
}

bool SelectedItems::contains(const Entry* entry) const {
  return entry && dir_ && entry->owner == dir_.get() && bits_[entry->index];
}

void SelectedItems::clear() {
  items_.clear();
  if (!bits_.empty()) std::fill(bits_.begin(), bits_.end(), 0);
  isLocal_.reset();
}

bool SelectedItems::append(std::span<const Entry* const> entries) {
  bool any = false;
  for (const Entry* e : entries) {
    if (!e || e->isDrive() || !e->owner) continue;
    if (!dir_ || e->owner != dir_.get()) bindTo(e);
    if (bits_[e->index]) continue;
    bits_[e->index] = 1;
    items_.push_back(e);
    any = true;
  }
  return any;
}

void SelectedItems::selectAll(const std::vector<const Entry*>& entries) {
  items_.clear();
  if (!bits_.empty()) std::fill(bits_.begin(), bits_.end(), 0);
  items_.reserve(entries.size());
  append(entries);
}

void SelectedItems::assign(bool isLocal, std::span<const Entry* const> entries) {
  clear();
  if (append(entries)) isLocal_ = isLocal;
}

std::optional<std::pair<int, int>> SelectedItems::span(
    const std::vector<const Entry*>& entries) const {
  if (items_.empty() || !dir_) return std::nullopt;
  const FileDirectory* dir = dir_.get();
  auto selected = [&](const Entry* e) { return e && e->owner == dir && bits_[e->index]; };
  const int n = static_cast<int>(entries.size());
  int first = 0;
  while (first < n && !selected(entries[static_cast<size_t>(first)])) ++first;
  if (first == n) return std::nullopt;
  int last = n - 1;
  while (!selected(entries[static_cast<size_t>(last)])) --last;
  return std::pair{first, last};
}

void SelectedItems::rebind(const FileDirectoryPtr& listing) {
  if (items_.empty() || !dir_) return;
  if (!listing || listing->path != dir_->path) {
    clear();
    dir_.reset();
    bits_.clear();
    return;
  }
  QHash<QString, qsizetype> wanted;
  wanted.reserve(static_cast<qsizetype>(items_.size()));
  for (size_t i = 0; i < items_.size(); ++i) wanted.insert(items_[i]->name, static_cast<qsizetype>(i));
  std::vector<const Entry*> found(items_.size(), nullptr);
  for (const Entry* e : listing->entries()) {
    auto it = wanted.constFind(e->name);
    if (it != wanted.cend()) found[static_cast<size_t>(*it)] = e;
  }
  const std::optional<bool> side = isLocal_;
  dir_ = listing;
  bits_.assign(listing->size(), 0);
  items_.clear();
  for (const Entry* e : found) {
    if (!e || e->isDrive() || bits_[e->index]) continue;
    bits_[e->index] = 1;
    items_.push_back(e);
  }
  isLocal_ = items_.empty() ? std::nullopt : side;
}

// ---- paths -------------------------------------------------------------------------

namespace PathUtil {

QString join(const QString& path1, const QString& path2, bool isWindows) {
  if (path1.isEmpty()) return path2;
  if (path2.isEmpty()) return path1;
  if (isWindows ? isWindowsAbsolute(path2) : path2.startsWith(u'/')) return path2;
  if (endsWithSeparator(path1, isWindows)) return path1 + path2;
  return path1 + (isWindows ? u'\\' : u'/') + path2;
}

QString dirname(const QString& path, bool isWindows) {
  if (!isWindows) {
    if (path.isEmpty()) return QStringLiteral(".");
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    if (slash < 0) return QStringLiteral(".");
    if (slash == 0) return QStringLiteral("/");
    return p.left(slash);
  }
  if (path == QStringLiteral("/")) return path;
  const QString root = windowsRoot(path);
  QString p = path;
  while (p.size() > root.size() && (p.endsWith(u'\\') || p.endsWith(u'/'))) p.chop(1);
  if (p.size() <= root.size()) return root.isEmpty() ? QStringLiteral(".") : root;
  const qsizetype sep = std::max(p.lastIndexOf(u'\\'), p.lastIndexOf(u'/'));
  if (sep < root.size()) return root.isEmpty() ? QStringLiteral(".") : root;
  return p.left(sep);
}

QStringList split(const QString& path, bool isWindows) {
  QStringList out;
  QString rest = path;
  if (isWindows) {
    const QString root = windowsRoot(path);
    if (!root.isEmpty()) {
      out << root;
      rest = path.mid(std::min(root.size(), path.size()));
    }
    for (const QString& part : rest.split(QRegularExpression(QStringLiteral("[\\\\/]")),
                                          Qt::SkipEmptyParts))
      out << part;
    return out;
  }
  if (path.startsWith(u'/')) out << QStringLiteral("/");
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) out << part;
  return out;
}

}  // namespace PathUtil

bool mvIsInsideFolder(const QString& folder, const QString& path, bool isWindows) {
  const QStringList outer = PathUtil::split(folder, isWindows);
  const QStringList inner = PathUtil::split(path, isWindows);
  if (outer.isEmpty() || inner.size() <= outer.size()) return false;
  if (!std::equal(outer.begin(), outer.end(), inner.begin())) return false;
  return std::none_of(inner.begin() + outer.size(), inner.end(), [](const QString& part) {
    return part == QStringLiteral(".") || part == QStringLiteral("..") || part.contains(QChar(0));
  });
}

bool mvIsSafeTargetName(const QString& name, bool isWindows) {
  if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
  if (name.contains(u'/') || name.contains(QChar(0))) return false;
  return !isWindows || (!name.contains(u'\\') && !name.contains(u':'));
}

}  // namespace mirvan
