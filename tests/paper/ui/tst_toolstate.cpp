/*
 * Exercises PaperToolState, which holds the chosen tool with its pen, width, colour, opacity,
 * eraser, shape and sticky note settings, along with the key and name lookups and shapePoints.
 * Loading tests put raw JSON bytes under one QSettings key, construct a state and compare its
 * fields; saving tests call setters and read the same key back. That key is the shared state
 * between tests, so it lives in a temporary directory chosen before the first test and is cleared
 * before each one. A state constructed with false takes no part in this exchange, which suits
 * tests that look at values alone.
 */
#include "paper/ui/toolstate.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace tst_toolstate {

using namespace velm::paperui;

namespace {

using Widths = std::vector<double>;

// Builds a new QSettings on each call, so it uses the names, format and path set in initTestCase
// and must not run before that. A missing key gives an empty array, which is how freshState tells
// that nothing was written.
QByteArray savedValue()
{
    return QSettings().value(QLatin1String(toolStateSettingsKey)).toByteArray();
}

// A null array removes the key, while an empty but non-null one would be stored as a value. Tests
// therefore pass QByteArray() to get back to the situation of a first start.
void saveValue(const QByteArray &bytes)
{
    QSettings settings;
    if (bytes.isNull())
        settings.remove(QLatin1String(toolStateSettingsKey));
    else
        settings.setValue(QLatin1String(toolStateSettingsKey), bytes);
    // Writes the change out at once instead of leaving it to the event loop or the destructor, so
    // a QSettings made afterwards finds it.
    settings.sync();
}

} // namespace

// Qt Test runs the private slots as tests, except initTestCase and init, which it calls as hooks,
// and the slots ending in _data, which fill the table for the test of the same name. settingsDir
// is a member so that the directory lasts as long as the tests that write into it.
class TestToolState : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;

