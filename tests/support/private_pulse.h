// A sound server of the test's own, so recording and speech run on a machine
// without a sound card: a PulseAudio daemon on a socket in a fresh folder, with
// a 440 Hz sine wave as its default input and a sink that swallows what is
// played. While it runs, PULSE_SERVER points this process at it; it stops with
// the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace mirvan::testing {

class PrivatePulseAudio {
 public:
  PrivatePulseAudio() = default;
  ~PrivatePulseAudio();
  PrivatePulseAudio(const PrivatePulseAudio&) = delete;
  PrivatePulseAudio& operator=(const PrivatePulseAudio&) = delete;

  // Starts the daemon and waits until it serves; false (see error()) when it
  // could not. Call it before the first use of Qt's audio devices.
  bool start();
  QString error() const { return error_; }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString error_;
};

}  // namespace mirvan::testing
