#pragma once
// The first-run page: name this machine, see its ID, optionally connect to
// another device at once. Leaving it ("Skip" or the primary button) hands the
// name and the ID to connect to (empty texts for none) to the completion.

#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace mirvan {

class WindowEngine;
namespace kit {
class MvBtn;
class MvText;
}

class DesktopOnboardingPage : public QWidget {
  Q_OBJECT
 public:
  using Done = std::function<void(const QString& name, const QString& connectTo)>;
  DesktopOnboardingPage(WindowEngine* engine, Done done, QWidget* parent = nullptr);

  QString shownId() const;
  QString primaryLabel() const;
  void setName(const QString& name);
  void setConnectTo(const QString& id);
  void skip();
  // Finishes the page, unless the connect field holds what cannot be an ID or
  // this computer's own ID: that is said under the field instead.
  void finish();
  void refreshId();

 private:
  void showConnectError(const QString& text, bool isError);

  QPointer<WindowEngine> engine_;
  Done done_;
  QString id_;
  QLineEdit* name_ = nullptr;
  QLineEdit* connectTo_ = nullptr;
  kit::MvText* idText_ = nullptr;
  kit::MvText* connectError_ = nullptr;
  kit::MvBtn* primary_ = nullptr;
};

}  // namespace mirvan
