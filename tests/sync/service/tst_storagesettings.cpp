/*
 * Tests the record of where the data is stored: how it is read from JSON and from its file,
 * written back, moved aside, compared and put into words. Helpers build the same record twice,
 * once as a value and once as file text, and the tests that need a file work in a temporary folder
 * of their own, so no test depends on what another one left behind. For times and for the exact
 * form of saved files the expected values come from a Python process, not from a second pass
 * through the code under test. Times without a zone are read as local time, so the entry function
 * has to fix the time zone before anything else runs.
 */
#include "sync/service/storagesettings.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <ctime>
#include <stdexcept>

// Lets both records stand as columns in the data tables and come back out through QFETCH. The
// macro specializes a Qt template that lives in the global namespace, so these lines have to stay
// above the test's own namespace.
Q_DECLARE_METATYPE(velm::storage::StorageSettings)
Q_DECLARE_METATYPE(velm::storage::ProviderConfiguration)

namespace tst_storagesettings {

using namespace velm;
using storage::MigrationState;
using storage::ProviderConfiguration;
using storage::StorageSettings;
using storage::StorageSettingsLoad;
using sync::MigrationPhase;
using sync::ProviderKind;

namespace {

// Local time for texts without a zone: a zone of its own with summer time, the same for Python.
const char localZone[] = "VST+3:30VDT,M3.2.0/2,M11.1.0/2";

// The messages are compared letter by letter, so a change of wording in the loader has to be made
// here too. This one covers files that were read but not understood, the next one files that
// couldn't be opened, and the third a version number above the one known here.
const QString damaged = QStringLiteral("The storage settings are damaged.");
const QString unreadable = QStringLiteral("The storage settings couldn't be read.");
const QString newer = QStringLiteral("The storage settings were written by a newer version of Velmora.");

// 2026-03-01T09:30:00Z
constexpr qint64 marchFirst = 1772357400;

// A file that can't be opened gives empty bytes, just as an empty file does. Tests that care about
// the difference compare with text that isn't empty or list the folder with entriesOf.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder must already exist, because QFile doesn't create folders. A failed check in here
// marks the running test as failed but returns only from this helper, so the lines after the call
// still run.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Hidden entries are listed too, so a temporary file left behind by a save shows up even if its
// name starts with a dot. Sorting by name makes the result comparable with a fixed list.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A null pointer means the member is absent, while an empty text means it is present and empty.
// The record keeps the two apart: an empty storage root is written to the file and an absent one
// isn't the same record.
std::optional<QString> maybe(const char *text)
{
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// The last three arguments have the same type, so the compiler can't notice when they are swapped:
// the order is root, credential, app folder. A middle one is skipped with nullptr, as in a root of
// Notes, no credential and an app folder of Acme. Whatever is left out stays absent, not empty.
ProviderConfiguration place(ProviderKind kind, std::optional<sync::ProviderAccount> account = std::nullopt,
                            const char *root = nullptr, const char *credential = nullptr,
                            const char *appFolder = nullptr)
{
    ProviderConfiguration configuration;
    configuration.kind = kind;
    configuration.account = std::move(account);
    configuration.storageRoot = maybe(root);
    configuration.credentialID = maybe(credential);
    configuration.appFolder = maybe(appFolder);
    return configuration;
}

// The record the table's files are variations of.
StorageSettings baseRecord()
{
    // The version isn't set here because a new record starts at 1, which
    // missingFileLoadsTheDefault checks. This value and the text in baseFile describe the same
    // record and have to be changed together, or the rows that expect a successful load fail.
    StorageSettings settings;
    settings.primary =
        place(ProviderKind::dropbox, sync::ProviderAccount{QStringLiteral("Ann"), QStringLiteral("a1")},
              nullptr, "dropbox.1", "Acme");
    settings.configuredAt = marchFirst;
    return settings;
}

// The base file with one text replaced.
QByteArray baseFile(const QByteArray &from = {}, const QByteArray &to = {})
{
    // Spacing matters in this text: the table's rows cut pieces out of it by exact match,
    // including the blanks and commas between members.
    QByteArray text = R"({"configurationVersion": 1, "configuredAt": "2026-03-01T09:30:00Z",
        "primary": {"kind": "dropbox", "account": {"name": "Ann", "id": "a1"},
                    "credentialID": "dropbox.1", "appFolder": "Acme"}})";
    if (!from.isEmpty()) {
        // A piece that isn't found would leave the file unchanged, and a row that expects the base
        // record would then pass without testing anything. The assertion stops the run instead, in
        // builds that have assertions on.
        Q_ASSERT(text.contains(from));
        // This replaces every occurrence, so the piece must be long enough to name one place. The
        // word dropbox alone would also hit the credential dropbox.1, which is why the rows about
        // the kind replace the key along with its value.
        text.replace(from, to);
    }
    return text;
}

// PHASE is a mark that each row replaces with the phase it tests. The replacement is
// case-sensitive, so the key in small letters stays. As replace works in place and this text is
// constant, the rows work on a copy.
const QByteArray migrationFile =
    R"({"configurationVersion": 1, "configuredAt": "2026-03-01T09:30:00Z", "primary": {"kind": "local"},
        "migration": {"id": "m1", "from": {"kind": "local"}, "to": {"kind": "box", "storageRoot": "Notes"},
                      "phase": "PHASE", "startedAt": "2026-03-01T09:30:00Z", "itemsDone": 3, "itemsTotal": 7,
                      "failure": "The change of storage was interrupted."}})";

StorageSettings migrationRecord()
{
    StorageSettings settings;
    settings.configuredAt = marchFirst;
    // The place the data comes from isn't set, and neither is the primary place of the record:
    // both default to a local place with no other members, which is what the file spells out as a
    // kind of local.
    MigrationState state;
    state.id = QStringLiteral("m1");
    state.to = place(ProviderKind::box, std::nullopt, "Notes");
    state.phase = MigrationPhase::failed;
    state.startedAt = marchFirst;
    state.itemsDone = 3;
    state.itemsTotal = 7;
    state.failure = QStringLiteral("The change of storage was interrupted.");
    settings.migration = state;
    return settings;
}

