#include "desktop/files/port_forward_page.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "common/display_keep_awake.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_overlay.h"
#include "common/theme.h"
#include "generated/frb.h"
#include "models/ffi.h"
#include "models/session_services.h"
#include "models/window_engine.h"

namespace mirvan {

using kit::mvKitTr;

namespace {

const QString kPortPattern = QStringLiteral(
    "^([0-9]|[1-9]\\d|[1-9]\\d{2}|[1-9]\\d{3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|"
    "6553[0-5])$");

QLineEdit* inputField(const QString& name, const QString& hint, bool port) {
  auto* f = new QLineEdit;
  f->setObjectName(name);
  f->setPlaceholderText(hint);
  f->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #CCCCCC; border-radius: 4px;"
                                  " padding: 6px 10px; font-size: 16px; background: white; }"));
  if (port) {
    // The whole text must be a port number: an edit that makes it anything
    // else leaves the field empty.
    QObject::connect(f, &QLineEdit::textEdited, f, [f](const QString& text) {
      static const QRegularExpression re(kPortPattern);
      if (!re.match(text).hasMatch()) f->clear();
    });
  }
  return f;
}

QLabel* tableCell(const QString& text, int size) {
  auto* l = new QLabel(text);
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QStringLiteral("font-size: %1px; padding-left: 20px;").arg(size));
  return l;
}

// JSON numbers are doubles: a port is one only when it is a whole number that
// fits an int (80.5 is no port, not port 0).
bool isWholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return false;
  const double d = v.toDouble();
  return d == std::trunc(d) && d >= std::numeric_limits<int>::min() &&
         d <= std::numeric_limits<int>::max();
}

}  // namespace

std::optional<std::vector<PortForward>> mvParsePortForwards(const QString& peerJson) {
  const QJsonDocument doc = QJsonDocument::fromJson(peerJson.toUtf8());
  if (!doc.isObject()) return std::nullopt;
  const QJsonValue list = doc.object().value(QStringLiteral("port_forwards"));
  if (!list.isArray()) return std::nullopt;
  std::vector<PortForward> out;
  for (const QJsonValue& v : list.toArray()) {
    const QJsonArray t = v.toArray();
    if (!v.isArray() || t.size() != 3 || !isWholeNumber(t[0]) || !t[1].isString() ||
        !isWholeNumber(t[2]))
      return std::nullopt;
    out.push_back({t[0].toInt(), t[1].toString(), t[2].toInt()});
  }
  return out;
}

std::optional<int> mvParsePort(const QString& text) {
  static const QRegularExpression re(kPortPattern);
  if (!re.match(text).hasMatch()) return std::nullopt;
  const int port = text.toInt();
  if (port < 1) return std::nullopt;
  return port;
}

