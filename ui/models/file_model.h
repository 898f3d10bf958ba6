// The model behind one file-transfer session (and the file drop of a
// remote-control session): both sides' listings and options, navigation
// history, transfer jobs, deletion and the drop onto the remote screen.
//
// Listings notify through listingChanged; jobs through jobsChanged (a job
// added, removed or changing state) and jobProgressed (one job's numbers), so
// a busy transfer never touches the file tables.
#pragma once

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "common/mv_timers.h"
#include "models/file_entries.h"
#include "models/session_event.h"

namespace mirvan {

class FFI;
class WindowEngine;

struct DirectoryOption {
  QString home;
  bool showHidden = false;
  bool isWindows = false;
  void clear() { *this = {}; }
};

enum class JobState { none = 0, inProgress = 1, done = 2, error = 3, paused = 4, cancelled = 5 };
// "Waiting", "Transfer File", "Finished", "Error", "" (paused), "Cancelled".
QString jobStateDisplay(JobState state);

struct JobProgress {
  JobState state = JobState::none;
  int id = 0;
  qint64 fileNum = 0;
  double speed = 0;
  qint64 finishedSize = 0;
  qint64 totalSize = 0;
  qint64 fileCount = 0;
  bool isRemoteToLocal = false;
  QString jobName;
  // The percentage done, clamped to 0..100; nullopt without a size.
  std::optional<double> percent() const;
};

// Answers of the model's questions to the user.
enum class DialogAnswer { yes, no, none };

// What the model asks of the window it is shown in. The desktop layer fills
// these once; unset entries answer "none" or do nothing.
struct FileDialogs {
  // Overwrite question; `forAll` is the dialog's checkbox.
  std::function<void(FFI&, const QString& path, bool* forAll,
                     std::function<void(DialogAnswer)> done)>
      confirmOverwrite;
  // Delete question; `forAll` is null when no checkbox is shown.
  std::function<void(FFI&, const QString& title, const QString& content, bool* forAll,
                     std::function<void(DialogAnswer)> done)>
      confirmRemove;
  std::function<void(FFI&, const QString& text)> toast;
  // A message the user closes with OK.
  std::function<void(FFI&, const QString& title, const QString& text)> tell;
  // A "Waiting" spinner; answers what closes that spinner alone. Other
  // dialogs of the session stay: a question is answered only by the user.
  std::function<std::function<void()>(FFI&, const QString& text)> showWaiting;
};
FileDialogs& fileDialogs();

class FileModel : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(bool ok)>;
  using ListingDone = std::function<void(FileDirectoryPtr listing, const QString& error)>;

  explicit FileModel(FFI* parent);
  ~FileModel() override;

  // The clock of the read time-outs and start-up steps (tests pass a manual one).
  void setTimerSource(kit::TimerSource* timers) { timers_ = timers; }

  void initFileFetcher();
  void onReady();
  void onClose();

  void openDirectory(const QString& path, bool isLocal = false, bool isBack = false,
                     Done done = {});
  void refresh(bool isLocal, Done done = {});
  void goHome(bool isLocal);
  void goBack(bool isLocal);
  void goToParentDirectory(bool isLocal);
  // Without a side: both sides.
  void changeSortStyle(SortBy sort, std::optional<bool> isLocal = std::nullopt,
                       bool ascending = true);
  void toggleShowHidden(bool isLocal);
  void createDir(const QString& path, bool isLocal);

  FileDirectoryPtr currentDir(bool isLocal) const {
    return isLocal ? currentLocalDir_ : currentRemoteDir_;
  }
  bool currentShowHidden(bool isLocal) const { return option(isLocal).showHidden; }
  bool currentIsWindows(bool isLocal) const { return option(isLocal).isWindows; }
  QString currentHome(bool isLocal) const { return option(isLocal).home; }
  SortBy sortBy(bool isLocal) const { return isLocal ? localSortBy_ : remoteSortBy_; }
  bool sortAscending(bool isLocal) const {
    return isLocal ? localSortAscending_ : remoteSortAscending_;
  }
  const QStringList& history(bool isLocal) const {
    return isLocal ? localHistory_ : remoteHistory_;
  }

