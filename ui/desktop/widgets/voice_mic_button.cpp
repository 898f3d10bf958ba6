#include "desktop/widgets/voice_mic_button.h"

#include <QDateTime>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include "common/kit_text.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/theme.h"
#include "models/ai/ai_stores.h"
#include "models/ai/ai_switches.h"
#include "models/chat_model.h"
#include "models/ffi.h"
#include "models/voice_question.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::mvColor;
using kit::mvKitTr;

namespace {

constexpr QRgb kMicGrey = 0xFF8B8780;
constexpr QRgb kMicInk = 0xFF3A3633;
constexpr QRgb kRed = 0xFFDC2626;
constexpr QRgb kAmber = 0xFFD97706;
constexpr int kBox = 30;
// Room around the microphone for its pulse (30 grows to 40.5).
constexpr int kPulseRoom = 6;

void paintHover(QPainter& p, const QRectF& r) {
  p.setPen(Qt::NoPen);
  p.setBrush(mvColor(kit::palette::kHoverFill));
  p.drawRoundedRect(r, 6, 6);
}

// The microphone: press records, release (wherever the pointer is then) sends.
class MicArea : public QWidget {
 public:
  explicit MicArea(VoiceMicButton* owner) : QWidget(owner), owner_(owner) {
    setObjectName(QStringLiteral("voiceMic"));
    setFixedSize(kBox, kBox);
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void enterEvent(QEnterEvent*) override {
    hover_ = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    hover_ = false;
    update();
  }
  void mousePressEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || !owner_->usable()) return;
    held_ = true;
    owner_->press();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    e->accept();
    if (e->button() != Qt::LeftButton || !held_) return;
    held_ = false;
    owner_->release();
  }
  void hideEvent(QHideEvent*) override {
    // A press the window takes away (hidden, full screen) ends like a release.
    if (!held_) return;
    held_ = false;
    owner_->release();
  }
  void paintEvent(QPaintEvent*) override {
    if (!owner_->gateRead()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hover_ && owner_->usable()) paintHover(p, rect());
    const qreal size = 16 * owner_->pulseScale();
    kit::mvPaintIcon(p, QRectF(rect()), owner_->micIcon(), size, owner_->micColor());
  }

 private:
  VoiceMicButton* owner_;
  bool hover_ = false;
  bool held_ = false;
};

class SpeakerToggle : public kit::MvHoverTapArea {
 public:
  explicit SpeakerToggle(VoiceMicButton* owner)
      : kit::MvHoverTapArea({}, owner), owner_(owner) {
    setObjectName(QStringLiteral("voiceReadback"));
    setFixedSize(22, kBox);
  }

 protected:
  void tapped() override {
    if (owner_->usable()) owner_->toggleReadback();
  }
  void paintEvent(QPaintEvent*) override {
    if (!owner_->gateRead()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovered() && owner_->usable()) paintHover(p, rect());
    kit::mvPaintIcon(p, QRectF(rect()), owner_->speakerIcon(), 13, owner_->speakerColor());
  }

 private:
  VoiceMicButton* owner_;
};

}  // namespace

VoiceMicButton::VoiceMicButton(std::shared_ptr<VoiceChatController> controller,
                               kit::TimerSource* timers, QWidget* parent)
    : QWidget(parent),
      controller_(std::move(controller)),
      timers_(timers ? timers : &kit::TimerSource::system()) {
  setObjectName(QStringLiteral("voiceMicButton"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kPulseRoom, kPulseRoom, 0, kPulseRoom);
  row->setSpacing(2);
  mic_ = new MicArea(this);
  speaker_ = new SpeakerToggle(this);
  row->addWidget(mic_);
  row->addWidget(speaker_);

  pulseAnim_ = new QVariantAnimation(this);
  pulseAnim_->setDuration(kPulseMs);
  pulseAnim_->setStartValue(1.0);
  pulseAnim_->setEndValue(1.35);
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1.0), QPointF(1, 1));
  pulseAnim_->setEasingCurve(curve);
  connect(pulseAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    pulse_ = v.toReal();
    update();
    mic_->update();
  });
  // Forwards, then backwards, for as long as it runs.
  connect(pulseAnim_, &QVariantAnimation::finished, this, [this] {
    if (state_ != MicState::recording) return;
    pulseAnim_->setDirection(pulseAnim_->direction() == QAbstractAnimation::Forward
                                 ? QAbstractAnimation::Backward
                                 : QAbstractAnimation::Forward);
    pulseAnim_->start();
  });

  // Held past the limit, the recording stops by itself and goes as if let go.
  if (VoiceInputService* input = controller_->input())
    connect(input, &VoiceInputService::limitReached, this, [this] { release(); });

  if (auto stores = controller_->stores()) readback_ = voiceTtsEnabled(stores->env());
  readGate();
  refresh();
}

VoiceMicButton::~VoiceMicButton() = default;

