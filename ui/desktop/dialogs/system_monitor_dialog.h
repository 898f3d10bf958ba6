// The system monitor of a remote device: its processes with their CPU share and
// memory, the device's totals, a search, CPU or memory order, and an end button per
// process (after a confirmation). It refreshes every 1.5 seconds while open and
// closes with its close button, Escape or its window, nothing else.
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <vector>

#include "models/sys_monitor.h"

class QLabel;
class QVBoxLayout;

namespace mirvan {

namespace kit {
class MvInput;
class MvText;
class OverlayDialogManager;
}  // namespace kit

class SystemMonitorDialog : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 760;
  static constexpr int kHeight = 560;

  // `dialogs` shows the confirmation; `close` dismisses this dialog.
  SystemMonitorDialog(QString device, std::shared_ptr<SysMonSource> source,
                      kit::TimerSource& timers, kit::OverlayDialogManager* dialogs,
                      std::function<void()> close, int intervalMs = SysMonModel::kRefreshMs,
                      QWidget* parent = nullptr);
  ~SystemMonitorDialog() override;

  SysMonModel& model() { return *model_; }
  // Asks to end `row`'s process: the confirmation, then the model.
  void confirmEnd(const ProcRow& row);
  QSize sizeHint() const override { return {kWidth, kHeight}; }
  // One size whatever the error line's wrapping asks (the dialog centres on it).
  bool hasHeightForWidth() const override { return false; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  class Row;
  class SortButton;
  void showModel();

  std::unique_ptr<SysMonModel> model_;
  QPointer<kit::OverlayDialogManager> dialogs_;
  std::function<void()> close_;
  kit::MvText* summary_ = nullptr;
  kit::MvInput* search_ = nullptr;
  SortButton* byCpu_ = nullptr;
  SortButton* byMemory_ = nullptr;
  QLabel* error_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* rowsLayout_ = nullptr;
  std::vector<Row*> rows_;
};

// Shows the monitor of `device` on the window's dialogs, fed by the window's
// broker; answers whether it could.
bool showSystemMonitorDialog(kit::OverlayDialogManager& dialogs, const QString& device);
// The same with another source (tests, pictures).
bool showSystemMonitorDialog(kit::OverlayDialogManager& dialogs, const QString& device,
                             std::shared_ptr<SysMonSource> source, kit::TimerSource& timers);

}  // namespace mirvan
