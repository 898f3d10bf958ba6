// The remote page's question about what the peer's screen shows: a field, the
// wait while the screen is taken and the model answers, then the answer or why
// there is none.
#pragma once

#include <QWidget>
#include <functional>

#include "models/ai/ai_screen_help.h"

class QLabel;
class QProgressBar;

namespace mirvan {

namespace kit {
class MvInput;
class OverlayDialogManager;
}  // namespace kit

// Asks `question` about the screen; `done` gets the outcome.
using MvAskScreen =
    std::function<void(const QString& question, std::function<void(ScreenHelpState)> done)>;

class MirvanAskScreenPanel : public QWidget {
  Q_OBJECT
 public:
  explicit MirvanAskScreenPanel(MvAskScreen ask, QWidget* parent = nullptr);

  // Asks the field's question; an empty one does nothing.
  void submit();
  bool busy() const { return busy_; }
  QString answer() const;
  QString error() const;
  kit::MvInput* field() const { return field_; }
  // The dialog's "Ask", shown only while no question is under way.
  void setAskButton(QWidget* button);

 signals:
  void changed();

 private:
  void setState(bool busy, const QString& answer, const QString& error);

  MvAskScreen ask_;
  kit::MvInput* field_;
  QWidget* wait_;
  QLabel* answer_;
  QWidget* answerBox_;
  QLabel* error_;
  QWidget* askButton_ = nullptr;
  bool busy_ = false;
  quint64 asked_ = 0;  // the newest question; older answers are dropped
};

void showMirvanAskScreen(kit::OverlayDialogManager& dialogs, MvAskScreen ask);

}  // namespace mirvan
