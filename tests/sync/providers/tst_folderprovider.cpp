// The folder provider: reads, conditional writes, listings and the probe on a real folder, and
// what others may have put into that folder (links out of it, files where folders belong, pipes,
// oversized files, writers in other processes, a lock holder that was killed).

#include "sync/providers/folderlock.h"
#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/sync/engine/repositorycheck.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QCoreApplication>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <thread>

namespace tst_folderprovider {

using namespace velm::sync;

namespace {

struct Failure {
    // Stays -1 when the call threw no StorageError, so a test can expect success by comparing the
    // kind with -1.
    int kind = -1;
    QString message;
    std::optional<QString> detail;
};

Failure failureOf(const std::function<void()> &call)
{
    // Only StorageError is turned into a value. Another exception passes through and fails the
    // test, so it can't be taken for a refusal that was expected.
    try {
        call();
    } catch (const StorageError &error) {
        return Failure{error.kind(), error.message(), error.detail()};
    }
    return {};
}

void put(const QString &file, const QByteArray &bytes)
{
    // A failed QVERIFY in a helper returns from the helper alone: the test is marked as failed but
    // runs on. The file is flushed and closed as out goes out of scope, so the bytes are on disk
    // by the time the caller continues.
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), bytes.size());
}

QByteArray contentOf(const QString &file)
{
    QFile in(file);
    // The marker lets a test compare a missing file with the same QCOMPARE as its contents. An
    // empty file reads as empty bytes and so stays distinct from it.
    if (!in.open(QIODevice::ReadOnly))
        return "(missing)";
    return in.readAll();
}

QStringList pathsOf(const std::vector<RemoteEntry> &entries)
{
    QStringList paths;
    for (const RemoteEntry &entry : entries)
        paths.append(entry.path);
    return paths;
}

