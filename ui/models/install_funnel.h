#pragma once
// Install attribution: adopts the installer's attribution file into the core
// options and reports a fixed set of milestones of the installation to the
// cloud, each at most once per install id. Best-effort throughout: no failure
// reaches the user.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_timers.h"

namespace mirvan {

class CloudClient;

enum class MvInstallStep {
  firstRun,
  registered,
  firstSession,
  onboardShown,
  onboardInstall,
  onboardInvite,
  onboardCopy,
};
QString mvInstallStepWire(MvInstallStep step);

struct MvInstallAttrib {
  QString installId;
  std::optional<QString> token;
  bool operator==(const MvInstallAttrib&) const = default;
};

struct MvInstallEnv {
  QString disableTelemetry;  // mirvan-disable-telemetry
  QString funnelConsent;     // mirvan-funnel-consent
};

inline constexpr const char* kInstallAttribDefaultPath =
    "/Library/Application Support/Mirvan/install-attrib.txt";
// Core option that moves the attribution file; empty means the default path.
inline constexpr const char* kInstallAttribPathOption = "mirvan-install-attrib-path";
inline constexpr const char* kInstallStepPath = "/api/attrib/install-step/";
inline constexpr int kInstallPollMs = 10'000;
inline constexpr int kInstallPollMaxTicks = 180;
inline constexpr int kInstallStepTimeoutMs = 3'000;

std::optional<MvInstallAttrib> mvParseInstallAttrib(const QString& text);
std::optional<QString> mvInstallTake(const QString& stored, MvInstallStep step);
bool mvInstallAllowed(const MvInstallEnv& env, const QString& token);
QString mvInstallOsVersion(const QString& raw);
std::optional<QString> mvInstallRegisteredId(const QString& ownId, qint64 status);
bool mvOnboardVisible(bool dismissed, const QString& hadSession, const QString& installId,
                      std::optional<bool> recentsEmpty, const QString& steps);
// The request body of a step, members in wire order.
QByteArray mvInstallStepBody(const QString& token, MvInstallStep step, const QString& installId,
                             const QString& os, const QString& appVersion, const QDateTime& nowUtc,
                             const std::optional<QString>& serverId);

// Everything the funnel reaches outside itself.
struct InstallFunnelDeps {
  std::function<QString(const QString&)> getOption;  // main_get_option
  // main_set_option; done runs when the write has finished.
  std::function<void(const QString&, const QString&, std::function<void()> done)> setOption;
  std::function<QString()> myId;                                  // main_get_my_id
  std::function<void(std::function<void(qint64)> done)> onlineStatus;  // main_get_online_statue
  // POST of a JSON body to the install-step endpoint; done gets the status
  // code, 0 when no answer arrived.
  std::function<void(const QByteArray& body, std::function<void(int status)> done)> postStep;
  std::function<QString()> osVersionText;
  // Reads the attribution file; none when it does not exist. Throws when it
  // exists but cannot be read.
  std::function<std::optional<QString>(const QString& path)> readFile;
  kit::TimerSource* timers = nullptr;
  QString appVersion = MIRVAN_VERSION;
};

class InstallFunnel : public QObject {
  Q_OBJECT
 public:
  explicit InstallFunnel(InstallFunnelDeps deps, QObject* parent = nullptr);
  ~InstallFunnel() override;

  // The process-wide funnel; `configure` installs its dependencies once.
  static InstallFunnel* process();
  static void configure(InstallFunnelDeps deps);

  // Adopts the attribution, sends first_run (unless portable) and starts
  // the registration poll. `done` runs when the start-up steps are over.
  void start(bool portable, std::function<void()> done = {});
  void stepSend(MvInstallStep step, std::optional<QString> serverId = std::nullopt,
                std::function<void(bool)> done = {});
  void firstSession();

  bool pollActive() const { return pollTimer_ && pollTimer_->isActive(); }
  int pollTicks() const { return ticks_; }
  QString attribPath() const;

 private:
  void adopt(const std::optional<MvInstallAttrib>& attrib, std::function<void()> done);
  void tick();
  void setOption(const QString& k, const QString& v, std::function<void()> done);

  InstallFunnelDeps deps_;
  std::unique_ptr<kit::MvTimer> pollTimer_;
  int ticks_ = 0;
  bool busy_ = false;
  std::vector<std::unique_ptr<kit::MvTimer>> requestTimers_;
};

// Free functions over the process-wide funnel, as the pages call them.
void mvInstallFunnelStart(bool portable);
void mvInstallStepSend(MvInstallStep step, std::optional<QString> serverId = std::nullopt,
                       std::function<void(bool)> done = {});
void mvInstallFirstSession();

// A poster over the cloud client. The client must carry no access token:
// install steps go out without an authorisation header.
std::function<void(const QByteArray&, std::function<void(int)>)> mvCloudInstallStepPoster(
    CloudClient* client);

}  // namespace mirvan
