// The settings page's host tabs: Connection, Security, Input & display, File
// transfer, Advanced and About, with their handlers.
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/kit_text.h"
#include "common/mv_flow_layout.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/overlay_dialog_manager.h"
#include "common/support_links.h"
#include "desktop/pages/mirvan_home_texts.h"
#include "desktop/pages/mirvan_settings.h"
#include "desktop/widgets/mv_update_banner.h"
#include "models/server_model.h"
#include "models/updater_model.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kIconEdit = 0xE3C9;

MvTextStyle monoStyle(qreal size, qreal spacing = 0) {
  return MvTextStyle{MvFace::mono, size, 500, spacing};
}

// Cards one under the other, `gap` units apart.
QWidget* stack(const QList<QWidget*>& cards, int gap = 18) {
  auto* box = new QWidget;
  auto* col = new QVBoxLayout(box);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(gap);
  for (QWidget* c : cards)
    if (c) col->addWidget(c);
  return box;
}

// Controls side by side that wrap when the row is narrow.
QWidget* group(const QList<QWidget*>& items, int spacing = 8,
               Qt::Alignment align = Qt::AlignRight) {
  auto* box = new QWidget;
  auto* flow = new MvFlowLayout(spacing, 6, align, box);
  for (QWidget* w : items) flow->addWidget(w);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  box->setSizePolicy(policy);
  return box;
}

MvBtn* smallButton(const QString& label, MvBtnVariant variant, std::function<void()> onPressed,
                   std::optional<int> icon = std::nullopt) {
  auto* b = new MvBtn(mvKitTr(label), variant, MvSize::sm, std::move(onPressed));
  if (icon) b->setIcon(*icon);
  return b;
}

// A link: its text on one line under a pointing hand; a click runs `open`.
class LinkText : public MvText {
 public:
  LinkText(const QString& text, std::function<void()> open)
      : MvText(text, MvTextStyle{MvFace::inter, 13, 500}.withColor(mvColor(palette::kInk))),
        open_(std::move(open)) {
    setElide(true);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (rect().contains(e->position().toPoint()) && open_) open_();
  }

 private:
  std::function<void()> open_;
};

QWidget* textControl(const QString& text, const MvTextStyle& style) {
  auto* t = new MvText(text, style);
  t->setElide(true);
  return t;
}

}  // namespace

namespace {

// A pill in a tag's colours holding a status dot and a text.
class StatusTag : public QWidget {
 public:
  StatusTag(const QString& text, MvTagKind kind, MvDotStatus dot) : kind_(kind) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 9, 3);
    row->setSpacing(5);
    row->addWidget(new MvDot(dot, 6, this));
    auto* label = new MvText(
        text, MvTextStyle{MvFace::inter, 12, 500}.withColor(MvTag::colors(kind).text), this);
    label->setObjectName(QStringLiteral("statusText"));
    row->addWidget(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const MvTag::Colors c = MvTag::colors(kind_);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(c.border, 1));
    p.setBrush(c.fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }

 private:
  MvTagKind kind_;
};

}  // namespace

QWidget* mvSettingsStatusTag(const QString& text, MvTagKind kind, MvDotStatus dot) {
  return new StatusTag(text, kind, dot);
}

QWidget* MirvanSettings::switchRow(const QString& key, const std::optional<QString>& explanation,
                                   bool last) {
  const MvSettingSwitch* entry = mvSettingSwitchFor(key);
  const QString label = entry ? QString::fromLatin1(entry->label) : key;
  QPointer<MirvanSettings> guard(this);
  auto* s = makeSwitch(key, flags_.value(key), [guard, key](bool on) {
    if (guard) guard->flipSwitch(key, on);
  });
  return new MvSettingRow(label, explanation, s, last);
}

// ---------------------------------------------------------------- Connection

