#include "desktop/files/port_forward_page.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "common/display_keep_awake.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/theme.h"
#include "desktop/files/file_manager_page.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::mvKitTr;

namespace {

constexpr int kIconTunnel = 0xE8D4;
constexpr int kIconAdd = 0xE145;
constexpr int kIconRemoveTunnel = 57706;

// The frame of the file window's location bar, around every field.
const QString kFieldStyle = QStringLiteral(
    "QLineEdit { background: white; border: 1px solid rgba(0, 0, 0, 31); border-radius: 4px;"
    " padding: 0 8px; font-size: 14px; color: #171614; }"
    " QLineEdit:focus { border-color: rgba(12, 11, 10, 128); }");

QLineEdit* inputField(const QString& name, const QString& hint) {
  auto* f = new QLineEdit;
  f->setObjectName(name);
  f->setPlaceholderText(hint);
  f->setFixedHeight(32);
  f->setStyleSheet(kFieldStyle);
  return f;
}

// A column's text: its heading (muted, small) or a tunnel's value.
QLabel* tableCell(const QString& text, bool heading = false) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(heading ? QStringLiteral("border: none; font-size: 12px; font-weight: 600;"
                                            " color: #6B6862; padding-left: 10px;")
                           : QStringLiteral("border: none; font-size: 15px; color: #171614;"
                                            " padding-left: 10px;"));
  return l;
}

// The columns of the header, the input row and the tunnel rows: local port, a
// gap, remote host, remote port and the action column.
void addColumns(QHBoxLayout* row, QWidget* local, QWidget* host, QWidget* remote, QWidget* action) {
  row->addWidget(local, 1);
  row->addSpacing(30);
  row->addWidget(host, 1);
  row->addWidget(remote, 1);
  if (!action) return;
  action->setFixedWidth(100);
  row->addWidget(action);
}

QString configText(const QString& peer) {
  try {
    return FRB::mainGetPeer(peer);
  } catch (const std::exception& e) {
    qWarning().noquote() << "port forwards: " + QString::fromUtf8(e.what());
    return {};
  }
}

}  // namespace

QString PortForwardPage::titleKey(bool isRdp) {
  return isRdp ? QStringLiteral("RDP") : QStringLiteral("TCP Tunneling");
}

