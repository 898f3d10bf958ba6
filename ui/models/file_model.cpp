#include "models/file_model.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QSet>
#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "common.h"
#include "common/mv_bidi.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/json_reader.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

// Per-event lines (progress) are off unless asked for with QT_LOGGING_RULES.
Q_LOGGING_CATEGORY(lcFiles, "mirvan.files", QtInfoMsg)

namespace {

constexpr int kReadTimeoutMs = 2000;
constexpr int kReadSlowMs = 300;
const QString kReadTimedOut = QStringLiteral("Failed to read dir,timeout");
const QString kReadDuplicate = QStringLiteral("Failed to registerReadTask, already have same read job");
constexpr int kResultTimeoutMs = 5000;
constexpr const char* kDropSentinel = "\x01MVDROP\x01";

QString trText(const QString& text) {
  const auto& translate = sessionServices().translate;
  return translate ? translate(text) : text;
}

QString evText(const SessionEvent& ev) { return QString::fromStdString(ev.dump()); }

QString quoted(const QString& s) { return u'"' + s + u'"'; }

// What a progress event sets; throws when any of it is missing or malformed.
struct ProgressFields {
  int id = 0;
  qint64 fileNum = 0;
  double speed = 0;
  qint64 finished = 0;
};
ProgressFields readProgress(const SessionEvent& ev) {
  ProgressFields p;
  p.id = static_cast<int>(mvEventInt(ev, "id"));
  p.fileNum = mvEventInt(ev, "file_num");
  p.speed = mvEventDouble(ev, "speed");
  p.finished = mvEventInt(ev, "finished_size");
  return p;
}

// Reads a progress event's text in the form the core sends it, one object of
// texts, into the figures readProgress() gives, without building the event.
// Whatever else the event is (another event, a value that is no text or does
// not read) leaves `plain` false, and the event takes the general path.
class PlainProgressReader {
 public:
  void startObject() { open(); }
  void endObject() { --depth_; }
  void startArray() {
    if (depth_ == 0) plain_ = false;
    open();
  }
  void endArray() { --depth_; }
  void key(std::string_view k) {
    if (depth_ != 1) return;
    field_ = k == "name"            ? kName
             : k == "id"            ? kId
             : k == "file_num"      ? kFileNum
             : k == "speed"         ? kSpeed
             : k == "finished_size" ? kFinished
                                    : kOther;
  }
  // A key given twice counts with its last value, as in the event.
  void string(std::string_view v) {
    if (depth_ != 1) return notText();
    long long n = 0;
    switch (field_) {
      case kName:
        read_[kName] = v == "job_progress";
        break;
      case kId:
        read_[kId] = mvTryParseDecimalInt(v, &n);
        fields_.id = static_cast<int>(n);
        break;
      case kFileNum:
        read_[kFileNum] = mvTryParseDecimalInt(v, &fields_.fileNum);
        break;
      case kSpeed:
        read_[kSpeed] = mvTryParseDecimalDouble(v, &fields_.speed);
        break;
      case kFinished:
        read_[kFinished] = mvTryParseDecimalInt(v, &fields_.finished);
        break;
      case kOther:
        break;
    }
  }
  void null() { notText(); }
  void boolean(bool) { notText(); }
  void integer(std::int64_t) { notText(); }
  void unsignedInteger(std::uint64_t) { notText(); }
  void floating(double) { notText(); }

  // The figures, when the text was a plain progress event.
  std::optional<ProgressFields> fields() const {
    if (!plain_ || std::find(read_.begin(), read_.end(), false) != read_.end()) return std::nullopt;
    return fields_;
  }

 private:
  enum Field { kName, kId, kFileNum, kSpeed, kFinished, kOther };
  // A value of a member the event is read for, or the event itself, that is
  // no text: the general path reads it (numbers) or reports it.
  void notText() {
    if (depth_ == 0 || (depth_ == 1 && field_ != kOther)) plain_ = false;
  }
  void open() {
    if (depth_ == 1 && field_ != kOther) plain_ = false;
    ++depth_;
  }
  bool plain_ = true;
  int depth_ = 0;  // containers open
  Field field_ = kOther;
  std::array<bool, kOther> read_{};
  ProgressFields fields_;
};

// A progress event is short; a listing never needs reading for one.
bool mayBeProgress(std::string_view text) {
  return text.size() <= 1024 && text.find("job_progress") != std::string_view::npos;
}

// For a text mayBeProgress() let through.
std::optional<ProgressFields> readPlainProgress(std::string_view text) {
  PlainProgressReader reader;
  try {
    json_reader::read(text, reader);
  } catch (const json_reader::Error&) {
    return std::nullopt;
  }
  return reader.fields();
}

}  // namespace

QString jobStateDisplay(JobState state) {
  switch (state) {
    case JobState::none:
      return trText(QStringLiteral("Waiting"));
    case JobState::inProgress:
      return trText(QStringLiteral("Transfer File"));
    case JobState::done:
      return trText(QStringLiteral("Finished"));
    case JobState::error:
      return trText(QStringLiteral("Error"));
    case JobState::paused:
      return {};
    case JobState::cancelled:
      return trText(QStringLiteral("Cancelled"));
  }
  return {};
}

std::optional<double> JobProgress::percent() const {
  if (totalSize <= 0) return std::nullopt;
  const double p = static_cast<double>(finishedSize) * 100.0 / static_cast<double>(totalSize);
  return std::clamp(std::isfinite(p) ? p : 0.0, 0.0, 100.0);
}

FileDialogs& fileDialogs() {
  static FileDialogs dialogs;
  return dialogs;
}

struct FileModel::ReadTask {
  ListingDone done;
  std::unique_ptr<kit::MvTimer> timer;
};

// One deletion in progress: the entries left, the entry being deleted and its
// list of files.
struct FileModel::RemoveStep {
  std::vector<const Entry*> entries;  // kept alive by `owner`
  FileDirectoryPtr owner;
  size_t next = 0;
  bool isLocal = false;  // the side of the selection
  bool refreshLocal = false;
  bool isWindows = false;
  std::function<void()> done;
  // The entry in progress.
  const Entry* entry = nullptr;
  int jobId = 0;
  QString title;
  bool folder = false;
  FileDirectoryPtr listing;            // owns `files`
  std::vector<const Entry*> files;     // what the entry's deletion removes
  size_t index = 0;
  bool forAllYes = false;  // "yes" with "for all": the rest goes without asking
  QStringList notRemoved;  // of the whole deletion, told once at its end
};