// Every combination of a place's optional members.
QList<ProviderConfiguration> everyShapeOfPlace(ProviderKind kind)
{
    // Gives 3 accounts × 3 roots × 2 credentials × 2 app folders = 36 places, with the app folder
    // changing fastest and the account slowest. The tests that pair places by their position in
    // the list rely on that number being larger than their steps. Absent and empty are separate
    // shapes for the root and the app folder, and one account has no id.
    const std::optional<sync::ProviderAccount> accounts[] = {
        std::nullopt, sync::ProviderAccount{QStringLiteral("ann@example.com"), std::nullopt},
        sync::ProviderAccount{QStringLiteral("Zoë Ann"), QStringLiteral("4711")}};
    const char *roots[] = {nullptr, "", "Velmora/Notes"};
    const char *credentials[] = {nullptr, "box.0190a1b2"};
    const char *appFolders[] = {nullptr, ""};
    QList<ProviderConfiguration> places;
    for (const auto &account : accounts)
        for (const char *root : roots)
            for (const char *credential : credentials)
                for (const char *appFolder : appFolders)
                    places.append(place(kind, account, root, credential, appFolder));
    return places;
}

// Marks every text it is asked for, so a text that passes unmarked was never looked up.
class MarkingTranslator : public QTranslator {
public:
    // The result names the context as well as the text, for example <Storage:Apps>, so a text
    // looked up in the wrong context fails the comparison too. The disambiguation and the plural
    // count are ignored.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QStringLiteral("<%1:%2>").arg(QLatin1String(context), QString::fromUtf8(sourceText));
    }
    // A translator with no file loaded counts as empty, and installTranslator returns false for an
    // empty one. Without this override the check on installing it would fail.
    bool isEmpty() const override { return false; }
};

} // namespace

