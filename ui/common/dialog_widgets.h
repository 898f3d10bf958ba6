#pragma once
// Message boxes and the small buttons used inside dialogs.

#include <QString>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/mv_hover_tap_area.h"
#include "common/overlay_dialog_manager.h"

namespace mirvan::kit {

// A flat text button: minimum height 36, padding 16 x 10 (msgBoxButton
// uses 20 x 10), corner radius 2, no border. The label is shown as given.
class MvTextButton : public MvHoverTapArea {
  Q_OBJECT
 public:
  MvTextButton(QString label, std::function<void()> onPressed, QMargins padding = {16, 10, 16, 10},
               int minHeight = 36, QWidget* parent = nullptr);
  QString label() const { return label_; }
  void click();
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void focusInEvent(QFocusEvent*) override;
  void focusOutEvent(QFocusEvent*) override;

 private:
  QString label_;
  QMargins padding_;
  int minHeight_;
  bool keyboardFocus_ = false;
};

// A rotating arc (indeterminate progress).
class MvSpinner : public QWidget {
  Q_OBJECT
 public:
  explicit MvSpinner(int size = 36, QWidget* parent = nullptr);
  void setColor(const QColor& color);
  void setStroke(qreal width);

 protected:
  void paintEvent(QPaintEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void timerEvent(QTimerEvent*) override;

 private:
  int angle_ = 0;
  int timer_ = 0;
  QColor color_;
  qreal stroke_ = 4;
};

QWidget* msgBoxButton(const QString& text, std::function<void()> action);
QWidget* dialogButton(const QString& text, std::function<void()> action, bool isOutline = false);
// A radio row: translated title, the radio on the trailing side.
QWidget* getRadio(const QString& title, const QVariant& value, const QVariant& groupValue,
                  std::function<void(const QVariant&)> onChanged,
                  QMargins contentPadding = {16, 0, 16, 0});

// The content of the loading dialog (spinner, text, Cancel).
QWidget* buildLoadingDialog(const QString& text, std::function<void()> cancel);

struct MsgBoxOptions {
  std::optional<bool> hasCancel;
  std::function<void()> onCancel;
  QString tag;
};

// The session prompt: buttons by type (see the table in msg_box.cpp).
// title and text are translation keys; text is shown as plain text.
void msgBox(const QString& type, const QString& title, const QString& text, const QString& link,
            OverlayDialogManager& dialogManager, MsgBoxOptions opts = {});
// The buttons msgBox would show for a type, left to right.
QStringList msgBoxButtonLabels(const QString& type, const QString& link,
                               std::optional<bool> hasCancel);
bool msgBoxDefaultHasCancel(const QString& type);

// A message box with a caller-built content and buttons; Escape closes it.
void msgBoxCommon(OverlayDialogManager& dialogManager, const QString& title, QWidget* content,
                  const QList<QWidget*>& buttons);

// Whether a message-box link may be opened (http and https only).
bool mvIsOpenableLink(const QString& link);

}  // namespace mirvan::kit
