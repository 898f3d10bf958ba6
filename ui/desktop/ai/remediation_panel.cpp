#include "desktop/ai/remediation_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "desktop/ai/mv_ai_card_parts.h"
#include "models/ai/ai_switches.h"

namespace mirvan {

using namespace kit;
using ai_card::wrapped;

namespace {

constexpr int kFixIcon = 0xe869;    // build
constexpr int kDoneIcon = 0xe86c;   // check_circle
constexpr int kUndoIcon = 0xe166;   // undo
constexpr int kErrorIcon = 0xe000;  // error

// A rounded box with a fill and an optional hairline.
class Box : public QWidget {
 public:
  Box(QColor fill, QColor border, qreal radius, QMargins padding)
      : fill_(fill), border_(border), radius_(radius) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(padding);
    layout_->setSpacing(6);
  }
  QHBoxLayout* row() const { return layout_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(border_.isValid() ? QPen(border_, 1) : QPen(Qt::NoPen));
    p.setBrush(fill_);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
  }

 private:
  QColor fill_, border_;
  qreal radius_;
  QHBoxLayout* layout_;
};

MvTextStyle codeStyle(qreal size, QRgb color) {
  MvTextStyle s;
  s.face = MvFace::mono;
  s.size = size;
  s.color = mvColor(color);
  return s;
}

QColor withAlpha(QRgb rgb, qreal alpha) {
  QColor c = mvColor(rgb);
  c.setAlphaF(alpha);
  return c;
}

MvBtn* panelButton(const QString& label, MvBtnVariant variant, const char* name,
                   std::function<void()> onPressed, std::optional<int> icon = std::nullopt) {
  auto* b = new MvBtn(label, variant, MvSize::sm, std::move(onPressed));
  b->setObjectName(name);
  if (icon) b->setIcon(icon);
  return b;
}

}  // namespace

RemediationPanel::RemediationPanel(Playbook playbook, QString deviceId, MvRemediationReach reach,
                                   QWidget* parent)
    : QWidget(parent),
      playbook_(std::move(playbook)),
      deviceId_(std::move(deviceId)),
      reach_(std::move(reach)),
      steps_(playbook_.steps) {
  setObjectName("RemediationPanel");
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(0);
  rebuild();
}

const PlaybookStep* RemediationPanel::find(const QString& stepId) const {
  for (const PlaybookStep& s : steps_)
    if (s.id == stepId) return &s;
  return nullptr;
}

void RemediationPanel::setStatus(const QString& stepId, PlaybookStepStatus status) {
  for (PlaybookStep& s : steps_)
    if (s.id == stepId) s = s.copyWith(status);
}

void RemediationPanel::runStep(const QString& stepId) {
  const PlaybookStep* found = find(stepId);
  if (!found) return;
  const PlaybookStep step = *found;  // as it was when pressed
  setStatus(stepId, PlaybookStepStatus::running);
  errors_.remove(stepId);
  outputs_.remove(stepId);
  rebuild();
  QPointer<RemediationPanel> self(this);
  auto finish = [self, stepId](const MvStepOutcome& o) {
    if (!self) return;  // the panel is gone: the answer is dropped
    if (o.gated) {
      self->setStatus(stepId, PlaybookStepStatus::pending);
      self->errors_.insert(stepId, *o.gated);
    } else if (!o.result) {
      self->setStatus(stepId, PlaybookStepStatus::failed);
      self->errors_.insert(stepId, o.error);
    } else if (o.result->ok) {
      self->setStatus(stepId, PlaybookStepStatus::done);
      if (const QString tail = mvCommandTail(o.result->stdoutText); !tail.isEmpty())
        self->outputs_.insert(stepId, tail);
    } else {
      self->setStatus(stepId, PlaybookStepStatus::failed);
      if (const QString tail = mvCommandTail(o.result->stderrText); !tail.isEmpty())
        self->errors_.insert(stepId, tail);
    }
    self->rebuild();
  };
  try {
    RemediationExecutor(reach_.broker, reach_.env, deviceId_).execute(step, finish);
  } catch (const std::exception& e) {
    finish({std::nullopt, std::nullopt, QString::fromUtf8(e.what())});
  }
}

