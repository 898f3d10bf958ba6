// The settings page's AI control, AI assistant, Remote management and Account
// tabs, with their handlers.
#include <QFrame>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QVBoxLayout>

#include "common.h"
#include "common/atoms.h"
#include "common/custom_alert_dialog.h"
#include "common/kit_text.h"
#include "common/mv_flow_layout.h"
#include "common/mv_icons.h"
#include "common/overlay_dialog_manager.h"
#include "desktop/pages/mirvan_settings.h"
#include "models/user_model.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr int kIconCopy = 0xE14D;
constexpr int kIconChat = 0xE0B7;
constexpr int kIconHistory = 0xE889;

QWidget* accountColumn(const QList<QWidget*>& items, const QList<int>& gaps) {
  return mvSettingsColumn(items, gaps);
}

QWidget* wrapGroup(const QList<QWidget*>& items, int spacing, Qt::Alignment align) {
  auto* box = new QWidget;
  auto* flow = new MvFlowLayout(spacing, 6, align, box);
  for (QWidget* w : items) flow->addWidget(w);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  box->setSizePolicy(policy);
  return box;
}

MvBtn* accountButton(const QString& label, MvBtnVariant variant, MvSize size,
                     std::function<void()> onPressed, std::optional<int> icon = std::nullopt) {
  auto* b = new MvBtn(label, variant, size, std::move(onPressed));
  if (icon) b->setIcon(*icon);
  return b;
}

// A card-less stand-in for a panel another part of the App provides.
QWidget* standIn(const QString& title, const QString& text) {
  auto* card = new MvCard(QMargins(18, 14, 18, 14));
  card->body()->setSpacing(4);
  card->body()->addWidget(new MvText(mvKitTr(title), MvTextStyle{MvFace::interTight, 15, 600}));
  auto* more = new MvText(mvKitTr(text),
                          MvTextStyle{MvFace::inter, 12, 400}.withColor(mvColor(palette::kMuted)));
  more->setWrap(true);
  card->body()->addWidget(more);
  return card;
}

// Plain text the user can select and copy (never read as markup).
QLabel* selectableText(const QString& text, const MvTextStyle& style) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setFont(style.font());
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, style.color);
  label->setPalette(pal);
  return label;
}

QWidget* accountDivider() {
  auto* line = new QWidget;
  line->setFixedHeight(1);
  line->setAutoFillBackground(true);
  QPalette pal = line->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kBorder));
  line->setPalette(pal);
  return line;
}

}  // namespace

// ---------------------------------------------------------------- AI control

QString mvShownToken(const QString& token) {
  if (token.size() <= 8) return token;
  return token.left(8) + QStringLiteral("…") + token.right(4);
}

QString mvMcpConfigSnippet(const QString& address, const QString& token) {
  // Written out by hand: a JSON object sorts its keys, and the snippet keeps
  // command, args and env in that order.
  const auto quote = [](const QString& s) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
  };
  return QStringLiteral(
             "{\n"
             "  \"mcpServers\": {\n"
             "    \"mirvan\": {\n"
             "      \"command\": \"npx\",\n"
             "      \"args\": [\n"
             "        \"-y\",\n"
             "        \"mirvan-mcp\"\n"
             "      ],\n"
             "      \"env\": {\n"
             "        \"MIRVAN_BROKER_URL\": %1,\n"
             "        \"MIRVAN_BROKER_TOKEN\": %2\n"
             "      }\n"
             "    }\n"
             "  }\n"
             "}")
      .arg(quote(address), quote(token));
}

