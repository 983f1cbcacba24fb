// The rules of synced settings: keys, values and scopes, the winner of two entries (checked against
// Python's JSON bytes), merging and capping, the JSON form of entries, and the repository's
// "settings.json" as read from other devices and as written (checked against Python's json).

#include "document/json.h"
#include "storage/settingentries.h"
#include "storage/settingsfile.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace tst_settingentries {

using namespace velm;
using storage::SettingEntry;
using storage::SettingsMap;

namespace {

// Checks the settings functions from the smallest rule to the whole file, in Qt Test slots whose
// rows come from the matching _data slot. An entry is a value with the time of its change, and a
// SettingsMap holds entries sorted by key, an order that capping, key lists and the written file
// show. Merging rests on entryWins, which must pick the same entry on each device, so its
// tie-break is compared with Python. The file tests then combine the rules: reading and writing
// both drop keys whose scope isn't 0. fileWith wraps members in braces to build such files.
QByteArray fileWith(const QByteArray &top)
{
    return "{" + top + "}";
}

} // namespace

class TestSettingEntries : public QObject {
    Q_OBJECT

private slots:
    void keys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letter") << "a" << true;
        QTest::newRow("dotted") << "calendar.events" << true;
        QTest::newRow("all kinds") << "A9-._z" << true;
        // The limit of 64 characters is inclusive. A key starts with an ASCII letter and goes on
        // with ASCII letters, digits, dots, hyphens and underscores.
        QTest::newRow("64") << QString(64, u'k') << true;
        QTest::newRow("65") << QString(65, u'k') << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("digit first") << "9lives" << false;
        QTest::newRow("dot first") << ".hidden" << false;
        QTest::newRow("space") << "text size" << false;
        QTest::newRow("slash") << "a/b" << false;
        // QChar::isLetter accepts é, so a check built on it would let this key through.
        QTest::newRow("non-ASCII letter") << QStringLiteral("caf\u00e9") << false;
    }

    void keys()
    {
        QFETCH(QString, key);
        QFETCH(bool, valid);
        QCOMPARE(storage::isValidSettingKey(key), valid);
    }

    void syncedValues_data()
    {
        // The id is the setting's position in syncedSettingIds, the same number that
        // syncedSettingKeys takes.
        QTest::addColumn<int>("id");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("appearance dark") << 0 << QJsonValue("dark") << true;
        QTest::newRow("appearance greenScreen") << 0 << QJsonValue("greenScreen") << true;
        // Choices are compared exactly, case included, so a value from another device isn't
        // corrected but refused.
        QTest::newRow("appearance case") << 0 << QJsonValue("Dark") << false;
        QTest::newRow("textSize 13") << 1 << QJsonValue(13) << true;
        // Text size takes fractions, unlike lockAfter below, and its upper bound is tight enough
        // to refuse 24.01. A number given as text isn't converted.
        QTest::newRow("textSize 15.5") << 1 << QJsonValue(15.5) << true;
        QTest::newRow("textSize 24.01") << 1 << QJsonValue(24.01) << false;
        QTest::newRow("textSize text") << 1 << QJsonValue("15") << false;
        // The two limits near 1440 differ: lockAfter accepts 1440 itself, while the reminder stops
        // at 1439. Sharing one range check between them would break one of these rows.
        QTest::newRow("lockAfter 1440") << 2 << QJsonValue(1440) << true;
        QTest::newRow("lockAfter 1441") << 2 << QJsonValue(1441) << false;
        QTest::newRow("lockAfter fraction") << 2 << QJsonValue(10.5) << false;
        QTest::newRow("lockAfter -1") << 2 << QJsonValue(-1) << false;
        QTest::newRow("noteSort title") << 3 << QJsonValue("title") << true;
        QTest::newRow("noteSort name") << 3 << QJsonValue("name") << false;
        QTest::newRow("sortAscending") << 4 << QJsonValue(true) << true;
        // 1 isn't taken for true; a switch needs a real JSON boolean.
        QTest::newRow("vimMode number") << 5 << QJsonValue(1) << false;
        QTest::newRow("pastedTodoLists") << 9 << QJsonValue("keepAsText") << true;
        QTest::newRow("reminder 1439") << 11 << QJsonValue(1439) << true;
        QTest::newRow("reminder 1440") << 11 << QJsonValue(1440) << false;
        QTest::newRow("paper notes") << 15 << QJsonValue(false) << true;
        // Ids just outside 0 to 15 are refused like a wrong value, so callers may pass an id
        // without checking its range first.
        QTest::newRow("id 16") << 16 << QJsonValue(true) << false;
        QTest::newRow("id -1") << -1 << QJsonValue(true) << false;
    }

    void syncedValues()
    {
        QFETCH(int, id);
        QFETCH(QJsonValue, value);
        QFETCH(bool, accepted);
        QCOMPARE(storage::isValidSyncedValue(id, value), accepted);
    }

    void syncedIdsAndKeys()
    {
        const QList<int> ids = storage::syncedSettingIds();
        QCOMPARE(ids.size(), 16);
        // Ids are dense and in order, and each key leads back to its id. An id inserted in the
        // middle would shift the later ones and also break the numbers used in the rows of
        // syncedValues.
        for (int k = 0; k < ids.size(); ++k) {
            QCOMPARE(ids[k], k);
            QCOMPARE(storage::syncedSettingId(storage::syncedSettingKeys(k)), std::optional<int>(k));
        }
        QCOMPARE(storage::syncedSettingKeys(0), QStringLiteral("appearance"));
        QCOMPARE(storage::syncedSettingKeys(15), QStringLiteral("labs.paperNotesV065"));
        // Past the last id the key is empty rather than an error, and an unknown key has no id.
        // The lookup is case-sensitive.
        QVERIFY(storage::syncedSettingKeys(16).isEmpty());
        QCOMPARE(storage::syncedSettingId(QStringLiteral("Appearance")), std::nullopt);
    }

    void scopes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("scope");
        // Scope 0 is what goes into the shared file; 1 and 2 are kept out of it, as the row on
        // filtered scopes in readFiles shows. A key that no rule knows gets 0, so a new setting is
        // shared unless a rule is added for it.
        QTest::newRow("preference") << "appearance" << 0;
        QTest::newRow("unknown") << "somethingNew" << 0;
        QTest::newRow("library") << "library" << 2;
        QTest::newRow("client id") << "storageBoxClientID" << 2;
        QTest::newRow("vault.") << "vault.pin.x" << 2;
        QTest::newRow("account.") << "account.settings" << 2;
        // A prefix rule inside labs.: keys that begin with labs.highRisk get 2, while other labs.
        // keys stay at 0.
        QTest::newRow("labs.highRisk") << "labs.highRiskSecurityModeV070" << 2;
        QTest::newRow("other labs") << "labs.paperNotesV065" << 0;
        // The dot belongs to the prefix, so vaultish isn't caught by the rule for vault., and
        // neither is a different case.
        QTest::newRow("vault without dot") << "vaultish" << 0;
        QTest::newRow("Vault. case") << "Vault.x" << 0;
        QTest::newRow("interface") << "interface" << 1;
        // This key is matched in full; another key under paper. stays at 0. tasks. and
        // teleprompter. are prefixes instead.
        QTest::newRow("paper.tools.v1") << "paper.tools.v1" << 1;
        QTest::newRow("paper other") << "paper.other" << 0;
        QTest::newRow("tasks.") << "tasks.view" << 1;
        QTest::newRow("teleprompter.") << "teleprompter.speed" << 1;
    }

    void scopes()
    {
        QFETCH(QString, key);
        QFETCH(int, scope);
        QCOMPARE(int(storage::settingScope(key)), scope);
    }

    void winners_data()
    {
        QTest::addColumn<QJsonValue>("a");
        QTest::addColumn<qint64>("aTime");
        QTest::addColumn<QJsonValue>("b");
        QTest::addColumn<qint64>("bTime");
        QTest::addColumn<bool>("aWins");
        // The later time decides whatever the values are. At equal times the greater JSON text
        // wins, so light beats dark from either side.
        QTest::newRow("later") << QJsonValue("dark") << qint64(2) << QJsonValue("light") << qint64(1) << true;
        QTest::newRow("older") << QJsonValue("light") << qint64(1) << QJsonValue("dark") << qint64(2) << false;
        QTest::newRow("tie light over dark") << QJsonValue("light") << qint64(5) << QJsonValue("dark") << qint64(5) << true;
        QTest::newRow("tie dark under light") << QJsonValue("dark") << qint64(5) << QJsonValue("light") << qint64(5) << false;
        // Winning is strict: an identical entry doesn't win, so it gives no reason to replace what
        // is there.
        QTest::newRow("same") << QJsonValue("dark") << qint64(5) << QJsonValue("dark") << qint64(5) << false;
        // Time 0 marks a seeded value. It loses to a change at time 1 although its text, zzz, is
        // the greater one.
        QTest::newRow("seeded loses") << QJsonValue("zzz") << qint64(0) << QJsonValue("a") << qint64(1) << false;
        // 12 is a prefix of 123, and the shorter text is the smaller.
        QTest::newRow("prefix smaller") << QJsonValue(12) << qint64(5) << QJsonValue(123) << qint64(5) << false;
        // In UTF-8 é starts with the byte C3, above the 7A of z. Compared as signed chars, C3
        // would be negative and the result would turn round.
        QTest::newRow("unsigned bytes") << QJsonValue(QStringLiteral("\u00e9")) << qint64(5) << QJsonValue("z")
                                        << qint64(5) << true;
    }

    void winners()
    {
        QFETCH(QJsonValue, a);
        QFETCH(qint64, aTime);
        QFETCH(QJsonValue, b);
        QFETCH(qint64, bTime);
        QFETCH(bool, aWins);
        QCOMPARE(storage::entryWins({a, aTime}, {b, bTime}), aWins);
    }

    // At equal times the winner is the greater JSON text, which any other implementation
    // computes the same way: Python's compact json.dumps compared as bytes.
    void tieBreakMatchesPython()
    {
        // The values cover what JSON writers may spell differently: quotes, backslashes, control
        // characters, text beyond ASCII and large whole numbers. The numbers also show that text
        // is compared, not size: 7 beats 12 because the character 7 is above 1, and -5 beats -40.
        const QJsonArray values{QStringLiteral("dark"), QStringLiteral("light"), QStringLiteral(""),
                                QStringLiteral("a\"b"), QStringLiteral("a\\b"), QStringLiteral("tab\there"),
                                QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\u65e5\u672c"),
                                QStringLiteral("\U0001F600"), QStringLiteral("\u007f"), QStringLiteral("\u0001"),
                                true, false, 0, 7, 12, 123, -5, -40, 1440, 1700000000000.0};
        const QByteArray input = QJsonDocument(values).toJson(QJsonDocument::Compact);
        // Prints one row per value with a 1 in each column whose value it beats.
        // ensure_ascii=False matters: with escapes é would start with a backslash and sort below
        // z. The diagonal is 0, in line with an entry not winning over its equal.
        const testing::PythonRun run = testing::runPython(QStringLiteral(
            "import json, sys\n"
            "vs = json.load(sys.stdin)\n"
            "bs = [json.dumps(v, separators=(',', ':'), ensure_ascii=False).encode() for v in vs]\n"
            "print('\\n'.join(''.join('1' if x > y else '0' for y in bs) for x in bs))\n"), {}, input);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QList<QByteArray> rows = run.output.trimmed().split('\n');
        // Checked before the rows are indexed, so short output is reported as a failed comparison.
        QCOMPARE(rows.size(), values.size());
        for (qsizetype i = 0; i < values.size(); ++i) {
            for (qsizetype j = 0; j < values.size(); ++j) {
                // The same time on both sides leaves the decision to the JSON text.
                const bool wins = storage::entryWins({values[i], 9}, {values[j], 9});
                QVERIFY2(wins == (rows[i].at(j) == '1'),
                         qPrintable(QStringLiteral("%1 against %2").arg(QString::fromUtf8(json::compact(values[i])),
                                                                         QString::fromUtf8(json::compact(values[j])))));
            }
        }
    }

    void mergeKeepsTheSameWinnerEitherWay()
    {
        const SettingsMap dark{{QStringLiteral("appearance"), {QJsonValue("dark"), 100}}};
        const SettingsMap light{{QStringLiteral("appearance"), {QJsonValue("light"), 100}}};
        // Two devices merge the same pair from opposite sides. If the result depended on the
        // argument order, each would keep its own value and they would never agree.
        QCOMPARE(storage::mergeSettings(dark, light).at(QStringLiteral("appearance")).value, QJsonValue("light"));
        QCOMPARE(storage::mergeSettings(light, dark).at(QStringLiteral("appearance")).value, QJsonValue("light"));

        // Three cases in one merge: textSize keeps the later local change, 200 against 150;
        // vimMode keeps a real change over a seeded one; noteSort is known to one side alone and
        // is taken over even with time 0.
        const SettingsMap local{{QStringLiteral("textSize"), {QJsonValue(18), 200}},
                                {QStringLiteral("vimMode"), {QJsonValue(true), 5}}};
        const SettingsMap incoming{{QStringLiteral("textSize"), {QJsonValue(14), 150}},
                                   {QStringLiteral("vimMode"), {QJsonValue(false), 0}},
                                   {QStringLiteral("noteSort"), {QJsonValue("title"), 0}}};
        const SettingsMap merged = storage::mergeSettings(local, incoming);
        QCOMPARE(merged.at(QStringLiteral("textSize")), (SettingEntry{QJsonValue(18), 200}));
        QCOMPARE(merged.at(QStringLiteral("vimMode")), (SettingEntry{QJsonValue(true), 5}));
        QCOMPARE(merged.at(QStringLiteral("noteSort")), (SettingEntry{QJsonValue("title"), 0}));
        // A seeded entry loses to any real change.
        const SettingsMap seeded{{QStringLiteral("vimMode"), {QJsonValue(true), 0}}};
        const SettingsMap real{{QStringLiteral("vimMode"), {QJsonValue(false), 1}}};
        QCOMPARE(storage::mergeSettings(seeded, real).at(QStringLiteral("vimMode")).value, QJsonValue(false));
    }

    void capKeepsPreferencesThenFirstOthers()
    {
        SettingsMap many;
        for (int id = 0; id < 16; ++id)
            many[storage::syncedSettingKeys(id)] = {QJsonValue(true), 1};
        // 16 preferences and 114 others make 130. The cap of 100 leaves room for 84 others, x000
        // to x083, so x084 is the first one dropped. The zero padding makes the key order match
        // the number order.
        for (int k = 0; k < 114; ++k)
            many[QStringLiteral("x%1").arg(k, 3, 10, QLatin1Char('0'))] = {QJsonValue(k), 1};
        QCOMPARE(many.size(), size_t(130));
        const SettingsMap capped = storage::capSettings(many);
        QCOMPARE(capped.size(), size_t(100));
        for (int id = 0; id < 16; ++id)
            QVERIFY(capped.count(storage::syncedSettingKeys(id)));
        QVERIFY(capped.count(QStringLiteral("x083")));
        QVERIFY(!capped.count(QStringLiteral("x084")));
        // Code-unit order: upper case before lower case.
        SettingsMap cased;
        // None of these 101 keys is a preference, so the order alone decides. Z (5A) sorts before
        // b (62), which pushes out b099; an order that ignored case would drop Z instead.
        for (int k = 0; k < 100; ++k)
            cased[QStringLiteral("b%1").arg(k, 3, 10, QLatin1Char('0'))] = {QJsonValue(k), 1};
        cased[QStringLiteral("Z")] = {QJsonValue(1), 1};
        const SettingsMap cut = storage::capSettings(cased);
        QVERIFY(cut.count(QStringLiteral("Z")));
        QVERIFY(!cut.count(QStringLiteral("b099")));
        // Below the cap the map comes back unchanged.
        const SettingsMap few{{QStringLiteral("a"), {QJsonValue(1), 1}}};
        QCOMPARE(storage::capSettings(few), few);
    }

    void changedKeys()
    {
        // One key per case: b is in the first map alone, a in the second alone, c differs in
        // value, d in time alone, and e is 1.0 against 1, which JSON numbers don't tell apart. All
        // but e are reported.
        const SettingsMap a{{QStringLiteral("b"), {QJsonValue(1), 1}},
                            {QStringLiteral("c"), {QJsonValue(1), 1}},
                            {QStringLiteral("d"), {QJsonValue(1), 1}},
                            {QStringLiteral("e"), {QJsonValue(1.0), 1}}};
        const SettingsMap b{{QStringLiteral("a"), {QJsonValue(1), 1}},
                            {QStringLiteral("c"), {QJsonValue(2), 1}},
                            {QStringLiteral("d"), {QJsonValue(1), 2}},
                            {QStringLiteral("e"), {QJsonValue(1), 1}}};
        // The result is one sorted list over both maps, not the removed keys followed by the added
        // ones.
        QCOMPARE(storage::changedSettingKeys(a, b), (QStringList{"a", "b", "c", "d"}));
        QVERIFY(storage::changedSettingKeys(a, a).isEmpty());
    }

    void readEntries_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain") << QByteArray(R"("textSize":{"value":15,"updated":3})") << true;
        // A null value is a value and is kept; an entry without the member is dropped.
        QTest::newRow("null value") << QByteArray(R"("textSize":{"value":null,"updated":3})") << true;
        QTest::newRow("no value") << QByteArray(R"("textSize":{"updated":3})") << false;
        // The time has to be a whole number of 0 or more. A fraction or text isn't rounded or
        // converted, since the time decides which entry wins.
        QTest::newRow("negative time") << QByteArray(R"("textSize":{"value":1,"updated":-1})") << false;
        QTest::newRow("fractional time") << QByteArray(R"("textSize":{"value":1,"updated":1.5})") << false;
        QTest::newRow("text time") << QByteArray(R"("textSize":{"value":1,"updated":"3"})") << false;
        QTest::newRow("no time") << QByteArray(R"("textSize":{"value":1})") << false;
        QTest::newRow("zero time") << QByteArray(R"("textSize":{"value":1,"updated":0})") << true;
        QTest::newRow("65-character key") << "\"" + QByteArray(65, 'k') + "\":{\"value\":1,\"updated\":3}" << false;
        QTest::newRow("digit key") << QByteArray(R"("1st":{"value":1,"updated":3})") << false;
        QTest::newRow("not an object") << QByteArray(R"("textSize":15)") << false;
        // The limit is on the value's JSON text, quotes included: 510 letters and two quotes are
        // 512 bytes, which is still accepted, and one letter more isn't.
        QTest::newRow("512 bytes") << "\"note\":{\"value\":\"" + QByteArray(510, 'v') + "\",\"updated\":3}" << true;
        QTest::newRow("513 bytes") << "\"note\":{\"value\":\"" + QByteArray(511, 'v') + "\",\"updated\":3}" << false;
    }

    void readEntries()
    {
        QFETCH(QByteArray, member);
        QFETCH(bool, kept);
        // The good entry after the tested one shows that a bad entry is dropped by itself and
        // doesn't end the reading. Hence the size is 2 or 1, not 0.
        const QByteArray text = "{" + member + R"(,"zzz":{"value":"other","updated":1}})";
        const SettingsMap read = storage::readSettingEntries(*json::parse(text, 16));
        QCOMPARE(read.size(), size_t(kept ? 2 : 1));
        QVERIFY(read.count(QStringLiteral("zzz")));
        // Anything but an object gives no entries rather than an error.
        QCOMPARE(storage::readSettingEntries(QJsonValue(QJsonArray{1})).size(), size_t(0));
    }

    void entriesRoundTrip()
    {
        // Covers what a careless round trip would lose: a null value, time 0 and a list as value.
        const SettingsMap entries{{QStringLiteral("appearance"), {QJsonValue("dark"), 1700000000123}},
                                  {QStringLiteral("extra"), {QJsonValue(QJsonValue::Null), 0}},
                                  {QStringLiteral("list"), {QJsonArray{1, "two"}, 9}}};
        const QJsonObject written = storage::writeSettingEntries(entries);
        // Members are sorted by name, so updated comes before value, and the time is written in
        // full digits without an exponent.
        QCOMPARE(json::compact(written.value(QStringLiteral("appearance"))),
                 QByteArray(R"({"updated":1700000000123,"value":"dark"})"));
        QCOMPARE(storage::readSettingEntries(written), entries);
    }

    void readFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("newer");
        QTest::addColumn<QStringList>("keys");
        const QByteArray entries = R"("settings":{"appearance":{"updated":5,"value":"dark"}})";
        QTest::newRow("version 1") << fileWith(R"("format":"velmora-settings","version":1,)" + entries) << true << false
                                   << QStringList{"appearance"};
        // A higher version is still read and its entries are kept; newer is set so that the caller
        // can tell. Refusing it would cut off devices that haven't been updated yet.
        QTest::newRow("version 2") << fileWith(R"("format":"velmora-settings","version":2,)" + entries) << true << true
                                   << QStringList{"appearance"};
        // Without settings the file is valid and empty, which differs from the unreadable files
        // below, where ok is false.
        QTest::newRow("no settings") << fileWith(R"("format":"velmora-settings","version":1)") << true << false
                                     << QStringList{};
        // The version has to be a whole number from 1 up. Text and fractions make the whole file
        // unreadable, and its entries aren't used.
        QTest::newRow("version 0") << fileWith(R"("format":"velmora-settings","version":0,)" + entries) << false
                                   << false << QStringList{};
        QTest::newRow("version text") << fileWith(R"("format":"velmora-settings","version":"1",)" + entries) << false
                                      << false << QStringList{};
        QTest::newRow("version 1.5") << fileWith(R"("format":"velmora-settings","version":1.5,)" + entries) << false
                                     << false << QStringList{};
        QTest::newRow("no format") << fileWith(R"("version":1,)" + entries) << false << false << QStringList{};
        QTest::newRow("other format") << fileWith(R"("format":"velmora-sync","version":1,)" + entries) << false
                                      << false << QStringList{};
        QTest::newRow("array") << QByteArray("[1]") << false << false << QStringList{};
        QTest::newRow("truncated") << QByteArray(R"({"format":"velmora-settings","version":1)") << false << false
                                   << QStringList{};
        // Two keys of scope 1 and three of scope 2 are skipped one by one, and the file stays ok.
        // So a file from elsewhere can't set values that belong to one device or account.
        QTest::newRow("scopes filtered")
            << fileWith(R"("format":"velmora-settings","version":1,"settings":{)"
                        R"("tasks.view":{"updated":1,"value":1},"teleprompter.speed":{"updated":1,"value":1},)"
                        R"("vault.pin":{"updated":1,"value":1},"library":{"updated":1,"value":1},)"
                        R"("account.id":{"updated":1,"value":1},"vimMode":{"updated":1,"value":true}})")
            << true << false << QStringList{"vimMode"};
        // Depth 16 is read: the file's object, "settings", the entry and 13 more levels.
        const auto nested = [](int levels) {
            return fileWith(R"("format":"velmora-settings","version":1,"settings":{"deep":{"updated":1,"value":)"
                            + QByteArray(levels, '[') + QByteArray(levels, ']') + "}}");
        };
        QTest::newRow("depth 16") << nested(13) << true << false << QStringList{"deep"};
        // One level too many fails the file as a whole, not just the entry that holds it.
        QTest::newRow("depth 17") << nested(14) << false << false << QStringList{};
        QByteArray padded = fileWith(R"("format":"velmora-settings","version":1,)" + entries);
        // Blanks after the object are legal JSON, so the padding changes the size and nothing
        // else. The file of exactly maxSettingsFileBytes is read, and the single extra blank in
        // the last row makes it too large.
        padded.append(QByteArray(storage::maxSettingsFileBytes - padded.size(), ' '));
        QTest::newRow("1 MiB") << padded << true << false << QStringList{"appearance"};
        QTest::newRow("over 1 MiB") << padded + ' ' << false << false << QStringList{};
    }

    void readFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, ok);
        QFETCH(bool, newer);
        QFETCH(QStringList, keys);
        const storage::SettingsFileRead read = storage::readSettingsFile(bytes);
        QCOMPARE(read.ok, ok);
        // newer is compared for unreadable files too: it has to stay false when ok is false.
        QCOMPARE(read.newer, newer);
        QStringList got;
        // The map yields its keys sorted, so the expected lists in the rows have to be sorted as
        // well.
        for (const auto &[key, entry] : read.entries)
            got.append(key);
        QCOMPARE(got, keys);
    }

    // The written file is the indented canonical JSON that Python's json module writes for the
    // same value with sorted keys, and it holds only synced entries.
    void writtenFileMatchesPython()
    {
        // The entries mix kinds that are easy to write differently: a fraction, null, a line break
        // inside text, and an array holding an object. library and tasks.view have scopes 2 and 1
        // and are there to be left out.
        SettingsMap entries{{QStringLiteral("appearance"), {QJsonValue("dark"), 1765900000000}},
                            {QStringLiteral("textSize"), {QJsonValue(15.5), 1765900000001}},
                            {QStringLiteral("lockAfter"), {QJsonValue(30), 0}},
                            {QStringLiteral("vimMode"), {QJsonValue(true), 12}},
                            {QStringLiteral("calendar.events"), {QJsonValue(QJsonValue::Null), 3}},
                            {QStringLiteral("greeting"), {QJsonValue(QStringLiteral("h\u00e9 \"quoted\"\n\u65e5")), 4}},
                            {QStringLiteral("colors"), {QJsonArray{QStringLiteral("red"), QJsonObject{{"k", 1}}}, 5}},
                            {QStringLiteral("library"), {QJsonValue("elsewhere"), 6}},
                            {QStringLiteral("tasks.view"), {QJsonValue("list"), 7}}};
        const QByteArray written = storage::writeSettingsFile(entries);
        // Python parses the written bytes and writes them again, so this compares the form:
        // indentation, separators, key order and escapes. A lost entry wouldn't show here; reading
        // the file back below covers the content. The script uses the byte streams, so neither the
        // locale's encoding nor newline translation can alter the result.
        const testing::PythonRun run = testing::runPython(
            QStringLiteral("import json, sys\n"
                           "t = sys.stdin.buffer.read().decode('utf-8')\n"
                           "sys.stdout.buffer.write(json.dumps(json.loads(t), indent=2, separators=(',', ' : '), "
                           "sort_keys=True, ensure_ascii=False).encode('utf-8'))\n"),
            {}, written);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(written, run.output);
        QVERIFY(written.startsWith("{\n  \"format\" : \"velmora-settings\",\n  \"settings\" : {\n"));
        // This searches the whole text, so no other key or value in the fixture may contain the
        // word.
        QVERIFY(!written.contains("library"));
        QVERIFY(!written.contains("tasks.view"));
        const storage::SettingsFileRead back = storage::readSettingsFile(written);
        QVERIFY(back.ok);
        // The keys left out on writing are removed from the expected map just now, after the
        // write, so that what was read back has to equal the rest exactly.
        entries.erase(QStringLiteral("library"));
        entries.erase(QStringLiteral("tasks.view"));
        QCOMPARE(back.entries, entries);
    }
};

VELM_TEST_GUILESS_MAIN(TestSettingEntries)

#include "tst_settingentries.moc"

} // namespace tst_settingentries
