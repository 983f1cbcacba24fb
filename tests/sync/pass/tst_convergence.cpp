// Three libraries in processes of their own edit at random beside sync passes through one
// repository, and are killed at random moments; passes in turn then run until a round changes
// nothing. Every item must then be the same everywhere, and every token a process committed to a
// note must be in that note everywhere or in a conflict copy, unless a deletion saw it. The seed
// is printed; VELMORA_SYNC_SEED replays one, and VELMORA_SYNC_KEEP keeps the run's folder. The
// "sealed" row runs three devices of one encrypted library through the encrypting provider over a
// folder; meanwhile one device changes the passphrase and another makes a new recovery key, and
// all must end with the merged slots.

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/engine/repository.h"
#include "tests/store/clockedlibrary.h"
#include "tests/sync/providers/boxfake.h"
#include "tests/sync/providers/cloudkitfake.h"
#include "tests/sync/providers/dropboxfake.h"
#include "tests/sync/providers/onedrivefake.h"
#include "tests/testmain.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <random>

namespace tst_convergence {

using namespace velm;

namespace {

// The sealed row addresses peers 0, 1 and 2 by index, so this count must stay at three or more.
constexpr int peerCount = 3;
// Every "work" run gets this whole count, also one that replaces a killed run, so a victim is
// asked for more actions in all than an undisturbed peer.
constexpr int actionsPerRun = 45;

// One device. Its name and paths stay the same for the whole test, while process is replaced at
// each restart, so a new run goes on with the library and the log of the killed one.
struct Peer {
    QString name;
    QString library;
    QString log;
    std::unique_ptr<QProcess> process;
};

// The text serves both failure messages and the search for tokens. A payload that is neither an
// object nor an array gives an empty text, in which no token is found.
QByteArray payloadText(store::Library &library, sync::Kind kind, const QString &id)
{
    return QJsonDocument::fromVariant(library.itemPayload(kind, id).payload.toVariant())
        .toJson(QJsonDocument::Compact);
}

// The other versions a library keeps of the item, as stored.
QList<QByteArray> conflictTexts(const QString &libraryPath, const QString &itemId)
{
    // If the database cannot be opened the list stays empty, so a token missing from the notes is
    // then reported as lost rather than taken as kept.
    QList<QByteArray> texts;
    const QString name = QStringLiteral("tst_convergence_conflicts");
    {
        // The handle and the query live in this inner block because both must be gone before
        // removeDatabase below; otherwise Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(libraryPath);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT payload FROM sync_conflicts WHERE item_id = ?"));
            query.addBindValue(itemId);
            query.exec();
            while (query.next())
                texts.append(query.value(0).toString().toUtf8());
        }
    }
    QSqlDatabase::removeDatabase(name);
    return texts;
}

// What each library recorded of the item, and what it leaves for a later pass: read when the
// libraries end different, so that a failure says which decision went wrong.
QString syncRecords(const std::vector<std::unique_ptr<store::Library>> &libraries, sync::Kind kind,
                    const QString &id)
{
    QStringList lines;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        // An item may have no record at all, or a record without a remote revision; the line built
        // below shows "(none)" for both, but only the second still shows a hash.
        const std::optional<store::SyncedItem> synced =
            libraries[i]->syncedItem(QStringLiteral("primary"), kind, id);
        // "hash" is the one in the record and "now" is computed from the present payload, so two
        // different values show a change since the record was made. The last four texts go in
        // through one arg call, so a percent sign in one of them is not taken for a place marker.
        lines.append(QStringLiteral("library %1: hash %2 revision %3 now %4; deferred: %5")
                         .arg(i + 1)
                         .arg(synced ? synced->hash : QStringLiteral("(none)"),
                              synced && synced->remoteRevision ? *synced->remoteRevision : QStringLiteral("(none)"),
                              sync::itemHash(libraries[i]->itemPayload(kind, id).payload),
                              libraries[i]->syncMeta(QStringLiteral("primary.deferred")).value_or(QString())));
    }
    return lines.join(u'\n');
}

