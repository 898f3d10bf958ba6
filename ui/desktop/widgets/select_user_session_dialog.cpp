#include "desktop/widgets/select_user_session_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_text.h"
#include "desktop/mv_session_dialogs.h"
#include "models/ffi.h"
#include "models/session_services.h"

namespace mirvan {

using kit::mvKitTr;

std::optional<int> mvUserSessionPreselect(const std::vector<UserSessionInfoDto>& sessions,
                                          std::optional<int> preselected) {
  for (const auto& s : sessions)
    if (preselected && s.id == *preselected) return s.id;
  if (sessions.empty()) return std::nullopt;
  return sessions.front().id;
}

std::optional<int> mvUserSessionCurrent(const std::vector<UserSessionInfoDto>& sessions,
                                        std::optional<int> selected) {
  return mvUserSessionPreselect(sessions, selected);
}

SelectUserSessionDialog::SelectUserSessionDialog(FfiModel& model, std::optional<int> preselected,
                                                 std::function<void()> onCancel,
                                                 std::function<void(int)> onSelect,
                                                 std::function<void()> closeRoute, QWidget* parent)
    : QWidget(parent),
      model_(&model),
      selected_(mvUserSessionPreselect(model.userSessions(), preselected)),
      onCancel_(std::move(onCancel)),
      onSelect_(std::move(onSelect)),
      closeRoute_(std::move(closeRoute)) {
  setObjectName(QStringLiteral("selectUserSession"));
  auto* content = new QWidget;
  content->setFixedWidth(500);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(
      new kit::MvText(mvKitTr(QStringLiteral("Session")),
                      {kit::MvFace::inter, 12, 400, 0, 0, kit::mvColor(kit::palette::kMuted)}));
  selector_ = new QComboBox;
  selector_->setObjectName(QStringLiteral("userSessionSelector"));
  selector_->setFocusPolicy(Qt::NoFocus);
  selector_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  column->addWidget(selector_);
  connect(selector_, &QComboBox::activated, this, [this](int index) {
    const QVariant id = selector_->itemData(index);
    if (id.isValid()) selected_ = id.toInt();
  });

  QPointer<SelectUserSessionDialog> self(this);
  ok_ = kit::msgBoxButton(QStringLiteral("OK"), [self] {
    if (self) self->submit();
  });
  kit::CustomAlertDialog::Options o;
  auto* title =
      new kit::MvText(mvKitTr(QStringLiteral("Select User Session")),
                      {kit::MvFace::inter, 21, 400, 0, 0, kit::mvColor(kit::palette::kStrong)});
  o.title = title;
  o.content = content;
  o.actions = {kit::msgBoxButton(QStringLiteral("Cancel"),
                                 [self] {
                                   if (self) self->cancel();
                                 }),
               ok_};
  o.onSubmit = [self] {
    if (self) self->submit();
  };
  o.onCancel = [self] {
    if (self) self->cancel();
  };
  o.contentMaxWidth = 500;
  auto* dialog = new kit::CustomAlertDialog(std::move(o));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(dialog);
  setFocusProxy(dialog);
  connect(&model, &FfiModel::userSessionsChanged, this, &SelectUserSessionDialog::refill);
  refill();
}

std::optional<int> SelectUserSessionDialog::current() const {
  return model_ ? mvUserSessionCurrent(model_->userSessions(), selected_) : std::nullopt;
}

void SelectUserSessionDialog::refill() {
  selector_->clear();
  if (model_) {
    for (const auto& s : model_->userSessions()) selector_->addItem(s.username, s.id);
  }
  const std::optional<int> choice = current();
  selector_->setCurrentIndex(choice ? selector_->findData(*choice) : -1);
  ok_->setEnabled(choice.has_value());
}

void SelectUserSessionDialog::submit() {
  const std::optional<int> choice = current();
  if (!choice) return;
  if (closeRoute_) closeRoute_();
  if (onSelect_) onSelect_(*choice);
}

void SelectUserSessionDialog::cancel() {
  if (onCancel_) {
    onCancel_();
  } else if (closeRoute_) {
    closeRoute_();
  }
}

bool mvShowSelectUserSession(FFI& session, const QString& key) {
  // In the session's own dialogs: the question replaces "Connecting...".
  kit::OverlayDialogManager* dialogs = mvDialogManagerFor(session);
  if (!dialogs->overlay()) return false;
  dialogs->dismissAll();
  QPointer<FFI> ffi(&session);
  const auto outcome =
      dialogs->show([&](const kit::OverlayDialogManager::Close& close) -> QWidget* {
        return new SelectUserSessionDialog(
            session.ffiModel(), session.ffiModel().lastSelectedUserSession(),
            [ffi] {
              if (ffi) mvCallService(sessionServices().closeConnection, *ffi);
            },
            [ffi, key](int id) {
              if (ffi) ffi->ffiModel().selectUserSession(key, id);
            },
            [close] { close(std::nullopt); });
      });
  return outcome.ok;
}

}  // namespace mirvan