// Qt Test calls the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot of the same name without that ending. The translator is the only
// thing a test changes for the whole process, and that test takes it away again before kindTexts
// expects untranslated texts.
class StorageSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void loadsFiles_data()
    {
        // Each row holds the bytes of a file and what loading them must give: the status, the
        // message and the whole record. The column names have to match the names in the QFETCH
        // lines of loadsFiles.
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<StorageSettings>("record");
        // The status travels as an int, so the enum needs no metatype declaration of its own.
        const int loaded = StorageSettingsLoad::loaded;
        const int failed = StorageSettingsLoad::failed;
        // A failed load must hand back the default record, not the members it had read before it
        // hit the damage. The rows with the failed status all expect this value.
        const StorageSettings none;
        // Adding a row copies the record, so later changes don't reach the rows already made. They
        // do carry on into the following rows until baseRecord is assigned again, which is why
        // most groups begin with that line.
        StorageSettings record = baseRecord();

        QTest::newRow("base") << baseFile() << loaded << QString() << record;
        // A higher version has a message of its own, so the user isn't told that a file from a
        // later release is damaged. Nothing of the record is taken over, although the rest of this
        // file could be read.
        QTest::newRow("version 2") << baseFile(R"("configurationVersion": 1)", R"("configurationVersion": 2)")
                                   << failed << newer << none;
        // Only versions above 1 are refused as newer. Zero and negative ones load and are kept as
        // they are, not raised to 1.
        record.configurationVersion = 0;
        QTest::newRow("version 0") << baseFile(R"("configurationVersion": 1)", R"("configurationVersion": 0)")
                                   << loaded << QString() << record;
        record.configurationVersion = -3;
        QTest::newRow("version -3") << baseFile(R"("configurationVersion": 1)",
                                                R"("configurationVersion": -3)")
                                    << loaded << QString() << record;
        // What counts is the value, not how it is written: 1.0 is the whole number 1 and loads. In
        // the next row 1.5 is above 1 but isn't whole, so it is reported as damaged and not as
        // newer.
        QTest::newRow("version 1.0") << baseFile(R"("configurationVersion": 1)",
                                                 R"("configurationVersion": 1.0)")
                                     << loaded << QString() << baseRecord();
        QTest::newRow("version 1.5") << baseFile(R"("configurationVersion": 1)",
                                                 R"("configurationVersion": 1.5)")
                                     << failed << damaged << none;
        QTest::newRow("version text")
            << baseFile(R"("configurationVersion": 1)", R"("configurationVersion": "1")") << failed << damaged
            << none;
        // Beyond what the record holds: not a version it can keep.
        QTest::newRow("version 3e9") << baseFile(R"("configurationVersion": 1)",
                                                 R"("configurationVersion": 3e9)")
                                     << failed << damaged << none;
        // The version and the time are both required. Removing the comma along with the member
        // keeps the text valid JSON, so the row tests the missing member and not the parser.
        QTest::newRow("no version") << baseFile(R"("configurationVersion": 1,)", "") << failed << damaged
                                    << none;
        QTest::newRow("no configuredAt")
            << baseFile(R"("configuredAt": "2026-03-01T09:30:00Z",)", "") << failed << damaged << none;
        QTest::newRow("configuredAt a number")
            << baseFile(R"("2026-03-01T09:30:00Z")", "1772357400") << failed << damaged << none;
        // The text has the right shape but names no real date, so checking the pattern alone
        // wouldn't be enough.
        QTest::newRow("configuredAt 13th month")
            << baseFile(R"("2026-03-01T09:30:00Z")", R"("2026-13-01T09:30:00Z")") << failed << damaged
            << none;
        record = baseRecord();
        // 09:30:00.750 at an offset of +01:00 is 08:30:00.750 in UTC, one hour before the base
        // time. The fraction is dropped, which leaves 1772357400 - 3600 = 1772353800.
        record.configuredAt = marchFirst - 3600;
        QTest::newRow("configuredAt with fraction and offset")
            << baseFile(R"("2026-03-01T09:30:00Z")", R"("2026-03-01T09:30:00.750+01:00")") << loaded
            << QString() << record;
        QTest::newRow("no primary")
            << QByteArray(R"({"configurationVersion": 1, "configuredAt": "2026-03-01T09:30:00Z"})") << failed
            << damaged << none;

        // For an optional place null means the same as leaving it out. An empty object doesn't: it
        // is a place without a kind, and a damaged part makes the whole file damaged, as the next
        // row shows.
        QTest::newRow("secondary null")
            << baseFile(R"("configurationVersion": 1)", R"("configurationVersion": 1, "secondary": null)")
            << loaded << QString() << baseRecord();
        QTest::newRow("secondary {}")
            << baseFile(R"("configurationVersion": 1)", R"("configurationVersion": 1, "secondary": {})")
            << failed << damaged << none;
        record = baseRecord();
        record.secondary = place(ProviderKind::folder, std::nullopt, "/srv/copy");
        QTest::newRow("secondary folder")
            << baseFile(
                   R"("configurationVersion": 1)",
                   R"("configurationVersion": 1, "secondary": {"kind": "folder", "storageRoot": "/srv/copy"})")
            << loaded << QString() << record;
        QTest::newRow("migration null")
            << baseFile(R"("configurationVersion": 1)", R"("configurationVersion": 1, "migration": null)")
            << loaded << QString() << baseRecord();

        // An account may be null, but if there is one it must be an object with a name that is
        // text. The three rows after this one break that rule in one way each.
        record = baseRecord();
        record.primary.account.reset();
        QTest::newRow("account null")
            << baseFile(R"({"name": "Ann", "id": "a1"})", "null") << loaded << QString() << record;
        QTest::newRow("account without name")
            << baseFile(R"("name": "Ann", )", "") << failed << damaged << none;
        QTest::newRow("account a string")
            << baseFile(R"({"name": "Ann", "id": "a1"})", R"("Ann")") << failed << damaged << none;
        QTest::newRow("account name a number")
            << baseFile(R"("name": "Ann")", R"("name": 7)") << failed << damaged << none;
        // The id is treated more gently than the name: a value of the wrong type is dropped and
        // the file still loads. The number 41 isn't turned into the text 41 either, so the
        // expected account has no id.
        record = baseRecord();
        record.primary.account->accountId.reset();
        QTest::newRow("account id a number")
            << baseFile(R"("id": "a1")", R"("id": 41)") << loaded << QString() << record;

        // The optional texts of a place follow the same rule as the account's id: a wrong type
        // counts as absent. The expected record is therefore the plain base record, with no root.
        QTest::newRow("storageRoot a number")
            << baseFile(R"("appFolder": "Acme")", R"("appFolder": "Acme", "storageRoot": 5)") << loaded
            << QString() << baseRecord();
        record = baseRecord();
        // Assigning an empty QString gives the optional a value, so this is a root that is present
        // and empty. Using reset here would describe a different record.
        record.primary.storageRoot = QString();
        QTest::newRow("storageRoot empty")
            << baseFile(R"("appFolder": "Acme")", R"("appFolder": "Acme", "storageRoot": "")") << loaded
            << QString() << record;
        record = baseRecord();
        record.primary.appFolder.reset();
        record.primary.credentialID.reset();
        QTest::newRow("credential and app folder not texts")
            << baseFile(R"("credentialID": "dropbox.1", "appFolder": "Acme")",
                        R"("credentialID": null, "appFolder": [])")
            << loaded << QString() << record;

        // Kinds are matched with exact case and an unknown kind isn't replaced by a default.
        // Reading it as local would quietly change where the data is kept.
        QTest::newRow("kind Dropbox")
            << baseFile(R"("kind": "dropbox")", R"("kind": "Dropbox")") << failed << damaged << none;
        QTest::newRow("kind unknown")
            << baseFile(R"("kind": "dropbox")", R"("kind": "gdrive")") << failed << damaged << none;
        QTest::newRow("kind a number")
            << baseFile(R"("kind": "dropbox")", R"("kind": 1)") << failed << damaged << none;
        QTest::newRow("phase failed") << QByteArray(migrationFile).replace("PHASE", "failed") << loaded
                                      << QString() << migrationRecord();
        QTest::newRow("phase Failed")
            << QByteArray(migrationFile).replace("PHASE", "Failed") << failed << damaged << none;
        // Both counts belong to every migration and must be whole numbers. Neither a missing count
        // nor 2.5 is rounded or taken as zero.
        QTest::newRow("migration without count")
            << QByteArray(migrationFile).replace("PHASE", "failed").replace(R"("itemsDone": 3,)", "")
            << failed << damaged << none;
        QTest::newRow("migration count 2.5") << QByteArray(migrationFile)
                                                    .replace("PHASE", "failed")
                                                    .replace(R"("itemsDone": 3)", R"("itemsDone": 2.5)")
                                             << failed << damaged << none;
        // Taking out the kind leaves a target with only a storage root. The damage sits two levels
        // down in an optional part and still fails the whole load.
        QTest::newRow("migration to damaged")
            << QByteArray(migrationFile).replace("PHASE", "failed").replace(R"({"kind": "box", )", "{")
            << failed << damaged << none;

        // Keys that aren't known don't make a file damaged, but the record has no room for them,
        // so a later save doesn't write them back.
        QTest::newRow("unknown keys dropped")
            << baseFile(R"("configurationVersion": 1)",
                        R"("configurationVersion": 1, "theme": {"dark": true}, "primary2": 4)")
            << loaded << QString() << baseRecord();
        QTest::newRow("not JSON") << QByteArray("{\"configurationVersion\": 1,") << failed << damaged << none;
        // An existing file without content is damaged, not missing. The difference matters to the
        // caller, because a missing file is the normal state before anything was saved.
        QTest::newRow("empty file") << QByteArray() << failed << damaged << none;
        QTest::newRow("an array") << QByteArray("[" + baseFile() + "]") << failed << damaged << none;
        QTest::newRow("two values") << QByteArray(baseFile() + baseFile()) << failed << damaged << none;
        // The top object is one level; fifteen more are still read, sixteen are refused.
        QTest::newRow("depth 16") << baseFile(R"("configurationVersion": 1)",
                                              "\"configurationVersion\": 1, \"deep\": " +
                                                  QByteArray(15, '[') + QByteArray(15, ']'))
                                  << loaded << QString() << baseRecord();
        QTest::newRow("depth 17") << baseFile(R"("configurationVersion": 1)",
                                              "\"configurationVersion\": 1, \"deep\": " +
                                                  QByteArray(16, '[') + QByteArray(16, ']'))
                                  << failed << damaged << none;
        // A file of exactly 1 MiB is read; one byte more is not parsed at all.
        const QByteArray padded =
            baseFile(R"("configurationVersion": 1)", R"("configurationVersion": 1, "pad": "")");
        // The text searched for is 9 characters long, so adding 8 to its position lands between
        // the two quotes of the empty value. The filler is 1048576 bytes less the size of the
        // text, which makes the file exactly 1 MiB with the letters inside a valid string.
        const QByteArray mebibyte = QByteArray(padded).insert(padded.indexOf(R"("pad": "")") + 8,
                                                              QByteArray(1024 * 1024 - padded.size(), 'x'));
        QTest::newRow("1 MiB") << mebibyte << loaded << QString() << baseRecord();
        // A blank after the last brace is valid JSON, so nothing but the size can be the reason
        // for refusing this file.
        QTest::newRow("1 MiB and 1 byte") << QByteArray(mebibyte + " ") << failed << damaged << none;
    }

    void loadsFiles()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(StorageSettings, record);
        // Every row gets a new folder, so a file from one row can't be read by the next.
        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        writeAll(location.file, file);
        const StorageSettingsLoad load = storage::loadStorageSettings(location);
        QCOMPARE(int(load.status), status);
        QCOMPARE(load.message, message);
        QVERIFY(load.settings == record);
        QCOMPARE(readAll(location.file), file); // loading never rewrites the file
    }

    // What loads is saved back as it was read: a version 0 stays 0, an empty root stays an empty
    // root, a time with an offset comes back in UTC without its fraction.
    void savesBackWhatLoaded()
    {
        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        // Three things are changed at once: the version, the time and an empty root. The first two
        // stand side by side in the base text, so one replacement covers both.
        writeAll(location.file,
                 baseFile(R"("configurationVersion": 1, "configuredAt": "2026-03-01T09:30:00Z")",
                          R"("configurationVersion": 0, "configuredAt": "2026-03-01T09:30:00.750+01:00")")
                     .replace(R"("appFolder": "Acme")", R"("appFolder": "Acme", "storageRoot": "")"));
        const StorageSettingsLoad load = storage::loadStorageSettings(location);
        QCOMPARE(load.status, StorageSettingsLoad::loaded);
        storage::saveStorageSettings(location, load.settings);
        // The saved file is read with Qt's JSON parser and not with loadStorageSettings. A value
        // changed the same way by saving and loading would otherwise go unnoticed.
        const QJsonObject saved = QJsonDocument::fromJson(readAll(location.file)).object();
        QCOMPARE(saved.value("configurationVersion"), QJsonValue(0));
        QCOMPARE(saved.value("configuredAt"), QJsonValue("2026-03-01T08:30:00Z"));
        QCOMPARE(saved.value("primary").toObject().value("storageRoot"), QJsonValue(""));
    }

    // No file isn't an error: the status is its own, there is no message, and the caller gets a
    // usable record for a local place with a time of 0. The last check makes sure that loading
    // doesn't create the file.
    void missingFileLoadsTheDefault()
    {
        QTemporaryDir dir;
        const StorageSettingsLoad load =
            storage::loadStorageSettings(storage::storageSettingsPath(dir.path()));
        QCOMPARE(load.status, StorageSettingsLoad::missing);
        QVERIFY(load.message.isEmpty());
        QCOMPARE(load.settings.configurationVersion, 1);
        QVERIFY(load.settings.primary == ProviderConfiguration());
        QCOMPARE(load.settings.primary.kind, ProviderKind::local);
        QVERIFY(!load.settings.secondary && !load.settings.migration);
        QCOMPARE(load.settings.configuredAt, 0);
        QVERIFY(entriesOf(dir.path()).isEmpty());
    }

    // Times with offsets, fractions and no zone at all (local time), against Python's reading.
    void readsTimesAsPythonDoes()
    {
        // The zone set for the run is 3:30 behind UTC, or 2:30 in summer time, so the March time
        // of 09:30 without a zone is 13:00 UTC and the July one 12:00. The November time falls
        // into the hour that the clocks repeat, and Python takes the first, summer time reading.
        // Two texts lie before 1970 and give negative seconds. They have no fraction, because int
        // in the script cuts towards zero.
        const QStringList texts = {
            QStringLiteral("2026-03-01T09:30:00Z"),      QStringLiteral("2026-03-01T09:30:00.750+01:00"),
            QStringLiteral("2026-03-01T09:30:00-05:30"), QStringLiteral("2026-03-01T09:30:00.5-00:00"),
            QStringLiteral("2026-03-01T09:30:00"),       QStringLiteral("2026-07-01T09:30:00.250"),
            QStringLiteral("2026-11-01T01:30:00"),       QStringLiteral("2026-03-01"),
            QStringLiteral("2000-02-29T23:59:59+14:00"), QStringLiteral("1969-12-31T23:59:59Z"),
            QStringLiteral("1901-12-13T20:45:52Z"),      QStringLiteral("9999-12-31T23:59:59Z"),
        };
        // The Python process inherits the TZ variable from this one, so both read local times
        // alike. The texts are joined without a final line break, which would reach the script as
        // one more, empty text.
        const velm::testing::PythonRun python = velm::testing::runPython(QStringLiteral(R"(
import sys
from datetime import datetime
for text in sys.stdin.read().split('\n'):
    print(int(datetime.fromisoformat(text).timestamp()))
)"),
                                                                         {}, texts.join('\n').toUtf8());
        QVERIFY2(python.ok, qPrintable(python.error));
        // Each print ends with a line break. Trimming the last one keeps split from adding an
        // empty entry, which would upset the comparison of the sizes.
        const QList<QByteArray> expected = python.output.trimmed().split('\n');
        QCOMPARE(expected.size(), texts.size());
        for (int k = 0; k < texts.size(); ++k) {
            const auto settings =
                StorageSettings::fromJson(QJsonObject{{"configurationVersion", 1},
                                                      {"primary", QJsonObject{{"kind", "local"}}},
                                                      {"configuredAt", texts[k]}});
            QVERIFY2(settings, qPrintable(texts[k]));
            QCOMPARE(settings->configuredAt, expected[k].toLongLong());
        }
    }

    // A time whose UTC date falls outside the years that can be written back is not taken.
    void refusesTimesThatCantBeWrittenBack()
    {
        // Both are valid as written, but 00:30 at +01:00 on the first day of year 1 is 23:30 UTC
        // in year 0, and 23:30 at -01:00 on the last day of 9999 is 00:30 UTC in year 10000. The
        // record saves its times in UTC with a year of four digits, so it refuses them when
        // reading.
        for (const char *text : {"0001-01-01T00:30:00+01:00", "9999-12-31T23:30:00-01:00"}) {
            const auto settings =
                StorageSettings::fromJson(QJsonObject{{"configurationVersion", 1},
                                                      {"primary", QJsonObject{{"kind", "local"}}},
                                                      {"configuredAt", text}});
            QVERIFY2(!settings, text);
        }
    }

    // Takes 7 kinds × 36 shapes through JSON and back. The folder kind is included although
    // offeredProviderKinds leaves it out, since such a place can still stand in a file.
    void roundTripsEveryPlace()
    {
        for (ProviderKind kind :
             {ProviderKind::local, ProviderKind::dropbox, ProviderKind::oneDrive, ProviderKind::box,
              ProviderKind::iCloud, ProviderKind::orrindaleCloud, ProviderKind::folder}) {
            for (const ProviderConfiguration &configuration : everyShapeOfPlace(kind)) {
                const auto back = ProviderConfiguration::fromJson(configuration.toJson());
                QVERIFY(back);
                QVERIFY(*back == configuration);
            }
        }
    }

    // Each shape of the whole record, through toJson and fromJson and through a saved file.
    void roundTripsEveryRecord()
    {
        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        const QList<ProviderConfiguration> places = everyShapeOfPlace(ProviderKind::box);
        int shapes = 0;
        for (int p = 0; p < places.size(); ++p) {
            for (int secondary = 0; secondary < 2; ++secondary) {
                for (int migration = 0; migration < 3; ++migration) {
                    // The step of 7 makes the second place differ from the first, so members mixed
                    // up between the two would show.
                    StorageSettings settings = storage::makeStorageSettings(
                        places[p], secondary ? std::optional(places[(p + 7) % places.size()]) : std::nullopt);
                    if (migration) {
                        // The phase is made from a number, and 0 to 4 are the five phases that
                        // phaseNames checks. This constructor also gives the migration an id and
                        // the current time, which have to survive the round trip as well.
                        MigrationState state(places[(p + 3) % places.size()], places[p],
                                             MigrationPhase(p % 5));
                        state.itemsDone = p;
                        // Negative totals aren't sensible progress, but they show that the count
                        // is stored as it is and isn't limited on the way.
                        state.itemsTotal = -p;
                        // The value 1 is a migration without a failure and 2 one with a failure.
                        // For odd places that failure is present but empty, which must not come
                        // back as absent.
                        if (migration == 2)
                            state.failure =
                                p % 2 ? QString() : QStringLiteral("The change of storage was interrupted.");
                        settings.migration = state;
                    }
                    const auto back = StorageSettings::fromJson(settings.toJson());
                    QVERIFY(back);
                    QVERIFY(*back == settings);
                    // The same file is used for all shapes, so every save after the first replaces
                    // an existing one. Members of a longer record before it must not show through.
                    storage::saveStorageSettings(location, settings);
                    const StorageSettingsLoad load = storage::loadStorageSettings(location);
                    QCOMPARE(load.status, StorageSettingsLoad::loaded);
                    QVERIFY(load.settings == settings);
                    ++shapes;
                }
            }
        }
        // 36 places × 2 for the secondary × 3 for the migration. Without this check an empty list
        // of places would let the test pass with nothing compared.
        QCOMPARE(shapes, 216);
        QCOMPARE(entriesOf(dir.path()), QStringList{"storage.json"});
    }

    void makesNewRecords()
    {
        // The clock is read before and after, and the new times must lie between the two readings.
        // Comparing with one reading would fail whenever a second ended in between.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const ProviderConfiguration box = place(ProviderKind::box, std::nullopt, "Notes");
        const StorageSettings settings = storage::makeStorageSettings(box);
        const MigrationState first(ProviderConfiguration(), box, MigrationPhase::copying);
        // Made from the same arguments as the one before, so only a fresh id for each migration
        // can make the two differ.
        const MigrationState second(ProviderConfiguration(), box, MigrationPhase::copying);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(settings.configurationVersion, 1);
        QVERIFY(settings.primary == box);
        QVERIFY(!settings.secondary && !settings.migration);
        QVERIFY(settings.configuredAt >= before && settings.configuredAt <= after);
        QVERIFY(first.startedAt >= before && first.startedAt <= after);
        QCOMPARE(first.phase, MigrationPhase::copying);
        QCOMPARE(first.itemsDone, 0);
        QCOMPARE(first.itemsTotal, 0);
        QVERIFY(!first.failure);
        QCOMPARE(first.id.size(), 36);
        QVERIFY(first.id != second.id);
    }

    // Every saved file is Python's canonical indented form of itself, with its times in UTC
    // without a fraction; the times are the record's seconds.
    void savedFilesAreCanonical()
    {
        QTemporaryDir dir;
        QStringList paths;
        QList<qint64> times;
        const QList<ProviderConfiguration> places = everyShapeOfPlace(ProviderKind::oneDrive);
        for (int k = 0; k < places.size(); ++k) {
            StorageSettings settings =
                storage::makeStorageSettings(places[k], places[(k + 5) % places.size()]);
            // Spreads the times from the start of 1969 to early 1989; the first two are before
            // 1970 and so negative. The product is worked out in int before it is widened: at 35
            // it is 638056615, which fits, but a much larger factor or many more places would
            // overflow.
            settings.configuredAt = k * 86399 * 211 - 3600 * 24 * 365;
            // These are the characters on which JSON writers differ. Python escapes the quote, the
            // backslash, the tab and the control character, and with ensure_ascii off leaves the
            // rest alone, including the slash, the line separator and the character outside the
            // 16-bit range. The saved file has to make the same choices.
            settings.primary.account = sync::ProviderAccount{
                QStringLiteral("Zoë \"Q\" \\ \t \u0001 \u007f \u00a0 \u2028 \U0001F600 </script>"),
                QStringLiteral("ü")};
            if (k % 3 == 0) {
                MigrationState state(places[k], places[(k + 1) % places.size()], MigrationPhase(k % 5));
                state.startedAt = settings.configuredAt + 59;
                // The largest value a 32-bit int holds must be written with all its digits, not in
                // exponent form.
                state.itemsTotal = 2147483647;
                state.failure = QStringLiteral("Nothing was switched.\nTry again.");
                settings.migration = state;
            }
            // The files all have the same name, so each gets a folder of its own and they can be
            // checked by one Python run. The folder doesn't exist yet; the save creates it.
            const QString folder = dir.filePath(QString::number(k));
            const auto location = storage::storageSettingsPath(folder);
            storage::saveStorageSettings(location, settings);
            paths.append(location.file);
            // The order has to follow the script's output: for each file the record's time first,
            // then the migration's if there is one. The lists are compared by position.
            times.append(settings.configuredAt);
            if (settings.migration)
                times.append(settings.migration->startedAt);
        }
        // The script opens the files with newline set to an empty text, so line endings reach it
        // unchanged and a carriage return would be noticed. The comparison covers the whole text:
        // two blanks of indent, a blank on both sides of the colon, sorted keys and no line break
        // at the end.
        const velm::testing::PythonRun python = velm::testing::runPython(QStringLiteral(R"(
import json, sys
from datetime import datetime, timedelta
for path in sys.argv[1:]:
    data = open(path, encoding='utf-8', newline='').read()
    value = json.loads(data)
    canonical = json.dumps(value, indent=2, separators=(',', ' : '), sort_keys=True, ensure_ascii=False)
    assert data == canonical, (path, data, canonical)
    found = [value['configuredAt']] + ([value['migration']['startedAt']] if 'migration' in value else [])
    for text in found:
        assert text.endswith('Z') and '.' not in text, text
        moment = datetime.fromisoformat(text)
        assert moment.utcoffset() == timedelta(0), text
        print(int(moment.timestamp()))
)"),
                                                                         paths);
        QVERIFY2(python.ok, qPrintable(python.error));
        const QList<QByteArray> seconds = python.output.trimmed().split('\n');
        QCOMPARE(seconds.size(), times.size());
        for (int k = 0; k < times.size(); ++k)
            QCOMPARE(seconds[k].toLongLong(), times[k]);
    }

    void samePlaceComparesLessThanEquality()
    {
        StorageSettings settings;
        settings.primary =
            place(ProviderKind::box, sync::ProviderAccount{QStringLiteral("Ann"), QStringLiteral("7")});
        // Equality tells an absent root from an empty one, but isPrimary takes both for the same
        // place. Each of the cases below starts from the primary and changes only what it is
        // about.
        ProviderConfiguration emptyRoot = settings.primary;
        emptyRoot.storageRoot = QString();
        QVERIFY(!(emptyRoot == settings.primary));
        QVERIFY(settings.isPrimary(emptyRoot));

        // The label is only what is shown for the account; the id decides whether it is the same
        // one.
        ProviderConfiguration relabelled = settings.primary;
        relabelled.account->label = QStringLiteral("ann@example.com");
        QVERIFY(!(relabelled == settings.primary));
        QVERIFY(settings.isPrimary(relabelled));

        ProviderConfiguration other = settings.primary;
        other.credentialID = QStringLiteral("box.2");
        other.appFolder = QStringLiteral("Acme");
        QVERIFY(settings.isPrimary(other)); // tokens and app folder don't make another place

        ProviderConfiguration changed = settings.primary;
        changed.account->accountId = QStringLiteral("8");
        QVERIFY(!settings.isPrimary(changed));
        changed.account->accountId.reset();
        QVERIFY(!settings.isPrimary(changed)); // an id against none
        changed.account.reset();
        QVERIFY(!settings.isPrimary(changed));
        changed = settings.primary;
        changed.storageRoot = QStringLiteral("velmora");
        QVERIFY(!settings.isPrimary(changed)); // roots compare with exact case
        // The root goes back to empty, which counts the same as none, so the kind is the only
        // difference left for the next check.
        changed.storageRoot = QString();
        changed.kind = ProviderKind::dropbox;
        QVERIFY(!settings.isPrimary(changed));

        // No account and an account without an id are both without an id.
        settings.primary.account = sync::ProviderAccount{QStringLiteral("Ann"), std::nullopt};
        changed = settings.primary;
        changed.account.reset();
        QVERIFY(settings.isPrimary(changed));
    }

    void dataFolderIsAFile()
    {
        QTemporaryDir dir;
        // A plain file stands where a folder is needed, so the path below it can't be created,
        // whatever rights the user running the test has.
        writeAll(dir.filePath("data"), "not a folder");
        const auto location = storage::storageSettingsPath(dir.filePath(QStringLiteral("data/deeper")));
        // Saving reports failure by throwing, and the text tells which step failed: here creating
        // the folder, in folderWhereTheFileGoes writing the file. If nothing is thrown, QFAIL ends
        // the test.
        try {
            storage::saveStorageSettings(location, storage::makeStorageSettings(ProviderConfiguration()));
            QFAIL("the save went through");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("storage settings folder"));
        }
        QCOMPARE(readAll(dir.filePath("data")), QByteArray("not a folder"));
    }

    void makesMissingDataFolders()
    {
        QTemporaryDir dir;
        // Three levels are missing, so creating only the last one wouldn't do. The save makes
        // them; callers needn't prepare the data folder.
        const auto location = storage::storageSettingsPath(dir.filePath(QStringLiteral("a/b/c")));
        const StorageSettings settings =
            storage::makeStorageSettings(place(ProviderKind::folder, std::nullopt, "/srv"));
        storage::saveStorageSettings(location, settings);
        QVERIFY(storage::loadStorageSettings(location).settings == settings);
    }

    // A folder where the file goes: the save fails and leaves it, and loading can't read it.
    void folderWhereTheFileGoes()
    {
        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("storage.json")));
        // With a file inside, the folder can't be removed as an empty one to make room for the
        // settings. Reading the file afterwards proves that the failed save left it alone.
        writeAll(location.file + QStringLiteral("/kept"), "kept");
        try {
            storage::saveStorageSettings(location, storage::makeStorageSettings(ProviderConfiguration()));
            QFAIL("the save went through");
        } catch (const std::runtime_error &error) {
            QCOMPARE(QByteArray(error.what()), QByteArray("storage settings"));
        }
        QCOMPARE(readAll(location.file + QStringLiteral("/kept")), QByteArray("kept"));
        QCOMPARE(entriesOf(dir.path()), QStringList{"storage.json"}); // no temporary file left behind
        const StorageSettingsLoad load = storage::loadStorageSettings(location);
        // Something is there, so this isn't the missing status, which would let a caller go on as
        // if nothing had ever been saved. The message is the one for a file that can't be read,
        // not for a damaged one.
        QCOMPARE(load.status, StorageSettingsLoad::failed);
        QCOMPARE(load.message, unreadable);
        QVERIFY(load.settings == StorageSettings());
    }

    void startingOverTwiceKeepsOnlyTheLatest()
    {
        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        storage::keepPreviousStorageSettings(location); // nothing to keep yet
        QVERIFY(entriesOf(dir.path()).isEmpty());

        // The two records differ in their root, so the bytes of the kept copy tell which of them
        // it came from.
        const StorageSettings first =
            storage::makeStorageSettings(place(ProviderKind::box, std::nullopt, "First"));
        const StorageSettings second =
            storage::makeStorageSettings(place(ProviderKind::box, std::nullopt, "Second"));
        storage::saveStorageSettings(location, first);
        storage::keepPreviousStorageSettings(location);
        // The file is moved, not copied: only the previous one remains, and the next load finds no
        // settings.
        QCOMPARE(entriesOf(dir.path()), QStringList{"storage.previous.json"});
        QCOMPARE(storage::loadStorageSettings(location).status, StorageSettingsLoad::missing);
        storage::saveStorageSettings(location, second);
        // Read before the move, since afterwards there is nothing at this path. The second move
        // has to replace the older copy, not fail because the name is taken or keep both.
        const QByteArray secondText = readAll(location.file);
        storage::keepPreviousStorageSettings(location);
        QCOMPARE(entriesOf(dir.path()), QStringList{"storage.previous.json"});
        QCOMPARE(readAll(dir.filePath(QStringLiteral("storage.previous.json"))), secondText);
        storage::keepPreviousStorageSettings(location); // the previous copy stays when there is no file
        QCOMPARE(readAll(dir.filePath(QStringLiteral("storage.previous.json"))), secondText);
    }

    void phaseNames()
    {
        // The position in this list is the number of the phase. The names are what the file
        // stores, so renaming one would make existing files with that phase count as damaged.
        const QStringList names = {"pulling", "copying", "verifying", "committing", "failed"};
        for (int k = 0; k < names.size(); ++k) {
            QCOMPARE(storage::migrationPhaseText(MigrationPhase(k)), names[k]);
            QCOMPARE(storage::migrationPhaseFromText(names[k]), std::optional(MigrationPhase(k)));
        }
        QVERIFY(storage::migrationPhaseText(MigrationPhase(5)).isEmpty());
        QVERIFY(storage::migrationPhaseText(MigrationPhase(-1)).isEmpty());
        // No blanks are trimmed and no case is folded, and an unknown name gives no value instead
        // of a default phase.
        for (const char *text : {"Pulling", "COPYING", "", " failed", "done"})
            QVERIFY2(!storage::migrationPhaseFromText(QString::fromLatin1(text)), text);
    }

    void offeredKinds()
    {
        // The comparison includes the order. The folder kind is missing on purpose here: it has a
        // name and a description and loads from a file, but it isn't among the kinds offered.
        QCOMPARE(
            storage::offeredProviderKinds(),
            (QList<ProviderKind>{ProviderKind::local, ProviderKind::dropbox, ProviderKind::oneDrive,
                                 ProviderKind::box, ProviderKind::iCloud, ProviderKind::orrindaleCloud}));
    }

    void locationTexts_data()
    {
        QTest::addColumn<ProviderConfiguration>("configuration");
        QTest::addColumn<QString>("text");
        // Dropbox and OneDrive places are shown under Apps, followed by the app folder and the
        // root. An empty root adds nothing, not even a separator, and where the app folder is
        // absent a fixed name takes its place.
        QTest::newRow("dropbox Acme, empty root")
            << place(ProviderKind::dropbox, std::nullopt, "", nullptr, "Acme") << QString("Apps › Acme");
        QTest::newRow("dropbox Acme, root")
            << place(ProviderKind::dropbox, std::nullopt, "Notes", nullptr, "Acme")
            << QString("Apps › Acme › Notes");
        QTest::newRow("onedrive, no app folder")
            << place(ProviderKind::oneDrive, std::nullopt, "Notes") << QString("Apps › Velmora › Notes");
        // A Box place shows its root alone, with a fixed name if that is absent or empty. The app
        // folder given in a later row must not appear.
        QTest::newRow("box, no root") << place(ProviderKind::box) << QString("Velmora");
        QTest::newRow("box, empty root") << place(ProviderKind::box, std::nullopt, "") << QString("Velmora");
        QTest::newRow("box, root") << place(ProviderKind::box, std::nullopt, "Work/Notes", nullptr, "Acme")
                                   << QString("Work/Notes");
        // The text for iCloud is fixed: the root and the app folder are given here to show that
        // neither changes it.
        QTest::newRow("iCloud") << place(ProviderKind::iCloud, std::nullopt, "Notes", nullptr, "Acme")
                                << QString("Velmora (private to your Apple Account)");
    }

    void locationTexts()
    {
        QFETCH(ProviderConfiguration, configuration);
        QFETCH(QString, text);
        QCOMPARE(configuration.locationText(), text);
    }

    // Under a translator every text is looked up in the "Storage" context, except the names of
    // services, which stay as they are in every language.
    void translatesAllButTheFixedNames()
    {
        MarkingTranslator translator;
        QVERIFY(QCoreApplication::installTranslator(&translator));
        const auto marked = [](const QString &text) { return QStringLiteral("<Storage:%1>").arg(text); };
        QCOMPARE(storage::providerDisplayName(ProviderKind::local), marked("Local"));
        QCOMPARE(storage::providerDisplayName(ProviderKind::folder), marked("Folder"));
        QCOMPARE(storage::providerDisplayName(ProviderKind::dropbox), QString("Dropbox"));
        QCOMPARE(storage::providerDisplayName(ProviderKind::oneDrive), QString("Microsoft OneDrive"));
        QCOMPARE(storage::providerDisplayName(ProviderKind::box), QString("Box"));
        QCOMPARE(storage::providerDisplayName(ProviderKind::iCloud), QString("iCloud"));
        QCOMPARE(storage::providerDisplayName(ProviderKind::orrindaleCloud), QString("Orrindale Cloud"));
        QCOMPARE(storage::providerDescription(ProviderKind::box),
                 marked("Store and synchronize your Velmora data using Box."));
        QCOMPARE(storage::providerDescription(ProviderKind::orrindaleCloud),
                 marked("Secure Velmora synchronization hosted by orrindale.com."));
        // Only the word Apps is translated. The separator and the folder names are put in
        // afterwards, as folder names have to match what the user sees at the service.
        QCOMPARE(place(ProviderKind::dropbox, std::nullopt, "", nullptr, "Acme").locationText(),
                 marked("Apps") + " › Acme");
        QCOMPARE(place(ProviderKind::box).locationText(), QString("Velmora"));
        QCOMPARE(place(ProviderKind::iCloud).locationText(),
                 marked("Velmora (private to your Apple Account)"));

        QTemporaryDir dir;
        const auto location = storage::storageSettingsPath(dir.path());
        // An empty object is valid JSON without a version, so it takes the path for damaged files.
        // The message is looked up while loading, so the translator must be installed by then.
        writeAll(location.file, "{}");
        QCOMPARE(storage::loadStorageSettings(location).message, marked(damaged));
        // Later tests expect the untranslated texts. If a check above fails and returns early, the
        // translator's destructor removes it as well.
        QCoreApplication::removeTranslator(&translator);
    }

    void kindTexts()
    {
        QCOMPARE(storage::providerDisplayName(ProviderKind::local), QString("Local"));
        QCOMPARE(
            storage::providerDescription(ProviderKind::local),
            QString("Store Velmora only on this device. No account or internet connection is required."));
        QCOMPARE(storage::providerDescription(ProviderKind::dropbox),
                 QString("Store and synchronize your Velmora data using Dropbox."));
        QCOMPARE(storage::providerDescription(ProviderKind::oneDrive),
                 QString("Store and synchronize your Velmora data using Microsoft OneDrive."));
        QCOMPARE(storage::providerDescription(ProviderKind::iCloud),
                 QString("Synchronize Velmora through iCloud."));
        QCOMPARE(storage::providerDescription(ProviderKind::folder),
                 QString("Keep a copy of your Velmora data in a folder."));
        // Numbers outside the known kinds give an empty text, so a caller can show nothing instead
        // of a wrong name.
        QVERIFY(storage::providerDisplayName(ProviderKind(7)).isEmpty());
        QVERIFY(storage::providerDescription(ProviderKind(-1)).isEmpty());
    }
};

// The order in here matters. The zone is set first, because Qt and the C library may remember it
// once a time has been converted. The application object comes before the tests, as installing a
// translator needs it.
static int storagesettingsMain(int argc, char **argv)
{
    // Texts without a zone are local time: the test fixes the zone for itself and for Python.
    qputenv("TZ", localZone);
    // Makes the C library read the changed variable now, in this process. The Python processes
    // started later simply inherit it.
    tzset();
    QCoreApplication app(argc, argv);
    StorageSettingsTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(storagesettingsMain)

#include "tst_storagesettings.moc"

} // namespace tst_storagesettings
