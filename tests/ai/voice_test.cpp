// The voice question: the push-to-talk button over a private sound server (a sine
// wave as the microphone, a null sink for speech), the recording, the transcription
// request to a TLS stand-in provider, the answer through the assistant, the chat
// lines and readback; the cases that hear nothing; the gate; the recording file.
// Runs under scripts/with-keyring: provider keys live in a private Secret Service.
#include <sys/stat.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QTextToSpeech>
#include <QtEndian>
#include <QtTest>

#include "ai_fakes.h"
#if defined(__has_include)
#if __has_include(<sanitizer/allocator_interface.h>)
#include <sanitizer/allocator_interface.h>
#endif
#endif
#include "client/cloud_client.h"
#include "common/secure_store.h"
#include "desktop/widgets/voice_mic_button.h"
#include "fake_cloud_server.h"
#include "held_keychain.h"
#include "models/ai/ai_catalogue.h"
#include "models/ai/ai_stores.h"
#include "models/voice_module_loader.h"
#include "models/voice_question.h"
#include "private_pulse.h"
#include "pump_until.h"
#include "test_main.h"
#include "tls_stand_in.h"

using namespace mirvan;
using mirvan::testing::FakeAiEnv;
using mirvan::testing::FakeCloudServer;
using mirvan::testing::FakeOptions;
using mirvan::testing::FakeRoute;
using mirvan::testing::HeldKeychain;
using mirvan::testing::pumpUntil;
using MicState = VoiceMicButton::MicState;

namespace {

const QByteArray kTranscribe = "/api.openai.com/v1/audio/transcriptions";
const QByteArray kChat = "/api.openai.com/v1/chat/completions";
constexpr qint64 kMicros = 1700000000123456;
const QString kKeychainService = QStringLiteral("MirvanVoiceTest");

// Writes (or, with the empty value, removes) a secret in the system's keychain, as
// another window of the App would.
bool keychainPut(const QString& key, const QString& value) {
  MvSecureStore other(mvSystemKeychain(kKeychainService), {});
  other.markReady();
  std::optional<bool> stored;
  QString error;
  other.set(key, value, [&](bool ok, const QString& e) {
    stored = ok;
    error = e;
  });
  if (!pumpUntil([&] { return stored.has_value(); }, 20000) || !*stored) {
    qWarning("keychain refused %s: %s", qPrintable(key), qPrintable(error));
    return false;
  }
  return true;
}

FakeRoute jsonAnswer(int status, const QByteArray& body) {
  FakeRoute r;
  r.status = status;
  r.body = body;
  return r;
}

QByteArray voiceChatAnswer(const QString& text) {
  return QJsonDocument(
             QJsonObject{
                 {"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", text}}}}}},
                 {"usage", QJsonObject{{"prompt_tokens", 10}, {"completion_tokens", 5}}}})
      .toJson(QJsonDocument::Compact);
}

// Stands in for the microphone where the sound itself does not matter: a short
// WAV file at the path, as the real recorder leaves one (or a long one).
class FileRecorder : public MvMicRecorder {
 public:
  bool start(const QString& path) override {
    if (failStart) return false;
    QFile f(path);
    if (!f.open(QIODevice::NewOnly | QIODevice::WriteOnly)) return false;
    f.write("RIFF....WAVEfmt sound");
    if (soundBytes > 0) f.write(sound());
    path_ = path;
    return true;
  }
  // What a recording of `soundBytes` holds after its first bytes.
  QByteArray sound() const {
    QByteArray b(soundBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < b.size(); ++i) b[i] = char(i * 7 % 251);
    return b;
  }
  qsizetype soundBytes = 0;
  std::optional<QString> stop() override {
    std::optional<QString> p;
    if (!path_.isEmpty()) p = path_;
    path_.clear();
    return p;
  }
  bool failStart = false;

 private:
  QString path_;
};

