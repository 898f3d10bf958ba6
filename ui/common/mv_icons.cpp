#include "common/mv_icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include "common/theme.h"

namespace mirvan::kit {

namespace {

// Vector stand-ins, drawn on a 24-unit grid like the font's own glyphs.
using Painter = void (*)(QPainter&, const QColor&);

void strokeSetup(QPainter& p, const QColor& c, qreal w = 2.0) {
  QPen pen(c, w);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
}

void drawPulse(QPainter& p, const QColor& c) {
  strokeSetup(p, c);
  QPainterPath path;
  path.moveTo(3, 12);
  path.lineTo(7, 12);
  path.lineTo(9.5, 6);
  path.lineTo(14, 19);
  path.lineTo(16.5, 12);
  path.lineTo(21, 12);
  p.drawPath(path);
}

void drawFolderSwap(QPainter& p, const QColor& c) {
  strokeSetup(p, c);
  QPainterPath path;
  path.moveTo(3, 7);
  path.lineTo(3, 19);
  path.lineTo(21, 19);
  path.lineTo(21, 8.5);
  path.lineTo(12, 8.5);
  path.lineTo(10, 5.5);
  path.lineTo(3, 5.5);
  path.closeSubpath();
  p.drawPath(path);
  p.drawLine(QPointF(8, 13), QPointF(16, 13));
  p.drawLine(QPointF(13.5, 10.5), QPointF(16, 13));
  p.drawLine(QPointF(13.5, 15.5), QPointF(16, 13));
}

void drawMissing(QPainter& p, const QColor& c) {
  strokeSetup(p, c, 1.6);
  p.drawRoundedRect(QRectF(5, 5, 14, 14), 3, 3);
}

// Our vector drawings for glyphs the packaged font has no counterpart of.
const QHash<int, Painter>& vectorIcons() {
  static const QHash<int, Painter> icons = {
      {61396, drawPulse},       // fleet health
      {62475, drawFolderSwap},  // file transfer
  };
  return icons;
}

// The design names icons by the code points of its own icon catalogue; the
// packaged Material Icons font numbers the same icons differently, so map by
// icon name (comment) to the font's code point.
QHash<int, int>& iconAliases() {
  static QHash<int, int> aliases = {
      {58935, 0xE62A},  // system update
      {57912, 0xE001},  // error outline
      {57860, 0xE2C4},  // download
      {58934, 0xE8D7},  // system update (tray)
      {58927, 0xE627},  // sync
      {57690, 0xE86C},  // check circle
      {58123, 0xE889},  // history
      {61703, 0xE88A},  // home
      {61890, 0xE0BA},  // contacts
      {61235, 0xE30C},  // desktop
      {62376, 0xE65F},  // sparkles
      {58519, 0xE7FF},  // person outline
      {62318, 0xE8B8},  // settings
      {58646, 0xE15B},  // minimise (remove)
      {61551, 0xE3E0},  // restore (two squares)
      {61341, 0xE3C1},  // maximise (square)
      {57706, 0xE5CD},  // close
      {57685, 0xE0B7},  // chat
      {57490, 0xE5C4},  // arrow back
      {58136, 0xE88A},  // home
      {58370, 0xE5D3},  // more horizontal
      {58195, 0xE313},  // arrow down
      {57686, 0xE5CA},  // check
      // Remote-control dock.
      {0xF596, 0xE024},   // image quality
      {0xF7A6, 0xE5D0},   // full screen
      {0xF0258, 0xE429},  // controls (tune)
      {0xF091, 0xE2C7},   // folder
      {0xF0635, 0xEAA2},  // system monitor (monitor heart)
      {0xE265, 0xE061},   // record (filled dot)
      {0xF7DF, 0xE1D5},   // health and safety
      {0xF01F1, 0xE873},  // report (description)
      {0xF0250, 0xE8E2},  // translate
      {0xF121, 0xE65F},   // ask AI (sparkles)
      {0xF720, 0xE5CF},   // chevron (expand more)
      {0xF8BB, 0xE02A},   // voice question (microphone outline)
      {0xE3E1, 0xE029},   // recording (microphone)
      {0xF800, 0xE88B},   // transcribing (hourglass)
      {0xF029A, 0xE050},  // readback on (volume up)
      {0xF0299, 0xE04F},  // readback off (volume off)
      {0xF647, 0xE5C9},   // end a process (cancel)
      // Connection manager and password field.
      {0xE163, 0xEF4A},  // unread dot (circle)
      {0xE09D, 0xE5DE},  // scroll back (arrow left)
      {0xE09E, 0xE5DF},  // scroll forward (arrow right)
      {0xF379, 0xF083},  // safety warning (warning amber)
      {60865, 0xF083},   // close confirmation (warning amber)
      {0xF3A8, 0xE65F},  // AI changes (sparkles)
      {0xF1C6, 0xE0CB},  // chat with the controller (chat bubble)
      {0xE043, 0xE853},  // chat partner (account circle)
      {0xE571, 0xE163},  // send (a chat message, files)
      {59069, 0xE8F4},   // password shown (visibility)
      {59070, 0xE8F5},   // password hidden (visibility off)
      // File-transfer and port-forward windows.
      {0xE0A0, 0xE5D8},   // arrow upward
      {0xE567, 0xE8B6},   // search
      {0xE514, 0xE5D5},   // refresh
      {0xF107, 0xE88A},   // home
      {0xEF8C, 0xE2CC},   // create new folder
      {0xEFA8, 0xE92E},   // delete (outline)
      {0xE404, 0xE5D4},   // more vertical
      {0xE098, 0xE5C5},   // arrow drop down
      {0xE15F, 0xE5CC},   // chevron right
      {0xE185, 0xE30A},   // computer
      {0xE2A3, 0xE2C7},   // folder
      {0xF04E, 0xE24D},   // file
      {0xF0106, 0xE037},  // resume (play)
      {0xE516, 0xE15B},   // minimise (remove)
      {0xE1AE, 0xE3C6},   // maximise (square)
      {0xF05D, 0xEB71},   // drop accepted (install on desktop)
      {0xEFD9, 0xE14B},   // drop refused (block)
      // Remote toolbar and its dialogs.
      {58612, 0xF10D},   // pin
      {58059, 0xE5D0},   // full screen
      {58060, 0xE5D1},   // leave full screen
      {57622, 0xE913},   // mobile actions (touch)
      {58526, 0xEF5B},   // monitor
      {57582, 0xEA0B},   // control actions (bolt)
      {59015, 0xE333},   // display settings (tv)
      {58193, 0xE312},   // keyboard
      {58336, 0xE0B7},   // chat
      {58494, 0xEF71},   // stop recording
      {62604, 0xE04B},   // start recording (video camera)
      {57882, 0xE3C9},   // edit
      {0xEDC1, 0xF053},  // restart
  };
  return aliases;
}

// Which characters the face has does not follow from the size: the size of
// the first icon drawn, whose font engine that drawing loads anyway, serves
// every later question (an engine of a size of its own costs a font
// configuration match before the first frame).
const QRawFont& iconRawFont(qreal size) {
  static QRawFont raw = QRawFont::fromFont(mvFont(MvFace::materialIcons, size));
  return raw;
}

}  // namespace

void mvRegisterIconAlias(int designCodepoint, int fontCodepoint) {
  iconAliases().insert(designCodepoint, fontCodepoint);
}

bool mvIconFontHas(int codepoint, qreal size) {
  const auto& raw = iconRawFont(size);
  return raw.isValid() && raw.familyName() == "Material Icons" &&
         raw.supportsCharacter(static_cast<uint>(codepoint));
}

void mvPaintIcon(QPainter& p, const QRectF& rect, int codepoint, qreal size, const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const auto vec = vectorIcons().constFind(codepoint);
  const int fontCp = iconAliases().value(codepoint, codepoint);
  if (vec == vectorIcons().constEnd() && mvIconFontHas(fontCp, size)) {
    p.setFont(mvFont(MvFace::materialIcons, size));
    p.setPen(color);
    p.drawText(rect, Qt::AlignCenter, QString(QChar(static_cast<char16_t>(fontCp))));
  } else {
    const QPointF c = rect.center();
    p.translate(c.x() - size / 2, c.y() - size / 2);
    p.scale(size / 24.0, size / 24.0);
    auto fn = vectorIcons().value(codepoint, drawMissing);
    fn(p, color);
  }
  p.restore();
}

void mvPaintTabbarGlyph(QPainter& p, const QRectF& rect, int codepoint, qreal size,
                        const QColor& color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, std::max<qreal>(1.0, size / 10.0));
  pen.setCapStyle(Qt::FlatCap);
  p.setPen(pen);
  const QPointF c = rect.center();
  const qreal h = size * 0.42;
  if (codepoint == glyph::kTabbarClose) {
    p.drawLine(QPointF(c.x() - h, c.y() - h), QPointF(c.x() + h, c.y() + h));
    p.drawLine(QPointF(c.x() - h, c.y() + h), QPointF(c.x() + h, c.y() - h));
  } else {
    p.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
  }
  p.restore();
}

