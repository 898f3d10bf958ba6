// The header strip of a remote-control window: who the peer is, whether the
// session is connected, latency, resolution and seal; dragging it moves the
// window. Stateless: the page builds a new one when a value changes.
#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace mirvan {

struct MirvanSessionBarData {
  QString title;
  QString peerIdText;
  QString platformLabel;
  QString initials;
  QColor avatarColor = QColor::fromRgba(0xFF475569);
  bool connected = false;
  std::optional<int> latencyMs;
  std::optional<QString> resolution;
  std::optional<QString> sealLabel;
};

class MirvanSessionBar : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kHeight = 44;

  explicit MirvanSessionBar(MirvanSessionBarData data, QWidget* parent = nullptr);
  const MirvanSessionBarData& data() const { return data_; }
  // The texts of the tags after the peer block, in order (for tests).
  QStringList tagTexts() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  MirvanSessionBarData data_;
  std::optional<QPointF> pressAt_;
};

// Starts moving the window that holds `widget` (the sub-window's drag).
void mvStartDragging(QWidget* widget);

}  // namespace mirvan
