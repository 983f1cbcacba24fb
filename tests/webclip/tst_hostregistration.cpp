/*
 * Installs, queries and uninstalls the clipper's native messaging entry for the rows of
 * clipperBrowsers(), inside throwaway home folders. A test starts with newHome(), which points
 * HOME at a fresh folder and sets the data and program paths that state() and the install calls
 * then use. Results are checked from two sides: by the state the code reports, and by what lies on
 * disk, meaning the link in the browser's folder and the manifest it leads to. The environment
 * variables belong to the whole process, so a change made in one test lasts until something sets
 * them again.
 */
#include "webclip/hostregistration.h"

#include "platform/shellrequests.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"
#include "webclip/core/clipperids.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_hostregistration {

using namespace velm::app;

namespace {

const ClipperBrowser &browser(const QString &key)
{
    for (const ClipperBrowser &row : clipperBrowsers()) {
        if (row.key == key)
            return row;
    }
    // qFatal ends the process, so no return follows the loop. A mistyped key stops the whole run
    // instead of failing one test.
    qFatal("no browser %s", qPrintable(key));
}

} // namespace

class TestHostRegistration : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString home;
    QString data;
    QString program;
    // Raised before use, so the first home is home1. missingProfiles() reuses the number for its
    // config folder.
    int homes = 0;

    // A fresh home with every browser's profile folder, and a data folder in it.
    void newHome(bool withProfiles = true)
    {
        // A new number for each call keeps links and manifests left by an earlier test or data row
        // out of sight.
        home = root.filePath(QStringLiteral("home%1").arg(++homes));
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        // A value inherited from the machine running the test would move the Chromium family out
        // of the temporary home.
        qunsetenv("XDG_CONFIG_HOME");
        data = home + QStringLiteral("/data");
        // Nothing here creates this program: registration is expected to work on the path alone.
        // It lies outside home, so it stays the same from one home to the next.
        program = root.filePath(QStringLiteral("bin/VelmoraClipper"));
        if (withProfiles) {
            for (const char *profile : {".config/google-chrome", ".config/microsoft-edge", ".config/BraveSoftware/Brave-Browser",
                                        ".config/vivaldi", ".config/chromium", ".mozilla/firefox"})
                QDir().mkpath(home + u'/' + QLatin1String(profile));
        }
    }

    // The places are worked out anew on each call, so a change to HOME or XDG_CONFIG_HOME between
    // two calls shows in the second. An empty hostProgram stands for program.
    ClipperHostState state(const QString &key, const QString &hostProgram = {})
    {
        return browser(key).status(clipperHostPlaces(data), hostProgram.isEmpty() ? program : hostProgram).state;
    }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }

    // entry is relative to the home folder. manifest names the family: the five Chromium browsers
    // share one file, Firefox has its own.
    void entries_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("manifest");
        QTest::newRow("chrome") << "chrome" << ".config/google-chrome/NativeMessagingHosts" << "chromium";
        QTest::newRow("edge") << "edge" << ".config/microsoft-edge/NativeMessagingHosts" << "chromium";
        QTest::newRow("brave") << "brave" << ".config/BraveSoftware/Brave-Browser/NativeMessagingHosts" << "chromium";
        QTest::newRow("vivaldi") << "vivaldi" << ".config/vivaldi/NativeMessagingHosts" << "chromium";
        QTest::newRow("chromium") << "chromium" << ".config/chromium/NativeMessagingHosts" << "chromium";
        // Firefox's entry goes beside its profile folder .mozilla/firefox, while the Chromium
        // entries go inside theirs.
        QTest::newRow("firefox") << "firefox" << ".mozilla/native-messaging-hosts" << "firefox";
    }

    // Each browser finds, where it looks, a link to the family's manifest; Python's json reads the
    // manifest through the link as the browser does.
    void entries()
    {
        QFETCH(QString, key);
        QFETCH(QString, entry);
        QFETCH(QString, manifest);
        newHome();
        // A profile folder alone makes a browser present but not yet registered.
        QCOMPARE(state(key), ClipperHostState::notRegistered);
        QVERIFY(browser(key).install(clipperHostPlaces(data), program));
        QCOMPARE(state(key), ClipperHostState::registered);
        const QString link = home + u'/' + entry + QStringLiteral("/com.velmora.clipper.json");
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(),
                 data + QStringLiteral("/Clips/Hosts/com.velmora.clipper.") + manifest + QStringLiteral(".json"));

        // The script receives the link, the program and the family as argv[1] to argv[3]. Each
        // family has its own key for the allowed extensions, and the other family's key must be
        // absent.
        const velm::testing::PythonRun run = velm::testing::runPython(
            QStringLiteral("import json,sys\n"
                           "m = json.load(open(sys.argv[1]))\n"
                           "assert m['name'] == 'com.velmora.clipper' and m['type'] == 'stdio', m\n"
                           "assert m['description'] == 'Velmora Web Clipper', m\n"
                           "assert m['path'] == sys.argv[2], m\n"
                           "key = 'allowed_extensions' if sys.argv[3] == 'firefox' else 'allowed_origins'\n"
                           "other = 'allowed_origins' if sys.argv[3] == 'firefox' else 'allowed_extensions'\n"
                           "assert other not in m, m\n"
                           "print('\\n'.join(m[key]))\n"),
            {link, program, manifest});
        QVERIFY2(run.ok, qPrintable(run.error));
        QStringList expected;
        if (manifest == QLatin1String("firefox")) {
            expected = QStringList(clipperFirefoxExtensionId().begin(), clipperFirefoxExtensionId().end());
        } else {
            for (const QString &id : clipperChromiumExtensionId())
                expected << QStringLiteral("chrome-extension://") + id + u'/';
        }
        // Only the expected list is sorted, so the manifest itself has to list its ids in sorted
        // order.
        expected.sort();
        QCOMPARE(QString::fromUtf8(run.output).split(u'\n', Qt::SkipEmptyParts), expected);
        // Every other browser is untouched, Vivaldi included when Chrome was connected.
        for (const ClipperBrowser &other : clipperBrowsers()) {
            // Browsers of one family share the manifest, so its existence must not count as
            // registration; each needs its own link.
            if (other.key != key)
                QCOMPARE(state(other.key), ClipperHostState::notRegistered);
        }
    }

    void pathVariants_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("same");
        QTest::newRow("as is") << "bin/VelmoraClipper" << true;
        QTest::newRow("doubled separators") << "bin//VelmoraClipper" << true;
        // Dropping "." and cancelling "x/.." gives bin/VelmoraClipper. The test makes no folder x,
        // so the match cannot depend on the file system resolving the path.
        QTest::newRow("dot parts") << "bin/./x/../VelmoraClipper" << true;
        QTest::newRow("letter case") << "BIN/velmoraclipper" << velm::platform::fileNamesIgnoreCase();
        QTest::newRow("other program") << "elsewhere/VelmoraClipper" << false;
    }

    void pathVariants()
    {
        QFETCH(QString, variant);
        QFETCH(bool, same);
        newHome();
        // Plain joining keeps doubled separators and dot parts as they are in the variant.
        const QString registeredPath = root.path() + u'/' + variant;
        QVERIFY(browser("chrome").install(clipperHostPlaces(data), registeredPath));
        const ClipperHostStatus status = browser("chrome").status(clipperHostPlaces(data), program);
        QCOMPARE(status.state, same ? ClipperHostState::registered : ClipperHostState::registeredElsewhere);
        // otherPath is filled only for a different program: "elsewhere/VelmoraClipper" comes back
        // as that full path under root, with native separators.
        QCOMPARE(status.otherPath, same ? QString() : QDir::toNativeSeparators(registeredPath));
        // Installing again points the browser at this copy.
        QVERIFY(browser("chrome").install(clipperHostPlaces(data), program));
        QCOMPARE(state("chrome"), ClipperHostState::registered);
    }

    void uninstalling()
    {
        newHome();
        // Uninstalling where nothing was installed counts as success.
        QVERIFY(browser("edge").uninstall(clipperHostPlaces(data)));
        QVERIFY(browser("edge").install(clipperHostPlaces(data), program));
        QVERIFY(browser("edge").uninstall(clipperHostPlaces(data)));
        QCOMPARE(state("edge"), ClipperHostState::notRegistered);
        // isSymLink() looks at the link itself, so a leftover link is noticed even if its target
        // were gone.
        QVERIFY(!QFileInfo(browser("edge").registryKey(clipperHostPlaces(data))).isSymLink());
        // The manifest stays for the other browsers of the family.
        QVERIFY(QFileInfo::exists(data + QStringLiteral("/Clips/Hosts/com.velmora.clipper.chromium.json")));
    }

    void missingProfiles()
    {
        newHome(false);
        for (const ClipperBrowser &row : clipperBrowsers())
            QCOMPARE(state(row.key), ClipperHostState::browserMissing);
        // XDG_CONFIG_HOME moves the Chromium family; Firefox stays with the home folder.
        const QString config = root.filePath(QStringLiteral("config%1").arg(homes));
        // In a full run twelve homes come before this test, so home13 is paired with config13.
        // Only chromium gets a folder there.
        QDir().mkpath(config + QStringLiteral("/chromium"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        QCOMPARE(state("chromium"), ClipperHostState::notRegistered);
        QVERIFY(browser("chromium").install(clipperHostPlaces(data), program));
        QVERIFY(QFileInfo(config + QStringLiteral("/chromium/NativeMessagingHosts/com.velmora.clipper.json")).isSymLink());
        QCOMPARE(state("firefox"), ClipperHostState::browserMissing);
        // With neither variable set there is no place to look, and the rows must report a missing
        // browser.
        qunsetenv("HOME");
        qunsetenv("XDG_CONFIG_HOME");
        for (const ClipperBrowser &row : clipperBrowsers())
            QCOMPARE(state(row.key), ClipperHostState::browserMissing);
        qputenv("HOME", QFile::encodeName(home));
    }

    // A manifest over 64 KiB is not read whole, and one that is gone leaves a dangling link: both
    // count as not registered.
    void brokenManifests()
    {
        newHome();
        QVERIFY(browser("firefox").install(clipperHostPlaces(data), program));
        const QString manifest = data + QStringLiteral("/Clips/Hosts/com.velmora.clipper.firefox.json");
        // The path is right and the padding alone exceeds 65536 bytes, so size is the only reason
        // for rejection.
        QJsonObject big{{"path", program}, {"padding", QString(70000, u'x')}};
        {
            // The inner scope closes the file, which flushes it before state() reads the manifest.
            QFile file(manifest);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(big).toJson());
        }
        QCOMPARE(state("firefox"), ClipperHostState::notRegistered);
        // What remains holds nothing but the path, and that is enough to count as registered.
        big.remove("padding");
        {
            QFile file(manifest);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(QJsonDocument(big).toJson());
        }
        QCOMPARE(state("firefox"), ClipperHostState::registered);
        QVERIFY(QDir(data + QStringLiteral("/Clips")).removeRecursively());
        const QString link = browser("firefox").registryKey(clipperHostPlaces(data));
        QVERIFY(QFileInfo(link).isSymLink());
        // exists() follows the link, so false here together with isSymLink() above proves that the
        // link dangles.
        QVERIFY(!QFileInfo::exists(link));
        QCOMPARE(state("firefox"), ClipperHostState::notRegistered);
        // Reinstalling brings it back.
        QVERIFY(browser("firefox").install(clipperHostPlaces(data), program));
        QCOMPARE(state("firefox"), ClipperHostState::registered);
    }

    void browserRows()
    {
        QStringList keys;
        for (const ClipperBrowser &row : clipperBrowsers())
            keys << row.key;
        // The comparison includes order, so adding, removing or moving a row fails here.
        QCOMPARE(keys, (QStringList{"chrome", "edge", "brave", "vivaldi", "chromium", "firefox"}));
    }
};

VELM_TEST_GUILESS_MAIN(TestHostRegistration)

#include "tst_hostregistration.moc"

} // namespace tst_hostregistration
