#include "desktop/ai/mirvan_fleet_health.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kScanIcon = 61396;    // the side bar's fleet glyph
constexpr int kErrorOutlineIcon = 0xe001;  // error_outline

QString fleetStatusLabel(FleetStatus s) {
  switch (s) {
    case FleetStatus::critical:
      return mvKitTr("Critical");
    case FleetStatus::attention:
      return mvKitTr("Needs attention");
    case FleetStatus::healthy:
      return mvKitTr("Healthy");
    case FleetStatus::offline:
      return mvKitTr("Offline");
    case FleetStatus::unavailable:
      break;
  }
  return mvKitTr("Unavailable");
}

MvTagKind tagKind(FleetStatus s) {
  switch (s) {
    case FleetStatus::healthy:
      return MvTagKind::online;
    case FleetStatus::attention:
      return MvTagKind::away;
    case FleetStatus::critical:
      return MvTagKind::offline;
    default:
      return MvTagKind::defaultKind;
  }
}

// A filled circle of one colour.
class Dot : public QWidget {
 public:
  Dot(QColor color, QWidget* parent = nullptr) : QWidget(parent), color_(color) {
    setFixedSize(8, 8);
  }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(rect());
  }

 private:
  QColor color_;
};

// One count of the summary row: a pill in the status colour.
class Chip : public QWidget {
 public:
  Chip(const QString& label, QColor color, QWidget* parent = nullptr)
      : QWidget(parent), color_(color) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    label_ = new MvText(label, inter(12, 600, color.rgba()), this);
    row->addWidget(label_);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  QString label() const { return label_->text(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color_;
    fill.setAlphaF(0.10);
    QColor border = color_;
    border.setAlphaF(0.25);
    p.setPen(QPen(border, 1));
    p.setBrush(fill);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }

 private:
  QColor color_;
  MvText* label_;
};

// A row of a list card: a hairline under every row but the last.
class ListRow : public QWidget {
 public:
  ListRow(bool last, QWidget* parent = nullptr) : QWidget(parent), last_(last) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (last_) return;
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), mvColor(palette::kOutlineVariant));
  }

 private:
  bool last_;
};

// Dot, label over subtitle, tag, and Connect (or the room it would take).
QWidget* deviceRow(bool last, QColor dot, const QString& label, const QString& subtitle,
                   QColor subtitleColor, MvTag* tag, std::function<void()> connect) {
  auto* row = new ListRow(last);
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(16, 12, 16, 12);
  h->setSpacing(0);
  h->addWidget(new Dot(dot), 0, Qt::AlignVCenter);
  h->addSpacing(12);
  auto* col = new QVBoxLayout;
  col->setSpacing(2);
  MvTextStyle labelStyle = inter(13, 600, palette::kStrong);
  labelStyle.letterSpacing = -0.065;
  auto* name = new MvText(label, labelStyle);
  name->setElide(true);
  name->setObjectName("fleetRowLabel");
  auto* sub = new MvText(subtitle, inter(11.5, 400, subtitleColor.rgba()));
  sub->setElide(true);
  sub->setObjectName("fleetRowSubtitle");
  col->addWidget(name);
  col->addWidget(sub);
  h->addLayout(col, 1);
  h->addSpacing(12);
  h->addWidget(tag, 0, Qt::AlignVCenter);
  h->addSpacing(12);
  if (connect) {
    auto* btn =
        new MvBtn(mvKitTr("Connect"), MvBtnVariant::secondary, MvSize::sm, std::move(connect));
    btn->setObjectName("fleetConnect");
    h->addWidget(btn, 0, Qt::AlignVCenter);
  } else {
    h->addSpacing(72);
  }
  return row;
}

MvCard* listCard() {
  auto* card = new MvCard(QMargins(0, 0, 0, 0));
  card->body()->setSpacing(0);
  return card;
}

}  // namespace

