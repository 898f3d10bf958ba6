#include "common/theme.h"

#include "common/system_font_files.h"
#include "common/theme_fonts.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QToolTip>

namespace mirvan::kit {

namespace {

const QStringList kDefaultFontDirs = {
    "/usr/share/fonts/opentype/inter",
    "/usr/share/fonts/truetype/jetbrains-mono",
    "/usr/share/fonts/truetype/material-design-icons-iconfont",
};

bool& iconFontFlag() {
  static bool loaded = false;
  return loaded;
}

qreal pointsPerPixel() {
  // Sizes in the kit are logical pixels; QFont wants points at the screen's
  // logical DPI, so convert once here rather than at every call site.
  qreal dpi = 96;
  if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
  return dpi > 0 ? 72.0 / dpi : 0.75;
}

// Whether any font file serves the family. Asked again after each change of
// the font database.
bool familyAvailable(const QString& family) {
  static QHash<QString, bool> known;
  static QPointer<QGuiApplication> watched;
  if (!qGuiApp) return true;
  if (watched != qGuiApp) {
    watched = qGuiApp;
    known.clear();
    QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp,
                     [] { known.clear(); });
  }
  auto it = known.constFind(family);
  if (it == known.constEnd()) {
    it = known.insert(family, QFontDatabase::families().contains(family, Qt::CaseInsensitive));
  }
  return *it;
}

}  // namespace

QFont mvFont(MvFace face, qreal px, int weight, qreal letterSpacingPx) {
  QFont f;
  switch (face) {
    case MvFace::inter:
      f.setFamilies({"Inter"});
      break;
    case MvFace::interTight:
      // Inter Tight is not packaged; Inter is its closest relative. A family
      // that no file serves is not asked for: the font database then looks
      // through every system font for a stand-in (about a millisecond and a
      // half before the first frame) before it takes the next family named.
      if (familyAvailable(QStringLiteral("Inter Tight"))) {
        f.setFamilies({"Inter Tight", "Inter"});
      } else {
        f.setFamilies({"Inter"});
      }
      break;
    case MvFace::mono:
      f.setFamilies({"JetBrains Mono"});
      f.setStyleHint(QFont::Monospace);
      break;
    case MvFace::materialIcons:
      f.setFamilies({"Material Icons"});
      break;
  }
  f.setPointSizeF(px * pointsPerPixel());
  f.setWeight(static_cast<QFont::Weight>(std::clamp(weight, 100, 900)));
  if (letterSpacingPx != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacingPx);
  f.setHintingPreference(QFont::PreferNoHinting);
  return f;
}

QFont MvTextStyle::font() const { return mvFont(face, size, weight, letterSpacing); }

qreal MvTextStyle::lineHeightPx() const {
  if (lineHeight > 0) return lineHeight * size;
  return QFontMetricsF(font()).height();
}

ColorThemeExtension ColorThemeExtension::lerp(const std::optional<ColorThemeExtension>& other,
                                              qreal t) const {
  if (!other) return *this;
  t = std::clamp(t, 0.0, 1.0);
  auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
  const QColor& a = border;
  const QColor& b = other->border;
  return {QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                 mix(a.alpha(), b.alpha()))};
}

TabBarTheme TabBarTheme::lerp(const std::optional<TabBarTheme>& other, qreal t) const {
  if (!other) return *this;
  auto mix = [t](const QColor& a, const QColor& b) {
    auto ch = [t](int x, int y) {
      return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255);
    };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()),
                  ch(a.alpha(), b.alpha()));
  };
  return {mix(tabIconOn, other->tabIconOn),       mix(tabIconOff, other->tabIconOff),
          mix(labelOn, other->labelOn),           mix(labelOff, other->labelOff),
          mix(closeIconOn, other->closeIconOn),   mix(closeIconOff, other->closeIconOff),
          mix(divider, other->divider),           mix(hover, other->hover)};
}

MyTheme::MyTheme() = default;

MyTheme& MyTheme::instance() {
  static MyTheme theme;
  return theme;
}