// One window's voice question against the stand-in provider.
struct VoiceFixture {
  FakeCloudServer server;
  std::shared_ptr<FakeOptions> options = std::make_shared<FakeOptions>();
  MvOptionLedger ledger;
  std::shared_ptr<FakeAiEnv> env = std::make_shared<FakeAiEnv>(options, &ledger);
  std::shared_ptr<MvAiStores> stores = MvAiStores::create(env);
  QTemporaryDir folder;
  std::unique_ptr<VoiceInputService> input;
  std::unique_ptr<TtsService> tts;
  QStringList userLines, aiLines;
  std::unique_ptr<VoiceMicButton> button;
  QString keyName;
  std::unique_ptr<MvSecureStore> keychain;

  explicit VoiceFixture(mirvan::testing::TestCa& ca,
                        std::unique_ptr<MvMicRecorder> recorder = nullptr,
                        const QString& provider = "openai") {
    mirvan::testing::serveOverTls(server, ca, *env);
    options->local["mirvan-ai-active-provider"] = provider;
    // The key reaches the window as it does in the App: in the system's keychain,
    // read by the window's own store when it starts.
    keyName = "mirvan-ai-key-" + provider;
    keychainPut(keyName, "sk-voice");
    keychain =
        std::make_unique<MvSecureStore>(mvSystemKeychain(kKeychainService), LegacySecretCopies{});
    keychain->migrateAll();
    if (!pumpUntil([&] { return keychain->isReady(); }, 20000)) qWarning("keychain not read");
    env->keychain = keychain.get();
    input = std::make_unique<VoiceInputService>(
        stores, recorder ? std::move(recorder) : std::make_unique<FileRecorder>(),
        folder.path());
    input->setClock([] { return kMicros; });
    tts = std::make_unique<TtsService>(env);
  }
  ~VoiceFixture() { keychainPut(keyName, {}); }

  // Changes the provider key through the window's store (the empty value removes it).
  bool setKey(const QString& value) {
    std::optional<QString> error;
    env->setSecret(keyName, value, [&](const QString& e) { error = e; });
    return pumpUntil([&] { return error.has_value(); }, 20000) && error->isEmpty();
  }

  void makeButton() {
    auto controller = std::make_shared<VoiceChatController>(
        [this](const QString& t) { userLines << t; }, [this](const QString& t) { aiLines << t; },
        input.get(), tts.get(), stores);
    button = std::make_unique<VoiceMicButton>(controller, &env->clock);
  }
  // Press and release; the state the button settles in.
  MicState ask() {
    if (!button) makeButton();
    button->press();
    button->release();
    pumpUntil([&] { return button->state() != MicState::transcribing; }, 10000);
    return button->state();
  }
  // A press and release of the microphone and a tap on the speaker, on a button that
  // must ignore them: nothing recorded, no state, no option written.
  bool pointerChangesNothing() {
    QTest::mousePress(button->micButton(), Qt::LeftButton);
    const bool still = button->state() == MicState::idle && !input->recording();
    QTest::mouseRelease(button->micButton(), Qt::LeftButton);
    QTest::mouseClick(button->speakerToggle(), Qt::LeftButton);
    return still && options->writes == 0;
  }
  QStringList files() const { return QDir(folder.path()).entryList(QDir::Files | QDir::System); }
  int requests(const QByteArray& path) const {
    int n = 0;
    for (const auto& r : server.requests()) n += r.path == path;
    return n;
  }
};

// The WAV inside a multipart body, and its loudest sample.
struct Wav {
  int channels = 0;
  int rate = 0;
  int bits = 0;
  quint32 dataBytes = 0;
  int peak = 0;
};
std::optional<Wav> wavIn(const QByteArray& body) {
  const int at = body.indexOf("RIFF");
  if (at < 0 || body.size() < at + 44 || body.mid(at + 8, 4) != "WAVE") return std::nullopt;
  const char* h = body.constData() + at;
  Wav w;
  w.channels = qFromLittleEndian<quint16>(h + 22);
  w.rate = qFromLittleEndian<quint32>(h + 24);
  w.bits = qFromLittleEndian<quint16>(h + 34);
  w.dataBytes = qFromLittleEndian<quint32>(h + 40);
  if (body.size() < at + 44 + qsizetype(w.dataBytes)) return std::nullopt;
  for (quint32 i = 0; i + 1 < w.dataBytes; i += 2)
    w.peak = std::max(w.peak, std::abs(int(qFromLittleEndian<qint16>(h + 44 + i))));
  return w;
}

