/*
 * Exercises a vault that holds tokens by key in memory and writes them as one JSON text into a
 * library's metadata, along with an on/off switch for exports kept in the same metadata. The tests
 * share one database file in a temporary folder, so both entries are cleared before a test begins.
 * Checks go round the vault and look at the raw metadata, which shows whether a change has been
 * written or is still in memory alone. A change made on another thread is written when the
 * application's thread processes its events, so a test has to run that queue before it looks.
 */
#include "highrisk/tokenvault.h"
#include "store/core/library.h"
#include "tests/highrisk/highriskfixtures.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

namespace tst_tokenvault {

using namespace velm;
using namespace velm::app::highrisk;
using testing::highrisk::tokens;

class TestTokenVault : public QObject {
    Q_OBJECT

    QTemporaryDir folder;
    // The vaults are locals of the test functions, so they are gone before cleanup() closes the
    // library they were built on.
    std::unique_ptr<store::Library> library;

    // A null result means there is no entry, which is why the tests ask for isNull() rather than
    // isEmpty().
    QString stored() const { return library->meta(QLatin1String(calendarTokensKey)); }

private slots:
    void init()
    {
        // The folder outlives a single test, so this reopens the database with whatever the last
        // test or data row left in it. Setting null strings below takes both entries back to
        // absent.
        library = store::Library::open(folder.filePath(QStringLiteral("velmora.sqlite3")));
        library->setMeta(QLatin1String(calendarTokensKey), QString());
        library->setMeta(QLatin1String(exportsAllowedKey), QString());
    }
    void cleanup() { library.reset(); }

    void storeReplaceRemoveAndReadBack()
    {
        {
            SealedTokenVault vault(*library);
            QVERIFY(vault.keys().isEmpty());
            // A replace of a key that isn't held is refused, and it writes nothing either: the
            // entry is still null afterwards.
            QVERIFY(!vault.replace(QStringLiteral("google"), tokens(QStringLiteral("g"))));
            QVERIFY(stored().isNull());
            QVERIFY(vault.store(QStringLiteral("google"), tokens(QStringLiteral("g"))));
            QVERIFY(vault.store(QStringLiteral("graph"), tokens(QStringLiteral("m"))));
            QVERIFY(vault.replace(QStringLiteral("graph"), tokens(QStringLiteral("m2"))));
        }
        // The first vault is out of scope, so what this one returns has to come from the metadata.
        SealedTokenVault reread(*library);
        QCOMPARE(reread.keys().size(), 2);
        QCOMPARE(reread.load(QStringLiteral("google")), std::optional(tokens(QStringLiteral("g"))));
        QCOMPARE(reread.load(QStringLiteral("graph")), std::optional(tokens(QStringLiteral("m2"))));
        QVERIFY(!reread.load(QStringLiteral("other")));

        // Removing the last key removes the metadata instead of leaving an empty object.
        reread.remove(QStringLiteral("google"));
        QVERIFY(!stored().isNull());
        reread.remove(QStringLiteral("graph"));
        QVERIFY(stored().isNull());
    }

    void removingAnAbsentKeyStillWrites()
    {
        SealedTokenVault vault(*library);
        vault.store(QStringLiteral("google"), tokens(QStringLiteral("g")));
        // Another writer changed the stored map: a remove of something not held rewrites it from memory.
        library->setMeta(QLatin1String(calendarTokensKey), QStringLiteral("{}"));
        vault.remove(QStringLiteral("absent"));
        QCOMPARE(tokenMapFromJson(stored()).keys(), QStringList{QStringLiteral("google")});
    }

    void unreadableValuesReadAsEmpty_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("array") << QStringLiteral("[1]") << QStringList();
        QTest::newRow("broken") << QStringLiteral("{\"a\":") << QStringList();
        QTest::newRow("one member unreadable")
            << QStringLiteral(R"({"bad":{"refreshToken":3},"good":{"accessToken":"x","expiresAt":1}})")
            << QStringList{QStringLiteral("good")};
        QTest::newRow("member not an object") << QStringLiteral(R"({"bad":"x"})") << QStringList();
        // The brackets balance, 40 arrays inside two objects, so broken syntax is not what makes
        // this text unreadable.
        QString deep = QStringLiteral(R"({"deep":{"accessToken":"x","account":)");
        deep += QString(40, u'[') + QString(40, u']') + QStringLiteral("}}");
        QTest::newRow("nested too deep") << deep << QStringList();
    }
    void unreadableValuesReadAsEmpty()
    {
        QFETCH(QString, text);
        library->setMeta(QLatin1String(calendarTokensKey), text.isNull() ? QStringLiteral("") : text);
        SealedTokenVault vault(*library);
        QTEST(vault.keys(), "keys");
        // What didn't read is gone after the next write.
        vault.store(QStringLiteral("new"), tokens(QStringLiteral("n")));
        QVERIFY(!stored().contains(QLatin1String("bad")));
    }

    void aChangeFromAnotherThreadIsWrittenOnTheApplicationThread()
    {
        SealedTokenVault vault(*library);
        std::thread worker([&] { vault.store(QStringLiteral("google"), tokens(QStringLiteral("worker"))); });
        worker.join();
        // In memory at once; in the library once the application's thread runs its queue.
        QCOMPARE(vault.load(QStringLiteral("google")), std::optional(tokens(QStringLiteral("worker"))));
        // No events have run since the worker's store(), so the write is still queued and this
        // check doesn't depend on timing.
        QVERIFY(stored().isNull());
        QCoreApplication::processEvents();
        QCOMPARE(tokenMapFromJson(stored()).value(QStringLiteral("google")), tokens(QStringLiteral("worker")));

        // Two quick changes from the worker: the later copy is written last.
        std::thread second([&] {
            vault.store(QStringLiteral("google"), tokens(QStringLiteral("one")));
            vault.store(QStringLiteral("google"), tokens(QStringLiteral("two")));
        });
        second.join();
        QCoreApplication::processEvents();
        QCOMPARE(tokenMapFromJson(stored()).value(QStringLiteral("google")), tokens(QStringLiteral("two")));
    }

    void exportsSwitch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("allowed");
        // Just the exact text "1" allows exports: there is no trimming, and "true" doesn't count.
        QTest::newRow("1") << QStringLiteral("1") << true;
        QTest::newRow("absent") << QString() << false;
        QTest::newRow("leading space") << QStringLiteral(" 1") << false;
        QTest::newRow("true") << QStringLiteral("true") << false;
        QTest::newRow("empty") << QStringLiteral("") << false;
    }
    void exportsSwitch()
    {
        QFETCH(QString, value);
        library->setMeta(QLatin1String(exportsAllowedKey), value);
        QTEST(exportsAllowed(*library), "allowed");
        setExportsAllowed(*library, true);
        QCOMPARE(library->meta(QLatin1String(exportsAllowedKey)), QStringLiteral("1"));
        setExportsAllowed(*library, false);
        // Switching off removes the entry instead of storing a second value, which gives the same
        // state as the "absent" row.
        QVERIFY(library->meta(QLatin1String(exportsAllowedKey)).isNull());
    }
};

VELM_TEST_GUILESS_MAIN(TestTokenVault)

#include "tst_tokenvault.moc"

} // namespace tst_tokenvault
