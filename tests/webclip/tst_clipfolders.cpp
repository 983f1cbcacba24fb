/*
 * Checks the notebook list that the app writes for the clipper: its order, its JSON form, when it
 * is rewritten and when it must not exist. The tests write the list into a folder of their own and
 * read it back through Python, through Qt's JSON reader or as raw bytes, so the writer is not
 * judged by its own code alone. The last test goes through ClipInbox, which decides whether the
 * list is written at all.
 */
#include "store/core/library.h"
#include "tests/pythonoracle.h"
#include "webclip/core/clipfolders.h"
#include "webclip/clipinbox.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace tst_clipfolders {

using namespace velm::app;

namespace {

// A file that can't be opened reads as empty, which parses to an empty array and so fails the size
// check of the caller.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestClipFolders : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    int folders = 0;

    // Hands out data1, data2 and so on, without creating the folder: writeClipNotebooks has to
    // cope with one that does not exist yet.
    QString newFolder() { return root.filePath(QStringLiteral("data%1").arg(++folders)); }

private slots:
    void initTestCase() { QVERIFY(root.isValid()); }

    void notebookOrder_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("defaultAt");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("case folded") << QStringList{"b", "A"} << -1 << QStringList{"A", "b"};
        // defaultAt is an index into names, and -1 makes no entry the default. Here index 2 puts
        // "z" first, and the rest follow with case ignored: "A", then "b".
        QTest::newRow("default first") << QStringList{"b", "A", "z"} << 2 << QStringList{"z", "A", "b"};
        QTest::newRow("equal names keep their order")
            << QStringList{"Same", "same", "SAME"} << -1 << QStringList{"Same", "same", "SAME"};
    }

    // Python's json module reads the file back as the clipper does.
    void notebookOrder()
    {
        QFETCH(QStringList, names);
        QFETCH(int, defaultAt);
        QFETCH(QStringList, expected);
        std::vector<ClipNotebook> entries;
        for (int i = 0; i < names.size(); ++i)
            entries.push_back({QStringLiteral("id-%1").arg(i), names.at(i), i == defaultAt});
        const QString folder = newFolder();
        writeClipNotebooks(entries, folder);

        // object_pairs_hook=list turns each JSON object into a list of pairs in file order, so the
        // script can assert the order of the keys as well as their names. It prints one name a
        // line.
        const velm::testing::PythonRun run = velm::testing::runPython(
            QStringLiteral("import json,sys\n"
                           "rows = json.load(open(sys.argv[1]), object_pairs_hook=list)\n"
                           "for row in rows:\n"
                           "    assert [k for k, _ in row] == ['id', 'isDefault', 'name'], row\n"
                           "    print(dict(row)['name'])\n"),
            {clipNotebooksFile(folder)});
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList read = QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(read, expected);
    }

    // An unchanged list is not written again; a changed one is.
    void unchangedListIsNotRewritten()
    {
        const QString folder = newFolder();
        writeClipNotebooks({{"1", "Inbox", true}}, folder);
        const QString path = clipNotebooksFile(folder);
        const QDateTime longAgo(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        {
            // The block closes the file before the next write. A date far in the past makes a
            // rewrite show however coarse the file system's time stamps are.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(longAgo, QFileDevice::FileModificationTime));
        }
        writeClipNotebooks({{"1", "Inbox", true}}, folder);
        QCOMPARE(QFileInfo(path).lastModified().toUTC(), longAgo);
        writeClipNotebooks({{"1", "Inbox", true}, {"2", "Quotes \"and\" more", false}}, folder);
        const QJsonArray list = QJsonDocument::fromJson(readAll(path)).array();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(1)[QStringLiteral("name")].toString(), QStringLiteral("Quotes \"and\" more"));
    }

    // The list written by hand is byte for byte what Qt's JSON writer makes of it.
    void handWrittenListMatchesQtsWriter()
    {
        std::vector<ClipNotebook> entries;
        // Each name strains the escaping in another way: quotes and backslashes, control
        // characters, a character outside the BMP, half a surrogate pair, and markup with a line
        // separator. "Plain" and "plain" add a tie in the ordering, and entry 3 is the default, so
        // it has to move to the front.
        const QStringList names{QStringLiteral("Plain"), QStringLiteral("quote \" and \\ back"),
                                QStringLiteral("tab\tnew\nline\x01"), QStringLiteral("Ünïcode \U0001F600"),
                                QString(QChar(0xD800)) + QStringLiteral("lone"), QStringLiteral("plain"),
                                QStringLiteral("<b>&amp;</b> \u2028")};
        for (int i = 0; i < names.size(); ++i)
            entries.push_back({QStringLiteral("id-%1").arg(i), names.at(i), i == 3});
        QCOMPARE(clipNotebooksJson(entries), clipNotebooksJsonPlain(entries));
        QCOMPARE(clipNotebooksJson({}), clipNotebooksJsonPlain({}));
    }

    // An encrypted library writes nothing in the clear beside it.
    void encryptedLibraryWritesNoList()
    {
        const QString folder = newFolder();
        QDir().mkpath(folder + QStringLiteral("/vault"));
        // The marker is left empty: the file's presence is enough to count the library as
        // encrypted.
        QFile marker(folder + QStringLiteral("/vault/vault.json"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        auto library = velm::store::Library::open(root.filePath(QStringLiteral("locked.sqlite3")));
        ClipInbox inbox(library.get(), folder);
        inbox.start();
        // Asked for outright as well, so that neither starting nor an explicit request writes the
        // list.
        inbox.writeNotebooks();
        QVERIFY(!QFileInfo::exists(clipNotebooksFile(folder)));
    }
};

VELM_TEST_GUILESS_MAIN(TestClipFolders)

#include "tst_clipfolders.moc"

} // namespace tst_clipfolders
