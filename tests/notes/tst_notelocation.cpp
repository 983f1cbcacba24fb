// The location chip, the current-location request and its errors.
#include "notes/exportgate.h"
#include "notes/notelocation.h"

#include "editor/core/clipboard/appclipboard.h"
#include "platform/clocktime.h"
#include "platform/iconfont.h"
#include "tests/testmain.h"

#include <QDateTime>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

namespace tst_notelocation {

using namespace velm;
using app::LocationChip;
using app::LocationError;

namespace {

// U+2316 where a font here has it; Debian's default fonts don't, and the chip shows its stand-in.
QString indicator()
{
    const QString windows = QStringLiteral("\u2316");
    return platform::fontDraws(QFont(), windows) ? windows : QStringLiteral("\u25CE");
}

// The result is dereferenced unchecked, so these arguments have to stay ones makeLocation accepts.
// The 149.5 is the accuracy that toolTip() expects to read as "about 150 m", and 1'700'000'000'000
// is the capture time in milliseconds since the epoch.
payload::NoteLocation paris(const QString &place = QStringLiteral("Paris"))
{
    return *payload::makeLocation(48.8566, 2.3522, 149.5, 1'700'000'000'000, place,
                                  QStringLiteral("windows"));
}

// Stands in for the platform's location source. An error of 0 or more wins over any fix and is
// thrown as that LocationError kind; -1 means no error, and then the stored fix is returned.
class FakeFixer : public app::LocationFixing {
public:
    std::optional<app::LocationFix> fix;
    int error = -1;
    app::LocationFix locate() override
    {
        if (error >= 0)
            throw LocationError(error);
        if (!fix)
            throw std::runtime_error("no source");
        return *fix;
    }
};

// Flattens the menu to strings so a whole state compares in one go: a separator becomes "-", and a
// disabled action gets " (off)", as in "Add Location (off)". Emitting aboutToShow by name runs
// whatever the chip connects to it without opening a popup, which would block the test.
QStringList menuState(LocationChip &chip)
{
    QMetaObject::invokeMethod(chip.menu(), "aboutToShow");
    QStringList out;
    for (QAction *action : chip.menu()->actions())
        out << (action->isSeparator()
                    ? QStringLiteral("-")
                    : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    return out;
}

// Emits aboutToShow first, as menuState() does, so the lookup sees the menu as a user would. The
// match is on the exact text and gives null when nothing fits; callers trigger the result
// directly, so a renamed action has to be renamed in the tests too. The menu keeps the action, so
// look it up afresh for each trigger rather than holding the pointer.
QAction *actionNamed(LocationChip &chip, const QString &text)
{
    QMetaObject::invokeMethod(chip.menu(), "aboutToShow");
    for (QAction *action : chip.menu()->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

} // namespace

class TestNoteLocation : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after every test function and data row. The gate outlives a single test,
    // and a failed check in menuActions() returns before its own reset, so without this a refusing
    // gate would leak into later tests.
    void cleanup() { app::exportGate() = nullptr; }

    void chip_data()
    {
        QTest::addColumn<bool>("withLocation");
        QTest::addColumn<bool>("editable");
        QTest::addColumn<bool>("finding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<QStringList>("menu");

        const QString pin = indicator();
        QTest::newRow("nothing yet") << false << true << false << pin << "Add Location" << false
                                     << QStringList{"Add Location"};
        // The only row where the chip is hidden: there is no place to show and none may be added.
        QTest::newRow("read-only without a place")
            << false << false << false << pin << "Add Location" << true << QStringList{"Add Location (off)"};
        QTest::newRow("finding") << false << true << true << "Finding your location…"
                                 << "Finding your location…" << false << QStringList{"Add Location (off)"};
        QTest::newRow("a place") << true << true << false << pin + " Paris"
                                 << "Location: Paris" << false
                                 << QStringList{"Show in Maps", "Copy Location", "-",
                                                "Replace with Current Location", "Remove Location"};
        // Finding takes over the text and switches off only the replace action; the place already
        // held can still be shown, copied or removed.
        QTest::newRow("a place while finding")
            << true << true << true << "Finding your location…"
            << "Finding your location…" << false
            << QStringList{"Show in Maps", "Copy Location", "-", "Replace with Current Location (off)",
                           "Remove Location"};
        // Read-only blocks changes, not reading: showing and copying stay enabled.
        QTest::newRow("a place, read-only")
            << true << false << false << pin + " Paris"
            << "Location: Paris" << false
            << QStringList{"Show in Maps", "Copy Location", "-", "Replace with Current Location (off)",
                           "Remove Location (off)"};
    }

    void chip()
    {
        QFETCH(bool, withLocation);
        QFETCH(bool, editable);
        QFETCH(bool, finding);
        QFETCH(QString, text);
        QFETCH(QString, accessible);
        QFETCH(bool, hidden);
        QFETCH(QStringList, menu);

        LocationChip chip;
        // A new chip has to look like the "nothing yet" row before any setter is called.
        QCOMPARE(chip.text(), indicator());
        QCOMPARE(chip.toolTip(), QStringLiteral("Add Location"));
        chip.setLocation(withLocation ? std::optional(paris()) : std::nullopt, editable);
        chip.setFinding(finding);
        QCOMPARE(chip.text(), text);
        // Checks the chip's own font, whereas indicator() asks about the default one, so a chip
        // font lacking a glyph of the text fails here.
        QVERIFY2(platform::fontDraws(chip.font(), chip.text()), qPrintable(chip.text()));
        QCOMPARE(chip.accessibleName(), accessible);
        QCOMPARE(chip.isHidden(), hidden);
        QCOMPARE(menuState(chip), menu);
        QCOMPARE(chip.popupMode(), QToolButton::InstantPopup);
    }

    void toolTip_data()
    {
        QTest::addColumn<QString>("place");
        QTest::newRow("named place") << "Paris";
        // A place name from another device is text, not a pattern to fill in.
        QTest::newRow("place holding %2") << "50%2 off %1";
    }

    void toolTip()
    {
        QFETCH(QString, place);
        LocationChip chip;
        const payload::NoteLocation location = paris(place);
        chip.setLocation(location, true);
        // Built with the same helper the expected text relies on, so the check holds in any locale
        // or time zone.
        const QString when =
            velm::platform::shortDateTime(QDateTime::fromMSecsSinceEpoch(location.capturedAt));
        QCOMPARE(chip.toolTip(),
                 payload::locationLabel(location) + QStringLiteral(", within about 150 m, added ") + when);
        // The comparison above would still pass if locationLabel() itself altered the name, so the
        // raw place is checked as well. With "50%2 off %1", chained arg() calls could fill the
        // markers inside the name.
        QVERIFY(chip.toolTip().startsWith(place));
    }

    void menuActions()
    {
        LocationChip chip;
        QStringList links;
        // Captures links in a list, so no browser or map opens during the test.
        chip.openLink = [&](const QString &link) { links << link; };
        const payload::NoteLocation shown = paris();
        chip.setLocation(shown, true);
        QSignalSpy locate(&chip, &LocationChip::locateRequested);
        QSignalSpy remove(&chip, &LocationChip::removeRequested);

        actionNamed(chip, "Show in Maps")->trigger();
        QCOMPARE(links, QStringList{payload::mapLink(shown)});

        // A gate that refuses must stop the link before openLink is called, so the count stays at
        // 1.
        app::exportGate() = [](QWidget *) { return false; };
        actionNamed(chip, "Show in Maps")->trigger();
        QCOMPARE(links.size(), 1);
        app::exportGate() = nullptr;

        actionNamed(chip, "Copy Location")->trigger();
        // A null here ends the test before the next line dereferences it.
        QVERIFY(editor::AppClipboard::mimeData());
        QCOMPARE(editor::AppClipboard::mimeData()->text(), payload::locationLabel(shown));

        actionNamed(chip, "Replace with Current Location")->trigger();
        actionNamed(chip, "Remove Location")->trigger();
        QCOMPARE(locate.count(), 1);
        QCOMPARE(remove.count(), 1);

        // With the place gone the menu offers "Add Location", which emits the same locateRequested
        // signal as replacing, taking the count from 1 to 2.
        chip.setLocation(std::nullopt, true);
        actionNamed(chip, "Add Location")->trigger();
        QCOMPARE(locate.count(), 2);
    }

    void currentLocation_data()
    {
        QTest::addColumn<bool>("haveFixer");
        QTest::addColumn<double>("latitude");
        QTest::addColumn<int>("thrown"); // -1: none from the fixer; 99: a foreign exception
        QTest::addColumn<int>("kind");   // -1: a location comes back

        QTest::newRow("a fix") << true << 51.5074 << -1 << -1;
        QTest::newRow("no fixer") << false << 0.0 << -1 << int(LocationError::notFound);
        // Latitude ends at 90, so 91.0 from a working fixer has to be reported as notFound rather
        // than returned.
        QTest::newRow("out of range") << true << 91.0 << -1 << int(LocationError::notFound);
        QTest::newRow("denied passes through")
            << true << 0.0 << int(LocationError::denied) << int(LocationError::denied);
        QTest::newRow("unavailable passes through")
            << true << 0.0 << int(LocationError::unavailable) << int(LocationError::unavailable);
    }

    void currentLocation()
    {
        QFETCH(bool, haveFixer);
        QFETCH(double, latitude);
        QFETCH(int, thrown);
        QFETCH(int, kind);

        FakeFixer fixer;
        // The fix is set in every row, so in the rows that throw, the error is the only reason for
        // failure. The "no fixer" row passes null and never touches it.
        fixer.fix = app::LocationFix{latitude, -0.1278, 12.4, 1'700'000'000'000};
        fixer.error = thrown;
        try {
            const payload::NoteLocation location =
                app::currentLocation(haveFixer ? &fixer : nullptr, QStringLiteral("windows"));
            // Reached only when no exception came. A row that expected an error fails and returns
            // here, before the next check dereferences makeLocation's result for an unusable
            // latitude.
            QCOMPARE(kind, -1);
            QCOMPARE(location, *payload::makeLocation(latitude, -0.1278, 12.4, 1'700'000'000'000,
                                                      std::nullopt, QStringLiteral("windows")));
            // A fix carries coordinates, accuracy and time but no name, so the place stays empty.
            QVERIFY(!location.place);
        } catch (const LocationError &error) {
            QCOMPARE(error.kind, kind);
            // what() is the same fixed tag for each kind tested; the text for the user comes from
            // message().
            QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("location"));
        }
    }

    // Kinds are written as plain numbers, which ties each value to its wording. Values outside 0
    // to 2, such as 7 or -3, fall back to the not-found text.
    void messages_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const QString notFound = QStringLiteral("Your location couldn't be found. Try again in a moment.");
        QTest::newRow("denied")
            << 0
            << "Velmora isn't allowed to use your location. You can allow it in your desktop's privacy "
               "settings (Location Services).";
        QTest::newRow("unavailable") << 1 << "Location isn't available on this PC.";
        QTest::newRow("not found") << 2 << notFound;
        QTest::newRow("any other kind") << 7 << notFound;
        QTest::newRow("negative kind") << -3 << notFound;
    }

    void messages()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QCOMPARE(LocationError(kind).message(), message);
    }
};

VELM_TEST_MAIN(TestNoteLocation)

#include "tst_notelocation.moc"

} // namespace tst_notelocation
