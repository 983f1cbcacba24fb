/*
 * Checks how the appearance preference turns into colours: first the pure steps (palette, scheme,
 * filled style sheet, sizes, icons), then live windows that must restyle themselves. Sheets are
 * tested by reading colours back out of their text with one pattern per placeholder. The
 * preference, the colour scheme hints, the application palette and the green screen flag are
 * shared by the whole process, so cleanup() puts back the first three after each test. Where a
 * window is to follow later changes, the scheme and the look are applied first and
 * followAppearance() is called after them.
 */
#include "apps/windows/appearance.h"
#include "preferences/preferences.h"
#include "platform/colorscheme.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace tst_appearance {

using velm::app::Preferences;
using velm::platform::ColorScheme;
using velm::platform::ColorSchemeHints;
namespace look = velm::app::look;

namespace {

const QColor kGround(QStringLiteral("#030a04"));
// In eight bits a channel this is #4dff73: 0.3 × 255 = 76.5 rounds to 77 (4d), 1.0 gives ff, and
// 0.45 × 255 = 114.75 rounds to 115 (73).
const QColor kPhosphor = QColor::fromRgbF(0.3f, 1.0f, 0.45f);

// The colour the filled sheet gives one placeholder, read back from a rule that uses it.
QString placeholderColour(const QString &sheet, const QString &placeholder)
{
    // Each pattern repeats a rule of the sheet literally and captures one colour, so changing the
    // spacing or property order of such a rule in the template means changing it here too. Only
    // lower-case six-digit colours match.
    static const QHash<QString, QString> probes{
        {"side", R"(QWidget#sidebarPane \{ background: (#[0-9a-f]{6}); \})"},
        {"list", R"(QWidget#listPane \{ background: (#[0-9a-f]{6}); \})"},
        {"page", R"(QStackedWidget#noteSide \{ background: (#[0-9a-f]{6});)"},
        {"line", R"(QSplitter::handle \{ background: (#[0-9a-f]{6}); \})"},
        {"card", R"(QGroupBox \{ background: (#[0-9a-f]{6});)"},
        {"cardLine", R"(QGroupBox \{ background: #[0-9a-f]{6}; border: 1px solid (#[0-9a-f]{6});)"},
        {"secondary", R"(QLabel\[secondary="true"\] \{ color: (#[0-9a-f]{6});)"},
        {"text",
         R"(QTreeWidget#sidebar::item \{ height: 30px; border-radius: 5px; color: (#[0-9a-f]{6}); \})"},
        {"banner", R"(QWidget#banner \{ background: (#[0-9a-f]{6}); \})"},
        {"hover", R"(QTreeWidget#sidebar::item:hover \{ background: (#[0-9a-f]{6}); \})"},
        {"selected", R"(QTreeWidget#sidebar::item:selected \{ background: (#[0-9a-f]{6});)"},
        {"hoverLine", R"(QTabBar::tab:hover \{ border-bottom: 2px solid (#[0-9a-f]{6}); \})"},
        {"accent", R"(QTabBar::tab:selected \{ border-bottom: 2px solid (#[0-9a-f]{6}); \})"},
    };
    // An unknown placeholder looks up an empty pattern, which matches but captures nothing, so it
    // also ends in an empty string and fails the caller's comparison.
    const QRegularExpressionMatch match = QRegularExpression(probes.value(placeholder)).match(sheet);
    return match.hasMatch() ? match.captured(1) : QString();
}

QPalette plainPalette(const QColor &base, const QColor &text)
{
    QPalette palette;
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::Window, base);
    palette.setColor(QPalette::Text, text);
    // This is #0078d4, the value the "light accent" row expects to find in the sheet.
    palette.setColor(QPalette::Highlight, QColor(0, 120, 212));
    return palette;
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

private:
    QTemporaryDir settingsDir;

