// The main window's frame of regions: a title bar across the top, a side bar on
// the left and the page area. The title bar, side bar and pages are filled by the
// main window's features through the chrome hooks; until they are, each region
// shows a plain placeholder.
#pragma once

#include <QWidget>

#include "models/window_page_context.h"

class QHBoxLayout;
class QStackedWidget;
class QVBoxLayout;

namespace mirvan {

class MvMainWindowShell : public QWidget {
  Q_OBJECT
 public:
  explicit MvMainWindowShell(const WindowPageContext& context, QWidget* parent = nullptr);

  // Each replaces the region's current widget (which is hidden at once and deleted
  // on the next turn).
  void setTitleBar(QWidget* titleBar);
  void setSideBar(QWidget* sideBar);
  // Adds a page to the page area and returns its index.
  int addPage(QWidget* page);
  void showPage(int index);
  // Shows `page` as the only page: every page shown before is hidden at once and
  // deleted on the next turn of the event loop.
  void setCurrentPage(QWidget* page);
  // A plain home page when no feature has added a page.
  void addPlaceholderPageIfEmpty();
  QWidget* titleBar() const { return titleBar_; }
  QWidget* sideBar() const { return sideBar_; }
  QStackedWidget* pages() const { return pages_; }
  const WindowPageContext& context() const { return context_; }

 private:
  WindowPageContext context_;
  QVBoxLayout* outer_;
  QHBoxLayout* body_;
  QWidget* titleBar_;
  QWidget* sideBar_;
  QStackedWidget* pages_;
};

}  // namespace mirvan
