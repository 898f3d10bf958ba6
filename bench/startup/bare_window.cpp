// The reference of the start-up benchmark: the least a Qt Widgets program of
// the same Qt does to show a window of the main window's size. It says
// "painted" on stderr once its first paint has gone through, as the App does.
#include <QApplication>
#include <QPainter>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class Window : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    p.drawText(rect(), Qt::AlignCenter, QStringLiteral("Mirvan"));
    if (painted_) return;
    painted_ = true;
    QTimer::singleShot(0, [] {
      std::fputs("main window painted\n", stderr);
      std::fflush(stderr);
    });
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Window window;
  window.resize(1024, 720);
  window.show();
  return app.exec();
}
