// The voice module: the microphone recorder and the speech engine of the voice
// question. They need Qt's sound and speech libraries (and, through them, the
// sound server's client and its codecs), which nothing else of the App uses; the
// App loads this module with QLibrary when the voice question first needs it, so
// that its start never loads them. Only Qt is used here.
#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

class QObject;
class QTextToSpeech;

namespace mirvan {

// The default audio input as 16-bit PCM WAV, 44.1 kHz, 2 channels. start()
// creates `path` itself (exclusively, mode 0600) and answers false when it cannot
// record; stop() gives the finished file, or none. An unfinished recording is
// removed when the recorder goes.
class MvVoiceRecorder {
 public:
  virtual ~MvVoiceRecorder() = default;
  virtual bool start(const QString& path) = 0;
  virtual std::optional<QString> stop() = 0;
  // Bytes of sound written so far in the running recording.
  virtual qint64 recordedBytes() const = 0;
};

class MvVoiceModule {
 public:
  // A speech engine, as an object (for its lifetime) and as the engine.
  struct Speech {
    QObject* object = nullptr;
    QTextToSpeech* engine = nullptr;
  };

  virtual std::unique_ptr<MvVoiceRecorder> newRecorder() const = 0;
  virtual Speech newSpeech(QObject* parent) const = 0;
  virtual void say(QTextToSpeech* engine, const QString& text) const = 0;
  virtual void stop(QTextToSpeech* engine) const = 0;
  virtual bool speaking(const QTextToSpeech* engine) const = 0;
  // Takes the engine off its parent and deletes it once it has stopped speaking.
  virtual void retire(QTextToSpeech* engine) const = 0;

 protected:
  ~MvVoiceModule() = default;
};

// The module's one entry, looked up by this name. A module built from other
// sources than the App's answers nullptr for the App's version.
inline constexpr int kMvVoiceModuleVersion = 1;
inline constexpr const char* kMvVoiceModuleEntry = "mirvan_voice_module";
using MvVoiceModuleEntry = const MvVoiceModule* (*)(int version);

}  // namespace mirvan