void RemediationPanel::revertOne(const QString& stepId, std::function<void()> then) {
  const PlaybookStep* found = find(stepId);
  if (!found) return then();
  const PlaybookStep step = *found;
  setStatus(stepId, PlaybookStepStatus::running);
  errors_.remove(stepId);
  outputs_.remove(stepId);
  rebuild();
  QPointer<RemediationPanel> self(this);
  RemediationExecutor(reach_.broker, reach_.env, deviceId_)
      .revert(step, [self, stepId, then](const MvStepOutcome& o) {
        if (!self) return;  // the panel is gone: the answer is dropped
        if (o.gated) {
          self->setStatus(stepId, PlaybookStepStatus::failed);
          self->errors_.insert(stepId, *o.gated);
        } else if (!o.result) {
          self->setStatus(stepId, PlaybookStepStatus::failed);
          self->errors_.insert(stepId, o.error);
        } else {
          // Whatever the exit code: the undo command ran.
          self->setStatus(stepId, PlaybookStepStatus::reverted);
          if (!o.result->ok)
            if (const QString tail = mvCommandTail(o.result->stderrText); !tail.isEmpty())
              self->errors_.insert(stepId, tail);
        }
        self->rebuild();
        then();
      });
}

void RemediationPanel::revertStep(const QString& stepId) {
  revertOne(stepId, [] {});
}

void RemediationPanel::revertAll() {
  QStringList done;
  for (const PlaybookStep& s : steps_)
    if (s.status == PlaybookStepStatus::done) done.prepend(s.id);
  revertQueue(done);
}

void RemediationPanel::revertQueue(QStringList ids) {
  if (ids.isEmpty()) return;
  const QString first = ids.takeFirst();
  QPointer<RemediationPanel> self(this);
  revertOne(first, [self, ids] {
    if (self) self->revertQueue(ids);
  });
}

void RemediationPanel::rebuild() {
  if (body_) {
    // Later: a button of the old body may be the one whose press got us here.
    column_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  const bool autoOn = reach_.env && autoRemediationEnabled(*reach_.env);
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 10, 0, 0);
  v->setSpacing(0);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  header->addWidget(new MvIcon(kFixIcon, 14, mvColor(palette::kStrong)));
  header->addWidget(new MvText(mvKitTr("Suggested fix"), inter(12, 600, palette::kStrong)));
  auto* title = new MvText(playbook_.title, inter(11, 400, palette::kMuted));
  title->setElide(true);
  header->addWidget(title, 1);
  v->addLayout(header);
  v->addSpacing(6);

  if (!autoOn) {
    auto* notice = new Box(mvColor(palette::kContainer), mvColor(palette::kOutlineVariant), 6,
                           QMargins(10, 7, 10, 7));
    notice->setObjectName("remediationOffNotice");
    notice->row()->addWidget(new MvIcon(glyph::kInfo, 13, mvColor(palette::kHint)), 0,
                             Qt::AlignTop);
    notice->row()->addWidget(
        wrapped(mvKitTr("Auto-remediation is off. Enable auto-remediation in Settings → AI "
                        "Control."),
                inter(11.5, 400, palette::kMuted)),
        1);
    v->addWidget(notice);
    v->addSpacing(8);
  }
  bool anyDone = false;
  for (const PlaybookStep& s : steps_) {
    v->addWidget(buildStep(s, autoOn));
    v->addSpacing(8);
    anyDone = anyDone || s.status == PlaybookStepStatus::done;
  }
  if (autoOn && anyDone)
    v->addWidget(panelButton(
                     mvKitTr("Revert all"), MvBtnVariant::ghost, "remediationRevertAll",
                     [this] { revertAll(); }, kUndoIcon),
                 0, Qt::AlignLeft);
  body_ = body;
  column_->addWidget(body);
}

