// The "Session health" card over the remote view: the rule findings of the
// controlled machine, a suggested-fix slot under each, and the AI analysis. It
// keeps no state: the remote-control page owns the check and the analysis and
// rebuilds the card with what it has.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "models/ai/ai_triage.h"

namespace mirvan {

class MirvanTriageCard : public QWidget {
  Q_OBJECT
 public:
  struct Inputs {
    TriageState state;
    std::function<void()> onClose;
    std::function<void()> onRetry;
    std::optional<AiTriageState> ai;  // none: no analysis started
    std::function<void()> onRunAi;
    // The suggested-fix widget of one finding; none gives no slot.
    std::function<QWidget*(const Finding&)> remediationBuilder;
  };

  static constexpr int kWidth = 320;

  explicit MirvanTriageCard(Inputs inputs, QWidget* parent = nullptr);

  static QColor severityColor(Severity s);
  // "confidence: 88%" before translation; halves away from zero.
  static QString confidenceLine(double confidence);

  // The fixed width and the height its wrapped texts need there.
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QWidget* buildBody();
  QWidget* buildFinding(const Finding& f);
  QWidget* buildAiSection();
  QWidget* buildIssue(const AiIssue& issue);

  Inputs in_;
};

}  // namespace mirvan
