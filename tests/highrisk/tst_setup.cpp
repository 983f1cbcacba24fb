/*
 * Runs High-Risk Security Mode through turning on, unlocking and turning off in a temporary data
 * folder, then through its refusals and its rollback, and checks the helpers for free space, note
 * text and restored file names. init() builds a plain library, a storage file, sign-in tokens and
 * leftover folders before each test, and cleanup() takes them down. After a successful setUp() a
 * test calls restart(), which closes the library and lets go of the held lock, and then
 * unlockAtLaunch() to play the next launch. Tests that expect a refusal look instead for the
 * storage file and tokens of init(), which must still be there. The hooks count suspending and
 * resuming, which tells how far a set-up got.
 */
#include "highrisk/setup.h"
#include "highrisk/turnoff.h"
#include "store/core/library.h"
#include "store/workingcopy/workingcopy.h"
#include "tests/highrisk/highriskfixtures.h"
#include "sealing/secretstore.h"
#include "tests/testmain.h"
#include "tests/vault/vaultfixture.h"
#include "vault/migration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

namespace tst_setup {

using namespace velm;
using namespace velm::app::highrisk;
using testing::highrisk::TestEnvironment;

namespace {

using testing::highrisk::privatePin;
using testing::highrisk::secondPin;
using testing::highrisk::titles;
// The word in the path is searched for in the raw files after set-up. The hash of these bytes is
// compared after turn-off, so the file has to come back byte for byte.
const QByteArray storageBytes = QByteArrayLiteral("{\"provider\":\"folder\",\"path\":\"/srv/quokkastorage\"}");

// Every file below the folder whose bytes hold the word.
QStringList filesHolding(const QString &folder, const QByteArray &word)
{
    QStringList found;
    // Hidden and system entries are asked for too, because QDirIterator leaves them out otherwise
    // and a trace in a dot file would go unseen.
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        // A file that can't be opened is passed over and doesn't appear in the result.
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(word))
            found.append(path);
    }
    return found;
}

// The list is static because a Qt message handler is a plain function and can't capture a test
// object. It outlives a single test, so whoever reads it clears it first.
QStringList &logged()
{
    static QStringList messages;
    return messages;
}

// Keeps the text alone and prints nothing. While it is installed, messages go to logged() and not
// to the console.
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    logged().append(message);
}

QByteArray sha256(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array, which can't equal the 32 bytes of a real digest.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

} // namespace

// Qt Test runs all test functions on one object, so whatever a test changes in these fields has to
// be rebuilt by init() before the next one.
class TestSetup : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root;
    // Lies inside root beside the env folder, so removing root takes both away.
    QString data;
    TestEnvironment made;
    // The open library handed to setUp() and turnOff(). In the round trip it first holds the plain
    // library, then the one inside the unlocked working copy, then the plain one again.
    std::unique_ptr<store::Library> library;
    // A finished set-up leaves suspended at 1 and resumed at 0, since the program is about to
    // restart. A rolled back one leaves 1 and 1, and a blocked one never gets as far as
    // suspending.
    int suspended = 0;
    int resumed = 0;

    SetupHooks hooks()
    {
        return {[this] { ++suspended; }, [this] { ++resumed; }};
    }

    // Gives a request that set-up accepts. Tests of a refusal spoil one part of it, so the refusal
    // can have no other cause.
    SetupRequest request(bool destroys = false)
    {
        SetupRequest asked;
        asked.privateCredential = privatePin;
        asked.secondCredential = secondPin;
        asked.credentialKind = hrsm::CredentialKind::pin;
        // The spaces around the second title are there to be trimmed: the other notes later list
        // it as "Films".
        asked.otherNotes = {{QStringLiteral("Groceries"), QStringLiteral("Milk\nEggs")},
                            {QStringLiteral("  Films  "), QStringLiteral("Past Lives")}};
        asked.destroysOnSecond = destroys;
        return asked;
    }

    // What the program does between a successful set-up and the next launch.
    void restart()
    {
        // The library is closed before the lock is let go. A real restart would end the process
        // and with it the lock; here the process lives on, so it has to be released by hand.
        library.reset();
        libraryLockUntilRestart().reset();
    }

    // Throws on failure, because QVERIFY returns without a value and can't be used in a function
    // that returns one. Qt Test reports the exception as a failed test.
    Unlocked unlockAtLaunch(const QString &credential)
    {
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        if (!gate)
            throw std::runtime_error("no gate");
        std::variant<Unlocked, QString> outcome = gate->unlock(credential);
        if (QString *message = std::get_if<QString>(&outcome))
            throw std::runtime_error(message->toStdString());
        // std::get gives a reference into the variant, so the move is what takes the unlocked
        // vault out of it.
        return std::move(std::get<Unlocked>(outcome));
    }

