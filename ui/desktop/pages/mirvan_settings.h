#pragma once
// The main window's settings page: a rail of tabs (a strip of chips in a
// narrow window) and the chosen tab's cards of rows. Plain options are written
// straight back; the approval mode, the verification method and the relay
// endpoint go through the core's checked setters, which may ask for
// administrator confirmation and answer with a result code.

#include <QHash>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/mirvan_privileged_settings.h"
#include "desktop/pages/mirvan_settings_rows.h"
#include "desktop/widgets/mirvan_tfa_setting.h"
#include "desktop/widgets/set_password_dialog.h"
#include "models/ai/mv_fleet_status.h"

class QBoxLayout;
class QScrollArea;

namespace mirvan {

class MvSettingsNavItem;
class ServerModel;
class UpdaterModel;
class UserModel;
class WindowEngine;

namespace kit {
class MvInput;
class MvSwitch;
class OverlayDialogManager;
class TimerSource;
}  // namespace kit

namespace build_settings {
// The relay endpoint "Reset to Zolta Cloud" writes: the host (kRelayHost, also
// shown in the "Server" row), its relay port and the server's public key (Base64).
inline constexpr const char* kRelayPortSuffix = ":21117";
inline constexpr const char* kRelayServerKey =
    "yG7kSPuJ8uRz1lEdZ5nqEDbd7fKz2QJ3P0p3oH8wCzGXy3F6cmW4mR0tI9vQkE2sL5aNjD1hBuTeVxYoZq8rPg==";
// The example host the relay dialog's fields hint at.
inline constexpr const char* kRelayExampleHost = "relay.example.com";
// The App's release and the moment it was built (UTC).
extern const char* const kReleaseVersion;
extern const char* const kReleasedAt;
}  // namespace build_settings

// The core calls of the page. Synchronous reads throw when the core fails;
// asynchronous answers arrive on the UI thread unless `owner` is gone (none: the
// call failed).
class MvSettingsCore {
 public:
  using Text = std::function<void(std::optional<QString>)>;
  virtual ~MvSettingsCore() = default;
  virtual QString option(const QString& key) = 0;
  virtual void setOption(const QString& key, const QString& value) = 0;  // errors ignored
  virtual QString localOption(const QString& key) = 0;
  virtual void setLocalOption(const QString& key, const QString& value) = 0;
  virtual void setOptionChecked(const QString& key, const QString& value, QObject* owner,
                                MvCheckedAnswer done) = 0;
  virtual void setOptionsChecked(const QStringList& keys, const QStringList& values, QObject* owner,
                                 MvCheckedAnswer done) = 0;
  virtual QString myId() = 0;
  virtual QString uuid() = 0;
  virtual void version(QObject* owner, Text done) = 0;
  virtual void updateTemporaryPassword() = 0;
  virtual bool autoDownload() = 0;
  virtual void setAutoDownload(bool on) = 0;
  virtual QString fleetStatus() = 0;
  virtual void fleetLeave(QObject* owner, Text done) = 0;
  virtual void tfaState(QObject* owner, Text done) = 0;
  virtual void tfaCanChange(QObject* owner, Text done) = 0;
};

// The core calls through the bindings of `engine`.
std::shared_ptr<MvSettingsCore> mvSettingsCoreFor(WindowEngine* engine);

// The local AI broker and the agent daemon as the page uses them. Errors are
// texts: empty for success.
class MvSettingsAi {
 public:
  using Done = std::function<void(const QString& error)>;
  virtual ~MvSettingsAi() = default;
  virtual bool brokerEnabledPref() = 0;
  virtual void setBrokerEnabled(bool on, Done done) = 0;
  virtual int brokerPort() = 0;
  virtual QString brokerToken() = 0;  // generated and stored first when missing
  virtual QString regenerateBrokerToken() = 0;
  virtual bool brokerRunning() = 0;
  virtual void startBroker(Done done) = 0;
  virtual void stopBroker(Done done) = 0;
  virtual void restartBroker(Done done) = 0;
  virtual void agentdStartIfEnabled(std::function<void()> done) = 0;
  virtual void agentdStop() = 0;
  virtual void showAudit() = 0;
  virtual bool rmmEnrolled() = 0;
  virtual void enrollRmm(const QString& token, const QString& serverId, const QString& uuid,
                         std::function<void(bool)> done) = 0;
  virtual void unenrollRmm(std::function<void(bool)> done) = 0;
};

// The pairing token as shown: longer than 8 characters, its first 8, "…" and its
// last 4; otherwise whole.
QString mvShownToken(const QString& token);
// The configuration an MCP client pastes to reach the broker at `address`.
QString mvMcpConfigSnippet(const QString& address, const QString& token);

// What the page needs of its window beyond the core.
struct MvSettingsDeps {
  std::shared_ptr<MvSettingsCore> core;
  std::shared_ptr<MvSettingsAi> ai;
  std::function<kit::OverlayDialogManager*()> dialogs;  // the global session's
  QPointer<UserModel> user;
  QPointer<ServerModel> server;
  // The page's own update model (parented to the page); none: no update tile.
  std::function<UpdaterModel*(QObject* owner)> makeUpdater;
  MvSetPasswordDeps setPassword;
  MvTfaOperations tfa;  // the five core operations
  std::function<void(std::function<void(bool)> done)> signIn;
  // Asks for a folder without a nested event loop; answers the empty text when
  // cancelled.
  std::function<void(QWidget* parent, const QString& start, std::function<void(QString)>)>
      pickFolder;
  // Opens an address with the system's handler; false when it cannot.
  std::function<bool(const QUrl&)> openUrl;
  std::function<void()> openAiPage;               // the side bar's AI item
  std::function<QWidget*()> aiProvidersPanel;     // none: a stand-in
  std::function<QWidget*()> aiAssistantSettings;  // none: a stand-in
  kit::TimerSource* timers = nullptr;             // the rail's fade; none: the system's
};

class MirvanSettings : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kNarrowBelow = 640;

