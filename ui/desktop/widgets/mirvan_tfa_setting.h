#pragma once
// Two-factor authentication for incoming connections: the block of the settings
// page that shows whether it is on and sets it up (a new key as a QR code and as
// text, confirmed with a code from the app), issues a new key or turns it off.
// Every change goes through the core, which asks for administrator confirmation;
// the view gets the core's operations from its page and calls nothing itself.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

namespace mirvan {

class WindowEngine;

namespace kit {
class MvBtn;
class MvInput;
}  // namespace kit

// A new two-factor key: the secret for entry by hand and the URI the QR code holds.
struct MvTfaSetup {
  QString secret;
  QString uri;
  // Both must be texts of a JSON object; none otherwise.
  static std::optional<MvTfaSetup> fromJson(const QString& json);
};

// "ABCDEFGHIJ" -> "ABCD EFGH IJ".
QString mvTfaKeyGroups(const QString& key);

// The core's operations, as the settings page hands them over. Asynchronous ones
// answer through their callback (later, on the UI thread); an empty text is
// success, any other a result code.
struct MvTfaOperations {
  using Answer = std::function<void(const QString& result)>;
  std::function<void(Answer)> prepare;        // main_tfa_prepare
  std::function<void(Answer)> changeAllowed;  // main_tfa_change_allowed: an epoch or a refusal
  std::function<std::optional<MvTfaSetup>()> newSetup;  // main_tfa_new_setup, parsed
  std::function<void(const QString& secret, const QString& code, const QString& epoch, Answer)>
      enable;                                 // main_tfa_enable
  std::function<void(Answer)> disable;        // main_tfa_disable
  std::function<void(bool on)> changed;       // after turning on (true) or off (false)
  std::function<void()> retry;                // "Try again" when the state is unknown
  // Asks whether to turn two-factor authentication off; by default a dialog in the
  // view's window.
  std::function<void(std::function<void(bool)>)> confirmTurnOff;
};

// The five core operations through the bindings of `engine`; a failed core call
// answers "Error". The page adds `changed` and `retry`.
MvTfaOperations mvTfaCoreOperations(WindowEngine* engine);

class MvTfaSettingView : public QWidget {
  Q_OBJECT
 public:
  // `state`: "on", "off", "broken" or empty (unknown); `canChange`: whether this
  // user may change it.
  MvTfaSettingView(QString state, bool canChange, MvTfaOperations operations,
                   QWidget* parent = nullptr);
  ~MvTfaSettingView() override;

  void startSetup();  // "Set up" and "Issue a new QR code"
  void turnOn();      // "Turn on" and Enter in the code field
  void turnOff();     // "Turn off"
  void cancelSetup();

  bool busy() const { return busy_; }
  bool setupShown() const { return setup_.has_value(); }
  std::optional<MvTfaSetup> setup() const { return setup_; }
  QString epoch() const { return epoch_; }
  QString errorText() const { return error_.value_or(QString()); }
  kit::MvInput* codeInput() const { return code_; }
  // The view's buttons by label (translated), for tests and screenshots.
  kit::MvBtn* button(const QString& label) const;

 private:
  void rebuild();
  void ready(std::function<void(QString)> done);
  void endSetup();
  static QString refusalText(const QString& result);
  static bool isEpoch(const QString& result);

  QString state_;
  bool canChange_;
  MvTfaOperations ops_;
  kit::MvInput* code_;
  std::optional<MvTfaSetup> setup_;
  QString epoch_;
  bool busy_ = false;
  std::optional<QString> error_;
  QWidget* body_ = nullptr;
};

}  // namespace mirvan
