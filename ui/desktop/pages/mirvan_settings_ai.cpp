#include "desktop/pages/mirvan_settings_ai.h"

#include <exception>

#include "common.h"
#include "models/ai/broker.h"
#include "models/ai/mirvan_agentd.h"

namespace mirvan {

namespace {

// The window that owns the broker and the daemon side may close while the page
// waits; an answer then says so instead of reaching for them.
const QString kWindowClosed = QStringLiteral("window closed");

}  // namespace

MvBrokerSettingsAi::MvBrokerSettingsAi(MirvanBroker* broker, MirvanAgentd* agentd,
                                       std::function<void()> showAudit)
    : broker_(broker), agentd_(agentd), showAudit_(std::move(showAudit)) {}

bool MvBrokerSettingsAi::brokerEnabledPref() { return broker_ && broker_->enabledPref(); }

void MvBrokerSettingsAi::setBrokerEnabled(bool on, Done done) {
  if (!broker_) return done(kWindowClosed);
  try {
    broker_->setEnabled(on);
  } catch (const std::exception& e) {
    return done(exceptionText(e));
  }
  done(QString());
}

int MvBrokerSettingsAi::brokerPort() {
  if (!broker_) return kBrokerDefaultPort;
  return broker_->isRunning() ? broker_->port() : broker_->portPref();
}

QString MvBrokerSettingsAi::brokerToken() { return broker_ ? broker_->tokenPref() : QString(); }

QString MvBrokerSettingsAi::regenerateBrokerToken() {
  try {
    return broker_ ? broker_->regenerateToken() : QString();
  } catch (const std::exception&) {
    return {};
  }
}

bool MvBrokerSettingsAi::brokerRunning() { return broker_ && broker_->isRunning(); }

void MvBrokerSettingsAi::startBroker(Done done) {
  if (!broker_) return done(kWindowClosed);
  done(broker_->start());
}

void MvBrokerSettingsAi::stopBroker(Done done) {
  if (broker_) broker_->stop();
  done(QString());
}

void MvBrokerSettingsAi::restartBroker(Done done) {
  if (!broker_) return done(kWindowClosed);
  done(broker_->restart());
}

void MvBrokerSettingsAi::agentdStartIfEnabled(std::function<void()> done) {
  if (!agentd_) return done();
  agentd_->startIfEnabled(std::move(done));
}

void MvBrokerSettingsAi::agentdStop() {
  if (agentd_) agentd_->stop();
}

void MvBrokerSettingsAi::showAudit() {
  if (showAudit_) showAudit_();
}

bool MvBrokerSettingsAi::rmmEnrolled() { return agentd_ && agentd_->rmmEnrolled(); }

void MvBrokerSettingsAi::enrollRmm(const QString& token, const QString& serverId,
                                   const QString& uuid, std::function<void(bool)> done) {
  if (!agentd_) return done(false);
  agentd_->enrollRmm(token, serverId, uuid, std::move(done));
}

void MvBrokerSettingsAi::unenrollRmm(std::function<void(bool)> done) {
  done(agentd_ && agentd_->unenrollRmm());
}

}  // namespace mirvan
