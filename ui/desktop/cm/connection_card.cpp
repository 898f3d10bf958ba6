#include "desktop/cm/connection_card.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "common.h"
#include "common/action_icon.h"
#include "common/kit_images.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_hover_tap_area.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/mv_text.h"
#include "common/mv_tooltip.h"
#include "common/theme.h"
#include "desktop/cm/cm_dialogs.h"
#include "desktop/cm/cm_window.h"
#include "desktop/widgets/mv_recording_banner.h"
#include "models/chat_model.h"
#include "models/server_model.h"

namespace mirvan {

using namespace kit;

namespace {

constexpr QRgb kGreen = 0xFF16A34A;
constexpr QRgb kGrey = 0xFF9E9E9E;
constexpr int kGlyphChat = 0xF1C6;

struct PermissionEntry {
  const char* name;
  const char* tooltip;
  std::optional<MvPermIcon> picture;  // none: the AI glyph
};

const std::vector<PermissionEntry>& permissionEntries() {
  static const std::vector<PermissionEntry> entries = {
      {"keyboard", "Allow using keyboard and mouse", MvPermIcon::keyboard},
      {"clipboard", "Allow using clipboard", MvPermIcon::clipboard},
      {"audio", "Allow hearing sound", MvPermIcon::audio},
      {"file", "Allow file copy and paste", MvPermIcon::file},
      {"restart", "Allow remote restart", MvPermIcon::restart},
      {"recording", "Allow recording session", MvPermIcon::recording},
      {"ai_exec", "Allow the AI to make changes", std::nullopt},
  };
  return entries;
}

// A rounded button of the control panel.
class PanelButton : public MvHoverTapArea {
 public:
  PanelButton(const QString& key, QSize size, QColor fill, QColor text, QColor border,
              std::function<void()> onTap)
      : MvHoverTapArea(std::move(onTap)),
        label_(mvKitTr(key)),
        fill_(std::move(fill)),
        text_(std::move(text)),
        border_(std::move(border)) {
    setObjectName(QStringLiteral("cmButton:") + key);
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = fill_;
    if (hovered() && fill.alpha() > 0) fill = fill.lighter(112);
    p.setBrush(fill);
    p.setPen(border_.alpha() > 0 ? QPen(border_, 1) : Qt::NoPen);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.setPen(text_);
    p.setFont(mvFont(MvFace::inter, 14, 500));
    p.drawText(rect(), Qt::AlignCenter, label_);
  }

 private:
  QString label_;
  QColor fill_, text_, border_;
};

// One switch of the permission board: a picture on a dark square while on,
// a grey one while off.
class PermissionButton : public MvHoverTapArea {
 public:
  PermissionButton(const PermissionEntry& entry, std::function<void()> onTap)
      : MvHoverTapArea(std::move(onTap)), entry_(entry) {
    if (entry.picture) {
      // The kit draws the pictures dark; on the dark square they show white
      // (the recording dot keeps its red).
      picture_ =
          mvPermissionIcon(*entry.picture).convertToFormat(QImage::Format_ARGB32_Premultiplied);
      if (*entry.picture != MvPermIcon::recording) {
        QPainter tint(&picture_);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(picture_.rect(), Qt::white);
      }
    }
    setObjectName(QStringLiteral("permission:") + QLatin1String(entry.name));
    setCursor(Qt::PointingHandCursor);
    setToolTip(mvKitTr(QLatin1String(entry.tooltip)));
  }
  void setOn(bool on) {
    on_ = on;
    update();
  }
  bool isOn() const { return on_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The square of 58 (50 and 4 of padding) with 4 of margin, scaled as one.
    const qreal unit = width() / 66.0;
    const QRectF square(4 * unit, (height() - 58 * unit) / 2, 58 * unit, 58 * unit);
    p.fillRect(square, mvColor(on_ ? 0xAA0C0B0A : 0xFF9E9E9E));
    const QRectF picture = square.adjusted(4 * unit, 4 * unit, -4 * unit, -4 * unit);
    if (entry_.picture) {
      const QImage& image = picture_;
      QSizeF s = QSizeF(image.size()).scaled(picture.size(), Qt::KeepAspectRatio);
      if (s.width() > image.width()) s = image.size();  // scaled down only
      p.drawImage(QRectF(picture.center() - QPointF(s.width() / 2, s.height() / 2), s), image);
    } else {
      mvPaintIcon(p, picture, glyph::kAi, 32 * unit, Qt::white);
    }
  }

