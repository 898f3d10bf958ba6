#pragma once
// The settings page in the main window: its reach into the window's engine
// (core, account, server model, dialogs, update model) and, until the App has
// its AI broker, a stand-in for the broker and the agent daemon.

#include <QString>
#include <memory>
#include <optional>

#include "desktop/pages/mirvan_settings.h"

class QWidget;

namespace mirvan {

class MvSecureStore;
class WindowEngine;

// The broker's settings without a broker: the preference and port in local
// options, the pairing token in the secret store; never running.
class MvSettingsAiStandIn : public MvSettingsAi {
 public:
  static inline const QString kEnabledKey = QStringLiteral("mirvan-ai-broker-enabled");
  static inline const QString kPortKey = QStringLiteral("mirvan-ai-broker-port");
  static inline const QString kTokenKey = QStringLiteral("mirvan-ai-broker-token");
  static inline const QString kEnrolledKey = QStringLiteral("mirvan-rmm-enrolled");
  static constexpr int kDefaultPort = 7700;

  MvSettingsAiStandIn(std::shared_ptr<MvSettingsCore> core, MvSecureStore* secrets);
  bool brokerEnabledPref() override;
  void setBrokerEnabled(bool on, Done done) override;
  int brokerPort() override;
  QString brokerToken() override;
  QString regenerateBrokerToken() override;
  bool brokerRunning() override { return false; }
  void startBroker(Done done) override { done(QString()); }
  void stopBroker(Done done) override { done(QString()); }
  void restartBroker(Done done) override { done(QString()); }
  void agentdStartIfEnabled(std::function<void()> done) override { done(); }
  void agentdStop() override {}
  void showAudit() override {}
  bool rmmEnrolled() override;
  void enrollRmm(const QString& token, const QString& serverId, const QString& uuid,
                 std::function<void(bool)> done) override;
  void unenrollRmm(std::function<void(bool)> done) override;

 private:
  std::shared_ptr<MvSettingsCore> core_;
  QPointer<MvSecureStore> secrets_;
  QString token_;  // kept here when the secret store is missing or refuses
};

// 32 hexadecimal characters from the system's secure random generator.
QString mvNewPairingToken();

// What the page needs of `engine`'s main window.
MvSettingsDeps mvSettingsDepsFor(WindowEngine* engine);
// The page for the side bar's settings item (no tab) or account item ("account").
QWidget* mvBuildSettingsPage(WindowEngine* engine, std::optional<QString> initialTab);

// The main window's Settings and Account side-bar entries open the settings page,
// on its first tab and on Account.
void registerSettingsPage();

}  // namespace mirvan