PortForwardPage::PortForwardPage(QString id, bool isRdp, QWidget* parent)
    : QWidget(parent), id_(std::move(id)), isRdp_(isRdp) {
  setObjectName(QStringLiteral("mvPortForwardPage"));
  engine_ = WindowEngine::current();
  ffi_ = new FFI(this);
  ffi_->start(id_, false, true);
  if (WindowEngine* engine = WindowEngine::current())
    engine->services().put<FFI>(std::shared_ptr<FFI>(ffi_.data(), [](FFI*) {}),
                                QStringLiteral("pf_") + id_);
  keepAwake_ = mvCreateDisplayKeepAwake();
  keepAwake_->enable();
  qDebug().noquote() << "Port forward page init success with id " + id_;

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  banner_ = new QWidget(this);
  banner_->setObjectName(QStringLiteral("mvListeningBanner"));
  banner_->setFixedHeight(45);
  banner_->setAttribute(Qt::WA_StyledBackground);
  banner_->setStyleSheet(QStringLiteral("background: #007F00;"));
  auto* bl = new QVBoxLayout(banner_);
  bl->setContentsMargins(0, 2, 0, 2);
  bl->setSpacing(0);
  auto* listening = new QLabel(mvKitTr(QStringLiteral("Listening ...")), banner_);
  listening->setStyleSheet(QStringLiteral("color: white; font-size: 16px;"));
  listening->setAlignment(Qt::AlignCenter);
  auto* tip = new QLabel(mvKitTr(QStringLiteral("not_close_tcp_tip")), banner_);
  tip->setStyleSheet(QStringLiteral("color: #DDDDDD; font-size: 10px;"));
  tip->setAlignment(Qt::AlignCenter);
  bl->addWidget(listening);
  bl->addWidget(tip);
  outer->addWidget(banner_);
  outer->addSpacing(8);

  auto* table = new QWidget(this);
  table->setObjectName(QStringLiteral("mvTunnelTable"));
  table->setAttribute(Qt::WA_StyledBackground);
  table->setStyleSheet(QStringLiteral("QWidget#mvTunnelTable { background: white;"
                                      " border: 1px solid #E9E8E6; }"));
  auto* tl = new QVBoxLayout(table);
  tl->setContentsMargins(0, 0, 0, 0);
  tl->setSpacing(0);
  auto* header = new QWidget(table);
  header->setFixedHeight(25);
  auto* hl = new QHBoxLayout(header);
  hl->setContentsMargins(0, 0, 0, 0);
  hl->addWidget(tableCell(mvKitTr(QStringLiteral("Local Port")), 13), 1);
  hl->addSpacing(30);
  hl->addWidget(tableCell(mvKitTr(QStringLiteral("Remote Host")), 13), 1);
  hl->addWidget(tableCell(mvKitTr(QStringLiteral("Remote Port")), 13), 1);
  if (!isRdp_) {
    auto* action = tableCell(mvKitTr(QStringLiteral("Action")), 13);
    action->setFixedWidth(100);
    hl->addWidget(action);
  }
  tl->addWidget(header);

  if (isRdp_) {
    auto* row = new QWidget(table);
    row->setFixedHeight(50);
    // Columns as in the header: the button sits in the "Local Port" column.
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    auto* first = new QWidget(row);
    auto* fl = new QHBoxLayout(first);
    fl->setContentsMargins(20, 10, 0, 10);
    auto* rdp = new QPushButton(mvKitTr(QStringLiteral("New RDP")), first);
    rdp->setObjectName(QStringLiteral("mvNewRdp"));
    rdp->setFixedWidth(120);
    connect(rdp, &QPushButton::clicked, this, [this] { newRdp(); });
    fl->addWidget(rdp);
    fl->addStretch(1);
    rl->addWidget(first, 1);
    rl->addSpacing(30);
    rl->addWidget(tableCell(QStringLiteral("localhost"), 20), 1);
    rl->addWidget(tableCell(QStringLiteral("RDP"), 20), 1);
    tl->addWidget(row);
  } else {
    auto* input = new QWidget(table);
    input->setFixedHeight(50);
    auto* il = new QHBoxLayout(input);
    il->setContentsMargins(10, 4, 10, 4);
    localPort_ = inputField(QStringLiteral("mvLocalPort"), QString(), true);
    host_ = inputField(QStringLiteral("mvRemoteHost"), QStringLiteral("localhost"), false);
    remotePort_ = inputField(QStringLiteral("mvRemotePort"), QString(), true);
    il->addWidget(localPort_, 1);
    il->addSpacing(30);
    il->addWidget(host_, 1);
    il->addWidget(remotePort_, 1);
    auto* addButton = new QPushButton(mvKitTr(QStringLiteral("Add")), input);
    addButton->setObjectName(QStringLiteral("mvAddTunnel"));
    addButton->setFixedWidth(80);
    connect(addButton, &QPushButton::clicked, this, [this] { add(); });
    il->addWidget(addButton);
    tl->addWidget(input);
  }
  auto* rowsHolder = new QWidget(table);
  rows_ = new QVBoxLayout(rowsHolder);
  rows_->setContentsMargins(0, 0, 0, 0);
  rows_->setSpacing(0);
  auto* scroll = new QScrollArea(table);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setWidget(rowsHolder);
  tl->addWidget(scroll, 1);
  outer->addWidget(table, 1);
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

void PortForwardPage::toast(const QString& text) {
  kit::showToast(this, text);
}

void PortForwardPage::refreshTunnelConfig() {
  QString text;
  try {
    text = FRB::mainGetPeer(id_);
  } catch (const std::exception& e) {
    qWarning().noquote() << "port forwards: " + QString::fromUtf8(e.what());
    return;
  }
  auto parsed = mvParsePortForwards(text);
  if (!parsed) {
    // No list yet is an empty list; anything else keeps what is shown.
    if (QJsonDocument::fromJson(text.toUtf8()).isObject() &&
        !QJsonDocument::fromJson(text.toUtf8()).object().contains(QStringLiteral("port_forwards"))) {
      parsed = std::vector<PortForward>{};
    } else {
      qWarning().noquote() << "port forwards: malformed port_forwards in the peer configuration";
      return;
    }
  }
  tunnels_ = std::move(*parsed);
  rebuild();
}

void PortForwardPage::add() {
  const auto local = mvParsePort(localPort_->text());
  const auto remote = mvParsePort(remotePort_->text());
  if (!local || !remote) {
    toast(mvKitTr(QStringLiteral("Invalid port")));
    return;
  }
  QString host = host_->text();
  if (host.isEmpty()) {
    host = QStringLiteral("localhost");
  } else if (host.trimmed().isEmpty()) {
    toast(mvKitTr(QStringLiteral("Invalid host")));
    return;
  } else {
    host = host.trimmed();
  }
  for (const auto& t : tunnels_) {
    if (t.localPort == *local) {
      toast(mvKitTr(QStringLiteral("The local port is already used")));
      return;
    }
  }
  try {
    FRB::sessionAddPortForward(QStringLiteral("pf_") + id_, *local, host, *remote);
  } catch (const std::exception& e) {
    qWarning().noquote() << "add port forward: " + QString::fromUtf8(e.what());
  }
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
    delete item->widget();
    delete item;
  }
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  for (size_t i = 0; i < tunnels_.size(); ++i) {
    const PortForward t = tunnels_[i];
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("mvTunnelRow%1").arg(i));
    row->setFixedHeight(50);
    row->setAttribute(Qt::WA_StyledBackground);
    row->setStyleSheet(i % 2 == 0 ? (dark ? QStringLiteral("background: #202020;")
                                          : QStringLiteral("background: #F4F5F6;"))
                                  : QStringLiteral("background: white;"));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->addWidget(tableCell(QString::number(t.localPort), 20), 1);
    rl->addSpacing(30);
    rl->addWidget(tableCell(t.remoteHost, 20), 1);
    rl->addWidget(tableCell(QString::number(t.remotePort), 20), 1);
    auto* del = new QToolButton(row);
    del->setObjectName(QStringLiteral("mvRemoveTunnel"));
    del->setIcon(QIcon(kit::mvIconPixmap(57706, 20, QColor(0x17, 0x16, 0x14), 2.0)));
    del->setAutoRaise(true);
    del->setFixedWidth(100);
    const int port = t.localPort;
    connect(del, &QToolButton::clicked, this, [this, port] { removeTunnel(port); });
    rl->addWidget(del);
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
}

}  // namespace mirvan