  // Where the opening of a side's folders stands: waiting for a read that no
  // listing has come since it was asked for, or the last such read failed,
  // where the side then still has nothing to show or the peer never answered
  // (a read a newer one duplicates is no failure: the first still goes on).
  struct ReadStatus {
    bool waiting = false;
    bool failed = false;
    bool timedOut = false;  // the failure: no answer in time
    QString path;           // of the failed read
  };
  ReadStatus readStatus(bool isLocal) const;

  // Why a transfer cannot go into `folder` of a side (by default its current
  // folder), or an empty text when it can: a side not listed yet has no
  // folder, and a Windows side at "/" lists its drives, beside which no file
  // can be written. The transfer button's tooltip and the refusal's toast.
  QString whyNoDestination(bool toLocal, std::optional<QString> folder = std::nullopt) const;

  // A raw read; the model is unchanged.
  void fetchDirectory(const QString& path, bool isLocal, bool showHidden, ListingDone done);
  void fetchDirectoryRecursive(int jobId, const QString& path, bool isLocal, ListingDone done);

  // ---- jobs ----
  // One job per selected entry into `toOverride`, else the other side's
  // current folder. A name that cannot be written there starts no job, and
  // nothing starts without a folder to write into (whyNoDestination).
  void sendFiles(const SelectedItems& items, bool isRemote,
                 std::optional<QString> toOverride = std::nullopt);
  const std::vector<JobProgress>& jobTable() const { return jobTable_; }
  int getJob(int id) const;
  void resumeJob(int id);
  void cancelJob(int id);
  void removeJobAt(int index);
  int lastJobId() const { return lastJobId_; }

  // ---- deletion and drop ----
  void removeAction(const SelectedItems& items, bool isLocal, std::function<void()> done = {});
  void sendFilesToControlSession(const SelectedItems& items, std::optional<QPointF> fractions,
                                 std::function<void(const QString& dest)> done);
  bool autoOverwrite() const { return autoOverwrite_; }

  // ---- core events ----
  void handleEvent(const QString& name, const SessionEvent& ev);
  void receiveFileDir(const SessionEvent& ev);
  void tryUpdateJobProgress(const SessionEvent& ev);
  // A job's progress as the event's text: the plain form the core sends is
  // applied as tryUpdateJobProgress() would, without building the event.
  // Answers false, having done nothing, for any other text and while the
  // per-event log is on (it shows the event as built).
  bool takeProgressText(std::string_view eventJson);
  // A job's new figures, from either reading; a job not in the table is left
  // (false).
  bool applyProgress(int id, qint64 fileNum, double speed, qint64 finishedSize);
  void jobDone(const SessionEvent& ev);
  void jobError(const SessionEvent& ev);
  void overrideFileConfirm(const SessionEvent& ev);
  void loadLastJob(const SessionEvent& ev);
  void updateFolderFiles(const SessionEvent& ev);

 signals:
  void listingChanged(bool isLocal);
  void readStatusChanged(bool isLocal);
  void jobsChanged();
  void jobProgressed(int index);

