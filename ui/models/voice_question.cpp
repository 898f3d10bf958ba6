#include "models/voice_question.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

#include "common.h"
#include "common/kit_text.h"
#include "common/log_files.h"
#include "models/ai/ai_catalogue.h"
#include "models/ai/ai_complete.h"
#include "models/ai/ai_http.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/ai/option_ledger.h"
#include "models/voice_module_loader.h"
#include "models/window_engine.h"
#include "modules/voice/voice_module.h"

namespace mirvan {

namespace {

// The transcription request's multipart body with the recording read from
// disk straight into it, so that the audio is in memory once; none when the
// file is no regular file of ours (a link is not followed) or cannot be read.
std::optional<QByteArray> multipartBody(const QByteArray& boundary, const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QFile f;
  if (!f.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return std::nullopt;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) return std::nullopt;
  QByteArray head;
  head += "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"model\"\r\n\r\n";
  head += "whisper-1\r\n";
  head += "--" + boundary + "\r\n";
  head += "Content-Disposition: form-data; name=\"file\"; filename=\"" +
          QFileInfo(path).fileName().toUtf8() + "\"\r\n";
  head += "Content-Type: application/octet-stream\r\n\r\n";
  const QByteArray tail = "\r\n--" + boundary + "--\r\n";
  const qint64 size = st.st_size;
  QByteArray body;
  body.reserve(head.size() + size + tail.size());
  body += head;
  body.resize(head.size() + size);
  const qint64 got = f.read(body.data() + head.size(), size);
  if (got < 0) return std::nullopt;
  body.resize(head.size() + got);
  body += tail;
  return body;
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

MvWavRecorder::MvWavRecorder(QString modulePath) : modulePath_(std::move(modulePath)) {}

MvWavRecorder::~MvWavRecorder() = default;

bool MvWavRecorder::start(const QString& path) {
  if (!recorder_) {
    const MvVoiceModule* module = mvVoiceModule(modulePath_);
    if (!module) return false;
    recorder_ = module->newRecorder();
  }
  return recorder_->start(path);
}

std::optional<QString> MvWavRecorder::stop() {
  return recorder_ ? recorder_->stop() : std::nullopt;
}

qint64 MvWavRecorder::recordedBytes() const { return recorder_ ? recorder_->recordedBytes() : 0; }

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
    std::shared_ptr<MvAiStores> stores = self->stores_.lock();
    kit::TimerSource& timers = stores ? stores->env().timers() : kit::TimerSource::system();
    self->limit_ = timers.singleShot(kVoiceRecordingLimitMs, [self] {
      if (self) self->stopAtLimit();
    });
  });
}

void VoiceInputService::stopAtLimit() {
  if (!recording_) return;
  // The file stays for stopAndTranscribe, which finds the recorder stopped.
  if (const std::optional<QString> given = recorder_->stop()) path_ = given;
  recording_ = false;
  emit limitReached();
}

void VoiceInputService::stopAndTranscribe(std::function<void(std::optional<QString>)> done) {
  limit_.reset();
  const std::optional<QString> taken = std::move(path_);
  path_.reset();
  const std::optional<QString> given = recorder_->stop();
  recording_ = false;
  const QString file = given ? *given : taken.value_or(QString());
  if (file.isEmpty()) return done(std::nullopt);
  // The request is made from the file and the file removed at once, so no way
  // out of the request below can leave it behind.
  const QByteArray boundary = "mirvan-" + QUuid::createUuid().toByteArray(QUuid::Id128);
  std::optional<QByteArray> body = multipartBody(boundary, file);
  QFile::remove(file);
  if (!body) return done(std::nullopt);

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

  MvHttpRequest r;
  r.method = "POST";
  r.url = *url;
  r.headers = {{"authorization", "Bearer " + key.toUtf8()},
               {"content-type", "multipart/form-data; boundary=" + boundary}};
  r.body = std::move(*body);
  body.reset();
  r.timeoutMs = kTranscriptionHeadTimeoutMs;
  r.timeoutEndsAtHead = true;
  mvAiHttp(stores->env(), r,
           [done](const MvHttpReply& reply) { done(transcriptionOf(reply)); });
}

// ---- TtsService -------------------------------------------------------------------

TtsService::TtsService(std::shared_ptr<MvAiEnv> env, QObject* parent, QString modulePath)
    : QObject(parent), env_(env), modulePath_(std::move(modulePath)) {}

TtsService::~TtsService() {
  if (ttsObject_) module_->retire(tts_);
}

QTextToSpeech* TtsService::engine() {
  if (ttsObject_) return tts_;
  if (!module_) module_ = mvVoiceModule(modulePath_);
  if (!module_) return nullptr;
  const MvVoiceModule::Speech speech = module_->newSpeech(this);
  ttsObject_ = speech.object;
  tts_ = speech.engine;
  return tts_;
}

void TtsService::speak(const QString& text) {
  std::shared_ptr<MvAiEnv> env = env_.lock();
  if (!env || !voiceTtsEnabled(*env)) return;
  QTextToSpeech* e = engine();
  if (!e) return;
  module_->stop(e);
  module_->say(e, text);
}

void TtsService::stop() {
  if (ttsObject_) module_->stop(tts_);
}

bool TtsService::speaking() const { return ttsObject_ && module_->speaking(tts_); }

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