PortForwardPage::PortForwardPage(QString id, bool isRdp, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), isRdp_(isRdp) {
  setObjectName(QStringLiteral("mvPortForwardPage"));
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kit::mvColor(kit::palette::kWindow));
  setPalette(pal);
  engine_ = WindowEngine::current();
  ffi_ = new FFI(this);
  ffi_->start(id_, false, true);
  if (WindowEngine* engine = WindowEngine::current())
    engine->services().put<FFI>(std::shared_ptr<FFI>(ffi_.data(), [](FFI*) {}),
                                QStringLiteral("pf_") + id_);
  keepAwake_ = mvCreateDisplayKeepAwake();
  keepAwake_->enable();
  qDebug().noquote() << "Port forward page init success with id " + id_;

  // One pane like those of the file window.
  auto* pane = new QWidget;
  pane->setObjectName(QStringLiteral("mvTunnelPane"));
  pane->setAttribute(Qt::WA_StyledBackground);
  pane->setStyleSheet(QStringLiteral("QWidget#mvTunnelPane { background: white;"
                                     " border: 1px solid #D8D6D2; border-radius: 10px; }"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(mvPaneHolder(pane, this));
  auto* column = new QVBoxLayout(pane);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(10);
  column->addWidget(buildHeader());

  banner_ = new QWidget(pane);
  banner_->setObjectName(QStringLiteral("mvListeningBanner"));
  banner_->setFixedHeight(45);
  banner_->setAttribute(Qt::WA_StyledBackground);
  banner_->setStyleSheet(
      QStringLiteral("QWidget#mvListeningBanner { background: #007F00; border-radius: 6px; }"));
  auto* bl = new QVBoxLayout(banner_);
  bl->setContentsMargins(0, 2, 0, 2);
  bl->setSpacing(0);
  auto* listening = new QLabel(mvKitTr(QStringLiteral("Listening ...")), banner_);
  listening->setStyleSheet(QStringLiteral("color: white; font-size: 16px; font-weight: 600;"));
  listening->setAlignment(Qt::AlignCenter);
  auto* tip = new QLabel(mvKitTr(QStringLiteral("not_close_tcp_tip")), banner_);
  tip->setStyleSheet(QStringLiteral("color: #DDDDDD; font-size: 10px;"));
  tip->setAlignment(Qt::AlignCenter);
  bl->addWidget(listening);
  bl->addWidget(tip);
  column->addWidget(banner_);

  auto* header = new QWidget(pane);
  header->setObjectName(QStringLiteral("mvTunnelHeader"));
  header->setFixedHeight(25);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->setSpacing(0);
  addColumns(hl, tableCell(mvKitTr(QStringLiteral("Local Port")), true),
             tableCell(mvKitTr(QStringLiteral("Remote Host")), true),
             tableCell(mvKitTr(QStringLiteral("Remote Port")), true),
             isRdp_ ? nullptr : tableCell(mvKitTr(QStringLiteral("Action")), true));
  column->addWidget(header);

  auto* input = new QWidget(pane);
  input->setFixedHeight(50);
  auto* il = new QHBoxLayout(input);
  il->setContentsMargins(0, 0, 0, 0);
  il->setSpacing(0);
  if (isRdp_) {
    auto* rdp = new QPushButton(mvKitTr(QStringLiteral("New RDP")), input);
    rdp->setObjectName(QStringLiteral("mvNewRdp"));
    rdp->setFixedWidth(120);
    connect(rdp, &QPushButton::clicked, this, [this] { newRdp(); });
    auto* first = new QWidget(input);
    auto* fl = new QHBoxLayout(first);
    fl->setContentsMargins(10, 0, 0, 0);
    fl->addWidget(rdp);
    fl->addStretch(1);
    addColumns(il, first, tableCell(QStringLiteral("localhost")), tableCell(QStringLiteral("RDP")),
               nullptr);
  } else {
    localPort_ = portField(QStringLiteral("mvLocalPort"));
    host_ = inputField(QStringLiteral("mvRemoteHost"), QStringLiteral("localhost"));
    remotePort_ = portField(QStringLiteral("mvRemotePort"));
    connect(host_, &QLineEdit::textEdited, this, [this] { refuse(QString()); });
    auto* addButton = new QPushButton(mvKitTr(QStringLiteral("Add")), input);
    addButton->setObjectName(QStringLiteral("mvAddTunnel"));
    addButton->setIcon(QIcon(kit::mvIconPixmap(kIconAdd, 18, QColor(0x17, 0x16, 0x14), 2.0)));
    addButton->setFixedHeight(32);
    connect(addButton, &QPushButton::clicked, this, [this] { add(); });
    auto* action = new QWidget(input);
    auto* al = new QHBoxLayout(action);
    al->setContentsMargins(10, 0, 0, 0);
    al->addWidget(addButton);
    // The fields sit in their columns 10 in from each side.
    QWidget* cells[3] = {localPort_, host_, remotePort_};
    QWidget* boxes[3];
    for (int i = 0; i < 3; ++i) {
      boxes[i] = new QWidget(input);
      auto* bl2 = new QHBoxLayout(boxes[i]);
      bl2->setContentsMargins(i == 0 ? 0 : 5, 0, 5, 0);
      bl2->addWidget(cells[i]);
    }
    addColumns(il, boxes[0], boxes[1], boxes[2], action);
  }
  column->addWidget(input);

  note_ = new QLabel(pane);
  note_->setObjectName(QStringLiteral("mvPortNote"));
  note_->setTextFormat(Qt::PlainText);
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("border: none; font-size: 13px; color: #DC2626;"));
  note_->hide();
  column->addWidget(note_);

  auto* rowsHolder = new QWidget;
  rowsHolder->setObjectName(QStringLiteral("mvTunnelRows"));
  rows_ = new QVBoxLayout(rowsHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  auto* scroll = new QScrollArea(pane);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget"
                                       " { background: transparent; border: none; }"));
  scroll->setWidget(rowsHolder);
  column->addWidget(scroll, 1);
  if (!isRdp_) refreshTunnelConfig();
  rebuild();
}

