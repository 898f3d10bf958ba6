#include "desktop/pages/mv_status_pages.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "common/atoms.h"
#include "common/kit_text.h"
#include "common/mv_bidi.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"

namespace mirvan::kit {

namespace {

constexpr int kGlyphSession = 61235;
constexpr int kGlyphFiles = 62475;

void fillWindowBackground(QWidget* w) {
  // Filled by the background pass (not paintEvent) so card shadows survive.
  w->setAutoFillBackground(true);
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, mvColor(palette::kWindow));
  w->setPalette(pal);
}

QWidget* header(const QString& kicker, const QString& title, const QString& subtitle) {
  auto* w = new QWidget;
  auto* col = new QVBoxLayout(w);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(new MvKicker(mvKitTr(kicker), 11, w));
  col->addSpacing(4);
  auto* t = new MvText(mvKitTr(title), MyTheme::displayLarge(), w);
  t->setObjectName("pageTitle");
  col->addWidget(t);
  col->addSpacing(4);
  auto* s = new MvText(mvKitTr(subtitle), {MvFace::inter, 14, 400, 0, 0, mvColor(palette::kMuted)}, w);
  s->setWrap(true);
  s->setObjectName("pageSubtitle");
  col->addWidget(s);
  return w;
}

// A rounded square holding a glyph.
class GlyphBox : public QWidget {
 public:
  GlyphBox(int glyph, int side, qreal radius, qreal glyphSize, QWidget* parent)
      : QWidget(parent), glyph_(glyph), radius_(radius), glyphSize_(glyphSize) {
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(mvColor(palette::kOutlineVariant), 1));
    p.setBrush(mvColor(palette::kContainer));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
    mvPaintIcon(p, QRectF(rect()), glyph_, glyphSize_, mvColor(palette::kMuted));
  }

 private:
  int glyph_;
  qreal radius_;
  qreal glyphSize_;
};

struct EmptyState {
  int glyph;
  QString title;
  QString text;
  int textMaxWidth;
  QString button;
  std::function<void()> onPress;
};

MvCard* emptyState(const EmptyState& e, QMargins padding) {
  auto* card = new MvCard(padding, 10);
  card->setObjectName("emptyState");
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  auto* col = card->body();
  col->addStretch(1);
  col->addWidget(new GlyphBox(e.glyph, 56, 12, 28, card), 0, Qt::AlignHCenter);
  col->addSpacing(18);
  auto* title = new MvText(mvKitTr(e.title), {MvFace::interTight, 18, 600, -0.18, 0,
                                              mvColor(palette::kStrong)}, card);
  title->setObjectName("emptyTitle");
  col->addWidget(title, 0, Qt::AlignHCenter);
  col->addSpacing(6);
  auto* text = new MvText(mvKitTr(e.text), {MvFace::inter, 13, 400, 0, 1.45, mvColor(palette::kMuted)},
                          card);
  text->setWrap(true);
  text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  text->setMaxTextWidth(e.textMaxWidth);
  text->setMaximumWidth(e.textMaxWidth);
  col->addWidget(text, 0, Qt::AlignHCenter);
  col->addSpacing(20);
  auto* btn = new MvBtn(e.button, MvBtnVariant::primary, MvSize::md, e.onPress, card);
  btn->setObjectName("emptyButton");
  col->addWidget(btn, 0, Qt::AlignHCenter);
  col->addStretch(1);
  return card;
}

QScrollArea* transparentScroll() {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  return scroll;
}

}  // namespace

// ---------------------------------------------------------------- active session