QWidget* MirvanSettings::connectionTab() {
  QPointer<MirvanSettings> guard(this);
  QString id;
  try {
    id = deps_.core->myId();
  } catch (const std::exception&) {
  }
  auto* idText =
      textControl(id.isEmpty() ? mvKitTr("Generating ...") : formatID(id), monoStyle(14, 0.56));

  auto* permanent = makeSwitch("verification-method", permanentPassword(), [guard](bool on) {
    if (guard) guard->setPermanentPassword(on);
  });
  QWidget* permanentControl = permanent;
  if (permanentPassword()) {
    permanentControl = group({smallButton(
                                  "Change", MvBtnVariant::secondary,
                                  [guard] {
                                    if (guard) guard->changePermanentPassword();
                                  },
                                  kIconEdit),
                              permanent});
  }
  auto* approve = makeSwitch("approve-mode", flags_.value("approve-mode"), [guard](bool on) {
    if (guard) guard->setApproveMode(on);
  });
  auto* identity = new MvSettingsSection(
      "Identity", QStringLiteral("Your machine's Zolta ID. Used by others to connect."),
      {new MvSettingRow("Zolta ID", QStringLiteral("Permanent identifier — rotates only on reset"),
                        idText),
       new MvSettingRow("One-time password",
                        // The row translates its own texts.
                        mvOneTimePasswordNote(permanentPassword(),
                                              [](const QString& key) { return key; }),
                        smallButton(
                            "Generate new", MvBtnVariant::secondary,
                            [guard] {
                              if (guard) guard->deps_.core->updateTemporaryPassword();
                            },
                            glyph::kRefresh)),
       new MvSettingRow("Permanent password", QStringLiteral("Optional — disabled by default"),
                        permanentControl),
       new MvSettingRow("Accept connections only with a password",
                        QStringLiteral("Connections without a password are refused. Nobody at "
                                       "this computer is asked to accept them."),
                        approve, true)});

  // The cloud tag follows the server model's online status.
  auto* cloud = new QWidget;
  auto* cloudRow = new QHBoxLayout(cloud);
  cloudRow->setContentsMargins(0, 0, 0, 0);
  auto online = [guard]() -> bool {
    return guard && guard->deps_.server && guard->deps_.server->connectStatus() > 0;
  };
  auto fillCloud = [cloudRow, cloud, online] {
    while (QLayoutItem* item = cloudRow->takeAt(0)) {
      if (QWidget* w = item->widget()) w->deleteLater();
      delete item;
    }
    const bool up = online();
    cloudRow->addWidget(mvSettingsStatusTag(mvKitTr("Zolta Cloud"),
                                            up ? MvTagKind::online : MvTagKind::offline,
                                            up ? MvDotStatus::online : MvDotStatus::offline));
    cloud->setObjectName(up ? QStringLiteral("online") : QStringLiteral("offline"));
  };
  fillCloud();
  if (deps_.server) connect(deps_.server, &ServerModel::changed, cloud, fillCloud);
  auto* server =
      group({cloud,
             textControl(build_settings::kRelayHost,
                         MvTextStyle{MvFace::mono, 12, 500}.withColor(mvColor(palette::kMuted))),
             smallButton("Change…", MvBtnVariant::ghost, [guard] {
               if (guard) guard->showRelayDialog();
             })});
  QString lastRelay;
  try {
    lastRelay = deps_.core->localOption("mv-last-relay");
  } catch (const std::exception&) {
  }
  const QString region = mvRegionBadgeLabel(lastRelay);
  auto* relay = new MvSettingsSection(
      "Relay",
      QStringLiteral("Zolta uses public relays for handshake, then upgrades to peer-to-peer."),
      {new MvSettingRow("Server", std::nullopt, server),
       switchRow("direct-server", QStringLiteral("Falls back to relay on restrictive NATs"), false),
       new MvSettingRow(
           "Region", std::nullopt,
           new MvTag(region.isEmpty() ? mvKitTr("Direct Connection") : mvKitTr(region)), true)});
  auto* discovery = new MvSettingsSection(
      "Discovery", std::nullopt,
      {switchRow("enable-lan-discovery",
                 QStringLiteral("Other Zolta apps on the same LAN can see this machine"), true)});
  return stack({identity, relay, discovery});
}

void MirvanSettings::setPermanentPassword(bool on) {
  QPointer<MirvanSettings> guard(this);
  if (on) {
    OverlayDialogManager* dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
    if (!dialogs) return;
    setPasswordDialog(*dialogs, deps_.setPassword, QStringLiteral("use-permanent-password"),
                      [guard](bool ok) {
                        if (!guard || !ok) return;
                        guard->setFlag("verification-method", true);
                        guard->rebuild();
                      });
    return;
  }
  deps_.core->setOptionChecked("verification-method", "use-temporary-password", this,
                               [guard](const MvCheckedResult& r) {
                                 if (!guard || r.error) return;
                                 if (!r.code.isEmpty()) return guard->toastCode(r.code);
                                 guard->setFlag("verification-method", false);
                                 guard->rebuild();
                               });
}

void MirvanSettings::changePermanentPassword() {
  OverlayDialogManager* dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return;
  QPointer<MirvanSettings> guard(this);
  setPasswordDialog(*dialogs, deps_.setPassword, std::nullopt, [guard](bool) {
    if (guard) guard->rebuild();
  });
}

