#include "common/password_form_field.h"

#include <QVBoxLayout>

#include "common/action_icon.h"
#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"

namespace mirvan::kit {

PasswordFormField::PasswordFormField(bool autofocus, QWidget* parent) : QWidget(parent) {
  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(6);
  auto* label = new MvText(mvKitTr(QStringLiteral("Password")),
                           MyTheme::bodySmall().withColor(mvColor(palette::kMuted)), this);
  label->setObjectName(QStringLiteral("passwordLabel"));
  col->addWidget(label);

  auto* button = mvIconButton(
      kGlyphHidden, 18, mvColor(palette::kMuted), 28, [this] { toggleShowText(); }, &eye_);
  button->setObjectName(QStringLiteral("passwordEye"));

  MvInput::Options opts;
  opts.hint = mvKitTr(QStringLiteral("Enter your password"));
  opts.obscure = true;
  opts.autofocus = autofocus;
  opts.trailing = button;
  input_ = new MvInput(opts, this);
  // No spelling help or prediction may see a secret.
  input_->field()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                       Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  col->addWidget(input_);
  setFocusProxy(input_->field());
}

QLineEdit* PasswordFormField::controller() const { return input_->field(); }

int PasswordFormField::glyph() const { return showText_ ? kGlyphShown : kGlyphHidden; }

void PasswordFormField::toggleShowText() {
  showText_ = !showText_;
  controller()->setEchoMode(showText_ ? QLineEdit::Normal : QLineEdit::Password);
  eye_->setCodepoint(glyph());
}

}  // namespace mirvan::kit