private slots:
    void init()
    {
        root = std::make_unique<QTemporaryDir>();
        data = root->filePath(QStringLiteral("data"));
        made = testing::highrisk::makeEnvironment(root->filePath(QStringLiteral("env")));
        // The word goes into the plain notes, so finding it in a raw file later means that
        // readable note text was left behind.
        vault::testing::makePlainLibrary(data, QStringLiteral("wombatword"), 3, 2);
        QFile storage(data + QStringLiteral("/storage.json"));
        QVERIFY(storage.open(QIODevice::WriteOnly));
        storage.write(storageBytes);
        // Closing writes out what QFile still buffers; before that, a test reading the file could
        // find it short.
        storage.close();
        // The two sign-ins meet different ends. The calendar one moves into the private notes and
        // comes back at turn-off, while the storage one is removed and stays removed.
        made.calendarTokens->store(QStringLiteral("google-1"), testing::highrisk::tokens(QStringLiteral("numbatoken")));
        made.storageTokens->store(QStringLiteral("dropbox"), testing::highrisk::tokens(QStringLiteral("storagetok")));
        // This folder and the one in the temp folder are leftovers that a successful set-up has to
        // delete.
        QDir().mkpath(data + QStringLiteral("/thumbnails"));
        QDir().mkpath(made.environment.tempFolder + QStringLiteral("/Velmora-77"));
        library = store::Library::open(vault::libraryFile(data));
        suspended = resumed = 0;
    }
    void cleanup()
    {
        // The library has to be closed before its folder is removed, because Windows refuses to
        // delete a file that is open.
        restart();
        root.reset();
    }

    // Follows one library around the full circle. The titles and the storage hash are taken before
    // set-up, and the end is compared with them.
    void setUpThenUnlockBothThenTurnOff()
    {
        // Everything any category says, debug included, is kept to be searched for secrets.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
        // Drops what an earlier test may have left, so the search at the end covers this run
        // alone.
        logged().clear();
        const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
        // A failing QVERIFY returns from the function at once. The guard puts the handler back on
        // that path too, or later tests would log into the list.
        const auto restoreHandler = qScopeGuard([&] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(QString());
        });
        const QByteArray storageHash = sha256(data + QStringLiteral("/storage.json"));
        const QStringList before = titles(*library);
        // The false says that the library isn't syncing; the blockers test passes true there to be
        // refused.
        const Outcome outcome = setUp(request(), *library, data, false, hooks(), made.environment);
        QVERIFY2(outcome.success, qPrintable(outcome.message));
        QCOMPARE(suspended, 1);
        QCOMPARE(resumed, 0);
        // Set-up leaves the keys in place and clears away its own folder, the plain storage file,
        // the thumbnails, the temp folder and both token stores.
        QVERIFY(hasKeys(data));
        QVERIFY(!QFile::exists(setupFolder(data)));
        QVERIFY(!QFile::exists(data + QStringLiteral("/storage.json")));
        QVERIFY(!QFile::exists(data + QStringLiteral("/thumbnails")));
        QVERIFY(!QFile::exists(made.environment.tempFolder + QStringLiteral("/Velmora-77")));
        QVERIFY(made.calendarTokens->keys().isEmpty());
        QVERIFY(made.storageTokens->keys().isEmpty());
        QCOMPARE(readConfig(hrsmFolder(data))->credentialKind, hrsm::CredentialKind::pin);
        restart();

        // The private notes.
        Unlocked opened = unlockAtLaunch(privatePin);
        QVERIFY(!opened.otherOpened);
        QVERIFY(!opened.destroysOnSecond);
        // No readable trace of the notes, the storage file or the sign-in outside the vaults.
        for (const QByteArray word : {QByteArray("wombatword"), QByteArray("quokkastorage"), QByteArray("numbatoken")}) {
            // The search runs while opened is still alive, so the unlocked working copy must not
            // show up as readable text below these folders either.
            QStringList traces = filesHolding(data, word) + filesHolding(root->filePath(QStringLiteral("env")), word);
            QVERIFY2(traces.isEmpty(), qPrintable(traces.join(u' ')));
        }
        {
            std::unique_ptr<store::Library> inside = store::Library::open(opened.vault.workingCopy->name());
            QCOMPARE(titles(*inside), before);
            // The sign-in and the storage file went inside.
            SealedTokenVault sealed(*inside);
            // Just the calendar sign-in is listed. The storage sign-in was dropped, not moved
            // inside.
            QCOMPARE(sealed.keys(), QStringList{QStringLiteral("google-1")});
            QVERIFY(!inside->meta(QLatin1String(storageKey)).isNull());
            // Keeps the library open past this scope, since turnOff() below needs the one from the
            // working copy.
            library = std::move(inside);
        }

        // A wrong PIN at turn-off changes nothing; so does the second one.
        for (const QString &wrong : {QStringLiteral("111111"), secondPin}) {
            const Outcome refused = turnOff(wrong, 0, *library, opened.vault, data, {}, made.environment);
            QVERIFY(!refused.success);
            // The second PIN gets the same sentence as a PIN that opens nothing, so the answer
            // doesn't give away that it is a valid credential.
            QCOMPARE(refused.message, QStringLiteral("That isn't your private PIN."));
            // A refusal must leave neither a marker of a begun turn-off nor missing keys. The
            // successful call below relies on that.
            QVERIFY(!QFile::exists(turningOffMarker(data)));
            QVERIFY(hasKeys(data));
        }

        // Counts the callback passed to turnOff(), which has to run exactly once on the way to
        // success.
        int prepared = 0;
        const Outcome off =
            turnOff(privatePin, 0, *library, opened.vault, data, [&] { ++prepared; }, made.environment);
        QVERIFY2(off.success, qPrintable(off.message));
        QCOMPARE(prepared, 1);
        QVERIFY(!QFile::exists(hrsmFolder(data)));
        // The library lives in the working copy that opened holds, so it is closed before opened
        // is emptied.
        library.reset();
        opened = Unlocked();
        // A null gate means there is nothing to unlock, so the program would start as it does
        // without the mode.
        QVERIFY(!testing::highrisk::launch(data, made.environment));
        QVERIFY(!vault::isEncrypted(vaultFolder(data)));

        library = store::Library::open(vault::libraryFile(data));
        QCOMPARE(titles(*library), before);
        // What set-up stored under this prefix inside the notes must not follow them back into the
        // plain library.
        QVERIFY(library->metaRange(QStringLiteral("hrsm.")).isEmpty());
        const vault::testing::LibraryState state = vault::testing::plainState(data);
        QCOMPARE(state.attachments.size(), 2);
        QVERIFY(state.badAttachments.isEmpty());
        QCOMPARE(sha256(data + QStringLiteral("/storage.json")), storageHash);
        QCOMPARE(made.calendarTokens->load(QStringLiteral("google-1")),
                 std::optional(testing::highrisk::tokens(QStringLiteral("numbatoken"))));
        // Storage sign-ins are not put back.
        QVERIFY(made.storageTokens->keys().isEmpty());

        // Everything logged since the handler went in is searched, from set-up through two
        // launches to turn-off.
        const QString everything = logged().join(u'\n');
        for (const QString &secret : {privatePin, secondPin, QStringLiteral("numbatoken"), QStringLiteral("storagetok")})
            QVERIFY2(!everything.contains(secret), qPrintable(secret));
    }

    void secondCredentialOpensTheOtherNotes()
    {
        const Outcome outcome = setUp(request(true), *library, data, false, hooks(), made.environment);
        QVERIFY2(outcome.success, qPrintable(outcome.message));
        restart();
        {
            Unlocked mine = unlockAtLaunch(privatePin);
            // Ends with the scope, so the private vault is closed before the next launch asks for
            // the second PIN.
            QVERIFY(mine.destroysOnSecond);
        }
        Unlocked other = unlockAtLaunch(secondPin);
        QVERIFY(other.otherOpened);
        // The other notes report false although the mode was set up to destroy, so this flag
        // doesn't reveal the choice to whoever opens them.
        QVERIFY(!other.destroysOnSecond);
        std::unique_ptr<store::Library> inside = store::Library::open(other.vault.workingCopy->name());
        QCOMPARE(titles(*inside), (QStringList{QStringLiteral("Films"), QStringLiteral("Groceries")}));
        // The calendar sign-in belongs to the private notes alone and must not turn up here.
        QVERIFY(inside->meta(QLatin1String(calendarTokensKey)).isNull());
        inside.reset();
        other = Unlocked();
        // The second credential destroyed the private notes' keys.
        std::unique_ptr<Gate> gate = testing::highrisk::launch(data, made.environment);
        // The gate still appears as before. That the keys are gone shows when the private PIN gets
        // a message and no vault.
        QVERIFY(gate);
        std::variant<Unlocked, QString> again = gate->unlock(privatePin);
        QVERIFY(std::holds_alternative<QString>(again));
    }

    // The number picks what stands in the way. Rows 0 to 2 can be told from the data folder and
    // the syncing flag, so they are put to setupBlocker() as well.
    void blockers_data()
    {
        QTest::addColumn<int>("blocker");
        QTest::addColumn<QString>("message");
        QTest::newRow("encrypted") << 0
                                   << QStringLiteral("High-Risk Security Mode can't be set up for notes that are "
                                                     "already encrypted with a passphrase. Turn encryption off first.");
        QTest::newRow("already on") << 1 << QStringLiteral("High-Risk Security Mode is already on.");
        QTest::newRow("syncing") << 2
                                 << QStringLiteral("Stop syncing first (Settings \u203a Storage & Sync): High-Risk "
                                                   "Security Mode keeps your notes on this PC only. The copy at your "
                                                   "storage provider stays readable there until you delete it there.");
        QTest::newRow("no bound keys")
            << 3 << QStringLiteral("This PC can't keep the keys High-Risk Security Mode needs (it needs a TPM 2.0). "
                                   "Nothing was changed.");
        QTest::newRow("account") << 4 << QStringLiteral("Set a password first.");
        QTest::newRow("refused credentials") << 5 << QStringLiteral("Those can't be used. Choose others.");
    }
    void blockers()
    {
        QFETCH(int, blocker);
        SetupRequest asked = request();
        // Both folders exist but are empty in rows 2 to 5, and those rows still get their own
        // messages. An empty folder alone therefore counts neither as encrypted nor as switched
        // on.
        QDir().mkpath(vaultFolder(data));
        QDir().mkpath(hrsmFolder(data));
        if (blocker == 0)
            vault::testing::writeFile(vault::manifestFile(vaultFolder(data)), "{}");
        // One meaningless byte is enough: the file being there decides, not whether its content
        // can be read as keys.
        if (blocker == 1)
            vault::testing::writeFile(hrsmFolder(data) + QStringLiteral("/keys"), "x");
        if (blocker == 3)
            *made.noBoundKeys = true;
        // The sentence that the account check returns has to reach the user word for word.
        if (blocker == 4)
            made.environment.accountPasswordCheck = [] { return std::optional(QStringLiteral("Set a password first.")); };
        if (blocker == 5)
            asked.secondCredential = asked.privateCredential;
        const Outcome outcome = setUp(asked, *library, data, blocker == 2, hooks(), made.environment);
        QVERIFY(!outcome.success);
        QTEST(outcome.message, "message");
        // A blocker has to be found before the program is suspended, since nothing is resumed on
        // this path.
        QCOMPARE(suspended, 0);
        QVERIFY(QFile::exists(data + QStringLiteral("/storage.json")));
        QVERIFY(!made.calendarTokens->keys().isEmpty());
        if (blocker <= 2)
            QTEST(setupBlocker(data, blocker == 2).value_or(QString()), "message");
    }

    void spaceProblem_data()
    {
        QTest::addColumn<qint64>("libraryBytes");
        QTest::addColumn<qint64>("attachmentBytes");
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<QString>("message");
        const QString tooLarge = QStringLiteral("This library is too large to keep encrypted.");
        const QString noSpace = QStringLiteral("There isn't enough free space. Nothing was changed.");
        // 2 to the power of 40 bytes, far beyond what these rows need, so a refusal here can come
        // from the library's size alone.
        const qint64 plenty = qint64(1) << 40;
        QTest::newRow("1,610,612,736 bytes") << qint64(1610612736) << qint64(0) << plenty << QString();
        QTest::newRow("one more") << qint64(1610612737) << qint64(0) << plenty << tooLarge;
        // 6400 + 100 + 2000 + 16 MiB.
        QTest::newRow("exactly enough") << qint64(1000) << qint64(6400) << qint64(6400 + 100 + 2000 + 16777216)
                                        << QString();
        // The row above has exactly 16,785,716 bytes free and passes. This one has 16,785,715 and
        // is refused, which pins the limit to the byte.
        QTest::newRow("a byte short") << qint64(1000) << qint64(6400) << qint64(6400 + 100 + 2000 + 16777215)
                                      << noSpace;
    }
    void spaceProblem()
    {
        QFETCH(qint64, libraryBytes);
        QFETCH(qint64, attachmentBytes);
        QFETCH(qint64, freeBytes);
        vault::SpaceCheck space;
        space.libraryBytes = libraryBytes;
        space.attachmentBytes = attachmentBytes;
        space.freeBytes = freeBytes;
        // The full name is needed because the test method has the same name and would hide the
        // function. No problem is compared as an empty string.
        QTEST(app::highrisk::spaceProblem(space).value_or(QString()), "message");
    }

    // No keyring, or one left locked: the message says what the user can mend, and nothing changed.
    void aMissingKeyringIsNamed()
    {
        // The failure comes from the secret store at the first write, after the checks that need
        // no key have passed.
        made.secrets->beforeWrite = [] { throw seal::SecretStoreError(1312); };
        const Outcome outcome = setUp(request(), *library, data, false, hooks(), made.environment);
        QVERIFY(!outcome.success);
        QVERIFY2(outcome.message.contains(QStringLiteral("desktop's keyring")), qPrintable(outcome.message));
        QVERIFY2(outcome.message.endsWith(QStringLiteral("Nothing was changed.")), qPrintable(outcome.message));
        QVERIFY(!isOn(data));
        QVERIFY(!vault::isEncrypted(vaultFolder(data)));
        QVERIFY(QFile::exists(data + QStringLiteral("/storage.json")));
        QVERIFY(!made.calendarTokens->keys().isEmpty());
    }

    void aFailedEncryptionRollsBack()
    {
        // Another holder writing the library keeps encryption from taking its image.
        library->transaction([&] {
            // The write makes this connection hold SQLite's single write lock until the lambda
            // returns. Set-up therefore has to run inside it, through a second connection.
            library->setMeta(QStringLiteral("busy"), QStringLiteral("1"));
            std::unique_ptr<store::Library> second = store::Library::open(vault::libraryFile(data));
            const Outcome outcome = setUp(request(), *second, data, false, hooks(), made.environment);
            QVERIFY(!outcome.success);
            QCOMPARE(outcome.message, QStringLiteral("High-Risk Security Mode couldn't be set up. Nothing was changed."));
            QVERIFY(second->meta(QLatin1String(storageKey)).isNull());
        });
        // Set-up had already suspended the program when encryption failed, so it has to resume it,
        // once.
        QCOMPARE(suspended, 1);
        QCOMPARE(resumed, 1);
        QVERIFY(!isOn(data));
        QVERIFY(!vault::isEncrypted(vaultFolder(data)));
        QVERIFY(QFile::exists(data + QStringLiteral("/storage.json")));
        QVERIFY(!made.calendarTokens->keys().isEmpty());
        QVERIFY(library->meta(QLatin1String(calendarTokensKey)).isNull());
    }

    void addOtherNotesKeepsNonBlankLines()
    {
        std::unique_ptr<store::Library> other =
            store::Library::open(root->filePath(QStringLiteral("other.sqlite3")));
        // Three texts give two notes. "Milk\nEggs\n\n  \nBread" keeps three lines and loses the
        // empty one and the one of two spaces. The second text is blank in title and body and
        // makes no note, while the third is kept without a title.
        addOtherNotes(*other, {{QStringLiteral("Shop"), QStringLiteral("Milk\nEggs\n\n  \nBread")},
                               {QStringLiteral("  "), QStringLiteral("\n \n")},
                               {QString(), QStringLiteral("Only a body")}});
        const QList<store::NoteSummary> notes = other->scopeNotes(store::Scope{});
        QCOMPARE(notes.size(), 2);
        // The order of the two notes isn't relied on. With "Shop" at 1, 1 - shop is 0 and finds
        // the untitled one.
        const int shop = notes.at(0).title == QStringLiteral("Shop") ? 0 : 1;
        QCOMPARE(notes.at(1 - shop).title, QString());
        const doc::Node document = other->note(notes.at(shop).id).document;
        QCOMPARE(document.content.size(), std::size_t(3));
    }

    void restoredNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("written");
        QTest::newRow("storage.json") << QStringLiteral("storage.json") << true;
        QTest::newRow("storage-2.json") << QStringLiteral("storage-2.json") << true;
        // Starts and ends like a permitted name, but from the data folder it leads to x.json one
        // level above it.
        QTest::newRow("slash") << QStringLiteral("storage/../../x.json") << false;
        QTest::newRow("backslash") << QStringLiteral("storage\\x.json") << false;
        QTest::newRow("other file") << QStringLiteral("settings.json") << false;
        QTest::newRow("case") << QStringLiteral("Storage.json") << false;
        QTest::newRow("parent") << QStringLiteral("..") << false;
    }
    void restoredNames()
    {
        QFETCH(QString, name);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("data"));
        // With the storage folder present the path in the "slash" row resolves, so the name itself
        // has to be refused and not merely fail to open.
        QVERIFY(QDir().mkpath(target + QStringLiteral("/storage")));
        QJsonObject files;
        files.insert(name, QString::fromLatin1(QByteArray("restored bytes").toBase64()));
        // Goes along in every row, to show that a refused name doesn't keep the other files from
        // being restored.
        files.insert(QStringLiteral("storage-bad.json"), QStringLiteral("!!not base64!!"));
        const QString stash = QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("files"), files}, {QStringLiteral("copyDeleted"), false}})
                .toJson(QJsonDocument::Compact));
        restoreStorageFiles(stash, target);
        QStringList below;
        // Walks from the parent of the target, so a file that escaped the data folder would be
        // found too.
        QDirIterator all(folder.path(), QDir::Files, QDirIterator::Subdirectories);
        while (all.hasNext())
            below.append(QDir(folder.path()).relativeFilePath(all.next()));
        below.sort();
        QStringList expected{QStringLiteral("data/storage-bad.json")};
        // The tag is a plain char pointer; comparing it with a QByteArray compares the text and
        // not the addresses.
        if (QTest::currentDataTag() == QByteArrayLiteral("storage.json") ||
            QTest::currentDataTag() == QByteArrayLiteral("storage-2.json"))
            expected.append(QStringLiteral("data/") + name);
        expected.sort();
        QCOMPARE(below, expected);
        QFETCH(bool, written);
        if (written) {
            QFile file(target + u'/' + name);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("restored bytes"));
        }
        // Text that isn't Base64 is written as whatever it decodes to.
        QFile bad(target + QStringLiteral("/storage-bad.json"));
        QVERIFY(bad.open(QIODevice::ReadOnly));
        QCOMPARE(bad.readAll(), QByteArray::fromBase64("!!not base64!!"));
    }

    void sampleNotesDrawsFromTheBuiltInList()
    {
        // Asking for 0 leaves the number to chance, between 3 and 5, so it is drawn repeatedly.
        for (int round = 0; round < 20; ++round) {
            const QList<NoteText> drawn = sampleNotes(0);
            QVERIFY(drawn.size() >= 3 && drawn.size() <= 5);
        }
        // Asking for more than the list holds gives the whole list, 20 notes, and the titles below
        // show that none is drawn twice.
        const QList<NoteText> all = sampleNotes(50);
        QCOMPARE(all.size(), 20);
        QStringList seen;
        for (const NoteText &note : all)
            seen.append(note.first);
        seen.removeDuplicates();
        QCOMPARE(seen.size(), 20);
        QCOMPARE(sampleNotes(7).size(), 7);
    }
};

VELM_TEST_GUILESS_MAIN(TestSetup)

#include "tst_setup.moc"

} // namespace tst_setup
