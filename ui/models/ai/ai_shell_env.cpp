#include "models/ai/ai_shell_env.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include "client/cloud_client.h"
#include "common/secure_store.h"
#include "models/ai/option_ledger.h"
#include "models/shell_window.h"

namespace mirvan {

namespace {

class ShellAiEnv : public MvAiEnv {
 public:
  explicit ShellAiEnv(ShellWindow* shell)
      : shell_(shell), network_(new QNetworkAccessManager(shell)) {
    ShellCore* core = &shell->core();
    QPointer<ShellWindow> guard(shell);
    mvInstallCertificateRule(network_, [guard, core] {
      return guard ? core->configGetRootsDer() : std::vector<QByteArray>{};
    });
  }

  QString localOption(const QString& key) override {
    if (!shell_) throw std::runtime_error("window closed");
    return shell_->core().mainGetLocalOption(key);
  }
  QString coreOption(const QString& key) override {
    if (!shell_) throw std::runtime_error("window closed");
    return shell_->core().mainGetOption(key);
  }
  void setLocalOption(const QString& key, const QString& value, Done done) override {
    if (!shell_) return done(QStringLiteral("window closed"));
    shell_->core().mainSetLocalOptionThen(key, value, shell_, std::move(done));
  }
  QString secret(const QString& key) override {
    return shell_ && shell_->secureStore() ? shell_->secureStore()->get(key) : QString();
  }
  void setSecret(const QString& key, const QString& value, Done done) override {
    if (!shell_ || !shell_->secureStore()) return done(QStringLiteral("no secret store"));
    shell_->secureStore()->set(key, value, [done](bool ok, const QString& error) {
      if (done) done(ok ? QString() : (error.isEmpty() ? QStringLiteral("keychain error") : error));
    });
  }
  bool secretsReady() const override {
    return shell_ && shell_->secureStore() && shell_->secureStore()->isReady();
  }
  void whenSecretsReady(std::function<void()> fn) override {
    if (shell_ && shell_->secureStore()) shell_->secureStore()->whenReady(shell_, std::move(fn));
  }
  QNetworkAccessManager* network() override { return network_; }
#ifdef MIRVAN_TEST_HOOKS
  // Test builds only: a running App's provider catalogue, model lists and OAuth go to
  // a loopback stand-in provider, trusted through the core's roots like any host.
  QString routeUrl(const QString& url) const override {
    static const QString base = [] {
      const QString v = qEnvironmentVariable("MIRVAN_AI_TEST_PROVIDER_BASE");
      const QString host = QUrl(v).host();
      // Never a way out of this machine, even in a test build.
      return host == QLatin1String("127.0.0.1") || host == QLatin1String("::1") ? v : QString();
    }();
    return mvRouteToStandIn(url, base);
  }
#endif
  QString cloudBase() const override { return mvBuiltinCloudAddress(); }
  kit::TimerSource& timers() override { return kit::TimerSource::system(); }
  QObject* context() override { return shell_; }
  MvOptionLedger& ledger() override { return mvProcessOptionLedger(); }

 private:
  QPointer<ShellWindow> shell_;
  QPointer<QNetworkAccessManager> network_;
};

}  // namespace

std::shared_ptr<MvAiEnv> mvShellAiEnv(ShellWindow* shell) {
  return std::make_shared<ShellAiEnv>(shell);
}

}  // namespace mirvan