// Large blocks the heap hands out on this thread while counting is on (the
// address sanitizer's allocation hooks see every one).
#if defined(__SANITIZE_ADDRESS__)
#define MV_HEAP_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MV_HEAP_HOOKS 1
#endif
#endif
#ifdef MV_HEAP_HOOKS
thread_local bool tCounting = false;
size_t gLargeBlock = 0;
int gLargeBlocks = 0;
void countLarge(const volatile void*, size_t size) {
  if (tCounting && size >= gLargeBlock) ++gLargeBlocks;
}
void ignoreFree(const volatile void*) {}
// The number of blocks of at least `bytes` that `run` allocates on this thread.
int largeBlocksDuring(size_t bytes, const std::function<void()>& run) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(countLarge, ignoreFree);
  if (!installed) return -1;
  gLargeBlock = bytes;
  gLargeBlocks = 0;
  tCounting = true;
  run();
  tCounting = false;
  return gLargeBlocks;
}
#endif

}  // namespace

class VoiceTest : public QObject {
  Q_OBJECT

  mirvan::testing::PrivatePulseAudio pulse_;
  mirvan::testing::TestCa ca_;
  QTemporaryDir scratch_;

 private slots:
  void initTestCase() {
    QVERIFY2(pulse_.start(), qPrintable(pulse_.error()));
  }

  // ---------------------------------------------------------------- end to end

  void questionIsRecordedTranscribedAnsweredAndReadAloud() {
    auto recorder = std::make_unique<MvWavRecorder>();
    MvWavRecorder* mic = recorder.get();
    VoiceFixture f(ca_, std::move(recorder));
    f.server.setRoute("POST", kTranscribe,
                      jsonAnswer(200, R"({"text":"  How do I restart the print spooler?  "})"));
    f.server.setRoute("POST", kChat,
                      jsonAnswer(200, voiceChatAnswer("Open Services and restart it.")));
    f.options->local[kVoiceTtsEnabledKey] = "Y";
    QVERIFY(QTextToSpeech::availableEngines().contains("flite"));
    QSignalSpy speech(f.tts->engine(), &QTextToSpeech::stateChanged);
    f.makeButton();
    QCOMPARE(f.button->readback(), true);

    f.button->press();
    QCOMPARE(f.button->state(), MicState::recording);
    QVERIFY(f.input->recording());
    const QString path = f.folder.path() + "/zolta_voice_1700000000123456.wav";
    QCOMPARE(f.input->currentPath(), std::optional<QString>(path));
    struct stat st {};
    QCOMPARE(lstat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 0777, 0600u);
    // A tenth of a second of the sine wave.
    QVERIFY(pumpUntil([&] { return mic->recordedBytes() >= 44100 * 4 / 10; }, 20000));
    f.button->release();
    QCOMPARE(f.button->state(), MicState::transcribing);
    QVERIFY(pumpUntil([&] { return f.button->state() == MicState::idle; }, 20000));

    QCOMPARE(f.userLines, QStringList{"How do I restart the print spooler?"});
    QCOMPARE(f.aiLines, QStringList{"Open Services and restart it."});
    QCOMPARE(f.files(), QStringList());

    const auto requests = f.server.requests();
    QCOMPARE(requests.size(), 2);
    const auto& upload = requests[0];
    QCOMPARE(upload.path, kTranscribe);
    QCOMPARE(upload.header("authorization"), QByteArray("Bearer sk-voice"));
    QVERIFY(upload.header("content-type").startsWith("multipart/form-data; boundary="));
    QVERIFY(upload.body.contains("name=\"model\"\r\n\r\nwhisper-1\r\n"));
    QVERIFY(upload.body.contains(
        "name=\"file\"; filename=\"zolta_voice_1700000000123456.wav\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nRIFF"));
    const std::optional<Wav> wav = wavIn(upload.body);
    QVERIFY(wav);
    QCOMPARE(wav->channels, 2);
    QCOMPARE(wav->rate, 44100);
    QCOMPARE(wav->bits, 16);
    QVERIFY(wav->dataBytes >= 44100 * 4 / 10);
    QVERIFY2(wav->peak > 1000, "the recording is silent");

    // The assistant got the question under the voice prompt.
    const QJsonObject chat = QJsonDocument::fromJson(requests[1].body).object();
    const QJsonArray messages = chat["messages"].toArray();
    QCOMPARE(messages[0]["content"].toString(), mvVoiceSystemPromptFor());
    QCOMPARE(messages[1]["content"].toString(), "How do I restart the print spooler?");
    // Only the answer counts as a call of the voice feature.
    const MvAiUsageMap usage = f.stores->usage().snapshot();
    QCOMPARE(usage.keys(), QStringList{"voice"});
    QCOMPARE(usage["voice"].calls, 1);

    // Read aloud; switching readback off stops it.
    QVERIFY(pumpUntil([&] { return f.tts->speaking(); }, 20000));
    f.button->toggleReadback();
    QVERIFY(pumpUntil([&] { return !f.tts->speaking(); }, 5000));
    QCOMPARE(f.options->local.value(kVoiceTtsEnabledKey), QString());
    QCOMPARE(f.button->readback(), false);
  }