QString sha256Revision(const QByteArray &bytes)
{
    // Works out the expected revision apart from the provider: the first 32 of the 64 hex digits
    // of the contents' SHA-256.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

QStringList everythingUnder(const QString &folder)
{
    QStringList found;
    const QDir dir(folder);
    // Hidden and System are asked for so that lock files, probe files, dangling links and pipes
    // would show up as well. Without them a check that nothing was left behind could pass with
    // leftovers there. A folder that doesn't exist gives an empty list.
    for (const QFileInfo &info :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
        found.append(info.fileName());
    return found;
}

// Lies two folders deep, so that a write has to make both and a test can put a file or a link in
// place of either.
const QString noteItem = QStringLiteral("items/note/0190c4a2-7f3e-7a1b-8c2d-1e2f3a4b5c6d.json");

} // namespace

// Each test has its own temporary folder and provider and shares nothing with the others. What
// outsiders do to the folder is done directly, with put(), links, pipes or a second process, and
// the result is read back without going through the provider.
class TestFolderProvider : public QObject {
    Q_OBJECT

private slots:
    void readMissingAndFolders()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        QCOMPARE(provider.read(QStringLiteral("velm.json")).has_value(), false);
        QVERIFY(QDir(dir.path()).mkpath("items/note"));
        // A folder where a file is asked for is an error and not an absence. Reported as missing,
        // it would invite a write that can't succeed.
        QCOMPARE(failureOf([&] { provider.read(QStringLiteral("items")); }).kind,
                 int(StorageError::permissionDenied));
        put(dir.filePath("velm.json"), "descriptor");
        const std::optional<RemoteFile> file = provider.read(QStringLiteral("velm.json"));
        QVERIFY(file);
        QCOMPARE(file->path, QStringLiteral("velm.json"));
        QCOMPARE(file->bytes, QByteArray("descriptor"));
        QCOMPARE(file->revision, sha256Revision("descriptor"));
        // The revision depends on the contents alone, so reading an unchanged file again has to
        // give the same one.
        QCOMPARE(provider.read(QStringLiteral("velm.json"))->revision, file->revision);
    }

    void writeConditions_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("revision");
        QTest::addColumn<bool>("written");
        QTest::addColumn<bool>("detail"); // a conflict names the current revision
        // The file holds "old" wherever one exists, so current is the revision that matches and
        // stale belongs to other contents. An empty revision matches no file. A conflict names the
        // current revision if there is a file, and has no detail if there is none.
        const QString current = sha256Revision("old");
        const QString stale = sha256Revision("older");
        QTest::newRow("create a new file") << false << int(WriteCondition::createOnly) << "" << true << false;
        QTest::newRow("create onto a file") << true << int(WriteCondition::createOnly) << "" << false << true;
        QTest::newRow("revision of a missing file")
            << false << int(WriteCondition::ifRevision) << current << false << false;
        QTest::newRow("current revision")
            << true << int(WriteCondition::ifRevision) << current << true << false;
        QTest::newRow("stale revision") << true << int(WriteCondition::ifRevision) << stale << false << true;
        QTest::newRow("empty revision") << true << int(WriteCondition::ifRevision) << "" << false << true;
        QTest::newRow("overwrite a file") << true << int(WriteCondition::overwrite) << "" << true << false;
        QTest::newRow("overwrite nothing") << false << int(WriteCondition::overwrite) << "" << true << false;
    }
    void writeConditions()
    {
        QFETCH(bool, existing);
        QFETCH(int, mode);
        QFETCH(QString, revision);
        QFETCH(bool, written);
        QFETCH(bool, detail);
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        const QString file = dir.filePath(noteItem);
        if (existing)
            put(file, "old");
        QString returned;
        // returned is set only if the write comes back without throwing, so it stays empty in the
        // rows that expect a conflict.
        const Failure failure = failureOf([&] {
            returned = provider.write(noteItem, "new", WriteCondition{mode, revision});
        });
        if (written) {
            QCOMPARE(failure.kind, -1);
            QCOMPARE(returned, sha256Revision("new"));
            QCOMPARE(contentOf(file), QByteArray("new"));
        } else {
            QCOMPARE(failure.kind, int(StorageError::conflict));
            QCOMPARE(failure.detail, detail ? std::optional<QString>(sha256Revision("old")) : std::nullopt);
            QCOMPARE(contentOf(file), existing ? QByteArray("old") : QByteArray("(missing)"));
        }
        // The lock is given back: nothing but the item's folders is left at the root.
        QCOMPARE(everythingUnder(dir.path()), existing || written ? QStringList{"items"} : QStringList{});
    }

    void writeMakesFolders()
    {
        QTemporaryDir dir;
        // The root itself doesn't exist yet, so the write has to make it along with the two
        // folders below it.
        const QString root = dir.filePath("repository");
        FolderStorageProvider provider(root);
        provider.write(noteItem, "{}", {});
        QVERIFY(QFileInfo(root + "/items/note").isDir());
        QCOMPARE(contentOf(root + u'/' + noteItem), QByteArray("{}"));
    }

    // Dot-files and hidden files, links, pipes and unreadable entries stay out; the rest is sorted
    // by code units, so capitals come first.
    void listing()
    {
        QTemporaryDir dir;
        // A separate folder for the targets of the links. If the listing followed one, "secret"
        // would appear among the paths.
        QTemporaryDir outside;
        const QString root = dir.path();
        put(root + "/velm.json", "d");
        put(root + "/items/note/a.json", "note a");
        put(root + "/items/Tag/b.json", "tag b");
        put(root + "/items/.partial", "x");
        put(root + "/.velm-probe-1", "ok");
        put(root + "/.hidden/inside", "x");
        put(root + "/blobs/ff", "blob");
        put(outside.filePath("secret"), "secret");
        QVERIFY(QFile::link(outside.filePath("secret"), root + "/items/note/link.json"));
        QVERIFY(QFile::link(outside.path(), root + "/items/linked"));
        QCOMPARE(::mkfifo(QFile::encodeName(root + "/items/pipe").constData(), 0600), 0);

        FolderStorageProvider provider(root);
        const std::vector<RemoteEntry> all = provider.list(QString());
        QCOMPARE(pathsOf(all),
                 QStringList({"blobs/ff", "items/Tag/b.json", "items/note/a.json", "velm.json"}));
        // The third entry checks all the fields together: the path relative to the root, the
        // revision from the contents, and the 6 bytes of "note a".
        QCOMPARE(all.at(2), (RemoteEntry{"items/note/a.json", sha256Revision("note a"), 6}));
        QCOMPARE(pathsOf(provider.list(QStringLiteral("items"))),
                 QStringList({"items/Tag/b.json", "items/note/a.json"}));
        QCOMPARE(pathsOf(provider.list(QStringLiteral("items/note"))), QStringList{"items/note/a.json"});
        QVERIFY(provider.list(QStringLiteral("nothing")).empty());
        // A prefix that names a file has nothing below it and lists as empty, just like one that
        // doesn't exist. A prefix that is a link is refused, although a link met during a listing
        // is merely passed by.
        QVERIFY(provider.list(QStringLiteral("velm.json")).empty());
        QCOMPARE(failureOf([&] { provider.list(QStringLiteral("items/linked")); }).message,
                 QStringLiteral("path"));

        // A plain folder keeps no record of its changes, so each call lists everything, with or
        // without a cursor, and returns the same fixed cursor. As full is set, a caller has to
        // find removals by comparing with what it knew; removed is always empty here.
        for (const std::optional<QString> &cursor : {std::optional<QString>(), std::optional<QString>("x")}) {
            const RemoteChanges changes = provider.changes(cursor);
            QVERIFY(changes.full);
            QCOMPARE(changes.cursor, QStringLiteral("folder"));
            QCOMPARE(changes.entries, all);
            QVERIFY(changes.removed.isEmpty());
        }
        QCOMPARE(pathsOf(provider.changesUnder(std::nullopt, QStringLiteral("items")).entries),
                 QStringList({"items/Tag/b.json", "items/note/a.json"}));
    }

    void listOfAMissingFolderIsEmpty()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.filePath("not yet"));
        // An absent root or prefix counts as an empty repository, so a listing before the first
        // write needs no special case.
        QVERIFY(provider.list(QStringLiteral("blobs")).empty());
        QVERIFY(provider.list(QString()).empty());
    }

    // Python and sha256sum read the files back and agree with the revisions.
    void revisionsAreSha256Prefixes()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        const QByteArray blob = "attachment bytes \xff\x00";
        const QString blobPath =
            "blobs/" +
            QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toHex());
        provider.write(blobPath, blob, {WriteCondition::overwrite, {}});
        QByteArray revisions;
        // One line for each file, with its path, a tab and its revision, for the outside check to
        // hold against the files on disk. The single blob written above is why "checked 1" is
        // expected.
        for (const RemoteEntry &entry : provider.list(QString())) {
            QCOMPARE(entry.revision.size(), 32);
            revisions += entry.path.toUtf8() + '\t' + entry.revision.toUtf8() + '\n';
        }
        const velm::testing::PythonRun run = velm::testing::checkRepository(dir.path(), revisions);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(run.output.trimmed(), QByteArray("checked 1"));
    }

    void account()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath("Library repository");
        // A label given by the caller is used as it is. Without one the name of the folder serves,
        // and the "/./" at the end of the second root must be cleaned away first, or the label
        // would not be the folder's name.
        FolderStorageProvider named(root, ProviderKind::box, QStringLiteral("someone@example.com"));
        QCOMPARE(int(named.kind()), int(ProviderKind::box));
        QCOMPARE(named.account().label, QStringLiteral("someone@example.com"));
        FolderStorageProvider plain(root + "/./");
        QCOMPARE(int(plain.kind()), int(ProviderKind::folder));
        const ProviderAccount account = plain.account();
        QCOMPARE(account.label, QStringLiteral("Library repository"));
        QCOMPARE(account.accountId, std::nullopt);
        // The probe has written to the folder by now, and none of it may stay behind.
        QCOMPARE(everythingUnder(root), QStringList());
    }

    // Tests run as root, which may write any folder: a file where the folder must go stops it.
    void accountWhereNothingCanBeWritten()
    {
        QTemporaryDir dir;
        put(dir.filePath("file"), "x");
        FolderStorageProvider provider(dir.filePath("file/repository"));
        // The probe reports this as a lack of permission, while reading, listing or writing under
        // such a root says that the folder is unavailable, as the tests further down expect.
        QCOMPARE(failureOf([&] { provider.account(); }).kind, int(StorageError::permissionDenied));
        QCOMPARE(everythingUnder(dir.path()), QStringList{"file"});
        QCOMPARE(contentOf(dir.filePath("file")), QByteArray("x"));
    }

    void unsafePaths_data()
    {
        QTest::addColumn<QString>("path");
        // The first row would land beside the root, inside the temporary folder, where the last
        // check of the test would see it.
        QTest::newRow("up and out") << "../outside.json";
        QTest::newRow("absolute") << "/tmp/outside.json";
        QTest::newRow("inner dot-dot") << "items/../../outside.json";
        QTest::newRow("backslash") << "items\\note.json";
        QTest::newRow("empty part") << "items//note.json";
    }
    void unsafePaths()
    {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString root = dir.filePath("repository");
        FolderStorageProvider provider(root);
        const auto isUnsafePath = [](const Failure &failure) {
            return failure.kind == int(StorageError::corrupt) && failure.message == QLatin1String("path");
        };
        QVERIFY(isUnsafePath(failureOf([&] { provider.read(path); })));
        QVERIFY(isUnsafePath(failureOf([&] { provider.readHead(path, 64); })));
        QVERIFY(isUnsafePath(failureOf([&] { provider.write(path, "x", {WriteCondition::overwrite, {}}); })));
        QVERIFY(isUnsafePath(failureOf([&] { provider.list(path); })));
        // Not even the root exists, so the path is checked before the write makes any folders.
        QCOMPARE(everythingUnder(dir.path()), QStringList());
    }

    // Another program may put a link anywhere in the folder; no part of a path goes through one.
    void linksAreNotFollowed_data()
    {
        // An empty target stands for the outside folder itself. With "items/note" linked there the
        // item would resolve to its bare file name outside, and with "items" linked to "note/" and
        // that name. The test puts a file at both places, so a link that is followed meets real
        // contents.
        QTest::addColumn<QString>("link");   // below the root
        QTest::addColumn<QString>("target"); // below the outside folder
        QTest::newRow("kind folder") << "items/note"
                                     << "";
        QTest::newRow("items folder") << "items"
                                      << "";
        QTest::newRow("the file itself") << noteItem << "item.json";
        QTest::newRow("a dangling link") << noteItem << "gone";
    }
    void linksAreNotFollowed()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path();
        const QString fileName = QFileInfo(noteItem).fileName();
        // Whichever link is followed, it reaches one of these.
        put(outside.filePath(fileName), "outside");
        put(outside.filePath("note/" + fileName), "outside");
        put(outside.filePath("item.json"), "outside");
        QVERIFY(QDir(root).mkpath(QFileInfo(root + u'/' + link).path()));
        QVERIFY(
            QFile::link(target.isEmpty() ? outside.path() : outside.filePath(target), root + u'/' + link));

        FolderStorageProvider provider(root);
        const auto refused = [](const Failure &failure) {
            return failure.kind == int(StorageError::corrupt) && failure.message == QLatin1String("path");
        };
        QVERIFY(refused(failureOf([&] { provider.read(noteItem); })));
        // Both modes matter for the dangling link. A check for existence that follows it finds
        // nothing, so even createOnly would go ahead and make "gone" in the outside folder.
        for (int mode : {int(WriteCondition::createOnly), int(WriteCondition::overwrite)})
            QVERIFY(refused(failureOf([&] { provider.write(noteItem, "inside", {mode, {}}); })));
        QCOMPARE(contentOf(outside.filePath(fileName)), QByteArray("outside"));
        QCOMPARE(contentOf(outside.filePath("note/" + fileName)), QByteArray("outside"));
        QCOMPARE(contentOf(outside.filePath("item.json")), QByteArray("outside"));
        QCOMPARE(QFileInfo::exists(outside.filePath("gone")), false);
        // A listing passes a link by, or refuses a prefix that goes through one.
        std::vector<RemoteEntry> listed;
        // With "items" itself a link, the prefix goes through it and is refused. In the other rows
        // the link lies deeper: the listing succeeds, hence the kind of -1, and simply leaves it
        // out.
        const Failure listing = failureOf([&] { listed = provider.list(QStringLiteral("items")); });
        QVERIFY(listed.empty());
        QCOMPARE(listing.kind, link == "items" ? int(StorageError::corrupt) : -1);
    }

    void fileWhereAFolderMustGo()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        put(dir.filePath("items"), "a file");
        // Nothing can exist below a file, so the read says missing. The write has to make that
        // folder and can't, so it fails and must not clear the file out of its way.
        QCOMPARE(provider.read(noteItem).has_value(), false);
        QCOMPARE(failureOf([&] {
                     provider.write(noteItem, "x", {WriteCondition::overwrite, {}});
                 }).kind,
                 int(StorageError::permissionDenied));
        QCOMPARE(contentOf(dir.filePath("items")), QByteArray("a file"));
        // And a folder where the file must go.
        QVERIFY(QDir(dir.path()).mkpath("blobs/aa"));
        // Overwrite replaces files only. The folder stays, even though it is empty and could be
        // removed.
        QCOMPARE(failureOf([&] {
                     provider.write("blobs/aa", "x", {WriteCondition::overwrite, {}});
                 }).kind,
                 int(StorageError::permissionDenied));
        QVERIFY(QFileInfo(dir.filePath("blobs/aa")).isDir());
    }

    // A file where the root or a folder above it must be: every call of a pass says the folder
    // can't be reached and names the file, which stays as it was; nothing reads as a missing
    // repository. (Choosing such a folder is refused by the probe, above.)
    void fileWhereTheRootMustBe_data()
    {
        QTest::addColumn<QString>("root"); // below the temporary folder, which holds the file "notes.txt"
        // In each row the detail has to name "notes.txt" itself. For "notes.txt/a/b/Velmora" that
        // means going up past the missing levels to the entry that really blocks the way.
        QTest::newRow("below the file") << "notes.txt/Velmora";
        QTest::newRow("deeper below") << "notes.txt/a/b/Velmora";
        QTest::newRow("the file itself") << "notes.txt";
    }
    void fileWhereTheRootMustBe()
    {
        QFETCH(QString, root);
        QTemporaryDir dir;
        const QString file = dir.filePath("notes.txt");
        put(file, "my notes");
        FolderStorageProvider provider(dir.filePath(root));
        // An empty listing or a missing file here would look like a new repository, so the reading
        // calls have to fail just as the write does.
        const std::function<void()> calls[] = {
            [&] { provider.read(noteItem); },
            [&] { provider.list(QString()); },
            [&] { provider.list(QStringLiteral("items")); },
            [&] { provider.write(noteItem, "x", {WriteCondition::overwrite, {}}); },
        };
        for (const auto &call : calls) {
            const Failure failure = failureOf(call);
            QCOMPARE(failure.kind, int(StorageError::unavailable));
            QCOMPARE(failure.message, QStringLiteral("folder"));
            QCOMPARE(failure.detail, std::optional<QString>(file));
        }
        QCOMPARE(contentOf(file), QByteArray("my notes"));
    }

    // A root that isn't there yet is no failure: the first write makes it.
    void missingRootIsMade()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.filePath("a/b/Velmora"));
        // Here the parents are missing but nothing blocks them, which has to be told apart from
        // the case above. Reading and listing answer with nothing, and the write then makes all
        // three levels.
        QCOMPARE(provider.read(noteItem).has_value(), false);
        QVERIFY(provider.list(QString()).empty());
        provider.write(noteItem, "x", {WriteCondition::overwrite, {}});
        QCOMPARE(provider.read(noteItem)->bytes, QByteArray("x"));
    }

    void pipesAreNeitherReadNorReplaced()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        QVERIFY(QDir(dir.path()).mkpath("items/note"));
        // Opening a pipe to read normally blocks until someone opens the other end. No one does
        // here, so a provider that opened it that way would hang the test instead of failing it.
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(noteItem)).constData(), 0600), 0);
        QCOMPARE(failureOf([&] { provider.read(noteItem); }).kind, int(StorageError::permissionDenied));
        QCOMPARE(failureOf([&] { provider.readHead(noteItem, 64); }).kind, int(StorageError::permissionDenied));
        QCOMPARE(failureOf([&] {
                     provider.write(noteItem, "x", {WriteCondition::overwrite, {}});
                 }).kind,
                 int(StorageError::permissionDenied));
        QVERIFY(provider.list(QString()).empty());
    }

    void oversizedFilesAreNotRead()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        QVERIFY(QDir(dir.path()).mkpath("blobs"));
        QFile big(dir.filePath("blobs/big"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        // One byte over the limit, so the test pins the limit itself and not just some huge size.
        QVERIFY(big.resize(FolderStorageProvider::maxReadBytes + 1)); // sparse: costs no disk
        big.close();
        const Failure failure = failureOf([&] { provider.read(QStringLiteral("blobs/big")); });
        QCOMPARE(failure.kind, int(StorageError::corrupt));
        QCOMPARE(failure.message, QStringLiteral("size"));
    }

    // The start of a file, one byte past the limit at most, whatever its size; a short file whole.
    void readHeadStopsPastTheLimit()
    {
        QTemporaryDir dir;
        FolderStorageProvider provider(dir.path());
        QCOMPARE(provider.readHead(QStringLiteral("e1/repository"), 64).has_value(), false);
        QVERIFY(QDir(dir.path()).mkpath("e1/items"));
        QCOMPARE(failureOf([&] { provider.readHead(QStringLiteral("e1/items"), 64); }).kind,
                 int(StorageError::permissionDenied));
        put(dir.filePath("e1/repository"), "short");
        QCOMPARE(provider.readHead(QStringLiteral("e1/repository"), 64), QByteArray("short"));
        QFile big(dir.filePath("e1/repository"));
        // Opening for writing alone empties the file, so "short" is gone and the resize leaves
        // nothing but zero bytes.
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(FolderStorageProvider::maxReadBytes + 1)); // sparse: costs no disk
        big.close();
        // The file that read() would refuse for its size can still be read at its start. The
        // result has 65 bytes, one more than the limit of 64, which shows the caller that the file
        // goes on.
        QCOMPARE(provider.readHead(QStringLiteral("e1/repository"), 64), QByteArray(65, '\0'));
    }

    void removeRepository()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        put(outside.filePath("kept"), "kept");
        const QString root = dir.filePath("repository");
        FolderStorageProvider provider(root);
        provider.write(noteItem, "x", {});
        // The removal has to delete the link and not walk through it. Otherwise "kept" in the
        // outside folder would go with the repository.
        QVERIFY(QFile::link(outside.path(), root + "/items/elsewhere"));
        provider.removeRepository();
        QCOMPARE(QFileInfo::exists(root), false);
        QCOMPARE(contentOf(outside.filePath("kept")), QByteArray("kept"));
        // Removing a repository that is already gone succeeds quietly, so a removal can be
        // repeated. revoke() answers false, as a folder has no token to give back.
        provider.removeRepository();
        QCOMPARE(provider.revoke(), false);
    }

    // Two processes add to one counter by reading it and writing it back under its revision.
    // Were the test and the write not one step, both could pass the test on the same revision
    // and one addition would be lost without a conflict.
    // The second writer takes the lock as earlier versions did, through QLockFile alone.
    void racingWritersLoseNoUpdate_data()
    {
        QTest::addColumn<QString>("second");
        QTest::newRow("two of this version") << QString();
        QTest::newRow("beside an earlier version") << QStringLiteral("qlockfile");
    }
    void racingWritersLoseNoUpdate()
    {
        QFETCH(QString, second);
        QTemporaryDir dir;
        constexpr int rounds = 150;
        std::vector<std::unique_ptr<QProcess>> peers;
        // The writers are processes and not threads, because the lock has to hold between
        // programs. Only the second one gets the extra argument, so the mixed row sets one way of
        // locking against the other.
        for (int i = 0; i < 2; ++i) {
            auto peer = std::make_unique<QProcess>();
            QStringList arguments{QStringLiteral("count"), dir.path(), QString::number(rounds)};
            if (i == 1 && !second.isEmpty())
                arguments.append(second);
            peer->start(QStringLiteral(VELMORA_SYNCPEER), arguments);
            QVERIFY(peer->waitForStarted());
            peers.push_back(std::move(peer));
        }
        for (const auto &peer : peers) {
            QVERIFY(peer->waitForFinished(240000));
            QCOMPARE(peer->exitCode(), 0);
        }
        // Two writers with 150 rounds each must reach 300. Had one addition overwritten another,
        // the counter would end lower, although both processes finished without an error.
        QCOMPARE(contentOf(dir.filePath("counter")), QByteArray::number(2 * rounds));
    }

    // A holder killed while holding the lock, whether it took it as this version does or as
    // earlier ones did through QLockFile.
    void killedLockHolderIsTakenOver_data()
    {
        QTest::addColumn<QString>("taking");
        QTest::newRow("this version") << QString();
        QTest::newRow("an earlier version") << QStringLiteral("qlockfile");
    }
    void killedLockHolderIsTakenOver()
    {
        QFETCH(QString, taking);
        QTemporaryDir dir;
        QProcess holder;
        QStringList arguments{QStringLiteral("hold-lock"), dir.path()};
        if (!taking.isEmpty())
            arguments.append(taking);
        holder.start(QStringLiteral(VELMORA_SYNCPEER), arguments);
        QVERIFY(holder.waitForStarted());
        // The holder prints "held" once it has the lock. Killing it earlier could leave no lock
        // behind, and the takeover would then not be tested.
        QVERIFY(holder.waitForReadyRead(60000));
        QCOMPARE(holder.readAll(), QByteArray("held\n"));
        // A killed process gets no chance to clean up, so its lock file stays. The check below
        // makes sure of that before the provider has to deal with it.
        holder.kill();
        QVERIFY(holder.waitForFinished());
        QVERIFY(QFileInfo::exists(dir.filePath(FolderStorageProvider::lockFileName)));

        FolderStorageProvider provider(dir.path());
        QVERIFY(provider.list(QString()).empty());
        // The write has to recognise that the holder is dead and take the lock over. The listings
        // before and after it show that the lock file never counts as part of the repository.
        QCOMPARE(provider.write(noteItem, "after", {}), sha256Revision("after"));
        QCOMPARE(pathsOf(provider.list(QString())), QStringList{noteItem});
    }

    // A lock taken while the folder is free reads to every other process as one of QLockFile's:
    // the same contents, QLockFile can't take it meanwhile, and a stale-lock check that did judge
    // it stale still could not remove it while it is held. Given back, it is gone.
    void aHeldLockReadsAsQLockFilesOwn()
    {
        QTemporaryDir dir;
        QTemporaryDir elsewhere;
        // The sample is made by this same process, so the details that QLockFile records about its
        // owner match those the lock under test should have. It has to be read before unlock(),
        // which deletes the file.
        QLockFile sample(elsewhere.filePath(QStringLiteral("sample.lock")));
        QVERIFY(sample.tryLock(0));
        const QByteArray expected = contentOf(sample.fileName());
        sample.unlock();
        QVERIFY(!expected.isEmpty());

        const QString file = dir.filePath(FolderStorageProvider::lockFileName);
        {
            // The inner block limits how long the lock is held: it is given back at the closing
            // brace, and the checks after that expect the file to be gone.
            const FolderLock lock(file);
            QVERIFY(lock.isHeld());
            QCOMPARE(contentOf(file), expected);
            QLockFile rival(file);
            QVERIFY(!rival.tryLock(0));
            QCOMPARE(rival.error(), QLockFile::LockFailedError);
            qint64 pid = 0;
            // QLockFile must be able to parse the file and find this process as the owner. That is
            // how another program tells whether the holder is still alive.
            QVERIFY(rival.getLockInfo(&pid, nullptr, nullptr));
            QCOMPARE(pid, QCoreApplication::applicationPid());
            QVERIFY(!rival.removeStaleLockFile());
            QVERIFY(QFileInfo::exists(file));

            // A wait of 0 gives up at once. waitFailed() then tells that the lock was in someone
            // else's hands, which is more than not being held says.
            const FolderLock second(file, 0);
            QVERIFY(!second.isHeld());
            QVERIFY(second.waitFailed());
        }
        QVERIFY(!QFileInfo::exists(file));
        const FolderLock again(file, 0);
        QVERIFY(again.isHeld());
    }

    // Another device that takes the lock again and again, each time for a moment, must not keep a
    // waiter out for its whole wait: here it is free for about 2 ms in every 32, and a waiter that
    // only looked now and then, pausing ever longer, missed those gaps.
    void aLockTakenOftenForAMomentIsStillTakenInTime()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(FolderStorageProvider::lockFileName);
        std::atomic<bool> stop{false};
        std::atomic<int> holds{0};
        std::thread other([&] {
            while (!stop) {
                // Takes the lock file directly, without the waiting that FolderLock adds, so the
                // rhythm stays at 30 ms held and 2 ms free. If the waiter has the lock, the create
                // fails and is tried again 2 ms later.
                velm::platform::HeldFile held;
                if (held.create(file, FolderLock::contents()) == velm::platform::HeldFile::held) {
                    ++holds;
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    held.release();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Waits for the first hold, so that the waiter below does not find the lock free merely
        // because the other thread had not started.
        while (holds == 0)
            std::this_thread::yield();
        bool taken = false;
        {
            // The 4000 ms cover about 125 rounds of 32 ms, so the waiter gets many short gaps and
            // has to hit only one.
            const FolderLock lock(file, 4000);
            taken = lock.isHeld();
        }
        // The result is checked only after the join. A failing QVERIFY returns from the function,
        // and destroying a thread that has not been joined would end the whole test program.
        stop = true;
        other.join();
        QVERIFY(taken);
    }
};

VELM_TEST_GUILESS_MAIN(TestFolderProvider)

#include "tst_folderprovider.moc"

} // namespace tst_folderprovider
