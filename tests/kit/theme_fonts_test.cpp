// The faces the window's first frame draws with: the system's own file serves a
// face it alone holds, and every face the kit's text styles use is there after
// the first step of font loading.
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QtTest>

#include "common/system_font_files.h"
#include "common/theme.h"
#include "common/theme_fonts.h"
#include "test_main.h"

using namespace mirvan::kit;

class ThemeFontsTest : public QObject {
  Q_OBJECT

 private slots:
  void soleSystemFaces() {
    const struct {
      const char* file;
      bool sole;
    } cases[] = {
        {"/usr/share/fonts/opentype/inter/Inter-Regular.otf", true},
        {"/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Medium.ttf", true},
        // The system has this face in WOFF and WOFF2 files too.
        {"/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf",
         false},
        {"/nonexistent/Inter-Regular.otf", false},
    };
    if (!QFile::exists(QString::fromUtf8(cases[0].file))) QSKIP("the system has no Inter files");
    QFontDatabase::families();  // the system's fonts are read
    const QSet<QString> sole = mvSoleSystemFaceFiles();
    for (const auto& c : cases) QVERIFY2(sole.contains(c.file) == c.sole, c.file);
  }

  void firstPaintFacesResolve() {
    QVERIFY(mvLoadFirstPaintFonts());
    QVERIFY(MyTheme::iconFontLoaded());
    const struct {
      MvFace face;
      int weight;
      const char* family;
    } cases[] = {
        {MvFace::inter, 400, "Inter"},        {MvFace::inter, 500, "Inter"},
        {MvFace::inter, 600, "Inter"},        {MvFace::inter, 700, "Inter"},
        {MvFace::interTight, 600, "Inter"},   {MvFace::mono, 400, "JetBrains Mono"},
        {MvFace::mono, 500, "JetBrains Mono"}, {MvFace::materialIcons, 400, "Material Icons"},
    };
    for (const auto& c : cases) {
      const QFontInfo info(mvFont(c.face, 14, c.weight));
      const QString what = QStringLiteral("%1 %2").arg(c.family).arg(c.weight);
      QVERIFY2(info.family() == QLatin1String(c.family), qPrintable(what + ": " + info.family()));
      QVERIFY2(info.weight() == c.weight, qPrintable(what));
      QVERIFY2(!info.italic(), qPrintable(what));
    }
  }
};

MV_QTEST_MAIN(ThemeFontsTest)
#include "theme_fonts_test.moc"