void MirvanSettings::setApproveMode(bool on) {
  QPointer<MirvanSettings> guard(this);
  deps_.core->setOptionChecked("approve-mode", on ? QStringLiteral("password") : QString(), this,
                               [guard, on](const MvCheckedResult& r) {
                                 if (!guard || r.error) return;
                                 if (!r.code.isEmpty()) return guard->toastCode(r.code);
                                 guard->setFlag("approve-mode", on);
                               });
}

void MirvanSettings::showRelayDialog() {
  OverlayDialogManager* dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return;
  auto read = [this](const char* key) {
    try {
      return deps_.core->option(QString::fromLatin1(key));
    } catch (const std::exception&) {
      return QString();
    }
  };
  const QString rendezvous = read("custom-rendezvous-server");
  const QString key = read("key");
  const QString relayServer = read("relay-server");
  QPointer<MirvanSettings> guard(this);
  dialogs->show([guard, rendezvous, key,
                 relayServer](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* body = new QWidget;
    body->setMinimumWidth(460);
    body->setMaximumWidth(520);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto field = [col, body](const QString& kicker, const QString& hint, const QString& text,
                             bool last) {
      col->addWidget(new MvKicker(mvKitTr(kicker), 11, body));
      col->addSpacing(6);
      MvInput::Options o;
      o.hint = hint;
      o.size = MvSize::md;
      auto* input = new MvInput(o, body);
      input->setText(text);
      col->addWidget(input);
      if (!last) col->addSpacing(14);
      return input;
    };
    const QString example = build_settings::kRelayExampleHost;
    MvInput* rendezvousField = field("Rendezvous server", example, rendezvous, false);
    MvInput* relayField =
        field("Relay server", example + build_settings::kRelayPortSuffix, relayServer, false);
    MvInput* keyField = field("Public key", "(base64 ed25519)", key, true);
    if (guard) guard->relayFields_ = {rendezvousField, relayField, keyField};
    auto closeDialog = [close] { close(std::nullopt); };
    auto save = [guard, rendezvousField, relayField, keyField, closeDialog] {
      if (!guard) return;
      guard->saveRelayEndpoint({{"custom-rendezvous-server", rendezvousField->text().trimmed()},
                                {"relay-server", relayField->text().trimmed()},
                                {"key", keyField->text().trimmed()}},
                               closeDialog);
    };
    auto reset = [guard, closeDialog] {
      if (!guard) return;
      const QString host = build_settings::kRelayHost;
      guard->saveRelayEndpoint({{"custom-rendezvous-server", host},
                                {"relay-server", host + build_settings::kRelayPortSuffix},
                                {"key", build_settings::kRelayServerKey}},
                               closeDialog);
    };
    CustomAlertDialog::Options o;
    o.title = new MvText(mvKitTr("Change relay endpoint"), MyTheme::titleSmall());
    o.content = body;
    o.contentMaxWidth = 500;
    o.actions = {new MvBtn(mvKitTr("Reset to Zolta Cloud"), MvBtnVariant::ghost, MvSize::md, reset),
                 new MvBtn(mvKitTr("Cancel"), MvBtnVariant::ghost, MvSize::md, closeDialog),
                 new MvBtn(mvKitTr("Save"), MvBtnVariant::primary, MvSize::md, save)};
    o.onSubmit = save;
    o.onCancel = closeDialog;
    return new CustomAlertDialog(std::move(o));
  });
}

void MirvanSettings::saveRelayEndpoint(const std::vector<std::pair<QString, QString>>& pairs,
                                       std::function<void()> saved) {
  if (relaySaving_) return;
  relaySaving_ = true;
  QPointer<MirvanSettings> guard(this);
  std::shared_ptr<MvSettingsCore> core = deps_.core;
  applyPrivilegedOptions(
      pairs,
      [guard, core](const QStringList& keys, const QStringList& values, MvCheckedAnswer answer) {
        core->setOptionsChecked(keys, values, guard, std::move(answer));
      },
      [guard, saved](const MvCheckedResult& r) {
        if (!guard) return;
        guard->relaySaving_ = false;
        if (r.error) return;
        if (!r.code.isEmpty()) return guard->toastCode(r.code);
        saved();
        guard->rebuild();
      });
}

// ---------------------------------------------------------------- Security, Input, Files

