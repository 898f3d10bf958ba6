// The remote system monitor's model: where the process list comes from (the
// remote device's agent daemon through the window's AI broker), the kinds of
// failure the technician is told apart, and the dialog's state: the last list,
// the search, the sort, the errors and the one refresh in flight.
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_timers.h"
#include "models/ai/daemon_records.h"

namespace mirvan {

class MirvanBroker;

enum class SysMonError {
  unreachable,
  agentTooOld,
  refused,  // the device's daemon answered, but would not serve this computer
  notSignedIn,
  notYourDevice,
  cabinetUnreachable,
  protectedProcess,
  processChanged,
  noPermission,
  clockSkew,
  unknown,
};

// The text shown for a kind, before translation.
QString mvSysMonErrorText(SysMonError kind);
// A failure (as the broker words it) as the kind the technician is shown.
SysMonError classifySysMonError(const QString& failure);
// Every platform but Android's offers the monitor.
bool mvSysMonAvailableFor(const QString& platform);
// "<bytes / MiB, rounded> MB".
QString mvSysMonMegabytes(qint64 bytes);

// Where the processes come from. `done` gets the failure's text, empty on success.
class SysMonSource {
 public:
  virtual ~SysMonSource() = default;
  virtual void list(const QString& device,
                    std::function<void(std::optional<ProcSnapshot>, QString error)> done) = 0;
  virtual void terminate(const QString& device, const ProcRow& row,
                         std::function<void(QString error)> done) = 0;
};

// The window's broker: the device's daemon, and the cloud's kill grant.
class BrokerSysMonSource : public SysMonSource {
 public:
  explicit BrokerSysMonSource(MirvanBroker* broker);
  void list(const QString& device,
            std::function<void(std::optional<ProcSnapshot>, QString error)> done) override;
  void terminate(const QString& device, const ProcRow& row,
                 std::function<void(QString error)> done) override;

 private:
  QPointer<MirvanBroker> broker_;
};

// The dialog's state, refreshed on a timer while it lives.
class SysMonModel : public QObject {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 1500;

  SysMonModel(QString device, std::shared_ptr<SysMonSource> source, kit::TimerSource& timers,
              int intervalMs = kRefreshMs, QObject* parent = nullptr);
  ~SysMonModel() override;

  // Refreshes at once, then every interval.
  void start();
  void refresh();
  // Ends the process (the confirmation is the dialog's); refreshes afterwards.
  void end(const ProcRow& row);

  const std::optional<ProcSnapshot>& snapshot() const { return snapshot_; }
  // The action error first, else the refresh error.
  std::optional<SysMonError> shownError() const;
  bool refreshing() const { return inFlight_; }
  QString search() const { return search_; }
  void setSearch(const QString& text);
  bool byMemory() const { return byMemory_; }
  void setByMemory(bool on);
  // The processes shown: the search's, busiest (or largest) first.
  QList<ProcRow> rows() const;
  // "CPU 12% · RAM 800 MB / 16384 MB · 213", or empty before the first list.
  QString summary() const;

 signals:
  void changed();

 private:
  QString device_;
  std::shared_ptr<SysMonSource> source_;
  kit::TimerSource& timers_;
  int intervalMs_;
  std::unique_ptr<kit::MvTimer> timer_;
  std::optional<ProcSnapshot> snapshot_;
  std::optional<SysMonError> refreshError_;
  std::optional<SysMonError> actionError_;
  QString search_;
  bool byMemory_ = false;
  bool inFlight_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirvan
