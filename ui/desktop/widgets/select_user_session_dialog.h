// The choice of the peer's user session to join, asked by the core before it
// connects. The list is the session's own and may change while the dialog is
// open; the choice follows it.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "models/connection_prompts.h"

class QComboBox;

namespace mirvan {

class FFI;
class FfiModel;

// The session chosen at first: the preselected one when listed, else the
// first; none for an empty list.
std::optional<int> mvUserSessionPreselect(const std::vector<UserSessionInfoDto>& sessions,
                                          std::optional<int> preselected);
// The current choice in a live list: the selected one while listed, else the
// first; none for an empty list.
std::optional<int> mvUserSessionCurrent(const std::vector<UserSessionInfoDto>& sessions,
                                        std::optional<int> selected);

class SelectUserSessionDialog : public QWidget {
  Q_OBJECT
 public:
  SelectUserSessionDialog(FfiModel& model, std::optional<int> preselected,
                          std::function<void()> onCancel, std::function<void(int)> onSelect,
                          std::function<void()> closeRoute, QWidget* parent = nullptr);

  std::optional<int> current() const;
  void submit();
  void cancel();
  QComboBox* selector() const { return selector_; }
  QWidget* okButton() const { return ok_; }

 private:
  void refill();

  QPointer<FfiModel> model_;
  std::optional<int> selected_;
  std::function<void()> onCancel_;
  std::function<void(int)> onSelect_;
  std::function<void()> closeRoute_;
  QComboBox* selector_ = nullptr;
  QWidget* ok_ = nullptr;
};

// Shows the choice for the session over its window; false when the window
// has no place to show it.
bool mvShowSelectUserSession(FFI& session, const QString& key);

}  // namespace mirvan
