#include "shell/window_pages.h"

#include <QLabel>
#include <QMap>
#include <QVBoxLayout>
#include <QWidget>

#include "common.h"

namespace mirvan {

namespace {

QMap<WindowKind, WindowPageFactory>& registry() {
  static QMap<WindowKind, WindowPageFactory> factories;
  return factories;
}

QWidget* placeholder(const WindowPageContext& context) {
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("mvPagePlaceholder"));
  auto* layout = new QVBoxLayout(page);
  QString text = windowKindName(context.kind);
  if (!context.peerId.isEmpty()) text += QStringLiteral("\n") + formatID(context.peerId);
  auto* label = new QLabel(text, page);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
  return page;
}

}  // namespace

QString windowKindName(WindowKind kind) {
  switch (kind) {
    case WindowKind::main:
      return QStringLiteral("Mirvan");
    case WindowKind::remoteDesktop:
      return QStringLiteral("Remote Desktop");
    case WindowKind::fileTransfer:
      return QStringLiteral("File Transfer");
    case WindowKind::portForward:
      return QStringLiteral("Port Forward");
    case WindowKind::connectionManager:
      return QStringLiteral("Connection Manager");
    case WindowKind::quick:
      return QStringLiteral("Quick Support");
  }
  return QString();
}

void registerWindowPage(WindowKind kind, WindowPageFactory factory) {
  registry().insert(kind, std::move(factory));
}

bool hasWindowPage(WindowKind kind) { return registry().contains(kind); }

QWidget* buildWindowPage(const WindowPageContext& context) {
  const WindowPageFactory factory = registry().value(context.kind);
  if (!factory) return placeholder(context);
  QWidget* page = factory(context);
  return page ? page : placeholder(context);
}

}  // namespace mirvan
