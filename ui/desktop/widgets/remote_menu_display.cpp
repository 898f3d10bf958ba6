// The toolbar's display menu: view and scroll style, image quality with the
// custom quality dialog, codec, the session toggles, and fitting the window
// to the remote display.
#include <QHBoxLayout>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

#include "common/dialog_widgets.h"
#include "common/kit_text.h"
#include "common/mirvan_max_quality.h"
#include "common/mv_text.h"
#include "desktop/mv_session_dialogs.h"
#include "desktop/widgets/remote_menu_bar.h"
#include "models/ffi.h"
#include "models/peer_states.h"
#include "models/remote_control_core.h"

namespace mirvan {

using kit::MenuEntryPtr;
using kit::mvKitTr;

namespace {

const QMargins kDisplayPadding(18, 0, 8, 0);

// A menu switch that follows a shared peer flag while the menu is open.
kit::MvRxPtr<bool> followFlag(PeerSharedValue* flag, QObject* context) {
  auto rx = kit::mvRx(flag && flag->toBool());
  if (flag) {
    QObject::connect(flag, &PeerSharedValue::changed, context,
                     [rx, flag] { rx->set(flag->toBool()); });
  }
  return rx;
}

// The values of one opening of the custom quality dialog. It belongs to the
// session object: a slider value still pending when the dialog closes is sent
// a moment later, and nothing is sent once the session is gone. It goes once
// the dialog has closed and nothing is pending any more.
class CustomQuality : public QObject {
 public:
  CustomQuality(FFI* session, QString key, std::function<void()> sent)
      : QObject(session), key_(std::move(key)), sent_(std::move(sent)) {
    setObjectName(QStringLiteral("customQualityValues"));
  }

  // The dialog closed, whichever way.
  void dialogClosed() {
    dialogOpen_ = false;
    goWhenDone();
  }

  double qualityInit = 50;
  double fpsInit = 30;

  void setCustomValues(std::optional<double> quality, std::optional<double> fps) {
    auto* session = static_cast<FFI*>(parent());
    if (quality) {
      qualitySent_ = true;
      remoteControlCore().sessionSetCustomImageQuality(key_, static_cast<int>(*quality));
    }
    if (fps) {
      fpsSent_ = true;
      session->core().sessionSetCustomFps(key_, static_cast<int>(*fps));
    }
    if (!qualitySent_) {
      qualitySent_ = true;
      remoteControlCore().sessionSetCustomImageQuality(key_, static_cast<int>(qualityInit));
    }
    if (!fpsSent_) {
      fpsSent_ = true;
      session->core().sessionSetCustomFps(key_, static_cast<int>(fpsInit));
    }
    if (sent_) sent_();
  }

  // One-second windows that deliver their latest value at their end.
  void quality(double v) { throttle(qualityTimer_, pendingQuality_, v, true); }
  void fps(double v) { throttle(fpsTimer_, pendingFps_, v, false); }

 private:
  void throttle(MvSessionTimer& timer, double& pending, double v, bool isQuality) {
    pending = v;
    if (timer.isActive()) return;
    QPointer<CustomQuality> self(this);
    timer.start(1000, [self, isQuality] {
      if (!self) return;
      if (isQuality) {
        self->setCustomValues(self->pendingQuality_, std::nullopt);
      } else {
        self->setCustomValues(std::nullopt, self->pendingFps_);
      }
      self->goWhenDone();
    });
  }

  void goWhenDone() {
    if (!dialogOpen_ && !qualityTimer_.isActive() && !fpsTimer_.isActive()) deleteLater();
  }

