#pragma once
// The main window's chrome: the frameless title bar (mark, title, drag area,
// minimise / maximise / close) and the side bar (account, page navigation,
// relay footer).

#include <QKeySequence>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/theme.h"

namespace mirvan::kit {

// The desktop window facility the title bar drives.
class MvWindowControl : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual void isMaximized(std::function<void(bool)> answer) = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void minimize() = 0;
  virtual void close() = 0;
  virtual void startDragging() = 0;

 signals:
  void maximized();
  void unmaximized();
  void focused();
};

// The real facility over a top-level QWidget.
class QtWindowControl : public MvWindowControl {
  Q_OBJECT
 public:
  explicit QtWindowControl(QWidget* window);
  void isMaximized(std::function<void(bool)> answer) override;
  void maximize() override;
  void unmaximize() override;
  void minimize() override;
  void close() override;
  void startDragging() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> window_;
  bool wasMaximized_ = false;
};

class MirvanTitlebar : public QWidget {
  Q_OBJECT
 public:
  // control: the window facility; token: reads main_get_access_token (throws
  // on failure); refreshUser: re-reads the signed-in user (not awaited).
  MirvanTitlebar(QString title, MvWindowControl* control, std::function<QString()> token,
                 std::function<void()> refreshUser, QWidget* parent = nullptr);
  bool maximized() const { return maximized_; }
  int middleIcon() const;
  QWidget* dragArea() const { return dragArea_; }
  QWidget* button(int index) const;

 protected:
  void paintEvent(QPaintEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString readToken() const;
  void refreshMaximized();
  void toggleMaximize();
  void onFocus();

  QPointer<MvWindowControl> control_;
  std::function<QString()> token_;
  std::function<void()> refreshUser_;
  bool maximized_ = false;
  QString lastToken_;
  QWidget* dragArea_;
  QList<QWidget*> buttons_;
  QPoint dragPressAt_;
  bool dragPressed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum class MvNavItem { home, addressBook, fleet, session, files, ai, account, settings };

struct MvNavRow {
  MvNavItem item;
  int icon;
  QString label;  // translation key
  QKeySequence shortcut;  // the platform's command key (Control off macOS) with a key
  QString keyHint;        // the shortcut as the row shows it: the modifier's symbol and key
};
const QList<MvNavRow>& mvNavRows();

// A shortcut with the command modifier as a side-bar hint: "⌘1" on macOS, where
// the command key is ⌘, and "⌃1" elsewhere, where it is Control.
QString mvShortcutHint(const QKeySequence& shortcut);

class MirvanSidebar : public QWidget {
  Q_OBJECT
 public:
  struct Props {
    MvNavItem active = MvNavItem::home;
    QString accountName{};
    QString machineLabel{};
    // The machine's own ID, shown after the label; the label gives way first when
    // the line is too long, so that the ID stays whole.
    QString machineId{};
    QString initials{};
    QString relayHost{};
    bool connected = false;
    std::function<void(MvNavItem)> onSelect{};
    std::function<void()> onAccount{};
  };
  explicit MirvanSidebar(Props props, QWidget* parent = nullptr);
  void setProps(Props props);
  const Props& props() const { return props_; }
  QSize sizeHint() const override { return {220, 600}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void rebuild();
  Props props_;
  QWidget* body_ = nullptr;
};

}  // namespace mirvan::kit
