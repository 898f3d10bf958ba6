// The App's QApplication: every event is delivered with the receiver's window
// engine current, so code in widgets, timers and slots reaches its own
// window's core bridge through FRB.
#pragma once

#include <QApplication>

namespace mirvan {

class MvApplication : public QApplication {
 public:
  MvApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace mirvan