FileModel::FileModel(FFI* parent) : parent_(parent), engine_(WindowEngine::current()) {}

FileModel::~FileModel() = default;

FFI* FileModel::session() const { return parent_.data(); }

QString FileModel::sessionKey() const { return fetcherBound_ ? fetcherKey_ : QString(); }

void FileModel::later(int ms, std::function<void()> fn) {
  kit::TimerSource& source = timers_ ? *timers_ : kit::TimerSource::system();
  QPointer<FileModel> self(this);
  QPointer<WindowEngine> engine = engine_;
  std::erase_if(timerHandles_, [](const auto& t) { return !t->isActive(); });
  timerHandles_.push_back(source.singleShot(ms, [self, engine, fn = std::move(fn)] {
    if (!self) return;
    WindowEngine::Scope scope(engine.data());
    fn();
  }));
}

void FileModel::initFileFetcher() {
  if (FFI* s = session()) fetcherKey_ = s->id();
  fetcherBound_ = true;
}

// ---- start-up and close ---------------------------------------------------------

void FileModel::onReady() {
  const QString key = sessionKey();
  try {
    localOption_.home = FRB::mainGetHomeDir();
    localOption_.showHidden =
        !FRB::sessionGetPeerOption(key, QStringLiteral("local_show_hidden")).isEmpty();
    remoteOption_.showHidden =
        !FRB::sessionGetPeerOption(key, QStringLiteral("remote_show_hidden")).isEmpty();
  } catch (const std::exception& e) {
    qWarning().noquote() << "file model start-up: " + exceptionText(e);
  }
  const QString platform = session() ? session()->ffiModel().pi().platform : QString();
  remoteOption_.isWindows = platform == QStringLiteral("Windows");
  qDebug().noquote() << "remote platform: " + platform;
  later(100, [this, key] {
    QString localDir;
    QString remoteDir;
    try {
      localDir = FRB::sessionGetPeerOption(key, QStringLiteral("local_dir"));
      remoteDir = FRB::sessionGetPeerOption(key, QStringLiteral("remote_dir"));
    } catch (const std::exception& e) {
      qWarning().noquote() << "file model start-up: " + exceptionText(e);
    }
    openDirectory(localDir.isEmpty() ? localOption_.home : localDir, true);
    openDirectory(remoteDir.isEmpty() ? remoteOption_.home : remoteDir, false);
    later(1000, [this] {
      if (!currentLocalDir_ || currentLocalDir_->path.isEmpty())
        openDirectory(localOption_.home, true);
      if (!currentRemoteDir_ || currentRemoteDir_->path.isEmpty())
        openDirectory(remoteOption_.home, false);
    });
  });
  try {
    FRB::sessionLoadLastTransferJobs(key);
  } catch (const std::exception& e) {
    qWarning().noquote() << "load last transfer jobs: " + exceptionText(e);
  }
}

void FileModel::onClose() {
  if (FFI* s = session()) mvCallService(sessionServices().dismissAll, *s);
  // A session that never showed a side keeps what the last one saved.
  const QString key = sessionKey();
  auto save = [&](bool isLocal) {
    const FileDirectoryPtr dir = currentDir(isLocal);
    if (!dir || dir->path.isEmpty()) return;
    const QString prefix = isLocal ? QStringLiteral("local") : QStringLiteral("remote");
    try {
      FRB::sessionPeerOption(key, prefix + QStringLiteral("_dir"), dir->path);
      FRB::sessionPeerOption(key, prefix + QStringLiteral("_show_hidden"),
                             option(isLocal).showHidden ? QStringLiteral("Y") : QString());
    } catch (const std::exception& e) {
      qWarning().noquote() << "file model close: " + exceptionText(e);
    }
  };
  save(true);
  save(false);
  currentLocalDir_.reset();
  currentRemoteDir_.reset();
  localOption_.clear();
  remoteOption_.clear();
  timerHandles_.clear();
}

// ---- listings ---------------------------------------------------------------------

void FileModel::pushHistory(bool isLocal) {
  const FileDirectoryPtr dir = currentDir(isLocal);
  const QString current = dir ? dir->path : QString();
  QStringList& history = isLocal ? localHistory_ : remoteHistory_;
  if (!history.isEmpty() && history.last() == current) return;
  history << current;
}

void FileModel::formatAndSort(FileDirectory& dir, bool isWindows, SortBy sort, bool ascending) {
  dir.format(isWindows);
  dir.sort(sort, ascending);
}

void FileModel::setCurrent(bool isLocal, FileDirectoryPtr listing) {
  (isLocal ? currentLocalDir_ : currentRemoteDir_) = std::move(listing);
  SideReads& side = reads(isLocal);
  ++side.listings;
  side.failure = {};
  emit listingChanged(isLocal);
  emit readStatusChanged(isLocal);
}

FileModel::ReadStatus FileModel::readStatus(bool isLocal) const {
  const SideReads& side = isLocal ? localReads_ : remoteReads_;
  ReadStatus status = side.failure;
  // A read asked for before the side's last listing shows nothing new when it ends.
  status.waiting = std::any_of(side.pending.begin(), side.pending.end(), [&](const auto& p) {
    return p.second.slow && p.second.listings == side.listings;
  });
  return status;
}

void FileModel::openStarted(bool isLocal, quint64 open) {
  SideReads& side = reads(isLocal);
  side.pending[open] = {side.listings, false};
  side.newest = open;
  side.failure = {};
  emit readStatusChanged(isLocal);
  // A read answered at once is never shown waiting: no flicker at each folder.
  later(kReadSlowMs, [this, isLocal, open] {
    SideReads& under = reads(isLocal);
    const auto it = under.pending.find(open);
    if (it == under.pending.end()) return;
    it->second.slow = true;
    emit readStatusChanged(isLocal);
  });
}