QWidget* MirvanSettings::aiControlTab() {
  QPointer<MirvanSettings> guard(this);
  const int port = deps_.ai ? deps_.ai->brokerPort() : 7700;
  const QString token = deps_.ai ? deps_.ai->brokerToken() : QString();
  const bool running = deps_.ai && deps_.ai->brokerRunning();
  const QString address = QStringLiteral("http://127.0.0.1:") + QString::number(port);
  const QString shown = mvShownToken(token);

  const QString enableKey = QStringLiteral("Enable AI Control");
  auto* enable = makeSwitch(enableKey, brokerEnabled_, [guard](bool on) {
    if (guard) guard->setBrokerEnabled(on);
  });
  QWidget* status = running ? mvSettingsStatusTag(mvKitTr("Listening on") + " " + address,
                                                  MvTagKind::online, MvDotStatus::online)
                            : mvSettingsStatusTag(mvKitTr("Stopped"), MvTagKind::defaultKind,
                                                  MvDotStatus::offline);
  auto* control = new MvSettingsSection(
      "AI Control",
      QStringLiteral("A local trust center an MCP agent connects to. It never receives your relay "
                     "credentials — it asks this app, which opens the encrypted tunnel and "
                     "enforces your approvals."),
      {new MvSettingRow(enableKey, QStringLiteral("Starts a loopback broker on this machine"),
                        enable),
       new MvSettingRow("Status", std::nullopt, status, true)});

  auto* tokenRow =
      new MvSettingRow("Pairing token", shown,
                       wrapGroup({accountButton(
                                      mvKitTr("Copy"), MvBtnVariant::secondary, MvSize::sm,
                                      [guard, token] {
                                        if (guard)
                                          guard->copyToClipboard(token, "Pairing token copied");
                                      },
                                      kIconCopy),
                                  accountButton(
                                      mvKitTr("Regenerate"), MvBtnVariant::ghost, MvSize::sm,
                                      [guard] {
                                        if (guard) guard->regenerateToken();
                                      },
                                      glyph::kRefresh)},
                                 8, Qt::AlignRight));
  auto* endpoint = new MvText(address, MvTextStyle{MvFace::mono, 12, 500});
  auto* pairing = new MvSettingsSection(
      "Pairing",
      QStringLiteral("Give this token to mirvan-mcp so only your agent can reach the broker."),
      {tokenRow,
       new MvSettingRow("Endpoint", QStringLiteral("Loopback only — never exposed to the network"),
                        endpoint, true)});

  // The snippet on screen carries the shortened token; Copy config the full one.
  auto* box = new QWidget;
  auto* boxPad = new QVBoxLayout(box);
  boxPad->setContentsMargins(18, 14, 18, 6);
  auto* code = new QFrame;
  code->setObjectName(QStringLiteral("mcpConfig"));
  code->setStyleSheet(
      QStringLiteral("QFrame#mcpConfig { border: 1px solid #D8D6D2; "
                     "border-radius: 7px; background: #F7F5F1; }"));
  auto* codePad = new QVBoxLayout(code);
  codePad->setContentsMargins(12, 12, 12, 12);
  // Rich text only for its line height: the snippet's spaces and line breaks stay.
  QLabel* snippet = selectableText(QStringLiteral("<div style=\"white-space: pre-wrap; "
                                                  "line-height: 150%;\">%1</div>")
                                       .arg(mvMcpConfigSnippet(address, shown).toHtmlEscaped()),
                                   MvTextStyle{MvFace::mono, 11.5, 400});
  snippet->setTextFormat(Qt::RichText);
  snippet->setWordWrap(true);
  snippet->setObjectName(QStringLiteral("mcpSnippet"));
  codePad->addWidget(snippet);
  boxPad->addWidget(code);
  const QString fullSnippet = mvMcpConfigSnippet(address, token);
  auto* connectCard = new MvSettingsSection(
      "Connect Claude / Cursor",
      QStringLiteral("Paste this into your MCP client config, then restart it."),
      {box,
       new MvSettingRow("MCP config", QStringLiteral("Runs `npx mirvan-mcp` against this broker"),
                        accountButton(
                            mvKitTr("Copy config"), MvBtnVariant::primary, MvSize::sm,
                            [guard, fullSnippet] {
                              if (guard) guard->copyToClipboard(fullSnippet, "MCP config copied");
                            },
                            kIconCopy),
                        true)});

  auto* actions = wrapGroup({accountButton(
                                 mvKitTr("Open Zolta AI"), MvBtnVariant::primary, MvSize::md,
                                 [guard] {
                                   if (guard && guard->deps_.openAiPage) guard->deps_.openAiPage();
                                 },
                                 kIconChat),
                             accountButton(
                                 mvKitTr("Activity log"), MvBtnVariant::secondary, MvSize::md,
                                 [guard] {
                                   if (guard && guard->deps_.ai) guard->deps_.ai->showAudit();
                                 },
                                 kIconHistory)},
                            10, Qt::AlignLeft);
  QWidget* providers = deps_.aiProvidersPanel
                           ? deps_.aiProvidersPanel()
                           : standIn("AI providers",
                                     "Providers, keys, models and spend limits are set here once "
                                     "the AI assistant is part of this build.");
  return accountColumn({control, pairing, connectCard, actions, accountDivider(), providers},
                       {18, 18, 22, 26, 22});
}