 private:
  PermissionEntry entry_;
  QImage picture_;
  bool on_ = false;
};

// Seven buttons in a row, fitted into the width.
class PermissionRow : public QWidget {
 public:
  explicit PermissionRow(QList<QWidget*> buttons) : buttons_(std::move(buttons)) {
    for (QWidget* b : buttons_) b->setParent(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumWidth(7 * 20);
    layoutButtons(7 * 66);
  }
  QSize sizeHint() const override { return {7 * 66, 66}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override { return cell(w); }

 protected:
  void resizeEvent(QResizeEvent*) override { layoutButtons(width()); }

 private:
  static int cell(int width) { return std::min(66, width / 7); }
  void layoutButtons(int width) {
    const int c = cell(width);
    setFixedHeight(c);
    for (int i = 0; i < buttons_.size(); ++i) buttons_[i]->setGeometry(i * c, 0, c, c);
  }
  QList<QWidget*> buttons_;
};

// The status and the clock on one line, made smaller together when the column
// is narrower than they are, so the header keeps its chat button in view.
class FittedLine : public QWidget {
 public:
  FittedLine(QList<MvText*> parts, int gap) : parts_(std::move(parts)), gap_(gap) {
    for (MvText* t : parts_) {
      t->setParent(this);
      base_ << t->style();
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    return {static_cast<int>(std::ceil(naturalWidth())), lineHeight()};
  }
  QSize minimumSizeHint() const override { return {0, lineHeight()}; }
  void refit() {
    const qreal natural = naturalWidth();
    // Half the size at the least: below that the line is cut instead.
    const qreal scale = width() > 0 && natural > width() ? std::max(0.5, width() / natural) : 1.0;
    int x = 0;
    const int h = height();
    for (int i = 0; i < parts_.size(); ++i) {
      if (parts_[i]->isHidden()) continue;
      parts_[i]->setStyle(base_[i].withSize(base_[i].size * scale));
      const QSize s = parts_[i]->sizeHint();
      parts_[i]->setGeometry(x, (h - s.height()) / 2, s.width(), s.height());
      x += s.width() + gap_;
    }
  }

 protected:
  void resizeEvent(QResizeEvent*) override { refit(); }

 private:
  // Hidden parts take no room.
  qreal naturalWidth() const {
    qreal w = 0;
    int shown = 0;
    for (int i = 0; i < parts_.size(); ++i) {
      if (parts_[i]->isHidden()) continue;
      w += QFontMetricsF(base_[i].font()).horizontalAdvance(parts_[i]->shownText());
      ++shown;
    }
    return w + gap_ * std::max(0, shown - 1);
  }
  // The line keeps its full height when it shrinks, so the header does not move.
  int lineHeight() const {
    qreal h = 0;
    for (const auto& s : base_) h = std::max(h, s.lineHeightPx());
    return static_cast<int>(std::ceil(h));
  }

  QList<MvText*> parts_;
  QList<MvTextStyle> base_;
  int gap_;
};

MvRecordingNotice noticeFor(const Client& c) {
  if (c.disconnected) return MvRecordingNotice::none;
  if (c.hostRecording) return MvRecordingNotice::active;
  if (c.recording && c.isInteractive) return MvRecordingNotice::allowed;
  return MvRecordingNotice::none;
}

QWidget* centredNote(const QString& key, const MvTextStyle& style, QMargins padding) {
  auto* holder = new QWidget;
  auto* l = new QVBoxLayout(holder);
  l->setContentsMargins(padding);
  auto* text = new MvText(mvKitTr(key), style);
  text->setWrap(true);
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  text->setObjectName(QStringLiteral("cmNote"));
  l->addWidget(text);
  return holder;
}

}  // namespace

ConnectionCard::ConnectionCard(ServerModel* model, int id, ChatModel* chat, CmWindow* window,
                               TimerSource& timers, QWidget* parent)
    : QWidget(parent), model_(model), id_(id), chat_(chat), window_(window) {
  setObjectName(QStringLiteral("connectionCard:") + QString::number(id));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Small windows scroll the card instead of cutting it.
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  auto* body = new QWidget;
  auto* col = new QVBoxLayout(body);
  col->setContentsMargins(8, 8, 8, 8);
  col->setSpacing(0);
  col->addWidget(buildHeader());
  col->addWidget(buildBoard());
  col->addStretch(1);
  panelHolder_ = new QWidget(body);
  auto* panelLayout = new QVBoxLayout(panelHolder_);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  col->addWidget(panelHolder_);
  scroll->setWidget(body);
  outer->addWidget(scroll);
  promptOverlay_ = new MvOverlay(this);

  clock_ = timers.periodic(1000, [this] { tick(); });
  if (model_) connect(model_, &ServerModel::changed, this, &ConnectionCard::refresh);
  refresh();
}

ConnectionCard::~ConnectionCard() = default;

QWidget* ConnectionCard::buildHeader() {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("cmHeader"));
  auto* col = new QVBoxLayout(header);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addSpacing(4);
  avatar_ = new LetterAvatar(QString(), Qt::gray, 90, 65, false);
  row->addWidget(avatar_, 0, Qt::AlignTop);
  row->addSpacing(8);
  auto* info = new QVBoxLayout;
  info->setSpacing(0);
  name_ = new MvText(QString(), {MvFace::inter, 20, 700, 0, 0, mvColor(kGreen)});
  name_->setElide(true);
  name_->setObjectName(QStringLiteral("cmName"));
  info->addWidget(name_);
  peer_ = new MvText(QString(), {MvFace::inter, 14, 400, 0, 0, mvColor(kGreen)});
  peer_->setElide(true);
  peer_->setObjectName(QStringLiteral("cmPeerId"));
  info->addWidget(peer_);
  info->addSpacing(16);
  status_ = new MvText(QString(), MyTheme::bodyMedium());
  status_->setObjectName(QStringLiteral("cmStatus"));
  clockText_ = new MvText(formatDurationToTime(0), MyTheme::bodyMedium());
  clockText_->setObjectName(QStringLiteral("cmClock"));
  auto* statusLine = new FittedLine({status_, clockText_}, 8);
  statusLine->setObjectName(QStringLiteral("cmStatusLine"));
  statusLine_ = statusLine;
  info->addWidget(statusLine);
  info->addStretch(1);
  row->addLayout(info, 1);

  QPointer<ServerModel> model(model_);
  QPointer<ChatModel> chat(chat_);
  const int id = id_;
  auto* chatButton = mvIconButton(kGlyphChat, 20, mvColor(palette::kBody), 40, [model, chat, id] {
    if (!model) return;
    model->checkClickTime(id, [chat, id] {
      if (chat) chat->toggleCMChatPage(id);
    });
  });
  chatButton->setObjectName(QStringLiteral("cmChatButton"));
  chatButton_ = chatButton;
  row->addWidget(chatButton, 0, Qt::AlignTop);
  col->addLayout(row);
  banner_ = new MvRecordingBanner;
  col->addWidget(banner_);
  return header;
}

QWidget* ConnectionCard::buildBoard() {
  board_ = new QWidget;
  board_->setObjectName(QStringLiteral("cmPermissions"));
  auto* col = new QVBoxLayout(board_);
  col->setContentsMargins(0, 16, 0, 8);
  col->setSpacing(0);
  auto* title =
      new MvText(mvKitTr(QStringLiteral("Permissions")), MyTheme::bodyMedium().withSize(16));
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(4, 0, 0, 0);
  titleRow->addWidget(title);
  col->addLayout(titleRow);
  col->addSpacing(8);
  QPointer<ServerModel> model(model_);
  const int id = id_;
  for (const PermissionEntry& entry : permissionEntries()) {
    const QString name = QLatin1String(entry.name);
    permissionButtons_ << new PermissionButton(entry, [model, id, name] {
      if (!model) return;
      // The record is read when the guard lets the tap through, not when the
      // card was built: a reload may have brought the core's values since.
      model->checkClickTime(id, [model, id, name] {
        if (model) model->switchPermission(id, name);
      });
    });
  }
  col->addWidget(new PermissionRow(permissionButtons_));
  return board_;
}

void ConnectionCard::refresh() {
  auto client = model_ ? model_->clientById(id_) : nullptr;
  if (!client) return;  // the tab and this page are about to go
  avatar_->setFill(str2color(client->name));
  avatar_->setName(client->name);
  name_->setText(mvIsolatedPeerText(client->name));
  peer_->setText(QStringLiteral("(") + mvIsolatedPeerText(client->peerId) + QStringLiteral(")"));
  // A caller nobody accepted is not connected yet, and its session has no time.
  status_->setText(mvKitTr(client->disconnected ? QStringLiteral("Disconnected")
                           : client->authorized ? QStringLiteral("Connected")
                                                : QStringLiteral("Waiting")));
  clockText_->setVisible(client->authorized);
  static_cast<FittedLine*>(statusLine_)->refit();
  chatButton_->setVisible(client->authorized && !client->isFileTransfer);
  banner_->setNotice(noticeFor(*client));
  board_->setVisible(!client->isFileTransfer && !client->disconnected);
  for (int i = 0; i < permissionButtons_.size(); ++i) {
    const bool* on =
        client->permission(QLatin1String(permissionEntries()[static_cast<size_t>(i)].name));
    static_cast<PermissionButton*>(permissionButtons_[i])->setOn(on && *on);
  }
  rebuildPanel(*client);
}

void ConnectionCard::rebuildPanel(const Client& client) {
  // What the panel depends on; it is rebuilt only when that changes.
  QString state;
  bool warning = false;
  GuardianWarning guardian;
  if (!client.authorized && !client.disconnected && model_) {
    const auto tips = guardianWarningFor(*model_, client);
    warning = tips.has_value();
    if (tips) guardian = *tips;
    state = QStringLiteral("waiting:%1:%2:%3:%4")
                .arg(warning)
                .arg(guardian.firstTime)
                .arg(client.isGuest)
                .arg(client.peerIdConfirmed);
  } else if (client.disconnected) {
    state = QStringLiteral("ended");
  } else {
    state = QStringLiteral("running");
  }
  if (state == panelState_) return;
  panelState_ = state;
  if (panel_) {
    panel_->hide();
    panel_->deleteLater();  // one of its buttons may be handling the click right now
  }
  panel_ = new QWidget(panelHolder_);
  panel_->setObjectName(QStringLiteral("cmControlPanel"));
  auto* col = new QVBoxLayout(panel_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  QPointer<ServerModel> model(model_);
  const int id = id_;
  CmWindow* window = window_;
  auto disconnect = [model, id] {
    if (!model) return;
    model->checkClickTime(id, [model, id] {
      if (!model) return;
      try {
        model->core().closeConnection(id);
      } catch (const std::exception& e) {
        qDebug().noquote() << "cm_close_connection failed: " + QString::fromUtf8(e.what());
      }
    });
  };
  if (state.startsWith(QLatin1String("waiting"))) {
    if (warning) col->addWidget(buildGuardianPanel(guardian));
    const MvTextStyle noteStyle{MvFace::inter, 12, 600, 0, 0, mvColor(palette::kBody)};
    // A guest presents an ID as unproven as anybody's: the warning stays.
    if (!client.peerIdConfirmed) {
      col->addWidget(centredNote(QStringLiteral("This ID is not confirmed by the server"),
                                 noteStyle.withColor(mvColor(0xFFFF9800)), {8, 0, 8, 6}));
    }
    if (client.isGuest) {
      col->addWidget(
          centredNote(QStringLiteral("Guest without an account"), noteStyle, {8, 0, 8, 6}));
    }
    col->addWidget(centredNote(
        QStringLiteral("During this session, AI diagnostics may read system info (apps, "
                       "processes, error logs) — never your files or passwords."),
        {MvFace::inter, 11, 400, 0, 1.4, mvColor(kGrey)}, {8, 0, 8, 10}));
    auto* row = new QHBoxLayout;
    row->setSpacing(30);
    row->addStretch(1);
    row->addWidget(new PanelButton(QStringLiteral("Accept"), {100, 40}, mvColor(palette::kInk),
                                   Qt::white, Qt::transparent, [model, id, window] {
                                     if (!model) return;
                                     model->checkClickTime(id, [model, id, window] {
                                       if (model) model->sendLoginResponse(id, true);
                                       if (window) window->minimize();
                                     });
                                   }));
    row->addWidget(new PanelButton(QStringLiteral("Cancel"), {100, 40}, Qt::transparent,
                                   mvColor(palette::kBody), mvColor(kGrey), disconnect));
    row->addStretch(1);
    col->addLayout(row);
  } else if (state == QLatin1String("running")) {
    col->addWidget(new PanelButton(QStringLiteral("Disconnect"), {200, 40}, mvColor(0xFFFF5252),
                                   Qt::white, Qt::transparent, disconnect),
                   0, Qt::AlignHCenter);
  } else {
    QPointer<ConnectionCard> self(this);
    col->addWidget(new PanelButton(QStringLiteral("Close"), {200, 40}, mvColor(palette::kInk),
                                   Qt::white, Qt::transparent,
                                   [self] {
                                     if (self) self->handleClose();
                                   }),
                   0, Qt::AlignHCenter);
  }
  panelHolder_->layout()->addWidget(panel_);
}

void ConnectionCard::handleClose() {
  if (!model_) return;
  quint64 left = 1;
  try {
    model_->core().removeDisconnectedConnection(id_);
    left = model_->core().clientsLength();
  } catch (const std::exception& e) {
    qDebug().noquote() << "closing an ended connection failed: " + QString::fromUtf8(e.what());
    return;
  }
  if (left == 0 && window_) window_->close();
}

void ConnectionCard::tick() {
  auto client = model_ ? model_->clientById(id_) : nullptr;
  // The clock runs from the acceptance, stops with the connection and shows the time reached.
  if (!client || !client->authorized || client->disconnected) return;
  ++seconds_;
  clockText_->setText(formatDurationToTime(seconds_));
  static_cast<FittedLine*>(statusLine_)->refit();
}

}  // namespace mirvan
