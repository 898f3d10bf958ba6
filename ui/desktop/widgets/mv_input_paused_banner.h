// The banner that tells the technician the peer's system refuses remote input
// (an elevated window or an administrator prompt is in front). Follows the
// session's input-paused notice; hidden while the notice is absent.
#pragma once

#include <QPointer>
#include <QWidget>

#include "models/input_paused_notice.h"

namespace mirvan {

class MvInputPausedBanner : public QWidget {
  Q_OBJECT
 public:
  MvInputPausedBanner(MvInputPausedNotice* notice, QWidget* parent = nullptr);
  // The explanation shown now; empty while hidden.
  QString shownText() const;
  // Places the banner 12 from the left and right and 16 from the bottom of its parent.
  void reposition();

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();

  QPointer<MvInputPausedNotice> notice_;
  QWidget* card_ = nullptr;
  QWidget* text_ = nullptr;
};

}  // namespace mirvan
