// Theme, design atoms and the small colour and name helpers.
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>

#include "common/atoms.h"
#include "common/kit_images.h"
#include "common/kit_text.h"
#include "common/mv_icons.h"
#include "common/mv_text.h"
#include "common/theme.h"
#include "test_main.h"

using namespace mirvan::kit;

Q_DECLARE_METATYPE(MvSize)
Q_DECLARE_METATYPE(MvBtnVariant)

class AtomsTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { MyTheme::loadFonts(); }

  void buttonMetrics_data() {
    QTest::addColumn<MvSize>("size");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("padding");
    QTest::addColumn<qreal>("fontSize");
    QTest::newRow("sm") << MvSize::sm << 28 << 10 << 12.0;
    QTest::newRow("md") << MvSize::md << 34 << 14 << 13.0;
    QTest::newRow("lg") << MvSize::lg << 40 << 18 << 14.0;
  }
  void buttonMetrics() {
    QFETCH(MvSize, size);
    QFETCH(int, height);
    QFETCH(int, padding);
    QFETCH(qreal, fontSize);
    MvBtn b("Connect", MvBtnVariant::secondary, size, [] {});
    const QFontMetricsF fm(MvBtn::labelStyle(fontSize).font());
    const int text = static_cast<int>(std::ceil(fm.horizontalAdvance("Connect")));
    QCOMPARE(b.sizeHint().height(), height);
    QCOMPARE(b.sizeHint().width(), text + 2 * padding + 2);
  }

  void measureWidthIsSmallButtonWidth() {
    MvBtn b("Disconnect", MvBtnVariant::secondary, MvSize::sm, [] {});
    QCOMPARE(MvBtn::measureWidth("Disconnect"), b.sizeHint().width());
  }

  void variantColours_data() {
    QTest::addColumn<MvBtnVariant>("variant");
    QTest::addColumn<QRgb>("fill");
    QTest::addColumn<QRgb>("hover");
    QTest::addColumn<QRgb>("text");
    QTest::newRow("primary") << MvBtnVariant::primary << 0xFF0C0B0Au << 0xFF221F1Cu << 0xFFFFFFFFu;
    QTest::newRow("secondary") << MvBtnVariant::secondary << 0xFFFFFFFFu << 0xFFE8E4DDu
                               << 0xFF171614u;
    QTest::newRow("ghost") << MvBtnVariant::ghost << 0x00000000u << 0xFFE8E4DDu << 0xFF3A3633u;
    QTest::newRow("danger") << MvBtnVariant::danger << 0xFFFEF2F2u << 0xFFFEE2E2u << 0xFFDC2626u;
  }
  void variantColours() {
    QFETCH(MvBtnVariant, variant);
    QFETCH(QRgb, fill);
    QFETCH(QRgb, hover);
    QFETCH(QRgb, text);
    QWidget host;
    auto* b = new MvBtn("Go", variant, MvSize::md, [] {}, &host);
    host.show();
    QCOMPARE(b->currentFill().rgba(), fill);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QApplication::sendEvent(b, &enter);
    QVERIFY(b->hovered());
    QCOMPARE(b->currentFill().rgba(), hover);
    QCOMPARE(MvBtn::colors(variant).text.rgba(), text);
  }

  void buttonWithoutActionIsInactive() {
    QWidget host;
    auto* b = new MvBtn("Save", MvBtnVariant::secondary, MvSize::sm, {}, &host);
    host.show();
    QVERIFY(!b->isEnabled());
    QCOMPARE(b->cursor().shape(), Qt::ArrowCursor);
    QSignalSpy pressed(b, &MvBtn::pressed);
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(pressed.count(), 0);
    auto* iface = QAccessible::queryAccessibleInterface(b);
    QVERIFY(iface);
    QCOMPARE(iface->role(), QAccessible::Button);
    QVERIFY(iface->state().disabled);
    QCOMPARE(iface->text(QAccessible::Name), QString("Save"));
  }

  void buttonWithoutActionLooksInactive() {
    for (MvBtnVariant variant : {MvBtnVariant::primary, MvBtnVariant::secondary}) {
      QWidget host;
      host.setAutoFillBackground(true);
      host.setPalette(QPalette(Qt::white));
      auto* enabled = new MvBtn("Save", variant, MvSize::md, [] {}, &host);
      auto* disabled = new MvBtn("Save", variant, MvSize::md, {}, &host);
      disabled->move(0, 50);
      host.show();
      QVERIFY(enabled->grab().toImage() != disabled->grab().toImage());
    }
    // A primary button's black fill is faded.
    QWidget host;
    auto* b = new MvBtn("Save", MvBtnVariant::primary, MvSize::md, {}, &host);
    host.show();
    const QColor fill = b->grab().toImage().pixelColor(b->width() / 2, 3);
    QVERIFY2(fill.alpha() < 200 || fill.lightness() > 60, qPrintable(fill.name(QColor::HexArgb)));
  }

  void buttonActivation() {
    int presses = 0;
    QWidget host;
    auto* b = new MvBtn("Go", MvBtnVariant::primary, MvSize::md, [&] { ++presses; }, &host);
    host.show();
    QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(b, Qt::LeftButton);
    QTest::keyClick(b, Qt::Key_Space);
    QTest::keyClick(b, Qt::Key_Return);
    QCOMPARE(presses, 3);
  }

  void keyboardFocusHighlights() {
    QWidget host;
    auto* b = new MvBtn("Go", MvBtnVariant::ghost, MvSize::md, [] {}, &host);
    host.show();
    QFocusEvent tabIn(QEvent::FocusIn, Qt::TabFocusReason);
    QApplication::sendEvent(b, &tabIn);
    QVERIFY(b->focusHighlighted());
    QCOMPARE(b->currentBorderWidth(), 1.5);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(b, &out);
    QFocusEvent mouseIn(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(b, &mouseIn);
    QVERIFY(!b->focusHighlighted());
  }

  void switchReportsWishOnly() {
    QList<bool> wishes;
    QWidget host;
    auto* s = new MvSwitch(true, [&](bool v) { wishes << v; }, &host);
    host.show();
    QCOMPARE(s->knobX(), 15.0);
    QTest::mouseClick(s, Qt::LeftButton);
    QCOMPARE(wishes, QList<bool>{false});
    QVERIFY(s->value());
    QCOMPARE(s->knobX(), 15.0);  // the knob waits for the caller
    QTest::keyClick(s, Qt::Key_Space);
    QCOMPARE(wishes, (QList<bool>{false, false}));
  }

  void obscuredInputUsesBullets() {
    MvInput in({.hint = "Password", .obscure = true});
    QCOMPARE(in.field()->echoMode(), QLineEdit::Password);
    const int ch = in.field()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                  in.field());
    QCOMPARE(ch, 0x2022);
    QCOMPARE(in.field()->placeholderText(), QString("Password"));
  }

  void inputMetrics_data() {
    QTest::addColumn<MvSize>("size");
    QTest::addColumn<int>("height");
    QTest::newRow("sm") << MvSize::sm << 28;
    QTest::newRow("md") << MvSize::md << 36;
    QTest::newRow("lg") << MvSize::lg << 44;
  }
  void inputMetrics() {
    QFETCH(MvSize, size);
    QFETCH(int, height);
    MvInput in({.monospace = true, .size = size});
    QCOMPARE(in.height(), height);
    QVERIFY(in.field()->font().families().contains("JetBrains Mono"));
  }

  void kickerIsUpperCase() {
    MvKicker k("Active session");
    QCOMPARE(k.shownText(), QString("ACTIVE SESSION"));
    QCOMPARE(k.style().color.rgba(), 0xFF6B6862u);
    QCOMPARE(k.style().letterSpacing, 0.06 * 11);
  }

  void wrappedTextBreaksAtLineFeeds() {
    const MvTextStyle style{MvFace::inter, 13, 400, 0, 0, QColor(Qt::black)};
    MvText one("first line", style);
    MvText two("first line\nsecond", style);
    one.setWrap(true);
    two.setWrap(true);
    // Wide enough for both lines on one row: only the line feed breaks.
    QCOMPARE(two.heightForWidth(400), 2 * one.heightForWidth(400));
  }

  // A label keeps its font and laid-out line from one paint to the next; one
  // changed after its first paint must draw what a new label in that state
  // draws, not what it kept.
  void changedLabelDrawsAsANewOne_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("text") << 0;
    QTest::newRow("upper case") << 1;
    QTest::newRow("style") << 2;
    QTest::newRow("eliding, then narrower") << 3;
    QTest::newRow("wrapping, then narrower") << 4;
    QTest::newRow("application font") << 5;
  }
  void changedLabelDrawsAsANewOne() {
    QFETCH(int, change);
    const MvTextStyle style{MvFace::inter, 13, 400, 0, 0, QColor(Qt::black)};
    const QFont appFont = QApplication::font();
    auto made = [&] {
      auto t = std::make_unique<MvText>("Remote session started", style);
      t->resize(220, 40);
      return t;
    };
    auto apply = [&](MvText& t) {
      switch (change) {
        case 0: t.setText("Session ended"); break;
        case 1: t.setUpperCase(true); break;
        case 2: t.setStyle({MvFace::mono, 16, 600, 0, 0, QColor(Qt::black)}); break;
        case 3:
          t.setElide(true);
          t.resize(90, 40);
          break;
        case 4:
          t.setWrap(true);
          t.resize(90, 40);
          break;
        case 5: {
          QFont f = appFont;
          f.setHintingPreference(QFont::PreferNoHinting);
          f.setStyleStrategy(QFont::NoAntialias);
          QApplication::setFont(f);
          break;
        }
      }
    };
    auto drawn = [](MvText& t) {
      QImage img(t.size(), QImage::Format_ARGB32_Premultiplied);
      img.fill(Qt::white);
      t.render(&img);
      return img;
    };
    auto old = made();
    const QImage before = drawn(*old);
    apply(*old);
    auto fresh = made();
    apply(*fresh);
    QCoreApplication::sendPostedEvents();  // the application's font goes out in events
    const QImage after = drawn(*fresh);
    const QImage oldAfter = drawn(*old);
    QApplication::setFont(appFont);
    QVERIFY(after != before);  // the change shows at all
    QVERIFY(oldAfter == after);
  }

  // A label keeps the sizes it answered the layouts; one changed after it
  // answered must answer what a new label in that state answers.
  void changedLabelMeasuresAsANewOne_data() {
    QTest::addColumn<int>("change");
    QTest::newRow("text") << 0;
    QTest::newRow("upper case") << 1;
    QTest::newRow("style") << 2;
    QTest::newRow("wider cap") << 3;
    QTest::newRow("application font") << 4;
  }
  void changedLabelMeasuresAsANewOne() {
    QFETCH(int, change);
    const MvTextStyle style{MvFace::inter, 13, 400, 0, 0, QColor(Qt::black)};
    const QFont appFont = QApplication::font();
    auto made = [&] {
      auto t = std::make_unique<MvText>("Share your ID to let someone connect here", style);
      t->setWrap(true);
      t->setMaxTextWidth(120);
      return t;
    };
    auto apply = [&](MvText& t) {
      switch (change) {
        case 0: t.setText("Ended"); break;
        case 1: t.setUpperCase(true); break;
        case 2: t.setStyle({MvFace::inter, 20, 600, 0, 0, QColor(Qt::black)}); break;
        case 3: t.setMaxTextWidth(400); break;
        case 4: {
          QFont f = appFont;
          f.setLetterSpacing(QFont::AbsoluteSpacing, 3);
          QApplication::setFont(f);
          break;
        }
      }
    };
    auto measures = [](const MvText& t) {
      return QList<int>{t.sizeHint().width(), t.sizeHint().height(), t.minimumSizeHint().width(),
                        t.heightForWidth(100), t.heightForWidth(300)};
    };
    auto old = made();
    const QList<int> before = measures(*old);
    apply(*old);
    auto fresh = made();
    apply(*fresh);
    QCoreApplication::sendPostedEvents();  // the application's font goes out in events
    const QList<int> after = measures(*fresh);
    const QList<int> oldAfter = measures(*old);
    QApplication::setFont(appFont);
    QVERIFY(after != before);  // the change shows at all
    QCOMPARE(oldAfter, after);
  }

  void tagColours() {
    QCOMPARE(MvTag::colors(MvTagKind::online).fill.rgba(), 0xFFF0FDF4u);
    QCOMPARE(MvTag::colors(MvTagKind::away).text.rgba(), 0xFFA16207u);
    QCOMPARE(MvTag::colors(MvTagKind::accent).text.rgba(), 0xFFFFFFFFu);
    QCOMPARE(MvDot::color(MvDotStatus::error).rgba(), 0xFFDC2626u);
    QCOMPARE(MvDot::color(MvDotStatus::offline).rgba(), 0xFF8B8780u);
  }

  void str2colorValues_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRgb>("color");
    QTest::newRow("empty") << "" << 0xFF000000u;
    QTest::newRow("abc") << "abc" << 0xFF017862u;
    QTest::newRow("ab") << "ab" << 0xFF000C21u;
    // Green's top bit is always cleared.
    QTest::newRow("green top bit") << QString(QChar(0x80A0)) << 0xFF0000A0u;
  }
  void str2colorValues() {
    QFETCH(QString, text);
    QFETCH(QRgb, color);
    QCOMPARE(str2color(text).rgba(), color);
  }

  void platformImageNames_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("image");
    QTest::newRow("mac") << "Mac OS" << "mac";
    QTest::newRow("mac upper") << "MAC OS" << "mac";
    QTest::newRow("linux") << "Linux" << "linux";
    QTest::newRow("android") << "android" << "android";
    QTest::newRow("windows") << "windows" << "win";
    QTest::newRow("unknown") << "Plan 9" << "win";
  }
  void platformImageNames() {
    QFETCH(QString, platform);
    QFETCH(QString, image);
    QCOMPARE(mvPlatformImageName(platform), image);
  }

  void themeModePreference() {
    QHash<QString, QString> store;
    MyTheme::setPreferenceStore([&](const QString& k) { return store.value(k); },
                                [&](const QString& k, const QString& v) { store[k] = v; });
    QCOMPARE(MyTheme::getThemeModePreference(), MvThemeMode::system);
    MyTheme::changeDarkMode(MvThemeMode::dark);
    QCOMPARE(store.value("themeMode"), QString("dark"));
    QCOMPARE(MyTheme::currentThemeMode(), MvThemeMode::dark);
    MyTheme::changeDarkMode(MvThemeMode::system);
    QVERIFY(store.contains("themeMode"));
    QCOMPARE(store.value("themeMode"), QString());
    store["themeMode"] = "sepia";
    QCOMPARE(MyTheme::getThemeModePreference(), MvThemeMode::system);
    MyTheme::setPlatformDarkProbe([] { return true; });
    QCOMPARE(MyTheme::currentThemeMode(), MvThemeMode::dark);
    MyTheme::setPlatformDarkProbe({});
    QCOMPARE(MyTheme::modeFromEvent("light"), MvThemeMode::light);
    QCOMPARE(MyTheme::modeFromEvent("auto"), MvThemeMode::system);
    MyTheme::setPreferenceStore({}, {});
  }

  void colorExtensionLerp() {
    ColorThemeExtension a;
    ColorThemeExtension b{QColor(0, 0, 0)};
    QCOMPARE(a.lerp(b, 0.5).border, QColor(0x66, 0x66, 0x66));
    QCOMPARE(a.lerp(std::nullopt, 0.5).border, a.border);
  }

  void textIsNeverMarkup() {
    MvText t("<b>peer</b>", MyTheme::bodyMedium());
    QCOMPARE(t.shownText(), QString("<b>peer</b>"));
  }

  void translatorHook() {
    mvSetKitTranslator([](const QString& k) { return "ru:" + k; });
    MvBtn b("Close", MvBtnVariant::ghost, MvSize::sm, [] {});
    QCOMPARE(b.accessibleName(), QString("ru:Close"));
    mvSetKitTranslator({});
  }

  void kitImages() {
    QCOMPARE(getPlatformImage("Mac OS").size(), QSize(50, 50));
    // Unknown platforms and "windows" share the same pictogram.
    QCOMPARE(getPlatformImage("windows").toImage(), getPlatformImage("BeOS").toImage());
    QVERIFY(getPlatformImage("linux").toImage() != getPlatformImage("mac os").toImage());
    QCOMPARE(mvPermissionIcon(MvPermIcon::keyboard).size(), QSize(32, 32));
    QCOMPARE(mvPermissionIcon(MvPermIcon::file).size(), QSize(96, 96));
    QCOMPARE(mvPermissionIcon(MvPermIcon::hardDrive).size(), QSize(200, 200));
    // Decoded once: the same image every time.
    QCOMPARE(&mvPermissionIcon(MvPermIcon::audio), &mvPermissionIcon(MvPermIcon::audio));
  }

  void iconsFallBackToVectors() {
    // Every glyph the chrome uses paints something visible.
    for (int cp : {61703, 61890, 61396, 61235, 62475, 62376, 58519, 62318, 58646, 61551, 61341,
                   57706, 58935, 57912, 57860, 58934, 58927, 57690, 58123}) {
      const QImage img = mvIconPixmap(cp, 16, Qt::black).toImage();
      int ink = 0;
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) ink += qAlpha(img.pixel(x, y)) > 0;
      QVERIFY2(ink > 8, qPrintable(QString::number(cp)));
    }
  }
};

MV_QTEST_MAIN(AtomsTest)
#include "atoms_test.moc"