MirvanActiveSession::MirvanActiveSession(MvClientSource* source, MvNavigate navigate,
                                         QWidget* parent)
    : QWidget(parent), source_(source), navigate_(std::move(navigate)) {
  setObjectName("mirvanActiveSession");
  fillWindowBackground(this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(28, 28, 28, 28);
  if (source) connect(source, &MvClientSource::changed, this, &MirvanActiveSession::rebuild);
  rebuild();
}

QList<QJsonObject> MirvanActiveSession::activeClients(const QList<QJsonObject>& all) {
  QList<QJsonObject> out;
  for (const auto& c : all)
    if (!c.value("disconnected").toBool(false)) out << c;
  return out;
}

QString MirvanActiveSession::rowTitle(const QJsonObject& c) {
  const QString name = c.value("name").toString();
  return name.isEmpty() ? c.value("peer_id").toString() : name;
}

QString MirvanActiveSession::rowSubtitle(const QJsonObject& c) {
  QString kind = mvKitTr(c.value("is_file_transfer").toBool() ? "File transfer" : "Remote control");
  if (!c.value("authorized").toBool()) kind += " · " + mvKitTr("awaiting approval");
  return mvIsolatedPeerText(c.value("peer_id").toString()) + " · " + kind;
}

void MirvanActiveSession::rebuild() {
  delete body_;
  body_ = new QWidget(this);
  auto* col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  const auto active = activeClients(source_ ? source_->clients() : QList<QJsonObject>{});
  col->addWidget(header("Active session", "Active session",
                        active.isEmpty() ? "No one is connected to this machine right now."
                                         : "Live sessions connected to this machine."));
  col->addSpacing(24);
  if (active.isEmpty()) {
    auto nav = navigate_;
    col->addWidget(
        emptyState({kGlyphSession, "No active session",
                    "When someone connects to this machine, the live session appears here. Share "
                    "your Zolta ID and one-time password from the Home screen to let a peer in.",
                    400, "Back to Home",
                    [nav] {
                      if (nav) nav(MvNavItem::home);
                    }},
                   QMargins(48, 64, 48, 64)),
        1);
  } else {
    auto* scroll = transparentScroll();
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 16);
    rows->setSpacing(12);
    for (const auto& c : active) {
      auto* card = new MvCard(QMargins(18, 18, 18, 18), 10, list);
      card->setObjectName("sessionRow");
      auto* row = new QHBoxLayout;
      row->setSpacing(0);
      const bool files = c.value("is_file_transfer").toBool();
      row->addWidget(new GlyphBox(files ? kGlyphFiles : kGlyphSession, 44, 10, 22, card), 0,
                     Qt::AlignVCenter);
      row->addSpacing(14);
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      // Names come from the peer: plain text only.
      auto* title =
          new MvText(mvIsolatedPeerText(rowTitle(c)),
                     {MvFace::interTight, 16, 600, -0.1, 0, mvColor(palette::kStrong)}, card);
      title->setElide(true);
      auto* sub = new MvText(rowSubtitle(c), {MvFace::inter, 12.5, 400, 0, 0,
                                              mvColor(palette::kMuted)}, card);
      sub->setElide(true);
      texts->addWidget(title);
      texts->addWidget(sub);
      row->addLayout(texts, 1);
      row->addSpacing(12);
      QPointer<MvClientSource> src = source_;
      const int id = c.value("id").toInt();
      auto* btn = new MvBtn("Disconnect", MvBtnVariant::secondary, MvSize::sm,
                            [src, id] {
                              if (src) src->closeConnection(id);
                            },
                            card);
      btn->setObjectName("disconnect:" + QString::number(id));
      row->addWidget(btn, 0, Qt::AlignVCenter);
      card->body()->addLayout(row);
      rows->addWidget(card);
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    col->addWidget(scroll, 1);
  }
  layout()->addWidget(body_);
}

// ---------------------------------------------------------------- files

MirvanFiles::MirvanFiles(MvNavigate navigate, QWidget* parent)
    : QWidget(parent), navigate_(std::move(navigate)) {
  setObjectName("mirvanFiles");
  fillWindowBackground(this);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  rebuild(true);
}

void MirvanFiles::resizeEvent(QResizeEvent* e) {
  const bool wide = e->size().width() >= kWideLayoutMinWidth;
  if (wide != wide_ || !built_) rebuild(wide);
}

void MirvanFiles::rebuild(bool wide) {
  wide_ = wide;
  built_ = true;
  delete body_;
  auto nav = navigate_;
  const EmptyState e{kGlyphFiles, "No active file transfer",
                     "Open the address book, hover a peer, and pick \"File transfer\" to start a "
                     "session in a new window.",
                     380, "Open address book", [nav] {
                       if (nav) nav(MvNavItem::addressBook);
                     }};
  QWidget* content = new QWidget;
  auto* col = new QVBoxLayout(content);
  col->setSpacing(0);
  col->addWidget(header("File transfer", "File transfer",
                        "Each file-transfer session opens in its own window. Pick a peer to "
                        "start."));
  if (wide) {
    col->setContentsMargins(28, 28, 28, 28);
    col->addSpacing(24);
    col->addWidget(emptyState(e, QMargins(48, 64, 48, 64)), 1);
    body_ = content;
  } else {
    col->setContentsMargins(16, 16, 16, 24);
    col->addSpacing(20);
    auto* card = emptyState(e, QMargins(20, 32, 20, 32));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    col->addWidget(card);
    col->addStretch(1);
    auto* scroll = transparentScroll();
    scroll->setWidget(content);
    body_ = scroll;
  }
  body_->setParent(this);
  layout()->addWidget(body_);
}

}  // namespace mirvan::kit
