#include "modules/voice/voice_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QTextToSpeech>
#include <QtEndian>
#include <cstring>

namespace mirvan {

namespace {

constexpr int kSampleRate = 44'100;
constexpr int kChannels = 2;
constexpr int kBytesPerSample = 2;
constexpr int kWavHeaderBytes = 44;

QByteArray wavHeader(quint32 dataBytes) {
  QByteArray h(kWavHeaderBytes, '\0');
  auto put32 = [&h](int at, quint32 v) { qToLittleEndian(v, h.data() + at); };
  auto put16 = [&h](int at, quint16 v) { qToLittleEndian(v, h.data() + at); };
  std::memcpy(h.data(), "RIFF", 4);
  put32(4, 36 + dataBytes);
  std::memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, kChannels);
  put32(24, kSampleRate);
  put32(28, kSampleRate * kChannels * kBytesPerSample);
  put16(32, kChannels * kBytesPerSample);
  put16(34, kBytesPerSample * 8);
  std::memcpy(h.data() + 36, "data", 4);
  put32(40, dataBytes);
  return h;
}

// The source is read as it fills (pull mode); the header gets its sizes on stop.
class WavRecorder : public MvVoiceRecorder {
 public:
  ~WavRecorder() override {
    if (path_.isEmpty()) return;
    const QString path = path_;
    finish();
    QFile::remove(path);
  }

  bool start(const QString& path) override {
    if (file_) return false;
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    file_ = std::make_unique<QFile>();
    if (!file_->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      file_.reset();
      QFile::remove(path);
      return false;
    }
    path_ = path;
    dataBytes_ = 0;
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    bool ok = !device.isNull() && file_->write(wavHeader(0)) == kWavHeaderBytes;
    if (ok) {
      QAudioFormat format;
      format.setSampleRate(kSampleRate);
      format.setChannelCount(kChannels);
      format.setSampleFormat(QAudioFormat::Int16);
      source_ = std::make_unique<QAudioSource>(device, format);
      input_ = source_->start();
      ok = input_ && source_->error() == QAudio::NoError;
    }
    if (!ok) {
      finish();
      QFile::remove(path);
      return false;
    }
    QObject::connect(input_, &QIODevice::readyRead, input_, [this] { drain(); });
    return true;
  }

  std::optional<QString> stop() override {
    if (!file_) return std::nullopt;
    drain();
    const QString path = path_;
    const qint64 data = dataBytes_;
    bool ok =
        data > 0 && file_->seek(0) && file_->write(wavHeader(quint32(data))) == kWavHeaderBytes;
    ok = file_->flush() && ok;
    finish();
    // A recording without sound (no input device, a stream that never started) is
    // no question.
    if (!ok) {
      QFile::remove(path);
      return std::nullopt;
    }
    return path;
  }

  qint64 recordedBytes() const override { return dataBytes_; }

 private:
  void drain() {
    if (!input_ || !file_) return;
    const QByteArray bytes = input_->readAll();
    if (bytes.isEmpty()) return;
    if (file_->write(bytes) == bytes.size()) dataBytes_ += bytes.size();
  }

  void finish() {
    if (input_) input_->disconnect();
    if (source_) source_->stop();
    source_.reset();
    input_ = nullptr;
    if (file_) {
      file_->close();
      file_.reset();
    }
    path_.clear();
  }

  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> input_;
  std::unique_ptr<QFile> file_;
  QString path_;
  qint64 dataBytes_ = 0;
};

class VoiceModule final : public MvVoiceModule {
 public:
  std::unique_ptr<MvVoiceRecorder> newRecorder() const override {
    return std::make_unique<WavRecorder>();
  }

  Speech newSpeech(QObject* parent) const override {
    auto* engine = new QTextToSpeech(parent);
    return {engine, engine};
  }

  void say(QTextToSpeech* engine, const QString& text) const override { engine->say(text); }
  void stop(QTextToSpeech* engine) const override { engine->stop(); }
  bool speaking(const QTextToSpeech* engine) const override {
    return engine->state() == QTextToSpeech::Speaking;
  }

  void retire(QTextToSpeech* engine) const override {
    // The speech engine's worker crashes when the engine goes while it speaks: it
    // is stopped first and goes once it has.
    engine->setParent(nullptr);
    engine->stop();
    if (engine->state() != QTextToSpeech::Speaking) {
      engine->deleteLater();
      return;
    }
    QObject::connect(engine, &QTextToSpeech::stateChanged, engine,
                     [engine](QTextToSpeech::State state) {
                       if (state != QTextToSpeech::Speaking) engine->deleteLater();
                     });
  }
};

}  // namespace

}  // namespace mirvan

extern "C" Q_DECL_EXPORT const mirvan::MvVoiceModule* mirvan_voice_module(int version) {
  static const mirvan::VoiceModule module;
  return version == mirvan::kMvVoiceModuleVersion ? &module : nullptr;
}