  QString key_;
  std::function<void()> sent_;  // the quality may have changed
  bool qualitySent_ = false;
  bool fpsSent_ = false;
  bool dialogOpen_ = true;
  double pendingQuality_ = 0;
  double pendingFps_ = 0;
  MvSessionTimer qualityTimer_;
  MvSessionTimer fpsTimer_;
};

QWidget* sliderRow(const char* name, int min, int max, int step, double value,
                   std::function<QString(double)> label, std::function<void(double)> moved) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(QString::fromLatin1(name));
  slider->setRange(min / step, max / step);
  slider->setValue(static_cast<int>(std::lround(value / step)));
  slider->setMinimumWidth(240);
  auto* text = new kit::MvText(label(value), {kit::MvFace::inter, 15});
  text->setObjectName(QString::fromLatin1(name) + QStringLiteral("Label"));
  text->setFixedWidth(90);
  QObject::connect(slider, &QSlider::valueChanged, text, [text, step, label, moved](int pos) {
    const double v = pos * step;
    text->setText(label(v));
    moved(v);
  });
  layout->addWidget(slider, 1);
  layout->addWidget(text);
  return row;
}

}  // namespace

void mvReadQualityKey(const QString& peerId, QObject* owner, std::function<void(QString)> done) {
  const QString quality = remoteControlCore().sessionGetImageQuality(peerId).value_or(QString());
  if (mvDockQualityKey(quality, std::nullopt) != QLatin1String("custom")) {
    done(mvDockQualityKey(quality, std::nullopt));
    return;
  }
  remoteControlCore().sessionGetCustomImageQuality(
      peerId, owner, [quality, done](std::optional<QList<int>> stored) {
        std::optional<int> custom;
        if (stored && !stored->isEmpty()) custom = stored->first();
        done(mvDockQualityKey(quality, custom));
      });
}

void mvSetQualityKey(const QString& peerId, const QString& key) {
  // Above the custom dialog's 100: up to 4x the bitrate, and full colour.
  if (key == QLatin1String("max")) {
    remoteControlCore().sessionSetCustomImageQuality(peerId, 200);
  } else {
    remoteControlCore().sessionSetImageQuality(peerId, key);
  }
}

