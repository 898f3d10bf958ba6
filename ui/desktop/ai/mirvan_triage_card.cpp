#include "desktop/ai/mirvan_triage_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "desktop/ai/mv_ai_card_parts.h"

namespace mirvan {

using namespace kit;
using ai_card::divider;
using ai_card::link;
using ai_card::spinnerRow;
using ai_card::wrapped;

namespace {

constexpr int kHealthIcon = 0xF7DF;    // the control dock's Health glyph
constexpr int kNoIssuesIcon = 0xe86c;  // check_circle
constexpr int kAiIcon = 0xe65f;        // auto_awesome

// An 8 × 8 dot that sits 5 below the top of its text.
QWidget* dot(QColor color) {
  class Dot : public QWidget {
   public:
    explicit Dot(QColor c) : c_(c) { setFixedSize(8, 13); }

   protected:
    void paintEvent(QPaintEvent*) override {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(c_);
      p.drawEllipse(QRectF(0, 5, 8, 8));
    }

   private:
    QColor c_;
  };
  return new Dot(color);
}

}  // namespace

MirvanTriageCard::MirvanTriageCard(Inputs inputs, QWidget* parent)
    : QWidget(parent), in_(std::move(inputs)) {
  setObjectName("MirvanTriageCard");
  ai_card::setUpCard(this, kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(1, 1, 1, 1);  // inside the border
  column->setSpacing(0);
  column->addWidget(ai_card::header(kHealthIcon, mvKitTr("Session health"), [this] {
    if (in_.onClose) in_.onClose();
  }));
  column->addWidget(divider());

  auto* body = new QWidget;
  auto* b = new QVBoxLayout(body);
  b->setContentsMargins(13, 12, 13, 13);
  b->setSpacing(0);
  b->addWidget(buildBody());
  column->addWidget(body);
}

void MirvanTriageCard::paintEvent(QPaintEvent*) { ai_card::paintCardFrame(this); }

QSize MirvanTriageCard::sizeHint() const { return ai_card::cardSize(this, kWidth); }

QColor MirvanTriageCard::severityColor(Severity s) {
  switch (s) {
    case Severity::high:
      return mvColor(palette::kError);
    case Severity::medium:
      return mvColor(palette::kAway);
    case Severity::low:
      break;
  }
  return mvColor(palette::kHint);
}

QString MirvanTriageCard::confidenceLine(double confidence) {
  return QStringLiteral("confidence: %1%").arg(std::lround(confidence * 100));
}

QWidget* MirvanTriageCard::buildBody() {
  auto* w = new QWidget;
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  switch (in_.state.kind) {
    case TriageKind::loading:
      v->addWidget(spinnerRow(14, mvKitTr("Checking host health…"), palette::kBody, 10));
      break;
    case TriageKind::unavailable:
      v->addWidget(wrapped(in_.state.message, inter(12, 400, palette::kMuted), "triageMessage"));
      v->addSpacing(10);
      v->addWidget(link(mvKitTr("Retry"), "triageRetry",
                        [this] {
                          if (in_.onRetry) in_.onRetry();
                        }),
                   0, Qt::AlignLeft);
      break;
    case TriageKind::ready:
      if (in_.state.findings.isEmpty()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(new MvIcon(kNoIssuesIcon, 16, mvColor(palette::kOnline)));
        row->addWidget(new MvText(mvKitTr("No issues detected"), inter(12, 400, palette::kStrong)),
                       1);
        v->addLayout(row);
      } else {
        for (qsizetype i = 0; i < in_.state.findings.size(); ++i) {
          if (i > 0) v->addSpacing(12);
          v->addWidget(buildFinding(in_.state.findings.at(i)));
        }
        v->addSpacing(12);
        v->addWidget(new MvText(mvKitTr("Rules-based check"), inter(11, 400, palette::kHint)));
      }
      v->addWidget(buildAiSection());
      break;
  }
  return w;
}

QWidget* MirvanTriageCard::buildFinding(const Finding& f) {
  auto* w = new QWidget;
  w->setObjectName("triageFinding");
  auto* h = new QHBoxLayout(w);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(10);
  h->addWidget(dot(severityColor(f.severity)), 0, Qt::AlignTop);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  col->addWidget(wrapped(mvKitTr(f.title), inter(12.5, 600, palette::kStrong)));
  col->addWidget(wrapped(mvKitTr(f.description), inter(12, 400, palette::kBody)));
  col->addWidget(wrapped(f.detail, inter(11, 400, palette::kHint)));
  if (in_.remediationBuilder)
    if (QWidget* slot = in_.remediationBuilder(f)) col->addWidget(slot);
  h->addLayout(col, 1);
  return w;
}

QWidget* MirvanTriageCard::buildAiSection() {
  auto* w = new QWidget;
  w->setObjectName("triageAi");
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  auto runAi = [this] {
    if (in_.onRunAi) in_.onRunAi();
  };
  if (!in_.ai) {
    v->addSpacing(10);
    v->addWidget(link(mvKitTr("Run AI analysis"), "triageRunAi", runAi), 0, Qt::AlignLeft);
    return w;
  }
  v->addSpacing(12);
  switch (in_.ai->kind) {
    case AiKind::gated:
      v->addWidget(wrapped(mvKitTr(in_.ai->message), inter(12, 600, palette::kAway), "triageGate"));
      break;
    case AiKind::loading:
      v->addWidget(spinnerRow(13, mvKitTr("AI analyzing…"), palette::kStrong, 8));
      break;
    case AiKind::error:
      v->addWidget(wrapped(mvKitTr("AI unavailable — showing rule-based findings"),
                           inter(12, 400, palette::kMuted), "triageAiError"));
      v->addSpacing(6);
      v->addWidget(link(mvKitTr("Retry"), "triageAiRetry", runAi), 0, Qt::AlignLeft);
      break;
    case AiKind::ready: {
      const AiTriageResult& r = *in_.ai->result;
      v->addWidget(divider());
      v->addSpacing(10);
      auto* heading = new QHBoxLayout;
      heading->setSpacing(6);
      heading->addWidget(new MvIcon(kAiIcon, 14, mvColor(palette::kStrong)));
      heading->addWidget(new MvText(mvKitTr("AI analysis"), inter(12, 600, palette::kStrong)), 1);
      v->addLayout(heading);
      v->addSpacing(6);
      v->addWidget(wrapped(r.summary, inter(12, 400, palette::kStrong), "triageSummary"));
      for (const AiIssue& issue : r.issues) {
        v->addSpacing(10);
        v->addWidget(buildIssue(issue));
      }
      if (!r.notes.isEmpty()) {
        v->addSpacing(8);
        v->addWidget(wrapped(r.notes, inter(11, 400, palette::kHint), "triageNotes"));
      }
      break;
    }
  }
  return w;
}

QWidget* MirvanTriageCard::buildIssue(const AiIssue& issue) {
  auto* w = new QWidget;
  w->setObjectName("triageIssue");
  auto* v = new QVBoxLayout(w);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(2);
  auto* head = new QHBoxLayout;
  head->setSpacing(8);
  head->addWidget(dot(severityColor(issue.severity)), 0, Qt::AlignTop);
  head->addWidget(wrapped(issue.title, inter(12.5, 600, palette::kStrong)), 1);
  v->addLayout(head);
  auto indented = [v](QWidget* line) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 0, 0, 0);
    row->addWidget(line);
    v->addLayout(row);
  };
  if (!issue.why.isEmpty()) indented(wrapped(issue.why, inter(12, 400, palette::kStrong)));
  for (qsizetype i = 0; i < issue.fixSteps.size(); ++i)
    indented(wrapped(QString::number(i + 1) + QStringLiteral(". ") + issue.fixSteps.at(i),
                     inter(12, 400, palette::kStrong), "triageStep"));
  indented(wrapped(mvKitTr(confidenceLine(issue.confidence)), inter(11, 400, palette::kHint),
                   "triageConfidence"));
  return w;
}

}  // namespace mirvan