void FileModel::openEnded(bool isLocal, quint64 open, const QString& path, const QString& error) {
  SideReads& side = reads(isLocal);
  const auto it = side.pending.find(open);
  if (it == side.pending.end()) return;
  const bool overtaken = it->second.listings != side.listings;
  side.pending.erase(it);
  if (error == kReadDuplicate) {
    // The read it repeated answers for it.
    if (side.newest == open) side.newest = side.pending.empty() ? 0 : side.pending.rbegin()->first;
  } else if (!error.isEmpty() && !overtaken && open == side.newest) {
    // Only the newest open says how it failed: an older one would speak over
    // it. On a side with a listing only a peer that never answered is told;
    // a path that is no folder leaves the listing as it was, without a word.
    const FileDirectoryPtr shown = currentDir(isLocal);
    const bool nothingShown = !shown || shown->path.isEmpty();
    const bool timedOut = error == kReadTimedOut;
    if (nothingShown || timedOut) side.failure = {false, true, timedOut, path};
  }
  emit readStatusChanged(isLocal);
}

void FileModel::openDirectory(const QString& pathIn, bool isLocal, bool isBack, Done done) {
  if (pathIn == QStringLiteral(".")) return refresh(isLocal, std::move(done));
  if (pathIn == QStringLiteral("..")) {
    goToParentDirectory(isLocal);
    if (done) done(true);
    return;
  }
  if (!isBack) pushHistory(isLocal);
  const DirectoryOption& opt = option(isLocal);
  QString path = pathIn;
  if (opt.isWindows && path.size() > 1 && path.startsWith(u'/')) {
    path = path.mid(1);
    if (!path.endsWith(u'\\')) path += u'\\';
  }
  QPointer<FileModel> self(this);
  const quint64 open = ++reads(isLocal).lastOpen;
  openStarted(isLocal, open);
  fetchDirectory(path, isLocal, opt.showHidden,
                 [self, path, isLocal, open, done](FileDirectoryPtr listing, const QString& error) {
                   if (!self) return;
                   if (!listing) {
                     qDebug().noquote() << "Failed to openDirectory " + path + ": " + error;
                     self->openEnded(isLocal, open, path,
                                     error.isEmpty() ? QStringLiteral("failed") : error);
                     if (done) done(false);
                     return;
                   }
                   self->formatAndSort(*listing, self->option(isLocal).isWindows, self->sortBy_,
                                       true);
                   if (isLocal) {
                     self->localSortBy_ = self->sortBy_;
                     self->localSortAscending_ = true;
                   } else {
                     self->remoteSortBy_ = self->sortBy_;
                     self->remoteSortAscending_ = true;
                   }
                   self->setCurrent(isLocal, std::move(listing));
                   self->openEnded(isLocal, open, path, QString());
                   if (done) done(true);
                 });
}

void FileModel::refresh(bool isLocal, Done done) {
  const FileDirectoryPtr dir = currentDir(isLocal);
  openDirectory(dir ? dir->path : QString(), isLocal, false, std::move(done));
}

void FileModel::goHome(bool isLocal) { openDirectory(option(isLocal).home, isLocal); }

void FileModel::goBack(bool isLocal) {
  QStringList& history = isLocal ? localHistory_ : remoteHistory_;
  const FileDirectoryPtr dir = currentDir(isLocal);
  const QString current = dir ? dir->path : QString();
  while (!history.isEmpty()) {
    const QString path = history.takeLast();
    if (path.isEmpty()) return;
    if (path == current) continue;
    openDirectory(path, isLocal, true);
    return;
  }
}

void FileModel::goToParentDirectory(bool isLocal) {
  const bool windows = option(isLocal).isWindows;
  const FileDirectoryPtr dir = currentDir(isLocal);
  const QString current = dir ? dir->path : QString();
  const QString parent = PathUtil::dirname(current, windows);
  if (windows && parent == current) {
    openDirectory(QStringLiteral("/"), isLocal);
  } else {
    openDirectory(parent, isLocal);
  }
}

void FileModel::changeSortStyle(SortBy sort, std::optional<bool> isLocal, bool ascending) {
  sortBy_ = sort;
  auto apply = [&](bool local) {
    if (FileDirectoryPtr dir = currentDir(local)) dir->sort(sort, ascending);
    (local ? localSortBy_ : remoteSortBy_) = sort;
    (local ? localSortAscending_ : remoteSortAscending_) = ascending;
    emit listingChanged(local);
  };
  if (!isLocal || *isLocal) apply(true);
  if (!isLocal || !*isLocal) apply(false);
}

void FileModel::toggleShowHidden(bool isLocal) {
  option(isLocal).showHidden = !option(isLocal).showHidden;
  refresh(isLocal);
}

void FileModel::createDir(const QString& path, bool isLocal) {
  const int id = allocateJobId();
  try {
    FRB::sessionCreateDir(sessionKey(), id, path, !isLocal);
  } catch (const std::exception& e) {
    qWarning().noquote() << "createDir: " + exceptionText(e);
  }
}

void FileModel::registerTask(const ReadKey& key, ListingDone done) {
  auto task = std::make_shared<ReadTask>();
  task->done = std::move(done);
  std::weak_ptr<ReadTask> weak = task;
  QPointer<FileModel> self(this);
  kit::TimerSource& source = timers_ ? *timers_ : kit::TimerSource::system();
  task->timer = source.singleShot(kReadTimeoutMs, [self, weak, key] {
    auto t = weak.lock();
    if (!self || !t) return;
    // Only this task's entry: a later read of the same path has its own.
    auto it = self->readTasks_.find(key);
    if (it != self->readTasks_.end() && it->second == t) self->readTasks_.erase(it);
    if (auto done = std::exchange(t->done, {})) done(nullptr, kReadTimedOut);
  });
  readTasks_[key] = task;
}

void FileModel::completeTask(const ReadKey& key, FileDirectoryPtr listing, const QString& error) {
  auto it = readTasks_.find(key);
  if (it == readTasks_.end()) return;
  const std::shared_ptr<ReadTask> task = it->second;
  readTasks_.erase(it);
  task->timer.reset();
  if (auto done = std::exchange(task->done, {})) done(std::move(listing), error);
}

