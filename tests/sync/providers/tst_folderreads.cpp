// Many files read at once from a folder repository, on several threads: each outcome is what
// reading its path alone gives, in the order asked, and a failure that isn't a corrupt file ends
// the reads. Another program may put links into the folder; no read goes through one.

#include "sync/providers/folderprovider.h"
#include "sync/transport/storageerror.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include <sys/stat.h>

namespace tst_folderreads {

using namespace velm::sync;

namespace {

void put(const QString &file, const QByteArray &bytes)
{
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), bytes.size());
}

QString sha256Revision(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(32));
}

struct Failure {
    int kind = -1;
    QString message;
};

Failure failureOf(const std::exception_ptr &failed)
{
    if (!failed)
        return {};
    try {
        std::rethrow_exception(failed);
    } catch (const StorageError &error) {
        return Failure{error.kind(), error.message()};
    } catch (...) {
        return Failure{-2, QString()};
    }
}

// What a read alone gives, as an outcome of many would hold it.
ReadOutcome readAlone(FolderStorageProvider &provider, const QString &path)
{
    ReadOutcome outcome;
    try {
        outcome.file = provider.read(path);
    } catch (...) {
        outcome.failed = std::current_exception();
    }
    return outcome;
}

QByteArray randomBytes(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

QString itemName(int i)
{
    return QStringLiteral("items/note/%1.json").arg(i, 5, 10, QLatin1Char('0'));
}

} // namespace

class TestFolderReads : public QObject {
    Q_OBJECT

private slots:
    // Files of any size, missing ones, repeated ones, links out of the folder, unsafe paths and an
    // oversized file, in a random order: each outcome is the read alone of its path, and each file
    // comes back with the bytes written and the revision of those bytes.
    void eachOutcomeIsItsPathReadAlone_data()
    {
        QTest::addColumn<quint32>("seed");
        for (const quint32 seed : {1u, 29u, 4099u, 77777u})
            QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void eachOutcomeIsItsPathReadAlone()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        QTemporaryDir outside;
        const QString root = dir.path();
        put(outside.filePath("secret.json"), "outside");

        QHash<QString, QByteArray> written;
        QStringList paths;
        const int files = 150 + int(random.bounded(150));
        for (int i = 0; i < files; ++i) {
            const QString path = itemName(i);
            const int size = random.bounded(8) == 0 ? int(random.bounded(300000)) : int(random.bounded(3000));
            const QByteArray bytes = randomBytes(random, size);
            put(dir.filePath(path), bytes);
            written.insert(path, bytes);
            paths.append(path);
            if (random.bounded(10) == 0)
                paths.append(path); // asked for twice
        }
        for (int i = 0; i < 12; ++i)
            paths.append(QStringLiteral("items/note/missing-%1.json").arg(i));
        for (int i = 0; i < 5; ++i) {
            const QString link = QStringLiteral("items/note/link-%1.json").arg(i);
            QVERIFY(QFile::link(outside.filePath("secret.json"), dir.filePath(link)));
            paths.append(link);
        }
        QVERIFY(QFile::link(outside.path(), dir.filePath("items/elsewhere")));
        paths.append(QStringLiteral("items/elsewhere/secret.json"));
        paths.append(QStringLiteral("items/../velm.json"));
        paths.append(QStringLiteral("/etc/passwd"));
        QFile big(dir.filePath("blobs/big"));
        QVERIFY(QDir(root).mkpath("blobs"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(FolderStorageProvider::maxReadBytes + 1)); // sparse: costs no disk
        big.close();
        paths.append(QStringLiteral("blobs/big"));
        std::shuffle(paths.begin(), paths.end(), random);

        FolderStorageProvider provider(root);
        const std::vector<ReadOutcome> outcomes = provider.readMany(paths);
        QCOMPARE(outcomes.size(), std::size_t(paths.size()));
        int read = 0;
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString &path = paths.at(i);
            const ReadOutcome &outcome = outcomes[std::size_t(i)];
            const ReadOutcome alone = readAlone(provider, path);
            QCOMPARE(outcome.file.has_value(), alone.file.has_value());
            QCOMPARE(failureOf(outcome.failed).kind, failureOf(alone.failed).kind);
            QCOMPARE(failureOf(outcome.failed).message, failureOf(alone.failed).message);
            if (written.contains(path)) {
                QVERIFY2(outcome.file, qPrintable(path));
                QCOMPARE(outcome.file->path, path);
                QCOMPARE(outcome.file->bytes, written.value(path));
                QCOMPARE(outcome.file->revision, sha256Revision(written.value(path)));
                ++read;
            } else if (path.contains(u"missing")) {
                QVERIFY(!outcome.file && !outcome.failed);
            } else {
                // Links, unsafe paths and the oversized file are corrupt; nothing outside is read.
                QCOMPARE(failureOf(outcome.failed).kind, int(StorageError::corrupt));
                QVERIFY(!outcome.file);
            }
        }
        QVERIFY(read >= files);
        QCOMPARE(provider.readMany({}).size(), std::size_t(0));
    }