PortForwardPage::~PortForwardPage() {
  // The window host deletes pages outside any engine's turn.
  WindowEngine::Scope scope(engine_.data());
  if (ffi_) {
    ffi_->close();
    mvCallService(sessionServices().dismissAll, *ffi_);
  }
  if (keepAwake_) keepAwake_->disable();
  if (WindowEngine* engine = WindowEngine::current())
    engine->services().remove<FFI>(QStringLiteral("pf_") + id_);
}

QWidget* PortForwardPage::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  auto* box = new QLabel(header);
  box->setObjectName(QStringLiteral("mvTunnelIcon"));
  box->setFixedSize(50, 50);
  box->setAlignment(Qt::AlignCenter);
  box->setStyleSheet(QStringLiteral("background: #0C0B0A; border: none; border-radius: 6px;"));
  box->setPixmap(kit::mvIconPixmap(kIconTunnel, 28, Qt::white, 2.0));
  row->addWidget(box);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  auto* title = new QLabel(mvKitTr(titleKey(isRdp_)), header);
  title->setObjectName(QStringLiteral("mvTunnelTitle"));
  title->setStyleSheet(QStringLiteral("border: none; font-size: 15px; font-weight: 600;"));
  auto* peer = new QLabel(id_, header);
  peer->setObjectName(QStringLiteral("mvTunnelPeer"));
  peer->setTextFormat(Qt::PlainText);
  peer->setFont(kit::mvFont(kit::MvFace::mono, 12));
  peer->setStyleSheet(QStringLiteral("border: none; color: #6B6862;"));
  names->addStretch(1);
  names->addWidget(title);
  names->addWidget(peer);
  names->addStretch(1);
  row->addLayout(names, 1);
  return header;
}

QLineEdit* PortForwardPage::portField(const QString& name) {
  QLineEdit* f = inputField(name, QString());
  // The whole text must be a port number: an edit that makes it anything else
  // is taken back, so a digit too many leaves the port that was typed, and the
  // note says what was refused. What is left is not what the user meant:
  // "Add" refuses it until the field is changed again.
  auto kept = std::make_shared<QString>();
  auto restoring = std::make_shared<bool>(false);
  auto isPort = [](const QString& text) { return text.isEmpty() || mvParsePort(text); };
  connect(f, &QLineEdit::textChanged, this, [this, f, kept, restoring, isPort](const QString& text) {
    if (*restoring || !isPort(text)) return;
    *kept = text;
    refusedPorts_.remove(f);
  });
  connect(f, &QLineEdit::textEdited, this, [this, f, kept, restoring, isPort](const QString& text) {
    if (isPort(text)) return refuse(QString());
    const int cursor = f->cursorPosition() - static_cast<int>(text.size() - kept->size());
    *restoring = true;
    f->setText(*kept);
    *restoring = false;
    f->setCursorPosition(std::max(0, cursor));
    refusedPorts_.insert(f, text);
    refuse(notAPort(text));
  });
  return f;
}

QString PortForwardPage::notAPort(const QString& typed) {
  // What was typed is shown whole but never as more than a line's worth.
  constexpr int kShownMax = 40;
  const QString shown =
      typed.size() > kShownMax ? typed.left(kShownMax) + QChar(0x2026) : typed;
  return mvKitTr(QStringLiteral("\"%1\" is not a port: a port is a number from 1 to 65535"))
      .arg(shown);
}

QString PortForwardPage::refusal() const { return note_->isHidden() ? QString() : note_->text(); }

void PortForwardPage::refuse(const QString& text) {
  note_->setText(text);
  note_->setVisible(!text.isEmpty());
}