MirvanFleetHealth::MirvanFleetHealth(MvFleetHealthDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)) {
  setObjectName("MirvanFleetHealth");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->verticalScrollBar()->setStyleSheet(mvThinScrollBarStyle());
  outer->addWidget(scroll);

  auto* page = new QWidget;
  page->setAutoFillBackground(true);
  QPalette pal = page->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  page->setPalette(pal);
  scroll->setWidget(page);
  column_ = new QVBoxLayout(page);
  column_->setContentsMargins(28, 28, 28, 28);
  column_->setSpacing(0);

  column_->addWidget(new MvKicker(mvKitTr("Fleet Health")));
  column_->addSpacing(4);
  MvTextStyle title;
  title.face = MvFace::interTight;
  title.size = 28;
  title.weight = 600;
  title.letterSpacing = -0.56;
  title.lineHeight = 1.1;
  title.color = mvColor(palette::kStrong);
  column_->addWidget(new MvText(mvKitTr("Fleet Health"), title));
  column_->addSpacing(4);
  auto* lead = new MvText(mvKitTr("Scan all managed devices and rank which need attention."),
                          inter(14, 400, palette::kMuted));
  lead->setWrap(true);
  column_->addWidget(lead);
  column_->addSpacing(24);

  auto* bar = new MvCard(QMargins(14, 14, 14, 14));
  auto* barRow = new QHBoxLayout;
  barRow->setSpacing(0);
  auto* barText = new MvText(mvKitTr("Diagnose all reachable devices in your fleet."),
                             inter(13, 400, palette::kStrong));
  barText->setWrap(true);
  barRow->addWidget(barText, 1);
  barRow->addSpacing(16);
  scanButton_ = new MvBtn(mvKitTr("Scan fleet"), MvBtnVariant::primary, MvSize::md);
  scanButton_->setObjectName("fleetScan");
  scanButton_->setIcon(kScanIcon);
  barRow->addWidget(scanButton_, 0, Qt::AlignVCenter);
  bar->body()->addLayout(barRow);
  column_->addWidget(bar);
  column_->addStretch(1);  // the body goes above it

  loadPeers();
  rebuild();
}

void MirvanFleetHealth::loadPeers() {
  try {
    peers_ = deps_.loadPeers ? deps_.loadPeers() : QList<MvBrokerPeer>{};
  } catch (const std::exception&) {
    peers_.clear();
  }
}

void MirvanFleetHealth::runScan() {
  if (scanning_) return;
  scanning_ = true;
  results_.reset();
  error_.reset();
  loadPeers();
  if (peers_.isEmpty()) {
    scanning_ = false;
    results_ = QList<FleetDeviceHealth>{};
    return rebuild();
  }
  rebuild();
  QPointer<MirvanFleetHealth> self(this);
  try {
    scanFleet(peers_, deps_.gather, [self](QList<FleetDeviceHealth> results) {
      if (!self) return;
      self->scanning_ = false;
      self->results_ = std::move(results);
      self->rebuild();
    });
  } catch (const std::exception& e) {
    scanning_ = false;
    error_ = QString::fromUtf8(e.what());
    rebuild();
  }
}

void MirvanFleetHealth::rebuild() {
  if (scanButton_)
    scanButton_->setOnPressed(scanning_ ? std::function<void()>{} : [this] { runScan(); });
  if (body_) {
    // Later: the Scan button's press may be what got us here.
    column_->removeWidget(body_);
    body_->hide();
    body_->setParent(nullptr);
    body_->deleteLater();
  }
  body_ = buildBody();
  column_->insertWidget(column_->count() - 1, body_);
}

QWidget* MirvanFleetHealth::buildBody() {
  auto* body = new QWidget;
  auto* v = new QVBoxLayout(body);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  if (scanning_) {
    v->addSpacing(24);
    auto* card = new MvCard(QMargins(32, 32, 32, 32));
    auto* spinner = new MvSpinner(24);
    spinner->setStroke(2);
    card->body()->addWidget(spinner, 0, Qt::AlignHCenter);
    card->body()->addSpacing(16);
    auto* label = new MvText(mvKitTr("Scanning devices..."), inter(13, 400, palette::kMuted));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    card->body()->addWidget(label, 0, Qt::AlignHCenter);
    v->addWidget(card);
  } else if (error_) {
    v->addSpacing(24);
    auto* card = new MvCard(QMargins(16, 16, 16, 16));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(new MvIcon(kErrorOutlineIcon, 16, mvColor(palette::kError)), 0, Qt::AlignTop);
    auto* message = new MvText(mvKitTr("Scan failed") + QStringLiteral(": ") + *error_,
                               inter(13, 400, palette::kBody));
    message->setWrap(true);
    message->setObjectName("fleetError");
    row->addWidget(message, 1);
    card->body()->addLayout(row);
    v->addWidget(card);
  } else if (results_) {
    v->addSpacing(16);
    v->addWidget(buildSummary());
    v->addSpacing(16);
    v->addWidget(results_->isEmpty() ? buildEmptyCard() : buildResults());
  } else {
    v->addSpacing(16);
    v->addWidget(peers_.isEmpty() ? buildEmptyCard() : buildIdleList());
  }
  return body;
}

