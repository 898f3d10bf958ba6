#pragma once
// The main window's root: the first-run page until it is done, then the shell of
// title bar, side bar and the page of the chosen side-bar item. A page is built
// when its item is chosen and deleted when another is. Other pages switch the
// item through the window's home key (mvHomePageOf).

#include <QObject>
#include <QPointer>
#include <functional>

#include "desktop/widgets/mv_window_chrome.h"

namespace mirvan {

class MvMainWindowShell;
class UpdaterModel;
class WindowEngine;
class UserModel;
struct MvHomeServerView;

// Builds the page of a side-bar item; items without a factory show a stand-in.
using MvNavPageFactory = std::function<QWidget*(WindowEngine*)>;

class HomePage : public QObject {
  Q_OBJECT
 public:
  // Fills `shell` (title bar and side bar are already there) and shows the
  // first-run page or the home item.
  HomePage(MvMainWindowShell& shell, WindowEngine* engine, UpdaterModel* updater);
  ~HomePage() override;

  kit::MvNavItem active() const { return active_; }
  bool onboarded() const { return onboarded_; }
  void setActiveNav(kit::MvNavItem item);
  // The first-run page's completion: stores the name, shows the shell and
  // connects to `connectTo` after the next frame.
  void finishOnboarding(const QString& machineName, const QString& connectTo);
  // The account block's texts, computed now.
  QString accountName() const;
  QString machineLabel() const;
  // Rebuilds the side bar's inputs (user, server model, relay); runs again on
  // every change of the user or the window's server model.
  void refreshSidebar();
  MvHomeServerView serverView() const;

 private:
  void showActive();
  void useSystemFrame(bool system);
  void onAccount();
  QWidget* buildPage(kit::MvNavItem item);

  QPointer<MvMainWindowShell> shell_;
  QPointer<WindowEngine> engine_;
  QPointer<UpdaterModel> updater_;
  kit::MvNavItem active_ = kit::MvNavItem::home;
  bool onboarded_ = true;
};

// The live root of the engine's main window, or nullptr (the home key).
HomePage* mvHomePageOf(WindowEngine* engine);
// setActiveNav through the home key; nothing when no root is mounted.
void mvSetActiveNav(WindowEngine* engine, kit::MvNavItem item);

// A page another feature builds for a side-bar item (the settings page, the AI
// pages); it wins over the stand-in.
void mvSetNavPageFactory(kit::MvNavItem item, MvNavPageFactory factory);
MvNavPageFactory mvNavPageFactory(kit::MvNavItem item);

}  // namespace mirvan