private slots:
    void initTestCase()
    {
        // Checked first because the path of a temporary directory that could not be created is no
        // use to setPath below.
        QVERIFY(settingsDir.isValid());
        // The default QSettings constructor takes its location from the organisation and
        // application names, so both must be set before savedValue or saveValue is used.
        QCoreApplication::setOrganizationName(QStringLiteral("VelmoraTests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_toolstate"));
        // The format and path must be in place before the first QSettings exists, since setPath
        // does not affect objects already made. Without the two lines the tests would read and
        // overwrite the settings in the user's normal location.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    // Runs before each test function and also before each row of a data-driven one, so no row sees
    // what the previous one saved.
    void init() { saveValue(QByteArray()); }

    void freshState()
    {
        PaperToolState state;
        QCOMPARE(state.tool, int(Tool::Pen));
        QCOMPARE(state.brushKey(), QStringLiteral("fountain"));
        QCOMPARE(state.currentWidth(state.brushKey()), 1.6);
        QCOMPARE(state.colorFor(state.brushKey()), QStringLiteral("#202020"));
        QCOMPARE(state.opacityFor(state.brushKey()), 1.0);
        QVERIFY(!state.opacityOverride(state.brushKey()));
        QCOMPARE(state.eraserMode, int(EraserMode::Stroke));
        QCOMPARE(state.eraserSize, 6.0);
        QCOMPARE(state.shapeKind, int(ShapeKind::Rect));
        QCOMPARE(state.stickyColor, QStringLiteral("yellow"));
        QVERIFY(!state.autoRecognize);
        QCOMPARE(state.holdMs, 500);
        QVERIFY(savedValue().isEmpty()); // making the state writes nothing

        // The highlighter is a tool rather than a pen, yet it has a brush key of its own, and
        // width, colour and opacity are looked up by that key.
        state.setTool(int(Tool::Highlighter));
        QCOMPARE(state.brushKey(), QStringLiteral("highlighter"));
        QCOMPARE(state.currentWidth(state.brushKey()), 14.0);
        QCOMPARE(state.colorFor(state.brushKey()), QStringLiteral("#FFE14D"));
        QCOMPARE(state.opacityFor(state.brushKey()), 0.35);
        // A tool that draws no ink falls back to the key of the current pen, so brushKey still
        // names a brush with widths and colours while erasing.
        state.setTool(int(Tool::Eraser));
        QCOMPARE(state.brushKey(), QStringLiteral("fountain"));
    }

    void freshSavedForm()
    {
        PaperToolState state(false);
        const QJsonObject saved = QJsonDocument::fromJson(state.toJson()).object();
        // The count catches a member that is added or dropped. pythonReadsTheSavedForm lists the
        // same 13 names, so a change to the saved form has to be made in both tests.
        QCOMPARE(saved.size(), 13);
        QCOMPARE(saved.value("tool").toString(), QStringLiteral("pen"));
        QCOMPARE(saved.value("pen").toString(), QStringLiteral("fountain"));
        QCOMPARE(saved.value("widths").toObject().size(), 5);
        QCOMPARE(saved.value("colors").toObject().size(), 5);
        QCOMPARE(saved.value("widths").toObject().value("marker").toArray(), QJsonArray({3, 5, 8}));
        // isObject is tested as well because toObject on a missing member also returns an empty
        // object, which would let an absent key pass. The key doubles as the failure message, to
        // show which of the four failed.
        for (const char *empty : {"widthIndex", "colorIndex", "customColor", "opacity"})
            QVERIFY2(saved.value(empty).isObject() && saved.value(empty).toObject().isEmpty(), empty);
        QCOMPARE(saved.value("eraserMode").toString(), QStringLiteral("stroke"));
        QCOMPARE(saved.value("eraserSize").toDouble(), 6.0);
        QCOMPARE(saved.value("shapeKind").toString(), QStringLiteral("rect"));
        // The default of true makes a missing or non-boolean member fail the comparison; with the
        // usual default of false it would look the same as a correct one.
        QCOMPARE(saved.value("autoRecognize").toBool(true), false);
        QCOMPARE(saved.value("stickyColor").toString(), QStringLiteral("yellow"));
        QVERIFY(!state.toJson().contains('\n')); // compact
    }

    // Each row gives the saved bytes and the whole expected result, so a row about one bad member
    // also proves that the others keep their defaults. widthKey and colorKey say which brush to
    // look up and need not match the selected pen. A pen of 0 is the one a fresh state starts
    // with.
    void loading_data()
    {
        QTest::addColumn<QByteArray>("saved");
        QTest::addColumn<int>("tool");
        QTest::addColumn<int>("pen");
        QTest::addColumn<QString>("widthKey");
        QTest::addColumn<Widths>("widths");
        QTest::addColumn<QString>("colorKey");
        QTest::addColumn<QStringList>("colors");
        QTest::addColumn<double>("eraserSize");
        QTest::addColumn<int>("shapeKind");
        QTest::addColumn<QString>("sticky");

        const QStringList ink = {"#202020", "#1F3A93", "#C62828"};
        const QStringList high = {"#FFE14D", "#9BE38C", "#FF9EC7"};
        const int pen = int(Tool::Pen);
        const int rect = int(ShapeKind::Rect);
        QTest::newRow("not json") << QByteArray("{tool") << pen << 0 << "fountain" << Widths{1.2, 1.6, 2.4}
                                  << "highlighter" << high << 6.0 << rect << "yellow";
        QTest::newRow("an array") << QByteArray("[1,2]") << pen << 0 << "fountain" << Widths{1.2, 1.6, 2.4}
                                  << "highlighter" << high << 6.0 << rect << "yellow";
        // The tool falls back to the pen, but the rest of the object is still read: the marker is
        // restored from the same bytes.
        QTest::newRow("picture is never restored")
            << QByteArray("{\"tool\":\"image\",\"pen\":\"marker\"}") << pen << int(Pen::Marker) << "marker"
            << Widths{3, 5, 8} << "marker" << ink << 6.0 << rect << "yellow";
        QTest::newRow("eraser") << QByteArray("{\"tool\":\"eraser\",\"shapeKind\":\"diamond\"}") << int(Tool::Eraser) << 0
                                << "pencil" << Widths{0.7, 1.0, 1.6} << "pencil" << ink << 6.0
                                << int(ShapeKind::Diamond) << "yellow";
        QTest::newRow("keys are exact") << QByteArray("{\"tool\":\"Eraser\",\"pen\":\"Pencil\",\"shapeKind\":\"Line\"}") << pen
                                        << 0 << "fountain" << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 6.0
                                        << rect << "yellow";
        // A list of the wrong length is handled differently from a list with a bad entry. With two
        // or four widths the lookup gives 1, 2, 3, the same as for a key without widths, and not
        // the fountain pen's own 1.2, 1.6, 2.4.
        QTest::newRow("two widths") << QByteArray("{\"widths\":{\"fountain\":[1,2]}}") << pen << 0 << "fountain"
                                    << Widths{1, 2, 3} << "fountain" << ink << 6.0 << rect << "yellow";
        QTest::newRow("four widths") << QByteArray("{\"widths\":{\"marker\":[4,5,6,7]}}") << pen << 0 << "marker"
                                     << Widths{1, 2, 3} << "marker" << ink << 6.0 << rect << "yellow";
        QTest::newRow("widths of an unknown key") << QByteArray("{\"widths\":{\"crayon\":[2,3,4]}}") << pen << 0
                                                  << "crayon" << Widths{2, 3, 4} << "crayon" << ink << 6.0 << rect
                                                  << "yellow";
        // Together with the next two rows this fixes the limits: 0.1 and 200 are accepted, 0.05
        // and 250 are not. One width out of range discards the whole list, so the marker keeps 3,
        // 5, 8 rather than taking over the valid 3 and 5.
        QTest::newRow("widths in range") << QByteArray("{\"widths\":{\"fountain\":[0.1,50,200]}}") << pen << 0
                                         << "fountain" << Widths{0.1, 50, 200} << "fountain" << ink << 6.0 << rect
                                         << "yellow";
        QTest::newRow("width too large") << QByteArray("{\"widths\":{\"marker\":[3,5,250]}}") << pen << 0 << "marker"
                                         << Widths{3, 5, 8} << "marker" << ink << 6.0 << rect << "yellow";
        QTest::newRow("width too small") << QByteArray("{\"widths\":{\"highlighter\":[0.05,14,20]}}") << pen << 0
                                         << "highlighter" << Widths{8, 14, 20} << "highlighter" << high << 6.0
                                         << rect << "yellow";
        // A number written as a string is not converted; it rejects the list just as a value out
        // of range does.
        QTest::newRow("width not a number") << QByteArray("{\"widths\":{\"pencil\":[1,\"2\",3]}}") << pen << 0
                                            << "pencil" << Widths{0.7, 1.0, 1.6} << "pencil" << ink << 6.0 << rect
                                            << "yellow";
        // The rejected list leaves no entry behind, and as crayon has no built-in widths the
        // lookup ends at 1, 2, 3.
        QTest::newRow("bad width of an unknown key") << QByteArray("{\"widths\":{\"crayon\":[-1,3,4]}}") << pen << 0
                                                     << "crayon" << Widths{1, 2, 3} << "crayon" << ink << 6.0
                                                     << rect << "yellow";
        QTest::newRow("widths not an object") << QByteArray("{\"widths\":[1,2,3]}") << pen << 0 << "fountain"
                                              << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 6.0 << rect
                                              << "yellow";
        // As with widths, a wrong count does not bring back the brush's own defaults: the
        // highlighter gets the ink colours here, whereas a bad entry among three, as in "colour no
        // hex", leaves its own palette in place.
        QTest::newRow("two highlighter colours")
            << QByteArray("{\"colors\":{\"highlighter\":[\"#000000\",\"#111111\"]}}") << pen << 0 << "highlighter"
            << Widths{8, 14, 20} << "highlighter" << ink << 6.0 << rect << "yellow";
        QTest::newRow("colours kept") << QByteArray("{\"colors\":{\"marker\":[\"#000000\",\"#abcdef\",\"#FFFFFF\"]}}")
                                      << pen << 0 << "marker" << Widths{3, 5, 8} << "marker"
                                      << QStringList{"#000000", "#abcdef", "#FFFFFF"} << 6.0 << rect << "yellow";
        QTest::newRow("colour no hex") << QByteArray("{\"colors\":{\"highlighter\":[\"red\",\"#111111\",\"#222222\"]}}")
                                       << pen << 0 << "highlighter" << Widths{8, 14, 20} << "highlighter" << high
                                       << 6.0 << rect << "yellow";
        QTest::newRow("colour short") << QByteArray("{\"colors\":{\"pencil\":[\"#12345\",\"#111111\",\"#222222\"]}}")
                                      << pen << 0 << "pencil" << Widths{0.7, 1.0, 1.6} << "pencil" << ink << 6.0
                                      << rect << "yellow";
        QTest::newRow("colour not a string") << QByteArray("{\"colors\":{\"pencil\":[1,\"#111111\",\"#222222\"]}}")
                                             << pen << 0 << "pencil" << Widths{0.7, 1.0, 1.6} << "pencil" << ink
                                             << 6.0 << rect << "yellow";
        // The eraser size is clamped where widths are rejected: 100 becomes 40 and 1 becomes 2. A
        // value that is no number at all leaves the default of 6.
        QTest::newRow("eraser size high") << QByteArray("{\"eraserSize\":100}") << pen << 0 << "fountain"
                                          << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 40.0 << rect << "yellow";
        QTest::newRow("eraser size low") << QByteArray("{\"eraserSize\":1}") << pen << 0 << "fountain"
                                         << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 2.0 << rect << "yellow";
        QTest::newRow("eraser size text") << QByteArray("{\"eraserSize\":\"12\"}") << pen << 0 << "fountain"
                                          << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 6.0 << rect << "yellow";
        QTest::newRow("sticky kept") << QByteArray("{\"stickyColor\":\"teal\"}") << pen << 0 << "fountain"
                                     << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 6.0 << rect << "teal";
        QTest::newRow("sticky case") << QByteArray("{\"stickyColor\":\"Teal\"}") << pen << 0 << "fountain"
                                     << Widths{1.2, 1.6, 2.4} << "fountain" << ink << 6.0 << rect << "yellow";
    }

    void loading()
    {
        QFETCH(QByteArray, saved);
        // Has to come before the state is constructed, because the constructor is what reads the
        // key.
        saveValue(saved);
        PaperToolState state;
        QTEST(state.tool, "tool");
        QTEST(state.pen, "pen");
        QFETCH(QString, widthKey);
        QTEST(state.widthsFor(widthKey), "widths");
        QFETCH(QString, colorKey);
        QTEST(state.colorsFor(colorKey), "colors");
        QTEST(state.eraserSize, "eraserSize");
        QTEST(state.shapeKind, "shapeKind");
        QTEST(state.stickyColor, "sticky");
        // The flag must be down again even after input that could not be parsed, such as the "not
        // json" row.
        QVERIFY(!state.loading);
        // Holds for malformed input too: the bytes stay exactly as they were until a setter is
        // called.
        QCOMPARE(savedValue(), saved); // loading writes nothing back
    }

    void loadingPerKeyMembers()
    {
        // Here entries are judged one by one, so a bad one is dropped without taking its
        // neighbours along. For opacity, 0, 1.5 and the string "0.5" are dropped and 1 is kept.
        // For customColor, a colour name and a number are dropped.
        saveValue("{\"opacity\":{\"pen0\":0,\"pen1\":1.5,\"pencil\":1,\"marker\":\"0.5\"},"
                  "\"customColor\":{\"fountain\":\"#12ab34\",\"pencil\":\"blue\",\"marker\":7},"
                  "\"colorIndex\":{\"fountain\":3,\"pencil\":3,\"ballpoint\":1.5},\"widthIndex\":{\"marker\":-5,\"pencil\":7},"
                  "\"autoRecognize\":\"yes\"}");
        PaperToolState state;
        QCOMPARE(state.opacity.keys(), QList<QString>{QStringLiteral("pencil")});
        QCOMPARE(state.opacity.value("pencil"), 1.0);
        QCOMPARE(state.customColor.size(), 1);
        QCOMPARE(state.colorFor("fountain"), QStringLiteral("#12ab34")); // stored as read
        QCOMPARE(state.colorFor("pencil"), QStringLiteral("#C62828"));   // no custom colour: third entry
        // The default of -1 shows that an entry is really present: the fractional index 1.5 was
        // stored as 0, not skipped.
        QCOMPARE(state.colorIndex.value("ballpoint", -1), 0);
        QCOMPARE(state.widthIndex.value("marker"), -5); // kept unclamped, read clamped
        QCOMPARE(state.currentWidth("marker"), 3.0);
        // Index 7 is read as the last of the three widths 0.7, 1.0, 1.6, and the -5 above as the
        // first of 3, 5, 8.
        QCOMPARE(state.currentWidth("pencil"), 1.6);
        QVERIFY(!state.autoRecognize);
    }

    // The inner scope destroys the first state before the second is made, so whatever arrives in
    // the second has passed through the saved bytes.
    void roundTrip()
    {
        {
            PaperToolState state;
            // pen, eraserMode and shapeKind are plain fields, and assigning them saves nothing by
            // itself. They reach the settings because a setter called later writes the whole
            // state, so each assignment has to stand before at least one setter call.
            state.pen = int(Pen::Pencil);
            state.setTool(int(Tool::Lasso));
            state.setWidthIndex("pencil", 2);
            state.setColor("#00ff00", "pencil");
            state.setOpacity("highlighter", 0.5);
            state.eraserMode = int(EraserMode::Object);
            state.setEraserSize(12);
            state.shapeKind = int(ShapeKind::Ellipse);
            state.setAutoRecognize(true);
            state.setStickyColor("purple");
            state.setFill(QStringLiteral("#FF0000"));
        }
        PaperToolState back;
        QCOMPARE(back.tool, int(Tool::Lasso));
        QCOMPARE(back.pen, int(Pen::Pencil));
        QCOMPARE(back.currentWidth("pencil"), 1.6);
        // The setter turns the colour into upper case, unlike loading, which keeps the spelling it
        // finds.
        QCOMPARE(back.colorFor("pencil"), QStringLiteral("#00FF00"));
        QCOMPARE(back.opacityOverride("highlighter"), std::optional<double>(0.5));
        QCOMPARE(back.eraserMode, int(EraserMode::Object));
        QCOMPARE(back.eraserSize, 12.0);
        QCOMPARE(back.shapeKind, int(ShapeKind::Ellipse));
        QVERIFY(back.autoRecognize);
        QCOMPARE(back.stickyColor, QStringLiteral("purple"));
        QVERIFY(!back.fill); // lasts only for the process
    }

    // load replaces entries key by key and does not reset the state first: crayon, inserted by
    // hand, and the untouched fountain both survive a load that names just the marker.
    void mergesIntoWhatIsThere()
    {
        PaperToolState state(false);
        state.widths.insert("crayon", {4, 5, 6});
        state.load("{\"widths\":{\"marker\":[1,2,4]}}");
        // The parentheses around Widths are needed because the preprocessor would otherwise take
        // the commas inside the braces as separators between macro arguments.
        QCOMPARE(state.widthsFor("crayon"), (Widths{4, 5, 6}));
        QCOMPARE(state.widthsFor("marker"), (Widths{1, 2, 4}));
        QCOMPARE(state.widthsFor("fountain"), (Widths{1.2, 1.6, 2.4}));
    }

    void setColor_data()
    {
        QTest::addColumn<QString>("color");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("custom");
        QTest::addColumn<QString>("shown");
        // The palette is matched without regard to case. A match stores its position and no custom
        // colour, so colorFor returns the palette's own spelling.
        QTest::newRow("palette blue in lower case") << "#1f3a93" << 1 << QString() << "#1F3A93";
        QTest::newRow("palette black") << "#202020" << 0 << QString() << "#202020";
        // Index 3, one past the three palette entries, stands for the custom colour, which is
        // stored in upper case.
        QTest::newRow("outside the palette") << "#abcdef" << 3 << "#ABCDEF" << "#ABCDEF";
    }

    void setColor()
    {
        QFETCH(QString, color);
        PaperToolState state(false);
        state.setColor(color, "fountain");
        QTEST(state.colorIndex.value("fountain"), "index");
        QTEST(state.customColor.value("fountain"), "custom");
        QTEST(state.colorFor("fountain"), "shown");
    }

    void customColorStaysWhenPaletteChosen()
    {
        PaperToolState state(false);
        state.setColor("#abcdef", "marker");
        // Choosing a palette colour moves the index from 3 to 2 but leaves the custom colour
        // stored, so it can be offered again.
        state.setColor("#C62828", "marker");
        QCOMPARE(state.colorFor("marker"), QStringLiteral("#C62828"));
        QCOMPARE(state.customColor.value("marker"), QStringLiteral("#ABCDEF"));
        state.colorIndex.insert("ballpoint", 3); // no custom colour: the third palette entry
        QCOMPARE(state.colorFor("ballpoint"), QStringLiteral("#C62828"));
        // A negative index is read as 0, which gives the first ink colour.
        state.colorIndex.insert("ballpoint", -4);
        QCOMPARE(state.colorFor("ballpoint"), QStringLiteral("#202020"));
        QCOMPARE(state.colorsFor("crayon"), paletteHexes(inkPalette()));
        QCOMPARE(state.widthsFor("crayon"), (Widths{1, 2, 3}));
    }

    void widthAndOpacity_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("width");
        QTest::newRow("low") << -5 << 0.8;
        QTest::newRow("middle") << 1 << 1.2;
        QTest::newRow("high") << 7 << 1.8;
    }

    // Checks the clamping twice, in the setter and in the reader. The direct insert overwrites
    // what setWidthIndex stored, so the second comparison depends on currentWidth alone: with the
    // widths 0.8, 1.2, 1.8, index -5 gives 0.8 and 7 gives 1.8.
    void widthAndOpacity()
    {
        QFETCH(int, index);
        PaperToolState state(false);
        state.setWidthIndex("ballpoint", index);
        QTEST(state.currentWidth("ballpoint"), "width");
        state.widthIndex.insert("ballpoint", index); // unclamped, as a load may leave it
        QTEST(state.currentWidth("ballpoint"), "width");
    }

    void opacityOverride()
    {
        PaperToolState state(false);
        // 0.35 is the highlighter's default. The value is stored, yet it does not count as an
        // override, so the map and opacityOverride can give different answers for one key.
        state.setOpacity("highlighter", 0.35);
        QCOMPARE(state.opacity.value("highlighter"), 0.35);
        QVERIFY(!state.opacityOverride("highlighter"));
        // The comparison with the default has a tolerance: 0.354 is 0.004 away and still counts as
        // the default, while 0.356 is 0.006 away and is reported as an override.
        state.setOpacity("highlighter", 0.354);
        QVERIFY(!state.opacityOverride("highlighter"));
        state.setOpacity("highlighter", 0.356);
        QCOMPARE(state.opacityOverride("highlighter"), std::optional<double>(0.356));
        // Zero is not a usable opacity and removes the 0.356 stored just before, as std::nullopt
        // does for the pencil below.
        state.setOpacity("highlighter", 0.0);
        QVERIFY(!state.opacity.contains("highlighter"));
        state.setOpacity("pencil", 0.5);
        state.setOpacity("pencil", std::nullopt);
        QVERIFY(!state.opacity.contains("pencil"));
        QCOMPARE(state.opacityFor("pencil"), 0.9);
        QCOMPARE(state.opacityFor("crayon"), 1.0); // the ballpoint's
        // The pencil has no entry at this point, so this shows that a value above 1 is not stored,
        // not even clamped to 1.
        state.setOpacity("pencil", 1.5);
        QVERIFY(!state.opacity.contains("pencil"));
    }

    // The arguments are the values a fresh state already has, so this also fixes that a setter
    // saves and signals without checking whether anything changed. The second round repeats the
    // calls, for 16 signals in total.
    void everySetterSavesAndSignals()
    {
        PaperToolState state;
        QSignalSpy spy(&state, &PaperToolState::changed);
        const std::vector<std::function<void()>> setters = {
            [&] { state.setTool(int(Tool::Pen)); },
            [&] { state.setColor("#202020", "fountain"); },
            [&] { state.setWidthIndex("fountain", 1); },
            [&] { state.setOpacity("fountain", std::nullopt); },
            [&] { state.setEraserSize(6); },
            [&] { state.setAutoRecognize(false); },
            [&] { state.setStickyColor("yellow"); },
            [&] { state.setFill(std::nullopt); },
        };
        int expected = 0;
        for (int round = 0; round < 2; ++round) {
            for (const auto &set : setters) {
                // Clearing the key before each call proves that this very setter wrote the value
                // and that the comparison does not find what an earlier one left.
                saveValue(QByteArray());
                set();
                QCOMPARE(spy.count(), ++expected);
                QCOMPARE(savedValue(), state.toJson());
            }
        }
        state.setStickyColor("Yellow");
        QCOMPARE(state.stickyColor, QStringLiteral("yellow"));
        state.setStickyColor("blue");
        QCOMPARE(state.stickyColor, QStringLiteral("blue"));
        // The setter uses the same limits of 2 and 40 as loading does.
        state.setEraserSize(0.5);
        QCOMPARE(state.eraserSize, 2.0);
        state.setEraserSize(41);
        QCOMPARE(state.eraserSize, 40.0);
    }

    // Passing false switches off both directions: the saved eraser is not picked up, and choosing
    // the lasso leaves the saved bytes alone. The changed signal is still sent.
    void notPersistent()
    {
        saveValue("{\"tool\":\"eraser\"}");
        PaperToolState state(false);
        QCOMPARE(state.tool, int(Tool::Pen));
        QSignalSpy spy(&state, &PaperToolState::changed);
        state.setTool(int(Tool::Lasso));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(savedValue(), QByteArray("{\"tool\":\"eraser\"}"));
    }

    void toolOutsideTheEnumeration()
    {
        PaperToolState state;
        state.setTool(42);
        // The default "x" tells a missing member from an empty one: a tool without a key is saved
        // as an empty string. No tool matches that on loading, so the next state starts with the
        // pen.
        QCOMPARE(QJsonDocument::fromJson(savedValue()).object().value("tool").toString("x"), QString());
        PaperToolState back;
        QCOMPARE(back.tool, int(Tool::Pen));
    }

    void vocabulary()
    {
        QCOMPARE(allTools().size(), 8);
        QCOMPARE(toolKey(int(Tool::StickyNote)), QStringLiteral("sticky"));
        QCOMPARE(toolName(int(Tool::TextBox)), QStringLiteral("Text Box"));
        // There are eight tools, numbered from 0, so 8 is the first number past the end. The
        // lookups answer such numbers with an empty key or a null character.
        QCOMPARE(toolKey(8), QString());
        QVERIFY(toolShortcut(-1).isNull());
        // Shortcuts are accepted in either case, as P and n show, while keys such as "Fountain"
        // below must match exactly.
        QCOMPARE(toolForShortcut(QChar('P')), std::optional<int>(int(Tool::Pen)));
        QCOMPARE(toolForShortcut(QChar('n')), std::optional<int>(int(Tool::StickyNote)));
        // This tests whether the optional holds a value, not the value itself, so a tool numbered
        // 0 would still count as found.
        QVERIFY(!toolForShortcut(QChar('x')));
        QCOMPARE(penName(int(Pen::Fountain)), QStringLiteral("Fountain Pen"));
        QVERIFY(!penFromKey("Fountain"));
        QCOMPARE(eraserModeName(int(EraserMode::Partial)), QStringLiteral("Precise Eraser"));
        QCOMPARE(eraserModeFromKey("object"), std::optional<int>(int(EraserMode::Object)));
        QCOMPARE(shapeName(int(ShapeKind::Rect)), QStringLiteral("Rectangle"));
        QCOMPARE(shapeKey(6), QString());
        // Colour names ignore case as well, and a colour without a name is returned as its hex
        // text.
        QCOMPARE(colorName("#ffe14d"), QStringLiteral("Yellow"));
        QCOMPARE(colorName("#808080"), QStringLiteral("Gray"));
        QCOMPARE(colorName("#123456"), QStringLiteral("#123456"));
        QCOMPARE(stickyColors().size(), 10);
        QCOMPARE(stickyColors().last(), QStringLiteral("white"));
    }

    // Line and arrow keep the start and end of the drag, since their direction matters. The other
    // kinds first sort the corners into the box from (10, 20) to (30, 40) and start at its top, so
    // dragging the other way gives the same points. The ellipse is described by the corners of its
    // box. The triangle's tip and the diamond's corners use the middle of the sides, such as x =
    // (10 + 30) / 2 = 20.
    void shapeOutline_data()
    {
        using P = std::vector<std::vector<double>>;
        QTest::addColumn<int>("kind");
        QTest::addColumn<P>("points");
        // Dragged from (30, 40) up and left to (10, 20).
        QTest::newRow("line keeps the drag order") << int(ShapeKind::Line) << P{{30, 40}, {10, 20}};
        QTest::newRow("arrow") << int(ShapeKind::Arrow) << P{{30, 40}, {10, 20}};
        QTest::newRow("rect") << int(ShapeKind::Rect) << P{{10, 20}, {30, 20}, {30, 40}, {10, 40}};
        QTest::newRow("ellipse") << int(ShapeKind::Ellipse) << P{{10, 20}, {30, 20}, {30, 40}, {10, 40}};
        QTest::newRow("triangle") << int(ShapeKind::Triangle) << P{{20, 20}, {30, 40}, {10, 40}};
        QTest::newRow("diamond") << int(ShapeKind::Diamond) << P{{20, 20}, {30, 30}, {20, 40}, {10, 30}};
        // A kind outside the enumeration gives an empty list, which a caller has to expect.
        QTest::newRow("unknown") << 9 << P{};
    }

    void shapeOutline()
    {
        QFETCH(int, kind);
        QTEST(shapePoints(kind, QPointF(30, 40), QPointF(10, 20)), "points");
    }

    // Python's json reads the saved value as one object with the 13 keys.
    void pythonReadsTheSavedForm()
    {
        // Made without false, because the script is fed from the settings key that the three
        // setters write.
        PaperToolState state;
        state.setColor("#abcdef", "marker");
        state.setOpacity("pencil", 0.5);
        state.setWidthIndex("highlighter", 0);
        QProcess python;
        python.start(QStringLiteral("python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import json,sys\n"
                                     "v=json.loads(sys.stdin.buffer.read())\n"
                                     "assert isinstance(v,dict)\n"
                                     "print(len(v)); print(','.join(sorted(v)))\n"
                                     "print(v['customColor']['marker'], v['opacity']['pencil'], "
                                     "v['widthIndex']['highlighter'])")});
        // python3 must be on the path; without it the test fails here and is not skipped.
        QVERIFY(python.waitForStarted());
        python.write(savedValue());
        // The script reads standard input up to its end. If the channel stayed open it would wait
        // for more, and waitForFinished would run into its timeout.
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished());
        // A parse error or a failed assert in the script ends Python with a non-zero code.
        QCOMPARE(python.exitCode(), 0);
        // trimmed removes the newline after the last print, which would otherwise add an empty
        // fourth entry.
        const QList<QByteArray> lines = python.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QByteArray("13"));
        // The script sorts the names, so the order of members in the saved JSON does not matter
        // here.
        QCOMPARE(lines.at(1), QByteArray("autoRecognize,colorIndex,colors,customColor,eraserMode,eraserSize,opacity,"
                                         "pen,shapeKind,stickyColor,tool,widthIndex,widths"));
        // The 0 without a decimal point shows that the index is saved in a form Python reads as an
        // integer.
        QCOMPARE(lines.at(2), QByteArray("#ABCDEF 0.5 0"));
    }
};

VELM_TEST_GUILESS_MAIN(TestToolState)

#include "tst_toolstate.moc"

} // namespace tst_toolstate