    // A refused value marks the test as failed, but the check returns only from this helper and
    // the calling test runs on.
    void setAppearance(const QString &value)
    {
        QVERIFY(Preferences::instance().setValue(Preferences::appearance, value));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        // Both calls are needed to keep the user's own settings out of the tests: the first makes
        // a plain QSettings use INI files, the second puts those files in the temporary folder.
        // They come before the first use of the preferences, since a QSettings that already exists
        // keeps its path.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    void cleanup()
    {
        // Goes first: one test installs a hook that refers to its own local palette, which no
        // longer exists by now, and the steps below could otherwise ask for the desktop palette.
        ColorSchemeHints::instance().setDesktopPaletteForTesting({});
        Preferences::instance().setValue(Preferences::appearance, QStringLiteral("system"));
        ColorSchemeHints::instance().setColorScheme(ColorScheme::Unknown);
        // A default palette removes the one set by a test, so the application goes back to its
        // style's colours.
        QApplication::setPalette(QPalette());
    }

    void greenScreenPalette_data()
    {
        QTest::addColumn<QPalette::ColorGroup>("group");
        QTest::addColumn<QPalette::ColorRole>("role");
        QTest::addColumn<QColor>("colour");
        // Despite the name this is the Active group alone. Inactive and Disabled have rows of
        // their own further down.
        const auto all = QPalette::Active;
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::AlternateBase, QPalette::Button,
                          QPalette::ToolTipBase})
            QTest::addRow("ground %d", int(role)) << all << role << kGround;
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
                          QPalette::ToolTipText, QPalette::Link, QPalette::HighlightedText})
            QTest::addRow("phosphor %d", int(role)) << all << role << kPhosphor;
        // darker(n) divides the brightness by n/100, so a larger number is darker. The brightest
        // channel is 255 here: 300 brings it to 85 and 170 to 150.
        QTest::newRow("highlight") << all << QPalette::Highlight << kPhosphor.darker(300);
        QTest::newRow("placeholder") << all << QPalette::PlaceholderText << kPhosphor.darker(170);
        QTest::newRow("mid") << all << QPalette::Mid << kPhosphor.darker(400);
        // Midlight at 450 comes out brighter than Light at 500, and Dark at 600 is the darkest of
        // these shades.
        QTest::newRow("light") << all << QPalette::Light << kPhosphor.darker(500);
        QTest::newRow("midlight") << all << QPalette::Midlight << kPhosphor.darker(450);
        QTest::newRow("dark") << all << QPalette::Dark << kPhosphor.darker(600);
        QTest::newRow("inactive text") << QPalette::Inactive << QPalette::Text << kPhosphor;
        QTest::newRow("disabled window") << QPalette::Disabled << QPalette::Window << kGround;
        // Disabled text has half the brightness of the normal text, while the ground behind it
        // stays the same.
        for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            QTest::addRow("disabled %d", int(role)) << QPalette::Disabled << role << kPhosphor.darker(200);
    }

    void baseColourNames()
    {
        QCOMPARE(kGround.name(), QStringLiteral("#030a04"));
        QCOMPARE(kPhosphor.name(), QStringLiteral("#4dff73"));
    }

    void greenScreenPalette()
    {
        QFETCH(QPalette::ColorGroup, group);
        QFETCH(QPalette::ColorRole, role);
        QFETCH(QColor, colour);
        const QPalette palette = velm::app::greenScreenPalette();
        // Names are compared instead of colours, because QColor keeps 16 bits a channel and would
        // count differences too small to appear in #rrggbb.
        QCOMPARE(palette.color(group, role).name(), colour.name());
        // The name tells nothing of brush style or opacity, so a brush with no pattern or a
        // see-through colour needs these two checks.
        QCOMPARE(palette.brush(group, role).style(), Qt::SolidPattern);
        QCOMPARE(palette.color(group, role).alpha(), 255);
    }

    void schemeForAppearance_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<int>("scheme");
        QTest::newRow("light") << "light" << int(ColorScheme::Light);
        QTest::newRow("dark") << "dark" << int(ColorScheme::Dark);
        // Green screen counts as a dark scheme. It is told apart from plain dark by its palette
        // and its flag, not by the scheme.
        QTest::newRow("green screen") << "greenScreen" << int(ColorScheme::Dark);
        QTest::newRow("system") << "system" << int(ColorScheme::Unknown);
        // Values are matched with their exact case, so "Dark" ends up as Unknown, the same as
        // "system".
        QTest::newRow("wrong case") << "Dark" << int(ColorScheme::Unknown);
    }

    void schemeForAppearance()
    {
        QFETCH(QString, appearance);
        QFETCH(int, scheme);
        QCOMPARE(int(velm::app::colorSchemeForAppearance(appearance)), scheme);
    }

    void templateIsWhole()
    {
        const QString sheet = look::styleSheetTemplate();
        // The exact length notices any character gained or lost, so an intended edit of the
        // template has to update this number, and the next count too if rules are added or
        // removed.
        QCOMPARE(sheet.size(), 2705);
        QVERIFY(sheet.startsWith(QStringLiteral("QTreeWidget#sidebar { background: {side};")));
        QVERIFY(sheet.endsWith(QStringLiteral("QDialog#about { background: {page}; }")));
        // Counts the ends of rules. A placeholder such as {side} has no space before its brace and
        // is not counted.
        QCOMPARE(sheet.count(QStringLiteral(" }")), 36);
    }

    void styleSheetColours_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("green");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("colour");

        const QPalette light = plainPalette(QColor(250, 250, 250), QColor(10, 20, 30));
        const QPalette dark = plainPalette(QColor(20, 20, 20), QColor(230, 231, 232));
        const QPalette green = velm::app::greenScreenPalette();
        // Each entry holds a placeholder, its light colour and its dark colour. These do not
        // depend on the exact palette, only on whether it is light or dark.
        const QList<std::tuple<const char *, const char *, const char *>> fixed{
            {"side", "#f3f3f3", "#202020"},      {"list", "#f9f9f9", "#272727"},
            {"page", "#ffffff", "#1c1c1c"},      {"line", "#e5e5e5", "#333333"},
            {"card", "#ffffff", "#2b2b2b"},      {"cardLine", "#e1e1e1", "#3a3a3a"},
            {"secondary", "#616161", "#a8a8a8"}, {"banner", "#fff4ce", "#3a3220"},
            {"hover", "#eaeaea", "#2d2d2d"},     {"selected", "#e1e1e1", "#383838"},
            {"hoverLine", "#c8c8c8", "#5a5a5a"},
        };
        for (const auto &[name, lightColour, darkColour] : fixed) {
            QTest::addRow("light %s", name) << light << false << name << lightColour;
            QTest::addRow("dark %s", name) << dark << false << name << darkColour;
        }
        // Text and accent are taken from the palette itself: (10, 20, 30) is #0a141e.
        QTest::newRow("light text") << light << false << "text"
                                    << "#0a141e";
        QTest::newRow("dark text") << dark << false << "text"
                                   << "#e6e7e8";
        QTest::newRow("light accent") << light << false << "accent"
                                      << "#0078d4";

        const QString mid = kPhosphor.darker(400).name();
        // Green screen replaces the surfaces, lines and text colours, but banner, hover and
        // selected keep the values of the dark column above.
        const QList<std::pair<const char *, QString>> greenColours{
            {"side", kGround.name()},
            {"list", kGround.name()},
            {"page", kGround.name()},
            {"card", kGround.name()},
            {"line", mid},
            {"cardLine", mid},
            {"hoverLine", mid},
            {"secondary", kPhosphor.darker(170).name()},
            {"text", kPhosphor.name()},
            {"banner", "#3a3220"},
            {"hover", "#2d2d2d"},
            {"selected", "#383838"},
            {"accent", kPhosphor.darker(300).name()},
        };
        for (const auto &[name, colour] : greenColours)
            QTest::addRow("green %s", name) << green << true << name << colour;
        // The flag, not the palette, decides where the surfaces come from.
        QTest::newRow("light palette, dark flag off") << green << false << "side"
                                                      << "#202020";
    }

    void styleSheetColours()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, green);
        QFETCH(QString, placeholder);
        QFETCH(QString, colour);
        const QString sheet = look::styleSheet(palette, green);
        QCOMPARE(placeholderColour(sheet, placeholder), colour);
        // No placeholder may be left unfilled. Rule bodies have spaces inside their braces, so
        // only a leftover such as {side} can match.
        QVERIFY(!sheet.contains(QRegularExpression(QStringLiteral("\\{[A-Za-z]+\\}"))));
    }

    void greenScreenAppearance()
    {
        setAppearance(QStringLiteral("greenScreen"));
        velm::app::applyColorScheme();
        QCOMPARE(ColorSchemeHints::instance().requestedColorScheme(), ColorScheme::Dark);
        QCOMPARE(QGuiApplication::palette().color(QPalette::Window).name(), kGround.name());
        QCOMPARE(QGuiApplication::palette().color(QPalette::Text).name(), kPhosphor.name());

        QWidget window;
        velm::app::applyLook(&window);
        // The flag belongs to the process and not to a window: below, applying a sheet to another
        // widget is enough to clear it.
        QVERIFY(look::isGreenScreen());
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), kGround.name());
        QCOMPARE(placeholderColour(window.styleSheet(), "page"), kGround.name());
        QCOMPARE(placeholderColour(window.styleSheet(), "hover"), QStringLiteral("#2d2d2d"));

        // The flag stays until a sheet without it is applied.
        QWidget other;
        velm::app::applyLook(&other, true);
        QVERIFY(look::isGreenScreen());
        velm::app::applyLook(&other, false);
        QVERIFY(!look::isGreenScreen());
    }

    void lightAndDarkFollowTheRequest_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<bool>("desktopDark");
        QTest::addColumn<QString>("side");
        QTest::newRow("light on a light desktop") << "light" << false << "#f3f3f3";
        QTest::newRow("light on a dark desktop") << "light" << true << "#f3f3f3";
        QTest::newRow("dark on a light desktop") << "dark" << false << "#202020";
        QTest::newRow("dark on a dark desktop") << "dark" << true << "#202020";
        // Only "system" looks at the desktop. The explicit choices give the same sidebar colour on
        // either desktop.
        QTest::newRow("system on a light desktop") << "system" << false << "#f3f3f3";
        QTest::newRow("system on a dark desktop") << "system" << true << "#202020";
    }

    void lightAndDarkFollowTheRequest()
    {
        QFETCH(QString, appearance);
        QFETCH(bool, desktopDark);
        QFETCH(QString, side);
        const QPalette desktop = desktopDark ? plainPalette(QColor(30, 30, 30), QColor(240, 240, 240))
                                             : plainPalette(QColor(255, 255, 255), QColor(0, 0, 0));
        // The hook holds its own copy of the palette, so it stays valid after this function
        // returns and until cleanup() removes it.
        ColorSchemeHints::instance().setDesktopPaletteForTesting([desktop] { return desktop; });
        setAppearance(appearance);
        velm::app::applyColorScheme();
        QWidget window;
        velm::app::applyLook(&window);
        QVERIFY(!look::isGreenScreen());
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), side);
    }

    void desktopSchemeChangeReappliesTheLook()
    {
        QPalette desktop = plainPalette(QColor(255, 255, 255), QColor(0, 0, 0));
        // Captured by reference on purpose of the test: assigning to the local later changes what
        // the hook reports. The hook must not be called once this function has returned.
        ColorSchemeHints::instance().setDesktopPaletteForTesting([&desktop] { return desktop; });
        // Makes the light desktop the known state before the spy exists, so that the later switch
        // to dark is counted as exactly one change.
        ColorSchemeHints::instance().checkDesktop();
        setAppearance(QStringLiteral("system"));
        velm::app::applyColorScheme();

        QWidget window;
        velm::app::applyLook(&window);
        velm::app::followAppearance(&window);
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), QStringLiteral("#f3f3f3"));
        QCOMPARE(placeholderColour(window.styleSheet(), "banner"), QStringLiteral("#fff4ce"));

        QSignalSpy changed(&ColorSchemeHints::instance(), &ColorSchemeHints::colorSchemeChanged);
        desktop = plainPalette(QColor(30, 30, 30), QColor(240, 240, 240));
        ColorSchemeHints::instance().checkDesktop();
        QCOMPARE(changed.size(), 1);
        // No event loop runs between the check and this line, so the window must be restyled
        // directly within checkDesktop().
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), QStringLiteral("#202020"));

        // The same scheme again is no change.
        ColorSchemeHints::instance().checkDesktop();
        QCOMPARE(changed.size(), 1);
    }

    void appearancePreferenceReappliesTheLook()
    {
        setAppearance(QStringLiteral("light"));
        velm::app::applyColorScheme();
        QWidget window;
        velm::app::applyLook(&window);
        // From here on, setting the preference has to be enough: the test calls neither
        // applyColorScheme() nor applyLook() again.
        velm::app::followAppearance(&window);
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), QStringLiteral("#f3f3f3"));

        setAppearance(QStringLiteral("greenScreen"));
        QCOMPARE(QGuiApplication::palette().color(QPalette::Base).name(), kGround.name());
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), kGround.name());

        setAppearance(QStringLiteral("dark"));
        QCOMPARE(ColorSchemeHints::instance().requestedColorScheme(), ColorScheme::Dark);
        // Leaving green screen must replace its palette as well. Only the lightness is checked,
        // since the exact dark base is not what this test is about.
        QVERIFY(QGuiApplication::palette().color(QPalette::Base).lightnessF() < 0.5);
        QCOMPARE(placeholderColour(window.styleSheet(), "side"), QStringLiteral("#202020"));
    }

    void scaledSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QSize>("scaled");
        const int max = std::numeric_limits<int>::max();
        const int min = std::numeric_limits<int>::min();
        QTest::newRow("16 by 1.5") << QSize(16, 16) << 1.5 << QSize(24, 24);
        // 15 × 1.5 = 22.5, which becomes 23.
        QTest::newRow("half rounds up") << QSize(15, 15) << 1.5 << QSize(23, 23);
        // Halves move away from zero on both sides: -22.5 becomes -23 and 13.5 becomes 14.
        QTest::newRow("half away from zero") << QSize(-15, 9) << 1.5 << QSize(-23, 14);
        // 10 × 1.25 = 12.5 gives 13, and 3 × 1.25 = 3.75 gives 4.
        QTest::newRow("below half") << QSize(10, 3) << 1.25 << QSize(13, 4);
        // Twice the largest int does not fit, so the width stays at the limit while the height is
        // scaled on its own to 10.
        QTest::newRow("clamped high") << QSize(max, 5) << 2.0 << QSize(max, 10);
        QTest::newRow("clamped low") << QSize(min, 5) << 2.0 << QSize(min, 10);
    }

    void scaledSize()
    {
        QFETCH(QSize, size);
        QFETCH(double, factor);
        QFETCH(QSize, scaled);
        QCOMPARE(look::scaledSize(size, factor), scaled);
    }

    void glyphIconPixmaps()
    {
        const QColor colour(200, 30, 40);
        const QIcon icon = look::glyphIcon(0xE710, colour, 16);
        QList<int> sides;
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            const QPixmap pixmap = icon.pixmap(QSize(16, 16), ratio);
            // The pixmap's width is in device pixels, so a side of 16 at ratio 1.5 has to give 24.
            // A fixed-size pixmap would show up in the final comparison.
            sides << pixmap.width();
            QCOMPARE(pixmap.height(), pixmap.width());
            // Something is drawn, and in the requested colour.
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            int opaque = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Only fully opaque pixels are compared. Those on smoothed edges are partly
                    // transparent, and their colour can shift by rounding when alpha is multiplied
                    // in and out.
                    if (pixel.alpha() == 255) {
                        ++opaque;
                        QCOMPARE(pixel.rgb(), colour.rgb());
                    }
                }
            }
            QVERIFY(opaque > 0);
        }
        QCOMPARE(sides, (QList<int>{16, 24, 32}));
    }

    // The sidebar's Settings gear and "+ New" are tool buttons: an icon drawn from a glyph in the
    // palette's text colour, or text. Disabled, they must stand out less from their background
    // than when enabled, whichever palette is in effect.
    void disabledButtonsLookDisabled_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("icon");
        const QList<std::pair<const char *, QPalette>> palettes{
            {"light", ColorSchemeHints::standardLightPalette()},
            {"dark", ColorSchemeHints::standardDarkPalette()},
            {"green screen", velm::app::greenScreenPalette()},
        };
        for (const auto &[name, palette] : palettes) {
            QTest::addRow("%s, glyph icon", name) << palette << true;
            QTest::addRow("%s, text", name) << palette << false;
        }
    }

    void disabledButtonsLookDisabled()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, icon);
        const QPalette before = QApplication::palette();
        // Set before the button is made, so the button takes its colours from the palette under
        // test.
        QApplication::setPalette(palette);
        QToolButton button;
        // An auto-raise button draws no raised frame while the mouse is elsewhere, so what stands
        // out from the background is the icon or the text.
        button.setAutoRaise(true);
        if (icon) {
            button.setIconSize(QSize(16, 16));
            button.setIcon(look::glyphIcon(0xE713, palette.color(QPalette::Text), 16));
        } else {
            button.setText(QStringLiteral("+ New"));
        }
        // The button is never shown and no layout sizes it, so it gets its preferred size here
        // before it is grabbed.
        button.resize(button.sizeHint());
        // How far the farthest pixel stands from the button's background.
        const auto ink = [&button] {
            const QImage image = button.grab().toImage().convertToFormat(QImage::Format_ARGB32);
            // The corner pixel is taken as the background, which relies on neither icon nor text
            // reaching it.
            const QColor ground = image.pixelColor(0, 0);
            int most = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // The distance is the sum over three channels, from 0 for the same colour to
                    // 765 for black on white.
                    most = std::max(most, std::abs(pixel.red() - ground.red()) +
                                              std::abs(pixel.green() - ground.green()) +
                                              std::abs(pixel.blue() - ground.blue()));
                }
            }
            return most;
        };
        const int enabled = ink();
        button.setEnabled(false);
        const int disabled = ink();
        // Put back before the checks, because a failing check leaves the function at once.
        QApplication::setPalette(before);
        QVERIFY2(enabled > 0, "the button draws nothing");
        // Disabled must stay under 70 percent of enabled, written in whole numbers: with 600
        // enabled, 419 passes (4190 < 4200) and 420 does not.
        QVERIFY2(disabled * 10 < enabled * 7, qPrintable(QStringLiteral("enabled %1, disabled %2").arg(enabled).arg(disabled)));
    }

    void markSecondaryRestylesAPolishedLabel()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *label = new QLabel(QStringLiteral("Last synced"), &window);
        layout->addWidget(label);
        window.setPalette(plainPalette(QColor(255, 255, 255), QColor(0, 0, 0)));
        // The look keeps the application's placeholder colour readable (applyPalette); a label
        // under the sheet draws in it.
        QPalette application = QApplication::palette();
        application.setColor(QPalette::PlaceholderText, QColor(QStringLiteral("#616161")));
        QApplication::setPalette(application);
        look::applyStyleSheet(&window, false);
        window.show();
        // The point of the test is a label that already has its style. Qt does not look at the
        // sheet again just because a dynamic property changed, so markSecondary() has to bring the
        // new look about itself.
        QVERIFY(label->testAttribute(Qt::WA_WState_Polished));
        // Before it is marked, the label draws in the black it inherits from the window's palette.
        QCOMPARE(label->palette().color(label->foregroundRole()), QColor(0, 0, 0));

        look::markSecondary(label);
        QCOMPARE(label->property("secondary").toBool(), true);
        // The label switches to another palette role instead of getting a fixed colour, so the
        // grey it draws in is the application's placeholder colour set above.
        QCOMPARE(label->foregroundRole(), QPalette::PlaceholderText);
        // Drawn opaque: not the secondary grey at half opacity that a text colour in the sheet
        // would make of it.
        QCOMPARE(label->palette().color(label->foregroundRole()), QColor(QStringLiteral("#616161")));
    }
};

VELM_TEST_MAIN(TestAppearance)

#include "tst_appearance.moc"

} // namespace tst_appearance
