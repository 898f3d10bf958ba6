#include "desktop/files/file_dialogs.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <memory>

#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/mv_session_dialogs.h"
#include "models/ffi.h"
#include "models/file_model.h"
#include "models/session_services.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kWarningIcon = 0xE002;

QWidget* titleRow(const QString& title, int gap) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(gap);
  layout->addWidget(new MvIcon(kWarningIcon, 22, QColor(0xDC, 0x26, 0x26)), 0, Qt::AlignTop);
  auto* text = new MvText(title, {MvFace::inter, 16, 600, 0, 0, mvColor(0xFF171614)});
  text->setWrap(true);
  layout->addWidget(text, 1);
  return row;
}

// A question: optional bold lines above and below the body, a "for all" box
// when `forAll` is given; `buttons` maps each button to its answer.
void ask(FFI& ffi, const QString& title, int titleGap, const QString& headline,
         const QString& body, const QString& footer, bool* forAll,
         const std::vector<std::pair<QString, DialogAnswer>>& buttons,
         std::function<void(DialogAnswer)> done) {
  auto answered = std::make_shared<bool>(false);
  auto finish = [answered, done](DialogAnswer a) {
    if (*answered) return;
    *answered = true;
    if (done) done(a);
  };
  mvDialogManagerFor(ffi)->show(
      [=](const OverlayDialogManager::Close& close) -> QWidget* {
        auto* content = new QWidget;
        content->setFixedWidth(400 - 50);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(5);
        if (!headline.isEmpty()) {
          auto* bold = new MvText(headline, {MvFace::inter, 13, 700, 0, 0, mvColor(0xFF171614)});
          bold->setWrap(true);
          column->addWidget(bold);
        }
        auto* text = new MvText(body, {MvFace::inter, 13, 400, 0, 0, mvColor(0xFF171614)});
        text->setWrap(true);
        column->addWidget(text);
        if (!footer.isEmpty()) {
          auto* bold = new MvText(footer, {MvFace::inter, 13, 700, 0, 0, mvColor(0xFF171614)});
          bold->setWrap(true);
          column->addWidget(bold);
        }
        if (forAll) {
          auto* box = new QCheckBox(mvKitTr(QStringLiteral("Do this for all conflicts")));
          box->setObjectName(QStringLiteral("mvForAll"));
          box->setChecked(*forAll);
          QObject::connect(box, &QCheckBox::toggled, [forAll](bool on) { *forAll = on; });
          column->addWidget(box);
        }
        CustomAlertDialog::Options opts;
        opts.title = titleRow(title, titleGap);
        opts.content = content;
        for (const auto& [label, answer] : buttons) {
          const DialogAnswer a = answer;
          opts.actions << dialogButton(mvKitTr(label), [finish, close, a] {
            finish(a);
            close(std::nullopt);
          }, a != DialogAnswer::yes);
        }
        opts.onSubmit = [finish, close] {
          finish(DialogAnswer::yes);
          close(std::nullopt);
        };
        opts.onCancel = [finish, close] {
          finish(DialogAnswer::no);
          close(std::nullopt);
        };
        auto* dialog = new CustomAlertDialog(opts);
        dialog->setObjectName(QStringLiteral("mvFileQuestion"));
        dialog->setMinimumHeight(100);
        return dialog;
      },
      {}, [finish](OverlayDialogManager::Result) { finish(DialogAnswer::none); });
}

}  // namespace

void mvInstallFileDialogs() {
  FileDialogs& d = fileDialogs();
  if (!d.confirmOverwrite)
    d.confirmOverwrite = [](FFI& ffi, const QString& path, bool* forAll,
                            std::function<void(DialogAnswer)> done) {
      ask(ffi, mvKitTr(QStringLiteral("Overwrite")), 20,
          mvKitTr(QStringLiteral("This file exists, skip or overwrite this file?")), path, QString(),
          forAll,
          {{QStringLiteral("Cancel"), DialogAnswer::no},
           {QStringLiteral("Skip"), DialogAnswer::none},
           {QStringLiteral("OK"), DialogAnswer::yes}},
          std::move(done));
    };
  if (!d.confirmRemove)
    d.confirmRemove = [](FFI& ffi, const QString& title, const QString& content, bool* forAll,
                         std::function<void(DialogAnswer)> done) {
      ask(ffi, title, 8, QString(), content, mvKitTr(QStringLiteral("This is irreversible!")),
          forAll,
          {{QStringLiteral("Cancel"), DialogAnswer::no}, {QStringLiteral("OK"), DialogAnswer::yes}},
          std::move(done));
    };
  if (!d.tell)
    d.tell = [](FFI& ffi, const QString& title, const QString& text) {
      ask(ffi, title, 8, QString(), text, QString(), nullptr,
          {{QStringLiteral("OK"), DialogAnswer::yes}}, {});
    };
  if (!d.showWaiting)
    d.showWaiting = [](FFI& ffi, const QString& text) -> std::function<void()> {
      // Its Cancel closes this notice alone, as its end does: the manager's
      // own loading notice would close every dialog of the session.
      OverlayDialogManager* dialogs = mvDialogManagerFor(ffi);
      auto build = [&](const OverlayDialogManager::Close& close) {
        return buildLoadingDialog(text, [close] { close(std::nullopt); });
      };
      const QString tag = dialogs->show(build).tag;
      return [dialogs = QPointer<OverlayDialogManager>(dialogs), tag] {
        if (dialogs && !tag.isEmpty()) dialogs->dismissByTag(tag);
      };
    };
  if (!d.toast)
    d.toast = [](FFI&, const QString& text) {
      mvCallService(sessionServices().showToast, text, 2000);
    };
}

void mvShowNewFolderDialog(FFI& ffi, std::function<void(const QString& name)> create) {
  mvDialogManagerFor(ffi)->show([create](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("mvNewFolderName"));
    field->setPlaceholderText(mvKitTr(QStringLiteral("Please enter the folder name")));
    column->addWidget(field);
    QPointer<QLineEdit> f = field;
    auto submit = [f, create, close] {
      if (!f || f->text().isEmpty()) return;
      const QString name = f->text();
      close(true);
      if (create) create(name);
    };
    CustomAlertDialog::Options opts;
    opts.title = new MvText(mvKitTr(QStringLiteral("Create Folder")),
                            {MvFace::inter, 16, 600, 0, 0, mvColor(0xFF171614)});
    opts.content = content;
    opts.actions = {dialogButton(mvKitTr(QStringLiteral("Cancel")), [close] { close(false); }, true),
                    dialogButton(mvKitTr(QStringLiteral("OK")), submit)};
    opts.onSubmit = submit;
    opts.onCancel = [close] { close(false); };
    auto* dialog = new CustomAlertDialog(opts);
    dialog->setObjectName(QStringLiteral("mvNewFolderDialog"));
    QMetaObject::invokeMethod(field, [f] { if (f) f->setFocus(); }, Qt::QueuedConnection);
    return dialog;
  });
}

}  // namespace mirvan
