// The push-to-talk button of the control dock's AI group and its readback
// toggle. Holding the microphone records; releasing sends the question (the
// controller does the rest). Without an API key for the active provider both
// stay grey and do nothing. Until the window's keychain has answered whether
// there is a key, both keep their place but show nothing and do nothing.
#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>

#include "common/mv_timers.h"

class QVariantAnimation;

namespace mirvan {

class FFI;
class VoiceChatController;

class VoiceMicButton : public QWidget {
  Q_OBJECT
 public:
  enum class MicState { idle, recording, transcribing, noSpeech };
  static constexpr int kNoSpeechMs = 2000;
  static constexpr int kPulseMs = 600;

  // `timers` runs the two seconds of "Didn't catch that" (the system's when null).
  explicit VoiceMicButton(std::shared_ptr<VoiceChatController> controller,
                          kit::TimerSource* timers = nullptr, QWidget* parent = nullptr);
  ~VoiceMicButton() override;

  MicState state() const { return state_; }
  // The reason the button is off, once the gate was read.
  std::optional<QString> gateReason() const { return gate_; }
  bool gated() const { return gate_.has_value(); }
  // Whether the gate was read (the keys are known).
  bool gateRead() const { return gateRead_; }
  // Read and open: presses and taps count.
  bool usable() const { return gateRead_ && !gated(); }
  bool readback() const { return readback_; }
  qreal pulseScale() const { return pulse_; }
  int micIcon() const;
  QColor micColor() const;
  int speakerIcon() const { return readback_ ? 0xF029A : 0xF0299; }
  QColor speakerColor() const;
  QWidget* micButton() const { return mic_; }
  QWidget* speakerToggle() const { return speaker_; }

  void press();
  // Sends what the press recorded; nothing when that press has ended already
  // (the recording reached its limit and went by itself).
  void release();
  void toggleReadback();

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void setState(MicState state);
  void readGate();
  void refresh();

  std::shared_ptr<VoiceChatController> controller_;
  kit::TimerSource* timers_;
  std::unique_ptr<kit::MvTimer> backToIdle_;
  MicState state_ = MicState::idle;
  bool pressed_ = false;  // a press whose recording has not been sent
  std::optional<QString> gate_;
  bool gateRead_ = false;
  bool readback_ = false;
  qreal pulse_ = 1.0;
  QVariantAnimation* pulseAnim_ = nullptr;
  QWidget* mic_ = nullptr;
  QWidget* speaker_ = nullptr;
};

// The dock's voice button for a session's window, posting into its chat;
// nullptr when the window has no AI stores.
QWidget* mvMakeVoiceMicButton(FFI& session);

}  // namespace mirvan
