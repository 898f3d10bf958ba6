// The "Session report" card of the remote-control page: a spinner while the AI
// writes, the gate reason, the error with Retry, or the report in an editable
// field with Save to the account, Copy, Save .md and (when a webhook is set) Send.
// The page keeps one card and hands it each new state; the user's edits survive
// while the report stays ready.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "models/ai/session_report.h"

class QPlainTextEdit;
class QVBoxLayout;

namespace mirvan {

namespace kit {
class MvText;
}

class MirvanReportCard : public QWidget {
  Q_OBJECT
 public:
  // An upload of the editor's text; `done` gets the empty text on success, else
  // the text to show.
  using Upload = std::function<void(const QString& markdown, MvReportPushDone done)>;
  // The save-file dialog: `done` gets the chosen path, or the empty text.
  using PickSavePath =
      std::function<void(QWidget* parent, const QString& title, const QString& proposedName,
                         std::function<void(QString path)> done)>;

  struct Inputs {
    ReportState state;
    std::function<void()> onClose;
    std::function<void()> onRetry;
    Upload onSaveToCabinet;
    Upload onWebhook;           // none: no webhook URL was stored when the page built the card
    PickSavePath pickSavePath;  // none: the system's save-file dialog
  };

  static constexpr int kWidth = 360;

  explicit MirvanReportCard(Inputs inputs, QWidget* parent = nullptr);

  // The page's rebuild with a new state.
  void setState(const ReportState& state);

  QString editorText() const;
  QPlainTextEdit* editor() const { return editor_; }
  QString statusText() const { return statusText_; }
  bool savingToAccount() const { return saving_; }
  bool sendingWebhook() const { return sending_; }

  void copy();
  void saveMarkdown();
  void saveToAccount();
  void sendWebhook();

  static PickSavePath systemSaveDialog();

  // The fixed width and the height its wrapped texts need there.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  QWidget* buildReady();
  void setStatus(const QString& text);

  Inputs in_;
  QPlainTextEdit* editor_ = nullptr;  // lives as long as the card
  QString statusText_;
  bool saving_ = false;
  bool sending_ = false;
  QString shownMarkdown_;
  ReportKind shownKind_ = ReportKind::loading;
  QVBoxLayout* bodyLayout_ = nullptr;
  QPointer<QWidget> body_;
};

}  // namespace mirvan