  // The speech engine goes only once it has stopped: deleted mid-speech it takes
  // the process down.
  void closingTheWindowWhileSpeaking() {
    VoiceFixture f(ca_);
    f.options->local[kVoiceTtsEnabledKey] = "Y";
    f.tts->speak("Open Services and restart it.");
    QVERIFY(pumpUntil([&] { return f.tts->speaking(); }, 20000));
    QPointer<QTextToSpeech> engine = f.tts->engine();
    f.tts.reset();
    QVERIFY(engine);
    QVERIFY(pumpUntil([&] { return !engine; }, 20000));
  }

  void closingTheWindowMidRecordingLeavesNoFile() {
    auto recorder = std::make_unique<MvWavRecorder>();
    MvWavRecorder* mic = recorder.get();
    VoiceFixture f(ca_, std::move(recorder));
    f.input->startRecording();
    QVERIFY(f.input->recording());
    QVERIFY(pumpUntil([&] { return mic->recordedBytes() > 0; }, 20000));
    QCOMPARE(f.files().size(), 1);
    f.input.reset();
    QCOMPARE(f.files(), QStringList());
  }

  // A file already at the recording's name (a link another user planted) is
  // neither followed nor replaced: nothing is recorded.
  void recordingNeverOpensAnExistingName() {
    auto recorder = std::make_unique<MvWavRecorder>();
    VoiceFixture f(ca_, std::move(recorder));
    const QString target = f.folder.path() + "/elsewhere";
    QVERIFY(QFile::link(target, f.folder.path() + "/zolta_voice_1700000000123456.wav"));
    QCOMPARE(f.ask(), MicState::noSpeech);
    QVERIFY(!f.input->recording());
    QVERIFY(!QFile::exists(target));
    QCOMPARE(f.server.requests().size(), 0);
  }

