#pragma once
// The quick-support window's page, for the person being helped: this computer's
// ID in large digits, whether it is online, a browser link for the helper and
// "Close", which ends the whole process.

#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_timers.h"

namespace mirvan {

namespace kit {
class MvOverlay;
class MvText;
}  // namespace kit

// This computer's ID for display: its digits only, in groups of three from the
// right (the first group takes the rest); none when the text holds no digit.
std::optional<QString> homeIdDisplay(const QString& id);

// Ends the quick-support process with `code` as soon as control returns to the
// event loop.
void quitQuick(int code = 0);

// Closing the quick-support window ends the process: the window host reports the
// close request, this calls the close action.
class QuickCloseListener : public QObject {
  Q_OBJECT
 public:
  explicit QuickCloseListener(std::function<void()> onClose, QObject* parent = nullptr)
      : QObject(parent), onClose_(std::move(onClose)) {}
  void onWindowClose() {
    if (onClose_) onClose_();
  }

 private:
  std::function<void()> onClose_;
};

class QuickRunPage : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    std::function<QString()> id{};     // may throw while the core is not ready
    std::function<qint64()> status{};  // above 0: online; may throw
    std::function<void()> close{};     // "Close"
    std::function<void(kit::MvOverlay*)> attachOverlay{};
    QString webBase{};  // the link is webBase + "/web#id=" + digits
    int pollMs = 500;
    kit::TimerSource* timers = nullptr;  // default: Qt's timers
  };

  explicit QuickRunPage(Options options, QWidget* parent = nullptr);
  ~QuickRunPage() override;

  QString shownId() const;
  bool online() const { return status_ > 0; }
  // The browser link; empty while there is no ID.
  QString link() const;
  // "Copy link": the invite text with the link goes to the clipboard.
  void copyLink();

 private:
  void tick();
  void rebuild();

  Options options_;
  std::unique_ptr<kit::MvTimer> timer_;
  QString id_;
  qint64 status_ = 0;
  QWidget* body_ = nullptr;
};

}  // namespace mirvan