void FileModel::fetchDirectory(const QString& path, bool isLocal, bool showHidden,
                               ListingDone done) {
  const QString key = sessionKey();
  if (isLocal) {
    FileDirectoryPtr listing;
    QString error;
    try {
      const QString text = FRB::sessionReadLocalDirSync(key, path, showHidden);
      const QByteArray utf8 = text.toUtf8();
      listing = FileDirectory::decode(std::string_view(utf8.constData(), utf8.size()));
    } catch (const std::exception& e) {
      error = exceptionText(e);
    }
    if (done) done(std::move(listing), error);
    return;
  }
  const ReadKey readKey{false, false, 0, path};
  if (readTasks_.count(readKey)) {
    // The request still goes out, as the core may answer it for the pending read.
    try {
      FRB::sessionReadRemoteDir(key, path, showHidden);
    } catch (const std::exception&) {
    }
    if (done) done(nullptr, kReadDuplicate);
    return;
  }
  // Registered first: the answer can arrive before the call's own reply.
  registerTask(readKey, std::move(done));
  QPointer<FileModel> self(this);
  try {
    FRB::sessionReadRemoteDir(key, path, showHidden)
        .onError(this, [self, readKey](const core::CoreFailure& f) {
          if (self) self->completeTask(readKey, nullptr, f.text());
        });
  } catch (const std::exception& e) {
    completeTask(readKey, nullptr, exceptionText(e));
  }
}

void FileModel::fetchDirectoryRecursive(int jobId, const QString& path, bool isLocal,
                                        ListingDone done) {
  const ReadKey readKey{true, isLocal, jobId, QString()};
  if (readTasks_.count(readKey)) {
    if (done)
      done(nullptr,
           QStringLiteral("Failed to registerRemoveTask, already have same ReadRecursive job"));
    return;
  }
  // Registered first: the answer can arrive before the call's own reply.
  registerTask(readKey, std::move(done));
  QPointer<FileModel> self(this);
  try {
    FRB::sessionReadDirRecursive(sessionKey(), jobId, path, !isLocal)
        .onError(this, [self, readKey](const core::CoreFailure& f) {
          if (self) self->completeTask(readKey, nullptr, f.text());
        });
  } catch (const std::exception& e) {
    completeTask(readKey, nullptr, exceptionText(e));
  }
}

void FileModel::receiveFileDir(const SessionEvent& ev) {
  qCDebug(lcFiles).noquote() << "recv file dir:" << evText(ev).left(512);
  const auto value = ev.find("value");
  const auto isLocalIt = ev.find("is_local");
  if (value == ev.end() || !value->is_string() || isLocalIt == ev.end() || !isLocalIt->is_string())
    return;
  FileDirectoryPtr listing;
  try {
    const std::string& text = value->get_ref<const std::string&>();
    listing = FileDirectory::decode(text);
  } catch (const std::exception& e) {
    qWarning().noquote() << "tryCompleteJob err :" + exceptionText(e);
    return;
  }
  const bool peer = isLocalIt->get_ref<const std::string&>() == "false";
  if (peer) {
    if (listing->id > 0) {
      const int index = getJob(listing->id);
      if (index >= 0) {
        qint64 total = 0;
        for (const Entry* e : listing->entries()) total += e->size;
        jobTable_[index].totalSize = total;
        jobTable_[index].fileCount = static_cast<qint64>(listing->size());
        qDebug().noquote() << "update receive details: " + listing->path;
        emit jobProgressed(index);
      }
    } else if (remoteOption_.home.isEmpty()) {
      listing->format(remoteOption_.isWindows);
      listing->sort(sortBy_, true);
      remoteOption_.home = listing->path;
      qDebug().noquote() << "init remote home: " + listing->path;
      remoteSortBy_ = sortBy_;
      remoteSortAscending_ = true;
      setCurrent(false, listing);
    }
  }
  // A listing answers only a read of the side it comes from: a peer that
  // answers with the job id of a local read must not stand in for this
  // machine's folder.
  if (listing->id > 0) {
    completeTask({true, !peer, listing->id, QString()}, listing, QString());
  } else if (peer && !listing->path.isEmpty()) {
    completeTask({false, false, 0, listing->path}, listing, QString());
  }
}

// ---- jobs -------------------------------------------------------------------------

int FileModel::getJob(int id) const { return jobIndex_.value(id, -1); }

void FileModel::rebuildJobIndex() {
  jobIndex_.clear();
  for (int i = static_cast<int>(jobTable_.size()) - 1; i >= 0; --i) jobIndex_.insert(jobTable_[i].id, i);
}

void FileModel::addJob(JobProgress job) {
  jobTable_.push_back(std::move(job));
  if (!jobIndex_.contains(jobTable_.back().id))
    jobIndex_.insert(jobTable_.back().id, static_cast<int>(jobTable_.size()) - 1);
  emit jobsChanged();
}

void FileModel::setJobState(int index, JobState state) {
  if (index < 0 || index >= static_cast<int>(jobTable_.size())) return;
  // A job the user cancelled stays cancelled whatever the core reports later.
  if (jobTable_[index].state == JobState::cancelled) return;
  jobTable_[index].state = state;
}

QString FileModel::whyNoDestination(bool toLocal, std::optional<QString> folder) const {
  if (!folder) {
    const FileDirectoryPtr dir = currentDir(toLocal);
    folder = dir ? dir->path : QString();
  }
  if (folder->isEmpty())
    return trText(toLocal ? QStringLiteral("No local folder to receive into yet")
                          : QStringLiteral("No remote folder to send to yet"));
  if (option(toLocal).isWindows && *folder == QStringLiteral("/"))
    return trText(toLocal ? QStringLiteral("Open a drive or folder of the local computer first")
                          : QStringLiteral("Open a drive or folder of the remote computer first"));
  return {};
}