QPixmap mvIconPixmap(int codepoint, qreal size, const QColor& color, qreal dpr) {
  const int side = static_cast<int>(std::ceil(size));
  QPixmap pm(QSize(side, side) * dpr);
  pm.setDevicePixelRatio(dpr);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  mvPaintIcon(p, QRectF(0, 0, side, side), codepoint, size, color);
  return pm;
}

MvIcon::MvIcon(int codepoint, qreal size, QColor color, QWidget* parent)
    : QWidget(parent), codepoint_(codepoint), size_(size), color_(std::move(color)) {
  const int side = static_cast<int>(std::ceil(size));
  box_ = QSize(side, side);
  setFixedSize(box_);
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MvIcon::setCodepoint(int codepoint) {
  codepoint_ = codepoint;
  update();
}

void MvIcon::setColor(const QColor& color) {
  color_ = color;
  update();
}

void MvIcon::setBoxSize(QSize box) {
  box_ = box;
  setFixedSize(box_);
}

QSize MvIcon::sizeHint() const { return box_; }

void MvIcon::setTabbar(bool on) {
  tabbar_ = on;
  update();
}

void MvIcon::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (tabbar_) {
    mvPaintTabbarGlyph(p, QRectF(rect()), codepoint_, size_, color_);
  } else {
    mvPaintIcon(p, QRectF(rect()), codepoint_, size_, color_);
  }
}

}  // namespace mirvan::kit