  MirvanSettings(std::optional<QString> initialTab, MvSettingsDeps deps, QWidget* parent = nullptr);
  ~MirvanSettings() override;

  MvSettingsTab selectedTab() const { return tab_; }
  void selectTab(MvSettingsTab tab);
  bool narrow() const { return narrow_; }
  // Rebuilds the selected tab's content, keeping the scroll position.
  void rebuild();

  // State the tabs show (for tests).
  bool switchValue(const QString& key) const { return flags_.value(key); }
  bool permanentPassword() const { return flags_.value("verification-method"); }
  bool brokerEnabled() const { return brokerEnabled_; }
  bool rmmEnrolled() const { return rmmEnrolled_; }
  bool enrollBusy() const { return enrollBusy_; }
  bool relaySaving() const { return relaySaving_; }
  bool tfaLoaded() const { return tfaLoaded_; }
  bool tfaLoadStarted() const { return tfaStarted_; }
  QString tfaState() const { return tfaText_; }
  bool tfaCanChange() const { return tfaCanChange_; }
  const MvFleetStatus& fleet() const { return fleet_; }
  QString coreVersion() const { return coreVersion_; }
  QString aboutId() const { return aboutId_; }
  QWidget* content() const { return content_; }
  QWidget* tabRail() const { return rail_; }
  QWidget* chipStrip() const { return chips_; }
  // How far the rail shows `tab` as selected, from 0 to 1 while it fades; -1 when
  // the rail has no such tab.
  qreal railSelection(MvSettingsTab tab) const;
  // The shown row with this (untranslated) label, or nullptr.
  MvSettingRow* row(const QString& label) const;
  kit::MvSwitch* switchOf(const QString& label) const;
  kit::MvInput* enrollField() const { return enrollField_; }

  // Handlers, as the controls call them.
  void flipSwitch(const QString& key, bool on);
  void setPermanentPassword(bool on);
  void changePermanentPassword();
  void setApproveMode(bool on);
  void showRelayDialog();
  void saveRelayEndpoint(const std::vector<std::pair<QString, QString>>& pairs,
                         std::function<void()> saved);
  void chooseRecordingsFolder();
  void setBrokerEnabled(bool on);
  void regenerateToken();
  void enroll();
  void unenroll();
  void confirmLeaveFleet();
  void leaveFleet();
  void signIn();
  void signOut();
  void copyToClipboard(const QString& text, const QString& message);
  void openLink(const QString& address);

  // The relay dialog's fields while it is open (for tests).
  QList<kit::MvInput*> relayFields() const;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  void startUp();
  void applyWidth(int width);
  void rebuildNavigation();
  QWidget* buildTab(MvSettingsTab tab);
  QWidget* connectionTab();
  QWidget* securityTab();
  QWidget* inputTab();
  QWidget* filesTab();
  QWidget* advancedTab();
  QWidget* aboutTab();
  QWidget* aiControlTab();
  QWidget* aiAssistantTab();
  QWidget* remoteManagementTab();
  QWidget* accountTab();
  QWidget* switchRow(const QString& key, const std::optional<QString>& explanation, bool last);
  kit::MvSwitch* makeSwitch(const QString& label, bool value, std::function<void(bool)> changed);
  void setFlag(const QString& key, bool on);
  bool readFlag(const MvSettingSwitch& s);
  void loadTfa();
  void loadAbout();
  void toast(const QString& text);
  void toastCode(const QString& code);

  MvSettingsDeps deps_;
  std::optional<QString> initialTab_;
  MvSettingsTab tab_ = MvSettingsTab::connection;
  bool narrow_ = false;
  bool started_ = false;

  QHash<QString, bool> flags_;
  bool brokerEnabled_ = false;
  MvFleetStatus fleet_;
  bool leaving_ = false;
  bool rmmEnrolled_ = false;
  bool enrollBusy_ = false;
  QString enrollToken_;
  bool relaySaving_ = false;
  QString tfaText_;
  bool tfaCanChange_ = true;
  bool tfaLoaded_ = false;
  bool tfaStarted_ = false;
  QString coreVersion_ = QStringLiteral("1.4.6");
  QString aboutId_ = QStringLiteral("\u2014");
  bool aboutStarted_ = false;
  UpdaterModel* updater_ = nullptr;

  QBoxLayout* frame_ = nullptr;
  QWidget* rail_ = nullptr;
  QWidget* chips_ = nullptr;
  QWidget* chipDivider_ = nullptr;
  QScrollArea* pane_ = nullptr;
  QWidget* content_ = nullptr;
  QHash<QString, QPointer<kit::MvSwitch>> switches_;
  QList<QPointer<MvSettingsNavItem>> navItems_;  // rail tabs and chips
  QPointer<kit::MvInput> enrollField_;
  QList<QPointer<kit::MvInput>> relayFields_;
};

}  // namespace mirvan