void FileModel::sendFiles(const SelectedItems& items, bool isRemote,
                          std::optional<QString> toOverride) {
  const DirectoryOption& dest = option(isRemote);
  const FileDirectoryPtr destDir = currentDir(isRemote);
  const QString to = toOverride ? *toOverride : (destDir ? destDir->path : QString());
  const bool isWindows = dest.isWindows;
  const bool showHidden = dest.showHidden;
  const bool drop = toOverride && toOverride->startsWith(QLatin1String(kDropSentinel));
  // Joined with nothing, or with a Windows peer's drive list, each name would
  // land where no folder of the other side is.
  if (const QString why = whyNoDestination(isRemote, to); !why.isEmpty()) {
    qWarning().noquote() << "sendFiles: no destination folder " + quoted(to);
    if (FFI* s = session(); s && fileDialogs().toast) fileDialogs().toast(*s, why);
    return;
  }
  for (const Entry* entry : items.items()) {
    if (!drop && !mvIsSafeTargetName(entry->name, isWindows)) {
      qWarning().noquote() << "sendFiles: refused target name " + quoted(entry->name);
      if (FFI* s = session()) {
        if (fileDialogs().toast)
          fileDialogs().toast(*s, trText(QStringLiteral("Invalid file name")) + u' ' +
                                      quoted(kit::mvIsolatedPeerText(entry->name)));
      }
      continue;
    }
    const int id = allocateJobId();
    JobProgress job;
    job.state = JobState::inProgress;
    job.id = id;
    job.jobName = entry->path;
    job.totalSize = entry->size;
    job.isRemoteToLocal = isRemote;
    addJob(job);
    if (drop) silentJobs_.insert(id);
    const QString target = PathUtil::join(to, entry->name, isWindows);
    mvTestLog(QStringLiteral("sendFiles: FRB.sessionSendFiles actId=%1 path=%2 to=%3 isRemote=%4")
                  .arg(id)
                  .arg(quoted(entry->path), quoted(target), isRemote ? "true" : "false"));
    try {
      FRB::sessionSendFiles(sessionKey(), id, entry->path, target, showHidden, isRemote);
    } catch (const std::exception& e) {
      qWarning().noquote() << "sendFiles: " + exceptionText(e);
    }
    qDebug().noquote() << "path: " + entry->path + ", toPath: " + to + ", to: " + target;
  }
}

void FileModel::tryUpdateJobProgress(const SessionEvent& ev) {
  try {
    const ProgressFields p = readProgress(ev);
    if (applyProgress(p.id, p.fileNum, p.speed, p.finished))
      qCDebug(lcFiles).noquote() << "update job" << p.id << "with" << evText(ev);
  } catch (const std::exception&) {
    qWarning().noquote() << "Failed to tryUpdateJobProgress,evt: " + evText(ev);
  }
}

bool FileModel::takeProgressText(std::string_view eventJson) {
  if (lcFiles().isDebugEnabled() || !mayBeProgress(eventJson)) return false;
  const std::optional<ProgressFields> p = readPlainProgress(eventJson);
  if (!p) return false;
  applyProgress(p->id, p->fileNum, p->speed, p->finished);
  return true;
}

bool FileModel::applyProgress(int id, qint64 fileNum, double speed, qint64 finishedSize) {
  const int index = getJob(id);
  if (index < 0) return false;
  JobProgress& job = jobTable_[index];
  job.fileNum = fileNum;
  job.speed = speed;
  job.finishedSize = finishedSize;
  emit jobProgressed(index);
  return true;
}

void FileModel::jobDone(const SessionEvent& ev) {
  const QString idText = QString::fromStdString(mvEventTextOr(ev, "id"));
  if (resultWait_ && idText == QString::number(resultWait_->jobId)) {
    auto wait = std::move(resultWait_);
    wait->timer.reset();
    if (wait->done) wait->done(&ev, QString());
    return;
  }
  bool ok = false;
  const int id = idText.toInt(&ok);
  const int index = ok ? getJob(id) : -1;
  if (index >= 0) {
    JobProgress& job = jobTable_[index];
    if (job.state != JobState::cancelled) {
      job.finishedSize = job.totalSize;
      job.state = JobState::done;
      job.fileNum = QString::fromStdString(mvEventTextOr(ev, "file_num")).toLongLong();
    }
    silentJobs_.remove(id);
    emit jobsChanged();
  }
  refresh(true);
  refresh(false);
}

void FileModel::jobError(const SessionEvent& ev) {
  const QString idText = QString::fromStdString(mvEventTextOr(ev, "id"));
  // A removal the core refused: the deletion goes on at once.
  if (resultWait_ && idText == QString::number(resultWait_->jobId)) {
    qWarning().noquote() << "jobError " + evText(ev);
    auto wait = std::move(resultWait_);
    wait->timer.reset();
    if (wait->done) wait->done(nullptr, QStringLiteral("Refused"));
    return;
  }
  bool ok = false;
  const int id = idText.toInt(&ok);
  const int index = ok ? getJob(id) : -1;
  // The core's text goes to the log only.
  qWarning().noquote() << "jobError " + evText(ev);
  if (index >= 0) {
    setJobState(index, JobState::error);
    silentJobs_.remove(id);
  }
  emit jobsChanged();
}

void FileModel::overrideFileConfirm(const SessionEvent& ev) {
  bool ok = false;
  int id = QString::fromStdString(mvEventTextOr(ev, "id")).toInt(&ok);
  if (!ok) id = 0;
  const qint64 fileNum = QString::fromStdString(mvEventTextOr(ev, "file_num")).toLongLong();
  const bool isUpload = mvEventIsTrue(ev, "is_upload");
  const QString key = sessionKey();
  auto answer = [key, id, fileNum, isUpload](bool need, bool remember) {
    try {
      FRB::sessionSetConfirmOverrideFile(key, id, fileNum, need, remember, isUpload);
    } catch (const std::exception& e) {
      qWarning().noquote() << "overrideFileConfirm: " + exceptionText(e);
    }
  };
  if (silentJobs_.contains(id)) {
    mvTestLog(QStringLiteral("overrideFileConfirm: AUTO-overwrite id=%1 file_num=%2").arg(id).arg(fileNum));
    answer(true, true);
    return;
  }
  FFI* s = session();
  overwriteForAll_ = false;
  if (!s || !fileDialogs().confirmOverwrite) {
    answer(false, overwriteForAll_);
    return;
  }
  QPointer<FileModel> self(this);
  const QString path = QString::fromStdString(mvEventTextOr(ev, "read_path"));
  fileDialogs().confirmOverwrite(*s, path, &overwriteForAll_, [self, id, answer](DialogAnswer a) {
    if (!self) return answer(false, false);
    switch (a) {
      case DialogAnswer::no: {
        const int index = self->getJob(id);
        if (index >= 0) {
          self->cancelJob(id);
          self->jobTable_[index].state = JobState::cancelled;
          emit self->jobsChanged();
        }
        break;
      }
      case DialogAnswer::none:
        answer(false, self->overwriteForAll_);
        break;
      case DialogAnswer::yes:
        answer(true, self->overwriteForAll_);
        break;
    }
  });
}