  // The voice module is loaded on the first recording or speech. One that cannot be
  // loaded leaves the question unheard (the button says so) and nothing is read
  // aloud; nothing is uploaded and no recording is left.
  void voiceModuleThatCannotBeLoaded_data() {
    QTest::addColumn<QString>("module");
    QFile junk(scratch_.filePath("libjunk.so"));
    if (junk.open(QIODevice::WriteOnly)) junk.write("no library");
    QTest::newRow("missing") << "/nonexistent/libmirvan_voice.so";
    QTest::newRow("no library") << junk.fileName();
    QTest::newRow("no module entry")
        << QLibraryInfo::path(QLibraryInfo::LibrariesPath) + "/libQt6Core.so.6";
  }
  void voiceModuleThatCannotBeLoaded() {
    QFETCH(QString, module);
    QString error;
    QVERIFY(!mvVoiceModule(module, &error));
    QVERIFY(!error.isEmpty());

    VoiceFixture f(ca_, std::make_unique<MvWavRecorder>(module));
    f.server.setRoute("POST", kTranscribe, jsonAnswer(200, R"({"text":"hi"})"));
    f.options->local[kVoiceTtsEnabledKey] = "Y";
    f.tts = std::make_unique<TtsService>(f.env, nullptr, module);
    QCOMPARE(f.ask(), MicState::noSpeech);
    QVERIFY(!f.input->recording());
    QCOMPARE(f.files(), QStringList());
    QCOMPARE(f.server.requests().size(), 0);
    QCOMPARE(f.userLines, QStringList());

    f.tts->speak("Open Services and restart it.");
    QVERIFY(!f.tts->engine());
    QVERIFY(!f.tts->speaking());
    f.tts->stop();
  }

  // ---------------------------------------------------------------- nothing heard

  void nothingHeard_data() {
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("failStart");
    QTest::addColumn<bool>("timeout");
    QTest::addColumn<int>("uploads");
    QTest::newRow("other API style") << "anthropic" << "sk" << 200 << QByteArray() << false
                                     << false << 0;
    QTest::newRow("key gone (the gate is closed)")
        << "openai" << "" << 200 << QByteArray() << false << false << 0;
    QTest::newRow("recorder failed") << "openai" << "sk" << 200 << QByteArray() << true << false
                                     << 0;
    QTest::newRow("error status") << "openai" << "sk" << 500 << QByteArray(R"({"text":"hi"})")
                                  << false << false << 1;
    QTest::newRow("redirect not followed")
        << "openai" << "sk" << 307 << QByteArray(R"({"text":"hi"})") << false << false << 1;
    QTest::newRow("not JSON") << "openai" << "sk" << 200 << QByteArray("text=hi") << false
                              << false << 1;
    QTest::newRow("text not a string")
        << "openai" << "sk" << 200 << QByteArray(R"({"text":5})") << false << false << 1;
    QTest::newRow("blank text") << "openai" << "sk" << 200 << QByteArray(R"({"text":"   "})")
                                << false << false << 1;
    QTest::newRow("no answer in 60 s")
        << "openai" << "sk" << 200 << QByteArray(R"({"text":"hi"})") << false << true << 1;
  }

  void nothingHeard() {
    QFETCH(QString, provider);
    QFETCH(QString, key);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, failStart);
    QFETCH(bool, timeout);
    QFETCH(int, uploads);
    auto recorder = std::make_unique<FileRecorder>();
    recorder->failStart = failStart;
    VoiceFixture f(ca_, std::move(recorder), provider);
    FakeRoute answer = jsonAnswer(status, body);
    if (status == 307) answer.headers = {{"location", "https://127.0.0.1:1/elsewhere"}};
    if (timeout) answer.delayMs = 3'600'000;
    f.server.setRoute("POST", "/api.anthropic.com/v1/audio/transcriptions", answer);
    f.server.setRoute("POST", kTranscribe, answer);
    f.makeButton();
    f.button->press();
    // The gate is read again on release.
    if (key.isEmpty()) QVERIFY(f.setKey({}));
    f.button->release();
    if (timeout) {
      QVERIFY(pumpUntil([&] { return f.server.requests().size() == 1; }, 10000));
      pumpUntil([] { return false; }, 50);
      f.env->clock.advance(59'999);
      QCOMPARE(f.button->state(), MicState::transcribing);
      f.env->clock.advance(1);
    }
    QVERIFY(pumpUntil([&] { return f.button->state() != MicState::transcribing; }, 10000));
    QCOMPARE(f.button->state(), MicState::noSpeech);
    QCOMPARE(f.button->micColor(), QColor::fromRgba(0xFFD97706));
    QCOMPARE(f.button->micButton()->toolTip(), "Didn't catch that — try again");
    QCOMPARE(f.server.requests().size(), uploads);
    QCOMPARE(f.userLines, QStringList());
    QCOMPARE(f.aiLines, QStringList());
    QCOMPARE(f.files(), QStringList());
    // Back to idle after two seconds.
    f.env->clock.advance(1999);
    QCOMPARE(f.button->state(), MicState::noSpeech);
    f.env->clock.advance(1);
    QCOMPARE(f.button->state(), MicState::idle);
  }

