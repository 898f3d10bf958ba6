// The header strip of a remote-control window: who the peer is, where the
// session stands, latency, resolution and seal; dragging it moves the window.
// The page keeps one bar and hands it new values as they change.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

#include "models/session_status.h"

namespace mirvan {

namespace kit {
class MvAvatar;
class MvDot;
class MvTag;
class MvText;
}  // namespace kit

struct MirvanSessionBarData {
  QString title;
  QString peerIdText;
  QString platformLabel;
  QString initials;
  QColor avatarColor = QColor::fromRgba(0xFF475569);
  MvSessionStatus status = MvSessionStatus::connecting;
  // Given only while connected: a figure of a dropped connection is stale.
  std::optional<int> latencyMs;
  std::optional<QString> resolution;
  std::optional<QString> sealLabel;

  bool operator==(const MirvanSessionBarData&) const = default;
};

class MirvanSessionBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;

  explicit MirvanSessionBar(MirvanSessionBarData data, QWidget* parent = nullptr);
  const MirvanSessionBarData& data() const { return data_; }
  // Shows new values in the same widgets; a figure that goes away hides its tag.
  void setData(MirvanSessionBarData data);
  // The texts of the tags after the peer block, in order (for tests).
  QStringList tagTexts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fill(const MirvanSessionBarData& data);
  // Shares the row out when it is short: the name keeps some room, the status tag
  // stays whole, and the figures follow in order while they fit; the first that
  // does not fit whole ends with an ellipsis when a little room is left, the rest
  // wait for a wider window.
  void fitTags();

  MirvanSessionBarData data_;
  std::optional<QPointF> pressAt_;
  kit::MvAvatar* avatar_;
  kit::MvText* title_;
  kit::MvText* secondLine_;
  kit::MvTag* status_;
  kit::MvDot* statusDot_;
  kit::MvTag* latency_;
  kit::MvTag* resolution_;
  kit::MvTag* seal_;
};

// Starts moving the window that holds `widget` (the sub-window's drag).
void mvStartDragging(QWidget* widget);

}  // namespace mirvan