void FileModel::loadLastJob(const SessionEvent& ev) {
  qDebug().noquote() << "load last job: " + evText(ev);
  nlohmann::json rec;
  try {
    rec = nlohmann::json::parse(mvEventText(ev, "value"));
    if (!rec.is_object()) throw std::runtime_error("not an object");
    const QString remote = QString::fromStdString(rec.value("remote", std::string()));
    const QString to = QString::fromStdString(rec.value("to", std::string()));
    const bool showHidden = rec.value("show_hidden", false);
    const qint64 fileNum = rec.value("file_num", qint64(0));
    const bool isRemote = rec.value("is_remote", false);
    const int id = allocateJobId();
    JobProgress job;
    job.state = JobState::paused;
    job.id = id;
    job.fileNum = fileNum;
    job.isRemoteToLocal = isRemote;
    job.jobName = isRemote ? remote : to;
    addJob(job);
    FRB::sessionAddJob(sessionKey(), id, isRemote ? remote : to, isRemote ? to : remote, fileNum,
                       showHidden, isRemote);
  } catch (const std::exception& e) {
    qWarning().noquote() << "load last job: " + exceptionText(e);
  }
}

void FileModel::updateFolderFiles(const SessionEvent& ev) {
  try {
    const auto info = nlohmann::json::parse(mvEventText(ev, "info"));
    const int id = info.at("id").get<int>();
    const qint64 count = info.at("num_entries").get<qint64>();
    const double total = info.at("total_size").get<double>();
    qDebug().noquote() << "update folder files: " + QString::fromStdString(info.dump());
    const int index = getJob(id);
    if (index >= 0) {
      jobTable_[index].fileCount = count;
      jobTable_[index].totalSize = static_cast<qint64>(std::trunc(total));
      emit jobProgressed(index);
    }
  } catch (const std::exception& e) {
    qWarning().noquote() << "update folder files: " + exceptionText(e);
  }
}

void FileModel::resumeJob(int id) {
  const int index = getJob(id);
  if (index < 0) {
    qDebug().noquote() << QStringLiteral("jobId %1 is not exists").arg(id);
    return;
  }
  try {
    FRB::sessionResumeJob(sessionKey(), id, jobTable_[index].isRemoteToLocal);
  } catch (const std::exception& e) {
    qWarning().noquote() << "resumeJob: " + exceptionText(e);
  }
  setJobState(index, JobState::inProgress);
  emit jobsChanged();
}

void FileModel::cancelJob(int id) {
  try {
    FRB::sessionCancelJob(sessionKey(), id);
  } catch (const std::exception& e) {
    qWarning().noquote() << "cancelJob: " + exceptionText(e);
  }
  silentJobs_.remove(id);
  emit jobsChanged();
}

void FileModel::removeJobAt(int index) {
  if (index < 0 || index >= static_cast<int>(jobTable_.size())) return;
  const int id = jobTable_[index].id;
  jobTable_.erase(jobTable_.begin() + index);
  rebuildJobIndex();
  cancelJob(id);
}

void FileModel::handleEvent(const QString& name, const SessionEvent& ev) {
  if (name == QLatin1String("file_dir")) {
    receiveFileDir(ev);
  } else if (name == QLatin1String("job_progress")) {
    tryUpdateJobProgress(ev);
  } else if (name == QLatin1String("job_done")) {
    jobDone(ev);
  } else if (name == QLatin1String("job_error")) {
    jobError(ev);
  } else if (name == QLatin1String("override_file_confirm")) {
    overrideFileConfirm(ev);
  } else if (name == QLatin1String("load_last_job")) {
    loadLastJob(ev);
  } else if (name == QLatin1String("update_folder_files")) {
    updateFolderFiles(ev);
  }
}

// ---- deletion ---------------------------------------------------------------------

void FileModel::waitJobResult(int jobId,
                              std::function<void(const SessionEvent*, const QString&)> done) {
  if (resultWait_) {
    done(nullptr, QStringLiteral("Already start listen"));
    return;
  }
  auto wait = std::make_unique<ResultWait>();
  wait->jobId = jobId;
  wait->done = std::move(done);
  QPointer<FileModel> self(this);
  kit::TimerSource& source = timers_ ? *timers_ : kit::TimerSource::system();
  wait->timer = source.singleShot(kResultTimeoutMs, [self, jobId] {
    if (!self || !self->resultWait_ || self->resultWait_->jobId != jobId) return;
    auto w = std::move(self->resultWait_);
    if (w->done) w->done(nullptr, QStringLiteral("Time out"));
  });
  resultWait_ = std::move(wait);
}

void FileModel::sendRemoveEmptyDir(const QString& path, bool isLocal, int jobId) {
  // History entries at the path or below it, by whole components.
  const bool windows = option(isLocal).isWindows;
  auto under = [&](const QString& p) {
    if (p == path) return true;
    const QString base = path.endsWith(u'/') || (windows && path.endsWith(u'\\')) ? path
                         : path + (windows ? u'\\' : u'/');
    return p.startsWith(base) || (windows && p.startsWith(path + u'/'));
  };
  QStringList& history = isLocal ? localHistory_ : remoteHistory_;
  history.erase(std::remove_if(history.begin(), history.end(), under), history.end());
  try {
    FRB::sessionRemoveAllEmptyDirs(sessionKey(), jobId, path, !isLocal);
  } catch (const std::exception& e) {
    qWarning().noquote() << "remove empty dirs: " + exceptionText(e);
  }
}

void FileModel::removeAction(const SelectedItems& items, bool isLocal, std::function<void()> done) {
  removeForAll_ = false;
  if (!items.isLocal()) {
    qDebug().noquote() << "Failed to removeFile, wrong path state";
    if (done) done();
    return;
  }
  auto step = std::make_shared<RemoveStep>();
  step->entries = items.items();
  step->owner = items.items().empty() || !items.items().front()->owner
                    ? nullptr
                    : std::const_pointer_cast<FileDirectory>(
                          items.items().front()->owner->shared_from_this());
  step->isLocal = *items.isLocal();
  step->refreshLocal = isLocal;
  step->isWindows = option(step->isLocal).isWindows;
  step->done = std::move(done);
  removeNext(step);
}

