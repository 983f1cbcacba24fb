/*
 * Checks the helpers around the mode's files: the tests for its folders, its config file, the
 * storage files, leftover folders, the stored library path, device binding and calendar tokens.
 * The tests build what they need in a temporary folder, call a helper and then look at the disk or
 * the returned value. They share no members, so none depends on another having run. The two
 * table-driven ones, readConfig and forgetLibraryLocation, get their rows from the slot of the
 * same name ending in _data, which Qt Test calls first.
 */
#include "highrisk/environment.h"
#include "highrisk/highrisk.h"
#include "highrisk/keys/devicebinding.h"
#include "highrisk/keys/securitymodeerror.h"
#include "tests/highrisk/highriskfixtures.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace tst_environment {

using namespace velm;
using namespace velm::app::highrisk;

namespace {

// Makes the parent folders first, so a test can name a nested path straight away. A check that
// fails in here returns from this helper alone: the failure is recorded, but the calling test goes
// on with its next line.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace

class TestModeEnvironment : public QObject {
    Q_OBJECT

private slots:
    void isOnLooksForEitherFolder()
    {
        QTemporaryDir data;
        QVERIFY(!isOn(data.path()));
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("hrsm-setup")));
        QVERIFY(isOn(data.path()));
        QVERIFY(QDir(data.path()).rmdir(QStringLiteral("hrsm-setup")));
        // A plain file under the mode's folder name must not count as the mode being on, so isOn
        // has to test for a folder and not just for existence.
        writeFile(data.filePath(QStringLiteral("hrsm")), "not a folder");
        QVERIFY(!isOn(data.path()));
        QVERIFY(!hasKeys(data.path()));
    }

    void readConfig_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("reads");
        QTest::addColumn<int>("version");
        // Holds the enum value as a number: 0 for numeric and 1 for alphanumeric. In rows where
        // reads is false, version and kind are fillers that the test doesn't compare.
        QTest::addColumn<int>("kind");
        QTest::newRow("numeric") << QByteArray(R"({"version":1,"credentialKind":"numeric"})") << true << 1 << 0;
        QTest::newRow("alphanumeric, later version")
            << QByteArray(R"({"version":3,"credentialKind":"alphanumeric"})") << true << 3 << 1;
        QTest::newRow("no version reads as 1") << QByteArray(R"({"credentialKind":"numeric"})") << true << 1 << 0;
        QTest::newRow("another word") << QByteArray(R"({"version":1,"credentialKind":"pin"})") << false << 0 << 0;
        QTest::newRow("case") << QByteArray(R"({"version":1,"credentialKind":"Numeric"})") << false << 0 << 0;
        QTest::newRow("not an object") << QByteArray(R"(["numeric"])") << false << 0 << 0;
        QTest::newRow("empty") << QByteArray() << false << 0 << 0;
        // The text before the padding is 35 bytes, so this comes to 35 + 4096 + 2 = 4133 bytes. It
        // is valid JSON, which leaves the size as the reason to refuse it.
        QByteArray padded = "{\"credentialKind\":\"numeric\",\"pad\":\"";
        padded.append(QByteArray(4096, 'x')).append("\"}");
        QTest::newRow("longer than 4096 bytes") << padded << false << 0 << 0;
        QByteArray fits = "{\"credentialKind\":\"numeric\",\"pad\":\"";
        // The padding is worked out before append changes the size: 4096 - 35 - 2 = 4059, and 35 +
        // 4059 + 2 gives 4096. So a file right at the limit is still read.
        fits.append(QByteArray(4096 - fits.size() - 2, 'x')).append("\"}");
        QTest::newRow("exactly 4096 bytes") << fits << true << 1 << 0;
    }
    void readConfig()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, reads);
        QTemporaryDir folder;
        writeFile(folder.filePath(QStringLiteral("config.json")), bytes);
        // Inside this class the bare name readConfig finds the test slot, so the function under
        // test has to be called with its namespace.
        const std::optional<Config> config = app::highrisk::readConfig(folder.path());
        QCOMPARE(config.has_value(), reads);
        if (reads) {
            QTEST(config->version, "version");
            QTEST(int(config->credentialKind), "kind");
        }
    }

    void writeConfigReadsBackAndReportsFailure()
    {
        QTemporaryDir folder;
        writeConfig(Config{1, hrsm::CredentialKind::passcode}, folder.path());
        QFile file(folder.filePath(QStringLiteral("config.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // QJsonObject keeps its keys sorted, so credentialKind comes before version whatever order
        // they were set in, and the file can be compared byte for byte.
        QCOMPARE(file.readAll(), QByteArray(R"({"credentialKind":"alphanumeric","version":1})"));
        QVERIFY(!app::highrisk::readConfig(folder.filePath(QStringLiteral("missing"))));
        bool thrown = false;
        try {
            writeConfig(Config{1, hrsm::CredentialKind::pin}, folder.filePath(QStringLiteral("missing/deeper")));
        } catch (const hrsm::SecurityModeError &error) {
            // Both the kind and the text are checked, so a SecurityModeError raised for some other
            // reason leaves thrown false and fails the test.
            thrown = error.kind() == hrsm::SecurityModeError::verificationFailed &&
                     QByteArray(error.what()).contains("config");
        }
        QVERIFY(thrown);
    }

    void readStorageFilesTakesStorageJsonFilesOnly()
    {
        QTemporaryDir data;
        writeFile(data.filePath(QStringLiteral("storage.json")), "one");
        writeFile(data.filePath(QStringLiteral("storage-2.json")), "two");
        writeFile(data.filePath(QStringLiteral("storage.json.bak")), "old");
        writeFile(data.filePath(QStringLiteral("settings.json")), "other");
        QVERIFY(QDir(data.path()).mkdir(QStringLiteral("storage-folder.json")));
        // A pipe would stall the launch, and a link would read someone else's file.
        QCOMPARE(::mkfifo(QFile::encodeName(data.filePath(QStringLiteral("storage-pipe.json"))).constData(), 0600), 0);
        writeFile(data.filePath(QStringLiteral("elsewhere")), "secret");
        QVERIFY(QFile::link(data.filePath(QStringLiteral("elsewhere")), data.filePath(QStringLiteral("storage-link.json"))));

        const QMap<QString, QByteArray> files = readStorageFiles(data.path());
        // QMap lists its keys in sorted order, and the hyphen sorts before the full stop, so
        // storage-2.json comes first. The folder, the pipe and the link are absent although their
        // names fit.
        QCOMPARE(files.keys(), (QStringList{QStringLiteral("storage-2.json"), QStringLiteral("storage.json")}));
        QCOMPARE(files.value(QStringLiteral("storage.json")), QByteArray("one"));

        removeStorageFiles(data.path());
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("storage.json"))));
        QVERIFY(!QFile::exists(data.filePath(QStringLiteral("storage-2.json"))));
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("storage.json.bak"))));
        QVERIFY(QFile::exists(data.filePath(QStringLiteral("elsewhere"))));
    }

    void readStorageFilesStopsAtOneMebibyte()
    {
        QTemporaryDir data;
        QByteArray big(2 * 1048576, 'a');
        // Index 1048575 is the last byte inside the limit of 1048576. Finding z at the end of the
        // result shows that the file was read from its start and cut right there, whereas a config
        // over its own limit is refused outright.
        big[1048575] = 'z';
        writeFile(data.filePath(QStringLiteral("storage.json")), big);
        const QByteArray read = readStorageFiles(data.path()).value(QStringLiteral("storage.json"));
        QCOMPARE(read.size(), 1048576);
        QCOMPARE(read.back(), 'z');
    }

    void wipeLeftoversRemovesOnlyOwnRealFolders()
    {
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        const QString outside = root.filePath(QStringLiteral("outside"));
        for (const char *name : {"thumbnails/a", "Clips", "Logs/x", "resources/ab"})
            QVERIFY(QDir().mkpath(data + u'/' + QLatin1String(name)));
        for (const char *name : {"Velmora/part", "Velmora-1234", "Velmora-abc/deep", "Other"})
            QVERIFY(QDir().mkpath(temp + u'/' + QLatin1String(name)));
        writeFile(outside + QStringLiteral("/keep.txt"), "keep");
        // The name fits the folders to be wiped, but the link leads outside. Following it during
        // the removal would delete keep.txt.
        QVERIFY(QFile::link(outside, temp + QStringLiteral("/Velmora-link")));
        writeFile(temp + QStringLiteral("/Velmora-file"), "a file, not a folder");

        // tempFolder is left at its default here, so the first call cleans the data folder but has
        // to leave the temp folder as it is.
        Environment environment;
        wipeLeftovers(data, environment);
        QVERIFY(!QFile::exists(data + QStringLiteral("/thumbnails")));
        QVERIFY(!QFile::exists(data + QStringLiteral("/Clips")));
        QVERIFY(!QFile::exists(data + QStringLiteral("/Logs")));
        QVERIFY(QFile::exists(data + QStringLiteral("/resources/ab")));
        QVERIFY(QFile::exists(temp + QStringLiteral("/Velmora/part")));

        environment.tempFolder = temp;
        wipeLeftovers(data, environment);
        QVERIFY(!QFile::exists(temp + QStringLiteral("/Velmora")));
        QVERIFY(!QFile::exists(temp + QStringLiteral("/Velmora-1234")));
        QVERIFY(!QFile::exists(temp + QStringLiteral("/Velmora-abc")));
        QVERIFY(QFile::exists(temp + QStringLiteral("/Other")));
        QVERIFY(QFile::exists(temp + QStringLiteral("/Velmora-file")));
        // QFile::exists follows links, so the link itself is checked with isSymLink: it must still
        // be there, neither followed nor removed.
        QVERIFY(QFileInfo(temp + QStringLiteral("/Velmora-link")).isSymLink());
        QVERIFY(QFile::exists(outside + QStringLiteral("/keep.txt")));
    }

    void forgetLibraryLocation_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("library removed")
            << QByteArray(R"({"settings":{"library":{"path":"x"},"theme":"dark"},"version":2})")
            << QByteArray(R"({"settings":{"theme":"dark"},"version":2})");
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("not JSON") << QByteArray("{broken") << QByteArray("{broken");
        QTest::newRow("no library") << QByteArray(R"({"settings":{"theme":"dark"}})")
                                    << QByteArray(R"({"settings":{"theme":"dark"}})");
        QTest::newRow("library outside settings") << QByteArray(R"({"library":1})") << QByteArray(R"({"library":1})");
    }
    void forgetLibraryLocation()
    {
        QFETCH(QByteArray, stored);
        QTemporaryDir folder;
        QSettings settings(folder.filePath(QStringLiteral("s.ini")), QSettings::IniFormat);
        // For the empty row the key isn't stored at all. Reading a missing key gives an empty byte
        // array, which is what the row expects.
        if (!stored.isEmpty())
            settings.setValue(QStringLiteral("account/settings"), stored);
        app::highrisk::forgetLibraryLocation(settings);
        QTEST(settings.value(QStringLiteral("account/settings")).toByteArray(), "after");
    }

    void bindingStoreOrSoftwareFallsBack()
    {
        QTemporaryDir base;
        testing::highrisk::TestEnvironment made = testing::highrisk::makeEnvironment(base.path());
        *made.noBoundKeys = true;
        std::shared_ptr<hrsm::DeviceBindingStore> store = bindingStoreOrSoftware(made.environment);
        QVERIFY(store);
        QVERIFY(!store->isHardware());
        // An empty factory is the second way to end up without a bound store, and the result must
        // still not be null.
        made.environment.bindingStores = {};
        QVERIFY(bindingStoreOrSoftware(made.environment));
    }

    void clearTokensEmptiesTheVault()
    {
        QTemporaryDir base;
        testing::highrisk::TestEnvironment made = testing::highrisk::makeEnvironment(base.path());
        made.calendarTokens->store(QStringLiteral("a"), testing::highrisk::tokens(QStringLiteral("a")));
        made.calendarTokens->store(QStringLiteral("b"), testing::highrisk::tokens(QStringLiteral("b")));
        clearTokens(made.environment.calendarTokens);
        QVERIFY(made.calendarTokens->keys().isEmpty());
        clearTokens(nullptr);
    }
};

VELM_TEST_GUILESS_MAIN(TestModeEnvironment)

#include "tst_environment.moc"

} // namespace tst_environment
