#include "desktop/widgets/mirvan_forget_password_button.h"

#include <QDebug>
#include <QPainter>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "generated/frb.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kForgetIcon = 0xF0623;

// The icon-only form: a white square with a thin border around the icon.
class ForgetSquare : public MvHoverTapArea {
 public:
  explicit ForgetSquare(std::function<void()> onTap) : MvHoverTapArea(std::move(onTap)) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mvColor(palette::kBorder), 1));
    p.setBrush(hovered() ? mvColor(palette::kHoverFill) : mvColor(palette::kSurface));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    mvPaintIcon(p, QRectF(rect()), kForgetIcon, 14, mvColor(palette::kStrong));
  }
};

}  // namespace

MvForgetPasswordButton::MvForgetPasswordButton(QString peerId, bool shown, bool labelled,
                                               std::function<void()> forgotten, QWidget* parent)
    : QWidget(parent),
      peerId_(std::move(peerId)),
      labelled_(labelled),
      forgotten_(std::move(forgotten)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!shown) {
    setFixedSize(0, 0);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hide();
    return;
  }
  QWidget* inner = nullptr;
  if (labelled) {
    auto* btn = new MvBtn(mvKitTr("Unremember Password"), MvBtnVariant::ghost, MvSize::md,
                          [this] { press(); }, this);
    btn->setIcon(kForgetIcon);
    inner = btn;
  } else {
    inner = new ForgetSquare([this] { press(); });
    inner->setToolTip(mvKitTr("Unremember Password"));
  }
  inner->setObjectName(QStringLiteral("mv-forget-password"));
  layout->addWidget(inner);
}

bool MvForgetPasswordButton::savedFor(const QString& peerId) {
  try {
    return FRB::mainPeerHasPassword(peerId);
  } catch (const std::exception& e) {
    qDebug().noquote() << "main_peer_has_password failed: " + QString::fromUtf8(e.what());
    return false;
  }
}

bool MvForgetPasswordButton::forget(const QString& peerId) {
  try {
    FRB::mainForgetPassword(peerId);
    return true;
  } catch (const std::exception& e) {
    qDebug().noquote() << "main_forget_password failed: " + QString::fromUtf8(e.what());
    return false;
  }
}

void MvForgetPasswordButton::press() {
  const bool ok = forget(peerId_);
  showToast(this, mvKitTr(ok ? "Successful" : "Failed"));
  if (ok && forgotten_) forgotten_();
}

}  // namespace mirvan