QWidget* MirvanSettings::securityTab() {
  auto* encryption = new MvSettingsSection(
      "Encryption", QStringLiteral("End-to-end, applied to every session by default."),
      {new MvSettingRow("Cipher", std::nullopt,
                        new MvTag(QStringLiteral("AES-256-GCM · Curve25519")), true)});
  QWidget* tfaBody = nullptr;
  if (!tfaLoaded_) {
    auto* loading = new QWidget;
    auto* pad = new QVBoxLayout(loading);
    pad->setContentsMargins(18, 14, 18, 14);
    pad->addWidget(new MvText(mvKitTr("Loading…"), MvTextStyle{MvFace::inter, 12, 400}.withColor(
                                                       mvColor(palette::kMuted))));
    tfaBody = loading;
  } else {
    QPointer<MirvanSettings> guard(this);
    MvTfaOperations ops = deps_.tfa;
    auto reload = [guard] {
      if (!guard) return;
      guard->tfaLoaded_ = false;
      guard->rebuild();
      guard->loadTfa();
    };
    ops.changed = [reload](bool) { reload(); };
    ops.retry = reload;
    tfaBody = new MvTfaSettingView(tfaText_, tfaCanChange_, ops);
  }
  auto* tfa = new MvSettingsSection("Two-factor authentication", std::nullopt, {tfaBody});
  auto* permissions =
      new MvSettingsSection("Permissions", std::nullopt,
                            {switchRow("enable-keyboard", std::nullopt, false),
                             switchRow("enable-mouse", std::nullopt, false),
                             switchRow("enable-clipboard", std::nullopt, false),
                             switchRow("enable-file-transfer", std::nullopt, true)});
  return stack({encryption, tfa, permissions});
}

void MirvanSettings::loadTfa() {
  struct Load {
    QString text;
    bool canChange = true;
  };
  auto load = std::make_shared<Load>();
  QPointer<MirvanSettings> guard(this);
  auto finish = [guard, load] {
    if (!guard) return;
    guard->tfaText_ = load->text;
    guard->tfaCanChange_ = load->canChange;
    guard->tfaLoaded_ = true;
    if (guard->tab_ == MvSettingsTab::security) guard->rebuild();
  };
  std::shared_ptr<MvSettingsCore> core = deps_.core;
  core->tfaState(this, [guard, core, load, finish](std::optional<QString> state) {
    if (!state || !guard) return finish();
    load->text = *state;
    core->tfaCanChange(guard, [load, finish](std::optional<QString> can) {
      if (can) {
        if (*can == QLatin1String("unknown")) load->text.clear();
        load->canChange = can->isEmpty();
      }
      finish();
    });
  });
}

QWidget* MirvanSettings::inputTab() {
  auto* display = new MvSettingsSection(
      "Display", QStringLiteral("Image quality and codec preferences."),
      {switchRow("enable-abr", QStringLiteral("Auto-tune image quality to network conditions"),
                 false),
       switchRow("enable-hwcodec", QStringLiteral("GPU-accelerated decoding when available"),
                 true)});
  auto* input = new MvSettingsSection(
      "Input", QStringLiteral("Keyboard and mouse forwarding behaviour."),
      {switchRow("allow-swap-key",
                 QStringLiteral("Maps remote ⌘ ↔ Ctrl when local OS differs from remote"), true)});
  return stack({display, input});
}

QWidget* MirvanSettings::filesTab() {
  QString folder;
  try {
    folder = deps_.core->option("video-save-directory");
  } catch (const std::exception&) {
  }
  QPointer<MirvanSettings> guard(this);
  auto* folders = new MvSettingsSection(
      "Default folders", std::nullopt,
      {new MvSettingRow("Recordings directory",
                        folder.isEmpty() ? QStringLiteral("(system default)") : folder,
                        smallButton("Change…", MvBtnVariant::ghost,
                                    [guard] {
                                      if (guard) guard->chooseRecordingsFolder();
                                    }),
                        true)});
  auto* recording = new MvSettingsSection(
      "Recording", QStringLiteral("Save incoming sessions to disk."),
      {switchRow(
           "enable-record-session",
           QStringLiteral(
               "The person who connects may record the screen of this computer on their side"),
           false),
       switchRow("allow-auto-record-incoming",
                 QStringLiteral("Begin recording when a peer connects to your machine"), true)});
  return stack({folders, recording});
}

void MirvanSettings::chooseRecordingsFolder() {
  if (!deps_.pickFolder) return;
  QString current;
  try {
    current = deps_.core->option("video-save-directory");
  } catch (const std::exception&) {
  }
  QPointer<MirvanSettings> guard(this);
  std::shared_ptr<MvSettingsCore> core = deps_.core;
  deps_.pickFolder(this, current, [guard, core](const QString& picked) {
    if (!picked.isEmpty()) core->setOption("video-save-directory", picked);
    if (guard) guard->rebuild();
  });
}

// ---------------------------------------------------------------- Advanced, About

