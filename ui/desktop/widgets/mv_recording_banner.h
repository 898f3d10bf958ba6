#pragma once
// The banner of the connection-manager header that tells the local user that
// a session may be, or is being, recorded.

#include <QWidget>

#include "models/quality_monitor_model.h"

class QLabel;

namespace mirvan {

namespace kit {
class MvIcon;
}

class MvRecordingBanner : public QWidget {
  Q_OBJECT
 public:
  explicit MvRecordingBanner(MvRecordingNotice notice = MvRecordingNotice::none,
                             QWidget* parent = nullptr);
  MvRecordingNotice notice() const { return notice_; }
  void setNotice(MvRecordingNotice notice);

  QColor background() const { return background_; }
  QColor foreground() const { return foreground_; }
  QString text() const;
  int iconCodepoint() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  MvRecordingNotice notice_ = MvRecordingNotice::none;
  QColor background_;
  QColor foreground_;
  kit::MvIcon* icon_;
  QLabel* label_;
};

}  // namespace mirvan