  void failedAnswerPostsAiUnavailable() {
    VoiceFixture f(ca_);
    f.server.setRoute("POST", kTranscribe, jsonAnswer(200, R"({"text":"Why is it slow?"})"));
    f.server.setRoute("POST", kChat, jsonAnswer(401, "{}"));
    f.options->local[kVoiceTtsEnabledKey] = "Y";
    QCOMPARE(f.ask(), MicState::idle);
    QCOMPARE(f.userLines, QStringList{"Why is it slow?"});
    QCOMPARE(f.aiLines, QStringList{"AI unavailable"});
    QVERIFY(!f.tts->speaking());
    QCOMPARE(f.stores->usage().snapshot()["voice"].failures, 1);
  }

  // A press while an earlier question is still out starts a new recording; each
  // release deals with its own file.
  void pressDuringATranscriptionRecordsAgain() {
    VoiceFixture f(ca_);
    FakeRoute slow = jsonAnswer(200, R"({"text":"first"})");
    slow.delayMs = 3'600'000;
    f.server.queueRoute("POST", kTranscribe, slow);
    f.server.setRoute("POST", kTranscribe, jsonAnswer(200, R"({"text":"second"})"));
    f.server.setRoute("POST", kChat, jsonAnswer(200, voiceChatAnswer("ok")));
    int micros = 1;
    f.input->setClock([&] { return micros++; });
    f.makeButton();
    f.button->press();
    f.button->release();
    QVERIFY(pumpUntil([&] { return f.server.requests().size() == 1; }, 10000));
    f.button->press();
    QCOMPARE(f.button->state(), MicState::recording);
    QCOMPARE(f.input->currentPath(), std::optional<QString>(f.folder.path() + "/zolta_voice_2.wav"));
    f.button->release();
    QVERIFY(pumpUntil([&] { return f.aiLines.size() == 1; }, 10000));
    QCOMPARE(f.userLines, QStringList{"second"});
    QCOMPARE(f.files(), QStringList());
  }

  // ---------------------------------------------------------------- how long, how big

