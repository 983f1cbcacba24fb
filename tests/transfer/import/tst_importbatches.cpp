#include "transfer/import/fileimport.h"

#include "store/core/library.h"
#include "store/core/statements.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>

using namespace velm;

namespace {

constexpr char childVariable[] = "VELMORA_IMPORT_CHILD";

const char *const words[] = {"meeting", "budget", "café", "quarterly", "review", "naïve", "draft", "notes",
                             "plan", "Straße", "customer", "report", "with", "library", "follow-up", "日本語"};

QString sentence(QRandomGenerator &random, int count)
{
    QStringList picked;
    for (int i = 0; i < count; ++i)
        picked.append(QString::fromUtf8(words[random.bounded(int(std::size(words)))]));
    return picked.join(QLatin1Char(' '));
}

// Notes like people write: headings, lists, task items, tables, links, code, quotes, pictures
// that aren't there, HTML, and now and then nothing at all.
QByteArray markdownNote(QRandomGenerator &random, int index)
{
    if (index % 37 == 5)
        return QByteArray();
    QString text = QStringLiteral("# Note %1 %2\n\n").arg(index).arg(sentence(random, 3));
    const int sections = 1 + random.bounded(4);
    for (int s = 0; s < sections; ++s) {
        text += QStringLiteral("## %1\n\n").arg(sentence(random, 3));
        text += sentence(random, 20) + QStringLiteral(" [link](https://example.com/%1) **bold** _it_ `code`.\n\n").arg(s);
        for (int i = 0; i < 3; ++i)
            text += QStringLiteral("- %1\n").arg(sentence(random, 5));
        text += QStringLiteral("\n- [ ] %1\n- [x] %2\n\n").arg(sentence(random, 4), sentence(random, 4));
        if (random.bounded(3) == 0)
            text += QStringLiteral("| a | b |\n|---|---|\n| %1 | 2 |\n\n").arg(sentence(random, 2));
        if (random.bounded(4) == 0)
            text += QStringLiteral("```js\nconst x = %1;\n```\n\n").arg(s);
        if (random.bounded(5) == 0)
            text += QStringLiteral("![missing](pictures/none-%1.png)\n\n<b>%2</b>\n\n").arg(s).arg(sentence(random, 2));
        text += QStringLiteral("> %1\n\n### %2\n\n1. one\n2. two\n\n").arg(sentence(random, 8), sentence(random, 2));
    }
    return text.toUtf8();
}

void writeCorpus(const QString &folder, int notes, quint32 seed)
{
    QDir().mkpath(folder);
    QRandomGenerator random(seed);
    for (int i = 0; i < notes; ++i) {
        QFile file(QStringLiteral("%1/note-%2.md").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(markdownNote(random, i)) < 0)
            qFatal("can't write the corpus");
    }
}

QStringList searchRows(const QSqlDatabase &db)
{
    QStringList rows;
    for (const auto &row : store::queryRows(
             db, QStringLiteral("SELECT rowid, title, headings, tags, files, body, tasks FROM notes_fts ORDER BY rowid"))) {
        QStringList fields;
        for (const QVariant &field : row)
            fields.append(field.toString());
        rows.append(fields.join(u'|'));
    }
    return rows;
}

int count(const QSqlDatabase &db, const QString &sql)
{
    return store::queryValue(db, sql).toInt();
}

// The child imports the folder in the environment into the library beside it, saying when it
// starts; the parent kills it at some moment.
int runChild(const QString &folder)
{
    auto library = store::Library::open(folder + QStringLiteral(".sqlite3"));
    std::printf("started\n");
    std::fflush(stdout);
    app::transfer::importFiles(*library, {folder}, QString());
    std::printf("finished\n");
    std::fflush(stdout);
    return 0;
}

} // namespace

class ImportBatchesTest : public QObject {
    Q_OBJECT

private slots:
    // The search rows written from the documents as the import prepared them are the rows the
    // library writes when it reads each stored document back.
    void indexedAsReadBack()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 300, 101);
        auto library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        const app::transfer::Report report = app::transfer::importFiles(*library, {folder}, QString());
        QVERIFY(report.notes >= 290);
        QCOMPARE(report.unreadable, 0);
        const QStringList imported = searchRows(library->database());
        QCOMPARE(int(imported.size()), report.notes);
        const auto hitsOf = [&](const QString &query) {
            QStringList ids;
            for (const store::SearchHit &hit : library->search(query, store::Scope{}, 400))
                ids.append(hit.summary.id);
            ids.sort();
            return ids;
        };
        const QStringList queries{QStringLiteral("cafe"), QStringLiteral("strasse budget"), QStringLiteral("日本語"),
                                  QStringLiteral("\"follow-up\"")};
        QList<QStringList> hitsBefore;
        for (const QString &query : queries)
            hitsBefore.append(hitsOf(query));
        QVERIFY(!hitsBefore.front().isEmpty());

        library->transaction([&] {
            for (const auto &row : store::queryRows(library->database(), QStringLiteral("SELECT id FROM notes")))
                library->reindexNote(row.at(0).toString());
        });
        QCOMPARE(searchRows(library->database()), imported);
        for (qsizetype i = 0; i < queries.size(); ++i)
            QCOMPARE(hitsOf(queries.at(i)), hitsBefore.at(i));
    }

    // A note that the store refuses inside a batch takes nothing of its neighbours with it.
    void aRefusedNoteLeavesTheBatch()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 40, 7);
        auto library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        // The store refuses one note's document, as a full disk or a fault would.
        store::execute(library->database(),
                       QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.notes WHEN NEW.title LIKE "
                                      "'Note 7 %' OR NEW.title = 'note-7' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        const app::transfer::Report report = app::transfer::importFiles(*library, {folder}, QString());
        const QSqlDatabase &db = library->database();
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes WHERE title LIKE 'Note 7 %' OR title = 'note-7'")), 0);
        QVERIFY(report.notes >= 37 && report.notes < 40);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes")), report.notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts")), report.notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts WHERE rowid NOT IN (SELECT seq FROM notes)")), 0);
    }

    // An import killed at any moment leaves whole notes only: each with its document and its
    // search row, no search row without its note, and the file sound.
    void killedImport_data()
    {
        QTest::addColumn<int>("delayMs");
        QRandomGenerator random(QRandomGenerator::global()->generate());
        for (int i = 0; i < 4; ++i) {
            const int delay = int(random.bounded(300, 3000));
            QTest::addRow("after %d ms", delay) << delay;
        }
    }
    void killedImport()
    {
        QFETCH(int, delayMs);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 300, 5);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), folder);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(60000));
        QThread::msleep(delayMs);
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());

        auto library = store::Library::open(folder + QStringLiteral(".sqlite3"));
        const QSqlDatabase &db = library->database();
        QCOMPARE(store::queryValue(db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
        store::execute(db, QStringLiteral("INSERT INTO notes_fts (notes_fts, rank) VALUES ('integrity-check', 1)"));
        const int notes = count(db, QStringLiteral("SELECT count(*) FROM notes"));
        qInfo("%d notes kept", notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM note_documents")), notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts")), notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts WHERE rowid NOT IN (SELECT seq FROM notes)")), 0);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(qEnvironmentVariable(childVariable));
    ImportBatchesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_importbatches.moc"
