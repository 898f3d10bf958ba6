#include "desktop/pages/desktop_onboarding_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "desktop/pages/mirvan_home_texts.h"
#include "desktop/widgets/mv_box.h"
#include "generated/frb.h"
#include "models/home_models.h"
#include "models/window_engine.h"

namespace mirvan {

using namespace kit;

namespace {

MvTextStyle textStyle(MvFace face, qreal size, int weight = 400, QRgb color = palette::kStrong) {
  MvTextStyle s;
  s.face = face;
  s.size = size;
  s.weight = weight;
  s.color = mvColor(color);
  return s;
}

// A white box 44 high with a thin border around a borderless field.
class FieldBox : public MvBox {
 public:
  FieldBox(QLineEdit* field, QWidget* leading = nullptr)
      : MvBox(Qt::white, mvColor(palette::kBorder), 7) {
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    if (leading) row->addWidget(leading);
    field->setFrame(false);
    field->setStyleSheet("background: transparent;");
    row->addWidget(field, 1);
  }
};

QWidget* markBox() {
  auto* box = new MvBox(Qt::white, mvColor(palette::kOutlineVariant), 14);
  box->setFixedSize(64, 64);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(14, 14, 14, 14);
  l->addWidget(new MvMark(36));
  return box;
}

}  // namespace

DesktopOnboardingPage::DesktopOnboardingPage(WindowEngine* engine, Done done, QWidget* parent)
    : QWidget(parent), engine_(engine), done_(std::move(done)) {
  setObjectName("mv-first-run");
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  setPalette(pal);
  mvSwitchToRussian(engine_);
  auto* outer = new QHBoxLayout(this);
  outer->addStretch(1);
  auto* column = new QWidget;
  column->setFixedWidth(460);
  outer->addWidget(column, 0, Qt::AlignVCenter);
  outer->addStretch(1);
  auto* col = new QVBoxLayout(column);
  col->setSpacing(0);
  col->addWidget(markBox(), 0, Qt::AlignHCenter);
  col->addSpacing(20);
  auto* kicker = new MvText(mvKitTr("Welcome to Zolta · Set up & connect").toUpper(),
                            MvKicker::kickerStyle(11));
  kicker->setAlignment(Qt::AlignCenter);
  col->addWidget(kicker);
  col->addSpacing(14);
  MvTextStyle titleStyle = textStyle(MvFace::interTight, 30, 600);
  titleStyle.letterSpacing = -0.75;
  titleStyle.lineHeight = 1.1;
  auto* title = new MvText(mvKitTr("Choose a name for this machine"), titleStyle);
  title->setWrap(true);
  title->setAlignment(Qt::AlignCenter);
  col->addWidget(title);
  col->addSpacing(14);
  MvTextStyle body = textStyle(MvFace::inter, 14, 400, palette::kBody);
  body.lineHeight = 1.5;
  auto* intro = new MvText(mvKitTr("A friendly label for this machine, shown in your Zolta. Below "
                                   "is your Zolta ID — share it to let someone connect. You can "
                                   "change the name later in Settings."),
                           body);
  intro->setWrap(true);
  intro->setAlignment(Qt::AlignCenter);
  col->addWidget(intro);
  col->addSpacing(24);

  name_ = new QLineEdit;
  name_->setObjectName("mv-first-run-name");
  name_->setPlaceholderText(mvKitTr("My device"));
  name_->setFont(textStyle(MvFace::inter, 16).font());
  name_->setText(QHostInfo::localHostName());
  col->addWidget(new FieldBox(name_));
  col->addSpacing(10);

  auto* card = new MvBox(mvColor(palette::kContainer), mvColor(palette::kOutlineVariant), 10);
  auto* cc = new QVBoxLayout(card);
  cc->setContentsMargins(16, 12, 16, 12);
  cc->setSpacing(6);
  auto* idKicker = new MvText(mvKitTr("Assigned Zolta ID").toUpper(), MvKicker::kickerStyle(11));
  cc->addWidget(idKicker);
  auto* idRow = new QHBoxLayout;
  MvTextStyle idStyle = textStyle(MvFace::mono, 18);
  idStyle.letterSpacing = 0.72;
  idText_ = new MvText(QString(), idStyle);
  idText_->setObjectName("mv-first-run-id");
  idRow->addWidget(idText_, 1);
  QPointer<DesktopOnboardingPage> self(this);
  auto* copy = new MvTextButton(mvKitTr("Copy"), [self] {
    if (!self || self->id_.isEmpty()) return;
    QApplication::clipboard()->setText(self->id_);
    showToast(self, mvKitTr("Copied"));
  });
  copy->setObjectName("mv-first-run-copy");
  idRow->addWidget(copy);
  idRow->addWidget(new MvTextButton(mvKitTr("Generate new"), [self] {
    if (self) self->refreshId();
  }));
  cc->addLayout(idRow);
  col->addWidget(card);
  col->addSpacing(18);

  col->addWidget(
      new MvText(mvKitTr("Connect to a device (optional)").toUpper(), MvKicker::kickerStyle(11)));
  col->addSpacing(6);
  connectTo_ = new QLineEdit;
  connectTo_->setObjectName("mv-first-run-connect");
  connectTo_->setPlaceholderText(mvKitTr("Enter another device's Zolta ID"));
  connectTo_->setFont(textStyle(MvFace::mono, 16).font());
  col->addWidget(new FieldBox(connectTo_, new MvIcon(0xE8B6, 18, mvColor(palette::kHint))));
  // Why the typed text was not taken as the ID to connect to.
  connectError_ = new MvText(QString(), textStyle(MvFace::inter, 12));
  connectError_->setObjectName("mv-first-run-connect-error");
  connectError_->setWrap(true);
  connectError_->hide();
  col->addSpacing(6);
  col->addWidget(connectError_);
  col->addSpacing(16);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(8);
  auto* skipBtn = new MvBtn(mvKitTr("Skip"), MvBtnVariant::ghost, MvSize::md, [self] {
    if (self) self->skip();
  });
  skipBtn->setFullWidth(true);
  primary_ = new MvBtn(mvKitTr("Continue →"), MvBtnVariant::primary, MvSize::md, [self] {
    if (self) self->finish();
  });
  primary_->setObjectName("mv-first-run-primary");
  primary_->setFullWidth(true);
  footer->addWidget(skipBtn, 1);
  footer->addWidget(primary_, 1);
  col->addLayout(footer);

  connect(connectTo_, &QLineEdit::textChanged, this, [this](const QString& text) {
    primary_->setLabel(mvKitTr(text.trimmed().isEmpty() ? "Continue →" : "Connect →"));
  });
  connect(connectTo_, &QLineEdit::returnPressed, this, [this] { finish(); });
  refreshId();
}

QString DesktopOnboardingPage::shownId() const { return idText_->text(); }
QString DesktopOnboardingPage::primaryLabel() const { return primary_->label(); }
void DesktopOnboardingPage::setName(const QString& name) { name_->setText(name); }
void DesktopOnboardingPage::setConnectTo(const QString& id) { connectTo_->setText(id); }

void DesktopOnboardingPage::refreshId() {
  try {
    WindowEngine::Scope scope(engine_);
    id_ = FRB::mainGetMyId();
  } catch (const std::exception&) {
  }
  idText_->setText(id_.isEmpty() ? QStringLiteral("— — —") : formatID(id_));
}

void DesktopOnboardingPage::skip() {
  if (done_) done_(QString(), QString());
}

void DesktopOnboardingPage::finish() {
  const QString typed = connectTo_->text();
  QString id;
  if (!typed.trimmed().isEmpty()) {
    // The same rules as the home screen's connect bar: nothing that cannot be an
    // ID, and not this computer's own, is dialled.
    QString own = id_;
    own.remove(QLatin1Char(' '));
    const MvConnectInput read =
        mvReadConnectInput(typed, own, [](const QString& key) { return mvKitTr(key); });
    if (read.id.isEmpty()) {
      if (!read.offered.isEmpty()) connectTo_->setText(formatID(read.offered));
      showConnectError(read.note, read.isError);
      return;
    }
    id = read.id;
  }
  if (done_) done_(name_->text().trimmed(), id);
}

void DesktopOnboardingPage::showConnectError(const QString& text, bool isError) {
  connectError_->setText(text);
  connectError_->setColor(mvColor(isError ? palette::kError : palette::kBody));
  connectError_->show();
}

}  // namespace mirvan