QWidget* RemediationPanel::buildStep(const PlaybookStep& s, bool autoOn) {
  const QColor border = s.status == PlaybookStepStatus::failed ? withAlpha(palette::kError, 0.35)
                        : s.status == PlaybookStepStatus::done ? withAlpha(palette::kOnline, 0.3)
                                                               : mvColor(palette::kOutlineVariant);
  auto* box = new Box(mvColor(palette::kSurface), border, 7, QMargins(10, 10, 10, 10));
  box->setObjectName("remediationStep");
  auto* v = new QVBoxLayout;
  v->setSpacing(0);
  box->row()->addLayout(v, 1);

  auto* head = new QHBoxLayout;
  head->setSpacing(6);
  head->addWidget(wrapped(mvKitTr(s.title), inter(12, 500, palette::kStrong)), 1);
  switch (s.status) {
    case PlaybookStepStatus::running: {
      auto* spinner = new MvSpinner(12);
      spinner->setFixedSize(12, 12);
      spinner->setStroke(1.5);
      head->addWidget(spinner);
      break;
    }
    case PlaybookStepStatus::done:
      head->addWidget(new MvIcon(kDoneIcon, 14, mvColor(palette::kOnline)));
      break;
    case PlaybookStepStatus::reverted:
      head->addWidget(new MvIcon(kUndoIcon, 14, mvColor(palette::kMuted)));
      break;
    case PlaybookStepStatus::failed:
      head->addWidget(new MvIcon(kErrorIcon, 14, mvColor(palette::kError)));
      break;
    case PlaybookStepStatus::pending:
      break;
  }
  v->addLayout(head);
  v->addSpacing(6);
  auto* command = new Box(mvColor(palette::kContainer), QColor(), 4, QMargins(8, 5, 8, 5));
  command->row()->addWidget(wrapped(s.command, codeStyle(11, palette::kBody), "remediationCommand"),
                            1);
  v->addWidget(command);
  if (s.isReversible()) {
    v->addSpacing(4);
    auto* undo = new Box(mvColor(palette::kContainer), QColor(), 4, QMargins(8, 5, 8, 5));
    undo->row()->addWidget(new MvText(mvKitTr("Revert:"), inter(10, 400, palette::kMuted)));
    undo->row()->addWidget(wrapped(s.revertCommand, codeStyle(11, palette::kBody)), 1);
    v->addWidget(undo);
  }
  if (const QString out = outputs_.value(s.id); !out.isEmpty()) {
    v->addSpacing(4);
    auto* b = new Box(mvColor(palette::kOnlineFill), QColor(), 4, QMargins(8, 4, 8, 4));
    b->row()->addWidget(wrapped(out, codeStyle(10.5, palette::kOnlineText), "remediationOutput"),
                        1);
    v->addWidget(b);
  }
  if (const QString err = errors_.value(s.id); !err.isEmpty()) {
    v->addSpacing(4);
    const bool failed = s.status == PlaybookStepStatus::failed;
    auto* b = new Box(mvColor(failed ? palette::kDangerFill : palette::kAwayFill), QColor(), 4,
                      QMargins(8, 4, 8, 4));
    b->row()->addWidget(wrapped(err, codeStyle(10.5, failed ? palette::kError : palette::kAwayText),
                                "remediationError"),
                        1);
    v->addWidget(b);
  }
  v->addSpacing(6);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(0);
  const QString id = s.id;
  auto copy = [cmd = s.command] { QApplication::clipboard()->setText(cmd); };
  auto run = [this, id] { runStep(id); };
  auto revert = [this, id] { revertStep(id); };
  if (!s.isReversible()) {
    actions->addWidget(panelButton(mvKitTr("Copy command"), MvBtnVariant::secondary,
                                   "remediationCopy", copy, glyph::kContentCopy));
    actions->addSpacing(8);
    actions->addWidget(wrapped(mvKitTr("Manual action — not auto-run (irreversible)"),
                               inter(11, 400, palette::kMuted)),
                       1);
  } else if (!autoOn) {
    actions->addWidget(panelButton(mvKitTr("Copy command"), MvBtnVariant::secondary,
                                   "remediationCopy", copy, glyph::kContentCopy));
  } else {
    switch (s.status) {
      case PlaybookStepStatus::pending:
        actions->addWidget(
            panelButton(mvKitTr("Run"), MvBtnVariant::primary, "remediationRun", run));
        break;
      case PlaybookStepStatus::running:
        break;
      case PlaybookStepStatus::done:
        actions->addWidget(new MvIcon(kDoneIcon, 14, mvColor(palette::kOnline)));
        actions->addSpacing(6);
        actions->addWidget(new MvText(mvKitTr("Done"), inter(12, 400, palette::kOnline)));
        actions->addSpacing(10);
        actions->addWidget(
            panelButton(mvKitTr("Revert"), MvBtnVariant::ghost, "remediationRevert", revert));
        break;
      case PlaybookStepStatus::failed:
        actions->addWidget(
            panelButton(mvKitTr("Run"), MvBtnVariant::primary, "remediationRun", run));
        actions->addSpacing(8);
        actions->addWidget(
            panelButton(mvKitTr("Retry"), MvBtnVariant::secondary, "remediationRetry", run));
        actions->addSpacing(8);
        actions->addWidget(
            panelButton(mvKitTr("Revert"), MvBtnVariant::ghost, "remediationRevert", revert));
        break;
      case PlaybookStepStatus::reverted:
        actions->addWidget(new MvText(mvKitTr("Reverted"), inter(12, 400, palette::kMuted)));
        break;
    }
  }
  // The irreversible step's note takes the rest of the row itself; a stretch
  // beside it would halve its width and wrap it into a narrow column.
  if (s.isReversible()) actions->addStretch(1);
  v->addLayout(actions);
  return box;
}