namespace {

// The faces the kit's text styles use: upright Inter from 400 to 700, JetBrains
// Mono at 400 and 500, and the icons. The others (italics, the thinnest and the
// heaviest weights) can come after the first window is out.
bool isFirstPaintFace(const QString& fileName) {
  static const QStringList faces = {
      "Inter-Regular.",        "Inter-Medium.",         "Inter-SemiBold.", "Inter-Bold.",
      "JetBrainsMono-Regular.", "JetBrainsMono-Medium.", "MaterialIcons-Regular."};
  for (const QString& face : faces) {
    if (fileName.startsWith(face)) return true;
  }
  return false;
}

// Adds the font files of `dirs` that `pick` accepts and that are not in yet.
// Each file costs a parse of the whole font.
bool addFonts(const QStringList& dirs, const std::function<bool(const QString&)>& pick) {
  // The system's fonts go in first: a file registered before them loses to a
  // system file of the same family and style, and the icons were then drawn from
  // the system's WOFF2 copy of the icon font, which is decompressed whole (Brotli)
  // before the window's first paint.
  [[maybe_unused]] static const bool systemFontsIn = !QFontDatabase::families().isEmpty();
  // A face the system serves from this very file is in already: registering it
  // again parses the whole file (its character map), about a millisecond and a
  // half a face before the first frame, for the same glyphs.
  static const QSet<QString> systemFiles = mvSoleSystemFaceFiles();
  static QSet<QString> added;
  for (const auto& dir : dirs) {
    QDir d(dir);
    // Suffixes compared by hand: name filters are patterns, compiled before
    // the first frame.
    for (const auto& name : d.entryList(QDir::Files)) {
      if (!name.endsWith(".ttf", Qt::CaseInsensitive) &&
          !name.endsWith(".otf", Qt::CaseInsensitive)) {
        continue;
      }
      if (name.startsWith("InterDisplay") || !pick(name)) continue;
      const QString path = d.filePath(name);
      if (added.contains(path) || systemFiles.contains(path)) continue;
      added.insert(path);
      QFontDatabase::addApplicationFont(path);
    }
  }
  const auto families = QFontDatabase::families();
  iconFontFlag() = families.contains("Material Icons");
  return families.contains("Inter") && families.contains("JetBrains Mono") && iconFontFlag();
}

}  // namespace

bool MyTheme::loadFonts(const QStringList& fontDirs) {
  static bool done = false;
  static bool ok = false;
  if (done && fontDirs.isEmpty()) return ok;
  done = true;
  ok = addFonts(fontDirs.isEmpty() ? kDefaultFontDirs : fontDirs,
                [](const QString&) { return true; });
  return ok;
}

bool mvLoadFirstPaintFonts() {
  static const bool ok = addFonts(kDefaultFontDirs, isFirstPaintFace);
  return ok;
}

bool MyTheme::iconFontLoaded() { return iconFontFlag(); }

QPalette MyTheme::lightPalette() {
  QPalette p;
  auto set = [&p](QPalette::ColorRole role, QRgb c) {
    p.setColor(QPalette::All, role, mvColor(c));
  };
  set(QPalette::Window, palette::kWindow);
  set(QPalette::WindowText, palette::kStrong);
  set(QPalette::Base, palette::kSurface);
  set(QPalette::AlternateBase, palette::kContainer);
  set(QPalette::Text, palette::kStrong);
  set(QPalette::Button, palette::kSurface);
  set(QPalette::ButtonText, palette::kStrong);
  set(QPalette::Highlight, palette::kInk);
  set(QPalette::HighlightedText, palette::kSurface);
  set(QPalette::PlaceholderText, palette::kHint);
  set(QPalette::Mid, palette::kBorder);
  set(QPalette::Midlight, palette::kOutlineVariant);
  set(QPalette::ToolTipBase, 0xFF32302E);
  set(QPalette::ToolTipText, 0xFFF5F0EE);
  set(QPalette::Link, palette::kInk);
  p.setColor(QPalette::Disabled, QPalette::Text, mvColor(0xFF9E9E9E));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, mvColor(0xFF9E9E9E));
  p.setColor(QPalette::Disabled, QPalette::WindowText, mvColor(0xFF9E9E9E));
  return p;
}

const QPalette& MyTheme::lightPaletteCache() {
  if (!palette_) palette_ = lightPalette();
  return *palette_;
}

