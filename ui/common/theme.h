#pragma once
// One light theme for every window: palette, type faces, text styles, the
// stored theme mode and the two theme extensions.

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <functional>
#include <optional>

class QApplication;

namespace mirvan::kit {

namespace palette {
inline constexpr QRgb kInk = 0xFF0C0B0A;
inline constexpr QRgb kStrong = 0xFF171614;
inline constexpr QRgb kInkHover = 0xFF221F1C;
inline constexpr QRgb kBody = 0xFF3A3633;
inline constexpr QRgb kMuted = 0xFF6B6862;
inline constexpr QRgb kHint = 0xFF8B8780;
inline constexpr QRgb kBorder = 0xFFD8D6D2;
inline constexpr QRgb kOutlineVariant = 0xFFE9E8E6;
inline constexpr QRgb kContainer = 0xFFEDEAE3;
inline constexpr QRgb kHoverFill = 0xFFE8E4DD;
inline constexpr QRgb kWindow = 0xFFF4F1EB;
inline constexpr QRgb kSurface = 0xFFFFFFFF;
inline constexpr QRgb kError = 0xFFDC2626;
inline constexpr QRgb kDangerFill = 0xFFFEF2F2;
inline constexpr QRgb kDangerBorder = 0xFFFECACA;
inline constexpr QRgb kDangerHover = 0xFFFEE2E2;
inline constexpr QRgb kOnline = 0xFF16A34A;
inline constexpr QRgb kOnlineFill = 0xFFF0FDF4;
inline constexpr QRgb kOnlineBorder = 0xFFBBF7D0;
inline constexpr QRgb kOnlineText = 0xFF15803D;
inline constexpr QRgb kAway = 0xFFD97706;
inline constexpr QRgb kAwayFill = 0xFFFFFBEB;
inline constexpr QRgb kAwayBorder = 0xFFFEF3C7;
inline constexpr QRgb kAwayText = 0xFFA16207;
}  // namespace palette

inline QColor mvColor(QRgb argb) { return QColor::fromRgba(argb); }

enum class MvFace { inter, interTight, mono, materialIcons };

// A text style in logical pixels. letterSpacing is absolute (pixels);
// lineHeight is a multiple of the font size, 0 for the face's own.
struct MvTextStyle {
  MvFace face = MvFace::inter;
  qreal size = 14;
  int weight = 400;
  qreal letterSpacing = 0;
  qreal lineHeight = 0;
  QColor color = mvColor(palette::kStrong);

  QFont font() const;
  qreal lineHeightPx() const;
  MvTextStyle withColor(QColor c) const {
    auto s = *this;
    s.color = c;
    return s;
  }
  MvTextStyle withSize(qreal px) const {
    auto s = *this;
    s.size = px;
    return s;
  }
  MvTextStyle withWeight(int w) const {
    auto s = *this;
    s.weight = w;
    return s;
  }
};

// The Inter face at `size` px with `weight` and `color`, the style most texts use.
inline MvTextStyle inter(qreal size, int weight = 400, QRgb color = palette::kStrong) {
  MvTextStyle s;
  s.size = size;
  s.weight = weight;
  s.color = mvColor(color);
  return s;
}

// A font of a face at a size in logical pixels, independent of screen DPI.
QFont mvFont(MvFace face, qreal px, int weight = 400, qreal letterSpacingPx = 0);

// The kit's scroll bars: a thin thumb in the hint colour, without track or arrow
// buttons (a style sheet for a QScrollBar).
QString mvThinScrollBarStyle();

struct ColorThemeExtension {
  QColor border = mvColor(0xFFCCCCCC);
  // Linear interpolation of the border colour; t outside [0, 1] is clamped.
  ColorThemeExtension lerp(const std::optional<ColorThemeExtension>& other, qreal t) const;
};

// The connection manager's tab bar colours, in field order.
struct TabBarTheme {
  QColor tabIconOn = mvColor(0xFF0C0B0A);
  QColor tabIconOff = mvColor(0xFFA2CBF1);
  QColor labelOn = mvColor(0xFF1A1A1A);
  QColor labelOff = mvColor(0xFF606060);
  QColor closeIconOn = mvColor(0xFF1A1A1A);
  QColor closeIconOff = mvColor(0xFF606060);  // also the glyph of every ActionIcon
  QColor divider = mvColor(0xFFEEEEEE);
  QColor hover = mvColor(0x339E9E9E);

  // Each colour interpolated by t; without another theme, this one unchanged.
  TabBarTheme lerp(const std::optional<TabBarTheme>& other, qreal t) const;
};

enum class MvThemeMode { light, dark, system };

class MyTheme : public QObject {
  Q_OBJECT
 public:
  static MyTheme& instance();

  // Loads Inter, JetBrains Mono and the Material Icons font from the system
  // font folders once; returns false when a face is missing (text then uses
  // the platform's default face).
  static bool loadFonts(const QStringList& fontDirs = {});
  static bool iconFontLoaded();

  // Palette, default font and tooltip look for a whole application.
  static void apply(QApplication& app);
  static QPalette lightPalette();
  static const QPalette& darkPalette() { return instance().lightPaletteCache(); }

  static MvTextStyle displayLarge();
  static MvTextStyle titleLarge();
  static MvTextStyle titleSmall();
  static MvTextStyle bodyMedium();
  static MvTextStyle bodySmall();
  static MvTextStyle labelLarge();

  static ColorThemeExtension color() { return {}; }
  static TabBarTheme tabBar() { return {}; }
  static QColor hintColor() { return mvColor(palette::kHint); }

  // The preferences store behind "themeMode"; by default an in-memory map.
  using PrefGet = std::function<QString(const QString&)>;
  using PrefSet = std::function<void(const QString&, const QString&)>;
  static void setPreferenceStore(PrefGet get, PrefSet set);
  // The platform brightness used to resolve the system mode (true = dark).
  static void setPlatformDarkProbe(std::function<bool()> probe);

  static MvThemeMode getThemeModePreference();
  static MvThemeMode currentThemeMode();
  static void changeDarkMode(MvThemeMode mode);
  // The mode the running application uses now.
  MvThemeMode appMode() const { return appMode_; }
  // Maps the "dark" value of the core's theme event.
  static MvThemeMode modeFromEvent(const QString& dark);

 signals:
  void themeModeChanged(mirvan::kit::MvThemeMode mode);

 private:
  MyTheme();
  const QPalette& lightPaletteCache();
  PrefGet get_;
  PrefSet set_;
  std::function<bool()> darkProbe_;
  MvThemeMode appMode_ = MvThemeMode::light;
  std::optional<QPalette> palette_;
};

// A stable colour for a text (client avatars).
QColor str2color(const QString& text);

// The resource name of the operating-system logo for a platform name:
// "mac", "linux", "android" or "win".
QString mvPlatformImageName(const QString& platform);

}  // namespace mirvan::kit