// One pass of the peer program over a folder repository; with killAfter, the pass kills itself
// right after that many of its writes are on disk.
std::unique_ptr<QProcess> peerPass(const QString &repository, const QString &library, const QString &device,
                                   int killAfter)
{
    // The finished process is handed back unchecked, because some callers expect a crash and
    // others a normal exit; each must compare the status itself.
    auto pass = std::make_unique<QProcess>();
    // Only the error channel goes to the test's own output. Standard output stays readable, since
    // a caller compares the result line as a whole.
    pass->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With 0 the variable is not added to the environment, and the pass runs to its end.
    if (killAfter > 0)
        environment.insert(QStringLiteral("VELMORA_SYNCPEER_KILL_AFTER_WRITE"), QString::number(killAfter));
    pass->setProcessEnvironment(environment);
    pass->start(QStringLiteral(VELMORA_SYNCPEER),
                {QStringLiteral("pass"), QStringLiteral("folder"), repository, library, device});
    pass->waitForFinished(120000);
    return pass;
}

// The note's document as stored, where a token a process typed once must stand once.
QByteArray documentText(store::Library &library, const QString &id)
{
    // Only the "document" field is taken, so the same words in another field of the payload do not
    // add to a count of occurrences.
    const QJsonValue document = library.itemPayload(sync::Kind::note, id).payload.toObject().value("document");
    return QJsonDocument::fromVariant(document.toVariant()).toJson(QJsonDocument::Compact);
}

} // namespace

