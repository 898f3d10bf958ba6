#include "desktop/widgets/mirvan_onboard_card.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/mv_qr_code.h"
#include "common/support_links.h"
#include "desktop/pages/mirvan_home_texts.h"
#include "desktop/widgets/mirvan_square_button.h"

namespace mirvan {

using namespace kit;

namespace {

QString installBody() {
  QString body = mvKitTr(
      "Install Zolta on that computer too, it is free. Open the link on it or point a phone "
      "camera at the code. Start Zolta on that computer: it shows its ID and password. Enter "
      "them here and press “{}”.");
  return body.replace(QStringLiteral("{}"), mvKitTr("Connect"));
}

MvText* wrappedText(const QString& text, const MvTextStyle& style) {
  auto* t = new MvText(text, style);
  t->setWrap(true);
  return t;
}

// A column beside the other, with a thin line along its left edge.
class LeftRuled : public QWidget {
 public:
  bool ruled = false;

 protected:
  void paintEvent(QPaintEvent*) override {
    if (!ruled) return;
    QPainter p(this);
    p.fillRect(QRect(0, 0, 1, height()), mvColor(palette::kOutlineVariant));
  }
};

}  // namespace

MvOnboardCard::MvOnboardCard(QString site, QString myId, std::function<QString()> password,
                             std::function<void()> onDismiss,
                             std::function<void(MvInstallStep)> reportStep, QWidget* parent)
    : QWidget(parent),
      site_(std::move(site)),
      myId_(std::move(myId)),
      password_(std::move(password)),
      onDismiss_(std::move(onDismiss)),
      reportStep_(std::move(reportStep)) {
  setObjectName("mv-onboard-card");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (reportStep_) reportStep_(MvInstallStep::onboardShown);
  rebuild();
}

void MvOnboardCard::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if ((e->size().width() >= kSideBySideMinWidth) != sideBySide_) rebuild();
}

void MvOnboardCard::copy(const QString& text, const QString& toast, MvInstallStep step) {
  QApplication::clipboard()->setText(text);
  showToast(this, toast);
  if (reportStep_) reportStep_(step);
}

void MvOnboardCard::rebuild() {
  sideBySide_ = width() >= kSideBySideMinWidth;
  delete body_;
  body_ = new MvCard;
  layout()->addWidget(body_);
  auto* col = static_cast<MvCard*>(body_)->body();
  col->setSpacing(14);

  auto* header = new QHBoxLayout;
  auto* titles = new QVBoxLayout;
  titles->setSpacing(2);
  titles->addWidget(
      wrappedText(mvKitTr("What next?"), MyTheme::bodyMedium().withSize(16).withWeight(600)));
  titles->addWidget(
      wrappedText(mvKitTr("Zolta is ready. Choose what you need to do."),
                  MyTheme::bodyMedium().withSize(12.5).withColor(mvColor(palette::kMuted))));
  header->addLayout(titles, 1);
  QPointer<MvOnboardCard> self(this);
  auto* hide = new MvSquareIconButton(0xE5CD, mvKitTr("Hide"), [self] {
    if (self && self->onDismiss_) self->onDismiss_();
  });
  hide->setObjectName("mv-onboard-hide");
  header->addWidget(hide, 0, Qt::AlignTop);
  col->addLayout(header);

  // Install column.
  auto* install = new QWidget;
  auto* ic = new QVBoxLayout(install);
  ic->setContentsMargins(0, 0, sideBySide_ ? 16 : 0, 0);
  ic->setSpacing(8);
  ic->addWidget(wrappedText(mvKitTr("Connect to another computer"),
                            MyTheme::bodyMedium().withSize(13).withWeight(600)));
  ic->addWidget(wrappedText(
      installBody(), MyTheme::bodyMedium().withSize(12.5).withColor(mvColor(palette::kBody))));
  const QString download = site_ + "/download";
  auto* qrRow = new QHBoxLayout;
  qrRow->setSpacing(12);
  auto* qr = new MvQrCode(download, 84, 6);
  qr->setObjectName("mv-onboard-qr");
  qrRow->addWidget(qr, 0, Qt::AlignTop);
  auto* linkCol = new QVBoxLayout;
  linkCol->setSpacing(10);
  auto* label = new MvText(mvLinkLabel(download), MvTextStyle{MvFace::mono, 12.5});
  linkCol->addWidget(label);
  auto* copyLink = new MvBtn(mvKitTr("Copy the download link"), MvBtnVariant::secondary, MvSize::sm,
                             [self, download] {
                               if (self)
                                 self->copy(download, mvKitTr("Link copied"),
                                            MvInstallStep::onboardInstall);
                             });
  copyLink->setIcon(0xE157);
  linkCol->addWidget(copyLink, 0, Qt::AlignLeft);
  linkCol->addStretch(1);
  qrRow->addLayout(linkCol, 1);
  ic->addLayout(qrRow);
  ic->addStretch(1);

  // Helper column.
  auto* helper = new LeftRuled;
  helper->ruled = sideBySide_;
  auto* hc = new QVBoxLayout(helper);
  hc->setContentsMargins(sideBySide_ ? 16 : 0, 0, 0, 0);
  hc->setSpacing(8);
  hc->addWidget(wrappedText(mvKitTr("Let someone connect to this computer"),
                            MyTheme::bodyMedium().withSize(13).withWeight(600)));
  hc->addWidget(
      wrappedText(mvKitTr("Send your helper the link: with it they connect to you, and "
                          "download Zolta if they have none. The link has no password, "
                          "tell it separately."),
                  MyTheme::bodyMedium().withSize(12.5).withColor(mvColor(palette::kBody))));
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  const QString id = myId_;
  auto* send = new MvBtn(mvKitTr("Send to helper"), MvBtnVariant::primary, MvSize::sm, [self, id] {
    if (self)
      self->copy(mvHelperInviteText(id, mvKitTr), mvKitTr("Helper link copied"),
                 MvInstallStep::onboardInvite);
  });
  send->setIcon(0xE163);
  auto* copyIdPw = new MvBtn(mvKitTr("Copy ID and password"), MvBtnVariant::secondary, MvSize::sm,
                             [self, id] {
                               if (!self) return;
                               const QString pw = self->password_ ? self->password_() : QString();
                               self->copy(mvIdPasswordText(id, pw, mvKitTr), mvKitTr("Copied"),
                                          MvInstallStep::onboardCopy);
                             });
  send->setEnabled(!id.isEmpty());
  copyIdPw->setEnabled(!id.isEmpty());
  buttons->addWidget(send);
  buttons->addWidget(copyIdPw);
  buttons->addStretch(1);
  hc->addLayout(buttons);
  hc->addStretch(1);

  if (sideBySide_) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(install, 1);
    row->addWidget(helper, 1);
    col->addLayout(row);
  } else {
    col->addWidget(install);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, mvColor(palette::kOutlineVariant));
    line->setPalette(pal);
    col->addWidget(line);
    col->addWidget(helper);
  }
}

}  // namespace mirvan
