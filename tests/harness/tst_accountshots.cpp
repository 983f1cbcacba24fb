// The account pictures: the fourteen files of both schemes in order and at their sizes, darker
// dark pictures, what each window shows when it is taken (the offline panels of the gate, the
// signed-in tab, the tablet waiting, the recipient found, two PIN digits typed), a new pairing
// code per scheme, the "library" setting left in account-shot.ini, one note per scheme, failures
// counted for a folder that isn't there, and the event pump's cycles.
#include "account/client/accountsettingssync.h"
#include "harness/accountshots.h"
#include "platform/colorscheme.h"
#include "sealing/ui/opensealednotedialog.h"
#include "sealing/ui/pinboxes.h"
#include "sealing/ui/sendencrypteddialog.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "tests/harness/shotfixture.h"
#include "tests/harness/shotimages.h"
#include "tests/testmain.h"
#include "vault/session/pairdevicedialog.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>

namespace tst_accountshots {

using namespace velm;

// Collects the labels' texts, then the buttons'. isVisibleTo asks whether a child would show if
// the widget itself were shown, so children on hidden pages are left out, whatever the state of
// the window.
QStringList visibleTexts(QWidget &widget)
{
    QStringList texts;
    for (QLabel *label : widget.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&widget))
            texts.append(label->text());
    }
    for (QAbstractButton *button : widget.findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(&widget))
            texts.append(button->text());
    }
    return texts;
}

// Looks for the part inside each entry, where QStringList::contains accepts only a whole entry.
// The checks below use both: whole sentences with contains, and names or addresses within a longer
// text with this.
bool anyContains(const QStringList &texts, const QString &part)
{
    for (const QString &text : texts) {
        if (text.contains(part))
            return true;
    }
    return false;
}

// Counts rows in the table itself, with no filter but the title, so a note counts whatever else is
// recorded about it.
int crateNotes(store::Library &library)
{
    return store::queryValue(
               library.database(),
               QStringLiteral("SELECT count(*) FROM notes WHERE title = 'Harbour crane inspection'"))
        .toInt();
}

// In the order in which the pictures are taken within one scheme; bothRuns combines the seven
// names with two suffixes to get the fourteen files.
const QStringList pictureNames{"account-pair",   "account-welcome", "account-offline", "account-settings",
                               "account-sealed", "account-send",    "account-pin"};