 private:
  struct ReadTask;
  // A pending read: a side's recursive read for a job, or a plain read of a
  // peer folder (local folders are read at once).
  struct ReadKey {
    bool recursive = false;
    bool isLocal = false;
    int jobId = 0;
    QString path;
    bool operator<(const ReadKey& other) const {
      return std::tie(recursive, isLocal, jobId, path) <
             std::tie(other.recursive, other.isLocal, other.jobId, other.path);
    }
  };
  struct RemoveStep;
  DirectoryOption& option(bool isLocal) { return isLocal ? localOption_ : remoteOption_; }
  const DirectoryOption& option(bool isLocal) const {
    return isLocal ? localOption_ : remoteOption_;
  }
  FFI* session() const;
  QString sessionKey() const;
  void later(int ms, std::function<void()> fn);
  void pushHistory(bool isLocal);
  void setCurrent(bool isLocal, FileDirectoryPtr listing);
  void formatAndSort(FileDirectory& dir, bool isWindows, SortBy sort, bool ascending);
  void completeTask(const ReadKey& key, FileDirectoryPtr listing, const QString& error);
  void registerTask(const ReadKey& key, ListingDone done);
  int allocateJobId() { return ++lastJobId_; }
  void addJob(JobProgress job);
  void rebuildJobIndex();
  void setJobState(int index, JobState state);
  void removeNext(std::shared_ptr<RemoveStep> step);
  void endRemoval(const std::shared_ptr<RemoveStep>& step, bool refreshSide);
  void removeEntryFiles(std::shared_ptr<RemoveStep> step);
  void sendRemoveEmptyDir(const QString& path, bool isLocal, int jobId);
  void waitJobResult(int jobId, std::function<void(const SessionEvent*, const QString& error)> done);
  void dropSendToCurrent(const SelectedItems& items, std::function<void(const QString&)> done);

  QPointer<FFI> parent_;
  QPointer<WindowEngine> engine_;
  QString fetcherKey_;
  bool fetcherBound_ = false;
  kit::TimerSource* timers_ = nullptr;
  std::vector<std::unique_ptr<kit::MvTimer>> timerHandles_;

  DirectoryOption localOption_;
  DirectoryOption remoteOption_;
  QStringList localHistory_;
  QStringList remoteHistory_;
  int lastJobId_ = 0;
  std::vector<JobProgress> jobTable_;
  QHash<int, int> jobIndex_;  // id -> first index
  SortBy sortBy_ = SortBy::name;
  SortBy localSortBy_ = SortBy::name;
  bool localSortAscending_ = true;
  bool remoteSortAscending_ = true;
  SortBy remoteSortBy_ = SortBy::name;
  FileDirectoryPtr currentLocalDir_;
  FileDirectoryPtr currentRemoteDir_;

  // Pending reads by side and job or path: a listing completes only the read
  // of the side that answered it.
  std::map<ReadKey, std::shared_ptr<ReadTask>> readTasks_;
  // Per side: the listings it has had, and its opens under way, each with the
  // listings there had been when it was asked for and whether it has been
  // under way long enough to be shown waiting.
  struct PendingOpen {
    quint64 listings = 0;
    bool slow = false;
  };
  struct SideReads {
    quint64 listings = 0;
    quint64 lastOpen = 0;
    quint64 newest = 0;  // the newest open that is no duplicate of one under way
    std::map<quint64, PendingOpen> pending;
    ReadStatus failure;
  };
  SideReads& reads(bool isLocal) { return isLocal ? localReads_ : remoteReads_; }
  void openStarted(bool isLocal, quint64 open);
  void openEnded(bool isLocal, quint64 open, const QString& path, const QString& error);
  SideReads localReads_;
  SideReads remoteReads_;
  // The deletion waiting for its own job's result.
  struct ResultWait {
    int jobId = 0;
    std::function<void(const SessionEvent*, const QString&)> done;
    std::unique_ptr<kit::MvTimer> timer;
  };
  std::unique_ptr<ResultWait> resultWait_;

  bool autoOverwrite_ = false;
  bool removeForAll_ = false;
  bool overwriteForAll_ = false;
  // Jobs of drops, answered "overwrite" without asking.
  QSet<int> silentJobs_;
};

// Whether an event text is a job's progress that the model applies in full,
// and the job: a newer progress of the same job leaves nothing of it, so the
// session's stream may pass on only the newest. Any thread.
bool mvProgressEventJob(std::string_view eventJson, std::int64_t* job);

// Finds the file model of a session object (nullptr when it has none).
FileModel* mvFileModelOf(const FFI& ffi);
// Installs the file model into every session object and the file entries of
// the session services; idempotent.
void mvInstallFileModel();

}  // namespace mirvan