QWidget* MirvanSettings::advancedTab() {
  auto* networking = new MvSettingsSection(
      "Networking", QStringLiteral("Transport and address-family controls."),
      {switchRow("enable-ipv6", QStringLiteral("Use IPv6 when reachable; falls back to IPv4"),
                 false),
       switchRow("disable-udp",
                 QStringLiteral("Force TCP-only — kills NAT punch but works in strict firewalls"),
                 true)});
  auto* logs = new MvSettingsSection(
      "Logs & developer", std::nullopt,
      {switchRow("allow-remote-config-modification",
                 QStringLiteral("Lets controllers change settings on this device"), true)});
  QList<QWidget*> updateRows;
  if (updater_) {
    auto* tile = new UpdateCheckTile(updater_);
    updateRows << tile;
  }
  const QString autoKey = QStringLiteral("Automatically download updates");
  QPointer<MirvanSettings> guard(this);
  updateRows << new MvSettingRow(
      autoKey,
      QStringLiteral("Fetch new signed versions in the background; you choose when to restart."),
      makeSwitch(autoKey, flags_.value(autoKey),
                 [guard, autoKey](bool on) {
                   if (guard) guard->flipSwitch(autoKey, on);
                 }),
      true);
  auto* updates = new MvSettingsSection("Updates", std::nullopt, updateRows);
  return stack({networking, logs, updates});
}

QWidget* MirvanSettings::aboutTab() {
  if (!aboutStarted_) {
    aboutStarted_ = true;
    QPointer<MirvanSettings> guard(this);
    QTimer::singleShot(0, this, [guard] {
      if (guard) guard->loadAbout();
    });
  }
  auto* language = new MvSettingsSection(
      "Language", QStringLiteral("Russian only for this edition."),
      {new MvSettingRow("Interface language", std::nullopt,
                        textControl(QStringLiteral("Русский"), MvTextStyle{MvFace::inter, 13, 500}),
                        true)});
  auto* product = new MvSettingsSection(
      "Mirvan", std::nullopt,
      {new MvSettingRow("Zolta release", std::nullopt,
                        textControl(build_settings::kReleaseVersion, monoStyle(13))),
       new MvSettingRow("Released", std::nullopt,
                        textControl(build_settings::kReleasedAt, monoStyle(12))),
       new MvSettingRow("Core version", QStringLiteral("Underlying engine build"),
                        textControl(coreVersion_, monoStyle(12))),
       new MvSettingRow("Build", std::nullopt,
                        textControl(mvKitTr("Zolta Cloud"), MvTextStyle{MvFace::inter, 13, 500})),
       new MvSettingRow("Your Zolta ID", std::nullopt, textControl(aboutId_, monoStyle(13, 0.5)),
                        true)});
  QPointer<MirvanSettings> guard(this);
  auto link = [guard](const QString& text, const QString& address) -> QWidget* {
    return new LinkText(text, [guard, address] {
      if (guard) guard->openLink(address);
    });
  };
  QList<QWidget*> projectRows;
  const auto links = mvAboutProjectLinks();
  for (int i = 0; i < links.size(); ++i)
    projectRows << new MvSettingRow(links[i].label, std::nullopt,
                                    link(links[i].shown, links[i].address), i + 1 == links.size());
  auto* project = new MvSettingsSection("Project", std::nullopt, projectRows);
  const QString site = build_settings::kWebSite;
  const QString host = QString::fromLatin1(build_settings::kWebDomain);
  auto* legal = new MvSettingsSection(
      "Legal",
      QStringLiteral("By using Zolta you agree to the Terms of Service and Privacy Policy."),
      {new MvSettingRow("Terms of Service", std::nullopt, link(host + "/terms", site + "/terms")),
       new MvSettingRow("Privacy Policy", std::nullopt, link(host + "/privacy", site + "/privacy")),
       new MvSettingRow("Data export & deletion (GDPR)",
                        QStringLiteral("Request a copy of your data or account deletion from your "
                                       "Zolta Cloud account."),
                        link(mvKitTr("Manage"), site + "/account/data"), true)});
  return stack({language, product, project, legal});
}

void MirvanSettings::loadAbout() {
  QPointer<MirvanSettings> guard(this);
  deps_.core->version(this, [guard](std::optional<QString> version) {
    if (!guard) return;
    if (version) guard->coreVersion_ = *version;
    try {
      const QString id = guard->deps_.core->myId();
      guard->aboutId_ = formatID(id);
    } catch (const std::exception&) {
    }
    if (guard->tab_ == MvSettingsTab::about) guard->rebuild();
  });
}

}  // namespace mirvan