void FileModel::endRemoval(const std::shared_ptr<RemoveStep>& step, bool refreshSide) {
  if (refreshSide) refresh(step->refreshLocal);
  FFI* s = session();
  if (!step->notRemoved.isEmpty() && s && fileDialogs().tell) {
    // One message for the deletion, however many files it could not remove.
    constexpr int kNamed = 10;
    QStringList lines = step->notRemoved.mid(0, kNamed);
    if (step->notRemoved.size() > kNamed)
      lines << QStringLiteral("… %1 %2")
                   .arg(step->notRemoved.size() - kNamed)
                   .arg(trText(QStringLiteral("more")));
    fileDialogs().tell(*s, trText(QStringLiteral("Could not delete")), lines.join(u'\n'));
  }
  step->notRemoved.clear();
  if (step->done) step->done();
}

void FileModel::removeNext(std::shared_ptr<RemoveStep> step) {
  if (step->next >= step->entries.size()) return endRemoval(step, true);
  const Entry* entry = step->entries[step->next++];
  step->entry = entry;
  step->jobId = allocateJobId();
  step->index = 0;
  step->forAllYes = false;
  step->listing.reset();
  step->files.clear();
  step->folder = false;
  FFI* s = session();
  if (entry->isFile()) {
    step->title = trText(QStringLiteral("Are you sure you want to delete this file?"));
    step->files = {entry};
    removeEntryFiles(step);
    return;
  }
  if (entry->isDrive()) return removeNext(step);
  step->folder = true;
  step->title = trText(QStringLiteral("Not an empty directory"));
  std::function<void()> closeWaiting;
  if (s && fileDialogs().showWaiting)
    closeWaiting = fileDialogs().showWaiting(*s, trText(QStringLiteral("Waiting")));
  QPointer<FileModel> self(this);
  const QString path = entry->path;
  const QString name = entry->name;
  fetchDirectoryRecursive(
      step->jobId, path, step->isLocal,
      [self, step, path, name, closeWaiting](FileDirectoryPtr listing, const QString& error) {
        // The "Waiting" notice goes whether the read worked or not.
        if (closeWaiting) closeWaiting();
        if (!self) return;
        FFI* s = self->session();
        if (!listing) {
          qWarning().noquote() << "remove error: " + error;
          return self->endRemoval(step, false);
        }
        // The listing's names are the lister's: full paths are made under the
        // folder the user chose, and only those inside it are offered.
        listing->path = path;
        listing->format(step->isWindows);
        for (const Entry* e : listing->entries()) {
          if (mvIsInsideFolder(path, e->path, step->isWindows)) {
            step->files.push_back(e);
          } else {
            qWarning().noquote() << "remove: " + quoted(e->path) + " is not inside " + quoted(path);
          }
        }
        const bool nothingInside = step->files.empty() && listing->size() > 0;
        step->listing = std::move(listing);
        if (nothingInside) {
          step->notRemoved << path;
          return self->removeNext(step);
        }
        if (step->files.empty()) {
          auto confirm = fileDialogs().confirmRemove;
          if (!s || !confirm) return self->removeNext(step);
          confirm(*s,
                  trText(QStringLiteral("Are you sure you want to delete this empty directory?")),
                  name, nullptr, [self, step, path](DialogAnswer a) {
                    if (!self) return;
                    if (a == DialogAnswer::yes)
                      self->sendRemoveEmptyDir(path, step->isLocal, step->jobId);
                    self->removeNext(step);
                  });
          return;
        }
        self->removeEntryFiles(step);
      });
}

void FileModel::removeEntryFiles(std::shared_ptr<RemoveStep> step) {
  const size_t count = step->files.size();
  if (step->index >= count) return removeNext(step);
  // Files in their listing order (decode order for a folder's listing).
  const Entry* file = step->files[step->index];
  const size_t i = step->index;
  QPointer<FileModel> self(this);
  auto removeOne = [self, step, file, i, count](std::function<void()> then) {
    if (!self) return;
    const QString path = file->path;
    try {
      FRB::sessionRemoveFile(self->sessionKey(), step->jobId, path, static_cast<qint64>(i),
                             !step->isLocal);
    } catch (const std::exception& e) {
      qWarning().noquote() << "remove error: " + QString::fromUtf8(e.what());
      step->notRemoved << path;
      return then();
    }
    self->waitJobResult(step->jobId, [self, step, count, path, then](const SessionEvent* ev,
                                                                     const QString& error) {
      if (!self) return;
      if (!ev) {
        qWarning().noquote() << "remove error: " + error;
        step->notRemoved << path;
      } else if (step->folder &&
                 QString::fromStdString(mvEventTextOr(*ev, "file_num")) ==
                     QString::number(count - 1)) {
        self->sendRemoveEmptyDir(step->entry->path, step->isLocal, step->jobId);
      }
      then();
    });
  };
  if (step->forAllYes) {
    step->index++;
    removeOne([self, step] {
      if (self) self->removeEntryFiles(step);
    });
    return;
  }
  QString content;
  if (step->folder)
    content = trText(QStringLiteral("Are you sure you want to delete the file of this directory?")) +
              u'\n';
  if (count > 1) content += QStringLiteral("%1/%2").arg(i + 1).arg(count);
  content += QStringLiteral(" \n") + file->path;
  FFI* s = session();
  auto confirm = fileDialogs().confirmRemove;
  if (!s || !confirm) return removeNext(step);
  confirm(*s, step->title, content, step->folder ? &removeForAll_ : nullptr,
          [self, step, removeOne](DialogAnswer a) {
            if (!self) return;
            if (a != DialogAnswer::yes) {
              // With "for all" ticked a "no" leaves the folder's other files too.
              if (self->removeForAll_) return self->removeNext(step);
              step->index++;
              return self->removeEntryFiles(step);
            }
            step->forAllYes = self->removeForAll_;
            step->index++;
            removeOne([self, step] {
              if (self) self->removeEntryFiles(step);
            });
          });
}

// ---- drop onto the remote screen ----------------------------------------------------