  // Held past a minute, the recording stops by itself and goes as the
  // question; the pointer that comes up later sends nothing more.
  void recordingStopsAtTheLimitAndIsSent() {
    VoiceFixture f(ca_);
    f.server.setRoute("POST", kTranscribe, jsonAnswer(200, R"({"text":"Why is the disk full?"})"));
    f.server.setRoute("POST", kChat, jsonAnswer(200, voiceChatAnswer("Empty the Trash.")));
    f.makeButton();
    f.button->show();
    QTest::mousePress(f.button->micButton(), Qt::LeftButton);
    QCOMPARE(f.button->state(), MicState::recording);
    f.env->clock.advance(59'999);
    QVERIFY(f.input->recording());
    QCOMPARE(f.button->state(), MicState::recording);
    QCOMPARE(f.server.requests().size(), 0);

    f.env->clock.advance(1);
    QVERIFY(!f.input->recording());
    QCOMPARE(f.button->state(), MicState::transcribing);
    QVERIFY(pumpUntil([&] { return f.button->state() == MicState::idle; }, 10000));
    QCOMPARE(f.userLines, QStringList{"Why is the disk full?"});
    QCOMPARE(f.aiLines, QStringList{"Empty the Trash."});
    QCOMPARE(f.requests(kTranscribe), 1);
    QCOMPARE(f.files(), QStringList());

    QTest::mouseRelease(f.button->micButton(), Qt::LeftButton);
    QCOMPARE(f.button->state(), MicState::idle);
    pumpUntil([] { return false; }, 50);
    QCOMPARE(f.server.requests().size(), 2);
    QCOMPARE(f.userLines.size(), 1);
    // The next press records again, with a limit of its own.
    f.button->press();
    QVERIFY(f.input->recording());
    f.env->clock.advance(60'000);
    QVERIFY(!f.input->recording());
    QCOMPARE(f.button->state(), MicState::transcribing);
    QVERIFY(pumpUntil([&] { return f.button->state() == MicState::idle; }, 10000));
    QCOMPARE(f.requests(kTranscribe), 2);
  }

  // The recording goes to the provider read from disk once, straight into the
  // request: memory holds one copy of it, not two.
  void recordingIsSentWithoutASecondCopy() {
#ifndef MV_HEAP_HOOKS
    QSKIP("counted through the address sanitizer's allocation hooks");
#else
    auto recorder = std::make_unique<FileRecorder>();
    recorder->soundBytes = 1 << 20;  // six seconds of sound
    const QByteArray sound = recorder->sound();
    VoiceFixture f(ca_, std::move(recorder));
    f.server.setRoute("POST", kTranscribe, jsonAnswer(200, R"({"text":"Is it slow?"})"));
    f.server.setRoute("POST", kChat, jsonAnswer(200, voiceChatAnswer("No.")));
    f.makeButton();
    f.button->press();
    // Let go: the file is read, the request made and handed to the network.
    QCOMPARE(largeBlocksDuring(sound.size(), [&] { f.button->release(); }), 1);
    QVERIFY(pumpUntil([&] { return f.button->state() == MicState::idle; }, 20000));
    QCOMPARE(f.userLines, QStringList{"Is it slow?"});
    const QByteArray body = f.server.requests().first().body;
    QVERIFY(body.contains("Content-Type: application/octet-stream\r\n\r\nRIFF....WAVEfmt sound" +
                          sound + "\r\n--"));
    QCOMPARE(f.files(), QStringList());
#endif
  }

  // ---------------------------------------------------------------- the button

  void closedGateGreysTheButtonAndIgnoresIt() {
    VoiceFixture f(ca_);
    QVERIFY(f.setKey({}));
    f.makeButton();
    QVERIFY(f.button->gated());
    QCOMPARE(f.button->micColor(), QColor::fromRgba(0xFF8B8780));
    QCOMPARE(f.button->speakerColor(), QColor::fromRgba(0xFF8B8780));
    QCOMPARE(f.button->micButton()->toolTip(), "Add an API key in AI settings");
    f.button->show();
    QVERIFY(f.pointerChangesNothing());
    // A key added later counts for a button made afterwards.
    QVERIFY(f.setKey("sk-new"));
    QVERIFY(f.button->gated());
    f.makeButton();
    QVERIFY(!f.button->gated());
  }

  // Whether there is a key comes from the window's keychain: until it has answered,
  // the button keeps its place but shows nothing and ignores the pointer, rather
  // than look usable and then grey out (or the other way round).
  void buttonWaitsForTheKeychain() {
    VoiceFixture f(ca_);
    auto items = std::make_shared<HeldKeychain::Items>();
    items->values[f.keyName] = "sk-voice";
    MvSecureStore late(std::make_unique<HeldKeychain>(items), LegacySecretCopies{});
    late.migrateAll();
    f.env->keychain = &late;
    f.makeButton();
    f.button->show();
    auto plain = [](QWidget* w) {
      const QImage image = w->grab().toImage();
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (image.pixel(x, y) != image.pixel(0, 0)) return false;
      return true;
    };
    QVERIFY(!f.button->gateRead());
    QVERIFY(plain(f.button->micButton()));
    QVERIFY(plain(f.button->speakerToggle()));
    QCOMPARE(f.button->micButton()->toolTip(), QString());
    QVERIFY(f.pointerChangesNothing());

    items->release();
    QVERIFY(pumpUntil([&] { return f.button->gateRead(); }));
    QVERIFY(!f.button->gated());
    QCOMPARE(f.button->micButton()->toolTip(), "Hold to talk to AI");
    QVERIFY(!plain(f.button->micButton()));
    QVERIFY(!plain(f.button->speakerToggle()));
    f.button.reset();
    f.env->keychain = f.keychain.get();
  }

  void buttonLooksFollowItsState() {
    VoiceFixture f(ca_);
    f.makeButton();
    f.button->show();
    auto look = [&] {
      return QStringLiteral("%1 %2 %3")
          .arg(f.button->micIcon(), 0, 16)
          .arg(f.button->micColor().rgba(), 0, 16)
          .arg(f.button->micButton()->toolTip());
    };
    QCOMPARE(look(), "f8bb ff3a3633 Hold to talk to AI");
    // The pointer goes down and up on the microphone itself.
    QTest::mousePress(f.button->micButton(), Qt::LeftButton);
    QCOMPARE(look(), "e3e1 ffdc2626 Recording — release to send");
    QTRY_VERIFY(f.button->pulseScale() > 1.0);
    QVERIFY(f.button->pulseScale() <= 1.35);
    QTest::mouseRelease(f.button->micButton(), Qt::LeftButton);
    QCOMPARE(f.button->pulseScale(), 1.0);
    QCOMPARE(look(), "f800 ff3a3633 Transcribing…");
    QVERIFY(pumpUntil([&] { return f.button->state() != MicState::transcribing; }, 10000));

    // Readback: the option decides, read again on each tap.
    QCOMPARE(f.button->speakerIcon(), 0xF0299);
    QCOMPARE(f.button->speakerToggle()->toolTip(), "Voice readback OFF");
    QTest::mouseClick(f.button->speakerToggle(), Qt::LeftButton);
    QCOMPARE(f.options->local.value(kVoiceTtsEnabledKey), "Y");
    QCOMPARE(f.button->speakerIcon(), 0xF029A);
    QCOMPARE(f.button->speakerColor(), QColor::fromRgba(0xFF3A3633));
    QCOMPARE(f.button->speakerToggle()->toolTip(), "Voice readback ON");
    f.options->local.remove(kVoiceTtsEnabledKey);  // another window switched it off
    QTest::mouseClick(f.button->speakerToggle(), Qt::LeftButton);
    QCOMPARE(f.options->local.value(kVoiceTtsEnabledKey), "Y");
    QCOMPARE(f.button->readback(), true);
  }

  // ---------------------------------------------------------------- small rules

  void rules() {
    QCOMPARE(whisperUrl("https://api.example.test/v1"),
             "https://api.example.test/v1/audio/transcriptions");
    QCOMPARE(whisperUrl("https://api.example.test/v1/"),
             "https://api.example.test/v1/audio/transcriptions");
    MvAiProvider p = *mvProviderById("openai");
    QCOMPARE(mvTranscriptionUrl(p), std::optional<QString>(whisperUrl(p.baseUrl)));
    p.baseUrl = "http://api.example.test/v1";
    QCOMPARE(mvTranscriptionUrl(p), std::nullopt);
    QCOMPARE(mvTranscriptionUrl(*mvProviderById("anthropic")), std::nullopt);

    auto options = std::make_shared<FakeOptions>();
    MvOptionLedger ledger;
    FakeAiEnv env(options, &ledger);
    for (const auto& [stored, on] : {std::pair{"Y", true}, {"y", false}, {"", false},
                                     {"true", false}}) {
      options->local[kVoiceTtsEnabledKey] = stored;
      QVERIFY2(voiceTtsEnabled(env) == on, stored);
    }
    options->local[kVoiceTtsEnabledKey] = "Y";
    options->failingReads << kVoiceTtsEnabledKey;
    QVERIFY(!voiceTtsEnabled(env));
    QVERIFY(mvVoiceSystemPromptFor().startsWith("You are "));
    QVERIFY(!mvVoiceSystemPromptFor().contains("Zolta"));
  }
};

MV_QTEST_MAIN(VoiceTest)
#include "voice_test.moc"