// pumpEvents is tested on its own; bothRuns calls accountScreenshots twice on one library, so that
// what the first run leaves behind is still there for the second. The windows are examined through
// the watch callback while they are up, and the saved files afterwards.
class TestAccountShots : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString data;

    // Reads the setting back from the ini file in the data folder with a new sync object on each
    // call. A missing entry gives a null value, which can't equal the expected object.
    QJsonValue librarySetting()
    {
        QSettings settings(QDir(data).filePath(QStringLiteral("account-shot.ini")), QSettings::IniFormat);
        storage::AccountSettingsSync sync(nullptr, settings, QStringLiteral("account/settings"));
        const auto found = sync.entries().find(QStringLiteral("library"));
        return found == sync.entries().end() ? QJsonValue() : found->second.value;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        testing::shots::keepSettingsIn(dir);
        data = dir.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data));
        // Set before any run, since the settings file that librarySetting reads is expected in
        // this folder. The folder is made first because bothRuns opens its database there.
        qputenv("VELMORA_DATA_DIR", data.toUtf8());
    }

    // One cycle for each full 10 ms, rounded down: 205 gives 20 as 200 does, and 9 gives none. A
    // negative time also gives 0, not -1.
    void pumpEvents_data()
    {
        QTest::addColumn<int>("milliseconds");
        QTest::addColumn<int>("cycles");
        QTest::newRow("200") << 200 << 20;
        QTest::newRow("205") << 205 << 20;
        QTest::newRow("10") << 10 << 1;
        QTest::newRow("9") << 9 << 0;
        QTest::newRow("-10") << -10 << 0;
    }

    // Each cycle lets pending events run; a wait too short for one lets none.
    void pumpEvents()
    {
        QFETCH(int, milliseconds);
        QFETCH(int, cycles);
        bool ran = false;
        // A zero timer fires only when events are processed, so ran tells whether the pump truly
        // let them run and didn't just return a number.
        QTimer::singleShot(0, this, [&ran] { ran = true; });
        QCOMPARE(app::pumpEvents(milliseconds), cycles);
        QCOMPARE(ran, cycles > 0);
        // In the rows without a cycle the timer is still pending, and its lambda holds a reference
        // to ran. It has to fire here, while that variable exists.
        QCoreApplication::processEvents();
    }

    // Run once into a folder that isn't there, then into a real one.
    void bothRuns()
    {
        // Both runs share this database, so their notes add up: 2 after the first, 4 after the
        // second.
        const QString databasePath = QDir(data).filePath(QStringLiteral("velmora.sqlite3"));
        std::unique_ptr<store::Library> library = store::Library::open(databasePath);
        int looks = 0;
        const app::LookFunction look = [&looks](QWidget &) { ++looks; };

        // Every picture fails and counts; the settings file is written all the same.
        const QString missing = dir.filePath(QStringLiteral("missing"));
        // Seven pictures in two schemes make 14 failures. The look function is still called for
        // each, so a failed save doesn't cut the run short.
        QCOMPARE(app::accountScreenshots(*library, missing, look), 14);
        // The run must not create the folder it was given.
        QVERIFY(!QFileInfo::exists(missing));
        QCOMPARE(looks, 14);
        // The notes are made even though no picture could be saved, one in each scheme.
        QCOMPARE(crateNotes(*library), 2);
        const QJsonObject expectedLibrary{{"provider", "dropbox"},
                                          {"path", "Notes"},
                                          {"repositoryId", "shot-repository"},
                                          {"encrypted", false}};
        QCOMPARE(librarySetting(), QJsonValue(expectedLibrary));

        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        QStringList taken;
        std::map<QString, QStringList> texts;
        QList<QImage> codes;
        QStringList pairCodeTexts;
        int pinStage = -1;
        QString pinDigits;
        QString sendPin;
        QString sendRow;
        bool sendFound = false;
        app::ShotWatch watch;
        // Copies out what the later checks need while the window is there to be read. Each dialog
        // passes twice, once per scheme: taken, texts and codes keep both passes, while the PIN
        // and recipient variables are overwritten, so their final checks speak of the dark pass.
        watch.seen = [&](QWidget &window, const QString &file) {
            taken.append(file);
            texts[file] = visibleTexts(window);
            if (auto *pair = qobject_cast<app::PairDeviceDialog *>(&window))
                codes.append(pair->codeImage());
            if (auto *open = qobject_cast<app::OpenSealedNoteDialog *>(&window)) {
                pinStage = open->stage();
                pinDigits = open->pinBoxes() ? open->pinBoxes()->digits() : QString();
            }
            if (auto *send = qobject_cast<app::SendEncryptedDialog *>(&window)) {
                // The size is tested first, so front() is never called on an empty list.
                sendFound = send->people().size() == 1 && send->people().front().isFound();
                if (auto *pin = send->findChild<QLineEdit *>(QStringLiteral("sealedPin")))
                    sendPin = pin->text();
                if (auto *list = send->findChild<QListWidget *>(); list && list->currentItem())
                    sendRow = list->currentItem()->text();
            }
        };
        // Starting from dark shows that the run sets the scheme itself: otherwise its light
        // pictures would come out dark.
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Dark);
        looks = 0;
        QCOMPARE(app::accountScreenshots(*library, out, look, watch), 0);
        QCOMPARE(looks, 14);

        QStringList expected;
        // The suffix is the outer loop because the run takes all seven light pictures before the
        // first dark one.
        for (const char *suffix : {"-light.png", "-dark.png"}) {
            for (const QString &name : pictureNames)
                expected.append(name + QLatin1String(suffix));
        }
        QCOMPARE(taken, expected);
        QStringList sorted = expected;
        sorted.sort();
        // taken holds what the watch was told; this compares what is really in the folder, so a
        // missing or an extra PNG fails.
        QCOMPARE(testing::pngFiles(out), sorted);

        // account-pin has no entry, so the loop skips its size; only the width of its light
        // picture is checked, after the loop.
        const std::map<QString, QSize> sizes{
            {"account-pair", {560, 400}},    {"account-welcome", {900, 680}},
            {"account-offline", {900, 680}}, {"account-settings", {720, 760}},
            {"account-sealed", {720, 900}},  {"account-send", {640, 760}}};
        for (const QString &name : pictureNames) {
            const QString light = QDir(out).filePath(name + QStringLiteral("-light.png"));
            const QString dark = QDir(out).filePath(name + QStringLiteral("-dark.png"));
            if (const auto size = sizes.find(name); size != sizes.end()) {
                QCOMPARE(testing::shots::pictureSize(light), size->second);
                QCOMPARE(testing::shots::pictureSize(dark), size->second);
            }
            QVERIFY2(testing::meanGrey(dark) < testing::meanGrey(light), qPrintable(name));
        }
        QCOMPARE(
            testing::shots::pictureSize(QDir(out).filePath(QStringLiteral("account-pin-light.png"))).width(),
            500);

        // A fresh pairing key, and so another code, in each scheme.
        QCOMPARE(codes.size(), 2);
        // Needed before the comparison: a null image differs from a real one, so a single missing
        // code would pass as two different codes.
        QVERIFY(!codes.at(0).isNull() && !codes.at(1).isNull());
        QVERIFY(codes.at(0) != codes.at(1));

        for (const char *suffix : {"-light.png", "-dark.png"}) {
            // texts is keyed by file name with its suffix. A window that was never seen gives an
            // empty list, which would satisfy the checks for absent texts, so each group first
            // requires a text that must be there.
            const QString s = QLatin1String(suffix);
            const QStringList &welcome = texts[QStringLiteral("account-welcome") + s];
            QVERIFY2(welcome.contains(QStringLiteral("Velmora can't reach your account right now.")),
                     qPrintable(welcome.join(u'|')));
            QVERIFY(welcome.contains(
                QStringLiteral("Check your internet connection. Velmora opens once you're signed in.")));
            QVERIFY(anyContains(welcome, QStringLiteral("Try Again")));
            // This is what separates the two gate pictures: the welcome one offers only another
            // try, the offline one also a way on without signing in.
            QVERIFY(!anyContains(welcome, QStringLiteral("Continue Offline")));

            const QStringList &offline = texts[QStringLiteral("account-offline") + s];
            QVERIFY2(offline.contains(QStringLiteral(
                         "Your notes are on this PC. Continue offline, and sign in when you're "
                         "online: Velmora asks again at the next launch.")),
                     qPrintable(offline.join(u'|')));
            QVERIFY(anyContains(offline, QStringLiteral("Continue Offline")));

            // Signed in as the sample holder: her address shows, no sign-in is offered.
            const QStringList &settings = texts[QStringLiteral("account-settings") + s];
            QVERIFY2(anyContains(settings, QStringLiteral("maren.holt@example.com")),
                     qPrintable(settings.join(u'|')));
            QVERIFY(!anyContains(settings, QStringLiteral("Sign In")));
            // The list of devices belongs to the account-sealed picture, so its heading must not
            // show in this one.
            QVERIFY(!anyContains(settings, QStringLiteral("Devices That Can Open Your Sealed Notes")));

            const QStringList &sealed = texts[QStringLiteral("account-sealed") + s];
            QVERIFY2(anyContains(sealed, QStringLiteral("Asking to Be Added")),
                     qPrintable(sealed.join(u'|')));
            QVERIFY(anyContains(sealed, QStringLiteral("Maren's iPad")));
            QVERIFY(anyContains(sealed, QStringLiteral("Maren's iPhone")));
            QVERIFY(anyContains(sealed, QStringLiteral("MAREN-THINKPAD")));
            QVERIFY(sealed.contains(QStringLiteral("This PC")));
        }

        QVERIFY(sendFound);
        QCOMPARE(sendPin, QStringLiteral("29360718"));
        // The name and the number of devices are looked for in the same row, the list's current
        // one.
        QVERIFY2(sendRow.contains(QStringLiteral("Tobias Lindqvist")), qPrintable(sendRow));
        QVERIFY2(sendRow.contains(QStringLiteral("Can open it (2 devices)")), qPrintable(sendRow));
        QCOMPARE(pinStage, int(app::OpenSealedNoteDialog::needsPin));
        // The first two digits of the PIN in the send dialog, 29360718, so the picture shows the
        // boxes partly filled.
        QCOMPARE(pinDigits, QStringLiteral("29"));

        // Two runs, one note per scheme each; nothing else of the sealed note reached the library.
        QCOMPARE(crateNotes(*library), 4);
        // The total equals the count by title, so the library holds no note under another title.
        QCOMPARE(store::queryValue(library->database(), QStringLiteral("SELECT count(*) FROM notes")).toInt(),
                 4);
        QCOMPARE(librarySetting(), QJsonValue(expectedLibrary));
        // The run leaves light requested, although dark was set before it and its last pictures
        // were dark.
        QCOMPARE(platform::ColorSchemeHints::instance().requestedColorScheme(), platform::ColorScheme::Light);
    }

    void cleanupTestCase()
    {
        // The hints are one shared instance, so the scheme requested during the runs is withdrawn
        // here.
        platform::ColorSchemeHints::instance().setColorScheme(platform::ColorScheme::Unknown);
    }
};

VELM_TEST_MAIN(TestAccountShots)

#include "tst_accountshots.moc"

} // namespace tst_accountshots