// The first test looks for unforeseen orders of events with random edits and kills; the other two
// fix the kill to one numbered write, so that the state it leaves is known and can be checked
// exactly. Each test makes its own folder and shares nothing with the others.
class TestConvergence : public QObject {
    Q_OBJECT

private slots:
    void converges_data()
    {
        // The row's value is also the provider argument of the peer program. Four of the values
        // are keys of the table of fakes in converges; "folder" and "sealed" are not, and so keep
        // a local folder as their location.
        QTest::addColumn<QString>("provider");
        QTest::newRow("folder") << "folder";
        QTest::newRow("box") << "box";
        QTest::newRow("dropbox") << "dropbox";
        QTest::newRow("oneDrive") << "oneDrive";
        QTest::newRow("sealed") << "sealed";
        QTest::newRow("iCloud") << "iCloud";
    }
    void converges()
    {
        QFETCH(QString, provider);
        bool fixed = false;
        // An unset, empty or non-numeric variable leaves fixed false and a seed is drawn. A given
        // 0 counts as a seed.
        quint32 seed = qEnvironmentVariable("VELMORA_SYNC_SEED").toUInt(&fixed);
        if (!fixed)
            seed = QRandomGenerator::global()->generate();
        qInfo("seed %u (VELMORA_SYNC_SEED=%u replays it)", seed, seed);
        std::mt19937 random(seed);
        // The mt19937 sequence is fixed by the C++ standard but the distribution's results are
        // not, so another standard library may draw other numbers from the same seed.
        const auto pick = [&](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };

        // Declared before the peers, so it is destroyed after them: when a check fails early,
        // QProcess's destructor first ends a peer still running, and only then is its folder
        // removed.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Kept for reading after a failure: the libraries, the repository and the peers' logs.
        if (qEnvironmentVariableIsSet("VELMORA_SYNC_KEEP")) {
            dir.setAutoRemove(false);
            qInfo("kept in %s", qPrintable(dir.path()));
        }
        // The default for the rows without a fake server; the others replace it with the base of
        // their fake.
        QString location = dir.filePath(QStringLiteral("repository"));
        testing::BoxFake box;
        testing::DropboxFake dropbox;
        testing::OneDriveFake oneDrive;
        testing::CloudKitFake iCloud;
        const QHash<QString, std::pair<testing::ControlledFake *, const char *>> fakes{
            {QStringLiteral("box"), {&box, VELMORA_BOX_FAKE}},
            {QStringLiteral("dropbox"), {&dropbox, VELMORA_DROPBOX_FAKE}},
            {QStringLiteral("oneDrive"), {&oneDrive, VELMORA_ONEDRIVE_FAKE}},
            {QStringLiteral("iCloud"), {&iCloud, VELMORA_CLOUDKIT_FAKE}}};
        // All four fakes are constructed in every row, but only the one the row names is started.
        if (const auto found = fakes.constFind(provider); found != fakes.cend()) {
            testing::ControlledFake &fake = *found->first;
            const QString failed = fake.start(QString::fromUtf8(found->second));
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            fake.control(QStringLiteral("config"), {{"log_requests", false}});
            if (provider == QLatin1String("iCloud"))
                fake.control(QStringLiteral("config"), {{"rotate", false}});
            location = fake.base();
        }
        std::vector<Peer> peers(peerCount);
        const bool sealed = provider == QLatin1String("sealed");
        // Runs one command to its end and returns what it printed. A timeout, a crash and a
        // non-zero exit code all give an empty result, so callers that need an answer must check
        // for emptiness.
        const auto peerRun = [&](const QStringList &arguments) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            run.start(QStringLiteral(VELMORA_SYNCPEER), arguments);
            if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
                return QByteArray();
            return run.readAllStandardOutput();
        };
        if (sealed) {
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("repository")));
            // Must come before the loop, which copies vault.json and root.key out of the run's
            // folder into each peer's own.
            peerRun({QStringLiteral("vault-new"), dir.path()});
            for (int i = 0; i < peerCount; ++i) {
                // The folder is named after the library file set further down, peer1.sqlite3.vault
                // beside peer1.sqlite3, so the two names must change together. All peers start
                // from the same two files, which makes them devices of one encrypted library.
                const QString folder = dir.filePath(QStringLiteral("peer%1.sqlite3.vault").arg(i + 1));
                QVERIFY(QDir().mkpath(folder));
                for (const QString &name : {QStringLiteral("vault.json"), QStringLiteral("root.key")})
                    QVERIFY(QFile::copy(dir.filePath(name), folder + u'/' + name));
            }
        }
        // Numbers the runs so that each gets its own seed. With seed 4000123456 the remainder is
        // 23456, so the first run gets 2345601 and the second 2345602. At most seven runs happen,
        // three first starts and four restarts, which stays below the 100 left free for the
        // number.
        int runs = 0;
        const auto start = [&](Peer &peer) {
            peer.process = std::make_unique<QProcess>();
            peer.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            peer.process->start(QStringLiteral(VELMORA_SYNCPEER),
                                {QStringLiteral("work"), provider, location, peer.library, peer.name,
                                 QString::number(seed % 100000 * 100 + ++runs),
                                 QString::number(actionsPerRun), peer.log});
            QVERIFY(peer.process->waitForStarted());
        };
        for (int i = 0; i < peerCount; ++i) {
            peers[std::size_t(i)].name = QStringLiteral("peer%1").arg(i + 1);
            peers[std::size_t(i)].library = dir.filePath(QStringLiteral("peer%1.sqlite3").arg(i + 1));
            peers[std::size_t(i)].log = dir.filePath(QStringLiteral("peer%1.log").arg(i + 1));
            start(peers[std::size_t(i)]);
        }

        // Kills at random moments, each victim started again where it stood.
        int kills = 0;
        for (int k = 0; k < 4; ++k) {
            // Both the pause and the victim are drawn before the state is looked at, so a peer
            // that has already finished does not shift the later draws.
            QThread::msleep(ulong(pick(200, 2500)));
            Peer &victim = peers[std::size_t(pick(0, peerCount - 1))];
            // A peer that is done is not started again, so fewer than four kills may happen, even
            // none; the number is printed but not required.
            if (victim.process->state() != QProcess::Running)
                continue;
            victim.process->kill();
            // The old process must be gone before the new one starts, or two would work on the
            // same library, and start would replace a QProcess that is still running.
            QVERIFY(victim.process->waitForFinished(30000));
            ++kills;
            start(victim);
        }
        // Killed processes were already replaced by start, so each one seen here is a peer's last
        // run and has to end normally.
        for (Peer &peer : peers) {
            QVERIFY(peer.process->waitForFinished(240000));
            QCOMPARE(peer.process->exitStatus(), QProcess::NormalExit);
            QCOMPARE(peer.process->exitCode(), 0);
        }
        qInfo("%d kills", kills);

        QByteArray newPassphraseSlot;
        QByteArray newRecoverySlot;
        if (sealed) {
            // The two changes are made on different devices with no pass started between them, so
            // neither device can know the other's new slot. The rounds below have to bring both
            // together.
            newPassphraseSlot = peerRun({QStringLiteral("vault-change"), peers[0].library, QStringLiteral("passphrase")});
            newRecoverySlot = peerRun({QStringLiteral("vault-change"), peers[1].library, QStringLiteral("recovery")});
            QVERIFY(!newPassphraseSlot.isEmpty() && !newRecoverySlot.isEmpty());
        }
        const auto slotsAlike = [&] {
            if (!sealed)
                return true;
            // An empty answer means the command failed, so it must not count as agreement even
            // when all the answers are equally empty. Peer 0 is asked twice and so also has to
            // answer the same both times.
            const QByteArray first = peerRun({QStringLiteral("vault-show"), peers[0].library});
            for (const Peer &peer : peers) {
                if (peerRun({QStringLiteral("vault-show"), peer.library}) != first)
                    return false;
            }
            return !first.isEmpty();
        };

        // Passes in turn until a round changes nothing.
        bool settled = false;
        for (int round = 0; round < 12 && !settled; ++round) {
            // The slots are compared before the round's passes, and the counters can then only
            // take settled away. A quiet round thus needs slots that were alike at its start and
            // three passes that did nothing; unlike slots still get their passes.
            settled = slotsAlike();
            for (Peer &peer : peers) {
                QProcess pass;
                pass.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                pass.start(QStringLiteral(VELMORA_SYNCPEER),
                           {QStringLiteral("pass"), provider, location, peer.library, peer.name});
                QVERIFY(pass.waitForFinished(120000));
                QCOMPARE(pass.exitCode(), 0);
                // The line reads like "pulled 0 pushed 2 conflicts 0 merged 0 deferred 0": ten
                // words with the counts at the odd places. Here word 3 is "2", so another round
                // follows. The deferred count at word 9 is not looked at.
                const QList<QByteArray> words = pass.readAllStandardOutput().trimmed().split(' ');
                QCOMPARE(words.size(), 10);
                for (int counter : {1, 3, 5, 7}) {
                    if (words.at(counter) != "0")
                        settled = false;
                }
            }
        }
        QVERIFY2(settled, qPrintable(QStringLiteral("no quiet round; seed %1").arg(seed)));
        if (sealed) {
            // Asked once more because the last comparison was made before the final round's
            // passes.
            QVERIFY(slotsAlike());
            // Peer 2 made neither change, so it can show the new slots only if the passes brought
            // them.
            const QByteArray shown = peerRun({QStringLiteral("vault-show"), peers[2].library});
            for (const QByteArray &id : newPassphraseSlot.trimmed().split('\n') + newRecoverySlot.trimmed().split('\n'))
                QVERIFY2(shown.contains(id), id.constData());
            // Nothing readable in the repository: only sealed files, the id, the markers.
            QDirIterator files(location, QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = QDir(location).relativeFilePath(files.next());
                QVERIFY2(path.startsWith(QLatin1String("e1/")) || path == QLatin1String("vault.json") ||
                             path == QLatin1String("velm.json") || path.startsWith(QLatin1String(".")),
                         qPrintable(path));
            }
        }

        // Opened only now, when all peer processes have ended, so nothing changes the libraries
        // while they are compared.
        std::vector<std::unique_ptr<store::Library>> libraries;
        for (const Peer &peer : peers)
            libraries.push_back(store::Library::open(peer.library));

        // The union over all libraries, so that an item only one of them lists is compared too. A
        // library without the item still gives a hash, "deleted", which differs from that of a
        // present item.
        QSet<QString> keys;
        for (const auto &library : libraries) {
            for (const store::SyncItemRef &item : library->allSyncItems())
                keys.insert(sync::kindName(item.kind) + u'/' + item.id);
        }
        for (const QString &key : std::as_const(keys)) {
            const sync::Kind kind = *sync::kindFromName(key.section(u'/', 0, 0));
            // Takes everything after the first slash, so an id that held a slash itself would stay
            // whole.
            const QString id = key.section(u'/', 1);
            const QString hash = sync::itemHash(libraries.front()->itemPayload(kind, id).payload);
            for (std::size_t i = 1; i < libraries.size(); ++i) {
                QVERIFY2(
                    sync::itemHash(libraries[i]->itemPayload(kind, id).payload) == hash,
                    qPrintable(QStringLiteral("%1 differs: %2 / %3; seed %4\n%5")
                                   .arg(key, QString::fromUtf8(payloadText(*libraries.front(), kind, id)),
                                        QString::fromUtf8(payloadText(*libraries[i], kind, id)))
                                   .arg(seed)
                                   .arg(syncRecords(libraries, kind, id))));
            }
        }

        QHash<QString, QStringList> tokens;
        // For each note, the tokens that some deletion had in view. A line "delete n1 t4 t5"
        // excuses t4 and t5 of n1; "delete n1" alone excuses nothing, so any token of that note
        // must still be found.
        QHash<QString, QSet<QString>> seenByDeletion;
        for (const Peer &peer : peers) {
            QFile log(peer.log);
            QVERIFY(log.open(QIODevice::ReadOnly));
            for (const QByteArray &line : log.readAll().split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.size() >= 3 && words.at(0) == "token")
                    tokens[QString::fromUtf8(words.at(1))].append(QString::fromUtf8(words.at(2)));
                if (words.size() >= 2 && words.at(0) == "delete") {
                    for (qsizetype i = 2; i < words.size(); ++i)
                        seenByDeletion[QString::fromUtf8(words.at(1))].insert(QString::fromUtf8(words.at(i)));
                }
            }
        }
        // Without a single token the loop below would check nothing and the test would still pass.
        QVERIFY(!tokens.isEmpty());
        int checked = 0;
        for (auto it = tokens.cbegin(); it != tokens.cend(); ++it) {
            const QString &note = it.key();
            QList<QByteArray> notes;
            QList<QByteArray> conflicts;
            for (std::size_t i = 0; i < libraries.size(); ++i) {
                notes.append(payloadText(*libraries[i], sync::Kind::note, note));
                // The conflict copies of all peers go into one list, since a copy on any one
                // device is enough to keep a token.
                conflicts += conflictTexts(peers[i].library, note);
            }
            for (const QString &token : it.value()) {
                const QByteArray text = token.toUtf8();
                // Typed once, it stands once at most, whatever the passes met.
                for (std::size_t i = 0; i < libraries.size(); ++i) {
                    // This comes before the look at deletions, so a deleted token may not be
                    // doubled either. The count matches bytes anywhere in the text, so it relies
                    // on no token being part of another.
                    const qsizetype times = documentText(*libraries[i], note).count(text);
                    QVERIFY2(times <= 1,
                             qPrintable(QStringLiteral("%1 stands %2 times in note %3 of library %4; seed %5")
                                            .arg(token)
                                            .arg(times)
                                            .arg(note)
                                            .arg(i + 1)
                                            .arg(seed)));
                }
                if (seenByDeletion.value(note).contains(token))
                    continue;
                // Some devices are not enough: a token that is in only two of the three notes and
                // in no conflict copy counts as lost.
                const bool everywhere = std::all_of(notes.cbegin(), notes.cend(),
                                                    [&](const QByteArray &n) { return n.contains(text); });
                const bool kept = std::any_of(conflicts.cbegin(), conflicts.cend(),
                                              [&](const QByteArray &c) { return c.contains(text); });
                QVERIFY2(
                    everywhere || kept,
                    qPrintable(QStringLiteral("%1 of note %2 is lost; seed %3").arg(token, note).arg(seed)));
                ++checked;
            }
        }
        qInfo("%d tokens checked, %lld items alike", checked, qlonglong(keys.size()));
    }

    // A pass killed right after the note's file is written, before it recorded the write; the user
    // then types one more paragraph. The next pass knows that file as its own: each paragraph
    // stands once, here and on a second device.
    void aKillAfterTheWriteDoublesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString desk = dir.filePath(QStringLiteral("desk.sqlite3"));
        const QString laptop = dir.filePath(QStringLiteral("laptop.sqlite3"));
        QString note;
        {
            const auto library = store::Library::open(desk);
            note = library->createNote(QString(), QStringLiteral("Plan"), testing::ClockedLibrary::prepared("Body"))
                       .id;
        }
        // These two passes give both devices the note and a record of it, and leave the descriptor
        // and the notebook in the repository, so that the desk's next pass has only the note to
        // write.
        QCOMPARE(peerPass(repository, desk, QStringLiteral("desk"), 0)->exitCode(), 0);
        QCOMPARE(peerPass(repository, laptop, QStringLiteral("laptop"), 0)->exitCode(), 0);
        {
            const auto library = store::Library::open(desk);
            library->saveNote(note, std::nullopt, testing::ClockedLibrary::prepared("Body\nLine X"));
        }
        // The note is this pass's only write.
        QCOMPARE(peerPass(repository, desk, QStringLiteral("desk"), 1)->exitStatus(), QProcess::CrashExit);
        // Proves that the write reached the repository before the kill; otherwise the following
        // pass would be an ordinary push and show nothing.
        QFile written(repository + u'/' + sync::itemPath(sync::Kind::note, note));
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(written.readAll().contains("Line X"));
        {
            const auto library = store::Library::open(desk);
            library->saveNote(note, std::nullopt, testing::ClockedLibrary::prepared("Body\nLine X\nLine Y"));
        }
        const std::unique_ptr<QProcess> next = peerPass(repository, desk, QStringLiteral("desk"), 0);
        QCOMPARE(next->exitCode(), 0);
        // The file holds "Line X", which the desk has no record of writing. Taken for another
        // device's change it would be pulled or merged; a single push with all else at 0 shows
        // that it was recognised.
        QCOMPARE(next->readAllStandardOutput().trimmed(),
                 QByteArray("pulled 0 pushed 1 conflicts 0 merged 0 deferred 0"));
        QCOMPARE(peerPass(repository, laptop, QStringLiteral("laptop"), 0)->exitCode(), 0);
        for (const QString &path : {desk, laptop}) {
            const auto library = store::Library::open(path);
            const QByteArray text = documentText(*library, note);
            // A count of 0 would be a lost paragraph and 2 a doubled one, so only exactly one will
            // do.
            for (const QByteArray paragraph : {QByteArray("Body"), QByteArray("Line X"), QByteArray("Line Y")})
                QVERIFY2(text.count(paragraph) == 1, text.constData());
            QVERIFY(library->conflicts().empty());
        }
    }

    // A push records what it wrote in batches, so a process killed just after an item file is on
    // disk has not yet recorded it, nor the files written before it in the batch. The next pass
    // must find those files equal and record them without writing them again; an item edited in
    // between keeps the edit and goes out; the rest of the push is done.
    void aKillAfterAWriteLosesNothing()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString repository = dir.filePath(QStringLiteral("repository"));
        const QString libraryPath = dir.filePath(QStringLiteral("desk.sqlite3"));
        QStringList notes;
        {
            const auto library = store::Library::open(libraryPath);
            // Far more notes than the ten written before the kill, so that the next pass has both
            // written and unwritten ones to deal with.
            for (int i = 0; i < 40; ++i)
                notes.append(library
                                 ->createNote(QString(), QStringLiteral("Note %1").arg(i),
                                              testing::ClockedLibrary::prepared(QStringLiteral("body %1").arg(i)))
                                 .id);
        }
        const auto runPass = [&](int killAfter) {
            auto pass = std::make_unique<QProcess>();
            pass->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            if (killAfter > 0)
                environment.insert(QStringLiteral("VELMORA_SYNCPEER_KILL_AFTER_WRITE"), QString::number(killAfter));
            pass->setProcessEnvironment(environment);
            pass->start(QStringLiteral(VELMORA_SYNCPEER),
                        {QStringLiteral("pass"), QStringLiteral("folder"), repository, libraryPath,
                         QStringLiteral("desk")});
            pass->waitForFinished(120000);
            return pass;
        };
        // Maps each path relative to the repository, the form sync::itemPath gives, to the file's
        // bytes. The descriptor lies outside items and is not counted.
        const auto itemFiles = [&] {
            QHash<QString, QByteArray> files;
            QDirIterator it(repository + QStringLiteral("/items"), QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile file(it.next());
                if (file.open(QIODevice::ReadOnly))
                    files.insert(QDir(repository).relativeFilePath(file.fileName()), file.readAll());
            }
            return files;
        };

        // Write 1 is the descriptor, 2 the default notebook, then notes.
        const std::unique_ptr<QProcess> killed = runPass(12);
        QCOMPARE(killed->exitStatus(), QProcess::CrashExit);
        const QHash<QString, QByteArray> before = itemFiles();
        // Twelve writes less the descriptor: the notebook and ten notes.
        QCOMPARE(before.size(), 11);

        QString edited;
        int unrecorded = 0;
        qsizetype items = 0;
        {
            const auto library = store::Library::open(libraryPath);
            items = qsizetype(library->allSyncItems().size());
            for (const QString &note : std::as_const(notes)) {
                if (!before.contains(sync::itemPath(sync::Kind::note, note)))
                    continue;
                const std::optional<store::SyncedItem> synced =
                    library->syncedItem(QStringLiteral("primary"), sync::Kind::note, note);
                // Only a record with a remote revision counts as an exchange; without one the
                // note's file is on disk but the library does not know it. The loop keeps the last
                // such note as the one to edit.
                if (synced && synced->remoteRevision)
                    continue;
                ++unrecorded;
                edited = note;
            }
            // Had every written note been recorded, the kill would have missed the state this test
            // is about.
            QVERIFY(!edited.isEmpty());
            QVERIFY(!library->syncMeta(QStringLiteral("primary.pushed")));
            library->saveNote(edited, std::nullopt, testing::ClockedLibrary::prepared(QStringLiteral("kill-token-7")));
        }
        qInfo("%d of %lld written notes not recorded at the kill", unrecorded, qlonglong(before.size() - 1));

        const std::unique_ptr<QProcess> next = runPass(0);
        QCOMPARE(next->exitStatus(), QProcess::NormalExit);
        QCOMPARE(next->exitCode(), 0);
        const QList<QByteArray> words = next->readAllStandardOutput().trimmed().split(' ');
        QCOMPARE(words.size(), 10);
        // Everything not yet in the folder, and the edited note once more.
        QCOMPARE(words.at(3).toLongLong(), items - before.size() + 1);

        const QHash<QString, QByteArray> after = itemFiles();
        QCOMPARE(after.size(), items);
        const QString editedPath = sync::itemPath(sync::Kind::note, edited);
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            // The edited note has to differ; every other file from before the kill must be the
            // same byte for byte.
            if (it.key() != editedPath)
                QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        }
        QVERIFY(after.value(editedPath).contains("kill-token-7"));
        {
            const auto library = store::Library::open(libraryPath);
            QVERIFY(payloadText(*library, sync::Kind::note, edited).contains("kill-token-7"));
            for (auto it = after.cbegin(); it != after.cend(); ++it) {
                const auto item = sync::parseItemPath(it.key());
                QVERIFY(item);
                // Ties the two sides together: the hash stored in each file must equal the one
                // computed from the library's present payload.
                QCOMPARE(QJsonDocument::fromJson(it.value()).object().value(QStringLiteral("hash")).toString(),
                         sync::itemHash(library->itemPayload(item->first, item->second).payload));
            }
        }
        // A third pass with nothing left to do shows that the second one recorded everything,
        // including the files it found already written.
        const std::unique_ptr<QProcess> quiet = runPass(0);
        QCOMPARE(quiet->exitCode(), 0);
        QCOMPARE(quiet->readAllStandardOutput().trimmed(), QByteArray("pulled 0 pushed 0 conflicts 0 merged 0 deferred 0"));
    }
};

VELM_TEST_GUILESS_MAIN(TestConvergence)

#include "tst_convergence.moc"

} // namespace tst_convergence