void VoiceMicButton::readGate() {
  std::shared_ptr<MvAiStores> stores = controller_->stores();
  if (!stores) {
    gate_ = QStringLiteral("Add an API key in AI settings");
    gateRead_ = true;
    return;
  }
  // Keys are known only once the window's keychain was read.
  QPointer<VoiceMicButton> self(this);
  std::weak_ptr<MvAiStores> weak = stores;
  stores->env().whenSecretsReady([self, weak] {
    auto s = weak.lock();
    if (!self || !s) return;
    self->gate_ = aiTriageGateReason(s->providers());
    self->gateRead_ = true;
    self->refresh();
  });
}

int VoiceMicButton::micIcon() const {
  if (state_ == MicState::recording) return 0xE3E1;
  if (state_ == MicState::transcribing) return 0xF800;
  return 0xF8BB;
}

QColor VoiceMicButton::micColor() const {
  if (gated()) return mvColor(kMicGrey);
  if (state_ == MicState::recording) return mvColor(kRed);
  if (state_ == MicState::noSpeech) return mvColor(kAmber);
  return mvColor(kMicInk);
}

QColor VoiceMicButton::speakerColor() const {
  return mvColor(gated() || !readback_ ? kMicGrey : kMicInk);
}

void VoiceMicButton::refresh() {
  QString tip;
  if (!gateRead_) {
    // Nothing to say before the keys are known.
  } else if (gate_) {
    tip = mvKitTr(*gate_);
  } else {
    switch (state_) {
      case MicState::idle:
        tip = mvKitTr(QStringLiteral("Hold to talk to AI"));
        break;
      case MicState::recording:
        tip = mvKitTr(QStringLiteral("Recording — release to send"));
        break;
      case MicState::transcribing:
        tip = mvKitTr(QStringLiteral("Transcribing…"));
        break;
      case MicState::noSpeech:
        tip = mvKitTr(QStringLiteral("Didn't catch that — try again"));
        break;
    }
  }
  mic_->setToolTip(tip);
  speaker_->setToolTip(!gateRead_ ? QString()
                                  : mvKitTr(readback_ ? QStringLiteral("Voice readback ON")
                                                      : QStringLiteral("Voice readback OFF")));
  speaker_->setCursor(usable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  mic_->setCursor(usable() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
  mic_->update();
  speaker_->update();
}

void VoiceMicButton::setState(MicState state) {
  state_ = state;
  refresh();
}

void VoiceMicButton::press() {
  if (!usable()) return;
  backToIdle_.reset();
  pressed_ = true;
  setState(MicState::recording);
  pulseAnim_->stop();
  pulseAnim_->setDirection(QAbstractAnimation::Forward);
  pulseAnim_->start();
  controller_->onPushToTalkStart();
}

void VoiceMicButton::release() {
  if (!pressed_) return;
  pressed_ = false;
  pulseAnim_->stop();
  pulse_ = 1.0;
  setState(MicState::transcribing);
  QPointer<VoiceMicButton> self(this);
  controller_->onPushToTalkEnd([self](bool heard) {
    if (!self) return;
    if (heard) return self->setState(MicState::idle);
    self->setState(MicState::noSpeech);
    self->backToIdle_ = self->timers_->singleShot(kNoSpeechMs, [self] {
      if (self) self->setState(MicState::idle);
    });
  });
}

void VoiceMicButton::toggleReadback() {
  std::shared_ptr<MvAiStores> stores = controller_->stores();
  if (!usable() || !stores) return;
  // The option, not this button's flag: another window may have switched it.
  const bool on = !voiceTtsEnabled(stores->env());
  QPointer<VoiceMicButton> self(this);
  QPointer<TtsService> tts = controller_->tts();
  setVoiceTts(stores->sharedEnv(), on, [self, tts, on](const QString&) {
    if (tts) tts->stop();
    if (!self) return;
    self->readback_ = on;
    self->refresh();
  });
}

void VoiceMicButton::paintEvent(QPaintEvent*) {
  if (state_ != MicState::recording) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF centre = QRectF(mic_->geometry()).center();
  const qreal radius = (kBox / 2.0 - 1) * pulse_;
  QColor ring = mvColor(kRed);
  ring.setAlphaF(0.5);
  p.setPen(QPen(ring, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(centre, radius, radius);
}

QWidget* mvMakeVoiceMicButton(FFI& session) {
  WindowEngine* engine = WindowEngine::current();
  std::shared_ptr<MvAiStores> stores = mvShareAiStores(engine);
  if (!stores) return nullptr;
  QPointer<ChatModel> chat = mvChatModelOf(session);
  auto post = [chat](const QString& text, const ChatUser& author) {
    if (!chat) return;
    chat->insertLocal(ChatMessage{text, author, QDateTime::currentDateTime()});
    // The answer is meant to be seen: the chat opens like it does for the peer.
    chat->showChatWindowOverlay();
  };
  auto controller = std::make_shared<VoiceChatController>(
      [post](const QString& text) { post(text, ChatModel::localUser()); },
      [post](const QString& text) {
        post(text, ChatUser{QStringLiteral("voice-ai"), mvKitTr(QStringLiteral("Zolta AI"))});
      },
      mvVoiceInputOf(engine), mvTtsOf(engine), stores);
  return new VoiceMicButton(std::move(controller), &engine->timers());
}

}  // namespace mirvan
