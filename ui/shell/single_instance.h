// One main window per configuration. A second App started on the same
// configuration would find the first one's AI broker port and agent daemon port
// taken and put a second main window exactly over the first; instead it hands its
// arguments to the running App, which brings its main window forward (and opens a
// "--connect" peer), and ends.
//
//   MvSingleInstance instance(mvSingleInstanceKey(configDir));
//   if (instance.handedOver(args)) return 0;  // the running App took over
//   QObject::connect(&instance, &MvSingleInstance::activated, ...);
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace mirvan {

// The socket the Apps of one configuration folder meet at: in that folder, or in
// the user's runtime folder when that path is too long for a socket; empty when
// there is neither (the App then runs on its own).
QString mvSingleInstanceKey(const QString& configDir);

class MvSingleInstance : public QObject {
  Q_OBJECT
 public:
  // How long a second App waits for the running one to take its arguments.
  static constexpr int kHandOverMs = 3000;
  // The most a running App reads from a second one.
  static constexpr int kMostArgumentBytes = 16 * 1024;
  static constexpr int kMostArguments = 32;

  explicit MvSingleInstance(QString key, QObject* parent = nullptr);
  ~MvSingleInstance() override;

  // True when another App of this configuration runs and took `args`: this one
  // should end. Otherwise this App is the one that runs and listens from now on.
  bool handedOver(const QStringList& args);

 signals:
  // A second App was started with these arguments.
  void activated(const QStringList& args);

 private:
  void listen();
  void readFrom(QLocalSocket* socket);

  QString key_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace mirvan
