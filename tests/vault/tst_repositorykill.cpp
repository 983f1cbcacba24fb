// A device of an encrypted library killed with SIGKILL just before each of its writes to a folder
// repository while it takes the readable repository over: its preparation, the pass and the
// conversion. The next passes of a new process finish from the markers: the repository is
// converted, only the file the pull couldn't take stays readable, and the library holds every
// note.

#include "encryptedsync.h"
#include "vaultfixture.h"

#include "store/core/library.h"
#include "sync/engine/itemfiles.h"
#include "sync/pass/syncengine.h"
#include "sync/providers/folderprovider.h"
#include "tests/store/clockedlibrary.h"
#include "tests/testmain.h"
#include "vault/crypto/primitives.h"
#include "vault/encryptingprovider.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_repositorykill {

using namespace velm;
using namespace velm::vault;
using velm::testing::ClockedLibrary;
using velm::vault::testing::passOver;

namespace {

void copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + u'/' + QDir(from).relativeFilePath(path);
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else
            QFile::copy(path, target);
    }
}

struct Outcome {
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
};

Outcome pass(const QString &work, int killAt)
{
    QProcess peer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (killAt > 0)
        environment.insert("VELMORA_SYNCPEER_KILL_AT_WRITE", QString::number(killAt));
    peer.setProcessEnvironment(environment);
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(QStringLiteral(VELMORA_SYNCPEER),
               {"pass", "sealed", work + "/repository", work + "/desk.sqlite3", "Desk"});
    peer.waitForFinished(120000);
    return {peer.exitStatus(), peer.exitCode()};
}

// The desk library's vault beside it in the seed folder, with its root key in the clear for the
// child processes to read.
bool giveDeskItsVault(const QString &seed)
{
    const auto vault = velm::vault::testing::slotlessVault();
    if (!QDir().mkpath(seed + "/desk.sqlite3.vault"))
        return false;
    velm::vault::testing::writeFile(seed + "/desk.sqlite3.vault/vault.json", vault.manifest.toJson());
    velm::vault::testing::writeFile(seed + "/desk.sqlite3.vault/root.key", vault.keys.root.toByteArray().toHex());
    return true;
}

} // namespace

class RepositoryKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedBeforeEveryWrite()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString seed = dir.filePath("seed");
        const QString repository = seed + "/repository";
        QVERIFY(QDir().mkpath(repository));
        QString heldResource;
        {
            const auto desk = store::Library::open(seed + "/desk.sqlite3");
            for (int i = 0; i < 3; ++i)
                desk->createNote(QString(), QStringLiteral("Desk note %1").arg(i), ClockedLibrary::prepared("desk"));
            sync::FolderStorageProvider folder(repository);
            passOver(*desk, folder);
            const auto laptop = store::Library::open(dir.filePath("laptop.sqlite3"));
            laptop->createNote(QString(), "Laptop note", ClockedLibrary::prepared("laptop"));
            const auto resource = velm::vault::testing::addResource(*laptop, "laptop attachment");
            heldResource = resource.id;
            passOver(*laptop, folder);
            QVERIFY(QFile::remove(repository + "/blobs/" + resource.sha256));
        }
        QVERIFY(giveDeskItsVault(seed));
        const QString held = sync::itemPath(sync::Kind::resource, heldResource);

        bool finished = false;
        int killAt = 1;
        for (; !finished && killAt < 200; ++killAt) {
            const QString work = dir.filePath(QStringLiteral("work%1").arg(killAt));
            copyTree(seed, work);
            const Outcome killed = pass(work, killAt);
            if (killed.status == QProcess::NormalExit) {
                QCOMPARE(killed.code, 0);
                finished = true;
            }
            for (int again = 0; again < 2; ++again) {
                const Outcome after = pass(work, 0);
                QCOMPARE(after.status, QProcess::NormalExit);
                QCOMPARE(after.code, 0);
            }
            QVERIFY2(QFile::exists(work + "/repository/e1/converted"), qPrintable(QString::number(killAt)));
            QStringList readable;
            QDirIterator files(work + "/repository", QDir::Files, QDirIterator::Subdirectories);
            while (files.hasNext()) {
                const QString path = QDir(work + "/repository").relativeFilePath(files.next());
                if (!path.startsWith("items/") && !path.startsWith("blobs/") && path != "settings.json")
                    continue;
                if (velm::vault::testing::readFile(files.filePath()) != readableNote())
                    readable.append(path);
            }
            QCOMPARE(readable, QStringList{held});
            const auto desk = store::Library::open(work + "/desk.sqlite3");
            QStringList titles;
            for (const auto &item : desk->allSyncItems()) {
                if (item.kind == sync::Kind::note)
                    titles.append(desk->noteSummary(item.id).title);
            }
            titles.sort();
            QCOMPARE(titles, (QStringList{"Desk note 0", "Desk note 1", "Desk note 2", "Laptop note"}));
            QDir(work).removeRecursively();
        }
        QVERIFY(finished);
        qInfo("killed before each of %d writes", killAt - 2);
    }

    // Killed just before each of several writes of a pass that pushes edits: files written before
    // the kill whose counters were not recorded yet. Then every item file is put back to the copy
    // from before the edits. An edit the engine had committed as exchanged without its file's
    // counter recorded would now be taken back by that older file; none is.
    void killedBetweenWriteAndRecord()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString seed = dir.filePath("seed");
        QVERIFY(QDir().mkpath(seed + "/repository"));
        QVERIFY(giveDeskItsVault(seed));
        constexpr int notes = 160;
        QStringList ids;
        {
            const auto desk = store::Library::open(seed + "/desk.sqlite3");
            for (int i = 0; i < notes; ++i)
                ids.append(desk->createNote(QString(), QStringLiteral("Before %1").arg(i), ClockedLibrary::prepared("desk")).id);
        }
        QCOMPARE(pass(seed, 0).code, 0);
        const QString before = dir.filePath("before");
        copyTree(seed + "/repository/e1/items", before);
        {
            const auto desk = store::Library::open(seed + "/desk.sqlite3");
            for (int i = 0; i < notes; ++i)
                desk->saveNote(ids.at(i), QStringLiteral("After %1").arg(i), std::nullopt);
        }

        for (const int killAt : {40, 80, 120, 150}) {
            const QString work = dir.filePath(QStringLiteral("work%1").arg(killAt));
            copyTree(seed, work);
            const Outcome killed = pass(work, killAt);
            QCOMPARE(killed.status, QProcess::CrashExit);
            QDirIterator old(before, QDir::Files);
            while (old.hasNext()) {
                const QString file = old.next();
                const QString target = work + "/repository/e1/items/" + old.fileName();
                QFile::remove(target);
                QVERIFY(QFile::copy(file, target));
            }
            for (int again = 0; again < 2; ++again) {
                const Outcome after = pass(work, 0);
                QCOMPARE(after.status, QProcess::NormalExit);
                QCOMPARE(after.code, 0);
            }
            const auto desk = store::Library::open(work + "/desk.sqlite3");
            QStringList lost;
            for (int i = 0; i < notes; ++i) {
                if (desk->noteSummary(ids.at(i)).title != QStringLiteral("After %1").arg(i))
                    lost.append(desk->noteSummary(ids.at(i)).title);
            }
            QVERIFY2(lost.isEmpty(), qPrintable(QStringLiteral("killed at %1: %2").arg(killAt).arg(lost.join(", "))));
        }
    }

    // Killed just before each write of the first pass over a repository whose id was never
    // sealed, by a device that kept no id for it: the next passes of a new process take that same
    // id, seal it and keep it. From then on a new id put in its place, its seal removed, is refused,
    // nothing is written over it, and the library keeps its notes.
    void killedWhileTakingTheId()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString seed = dir.filePath("seed");
        QVERIFY(QDir().mkpath(seed + "/repository"));
        QVERIFY(giveDeskItsVault(seed));
        QStringList ids;
        {
            const auto desk = store::Library::open(seed + "/desk.sqlite3");
            for (int i = 0; i < 4; ++i)
                ids.append(desk->createNote(QString(), QStringLiteral("Before %1").arg(i), ClockedLibrary::prepared("desk")).id);
        }
        QCOMPARE(pass(seed, 0).code, 0);
        const QString idFile = "/repository/e1/repository";
        const QByteArray id = velm::vault::testing::readFile(seed + idFile);
        QVERIFY(QFile::remove(seed + idFile + ".vls"));
        {
            const auto desk = store::Library::open(seed + "/desk.sqlite3");
            QCOMPARE(desk->syncMeta(repositoryIdKey("primary")), QString::fromUtf8(id));
            desk->setSyncMeta(repositoryIdKey("primary"), std::nullopt);
            for (int i = 0; i < 4; ++i)
                desk->saveNote(ids.at(i), QStringLiteral("After %1").arg(i), std::nullopt);
        }
        const auto titles = [&ids](const QString &library) {
            const auto desk = store::Library::open(library);
            QStringList found;
            for (const QString &note : ids)
                found.append(desk->noteSummary(note).title);
            return found;
        };
        const QStringList edited{"After 0", "After 1", "After 2", "After 3"};

        bool finished = false;
        int killAt = 1;
        for (; !finished && killAt < 40; ++killAt) {
            const QString work = dir.filePath(QStringLiteral("work%1").arg(killAt));
            copyTree(seed, work);
            const Outcome killed = pass(work, killAt);
            finished = killed.status == QProcess::NormalExit;
            if (finished)
                QCOMPARE(killed.code, 0);
            const QString at = QStringLiteral("killed before write %1").arg(killAt);
            for (int again = 0; again < 2; ++again) {
                const Outcome after = pass(work, 0);
                QCOMPARE(after.status, QProcess::NormalExit);
                QVERIFY2(after.code == 0, qPrintable(at));
            }
            QCOMPARE(velm::vault::testing::readFile(work + idFile), id);
            QVERIFY2(QFile::exists(work + idFile + ".vls"), qPrintable(at));
            QCOMPARE(store::Library::open(work + "/desk.sqlite3")->syncMeta(repositoryIdKey("primary")),
                     QString::fromUtf8(id));
            QCOMPARE(titles(work + "/desk.sqlite3"), edited);

            const QByteArray other = crypto::uuidText(crypto::randomUuid()).toUtf8();
            velm::vault::testing::writeFile(work + idFile, other);
            QVERIFY(QFile::remove(work + idFile + ".vls"));
            const Outcome refused = pass(work, 0);
            QCOMPARE(refused.status, QProcess::NormalExit);
            QVERIFY2(refused.code == 1, qPrintable(at));
            QCOMPARE(velm::vault::testing::readFile(work + idFile), other);
            QVERIFY(!QFile::exists(work + idFile + ".vls"));
            QCOMPARE(titles(work + "/desk.sqlite3"), edited);
            QDir(work).removeRecursively();
        }
        QVERIFY(finished);
        qInfo("killed before each of %d writes", killAt - 2);
    }
};

VELM_TEST_GUILESS_MAIN(RepositoryKillTest)

} // namespace tst_repositorykill

#include "tst_repositorykill.moc"