void MyTheme::apply(QApplication& app) {
  mvLoadFirstPaintFonts();
  app.setPalette(instance().lightPaletteCache());
  app.setFont(mvFont(MvFace::inter, 14));
  QToolTip::setPalette(instance().lightPaletteCache());
  QToolTip::setFont(bodySmall().font());
}

QString mvThinScrollBarStyle() {
  return QStringLiteral(
      "QScrollBar { background: transparent; border: none; }"
      "QScrollBar:horizontal { height: 6px; }"
      "QScrollBar:vertical { width: 6px; }"
      "QScrollBar::handle { background: #8B8780; border-radius: 3px; min-width: 24px;"
      " min-height: 24px; }"
      "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
      "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }");
}

MvTextStyle MyTheme::displayLarge() {
  return {MvFace::interTight, 28, 600, -0.56, 1.1, mvColor(palette::kStrong)};
}
MvTextStyle MyTheme::titleLarge() { return {MvFace::inter, 19, 600, 0, 0, mvColor(palette::kStrong)}; }
MvTextStyle MyTheme::titleSmall() { return {MvFace::inter, 14, 500, 0, 0, mvColor(palette::kStrong)}; }
MvTextStyle MyTheme::bodyMedium() { return {MvFace::inter, 14, 400, 0, 1.25, mvColor(palette::kBody)}; }
MvTextStyle MyTheme::bodySmall() { return {MvFace::inter, 12, 400, 0, 1.25, mvColor(palette::kBody)}; }
MvTextStyle MyTheme::labelLarge() { return {MvFace::inter, 16, 500, 0, 0, mvColor(0xAA0C0B0A)}; }

void MyTheme::setPreferenceStore(PrefGet get, PrefSet set) {
  instance().get_ = std::move(get);
  instance().set_ = std::move(set);
}

void MyTheme::setPlatformDarkProbe(std::function<bool()> probe) {
  instance().darkProbe_ = std::move(probe);
}

namespace {
QHash<QString, QString>& memoryPrefs() {
  static QHash<QString, QString> prefs;
  return prefs;
}
}  // namespace

MvThemeMode MyTheme::getThemeModePreference() {
  auto& self = instance();
  const QString v = self.get_ ? self.get_("themeMode") : memoryPrefs().value("themeMode");
  if (v == "light") return MvThemeMode::light;
  if (v == "dark") return MvThemeMode::dark;
  return MvThemeMode::system;
}

MvThemeMode MyTheme::currentThemeMode() {
  const auto pref = getThemeModePreference();
  if (pref != MvThemeMode::system) return pref;
  auto& self = instance();
  bool dark = false;
  if (self.darkProbe_) {
    dark = self.darkProbe_();
  } else if (qGuiApp) {
    // Qt 6.4 has no colour-scheme query; the platform palette tells.
    dark = QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
  }
  return dark ? MvThemeMode::dark : MvThemeMode::light;
}

void MyTheme::changeDarkMode(MvThemeMode mode) {
  if (mode == getThemeModePreference()) return;
  auto& self = instance();
  const QString value = mode == MvThemeMode::light  ? QStringLiteral("light")
                        : mode == MvThemeMode::dark ? QStringLiteral("dark")
                                                    : QString();
  if (self.set_) {
    self.set_("themeMode", value);
  } else {
    memoryPrefs().insert("themeMode", value);
  }
  // The dark theme is the light theme, so only the mode value changes.
  self.appMode_ = mode;
  emit self.themeModeChanged(mode);
}

MvThemeMode MyTheme::modeFromEvent(const QString& dark) {
  if (dark == "light") return MvThemeMode::light;
  if (dark == "dark") return MvThemeMode::dark;
  return MvThemeMode::system;
}

QColor str2color(const QString& text) {
  quint64 h = 0;  // unsigned arithmetic gives the same bits as signed wrap-around
  for (QChar c : text) h = h * 31u + c.unicode();
  const quint32 rgb = static_cast<quint32>(h & 0xFFFFFFu) & 0xFF7FFFu;
  return QColor::fromRgba(0xFF000000u | rgb);
}

QString mvPlatformImageName(const QString& platform) {
  QString name = platform.toLower();
  if (name == "mac os") return "mac";
  if (name == "linux" || name == "android") return name;
  return "win";
}

}  // namespace mirvan::kit
