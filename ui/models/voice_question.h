// The voice question of a remote-control window: while the technician holds the
// microphone button the default input records into a private WAV file; on release
// the recording goes to the active provider's speech-to-text endpoint, the question
// and the assistant's short answer land in the session chat (locally, never sent to
// the peer), and the answer is read aloud when readback is on. The recorder and the
// speech engine are one per window engine.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "common/mv_timers.h"
#include "models/ai/ai_env.h"

class QTextToSpeech;

namespace mirvan {

class MvAiStores;
class MvVoiceModule;
class MvVoiceRecorder;
class WindowEngine;

inline constexpr const char* kVoiceTtsEnabledKey = "voice-tts-enabled";
inline constexpr int kTranscriptionHeadTimeoutMs = 60'000;
// A question is at most this long: held longer, the recording stops by itself.
inline constexpr int kVoiceRecordingLimitMs = 60'000;

// Readback is on only for "Y"; a failing option store reads as off.
bool voiceTtsEnabled(MvAiEnv& env);
void setVoiceTts(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done = {});
// The speech-to-text endpoint under a provider's base URL.
QString whisperUrl(const QString& base);
// Where a provider transcribes: only OpenAI-style providers do, and only over
// TLS, since the request carries the key. None otherwise.
struct MvAiProvider;
std::optional<QString> mvTranscriptionUrl(const MvAiProvider& provider);
// The voice assistant's system prompt, brand rewritten.
QString mvVoiceSystemPromptFor();

// The microphone. start() creates `path` itself (exclusively, mode 0600) and
// answers false when it cannot record; stop() gives the finished file, or none.
class MvMicRecorder {
 public:
  virtual ~MvMicRecorder() = default;
  virtual bool start(const QString& path) = 0;
  virtual std::optional<QString> stop() = 0;
};

// The default audio input as 16-bit PCM WAV, 44.1 kHz, 2 channels, recorded by
// the voice module (models/voice_module_loader.h), which the first start() loads;
// when it cannot be loaded nothing is recorded and start() answers false.
class MvWavRecorder : public MvMicRecorder {
 public:
  // `modulePath`: the voice module to record with; empty: the App's own.
  explicit MvWavRecorder(QString modulePath = {});
  ~MvWavRecorder() override;
  bool start(const QString& path) override;
  std::optional<QString> stop() override;
  // Bytes of sound written so far in the running recording.
  qint64 recordedBytes() const;

 private:
  QString modulePath_;
  std::unique_ptr<MvVoiceRecorder> recorder_;
};

// Records and transcribes; one per window engine.
class VoiceInputService : public QObject {
  Q_OBJECT
 public:
  // `folder`: where recordings go; empty: the private folder of the system's
  // temporary directory.
  VoiceInputService(std::shared_ptr<MvAiStores> stores,
                    std::unique_ptr<MvMicRecorder> recorder = nullptr, QString folder = {},
                    QObject* parent = nullptr);
  ~VoiceInputService() override;

  // This platform asks no permission for the microphone.
  void ensureMicPermission(std::function<void(bool)> done) { done(true); }
  // Records until stopAndTranscribe, or for kVoiceRecordingLimitMs on the
  // window's clock at most: then the recorder stops, the file waits for
  // stopAndTranscribe, and limitReached is emitted.
  void startRecording();
  // The trimmed transcription, or none when nothing usable was heard; the file
  // is gone by then.
  void stopAndTranscribe(std::function<void(std::optional<QString>)> done);

  bool recording() const { return recording_; }
  std::optional<QString> currentPath() const { return path_; }
  MvMicRecorder& recorder() { return *recorder_; }
  // Recordings are named for this clock (microseconds since the epoch).
  void setClock(std::function<qint64()> micros) { micros_ = std::move(micros); }

 signals:
  void limitReached();

 private:
  void stopAtLimit();

  std::weak_ptr<MvAiStores> stores_;
  std::unique_ptr<MvMicRecorder> recorder_;
  QString folder_;
  std::function<qint64()> micros_;
  bool recording_ = false;
  std::optional<QString> path_;
  std::unique_ptr<kit::MvTimer> limit_;
};

// Reads answers aloud through the platform's speech engine, which the voice
// module makes on first use; one per window engine. Without the module nothing
// is read aloud.
class TtsService : public QObject {
  Q_OBJECT
 public:
  // `modulePath`: the voice module to speak with; empty: the App's own.
  explicit TtsService(std::shared_ptr<MvAiEnv> env, QObject* parent = nullptr,
                      QString modulePath = {});
  ~TtsService() override;

  // Nothing while readback is off; otherwise replaces any speech in progress.
  void speak(const QString& text);
  void stop();
  bool speaking() const;
  // The engine, made on first use (for tests: its state signals); none when the
  // voice module cannot be loaded.
  QTextToSpeech* engine();

 private:
  std::weak_ptr<MvAiEnv> env_;
  QString modulePath_;
  const MvVoiceModule* module_ = nullptr;
  QPointer<QObject> ttsObject_;  // the engine's lifetime
  QTextToSpeech* tts_ = nullptr;
};

// The engine's services, made on first use; nullptr without the window's AI stores.
VoiceInputService* mvVoiceInputOf(WindowEngine* engine);
TtsService* mvTtsOf(WindowEngine* engine);

// Between the microphone button and the session chat.
class VoiceChatController {
 public:
  using TextSink = std::function<void(const QString&)>;
  VoiceChatController(TextSink onUserText, TextSink onAiText, VoiceInputService* input,
                      TtsService* tts, std::shared_ptr<MvAiStores> stores);

  void onPushToTalkStart();
  // `done(true)` when a question was heard (then it and the answer are posted).
  void onPushToTalkEnd(std::function<void(bool)> done);

  VoiceInputService* input() const { return input_; }
  TtsService* tts() const { return tts_; }
  std::shared_ptr<MvAiStores> stores() const { return stores_.lock(); }

 private:
  TextSink onUserText_;
  TextSink onAiText_;
  QPointer<VoiceInputService> input_;
  QPointer<TtsService> tts_;
  std::weak_ptr<MvAiStores> stores_;
};

}  // namespace mirvan
