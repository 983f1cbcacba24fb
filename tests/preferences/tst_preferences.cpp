/*
 * Checks which values Preferences accepts, what it reads back and when it signals a change,
 * against an INI file in a temporary folder. initTestCase() must point QSettings there before
 * anything is read or written, and init() empties the settings before every row. Values go in by
 * two ways: setValue(), which checks them, and store(), which writes to QSettings directly as
 * another program or an edited file would. The Preferences instance is shared by all the tests and
 * is not reset, so a value it remembered from an earlier row would show up as a failure.
 */
#include "preferences/preferences.h"
#include "tests/testmain.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace tst_preferences {

using velm::app::Preferences;

// Most tests are driven by rows, and Qt Test calls init() before each row, so rows don't depend on
// the order they run in.
class TestPreferences : public QObject {
    Q_OBJECT

private:
    // A member, so that the folder lasts as long as the test object and is removed with it.
    QTemporaryDir settingsDir;

    // Writes past the checks of Preferences, so it can leave values that setValue() would refuse.
    // The "settings/" prefix has to match the group Preferences reads from; the tests for absent
    // keys look under the same prefix.
    static void store(const QString &key, const QVariant &value)
    {
        QSettings().setValue(QStringLiteral("settings/") + key, value);
    }

private slots:
    void initTestCase()
    {
        // Without a valid folder the path set below would be unusable, so the whole run stops
        // here.
        QVERIFY(settingsDir.isValid());
        QCoreApplication::setOrganizationName(QStringLiteral("Orrindale"));
        QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
        // A QSettings made without arguments takes its names, format and path from these calls.
        // setPath() has no effect on QSettings objects that already exist, so this has to come
        // before the first use.
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
    }

    void init()
    {
        QSettings().clear();
        // paperNotes() sets this variable for the whole process; left in place it would override
        // the labs preference in the following rows.
        qunsetenv("VELMORA_FEATURES");
    }