void FileModel::sendFilesToControlSession(const SelectedItems& items,
                                          std::optional<QPointF> fractions,
                                          std::function<void(const QString&)> done) {
  initFileFetcher();
  const QString platform = session() ? session()->ffiModel().pi().platform : QString();
  remoteOption_.isWindows = platform == QStringLiteral("Windows");
  autoOverwrite_ = true;
  if (fractions) {
    const QString sentinel = QLatin1String(kDropSentinel) + QString::number(fractions->x(), 'f', 5) +
                             QChar(1) + QString::number(fractions->y(), 'f', 5);
    mvTestLog(QStringLiteral("ctrlSend: drop-at-cursor fx=%1 fy=%2 sentinel-send %3 item(s)")
                  .arg(QString::number(fractions->x(), 'f', 3), QString::number(fractions->y(), 'f', 3))
                  .arg(items.size()));
    sendFiles(items, false, sentinel);
    if (done) done(QStringLiteral("cursor"));
    return;
  }
  auto current = [this] { return currentRemoteDir_ ? currentRemoteDir_->path : QString(); };
  mvTestLog(QStringLiteral("ctrlSend: platform=%1 isWin=%2 remoteDir=%3 home=%4")
                .arg(platform, remoteOption_.isWindows ? "true" : "false", quoted(current()),
                     quoted(remoteOption_.home)));
  QPointer<FileModel> self(this);
  auto items_ = std::make_shared<SelectedItems>(items);
  auto resolved = [self, items_, done, current] {
    if (!self) return;
    if (current().isEmpty()) {
      mvTestLog(QStringLiteral("ctrlSend: FAILED to resolve remote dir — aborting"));
      qDebug().noquote() << "sendFilesToControlSession: failed to resolve remote dir";
      if (done) done(QString());
      return;
    }
    self->dropSendToCurrent(*items_, done);
  };
  if (!current().isEmpty()) return resolved();
  mvTestLog(QStringLiteral("ctrlSend: openDirectory(\"\") to resolve remote home"));
  openDirectory(QString(), false, false, [self, resolved, current](bool) {
    if (!self) return;
    mvTestLog(QStringLiteral("ctrlSend: after openDirectory(\"\") remoteDir=%1 home=%2")
                  .arg(quoted(current()), quoted(self->remoteOption_.home)));
    if (current().isEmpty() && !self->remoteOption_.home.isEmpty()) {
      mvTestLog(QStringLiteral("ctrlSend: openDirectory(home=%1)").arg(quoted(self->remoteOption_.home)));
      self->openDirectory(self->remoteOption_.home, false, false, [self, resolved, current](bool) {
        if (!self) return;
        mvTestLog(QStringLiteral("ctrlSend: after openDirectory(home) remoteDir=%1").arg(quoted(current())));
        resolved();
      });
      return;
    }
    resolved();
  });
}

void FileModel::dropSendToCurrent(const SelectedItems& items,
                                  std::function<void(const QString&)> done) {
  const QString base = currentRemoteDir_->path;
  const QString desktop =
      base + (remoteOption_.isWindows ? QStringLiteral("\\") : QStringLiteral("/")) +
      QStringLiteral("Desktop");
  mvTestLog(QStringLiteral("ctrlSend: trying Desktop %1").arg(quoted(desktop)));
  QPointer<FileModel> self(this);
  auto items_ = std::make_shared<SelectedItems>(items);
  openDirectory(desktop, false, false, [self, base, desktop, items_, done](bool) {
    if (!self) return;
    auto send = [self, items_, done] {
      if (!self) return;
      const QString dir = self->currentRemoteDir_ ? self->currentRemoteDir_->path : QString();
      mvTestLog(QStringLiteral("ctrlSend: sending %1 item(s) to %2").arg(items_->size()).arg(quoted(dir)));
      const int first = self->lastJobId_ + 1;
      self->sendFiles(*items_, false);
      // Only this drop's jobs overwrite without asking.
      for (int id = first; id <= self->lastJobId_; ++id) self->silentJobs_.insert(id);
      // A drop whose every name the peer cannot take started nothing: it is
      // no "Sent to".
      if (done) done(self->lastJobId_ >= first ? dir : QString());
    };
    const QString now = self->currentRemoteDir_ ? self->currentRemoteDir_->path : QString();
    if (now != desktop) {
      mvTestLog(QStringLiteral("ctrlSend: no Desktop, using home %1").arg(quoted(base)));
      if (now.isEmpty()) {
        self->openDirectory(base, false, false, [send](bool) { send(); });
        return;
      }
    }
    send();
  });
}

// ---- installation -------------------------------------------------------------------

bool mvProgressEventJob(std::string_view eventJson, std::int64_t* job) {
  if (!mayBeProgress(eventJson)) return false;
  if (const std::optional<ProgressFields> p = readPlainProgress(eventJson)) {
    *job = p->id;
    return true;
  }
  try {
    const SessionEvent ev = mvParseSessionEvent(eventJson);
    if (!ev.is_object() || mvEventName(ev) != "job_progress") return false;
    *job = readProgress(ev).id;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

FileModel* mvFileModelOf(const FFI& ffi) { return ffi.slotAs<FileModel>(FFI::Slot::file); }

void mvInstallFileModel() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  FFI::setSlotFactory(FFI::Slot::file, [](FFI& ffi) -> std::unique_ptr<QObject> {
    return std::make_unique<FileModel>(&ffi);
  });
  SessionServices& svc = sessionServices();
  svc.fileEvent = [](FFI& ffi, const QString& name, const SessionEvent& ev) {
    if (FileModel* m = mvFileModelOf(ffi)) m->handleEvent(name, ev);
  };
  svc.fileReady = [](FFI& ffi) {
    if (FileModel* m = mvFileModelOf(ffi)) m->onReady();
  };
  svc.initFileFetcher = [](FFI& ffi) {
    if (FileModel* m = mvFileModelOf(ffi)) m->initFileFetcher();
  };
  svc.fileEventKey = &mvProgressEventJob;
  svc.fileProgressText = [](FFI& ffi, std::string_view eventJson) {
    FileModel* m = mvFileModelOf(ffi);
    return m && m->takeProgressText(eventJson);
  };
}

}  // namespace mirvan
