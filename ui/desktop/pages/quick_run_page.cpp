#include "desktop/pages/quick_run_page.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_overlay.h"
#include "common/support_links.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr QRgb kMutedText = 0xFF6B655A;
constexpr QRgb kIdText = 0xFF1F1B14;
constexpr QRgb kOnlineDot = 0xFF2E9E5B;
constexpr QRgb kOfflineDot = 0xFFB0A99B;

class StatusDot : public QWidget {
 public:
  explicit StatusDot(QColor color) : color_(color) { setFixedSize(10, 10); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }

 private:
  QColor color_;
};

QLabel* selectable(const QString& text, const QFont& font, QRgb color, const QString& name) {
  auto* label = new QLabel(text);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setAlignment(Qt::AlignCenter);
  label->setFont(font);
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor::fromRgba(color));
  label->setPalette(pal);
  return label;
}

MvText* centred(const QString& text, MvTextStyle style) {
  auto* t = new MvText(text, style);
  t->setWrap(true);
  t->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  return t;
}

}  // namespace

std::optional<QString> homeIdDisplay(const QString& id) {
  QString digits;
  for (QChar c : id)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.isEmpty()) return std::nullopt;
  const int first = digits.size() % 3 == 0 ? 3 : static_cast<int>(digits.size() % 3);
  QStringList groups{digits.left(first)};
  for (qsizetype i = first; i < digits.size(); i += 3) groups << digits.mid(i, 3);
  return groups.join(QLatin1Char(' '));
}

void quitQuick(int code) {
  // Queued, so that it also ends a process whose event loop has not started yet.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [code] { QCoreApplication::exit(code); },
      Qt::QueuedConnection);
}

QuickRunPage::QuickRunPage(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("quick-run-page"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  KitScope* scope = KitScope::attach(this);
  if (options_.attachOverlay && scope) options_.attachOverlay(scope->rootOverlay());
  rebuild();
  tick();
  TimerSource& timers = options_.timers ? *options_.timers : TimerSource::system();
  timer_ = timers.periodic(options_.pollMs, [this] { tick(); });
}

QuickRunPage::~QuickRunPage() = default;

QString QuickRunPage::shownId() const { return homeIdDisplay(id_).value_or(QString()); }

QString QuickRunPage::link() const {
  const std::optional<QString> shown = homeIdDisplay(id_);
  if (!shown) return {};
  QString digits = *shown;
  digits.remove(QLatin1Char(' '));
  return options_.webBase + QStringLiteral("/web#id=") + digits;
}

void QuickRunPage::copyLink() {
  const QString l = link();
  if (l.isEmpty()) return;
  QApplication::clipboard()->setText(mvGuestInviteText(l, shownId()));
  showToast(this, mvKitTr("Copied"));
}

void QuickRunPage::tick() {
  QString id = id_;
  qint64 status = status_;
  try {
    id = options_.id ? options_.id() : QString();
  } catch (const std::exception&) {
    return;  // the core is not ready; the next check tries again
  }
  try {
    if (options_.status) status = options_.status();
  } catch (const std::exception&) {
    status = status_;
  }
  if (id == id_ && status == status_) return;
  id_ = id;
  status_ = status;
  rebuild();
}

void QuickRunPage::rebuild() {
  if (body_) {
    layout()->removeWidget(body_);
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addStretch(1);
  col->addWidget(centred(mvKitTr("Your Zolta ID"),
                         {MvFace::inter, 14, 400, 0, 0, QColor::fromRgba(kMutedText)}));
  col->addSpacing(10);
  const std::optional<QString> shown = homeIdDisplay(id_);
  QFont idFont = shown ? mvFont(MvFace::inter, 44, 600, 2) : mvFont(MvFace::inter, 24, 600);
  col->addWidget(selectable(shown.value_or(mvKitTr("Generating ...")), idFont, kIdText,
                            QStringLiteral("quick-id")));
  col->addSpacing(12);
  auto* statusRow = new QHBoxLayout;
  statusRow->setSpacing(6);
  statusRow->addStretch(1);
  statusRow->addWidget(new StatusDot(QColor::fromRgba(online() ? kOnlineDot : kOfflineDot)), 0,
                       Qt::AlignVCenter);
  auto* statusText = new MvText(mvKitTr(online() ? "Online" : "Offline"),
                                {MvFace::inter, 14, 400, 0, 0, mvColor(palette::kBody)});
  statusText->setObjectName(QStringLiteral("quick-status"));
  statusRow->addWidget(statusText, 0, Qt::AlignVCenter);
  statusRow->addStretch(1);
  col->addLayout(statusRow);
  col->addSpacing(20);
  col->addWidget(centred(mvKitTr("Tell this number to the person helping you"),
                         {MvFace::inter, 16, 400, 0, 0, mvColor(palette::kStrong)}));
  if (shown) {
    col->addSpacing(16);
    col->addWidget(centred(mvKitTr("Or send this link, it opens in the browser"),
                           {MvFace::inter, 13, 400, 0, 0, QColor::fromRgba(kMutedText)}));
    col->addSpacing(6);
    auto* linkLabel = selectable(link(), mvFont(MvFace::inter, 14), kIdText, QStringLiteral("quick-link"));
    linkLabel->setWordWrap(true);
    col->addWidget(linkLabel);
    col->addSpacing(6);
    auto* copy = new MvTextButton(mvKitTr("Copy link"), [this] { copyLink(); });
    copy->setObjectName(QStringLiteral("quick-copy-link"));
    col->addWidget(copy, 0, Qt::AlignHCenter);
  }
  col->addSpacing(28);
  auto* close = new MvBtn(mvKitTr("Close"), MvBtnVariant::secondary, MvSize::md, [this] {
    if (options_.close) options_.close();
  });
  close->setObjectName(QStringLiteral("quick-close"));
  col->addWidget(close, 0, Qt::AlignHCenter);
  col->addStretch(1);
  layout()->addWidget(body_);
}

}  // namespace mirvan