QWidget* MirvanSettings::aiAssistantTab() {
  if (deps_.aiAssistantSettings) return deps_.aiAssistantSettings();
  return standIn("AI assistant",
                 "The assistant's own settings appear here once the AI assistant is part of this "
                 "build.");
}

void MirvanSettings::setBrokerEnabled(bool on) {
  brokerEnabled_ = on;
  setFlag(QStringLiteral("Enable AI Control"), on);
  if (!deps_.ai) return;
  QPointer<MirvanSettings> guard(this);
  // The service holds the answers it is given: they reach it weakly.
  std::weak_ptr<MvSettingsAi> weakAi = deps_.ai;
  auto finish = [guard](const QString& error) {
    if (!guard) return;
    if (!error.isEmpty()) guard->toast(mvKitTr("AI Control error") + ": " + error);
    guard->rebuild();
  };
  deps_.ai->setBrokerEnabled(on, [weakAi, on, finish](const QString& error) {
    if (!error.isEmpty()) return finish(error);
    auto ai = weakAi.lock();
    if (!ai) return;
    if (on) {
      ai->startBroker([weakAi, finish](const QString& startError) {
        if (!startError.isEmpty()) return finish(startError);
        if (auto started = weakAi.lock())
          started->agentdStartIfEnabled([finish] { finish(QString()); });
      });
    } else {
      ai->stopBroker([weakAi, finish](const QString& stopError) {
        if (!stopError.isEmpty()) return finish(stopError);
        if (auto stopped = weakAi.lock()) stopped->agentdStop();
        finish(QString());
      });
    }
  });
}

void MirvanSettings::regenerateToken() {
  if (!deps_.ai) return;
  deps_.ai->regenerateBrokerToken();
  QPointer<MirvanSettings> guard(this);
  auto then = [guard](const QString&) {
    if (!guard) return;
    guard->rebuild();
    guard->toast(mvKitTr("New pairing token — re-paste the config into your agent"));
  };
  if (deps_.ai->brokerRunning()) {
    deps_.ai->restartBroker(then);
  } else {
    then(QString());
  }
}

// ---------------------------------------------------------------- Remote management

