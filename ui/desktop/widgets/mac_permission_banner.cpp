#include "desktop/widgets/mac_permission_banner.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "desktop/widgets/mv_box.h"

namespace mirvan {

using namespace kit;

QString mvMacPermissionAddress(MvMacPermission permission) {
  switch (permission) {
    case MvMacPermission::screenRecording:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
    case MvMacPermission::accessibility:
      return "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    case MvMacPermission::none:
      break;
  }
  return {};
}

MvMacPermissionBanner::MvMacPermissionBanner(MvMacPermission permission,
                                             std::function<void(MvMacPermission)> onConfigure,
                                             std::function<void()> onLater, QWidget* parent)
    : QWidget(parent), permission_(permission) {
  setObjectName("mv-mac-permission-banner");
  if (permission == MvMacPermission::none) {
    setFixedSize(0, 0);
    return;
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 12, 12, 12);
  row->setSpacing(12);
  const bool screen = permission == MvMacPermission::screenRecording;
  row->addWidget(new MvIcon(screen ? 0xE30C : 0xE84E, 18, mvColor(palette::kAwayText)), 0,
                 Qt::AlignTop);
  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  auto* title = new MvText(mvKitTr(screen ? "config_screen" : "config_acc"),
                           MyTheme::bodyMedium().withWeight(600));
  title->setWrap(true);
  text->addWidget(title);
  if (screen) {
    auto* detail = new MvText(
        mvKitTr("After you allow it, macOS will offer to quit and reopen Zolta. Do it now, while "
                "nobody is connected to this computer: during a session the relaunch drops the "
                "connection."),
        MyTheme::bodyMedium().withSize(12.5).withColor(mvColor(palette::kBody)));
    detail->setWrap(true);
    text->addWidget(detail);
  }
  row->addLayout(text, 1);
  row->addWidget(new MvTextButton(mvKitTr("Configure"),
                                  [permission, onConfigure] {
                                    if (onConfigure) onConfigure(permission);
                                  }),
                 0, Qt::AlignVCenter);
  row->addWidget(new MvTextButton(mvKitTr("Later"),
                                  [onLater] {
                                    if (onLater) onLater();
                                  }),
                 0, Qt::AlignVCenter);
}

void MvMacPermissionBanner::paintEvent(QPaintEvent*) {
  if (permission_ == MvMacPermission::none) return;
  mvPaintBox(*this, mvColor(palette::kAwayFill), mvColor(palette::kAwayBorder), 10);
}

}  // namespace mirvan
