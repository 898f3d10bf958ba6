#include "desktop/widgets/mv_fullscreen_hint.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"

namespace mirvan {

using namespace kit;

void mvShowFullscreenHint(OverlayDialogManager& dialogs,
                          std::function<void(bool dontShowAgain)> finish) {
  auto done = std::make_shared<bool>(false);
  dialogs.show([finish, done](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* title = new QWidget;
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->addWidget(new MvIcon(0xF7A6, 18, mvColor(palette::kStrong)));
    titleRow->addSpacing(8);
    titleRow->addWidget(new MvText(mvKitTr(QStringLiteral("Fullscreen")),
                                   {MvFace::inter, 16, 600, 0, 0, mvColor(palette::kStrong)}));
    titleRow->addStretch(1);

    auto* content = new QWidget;
    content->setMinimumWidth(360);
    content->setMaximumWidth(460);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* first = new MvText(mvKitTr(QStringLiteral("Press Esc to return to windowed mode.")),
                             {MvFace::inter, 14, 400, 0, 0, mvColor(palette::kStrong)});
    first->setWrap(true);
    column->addWidget(first);
    column->addSpacing(8);
    auto* second = new MvText(
        mvKitTr(QStringLiteral("While fullscreen, Esc is not sent to the remote machine.")),
        {MvFace::inter, 12, 400, 0, 0, mvColor(0xFF6B6862)});
    second->setWrap(true);
    column->addWidget(second);
    column->addSpacing(12);
    auto* check = new QCheckBox(mvKitTr(QStringLiteral("Don't show again")));
    check->setObjectName(QStringLiteral("fullscreenHintDontShow"));
    column->addWidget(check);

    QPointer<QCheckBox> box = check;
    auto submit = [finish, done, close, box] {
      if (*done) return;
      *done = true;
      if (finish) finish(box && box->isChecked());
      close(std::nullopt);
    };
    CustomAlertDialog::Options opts;
    opts.title = title;
    opts.content = content;
    opts.actions = {dialogButton(mvKitTr(QStringLiteral("OK")), submit)};
    opts.onSubmit = submit;
    return new CustomAlertDialog(opts);
  });
}

}  // namespace mirvan
