// The title bar drawn around a file-transfer or port-forward page (the window
// has no system title bar): title, drag area, minimise, maximise and close, and
// Ctrl+W or Ctrl+F4 closing the window from anywhere in it.
#pragma once

#include <QWidget>
#include <functional>

namespace mirvan {

// True for W or F4 with a Control key held.
bool mvIsCloseWindowChord(int key, bool controlHeld);
// Whether the keyboard's Control key is held; on macOS Qt reports it as Meta
// (and the Command key as Control).
bool mvControlHeld(Qt::KeyboardModifiers modifiers);

class MvFileWindowFrame : public QWidget {
  Q_OBJECT
 public:
  struct Actions {
    std::function<void()> startDrag;
    std::function<void()> minimize;
    std::function<void()> toggleMaximize;
    std::function<void()> close;
  };
  // `titleKey` names the window's kind in its title: "File transfer", or the
  // port-forward window's.
  MvFileWindowFrame(QString peerId, Actions actions, QWidget* child, QWidget* parent = nullptr,
                    QString titleKey = QStringLiteral("File transfer"));
  ~MvFileWindowFrame() override;

  QString title() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString peerId_;
  QString titleKey_;
  Actions actions_;
};

}  // namespace mirvan
