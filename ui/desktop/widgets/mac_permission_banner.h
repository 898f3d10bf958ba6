#pragma once
// The home screen's banner while screen recording or accessibility is missing.

#include <QWidget>
#include <functional>

namespace mirvan {

enum class MvMacPermission { none, screenRecording, accessibility };

// The System Settings pane of a permission (empty for none).
QString mvMacPermissionAddress(MvMacPermission permission);

class MvMacPermissionBanner : public QWidget {
  Q_OBJECT
 public:
  MvMacPermissionBanner(MvMacPermission permission,
                        std::function<void(MvMacPermission)> onConfigure,
                        std::function<void()> onLater, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MvMacPermission permission_;
};

}  // namespace mirvan
