#include "models/voice_question.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAudioFormat>
#include <QAudioSource>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaDevices>
#include <QTextToSpeech>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

#include "common.h"
#include "common/kit_text.h"
#include "common/log_files.h"
#include "models/ai/ai_catalogue.h"
#include "models/ai/ai_complete.h"
#include "models/ai/ai_http.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/option_ledger.h"
#include "models/window_engine.h"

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
  memcpy(h.data(), "RIFF", 4);
  put32(4, 36 + dataBytes);
  memcpy(h.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);  // PCM
  put16(22, kChannels);
  put32(24, kSampleRate);
  put32(28, kSampleRate * kChannels * kBytesPerSample);
  put16(32, kChannels * kBytesPerSample);
  put16(34, kBytesPerSample * 8);
  memcpy(h.data() + 36, "data", 4);
  put32(40, dataBytes);
  return h;
}

// The recording's bytes, read without following a link; none when it is no
// regular file of ours.
std::optional<QByteArray> readOwnFile(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  return f.readAll();
}

QByteArray multipartBody(const QByteArray& boundary, const QString& fileName,
                         const QByteArray& audio) {
  QByteArray b;
  b += "--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; name=\"model\"\r\n\r\n";
  b += "whisper-1\r\n";
  b += "--" + boundary + "\r\n";
  b += "Content-Disposition: form-data; name=\"file\"; filename=\"" + fileName.toUtf8() + "\"\r\n";
  b += "Content-Type: application/octet-stream\r\n\r\n";
  b += audio;
  b += "\r\n--" + boundary + "--\r\n";
  return b;
}

std::optional<QString> transcriptionOf(const MvHttpReply& reply) {
  if (reply.status != 200) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue text = doc.object().value(QStringLiteral("text"));
  if (!text.isString()) return std::nullopt;
  const QString trimmed = text.toString().trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

}  // namespace

bool voiceTtsEnabled(MvAiEnv& env) {
  try {
    return env.ledger().read(env, QString::fromLatin1(kVoiceTtsEnabledKey)) == QLatin1String("Y");
  } catch (...) {
    return false;
  }
}

void setVoiceTts(const std::shared_ptr<MvAiEnv>& env, bool on, MvAiEnv::Done done) {
  env->ledger().write(env, QString::fromLatin1(kVoiceTtsEnabledKey),
                      on ? QStringLiteral("Y") : QString(),
                      done ? std::move(done) : [](const QString&) {});
}

QString whisperUrl(const QString& base) {
  QString b = base;
  if (b.endsWith(QLatin1Char('/'))) b.chop(1);
  return b + QStringLiteral("/audio/transcriptions");
}

std::optional<QString> mvTranscriptionUrl(const MvAiProvider& provider) {
  if (provider.transport != MvAiTransport::openaiCompat) return std::nullopt;
  const QString url = whisperUrl(provider.baseUrl);
  if (QUrl(url).scheme() != QLatin1String("https")) return std::nullopt;
  return url;
}

QString mvVoiceSystemPromptFor() {
  return mvRewriteBrandCopy(QStringLiteral(
      "You are Zolta AI, a helpful remote-desktop support assistant. The technician is speaking "
      "to you during an active remote-desktop session. Respond concisely — 1-3 sentences. Focus "
      "on practical IT-support advice. Do not use markdown formatting in your reply."));
}

// ---- Recorder ---------------------------------------------------------------------

MvWavRecorder::MvWavRecorder() = default;

MvWavRecorder::~MvWavRecorder() {
  if (!path_.isEmpty()) {
    const QString path = path_;
    finish();
    QFile::remove(path);
  }
}

