#pragma once
// Drops the password the core remembers for one peer ("Unremember Password"),
// as a labelled button or an icon-only square. The two static operations let
// other pages ask and forget without the button.

#include <QString>
#include <QWidget>
#include <functional>

namespace mirvan {

class MvForgetPasswordButton : public QWidget {
  Q_OBJECT
 public:
  // `shown` false: the button takes no space and shows nothing. `forgotten` runs
  // after a successful forget only.
  MvForgetPasswordButton(QString peerId, bool shown, bool labelled,
                         std::function<void()> forgotten = {}, QWidget* parent = nullptr);

  // Whether the core remembers a password for the peer; false when the call fails.
  static bool savedFor(const QString& peerId);
  // Forgets it; true when the core call returned, false when it failed.
  static bool forget(const QString& peerId);

  // The button's action: forget, then the toast "Successful" or "Failed".
  void press();
  bool labelled() const { return labelled_; }

 private:
  QString peerId_;
  bool labelled_;
  std::function<void()> forgotten_;
};

}  // namespace mirvan