    // A failure that isn't a corrupt file (a folder or a pipe where a file must be) is the last
    // outcome: the files before it are read as ever, nothing after it comes back.
    void aFailureEndsTheReads_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<int>("at");
        QTest::newRow("a folder first") << "folder" << 0;
        QTest::newRow("a folder in the middle") << "folder" << 97;
        QTest::newRow("a pipe in the middle") << "pipe" << 150;
        QTest::newRow("a pipe last") << "pipe" << 199;
    }
    void aFailureEndsTheReads()
    {
        QFETCH(QString, what);
        QFETCH(int, at);
        QTemporaryDir dir;
        QStringList paths;
        for (int i = 0; i < 200; ++i) {
            paths.append(itemName(i));
            if (i == at)
                continue;
            put(dir.filePath(itemName(i)), "item " + QByteArray::number(i));
        }
        // A corrupt file before the failure is only an outcome among the others.
        QVERIFY(QFile::link(dir.filePath(itemName(1)), dir.filePath("items/note/link.json")));
        paths.insert(0, QStringLiteral("items/note/link.json"));
        if (what == "folder")
            QVERIFY(QDir(dir.path()).mkpath(itemName(at)));
        else
            QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(itemName(at))).constData(), 0600), 0);

        FolderStorageProvider provider(dir.path());
        const std::vector<ReadOutcome> outcomes = provider.readMany(paths);
        QCOMPARE(outcomes.size(), std::size_t(at + 2));
        QCOMPARE(failureOf(outcomes.front().failed).kind, int(StorageError::corrupt));
        for (int i = 0; i < at; ++i) {
            const ReadOutcome &outcome = outcomes[std::size_t(i + 1)];
            QVERIFY(!outcome.failed);
            QVERIFY(outcome.file);
            QCOMPARE(outcome.file->bytes, "item " + QByteArray::number(i));
        }
        QCOMPARE(failureOf(outcomes.back().failed).kind, int(StorageError::permissionDenied));
        QVERIFY(!outcomes.back().file);
    }

    // A root that can't be reached ends the reads at the first path.
    void anUnreachableRootEndsTheReadsAtOnce()
    {
        QTemporaryDir dir;
        put(dir.filePath("notes.txt"), "my notes");
        FolderStorageProvider provider(dir.filePath("notes.txt/Velmora"));
        const std::vector<ReadOutcome> outcomes = provider.readMany({itemName(0), itemName(1), itemName(2)});
        QCOMPARE(outcomes.size(), std::size_t(1));
        QCOMPARE(failureOf(outcomes.front().failed).kind, int(StorageError::unavailable));
        QCOMPARE(failureOf(outcomes.front().failed).message, QStringLiteral("folder"));
    }

    // Another program puts a link to a folder outside where one of the repository's folders was,
    // after the provider read from it: the next reads check every path again, and the files behind
    // the link are refused while those beside it are read as ever.
    void aLinkPlantedBetweenReadsIsNotFollowed()
    {
        QTemporaryDir dir;
        QTemporaryDir outside;
        QStringList paths;
        QHash<QString, QByteArray> written;
        for (const QString kind : {QStringLiteral("note"), QStringLiteral("tag"), QStringLiteral("task")}) {
            for (int i = 0; i < 100; ++i) {
                const QString path =
                    QStringLiteral("items/%1/%2.json").arg(kind).arg(i, 5, 10, QLatin1Char('0'));
                const QByteArray bytes = "inside " + path.toUtf8();
                put(dir.filePath(path), bytes);
                put(outside.filePath(QStringLiteral("%1.json").arg(i, 5, 10, QLatin1Char('0'))), "outside");
                written.insert(path, bytes);
                paths.append(path);
            }
        }

        FolderStorageProvider provider(dir.path());
        for (const ReadOutcome &outcome : provider.readMany(paths))
            QVERIFY(outcome.file && outcome.file->bytes == written.value(outcome.file->path));
        QVERIFY(QDir(dir.path()).rename(QStringLiteral("items/tag"), QStringLiteral("items/tag-moved")));
        QVERIFY(QFile::link(outside.path(), dir.filePath("items/tag")));

        const std::vector<ReadOutcome> outcomes = provider.readMany(paths);
        QCOMPARE(outcomes.size(), std::size_t(paths.size()));
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const ReadOutcome &outcome = outcomes[i];
            const QString &path = paths.at(qsizetype(i));
            if (path.startsWith(QLatin1String("items/tag/"))) {
                QVERIFY(!outcome.file);
                const Failure failure = failureOf(outcome.failed);
                QCOMPARE(failure.kind, int(StorageError::corrupt));
                QCOMPARE(failure.message, QStringLiteral("path"));
                continue;
            }
            QVERIFY2(outcome.file, qPrintable(path));
            QCOMPARE(outcome.file->bytes, written.value(path));
            QCOMPARE(outcome.file->revision, sha256Revision(written.value(path)));
        }
    }
};

VELM_TEST_GUILESS_MAIN(TestFolderReads)

#include "tst_folderreads.moc"

} // namespace tst_folderreads