QWidget* MirvanSettings::remoteManagementTab() {
  QPointer<MirvanSettings> guard(this);
  QList<QWidget*> cards;
  if (fleet_.enrolled) {
    auto* leave = accountButton(
        mvKitTr("Leave fleet"), MvBtnVariant::ghost, MvSize::sm,
        leaving_ ? std::function<void()>() : [guard] {
          if (guard) guard->confirmLeaveFleet();
        });
    cards << new MvSettingsSection(
        "Fleet", std::nullopt,
        {new MvSettingRow(mvKitTr("Managed by") + ": " + fleet_.who(), std::nullopt, leave, true)});
  }
  const QString enrollPage = QString(build_settings::kWebSite) + "/account/fleet/enroll";
  const QString description =
      mvKitTr(
          "Enroll this machine into your fleet so it can be monitored and managed from the "
          "cabinet. Get a one-time enroll token at") +
      " " + enrollPage + ".";
  QList<QWidget*> rows;
  if (rmmEnrolled_) {
    auto* status = new QWidget;
    auto* line = new QHBoxLayout(status);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(
        mvSettingsStatusTag(mvKitTr("Enrolled"), MvTagKind::online, MvDotStatus::online));
    line->addWidget(accountButton(enrollBusy_ ? QStringLiteral("…") : mvKitTr("Un-enroll"),
                                  MvBtnVariant::ghost, MvSize::sm, [guard] {
                                    if (guard) guard->unenroll();
                                  }));
    rows << new MvSettingRow(
        "Status",
        QStringLiteral("The background agent reports health + inventory and runs signed commands."),
        status, true);
  } else {
    auto* fieldBox = new QWidget;
    auto* pad = new QVBoxLayout(fieldBox);
    pad->setContentsMargins(18, 14, 18, 4);
    MvInput::Options o;
    o.hint = mvKitTr("Paste enroll token");
    o.size = MvSize::md;
    o.onChanged = [guard](const QString& text) {
      if (guard) guard->enrollToken_ = text;
    };
    o.onSubmitted = [guard](const QString&) {
      if (guard) guard->enroll();
    };
    auto* field = new MvInput(o, fieldBox);
    field->setText(enrollToken_);
    enrollField_ = field;
    pad->addWidget(field);
    QString id;
    try {
      id = deps_.core->myId();
    } catch (const std::exception&) {
    }
    const std::optional<QString> device =
        id.isEmpty() ? std::nullopt : std::optional<QString>(mvKitTr("This device") + ": " + id);
    rows << fieldBox
         << new MvSettingRow("Enroll this machine", device,
                             accountButton(
                                 enrollBusy_ ? mvKitTr("Enrolling…") : mvKitTr("Enroll"),
                                 MvBtnVariant::primary, MvSize::sm,
                                 [guard] {
                                   if (guard) guard->enroll();
                                 },
                                 glyph::kSend),
                             true);
  }
  cards << new MvSettingsSection("Remote Management", description, rows);
  return accountColumn(cards, {18});
}

void MirvanSettings::enroll() {
  if (enrollBusy_) return;
  const QString token = (enrollField_ ? enrollField_->text() : enrollToken_).trimmed();
  if (token.isEmpty()) return toast(mvKitTr("Paste an enroll token first"));
  if (!deps_.ai) return;
  enrollBusy_ = true;
  rebuild();
  QString id;
  QString uuid;
  try {
    id = deps_.core->myId();
  } catch (const std::exception&) {
  }
  try {
    uuid = deps_.core->uuid();
  } catch (const std::exception&) {
  }
  QPointer<MirvanSettings> guard(this);
  // The answer is held by the service it reads back: a weak reference, or the two
  // would keep each other alive.
  std::weak_ptr<MvSettingsAi> weakAi = deps_.ai;
  deps_.ai->enrollRmm(token, id, uuid, [guard, weakAi](bool ok) {
    if (!guard) return;
    guard->enrollBusy_ = false;
    if (auto ai = weakAi.lock(); ok && ai) guard->rmmEnrolled_ = ai->rmmEnrolled();
    guard->rebuild();
    guard->toast(ok ? mvKitTr("Enrolling… this machine will appear in your fleet shortly")
                    : mvKitTr("Could not start enrollment — is the agent bundled?"));
  });
}

void MirvanSettings::unenroll() {
  if (enrollBusy_ || !deps_.ai) return;
  enrollBusy_ = true;
  rebuild();
  QPointer<MirvanSettings> guard(this);
  std::weak_ptr<MvSettingsAi> weakAi = deps_.ai;
  deps_.ai->unenrollRmm([guard, weakAi](bool ok) {
    if (!guard) return;
    guard->enrollBusy_ = false;
    if (auto ai = weakAi.lock(); ok && ai) guard->rmmEnrolled_ = ai->rmmEnrolled();
    guard->rebuild();
    guard->toast(ok ? mvKitTr("Removed autostart — this machine stops reporting after it next "
                              "restarts")
                    : mvKitTr("Could not fully remove the agent autostart"));
  });
}

