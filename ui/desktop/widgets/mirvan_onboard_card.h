#pragma once
// The home screen's "What next?" card: install on another computer (QR code and
// download link) or let a helper connect here (invite or ID and password). Each
// action copies a text, shows a toast and reports an install-funnel step.

#include <QWidget>
#include <functional>

#include "models/install_funnel.h"

namespace mirvan {

class MvOnboardCard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kSideBySideMinWidth = 640;

  MvOnboardCard(QString site, QString myId, std::function<QString()> password,
                std::function<void()> onDismiss, std::function<void(MvInstallStep)> reportStep,
                QWidget* parent = nullptr);
  bool sideBySide() const { return sideBySide_; }

 protected:
  void resizeEvent(QResizeEvent*) override;

 private:
  void rebuild();
  void copy(const QString& text, const QString& toast, MvInstallStep step);

  QString site_;
  QString myId_;
  std::function<QString()> password_;
  std::function<void()> onDismiss_;
  std::function<void(MvInstallStep)> reportStep_;
  bool sideBySide_ = false;
  bool built_ = false;
  QWidget* body_ = nullptr;
};

}  // namespace mirvan