QList<MenuEntryPtr> RemoteMenuBar::displayMenu() {
  QList<MenuEntryPtr> entries;
  if (!session_) return entries;
  const QString key = peerId_;
  QPointer<FFI> session = session_;
  QPointer<RemoteMenuBar> self(this);
  FfiModel& model = session_->ffiModel();
  auto divider = [] { return std::make_shared<kit::MenuEntryDivider>(); };
  auto radios = [&](QList<kit::MenuEntryRadioOption> options, QString fallback,
                    std::function<std::optional<QString>()> current,
                    kit::MenuEntryRadios::Setter setter) {
    for (auto& o : options) o.dismissOnClicked = true;
    return std::make_shared<kit::MenuEntryRadios>(
        [options] { return options; },
        [current, fallback](std::function<void(QString)> done) {
          const auto v = current();
          done(v && !v->isEmpty() ? *v : fallback);
        },
        std::move(setter), kDisplayPadding);
  };
  auto peerOption = [key, session](const char* name) {
    return [key, session, name]() -> std::optional<QString> {
      return session ? session->core().sessionGetOption(key, QString::fromLatin1(name))
                     : std::nullopt;
    };
  };
  auto toggleSwitch = [key, session](const QString& label, const QString& toggle) {
    return std::make_shared<kit::MenuEntrySwitch>(
        mvKitTr(label),
        [key, session, toggle](std::function<void(bool)> done) {
          done(session && session->core().sessionGetToggleOptionSync(key, toggle));
        },
        [key, toggle](bool, std::function<void()> done) {
          // A toggle flips the core's current state whatever the switch showed.
          remoteControlCore().sessionToggleOption(key, toggle);
          done();
        },
        kDisplayPadding, kit::SwitchType::scheckbox);
  };

  PeerSharedValue* count = RemoteCountState::tryFind();
  const int remoteCount = count ? count->toInt() : 1;
  if (mvWindowCanBeAdjusted(remoteCount, screen_, fullscreen(),
                            QSize(displayWidth(), displayHeight()))) {
    entries << std::make_shared<kit::MenuEntryButton>(
        [](const kit::MvTextStyle& style) {
          return new kit::MvText(mvKitTr(QStringLiteral("Adjust Window")), style);
        },
        [self] {
          if (self) self->adjustWindow();
        },
        kDisplayPadding, true);
    entries << divider();
  }

  entries << radios({{mvKitTr(QStringLiteral("Scale original")), QStringLiteral("original")},
                     {mvKitTr(QStringLiteral("Scale adaptive")), QStringLiteral("adaptive")},
                     {mvKitTr(QStringLiteral("Scale shrink")), QStringLiteral("shrink")}},
                    QStringLiteral("shrink"), peerOption("view-style"),
                    [key, session](const QString&, const QString& v, std::function<void()> done) {
                      if (session) {
                        session->core().sessionPeerOption(key, QStringLiteral("view-style"), v);
                        session->canvasModel().updateViewStyle();
                      }
                      done();
                    });
  entries << divider();
  entries << radios(
      {{mvKitTr(QStringLiteral("Scroll automatically")), QStringLiteral("scrollauto")},
       {mvKitTr(QStringLiteral("Scrollbar")), QStringLiteral("scrollbar")}},
      QString(), peerOption("scroll-style"),
      [key, session](const QString&, const QString& v, std::function<void()> done) {
        if (session) {
          session->core().sessionPeerOption(key, QStringLiteral("scroll-style"), v);
          session->canvasModel().updateScrollStyle();
        }
        done();
      });
  entries << divider();
  // The dock's choices under the dock's names: one setting, one name.
  QList<kit::MenuEntryRadioOption> qualities;
  for (const MvQualityChoice& choice : mvQualityChoices())
    qualities.append({mvKitTr(choice.label), choice.key, true});
  entries << std::make_shared<kit::MenuEntryRadios>(
      [qualities] { return qualities; },
      [key, self](std::function<void(QString)> done) {
        if (self) mvReadQualityKey(key, self, std::move(done));
      },
      [key, self](const QString& old, const QString& v, std::function<void()> done) {
        if (v == QLatin1String("custom")) {
          // The core's own answer: the mark may still be on its way.
          if (remoteControlCore().sessionGetImageQuality(key) != v)
            remoteControlCore().sessionSetImageQuality(key, v);
          if (self) self->showCustomQualityDialog();
        } else if (v != old) {
          mvSetQualityKey(key, v);
        }
        if (self) emit self->qualityChanged();
        done();
      },
      kDisplayPadding);
  entries << divider();

  const auto codecs = mvParseSupportedHwcodec(supportedHwcodec());
  if (codecs && (codecs->h264 || codecs->h265) && remoteControlCore().mainHasHwcodec()) {
    QList<kit::MenuEntryRadioOption> options{
        {mvKitTr(QStringLiteral("Auto")), QStringLiteral("auto")},
        {QStringLiteral("VP9"), QStringLiteral("vp9")}};
    if (codecs->h264) options.append({QStringLiteral("H264"), QStringLiteral("h264")});
    if (codecs->h265) options.append({QStringLiteral("H265"), QStringLiteral("h265")});
    entries << radios(options, QStringLiteral("vp9"), peerOption("codec-preference"),
                      [key, session](const QString&, const QString& v, std::function<void()> done) {
                        if (session) {
                          session->core().sessionPeerOption(key, QStringLiteral("codec-preference"),
                                                            v);
                          remoteControlCore().sessionChangePreferCodec(key);
                        }
                        done();
                      });
  }

  // Flags that follow the peer live while the menu is open.
  delete menuContext_;
  menuContext_ = new QObject(this);
  QPointer<QObject> context = menuContext_;
  auto flagSwitch = [&](const QString& label, PeerSharedValue* flag, kit::MvBoolSetter setter) {
    return std::make_shared<kit::MenuEntrySwitch2>(
        mvKitTr(label), [flag, context] { return followFlag(flag, context); }, std::move(setter),
        kDisplayPadding, true);
  };
  entries << flagSwitch(QStringLiteral("Show remote cursor"), ShowRemoteCursorState::tryFind(key),
                        [key](bool on, std::function<void()> done) {
                          mvSetPeerValue<ShowRemoteCursorState>(key, on);
                          remoteControlCore().sessionToggleOption(
                              key, QStringLiteral("show-remote-cursor"));
                          done();
                        });
  entries << std::make_shared<kit::MenuEntrySwitch>(
      mvKitTr(QStringLiteral("Show quality monitor")),
      [key, session](std::function<void(bool)> done) {
        done(session && session->core().sessionGetToggleOptionSync(
                            key, QStringLiteral("show-quality-monitor")));
      },
      [key, session](bool, std::function<void()> done) {
        remoteControlCore().sessionToggleOption(key, QStringLiteral("show-quality-monitor"));
        if (session) session->qualityMonitorModel().checkShowQualityMonitor(key);
        done();
      },
      kDisplayPadding, kit::SwitchType::scheckbox);
  if (model.permission(QStringLiteral("audio")) != false)
    entries << toggleSwitch(QStringLiteral("Mute"), QStringLiteral("disable-audio"));
  if (model.permission(QStringLiteral("keyboard")) != false) {
    if (model.permission(QStringLiteral("clipboard")) != false)
      entries << toggleSwitch(QStringLiteral("Disable clipboard"),
                              QStringLiteral("disable-clipboard"));
    entries << toggleSwitch(QStringLiteral("Lock after session end"),
                            QStringLiteral("lock-after-session-end"));
    if (model.pi().platform == QLatin1String("Windows")) {
      // The flag follows the peer's own report of the new state.
      entries << flagSwitch(QStringLiteral("Privacy mode"), PrivacyModeState::tryFind(key),
                            [key](bool, std::function<void()> done) {
                              remoteControlCore().sessionToggleOption(
                                  key, QStringLiteral("privacy-mode"));
                              done();
                            });
    }
  }
  return entries;
}

