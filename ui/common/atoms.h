#pragma once
// The design atoms every page is built from.

#include <QLineEdit>
#include <QPen>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/mv_text.h"
#include "common/theme.h"

class QVariantAnimation;
class QHBoxLayout;
class QVBoxLayout;

namespace mirvan::kit {

enum class MvBtnVariant { primary, secondary, ghost, danger };
enum class MvSize { sm, md, lg };
enum class MvTagKind { defaultKind, online, away, offline, accent };
enum class MvDotStatus { online, away, offline, error };

struct MvShadow {
  QColor color{};
  QPointF offset{};
  qreal blur = 0;
};

// Paints box shadows of a rounded rectangle. Blurred shadows spill outside
// the rectangle, so callers paint them on the parent (see MvCard).
void mvPaintShadows(QPainter& p, const QRectF& rect, qreal radius,
                    const std::vector<MvShadow>& shadows);

class MvBtn : public QWidget {
  Q_OBJECT
 public:
  struct Metrics {
    qreal fontSize;
    int height;
    int padding;
  };
  struct Colors {
    QColor fill, border, text, hover;
    std::vector<MvShadow> shadows;
  };

  MvBtn(QString label, MvBtnVariant variant = MvBtnVariant::primary, MvSize size = MvSize::md,
        std::function<void()> onPressed = {}, QWidget* parent = nullptr);

  void setIcon(std::optional<int> codepoint);
  void setOnPressed(std::function<void()> fn);
  void setFullWidth(bool on);
  void setLabel(const QString& label);
  QString label() const { return label_; }
  MvBtnVariant variant() const { return variant_; }
  MvSize btnSize() const { return size_; }
  bool hovered() const { return hovered_; }
  bool focusHighlighted() const { return focusHighlight_; }
  // The colour currently painted as fill and the border width (for tests).
  QColor currentFill() const;
  qreal currentBorderWidth() const;

  static Metrics metrics(MvSize size);
  static Colors colors(MvBtnVariant variant);
  // How strongly a button without an action is drawn.
  static constexpr qreal kDisabledOpacity = 0.45;
  static MvTextStyle labelStyle(qreal fontSize, QColor color = mvColor(palette::kStrong));
  // Width a small button needs for an already translated label.
  static int measureWidth(const QString& text);
  // The size and the look of a button with an already translated label, for
  // lists that paint buttons in their rows.
  static QSize faceSize(const QString& shown, MvSize size, bool withIcon);
  static void paintFace(QPainter& p, const QRectF& rect, const QString& shown,
                        MvBtnVariant variant, MvSize size, std::optional<int> icon,
                        const QColor& fill, const QPen& border);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void pressed();

 protected:
  void paintEvent(QPaintEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  void activate();
  void syncEnabled();

  QString label_;
  MvBtnVariant variant_;
  MvSize size_;
  std::function<void()> onPressed_;
  std::optional<int> icon_;
  bool fullWidth_ = false;
  bool hovered_ = false;
  bool focusHighlight_ = false;
};

class MvSwitch : public QWidget {
  Q_OBJECT
 public:
  MvSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  // The caller owns the value: a tap only reports the wish.
  void setValue(bool value);
  bool value() const { return value_; }
  bool focusHighlighted() const { return focusHighlight_; }
  qreal knobX() const { return knobX_; }
  QSize sizeHint() const override { return {32, 18}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  void toggle();
  bool value_;
  std::function<void(bool)> onChanged_;
  bool focusHighlight_ = false;
  qreal knobX_;
  qreal trackT_;  // 0 = off colours, 1 = on colours
  QVariantAnimation* knobAnim_;
  QVariantAnimation* trackAnim_;
};

class MvInput : public QWidget {
  Q_OBJECT
 public:
  struct Options {
    QString hint{};
    bool monospace = false;
    MvSize size = MvSize::md;
    QWidget* leading = nullptr;
    QWidget* trailing = nullptr;  // kept at its own size
    bool autofocus = false;
    bool obscure = false;
    std::function<void(const QString&)> onChanged{};
    std::function<void(const QString&)> onSubmitted{};
  };
  struct Metrics {
    qreal fontSize;
    int height;
    int padding;
  };

  explicit MvInput(Options opts, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QString text() const { return field_->text(); }
  void setText(const QString& t) { field_->setText(t); }
  static Metrics metrics(MvSize size);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;

 private:
  Options opts_;
  QLineEdit* field_;
};

// A white card. Its blurred shadows are painted on the parent just before the
// parent's own paint event, so the parent must fill its background with
// autoFillBackground (not a style sheet or its own paintEvent) to keep them.
class MvCard : public QWidget {
  Q_OBJECT
 public:
  explicit MvCard(QMargins padding = QMargins(18, 18, 18, 18), qreal radius = 10,
                  QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }
  qreal radius() const { return radius_; }
  static const std::vector<MvShadow>& shadows();

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* e) override;

 private:
  void watchParent();
  qreal radius_;
  QVBoxLayout* body_;
  QPointer<QWidget> watched_;
};

class MvTag : public QWidget {
  Q_OBJECT
 public:
  MvTag(QString text, MvTagKind kind = MvTagKind::defaultKind, QWidget* parent = nullptr);
  struct Colors {
    QColor fill, border, text;
  };
  static Colors colors(MvTagKind kind);
  MvText* label() const { return label_; }
  // The tag widens to a new text; it cuts the text (with an ellipsis) only when
  // it may give way (setGivesWay) and its row runs out of room.
  void setText(const QString& text);
  void setGivesWay(bool on);
  void setKind(MvTagKind kind);
  MvTagKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void fitLabel();
  MvTagKind kind_;
  MvText* label_;
  bool givesWay_ = false;
};

class MvDot : public QWidget {
  Q_OBJECT
 public:
  MvDot(MvDotStatus status, qreal diameter, QWidget* parent = nullptr);
  void setStatus(MvDotStatus status);
  MvDotStatus status() const { return status_; }
  static QColor color(MvDotStatus status);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  MvDotStatus status_;
  qreal diameter_;
};

class MvAvatar : public QWidget {
  Q_OBJECT
 public:
  MvAvatar(QString initials, QColor color, int size, QWidget* parent = nullptr);
  void setInitials(const QString& initials);
  void setColor(const QColor& color);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString initials_;
  QColor color_;
  int size_;
};

class MvKicker : public MvText {
  Q_OBJECT
 public:
  explicit MvKicker(QString text, qreal size = 11, QWidget* parent = nullptr);
  static MvTextStyle kickerStyle(qreal size);
};

// The product mark: a square logo drawn from vectors.
class MvMark : public QWidget {
  Q_OBJECT
 public:
  explicit MvMark(int size, QWidget* parent = nullptr);
  static QPixmap pixmap(int size, qreal dpr = 1.0);
  static void paint(QPainter& p, const QRectF& rect);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int size_;
};

// An empty widget `height` px high, for a fixed gap in a column.
QWidget* mvGap(int height);

}  // namespace mirvan::kit
