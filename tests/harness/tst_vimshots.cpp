// The Vim pictures: ten files over three looks, the substitute typed but never run, the stored Vim
// preferences untouched by ":set", the sequence ended with one failure when Vim mode doesn't
// start, and the scheme's own palette afterwards.
#include "harness/vimshots.h"
#include "notes/noteview.h"
#include "platform/colorscheme.h"
#include "preferences/preferences.h"
#include "store/core/library.h"
#include "tests/harness/shotfixture.h"
#include "tests/harness/shotimages.h"
#include "tests/testmain.h"
#include "vim/vimoptions.h"

#include <QApplication>
#include <QJsonDocument>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>

namespace tst_vimshots {

using namespace velm;
namespace shots = velm::testing::shots;

// Each test gets a library of its own from init(), but the preferences, the colour scheme and the
// application palette belong to the process and carry over. A test that depends on one of them
// sets it first.
class TestVimShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::unique_ptr<store::Library> library;
    int libraries = 0;

    // The stored note as one line of JSON, so a test can look for a word anywhere in it. A missing
    // note gives an empty array, which fails the check for "crane" instead of passing unnoticed.
    QByteArray storedChecklist() const
    {
        const std::optional<store::NoteSummary> note = shots::noteTitled(*library, QStringLiteral("Crane checklist"));
        return note ? QJsonDocument(library->note(note->id).document.toJson()).toJson(QJsonDocument::Compact)
                    : QByteArray();
    }

    // A failed QCOMPARE returns from this helper only, not from the test that called it, so the
    // tests call it as their last step.
    static void checkSchemePalette()
    {
        const QPalette expected = platform::ColorSchemeHints::instance().schemePalette();
        QCOMPARE(QApplication::palette().color(QPalette::Window), expected.color(QPalette::Window));
        QCOMPARE(QApplication::palette().color(QPalette::Text), expected.color(QPalette::Text));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        shots::keepSettingsIn(dir);
    }

    void init()
    {
        library = shots::freshLibrary(dir, libraries);
        QVERIFY(library);
    }

    // Closes the library before the next init() puts another in its place, and before the
    // temporary folder is removed.
    void cleanup() { library.reset(); }

    void tenPictures()
    {
        app::Preferences &preferences = app::Preferences::instance();
        // The two values differ, so the checks after the run would also notice if they had been
        // swapped.
        preferences.setValue(app::Preferences::vimLineNumbers, false);
        preferences.setValue(app::Preferences::vimRelativeNumbers, true);

        QTemporaryDir out;
        QCOMPARE(app::vimScreenshots(*library, out.path()), 0);
        // Normal mode and the line numbers come in three looks, the command line and the selection
        // in two: 3 + 3 + 2 + 2 = 10.
        QCOMPARE(shots::readablePictures(out.path()),
                 (QStringList{"vim-command-dark.png", "vim-command.png", "vim-normal-dark.png", "vim-normal-green.png",
                              "vim-normal.png", "vim-numbers-dark.png", "vim-numbers-green.png", "vim-numbers.png",
                              "vim-visual-dark.png", "vim-visual.png"}));
        for (const QString &name : shots::readablePictures(out.path()))
            QCOMPARE(shots::pictureSize(out.filePath(name)), QSize(1360, 860));
        // A margin of 40 grey levels: if the light picture averages 200, the dark one has to stay
        // below 160. Two pictures in the same look would fail.
        QVERIFY(testing::meanGrey(out.filePath("vim-normal-dark.png")) + 40 <
                testing::meanGrey(out.filePath("vim-normal.png")));
        // The green look is measured against the dark one: with a share of 0.05 there, it needs
        // more than 0.25.
        QVERIFY(testing::greenShare(out.filePath("vim-normal-green.png")) >
                testing::greenShare(out.filePath("vim-normal-dark.png")) + 0.2);
        // Each key step changes what the window shows.
        QVERIFY(QImage(out.filePath("vim-visual.png")) != QImage(out.filePath("vim-normal.png")));
        // Each picture is compared with the one of the step before it, so a key press that had no
        // effect shows up as two equal images.
        QVERIFY(QImage(out.filePath("vim-command.png")) != QImage(out.filePath("vim-visual.png")));
        QVERIFY(QImage(out.filePath("vim-numbers.png")) != QImage(out.filePath("vim-command.png")));

        // The substitute was typed, never run.
        const QByteArray stored = storedChecklist();
        // The search is case-sensitive and runs over the saved document, not over what the editor
        // shows.
        QVERIFY(stored.contains("crane"));
        QVERIFY(!stored.contains("hoist"));
        QVERIFY(stored.contains("Harbour crane checklist"));
        QCOMPARE(preferences.value(app::Preferences::vimLineNumbers).toBool(), false);
        QCOMPARE(preferences.value(app::Preferences::vimRelativeNumbers).toBool(), true);

        // The test didn't ask for dark; the sequence leaves it as the requested scheme. The
        // palette then has to be that scheme's own, with nothing left over from the green look.
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Dark);
        checkSchemePalette();
    }

    // Vim mode that doesn't start: one failure, no picture and no later look.
    void vimModeWontStart()
    {
        // Set here because tenPictures leaves dark behind, and the check at the end expects the
        // scheme from before the run.
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Light);
        int switches = 0;
        QTemporaryDir out;
        // The switch handed in only counts its calls and leaves the view as it is, so Vim mode
        // never starts.
        QCOMPARE(app::vimScreenshotsWith(*library, out.path(),
                                         [&switches](app::NoteView &, bool, const vim::VimOptions &) { ++switches; }),
                 1);
        // One call means that the sequence neither tried again nor went on to another look.
        QCOMPARE(switches, 1);
        // Lists every file, not only readable pictures, so a broken or half-written one would
        // count too.
        QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList());
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);
        checkSchemePalette();
    }
};

VELM_TEST_MAIN(TestVimShots)

#include "tst_vimshots.moc"

} // namespace tst_vimshots
