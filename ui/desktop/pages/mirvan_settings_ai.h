#pragma once
// The AI control and remote management tabs' reach into their window's AI
// services: the window's broker and its agent daemon side.

#include <QPointer>
#include <functional>

#include "desktop/pages/mirvan_settings.h"

namespace mirvan {

class MirvanAgentd;
class MirvanBroker;

class MvBrokerSettingsAi : public MvSettingsAi {
 public:
  // `showAudit` opens the broker's activity log; none: the button does nothing.
  MvBrokerSettingsAi(MirvanBroker* broker, MirvanAgentd* agentd,
                     std::function<void()> showAudit = {});

  bool brokerEnabledPref() override;
  void setBrokerEnabled(bool on, Done done) override;
  // Where the broker listens while it runs, else its stored port.
  int brokerPort() override;
  QString brokerToken() override;
  QString regenerateBrokerToken() override;
  bool brokerRunning() override;
  void startBroker(Done done) override;
  void stopBroker(Done done) override;
  void restartBroker(Done done) override;
  void agentdStartIfEnabled(std::function<void()> done) override;
  void agentdStop() override;
  void showAudit() override;
  bool rmmEnrolled() override;
  void enrollRmm(const QString& token, const QString& serverId, const QString& uuid,
                 std::function<void(bool)> done) override;
  void unenrollRmm(std::function<void(bool)> done) override;

 private:
  QPointer<MirvanBroker> broker_;
  QPointer<MirvanAgentd> agentd_;
  std::function<void()> showAudit_;
};

}  // namespace mirvan
