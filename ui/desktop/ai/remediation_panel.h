// The suggested fix under a finding of the session health card: the curated
// playbook's steps with their commands and undo commands in full, run on the
// remote host only when the technician presses Run.
#pragma once

#include <QHash>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "models/ai/remediation.h"

class QVBoxLayout;

namespace mirvan {

class MirvanBroker;
class MvAiEnv;

// What a panel reaches: the window's broker and AI environment (switches).
struct MvRemediationReach {
  QPointer<MirvanBroker> broker;
  std::shared_ptr<MvAiEnv> env;
};

class RemediationPanel : public QWidget {
  Q_OBJECT
 public:
  RemediationPanel(Playbook playbook, QString deviceId, MvRemediationReach reach,
                   QWidget* parent = nullptr);

  const QList<PlaybookStep>& steps() const { return steps_; }
  QString errorOf(const QString& stepId) const { return errors_.value(stepId); }
  QString outputOf(const QString& stepId) const { return outputs_.value(stepId); }

  void runStep(const QString& stepId);
  void revertStep(const QString& stepId);
  // The steps done now, reverted one after another, the last first.
  void revertAll();
  void rebuild();

 private:
  QWidget* buildStep(const PlaybookStep& step, bool autoOn);
  void setStatus(const QString& stepId, PlaybookStepStatus status);
  const PlaybookStep* find(const QString& stepId) const;
  void revertQueue(QStringList ids);
  void revertOne(const QString& stepId, std::function<void()> then);

  Playbook playbook_;
  QString deviceId_;
  MvRemediationReach reach_;
  QList<PlaybookStep> steps_;
  QHash<QString, QString> errors_;
  QHash<QString, QString> outputs_;
  QVBoxLayout* column_ = nullptr;
  QPointer<QWidget> body_;
};

// The place under one finding: the panel of its curated playbook, or nothing (the
// slot stays hidden, taking no room) when the finding has none.
class RemediationSlot : public QWidget {
  Q_OBJECT
 public:
  RemediationSlot(Finding finding, QString deviceId, MvRemediationReach reach,
                  QWidget* parent = nullptr);
  RemediationPanel* panel() const { return panel_; }

 private:
  RemediationPanel* panel_ = nullptr;
};

// The slots under the findings of one health card, kept while the card is built
// again (on every change of its state) so that a step run or under way keeps its
// state. A kept panel is built again with the card: it follows the switches as
// they are then.
class RemediationSlots {
 public:
  // `reach` is asked whenever a slot is made: the window makes its broker late.
  RemediationSlots(QString deviceId, std::function<MvRemediationReach()> reach);
  ~RemediationSlots();
  RemediationSlots(const RemediationSlots&) = delete;
  RemediationSlots& operator=(const RemediationSlots&) = delete;

  // For the card's next build, before the old card goes: takes the kept slots out
  // of it and answers the card's slot builder, which gives the finding at each
  // place its kept slot or a new one (nullptr when the finding has no playbook).
  std::function<QWidget*(const Finding&)> nextBuild();
  // Once the new card holds them, the kept slots show again.
  void shown();
  // A new check, new findings: the old findings' slots go.
  void clear();

 private:
  QWidget* slotFor(int index, const Finding& finding);

  QString deviceId_;
  std::function<MvRemediationReach()> reach_;
  QHash<int, QPointer<RemediationSlot>> kept_;
};

}  // namespace mirvan