void RemoteMenuBar::showCustomQualityDialog() {
  if (!session_) return;
  kit::OverlayDialogManager* dialogs = mvDialogManagerFor(*session_);
  QPointer<RemoteMenuBar> bar(this);
  auto* values = new CustomQuality(session_, peerId_, [bar] {
    if (bar) emit bar->qualityChanged();
  });
  QPointer<CustomQuality> state(values);
  QPointer<RemoteMenuBar> self(this);
  QPointer<FFI> session = session_;
  remoteControlCore().sessionGetCustomImageQuality(
      peerId_, values, [state, session, dialogs, key = peerId_](std::optional<QList<int>> stored) {
        if (!state || !session) return;
        state->qualityInit = stored && !stored->isEmpty() ? stored->first() : 50;
        state->qualityInit = std::clamp(state->qualityInit, 10.0, 100.0);
        bool parsed = false;
        const auto fpsText = session->core().sessionGetOption(key, QStringLiteral("custom-fps"));
        const double fps = fpsText ? fpsText->toDouble(&parsed) : 0;
        state->fpsInit = parsed ? fps : 30;
        if (state->fpsInit < 10 || state->fpsInit > 60) state->fpsInit = 30;

        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("customQuality"));
        QObject::connect(content, &QObject::destroyed, state, [state] {
          if (state) state->dialogClosed();
        });
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(sliderRow(
            "qualitySlider", 10, 100, 1, state->qualityInit,
            [](double v) {
              return QString::number(std::lround(v)) + mvKitTr(QStringLiteral("% Bitrate"));
            },
            [state](double v) {
              if (state) state->quality(v);
            }));
        column->addWidget(sliderRow(
            "fpsSlider", 10, 60, 5, state->fpsInit,
            [](double v) { return QString::number(std::lround(v)) + QStringLiteral("     FPS"); },
            [state](double v) {
              if (state) state->fps(v);
            }));
        QPointer<kit::OverlayDialogManager> dm(dialogs);
        auto* close = kit::msgBoxButton(QStringLiteral("Close"), [state, dm] {
          if (state) state->setCustomValues(std::nullopt, std::nullopt);
          if (dm) dm->dismissAll();
        });
        kit::msgBoxCommon(*dialogs, QStringLiteral("Custom Image Quality"), content, {close});
      });
}

}  // namespace mirvan