void PortForwardPage::refreshTunnelConfig() {
  // What an assistant of an App that has ended left saved (and the core now
  // listening) goes first.
  for (int port : mvTakeStaleAiForwards(id_)) {
    try {
      FRB::sessionRemovePortForward(QStringLiteral("pf_") + id_, port);
    } catch (const std::exception& e) {
      qWarning().noquote() << "remove port forward: " + QString::fromUtf8(e.what());
    }
  }
  const QString text = configText(id_);
  auto parsed = mvParsePortForwards(text);
  if (!parsed) {
    // No list yet is an empty list; anything else keeps what is shown.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || doc.object().contains(QStringLiteral("port_forwards"))) {
      qWarning().noquote() << "port forwards: malformed port_forwards in the peer configuration";
      return;
    }
    parsed = std::vector<PortForward>{};
  }
  saved_ = *parsed;
  tunnels_ = mvWithoutAiForwards(id_, std::move(*parsed));
  rebuild();
}

void PortForwardPage::add() {
  // A field that holds what was left of a refused edit.
  for (QLineEdit* f : {localPort_, remotePort_}) {
    if (refusedPorts_.contains(f)) {
      refuse(notAPort(refusedPorts_.value(f)));
      return;
    }
  }
  const auto local = mvParsePort(localPort_->text());
  const auto remote = mvParsePort(remotePort_->text());
  if (!local || !remote) {
    refuse(mvKitTr(QStringLiteral("Enter a local port and a remote port")));
    return;
  }
  QString host = host_->text();
  if (host.isEmpty()) {
    host = QStringLiteral("localhost");
  } else if (host.trimmed().isEmpty()) {
    refuse(mvKitTr(QStringLiteral("Invalid host")));
    return;
  } else {
    host = host.trimmed();
  }
  for (const auto& t : saved_) {
    if (t.localPort == *local) {
      refuse(mvKitTr(QStringLiteral("The local port is already used")));
      return;
    }
  }
  try {
    FRB::sessionAddPortForward(QStringLiteral("pf_") + id_, *local, host, *remote);
  } catch (const std::exception& e) {
    qWarning().noquote() << "add port forward: " + QString::fromUtf8(e.what());
  }
  refuse(QString());
  localPort_->clear();
  host_->clear();
  remotePort_->clear();
  refreshTunnelConfig();
}

void PortForwardPage::removeTunnel(int localPort) {
  try {
    FRB::sessionRemovePortForward(QStringLiteral("pf_") + id_, localPort);
  } catch (const std::exception& e) {
    qWarning().noquote() << "remove port forward: " + QString::fromUtf8(e.what());
  }
  refreshTunnelConfig();
}

void PortForwardPage::newRdp() {
  try {
    FRB::sessionNewRdp(QStringLiteral("pf_") + id_);
  } catch (const std::exception& e) {
    qWarning().noquote() << "new rdp: " + QString::fromUtf8(e.what());
  }
}

void PortForwardPage::rebuild() {
  banner_->setVisible(isRdp_ || !tunnels_.empty());
  while (QLayoutItem* item = rows_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // The row's button may be the one handling the click right now.
      w->hide();
      w->deleteLater();
    }
    delete item;
  }
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  for (size_t i = 0; i < tunnels_.size(); ++i) {
    const PortForward t = tunnels_[i];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("mvTunnelRow%1").arg(i));
    row->setFixedHeight(50);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-radius: 6px; }")
                           .arg(row->objectName(),
                                i % 2 == 1 ? QStringLiteral("white")
                                : dark     ? QStringLiteral("#202020")
                                           : QStringLiteral("#F4F5F6")));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(0);
    auto* del = new QToolButton(row);
    del->setObjectName(QStringLiteral("mvRemoveTunnel"));
    del->setToolTip(mvKitTr(QStringLiteral("Remove")));
    del->setIcon(QIcon(kit::mvIconPixmap(kIconRemoveTunnel, 20, QColor(0x17, 0x16, 0x14), 2.0)));
    del->setIconSize(QSize(20, 20));
    del->setAutoRaise(true);
    const int port = t.localPort;
    connect(del, &QToolButton::clicked, this, [this, port] { removeTunnel(port); });
    addColumns(rl, tableCell(QString::number(t.localPort)), tableCell(t.remoteHost),
               tableCell(QString::number(t.remotePort)), del);
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
}

}  // namespace mirvan
