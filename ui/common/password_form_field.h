// The password input of forms: a labelled field whose text is hidden until
// the eye button at its end shows it. Submitting belongs to the enclosing
// dialog; the field only holds the text.
#pragma once

#include <QLineEdit>
#include <QWidget>

namespace mirvan::kit {

class MvInput;
class MvIcon;

class PasswordFormField : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kGlyphShown = 59069;
  static constexpr int kGlyphHidden = 59070;

  explicit PasswordFormField(bool autofocus = false, QWidget* parent = nullptr);

  // The typed text lives here; the field's user reads it.
  QLineEdit* controller() const;
  QString text() const { return controller()->text(); }
  bool showText() const { return showText_; }
  // What the eye button does.
  void toggleShowText();
  int glyph() const;

 private:
  bool showText_ = false;
  MvInput* input_;
  MvIcon* eye_;
};

}  // namespace mirvan::kit
