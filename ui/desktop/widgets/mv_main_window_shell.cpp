#include "desktop/widgets/mv_main_window_shell.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common.h"
#include "common/retire_widget.h"

namespace mirvan {

namespace {

QWidget* region(const QString& name, const QString& text) {
  auto* w = new QLabel(text);
  w->setObjectName(name);
  w->setTextFormat(Qt::PlainText);
  w->setAlignment(Qt::AlignCenter);
  return w;
}

}  // namespace

MvMainWindowShell::MvMainWindowShell(const WindowPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("mvMainWindowShell"));
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  outer_->setSpacing(0);
  titleBar_ = region(QStringLiteral("mvTitleBarPlaceholder"), QStringLiteral("Mirvan"));
  titleBar_->setFixedHeight(36);
  outer_->addWidget(titleBar_);
  body_ = new QHBoxLayout;
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  sideBar_ = region(QStringLiteral("mvSideBarPlaceholder"), QString());
  sideBar_->setFixedWidth(220);
  body_->addWidget(sideBar_);
  pages_ = new QStackedWidget(this);
  pages_->setObjectName(QStringLiteral("mvPageArea"));
  body_->addWidget(pages_, 1);
  outer_->addLayout(body_, 1);
}

void MvMainWindowShell::setTitleBar(QWidget* titleBar) {
  if (!titleBar) return;
  // The layout hands back its item for the old widget; both are ours to delete.
  delete outer_->replaceWidget(titleBar_, titleBar);
  kit::mvRetireWidget(titleBar_);
  titleBar_ = titleBar;
}

void MvMainWindowShell::setSideBar(QWidget* sideBar) {
  if (!sideBar) return;
  delete body_->replaceWidget(sideBar_, sideBar);
  kit::mvRetireWidget(sideBar_);
  sideBar_ = sideBar;
}

int MvMainWindowShell::addPage(QWidget* page) { return pages_->addWidget(page); }

void MvMainWindowShell::showPage(int index) { pages_->setCurrentIndex(index); }

void MvMainWindowShell::setCurrentPage(QWidget* page) {
  while (pages_->count() > 0) {
    QWidget* old = pages_->widget(0);
    // The page may be the one whose key press or click asked for the change
    // (Enter in its field, its own button).
    pages_->removeWidget(old);
    kit::mvRetireWidget(old);
  }
  if (page) pages_->setCurrentIndex(pages_->addWidget(page));
}

void MvMainWindowShell::addPlaceholderPageIfEmpty() {
  if (pages_->count() == 0)
    addPage(region(QStringLiteral("mvHomePlaceholder"), QStringLiteral("Mirvan")));
}

}  // namespace mirvan