QList<QPair<QString, QColor>> MirvanFleetHealth::summary() const {
  if (!results_ || results_->isEmpty()) return {};
  int critical = 0, attention = 0, healthy = 0, offline = 0;
  for (const auto& r : *results_) {
    critical += r.status == FleetStatus::critical;
    attention += r.status == FleetStatus::attention;
    healthy += r.status == FleetStatus::healthy;
    offline += r.status == FleetStatus::offline || r.status == FleetStatus::unavailable;
  }
  const struct {
    int n;
    const char* word;
    FleetStatus colour;
  } counts[] = {{critical, "critical", FleetStatus::critical},
                {attention, "need attention", FleetStatus::attention},
                {healthy, "healthy", FleetStatus::healthy},
                {offline, "offline", FleetStatus::offline}};
  QList<QPair<QString, QColor>> out;
  for (const auto& c : counts)
    if (c.n > 0)
      out.append({QString::number(c.n) + u' ' + mvKitTr(QString::fromLatin1(c.word)),
                  statusColor(c.colour)});
  return out;
}

QStringList MirvanFleetHealth::summaryTexts() const {
  QStringList out;
  for (const auto& chip : summary()) out << chip.first;
  return out;
}

QWidget* MirvanFleetHealth::buildSummary() {
  auto* row = new QWidget;
  row->setObjectName("fleetSummary");
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(8);
  for (const auto& [label, colour] : summary()) h->addWidget(new Chip(label, colour));
  h->addStretch(1);
  return row;
}

QWidget* MirvanFleetHealth::buildResults() {
  auto* card = listCard();
  card->setObjectName("fleetResults");
  for (qsizetype i = 0; i < results_->size(); ++i) {
    const FleetDeviceHealth& r = results_->at(i);
    std::function<void()> connect;
    if (r.status != FleetStatus::offline)
      connect = [this, id = r.peerId] {
        if (deps_.connect) deps_.connect(id);
      };
    card->body()->addWidget(deviceRow(
        i + 1 == results_->size(), statusColor(r.status), r.label, subtitle(r), subtitleColor(r),
        new MvTag(fleetStatusLabel(r.status), tagKind(r.status)), std::move(connect)));
  }
  return card;
}

QWidget* MirvanFleetHealth::buildIdleList() {
  auto* card = listCard();
  card->setObjectName("fleetPeers");
  for (qsizetype i = 0; i < peers_.size(); ++i) {
    const MvBrokerPeer& p = peers_.at(i);
    std::function<void()> connect;
    if (p.online)
      connect = [this, id = p.id] {
        if (deps_.connect) deps_.connect(id);
      };
    auto* tag = p.online ? new MvTag(mvKitTr("Online"), MvTagKind::online)
                         : new MvTag(mvKitTr("Offline"), MvTagKind::defaultKind);
    card->body()->addWidget(deviceRow(
        i + 1 == peers_.size(), statusColor(p.online ? FleetStatus::healthy : FleetStatus::offline),
        fleetPeerLabel(p), formatID(p.id), mvColor(palette::kMuted), tag, std::move(connect)));
  }
  return card;
}

QWidget* MirvanFleetHealth::buildEmptyCard() {
  auto* card = new MvCard(QMargins(20, 24, 20, 24));
  card->setObjectName("fleetEmpty");
  auto* label =
      new MvText(mvKitTr("No devices found. Add devices to your address book to scan them."),
                 inter(13, 400, palette::kMuted));
  label->setWrap(true);
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  card->body()->addWidget(label);
  return card;
}

std::optional<Finding> MirvanFleetHealth::worstFinding(const QList<Finding>& findings) {
  if (findings.isEmpty()) return std::nullopt;
  for (Severity s : {Severity::high, Severity::medium})
    for (const Finding& f : findings)
      if (f.severity == s) return f;
  return findings.last();
}

QString MirvanFleetHealth::subtitle(const FleetDeviceHealth& r) {
  if (r.status == FleetStatus::offline) return mvKitTr("Offline");
  if (r.status == FleetStatus::unavailable)
    return r.error.isEmpty() ? mvKitTr("Unavailable") : r.error;
  const auto worst = worstFinding(r.findings);
  return worst ? mvKitTr(worst->title) : mvKitTr("Healthy");
}

QColor MirvanFleetHealth::subtitleColor(const FleetDeviceHealth& r) {
  const auto worst = worstFinding(r.findings);
  return mvColor(worst && worst->severity == Severity::high ? palette::kError : palette::kMuted);
}

QColor MirvanFleetHealth::statusColor(FleetStatus status) {
  switch (status) {
    case FleetStatus::critical:
      return mvColor(palette::kError);
    case FleetStatus::attention:
      return mvColor(palette::kAway);
    case FleetStatus::healthy:
      return mvColor(palette::kOnline);
    default:
      return mvColor(palette::kHint);
  }
}

}  // namespace mirvan