RemediationSlot::RemediationSlot(Finding finding, QString deviceId, MvRemediationReach reach,
                                 QWidget* parent)
    : QWidget(parent) {
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  if (auto playbook = curatedPlaybookFor(finding)) {
    panel_ = new RemediationPanel(*playbook, std::move(deviceId), std::move(reach));
    l->addWidget(panel_);
  } else {
    // Hidden rather than sized 0 by 0: a fixed size in the finding's column would
    // hold the column, and the finding's texts with it, to the longest word.
    setVisible(false);
  }
}

RemediationSlots::RemediationSlots(QString deviceId, std::function<MvRemediationReach()> reach)
    : deviceId_(std::move(deviceId)), reach_(std::move(reach)) {}

RemediationSlots::~RemediationSlots() { clear(); }

std::function<QWidget*(const Finding&)> RemediationSlots::nextBuild() {
  for (const QPointer<RemediationSlot>& slot : std::as_const(kept_))
    if (slot) slot->setParent(nullptr);
  auto index = std::make_shared<int>(0);
  return [this, index](const Finding& finding) { return slotFor((*index)++, finding); };
}

QWidget* RemediationSlots::slotFor(int index, const Finding& finding) {
  if (RemediationSlot* kept = kept_.value(index)) {
    kept->panel()->rebuild();
    return kept;
  }
  auto* slot = new RemediationSlot(finding, deviceId_, reach_ ? reach_() : MvRemediationReach{});
  if (!slot->panel()) {
    delete slot;
    return nullptr;
  }
  kept_.insert(index, slot);
  return slot;
}

void RemediationSlots::shown() {
  for (const QPointer<RemediationSlot>& slot : std::as_const(kept_))
    if (slot) slot->show();
}

void RemediationSlots::clear() {
  for (const QPointer<RemediationSlot>& slot : std::as_const(kept_)) delete slot.data();
  kept_.clear();
}

}  // namespace mirvan