void MirvanSettings::confirmLeaveFleet() {
  OverlayDialogManager* dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (!dialogs) return;
  QPointer<MirvanSettings> guard(this);
  dialogs->show([guard](const OverlayDialogManager::Close& close) -> QWidget* {
    auto* text = new MvText(mvKitTr("The fleet owner will get an email"), MyTheme::bodyMedium());
    text->setWrap(true);
    text->setMinimumWidth(380);
    text->setMaximumWidth(460);
    CustomAlertDialog::Options o;
    o.title = new MvText(mvKitTr("Leave fleet"), MyTheme::titleSmall());
    o.content = text;
    auto cancel = [close] { close(std::nullopt); };
    auto leave = [close, guard] {
      close(true);
      if (guard) guard->leaveFleet();
    };
    o.actions = {new MvBtn(mvKitTr("Cancel"), MvBtnVariant::ghost, MvSize::md, cancel),
                 new MvBtn(mvKitTr("Leave fleet"), MvBtnVariant::primary, MvSize::md, leave)};
    o.onCancel = cancel;
    return new CustomAlertDialog(std::move(o));
  });
}

void MirvanSettings::leaveFleet() {
  if (leaving_) return;
  leaving_ = true;
  rebuild();
  QPointer<MirvanSettings> guard(this);
  deps_.core->fleetLeave(this, [guard](std::optional<QString> answer) {
    if (!guard) return;
    guard->leaving_ = false;
    if (!answer) {
      guard->rebuild();
      return guard->toast(mvKitTr("Could not leave the fleet"));
    }
    if (mvFleetLeft(*answer)) guard->fleet_ = MvFleetStatus{};
    guard->rebuild();
    guard->toast(mvKitTr(mvFleetLeaveText(*answer)));
  });
}

// ---------------------------------------------------------------- Account

QWidget* MirvanSettings::accountTab() {
  QPointer<MirvanSettings> guard(this);
  const QString name = deps_.user ? deps_.user->userName() : QString();
  QList<QWidget*> rows;
  if (!name.isEmpty()) {
    QLabel* shown = selectableText(name, MvTextStyle{MvFace::mono, 13, 500});
    rows << new MvSettingRow("Signed in as", std::nullopt, shown)
         << new MvSettingRow("Sign out",
                             mvKitTr("Disconnect this client from your") + " Mirvan " +
                                 mvKitTr("Cloud account."),
                             accountButton(mvKitTr("Sign out"), MvBtnVariant::secondary, MvSize::sm,
                                           [guard] {
                                             if (guard) guard->signOut();
                                           }),
                             true);
  } else {
    rows << new MvSettingRow("Not signed in", std::nullopt,
                             accountButton(mvKitTr("Sign in…"), MvBtnVariant::primary, MvSize::sm,
                                           [guard] {
                                             if (guard) guard->signIn();
                                           }),
                             true);
  }
  return new MvSettingsSection("Zolta Cloud account", std::nullopt, rows);
}

void MirvanSettings::signIn() {
  if (!deps_.signIn) return;
  QPointer<MirvanSettings> guard(this);
  deps_.signIn([guard](bool ok) {
    if (ok && guard) guard->rebuild();
  });
}

void MirvanSettings::signOut() {
  if (!deps_.user) return toast(mvKitTr("Sign out failed") + ": " + mvKitTr("Not signed in"));
  QPointer<MirvanSettings> guard(this);
  deps_.user->logOut([guard] {
    if (!guard) return;
    guard->rebuild();
    guard->toast(mvKitTr("Signed out"));
  });
}

}  // namespace mirvan
