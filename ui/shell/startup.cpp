#include "shell/startup.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>

#include "common.h"

namespace mirvan {

AppRoute routeForArgs(const QStringList& args) {
  if (args.isEmpty()) return AppRoute::main;
  const QString& first = args.first();
  if (first == QLatin1String("multi_window")) return AppRoute::subWindow;
  if (first == QLatin1String("--cm")) return AppRoute::connectionManager;
  if (first == QLatin1String("--quick")) return AppRoute::quick;
  return AppRoute::main;
}

std::optional<SubWindowArgs> parseSubWindowArgs(const QStringList& args, QString* error) {
  SubWindowArgs out;
  bool ok = false;
  const int id = args.value(1).toInt(&ok);
  out.windowId = ok ? id : 0;
  const QString json = args.value(2);
  if (!json.isEmpty()) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
      if (error) *error = QStringLiteral("sub-window argument is not a JSON object: ") + json;
      return std::nullopt;
    }
    out.argument = doc.object();
  }
  const QJsonValue type = out.argument.value(QStringLiteral("type"));
  if (!type.isUndefined()) {
    const double number = type.toDouble(std::nan(""));
    if (!type.isDouble() || std::floor(number) != number || std::abs(number) > 1e15) {
      if (error) {
        *error = QStringLiteral("sub-window type is not an integer: ") +
                 QString::fromUtf8(QJsonDocument(QJsonArray{type}).toJson(QJsonDocument::Compact));
      }
      return std::nullopt;
    }
    out.type = windowTypeFromIndex(static_cast<qint64>(number));
  }
  out.peerId = out.argument.value(QStringLiteral("id")).toString();
  out.isRdp = out.argument.value(QStringLiteral("isRDP")).toBool(false);
  return out;
}

QString mvProcessLogName(AppRoute route, const QString& base) {
  switch (route) {
    case AppRoute::connectionManager:
      return base + QStringLiteral("-cm.log");
    case AppRoute::quick:
      return base + QStringLiteral("-quick.log");
    case AppRoute::main:
    case AppRoute::subWindow:
      break;
  }
  return base + QStringLiteral(".log");
}

QWidget* mvSubWindowErrorScreen(const QString& error, const QString& trace) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("mvSubWindowError"));
  page->setAutoFillBackground(true);
  QPalette palette = page->palette();
  palette.setColor(QPalette::Window, QColor(0xFF262626));
  page->setPalette(palette);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* text =
      new QLabel(mvRewriteBrandCopy(QStringLiteral("Zolta sub-window failed to start:\n\n")) +
                     error + QStringLiteral("\n\n") + trace,
                 page);
  text->setObjectName(QStringLiteral("mvSubWindowErrorText"));
  text->setTextFormat(Qt::PlainText);  // the error may hold anything
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSize(12);
  text->setFont(font);
  QPalette textPalette = text->palette();
  textPalette.setColor(QPalette::WindowText, QColor::fromRgba(0xB3FFFFFF));
  text->setPalette(textPalette);
  layout->addWidget(text);
  return page;
}

}  // namespace mirvan