    void defaults_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("expected");
        // The type of each expected value counts as much as the value: 15 is an int here, not the
        // text "15" or the double 15.0.
        QTest::newRow("appearance") << "appearance" << QVariant(QStringLiteral("system"));
        QTest::newRow("textSize") << "textSize" << QVariant(15);
        QTest::newRow("noteSort") << "noteSort" << QVariant(QStringLiteral("updated"));
        QTest::newRow("sortAscending") << "sortAscending" << QVariant(false);
        QTest::newRow("pastedTodoLists") << "pastedTodoLists" << QVariant(QStringLiteral("ask"));
        QTest::newRow("highContrastColors") << "highContrastColors" << QVariant(false);
        QTest::newRow("markdownExportColors") << "markdownExportColors" << QVariant(true);
        QTest::newRow("dateOnlyReminderMinutes") << "dateOnlyReminderMinutes" << QVariant(540);
        QTest::newRow("lockAfter") << "lockAfter" << QVariant(15);
        QTest::newRow("calendar.events") << "calendar.events" << QVariant(true);
        QTest::newRow("calendar.tasks") << "calendar.tasks" << QVariant(true);
        QTest::newRow("vimMode") << "vimMode" << QVariant(false);
        QTest::newRow("vimDisplayLines") << "vimDisplayLines" << QVariant(true);
        QTest::newRow("vimLineNumbers") << "vimLineNumbers" << QVariant(false);
        QTest::newRow("vimRelativeNumbers") << "vimRelativeNumbers" << QVariant(false);
        QTest::newRow("labs.paperNotesV065") << "labs.paperNotesV065" << QVariant(false);
    }

    // A fresh profile reads every key as its default, with the default's type.
    void defaults()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, expected);
        const QVariant read = Preferences::instance().value(key);
        QCOMPARE(read, expected);
        // QVariant compares numbers across types, so an int 15 equals a double 15.0 above; this
        // check tells them apart.
        QCOMPARE(read.typeId(), expected.typeId());
        QCOMPARE(Preferences::defaultValue(key), expected);
        QVERIFY(Preferences::keys().contains(key));
    }

    void everyKeyHasADefault()
    {
        // The sixteen rows of defaults_data() name different keys, and defaults() finds each of
        // them in keys(). With the size fixed at sixteen, no key can exist without a row there. A
        // new key needs both a row and a higher count.
        QCOMPARE(Preferences::keys().size(), 16);
        for (const QString &key : Preferences::keys())
            QVERIFY2(Preferences::isValid(key, Preferences::defaultValue(key)), qPrintable(key));
    }

    void unknownKey()
    {
        // An unknown key reads as an invalid QVariant, not as some fallback, and a write to it is
        // refused and leaves nothing in the settings.
        QVERIFY(!Preferences::instance().value(QStringLiteral("fontFamily")).isValid());
        QVERIFY(!Preferences::defaultValue(QStringLiteral("fontFamily")).isValid());
        QVERIFY(!Preferences::instance().setValue(QStringLiteral("fontFamily"), QStringLiteral("x")));
        QVERIFY(!QSettings().contains(QStringLiteral("settings/fontFamily")));
    }

    void ranges_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("accepted");
        // Both ends of a range belong to it: 13 and 24 are accepted, 12 and 25 are not.
        QTest::newRow("textSize lowest") << "textSize" << QVariant(13) << true;
        QTest::newRow("textSize highest") << "textSize" << QVariant(24) << true;
        QTest::newRow("textSize below") << "textSize" << QVariant(12) << false;
        QTest::newRow("textSize above") << "textSize" << QVariant(25) << false;
        QTest::newRow("textSize fraction") << "textSize" << QVariant(13.5) << true;
        // Rounded to a whole number this would be 24 and pass, so the limit has to be applied to
        // the value as given.
        QTest::newRow("textSize just above") << "textSize" << QVariant(24.01) << false;
        QTest::newRow("textSize word") << "textSize" << QVariant(QStringLiteral("big")) << false;
        QTest::newRow("reminder midnight") << "dateOnlyReminderMinutes" << QVariant(0) << true;
        QTest::newRow("reminder last minute") << "dateOnlyReminderMinutes" << QVariant(1439) << true;
        // Minutes after midnight: the last one is 23 * 60 + 59 = 1439, and 1440 would already be
        // the next day. lockAfter below is a length of time, so there 1440 is accepted.
        QTest::newRow("reminder a day") << "dateOnlyReminderMinutes" << QVariant(1440) << false;
        QTest::newRow("reminder negative") << "dateOnlyReminderMinutes" << QVariant(-1) << false;
        QTest::newRow("lockAfter a day") << "lockAfter" << QVariant(1440) << true;
        QTest::newRow("lockAfter never") << "lockAfter" << QVariant(0) << true;
        QTest::newRow("lockAfter above") << "lockAfter" << QVariant(1441) << false;
        QTest::newRow("appearance dark") << "appearance" << QVariant(QStringLiteral("dark")) << true;
        QTest::newRow("appearance green") << "appearance" << QVariant(QStringLiteral("greenScreen")) << true;
        QTest::newRow("appearance case") << "appearance" << QVariant(QStringLiteral("Dark")) << false;
        QTest::newRow("noteSort title") << "noteSort" << QVariant(QStringLiteral("title")) << true;
        QTest::newRow("noteSort size") << "noteSort" << QVariant(QStringLiteral("size")) << false;
        QTest::newRow("todo makeTasks") << "pastedTodoLists" << QVariant(QStringLiteral("makeTasks")) << true;
        QTest::newRow("todo keep") << "pastedTodoLists" << QVariant(QStringLiteral("keep")) << false;
        QTest::newRow("bool true") << "vimMode" << QVariant(true) << true;
        // Switches take a real bool from setValue(): neither 1 nor the text "true" is converted,
        // although stored text "true" is understood when read.
        QTest::newRow("bool as int") << "vimMode" << QVariant(1) << false;
        QTest::newRow("bool as text") << "vimMode" << QVariant(QStringLiteral("true")) << false;
        QTest::newRow("no value") << "sortAscending" << QVariant() << false;
    }

    // A refused value changes nothing; an accepted one is what the next read returns.
    void ranges()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        QFETCH(bool, accepted);
        auto &preferences = Preferences::instance();
        QSignalSpy changed(&preferences, &Preferences::changed);
        QCOMPARE(preferences.setValue(key, value), accepted);
        if (accepted) {
            // Compared as number and as text, so that a row doesn't depend on the type returned.
            // For "dark" both numbers are 0 and the text decides.
            QCOMPARE(preferences.value(key).toDouble(), value.toDouble());
            QCOMPARE(preferences.value(key).toString(), value.toString());
        } else {
            // init() emptied the settings, so the value before the refused write was the default.
            QCOMPARE(preferences.value(key), Preferences::defaultValue(key));
            QVERIFY(!QSettings().contains(QStringLiteral("settings/") + key));
            QCOMPARE(changed.count(), 0);
        }
    }

    // Numbers and switches may come back from a settings file as text, so many rows store text and
    // expect a typed value.
    void storedValues_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("bool text true") << "vimMode" << QVariant(QStringLiteral("true")) << QVariant(true);
        // Text other than exactly "true" reads as false. This key and calendar.events default to
        // true, so the false expected in both rows can't come from the default.
        QTest::newRow("bool text TRUE")
            << "markdownExportColors" << QVariant(QStringLiteral("TRUE")) << QVariant(false);
        QTest::newRow("bool text 1") << "calendar.events" << QVariant(QStringLiteral("1")) << QVariant(false);
        QTest::newRow("int text") << "lockAfter" << QVariant(QStringLiteral("30")) << QVariant(30);
        // Text that is no whole number becomes 0. Zero is in range for this key and for the
        // reminder below, so it stands and the defaults 15 and 540 are not used.
        QTest::newRow("int text fraction") << "lockAfter" << QVariant(QStringLiteral("12.5")) << QVariant(0);
        QTest::newRow("int text word")
            << "dateOnlyReminderMinutes" << QVariant(QStringLiteral("nine")) << QVariant(0);
        // A size set to 13.5 is written as text by a settings file and must read back as it was:
        // read as the default it would reach every other device as a change at the next start.
        QTest::newRow("textSize fraction text")
            << "textSize" << QVariant(QStringLiteral("13.5")) << QVariant(13.5);
        QTest::newRow("textSize whole text") << "textSize" << QVariant(QStringLiteral("18")) << QVariant(18);
        // Unlike the two int keys above, a text size that is no number falls back to the default.
        QTest::newRow("textSize word") << "textSize" << QVariant(QStringLiteral("big")) << QVariant(15);
        QTest::newRow("textSize out of range") << "textSize" << QVariant(40) << QVariant(15);
        // The text converts to 2000, which is above 1439, so the range check on reading gives the
        // default.
        QTest::newRow("reminder out of range")
            << "dateOnlyReminderMinutes" << QVariant(QStringLiteral("2000")) << QVariant(540);
        QTest::newRow("appearance unknown")
            << "appearance" << QVariant(QStringLiteral("sepia")) << QVariant(QStringLiteral("system"));
        QTest::newRow("appearance valid")
            << "appearance" << QVariant(QStringLiteral("light")) << QVariant(QStringLiteral("light"));
    }

    // What another writer left in the settings file is read back repaired, or as the default.
    void storedValues()
    {
        QFETCH(QString, key);
        QFETCH(QVariant, stored);
        QFETCH(QVariant, expected);
        store(key, stored);
        const QVariant read = Preferences::instance().value(key);
        QCOMPARE(read, expected);
        // Tells the int 18 from a double 18.0, which the comparison above would let pass.
        QCOMPARE(read.typeId(), expected.typeId());
    }

    void changedOnlyOnChange()
    {
        auto &preferences = Preferences::instance();
        QSignalSpy changed(&preferences, &Preferences::changed);
        QVERIFY(preferences.setValue(QStringLiteral("appearance"), QStringLiteral("dark")));
        // Setting the same value again still returns true: the result says that the value is
        // valid, not that it changed.
        QVERIFY(preferences.setValue(QStringLiteral("appearance"), QStringLiteral("dark")));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("appearance"));
        // Setting the default on a fresh key changes nothing either.
        QVERIFY(preferences.setValue(QStringLiteral("textSize"), 15));
        // 15 is what textSize already reads as, so there is no second signal and the key stays out
        // of the settings.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QSettings().contains(QStringLiteral("settings/textSize")));
    }

    void seesOtherWriters()
    {
        store(QStringLiteral("noteSort"), QStringLiteral("created"));
        QCOMPARE(Preferences::instance().value(QStringLiteral("noteSort")).toString(),
                 QStringLiteral("created"));
        // The second write comes after a read, so a value kept from that read would give "created"
        // here.
        store(QStringLiteral("noteSort"), QStringLiteral("title"));
        QCOMPARE(Preferences::instance().value(QStringLiteral("noteSort")).toString(),
                 QStringLiteral("title"));
    }

    // VELMORA_FEATURES is a comma-separated list in which a leading minus turns a feature off.
    // Where no part names paperNotesV065, the labs preference decides.
    void paperNotes_data()
    {
        QTest::addColumn<QString>("features");
        QTest::addColumn<bool>("labs");
        QTest::addColumn<bool>("expected");
        QTest::newRow("unset, labs off") << QString() << false << false;
        QTest::newRow("unset, labs on") << QString() << true << true;
        QTest::newRow("on") << "paperNotesV065" << false << true;
        QTest::newRow("off beats labs") << "-paperNotesV065" << true << false;
        // Split and trimmed, this gives on, then off; the last part that names the feature wins,
        // even over labs being on.
        QTest::newRow("later part wins") << "paperNotesV065, -paperNotesV065" << true << false;
        QTest::newRow("later on wins") << "-paperNotesV065,,paperNotesV065" << false << true;
        QTest::newRow("other parts") << "somethingElse,-other" << true << true;
        // The different case makes this an unknown part, so the result is the labs value, false.
        QTest::newRow("case matters") << "PaperNotesV065" << false << false;
        QTest::newRow("spaces trimmed") << "  paperNotesV065  " << false << true;
    }

    void paperNotes()
    {
        QFETCH(QString, features);
        QFETCH(bool, labs);
        QFETCH(bool, expected);
        // A null string stands for a variable that is not set, which init() has already seen to.
        if (!features.isNull())
            qputenv("VELMORA_FEATURES", features.toUtf8());
        QVERIFY(Preferences::instance().setValue(QStringLiteral("labs.paperNotesV065"), labs));
        QCOMPARE(Preferences::instance().paperNotesEnabled(), expected);
    }
};

VELM_TEST_GUILESS_MAIN(TestPreferences)

#include "tst_preferences.moc"

} // namespace tst_preferences
