// The App's side of the agent daemon (launch, call, enrollment; the activity monitor and
// session marker live in common/mirvan_agentd.h, to be joined with it): finds the program in the bundle, starts it
// detached for the local broker with the token it shares with its callers, stops
// it, and starts it once in management mode to enroll this machine.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/ai/agentd_caller.h"

namespace mirvan {

class MvAiStores;
class WindowEngine;

inline constexpr const char* kAgentdTokenKey = "mirvan-ai-agentd-token";
inline constexpr const char* kAgentdInstallTokenKey = "mirvan-ai-agentd-install-token";
inline constexpr const char* kFleetKeyOption = "mirvan-ai-fleet-key";
inline constexpr const char* kRmmEnrolledKey = "mirvan-rmm-enrolled";
inline constexpr int kEnrollLimitMs = 45'000;

class MirvanAgentdLauncher : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QString programDir;             // where the App's executable lies
    int port = kLocalAgentdPort;    // the daemon's loopback port
    std::function<QString()> myId;  // main_get_my_id; empty when the core fails
    // A fresh fetch of the fleet key before a launch; calls back when done.
    std::function<void(std::function<void()>)> refreshFleetKey;
    QString stateDir;  // the daemon's state directory
  };

  MirvanAgentdLauncher(std::shared_ptr<MvAiStores> stores, Options options, QObject* parent = nullptr);
  ~MirvanAgentdLauncher() override;

  // Launches the daemon unless this engine already did or the broker is disabled.
  // Several calls while one waits for the fleet key make one daemon.
  void startIfEnabled(std::function<void()> done = {});
  void stop();
  void restart(std::function<void()> done = {});

  bool launched() const { return pid_ > 0; }
  int port() const { return options_.port; }
  qint64 pid() const { return pid_; }
  QString localAgentdToken();
  // The fleet key, else the configured token, else this machine's install token.
  QString tokenChoice();
  // The arguments of a launch, in order.
  QStringList launchArguments();

  // Management mode: true once the agent wrote its device token after this start and
  // still runs; false when it exits first, or after 45 s.
  void enrollRmm(const QString& enrollToken, const QString& serverId, const QString& uuid,
                 std::function<void(bool)> done);
  bool unenrollRmm();
  bool rmmEnrolled();

 private:
  void launch();
  std::shared_ptr<MvAiStores> stores_;
  Options options_;
  qint64 pid_ = 0;
  std::optional<QString> launchToken_;
  bool waitingForKey_ = false;
  std::vector<std::function<void()>> waiters_;
};

MirvanAgentdLauncher* mvAgentdOf(WindowEngine* engine);

}  // namespace mirvan