bool MvWavRecorder::start(const QString& path) {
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

void MvWavRecorder::drain() {
  if (!input_ || !file_) return;
  const QByteArray bytes = input_->readAll();
  if (bytes.isEmpty()) return;
  if (file_->write(bytes) == bytes.size()) dataBytes_ += bytes.size();
}

void MvWavRecorder::finish() {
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

std::optional<QString> MvWavRecorder::stop() {
  if (!file_) return std::nullopt;
  drain();
  const QString path = path_;
  const qint64 data = dataBytes_;
  bool ok = data > 0 && file_->seek(0) && file_->write(wavHeader(quint32(data))) == kWavHeaderBytes;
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

// ---- VoiceInputService ------------------------------------------------------------

VoiceInputService::VoiceInputService(std::shared_ptr<MvAiStores> stores,
                                     std::unique_ptr<MvMicRecorder> recorder, QString folder,
                                     QObject* parent)
    : QObject(parent),
      stores_(stores),
      recorder_(recorder ? std::move(recorder) : std::make_unique<MvWavRecorder>()),
      folder_(folder.isEmpty() ? mvPrivateLogDir(QDir::tempPath()) : std::move(folder)),
      micros_([] { return QDateTime::currentMSecsSinceEpoch() * 1000; }) {}

VoiceInputService::~VoiceInputService() {
  // A window closed mid-recording leaves no recording behind.
  const std::optional<QString> given = recorder_->stop();
  if (given) QFile::remove(*given);
  if (path_) QFile::remove(*path_);
}

void VoiceInputService::startRecording() {
  QPointer<VoiceInputService> self(this);
  ensureMicPermission([self](bool granted) {
    if (!self || !granted || self->recording_) return;
    if (self->folder_.isEmpty()) return;
    const QString path =
        self->folder_ + QStringLiteral("/zolta_voice_%1.wav").arg(self->micros_());
    self->path_ = path;
    if (!self->recorder_->start(path)) {
      self->path_.reset();
      self->recording_ = false;
      return;
    }
    self->recording_ = true;
  });
}

void VoiceInputService::stopAndTranscribe(std::function<void(std::optional<QString>)> done) {
  const std::optional<QString> taken = std::move(path_);
  path_.reset();
  const std::optional<QString> given = recorder_->stop();
  recording_ = false;
  const QString file = given ? *given : taken.value_or(QString());
  if (file.isEmpty()) return done(std::nullopt);
  // The audio is taken into memory and the file removed at once, so no way out
  // of the request below can leave it behind.
  const std::optional<QByteArray> audio = readOwnFile(file);
  QFile::remove(file);
  if (!audio) return done(std::nullopt);

  std::shared_ptr<MvAiStores> stores = stores_.lock();
  if (!stores) return done(std::nullopt);
  const MvAiProvider* provider = nullptr;
  QString key;
  try {
    MvAiProviderStore& providers = stores->providers();
    if (aiTriageGateReason(providers)) return done(std::nullopt);
    provider = mvProviderById(providers.activeProvider());
    if (!provider) return done(std::nullopt);
    key = providers.getKey(provider->id).value_or(QString());
  } catch (...) {
    return done(std::nullopt);
  }
  const std::optional<QString> url = mvTranscriptionUrl(*provider);
  if (!url || key.isEmpty()) return done(std::nullopt);

  const QByteArray boundary = "mirvan-" + QUuid::createUuid().toByteArray(QUuid::Id128);
  MvHttpRequest r;
  r.method = "POST";
  r.url = *url;
  r.headers = {{"authorization", "Bearer " + key.toUtf8()},
               {"content-type", "multipart/form-data; boundary=" + boundary}};
  r.body = multipartBody(boundary, QFileInfo(file).fileName(), *audio);
  r.timeoutMs = kTranscriptionHeadTimeoutMs;
  r.timeoutEndsAtHead = true;
  mvAiHttp(stores->env(), r,
           [done](const MvHttpReply& reply) { done(transcriptionOf(reply)); });
}

// ---- TtsService -------------------------------------------------------------------

TtsService::TtsService(std::shared_ptr<MvAiEnv> env, QObject* parent)
    : QObject(parent), env_(env) {}

TtsService::~TtsService() {
  if (!tts_) return;
  // The speech engine's worker crashes when the engine goes while it speaks: it
  // is stopped first and goes once it has.
  QTextToSpeech* engine = tts_;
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

QTextToSpeech* TtsService::engine() {
  if (!tts_) tts_ = new QTextToSpeech(this);
  return tts_;
}

void TtsService::speak(const QString& text) {
  std::shared_ptr<MvAiEnv> env = env_.lock();
  if (!env || !voiceTtsEnabled(*env)) return;
  QTextToSpeech* e = engine();
  e->stop();
  e->say(text);
}

void TtsService::stop() {
  if (tts_) tts_->stop();
}

bool TtsService::speaking() const { return tts_ && tts_->state() == QTextToSpeech::Speaking; }

VoiceInputService* mvVoiceInputOf(WindowEngine* engine) {
  if (!engine) return nullptr;
  if (auto* s = engine->services().get<VoiceInputService>()) return s;
  std::shared_ptr<MvAiStores> stores = mvShareAiStores(engine);
  if (!stores) return nullptr;
  return engine->services().put(std::make_shared<VoiceInputService>(stores));
}

TtsService* mvTtsOf(WindowEngine* engine) {
  if (!engine) return nullptr;
  if (auto* s = engine->services().get<TtsService>()) return s;
  std::shared_ptr<MvAiStores> stores = mvShareAiStores(engine);
  if (!stores) return nullptr;
  return engine->services().put(std::make_shared<TtsService>(stores->sharedEnv()));
}

// ---- VoiceChatController ----------------------------------------------------------

VoiceChatController::VoiceChatController(TextSink onUserText, TextSink onAiText,
                                         VoiceInputService* input, TtsService* tts,
                                         std::shared_ptr<MvAiStores> stores)
    : onUserText_(std::move(onUserText)),
      onAiText_(std::move(onAiText)),
      input_(input),
      tts_(tts),
      stores_(stores) {}

void VoiceChatController::onPushToTalkStart() {
  if (input_) input_->startRecording();
}

void VoiceChatController::onPushToTalkEnd(std::function<void(bool)> done) {
  if (!input_) return done(false);
  TextSink onUser = onUserText_;
  TextSink onAi = onAiText_;
  QPointer<TtsService> tts = tts_;
  std::weak_ptr<MvAiStores> weak = stores_;
  input_->stopAndTranscribe([onUser, onAi, tts, weak, done](std::optional<QString> text) {
    if (!text || text->trimmed().isEmpty()) return done(false);
    onUser(*text);
    // The question is heard; the button waits for the answer before it says so.
    auto unavailable = [onAi, done] {
      onAi(kit::mvKitTr(QStringLiteral("AI unavailable")));
      done(true);
    };
    std::shared_ptr<MvAiStores> stores = weak.lock();
    if (!stores) return unavailable();
    const QString question = *text;
    mvCountAi(*stores, QStringLiteral("voice"), [&](std::function<void(bool)> ended) {
      mvAiCompleteOnce(*stores, mvVoiceSystemPromptFor(), question,
                       [ended, onAi, tts, unavailable, done](const MvAiOutcome& o) {
                         ended(o.ok());
                         if (!o.ok()) return unavailable();
                         onAi(o.text);
                         if (tts) tts->speak(o.text);
                         done(true);
                       });
    });
  });
}

}  // namespace mirvan
