#include "transfer/import/fileimport.h"
#include "transfer/import/importparts.h"
#include "transfer/import/importthread.h"

#include "document/blockconversion.h"
#include "document/node.h"
#include "document/output.h"
#include "importing/files/textfiles.h"
#include "importing/markdown/reader.h"
#include "store/core/keptstatements.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/readablenote.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace tst_importbatches {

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

// Each note as the library keeps it, without what differs from one import to the next (ids,
// times, the notebook): its title, kind, snippet, document with its block ids taken out, search
// row and tasks, sorted by title.
QStringList noteRows(const QSqlDatabase &db)
{
    static const QRegularExpression ids(QStringLiteral("\"[A-Za-z]*[iI]d\":\"[^\"]*\""));
    QStringList rows;
    for (const auto &row : store::queryRows(
             db, QStringLiteral("SELECT n.title, n.body_kind, n.snippet, d.document_json, f.title, f.headings, f.tags, "
                                "f.files, f.body, f.tasks, (SELECT group_concat(t.title, '/') FROM (SELECT title FROM "
                                "tasks WHERE note_id = n.id ORDER BY title) t) FROM notes n JOIN note_documents d ON "
                                "d.note_id = n.id JOIN notes_fts f ON f.rowid = n.seq"))) {
        QStringList fields;
        for (const QVariant &field : row)
            fields.append(field.toString());
        fields[3].replace(ids, QStringLiteral("id"));
        rows.append(fields.join(u'|'));
    }
    rows.sort();
    return rows;
}

// The titles of the notes a search finds, sorted.
QStringList hitTitles(store::Library &library, const QString &query)
{
    QStringList titles;
    for (const store::SearchHit &hit : library.search(query, store::Scope{}, 1000))
        titles.append(hit.summary.title);
    titles.sort();
    return titles;
}

// Ten small notes n00 to n09, each with a word of its own and one shared by all.
void writeSmallFolder(const QString &folder)
{
    QDir().mkpath(folder);
    for (int i = 0; i < 10; ++i) {
        const QString name = QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0'));
        QFile file(QStringLiteral("%1/%2.md").arg(folder, name));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QStringLiteral("# Title %1\n\nkiwi word%1\n\n- [ ] task %1\n").arg(name).toUtf8()) < 0)
            qFatal("can't write the folder");
    }
}

// Batches of four files: the ten notes go in as three transactions.
struct SmallBatches {
    SmallBatches()
    {
        app::transfer::detail::caps().batchFiles = 4;
        // Never closed early by the clock, however loaded the machine.
        app::transfer::detail::caps().batchMs = 3600000;
    }
    ~SmallBatches() { app::transfer::detail::caps() = {}; }
};

// The ten small notes in a folder beside an empty library, imported by batches of four.
struct SmallFolder {
    SmallBatches batches;
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("Corpus"));
    std::unique_ptr<store::Library> library;
    SmallFolder()
    {
        writeSmallFolder(folder);
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
    }
};

// The titles of the notes in the order they were written.
QStringList titlesInOrder(const QSqlDatabase &db)
{
    QStringList titles;
    for (const auto &row : store::queryRows(db, QStringLiteral("SELECT title FROM notes ORDER BY seq")))
        titles.append(row.at(0).toString());
    return titles;
}

// The caps of a run that converts ahead on threads or converts one by one on the writing thread,
// in batches small enough that a run has many.
struct Converting {
    Converting(int converters, int ahead)
    {
        app::transfer::detail::caps().converters = converters;
        app::transfer::detail::caps().convertAhead = ahead;
        app::transfer::detail::caps().batchFiles = 7;
        app::transfer::detail::caps().batchMs = 3600000;
    }
    ~Converting() { app::transfer::detail::caps() = {}; }
};

// The store refuses the note made from note-<index>.md, and its attachment note too.
void refuseNote(store::Library &library, int index)
{
    if (index < 0)
        return;
    store::execute(library.database(),
                   QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.notes WHEN NEW.title LIKE 'Note %1 %' "
                                  "OR NEW.title = 'note-%1' BEGIN SELECT RAISE(ABORT, 'refused'); END")
                       .arg(index));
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

    // The statements the library keeps compiled for its connection write what statements compiled
    // for each run write: the same notes in the same order, references, search rows, search
    // results and report, for Markdown, text, a page with a picture and a file kept as it is.
    void keptStatementsAsCompiledEachTime()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 150, 41);
        QFile page(folder + QStringLiteral("/page.html"));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><head><title>Page kiwi</title></head><body><p>kiwi page</p><img src=\"dot.png\">"
                   "<a href=\"note-3.md\">third</a></body></html>");
        page.close();
        QFile picture(folder + QStringLiteral("/dot.png"));
        QVERIFY(picture.open(QIODevice::WriteOnly));
        picture.write(QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="));
        picture.close();
        QFile other(folder + QStringLiteral("/data.bin"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(QByteArray(300, '\x01'));
        other.close();

        auto kept = store::Library::open(dir.filePath(QStringLiteral("kept.sqlite3")));
        auto plain = store::Library::open(dir.filePath(QStringLiteral("plain.sqlite3")));
        store::setStatementsKept(*plain, false);
        const Converting converting(2, 8);
        const app::transfer::Report fast = app::transfer::importFiles(*kept, {folder}, QString());
        const app::transfer::Report slow = app::transfer::importFiles(*plain, {folder}, QString());
        QCOMPARE(fast.notes, 152);
        QCOMPARE(fast.notes, slow.notes);
        QCOMPARE(fast.files, slow.files);
        QVERIFY(fast.files >= 2);
        QCOMPARE(fast.unreadable, slow.unreadable);
        QCOMPARE(fast.keptAsAttachments, slow.keptAsAttachments);
        QCOMPARE(titlesInOrder(kept->database()), titlesInOrder(plain->database()));
        // The page's link names the new id its target got in each library.
        const auto withoutLinkTargets = [](QStringList rows) {
            static const QRegularExpression href(QStringLiteral("\"href\":\"[^\"]*\""));
            for (QString &row : rows)
                row.replace(href, QStringLiteral("href"));
            return rows;
        };
        QCOMPARE(withoutLinkTargets(noteRows(kept->database())), withoutLinkTargets(noteRows(plain->database())));
        QCOMPARE(searchRows(kept->database()), searchRows(plain->database()));
        const QString references = QStringLiteral(
            "SELECT n.title, (SELECT count(*) FROM note_resources r WHERE r.note_id = n.id), (SELECT group_concat(t.title) "
            "FROM note_links l JOIN notes t ON t.id = l.target_id WHERE l.source_id = n.id) FROM notes n ORDER BY n.seq");
        QCOMPARE(store::queryRows(kept->database(), references), store::queryRows(plain->database(), references));
        QCOMPARE(count(kept->database(), QStringLiteral("SELECT count(*) FROM note_links")), 1);
        for (const QString &query : {QStringLiteral("cafe"), QStringLiteral("strasse budget"), QStringLiteral("kiwi"),
                                     QStringLiteral("\"follow-up\""), QStringLiteral("review -plan")})
            QCOMPARE(hitTitles(*kept, query), hitTitles(*plain, query));
        QVERIFY(!hitTitles(*kept, QStringLiteral("kiwi")).isEmpty());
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

    // A folder brought in by batches gives the same notes, search rows, tasks, search results and
    // counts as its files brought in one by one, each in a transaction of its own.
    void batchedAsOneByOne()
    {
        const SmallBatches batches;
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 60, 23);
        auto batched = store::Library::open(dir.filePath(QStringLiteral("batched.sqlite3")));
        auto single = store::Library::open(dir.filePath(QStringLiteral("single.sqlite3")));
        const app::transfer::Report together = app::transfer::importFiles(*batched, {folder}, QString());
        app::transfer::Report alone;
        for (const QString &path : app::transfer::detail::folderFiles(folder).paths) {
            const app::transfer::Report one = app::transfer::importFiles(*single, {path}, QString());
            alone.notes += one.notes;
            alone.files += one.files;
            alone.unreadable += one.unreadable + int(one.failedFiles.size());
            alone.keptAsAttachments += one.keptAsAttachments;
        }
        QCOMPARE(together.notes, 60);
        QCOMPARE(together.notes, alone.notes);
        QCOMPARE(together.files, alone.files);
        QCOMPARE(together.unreadable, alone.unreadable);
        QCOMPARE(together.keptAsAttachments, alone.keptAsAttachments);
        const QStringList rows = noteRows(batched->database());
        QCOMPARE(int(rows.size()), 60);
        QCOMPARE(rows, noteRows(single->database()));
        for (const QString &query : {QStringLiteral("cafe"), QStringLiteral("strasse budget"), QStringLiteral("日本語"),
                                     QStringLiteral("\"follow-up\""), QStringLiteral("review -plan")}) {
            const QStringList found = hitTitles(*batched, query);
            QCOMPARE(found, hitTitles(*single, query));
        }
        QVERIFY(!hitTitles(*batched, QStringLiteral("budget")).isEmpty());
    }

    // One file the store refuses, wherever it falls in its batch: the other nine come in whole,
    // the refused one is counted as unreadable and leaves nothing behind but the file it stored.
    void refusedFileInBatch_data()
    {
        QTest::addColumn<QString>("refused");
        QTest::newRow("first of a batch") << QStringLiteral("n00");
        QTest::newRow("inside a batch") << QStringLiteral("n05");
        QTest::newRow("last of a batch") << QStringLiteral("n03");
        QTest::newRow("alone in the last batch") << QStringLiteral("n09");
    }
    void refusedFileInBatch()
    {
        QFETCH(QString, refused);
        const SmallFolder small;
        const QString &folder = small.folder;
        store::Library *library = small.library.get();
        const QSqlDatabase &db = library->database();
        store::execute(db, QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.notes WHEN NEW.title LIKE '%%1' "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                               .arg(refused));
        const app::transfer::Report report = app::transfer::importFiles(*library, {folder}, QString());
        QCOMPARE(report.notes, 9);
        QCOMPARE(report.unreadable, 1);
        QVERIFY(report.failedFiles.isEmpty());
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes")), 9);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM note_documents")), 9);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts")), 9);
        QVERIFY(hitTitles(*library, QStringLiteral("word") + refused).isEmpty());
        QCOMPARE(int(hitTitles(*library, QStringLiteral("kiwi")).size()), 9);
    }

    // A batch whose commit fails keeps none of its notes, and the report counts exactly what
    // was committed: the batches before and after it come in, its files are counted unreadable.
    void failedCommitCountsNothingOfItsBatch()
    {
        const SmallFolder small;
        const QString &folder = small.folder;
        store::Library *library = small.library.get();
        const QSqlDatabase &db = library->database();
        // A constraint checked only at commit, broken by the note n05 in the second batch.
        store::execute(db, QStringLiteral("CREATE TEMP TABLE parent (id TEXT PRIMARY KEY)"));
        store::execute(db, QStringLiteral("CREATE TEMP TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE "
                                          "INITIALLY DEFERRED)"));
        store::execute(db, QStringLiteral("CREATE TEMP TRIGGER dangling AFTER INSERT ON main.notes WHEN NEW.title "
                                          "LIKE '%n05' BEGIN INSERT INTO child (parent_id) VALUES ('none'); END"));
        const app::transfer::Report report = app::transfer::importFiles(*library, {folder}, QString());
        QCOMPARE(report.notes, 6);
        QCOMPARE(report.unreadable, 4);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes")), 6);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts")), 6);
        for (const char *name : {"n04", "n05", "n06", "n07"})
            QVERIFY2(hitTitles(*library, QStringLiteral("word") + QLatin1String(name)).isEmpty(), name);
        for (const char *name : {"n00", "n03", "n08", "n09"})
            QCOMPARE(int(hitTitles(*library, QStringLiteral("word") + QLatin1String(name)).size()), 1);
        QCOMPARE(report.lastNoteId.isEmpty(), false);
        QVERIFY(library->rowExists(QStringLiteral("notes"), report.lastNoteId));
    }

    // A picture stored in a batch whose commit fails is gone with it: a note of a later batch that
    // shows the same file stores it again and shows a picture the library keeps.
    void failedCommitTakesItsPicturesAlong()
    {
        const SmallFolder small;
        const QString &folder = small.folder;
        store::Library *library = small.library.get();
        QImage picture(2, 2, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        QVERIFY(picture.save(folder + QStringLiteral("/pic.png")));
        for (const char *name : {"n04", "n08"}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".md"));
            QVERIFY(file.open(QIODevice::Append));
            file.write("\n![p](pic.png)\n");
        }
        const QSqlDatabase &db = library->database();
        store::execute(db, QStringLiteral("CREATE TEMP TABLE parent (id TEXT PRIMARY KEY)"));
        store::execute(db, QStringLiteral("CREATE TEMP TABLE child (parent_id TEXT REFERENCES parent(id) DEFERRABLE "
                                          "INITIALLY DEFERRED)"));
        store::execute(db, QStringLiteral("CREATE TEMP TRIGGER dangling AFTER INSERT ON main.notes WHEN NEW.title "
                                          "LIKE '%n05' BEGIN INSERT INTO child (parent_id) VALUES ('none'); END"));
        const app::transfer::Report report = app::transfer::importFiles(*library, {folder}, QString());
        QCOMPARE(report.notes, 6);
        QCOMPARE(report.unreadable, 4);
        QString later;
        for (const store::NoteSummary &note : library->notes({}, {}, store::NoteSort::title, true)) {
            if (note.title == QLatin1String("Title n08"))
                later = note.id;
        }
        QVERIFY(!later.isEmpty());
        QString shown;
        for (const velm::doc::Node &node : library->note(later).document.content) {
            if (node.type == QLatin1String("image"))
                shown = node.attrs->value(QStringLiteral("resourceId")).toString();
        }
        QVERIFY(!shown.isEmpty());
        QVERIFY(library->resource(shown));
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM resources")), 1);
    }

    // Files converted ahead on worker threads come in as they do converted one by one on the
    // writing thread: the same notes in the same order, the same search rows and results, the
    // same report, with a file the store refuses first, inside or last in the folder's order.
    void convertedAheadAsOneByOne_data()
    {
        QTest::addColumn<int>("refused"); // index of the refused note; -1 for none
        QTest::addColumn<int>("ahead");
        QTest::newRow("none refused") << -1 << 5;
        QTest::newRow("first refused") << 0 << 5;   // note-0.md sorts first
        QTest::newRow("middle refused") << 60 << 1;
        QTest::newRow("empty file refused") << 42 << 64;
        QTest::newRow("last refused") << 99 << 3;   // note-99.md sorts last
    }
    void convertedAheadAsOneByOne()
    {
        QFETCH(int, refused);
        QFETCH(int, ahead);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 120, 31);
        // A Markdown file too long to read as Markdown, and a text file.
        QFile longFile(folder + QStringLiteral("/long.md"));
        QVERIFY(longFile.open(QIODevice::WriteOnly));
        longFile.write(QByteArray(velm::markdown::kMaxTextLength + 10, 'a'));
        longFile.close();
        QFile textFile(folder + QStringLiteral("/plain.txt"));
        QVERIFY(textFile.open(QIODevice::WriteOnly));
        textFile.write("plain words\n\nkiwi");
        textFile.close();

        auto ahead3 = store::Library::open(dir.filePath(QStringLiteral("ahead.sqlite3")));
        auto single = store::Library::open(dir.filePath(QStringLiteral("single.sqlite3")));
        refuseNote(*ahead3, refused);
        refuseNote(*single, refused);
        app::transfer::Report parallel;
        {
            const Converting converting(3, ahead);
            parallel = app::transfer::importFiles(*ahead3, {folder}, QString());
        }
        app::transfer::Report plain;
        {
            const Converting converting(0, ahead);
            plain = app::transfer::importFiles(*single, {folder}, QString());
        }
        const int expected = refused < 0 ? 122 : 121;
        QCOMPARE(parallel.notes, expected);
        QCOMPARE(parallel.notes, plain.notes);
        QCOMPARE(parallel.files, plain.files);
        QCOMPARE(parallel.unreadable, refused < 0 ? 0 : 1);
        QCOMPARE(parallel.unreadable, plain.unreadable);
        QCOMPARE(parallel.failedFiles, plain.failedFiles);
        QCOMPARE(parallel.keptAsAttachments, plain.keptAsAttachments);
        QCOMPARE(parallel.keptAsPlainText, QStringList{QStringLiteral("long.md")});
        QCOMPARE(parallel.keptAsPlainText, plain.keptAsPlainText);
        QCOMPARE(ahead3->noteSummary(parallel.lastNoteId).title, single->noteSummary(plain.lastNoteId).title);

        const QStringList order = titlesInOrder(ahead3->database());
        QCOMPARE(int(order.size()), expected);
        QCOMPARE(order, titlesInOrder(single->database()));
        QCOMPARE(noteRows(ahead3->database()), noteRows(single->database()));
        for (const QString &query : {QStringLiteral("cafe"), QStringLiteral("strasse budget"), QStringLiteral("日本語"),
                                     QStringLiteral("kiwi"), QStringLiteral("review -plan")})
            QCOMPARE(hitTitles(*ahead3, query), hitTitles(*single, query));
        QVERIFY(!hitTitles(*ahead3, QStringLiteral("budget")).isEmpty());
    }

    // A run stopped by its caller keeps the batches it committed, whole, and its report counts
    // exactly those: each kept note is the note a full run makes of its file.
    void stoppedRunKeepsCommittedNotes_data()
    {
        QTest::addColumn<int>("stopAfter"); // files done when the caller stops the run; -1 at once
        QTest::addColumn<int>("converters");
        QTest::addColumn<int>("kept");
        QTest::newRow("before the first file") << -1 << 2 << 0;
        QTest::newRow("after the first batch") << 1 << 2 << 7;
        QTest::newRow("after three batches") << 20 << 3 << 21;
        QTest::newRow("after three batches, one by one") << 20 << 0 << 21;
    }
    void stoppedRunKeepsCommittedNotes()
    {
        QFETCH(int, stopAfter);
        QFETCH(int, converters);
        QFETCH(int, kept);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 80, 17);
        const Converting converting(converters, 4);
        auto full = store::Library::open(dir.filePath(QStringLiteral("full.sqlite3")));
        int lastDone = 0;
        int lastKnown = 0;
        const app::transfer::Report whole =
            app::transfer::importFiles(*full, {folder}, QString(), [&](const app::transfer::Report &, int done, int known) {
                lastDone = done;
                lastKnown = known;
                return true;
            });
        QCOMPARE(whole.notes, 80);
        QVERIFY(!whole.cancelled);
        QCOMPARE(lastKnown, 81); // the folder given and its 80 files
        QCOMPARE(lastDone, 80);  // told last after the last batch, before the folder counts as done

        auto stopped = store::Library::open(dir.filePath(QStringLiteral("stopped.sqlite3")));
        int previousDone = -1;
        bool inOrder = true;
        const app::transfer::Report report = app::transfer::importFiles(
            *stopped, {folder, folder}, QString(), [&](const app::transfer::Report &sofar, int done, int known) {
                inOrder = inOrder && done >= previousDone && done <= known && sofar.notes <= done;
                previousDone = done;
                // Never told with a batch open: what it counts is committed.
                inOrder = inOrder && stopped->transactionDepth() == 0 &&
                          store::queryValue(stopped->database(), QStringLiteral("SELECT count(*) FROM notes")).toInt() ==
                              sofar.notes;
                return done <= stopAfter;
            });
        QVERIFY(inOrder);
        QVERIFY(report.cancelled);
        QCOMPARE(report.notes, kept);
        const QSqlDatabase &db = stopped->database();
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes")), report.notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM note_documents")), report.notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts")), report.notes);
        // The second folder never began.
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notebooks WHERE name LIKE 'Corpus%'")),
                 stopAfter < 0 ? 0 : 1);
        const QStringList all = noteRows(full->database());
        for (const QString &row : noteRows(db))
            QVERIFY2(all.contains(row), qPrintable(row.left(80)));
        if (!report.lastNoteId.isEmpty())
            QVERIFY(stopped->rowExists(QStringLiteral("notes"), report.lastNoteId));
    }

    // The store's import of a note read back where it was made writes what its plain import
    // writes after reading the note back itself; a note that can't be read back is refused by both.
    void readableNoteAsPlainImport()
    {
        QTemporaryDir dir;
        auto plain = store::Library::open(dir.filePath(QStringLiteral("plain.sqlite3")));
        auto checked = store::Library::open(dir.filePath(QStringLiteral("checked.sqlite3")));
        // Prepared straight from the tree, which the prepared note doesn't keep.
        auto fromTree = store::Library::open(dir.filePath(QStringLiteral("tree.sqlite3")));
        QRandomGenerator random(55);
        for (int i = 0; i < 40; ++i) {
            const importing::ImportedText text =
                importing::fromMarkdown(QString::fromUtf8(markdownNote(random, i)), QStringLiteral("n%1").arg(i));
            const doc::Node document = blocks::toDocument(text.blocks);
            const store::PreparedNote prepared = store::prepareNote(document);
            const qint64 time = 1700000000000 + i;
            plain->importNote(QString(), text.title, prepared, time, time, i % 3 == 0, QJsonValue(QJsonValue::Null),
                              QString());
            store::importReadableNote(*checked, QString(), text.title, store::checkReadable(prepared), time, time,
                                      i % 3 == 0, QJsonValue(QJsonValue::Null), QString());
            const store::ReadableNote readable = store::readableNote(document);
            QVERIFY(readable.prepared().document.content.empty());
            QCOMPARE(readable.prepared().documentJson, prepared.documentJson);
            store::importReadableNote(*fromTree, QString(), text.title, readable, time, time, i % 3 == 0,
                                      QJsonValue(QJsonValue::Null), QString());
        }
        for (store::Library *fast : {checked.get(), fromTree.get()}) {
            QCOMPARE(noteRows(fast->database()), noteRows(plain->database()));
            QCOMPARE(searchRows(fast->database()), searchRows(plain->database()));
            QCOMPARE(titlesInOrder(fast->database()), titlesInOrder(plain->database()));
        }

        // Containers nested deeper than the parser reads.
        doc::Node deep = doc::emptyDocument();
        doc::Node *inner = &deep;
        for (int i = 0; i < 300; ++i) {
            doc::Node quote;
            quote.type = QStringLiteral("blockquote");
            inner->content.push_back(quote);
            inner = &inner->content.back();
        }
        const store::PreparedNote unreadable = store::prepareNote(deep);
        const auto codeOf = [](const std::function<void()> &call) {
            try {
                call();
            } catch (const store::StoreError &error) {
                return int(error.code());
            }
            return -1;
        };
        QCOMPARE(codeOf([&] { store::checkReadable(unreadable); }), int(store::StoreError::invalidInput));
        QCOMPARE(codeOf([&] { store::readableNote(deep); }), int(store::StoreError::invalidInput));
        QCOMPARE(codeOf([&] {
                     plain->importNote(QString(), QStringLiteral("deep"), unreadable, 1, 1, false,
                                       QJsonValue(QJsonValue::Null), QString());
                 }),
                 int(store::StoreError::invalidInput));
        QCOMPARE(count(plain->database(), QStringLiteral("SELECT count(*) FROM notes")), 40);
    }

    // An import on a thread of its own writes what the same import writes on the caller's thread:
    // the same notes in the same order, search rows and results and the same report; stopped by
    // its caller, it keeps whole batches only and counts exactly those.
    void onItsOwnThreadAsOnTheCallers_data()
    {
        QTest::addColumn<int>("stopAfter"); // files done when the caller stops the run; -1: never
        QTest::addColumn<int>("converters");
        QTest::newRow("whole run, converted ahead") << -1 << 2;
        QTest::newRow("whole run, one by one") << -1 << 0;
        QTest::newRow("stopped after three batches") << 20 << 2;
    }
    void onItsOwnThreadAsOnTheCallers()
    {
        QFETCH(int, stopAfter);
        QFETCH(int, converters);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeCorpus(folder, 200, 61);
        QFile textFile(folder + QStringLiteral("/plain.txt"));
        QVERIFY(textFile.open(QIODevice::WriteOnly));
        textFile.write("plain words\n\nkiwi");
        textFile.close();
        const Converting converting(converters, 4);
        auto here = store::Library::open(dir.filePath(QStringLiteral("here.sqlite3")));
        auto there = store::Library::open(dir.filePath(QStringLiteral("there.sqlite3")));
        refuseNote(*here, 44);
        const auto stopping = [stopAfter](const app::transfer::Report &, int done, int) {
            return stopAfter < 0 || done <= stopAfter;
        };
        const app::transfer::Report plain = app::transfer::importFiles(*here, {folder}, QString(), stopping);

        QThread *const caller = QThread::currentThread();
        const QString callerConnection = there->database().connectionName();
        QThread *runThread = nullptr;
        QString runConnection;
        bool toldHere = true;
        int lastDone = -1;
        const app::transfer::Report threaded = app::transfer::importOnThread(
            *there,
            [&](store::Library &writer, const app::transfer::ImportProgress &progress) {
                runThread = QThread::currentThread();
                runConnection = writer.database().connectionName();
                // The refusal lives on the connection that writes.
                refuseNote(writer, 44);
                return app::transfer::importFiles(writer, {folder}, QString(), progress);
            },
            [&](const app::transfer::Report &report, int done, int known) {
                toldHere = toldHere && QThread::currentThread() == caller && done >= lastDone && done <= known &&
                           report.notes <= done;
                lastDone = done;
                return stopping(report, done, known);
            });
        QVERIFY(runThread && runThread != caller);
        QVERIFY(!runConnection.isEmpty() && runConnection != callerConnection);
        QVERIFY(toldHere);

        const QSqlDatabase &db = there->database();
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes")), threaded.notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM note_documents")), threaded.notes);
        QCOMPARE(count(db, QStringLiteral("SELECT count(*) FROM notes_fts")), threaded.notes);
        if (stopAfter < 0) {
            QCOMPARE(threaded.notes, 200);
            QVERIFY(!threaded.cancelled);
            QCOMPARE(threaded.notes, plain.notes);
            QCOMPARE(threaded.files, plain.files);
            QCOMPARE(threaded.unreadable, 1);
            QCOMPARE(threaded.unreadable, plain.unreadable);
            QCOMPARE(threaded.failedFiles, plain.failedFiles);
            QCOMPARE(threaded.keptAsAttachments, plain.keptAsAttachments);
            QCOMPARE(there->noteSummary(threaded.lastNoteId).title, here->noteSummary(plain.lastNoteId).title);
            QCOMPARE(titlesInOrder(db), titlesInOrder(here->database()));
            QCOMPARE(noteRows(db), noteRows(here->database()));
            for (const QString &query : {QStringLiteral("cafe"), QStringLiteral("strasse budget"),
                                         QStringLiteral("日本語"), QStringLiteral("kiwi"), QStringLiteral("review -plan")})
                QCOMPARE(hitTitles(*there, query), hitTitles(*here, query));
            QVERIFY(!hitTitles(*there, QStringLiteral("kiwi")).isEmpty());
            return;
        }
        // The caller's answer reaches the run a batch or more later than on its own thread.
        QVERIFY(plain.cancelled);
        QCOMPARE(plain.notes, 21);
        QVERIFY(threaded.cancelled);
        QVERIFY2(threaded.notes >= plain.notes && threaded.notes < 200, qPrintable(QString::number(threaded.notes)));
        // What was kept is what a whole run makes first, note for note.
        auto full = store::Library::open(dir.filePath(QStringLiteral("full.sqlite3")));
        refuseNote(*full, 44);
        app::transfer::importFiles(*full, {folder}, QString());
        const QStringList order = titlesInOrder(db);
        QCOMPARE(order, titlesInOrder(full->database()).mid(0, order.size()));
        const QStringList all = noteRows(full->database());
        for (const QString &row : noteRows(db))
            QVERIFY2(all.contains(row), qPrintable(row.left(80)));
    }

    // While the run writes, the caller's thread goes on running its events: a run that can only
    // go on once a timer of the caller's thread has fired finishes.
    void callersEventsRunMeanwhile()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeSmallFolder(folder);
        auto library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        QSemaphore fired;
        QTimer::singleShot(0, [&fired] { fired.release(); });
        bool sawTheTimer = false;
        const app::transfer::Report report = app::transfer::importOnThread(
            *library, [&](store::Library &writer, const app::transfer::ImportProgress &progress) {
                sawTheTimer = fired.tryAcquire(1, 60000);
                return app::transfer::importFiles(writer, {folder}, QString(), progress);
            });
        QVERIFY(sawTheTimer);
        QCOMPARE(report.notes, 10);
        // The caller's connection sees what the run committed.
        QCOMPARE(int(hitTitles(*library, QStringLiteral("kiwi")).size()), 10);
        QCOMPARE(count(library->database(), QStringLiteral("SELECT count(*) FROM notes_fts")), 10);
    }

    // The window's own connection goes on writing while the run writes through its own: both
    // kinds of notes are kept, and the run's report counts only its own.
    void callersWritesMeanwhileAreKept()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeSmallFolder(folder);
        auto library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
        const QString notebook = library->defaultNotebookId();
        int written = 0;
        const app::transfer::Report report = app::transfer::importOnThread(
            *library,
            [&](store::Library &writer, const app::transfer::ImportProgress &progress) {
                return app::transfer::importFiles(writer, {folder}, QString(), progress);
            },
            [&](const app::transfer::Report &, int, int) {
                library->createNote(notebook, QStringLiteral("Written meanwhile %1").arg(++written));
                return true;
            });
        QVERIFY(written > 0);
        QCOMPARE(report.notes, 10);
        QCOMPARE(int(hitTitles(*library, QStringLiteral("kiwi")).size()), 10);
        QCOMPARE(count(library->database(), QStringLiteral("SELECT count(*) FROM notes")), 10 + written);
    }

    // What the run throws, or the caller's progress throws, is thrown to the caller once the run
    // has ended; what was committed before stays.
    void failuresReachTheCaller_data()
    {
        QTest::addColumn<bool>("inTheRun");
        QTest::newRow("the run throws") << true;
        QTest::newRow("the progress throws") << false;
    }
    void failuresReachTheCaller()
    {
        QFETCH(bool, inTheRun);
        const SmallFolder small;
        QString caught;
        try {
            app::transfer::importOnThread(
                *small.library,
                [&](store::Library &writer, const app::transfer::ImportProgress &progress) {
                    const app::transfer::Report report =
                        app::transfer::importFiles(writer, {small.folder}, QString(), progress);
                    if (inTheRun)
                        throw std::runtime_error("run failed");
                    return report;
                },
                [&](const app::transfer::Report &, int, int) -> bool {
                    if (!inTheRun)
                        throw std::runtime_error("progress failed");
                    return true;
                });
        } catch (const std::runtime_error &error) {
            caught = QString::fromUtf8(error.what());
        }
        QCOMPARE(caught, inTheRun ? QStringLiteral("run failed") : QStringLiteral("progress failed"));
        const int notes = count(small.library->database(), QStringLiteral("SELECT count(*) FROM notes"));
        QCOMPARE(count(small.library->database(), QStringLiteral("SELECT count(*) FROM notes_fts")), notes);
        // A failing progress stops the run at its next telling; a failing run had written all ten.
        QVERIFY2(inTheRun ? notes == 10 : notes < 10, qPrintable(QString::number(notes)));
    }

    // A library no second connection can reach (here one kept in this connection's memory) is
    // written on the caller's thread, through the caller's connection, never into a new library.
    void unreachableLibraryIsWrittenHere()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("Corpus"));
        writeSmallFolder(folder);
        auto library = store::Library::open(QStringLiteral(":memory:"));
        QThread *runThread = nullptr;
        int told = 0;
        const app::transfer::Report report = app::transfer::importOnThread(
            *library,
            [&](store::Library &writer, const app::transfer::ImportProgress &progress) {
                runThread = QThread::currentThread();
                return app::transfer::importFiles(writer, {folder}, QString(), progress);
            },
            [&](const app::transfer::Report &, int, int) {
                ++told;
                return true;
            });
        QCOMPARE(runThread, QThread::currentThread());
        QVERIFY(told > 0);
        QCOMPARE(report.notes, 10);
        QCOMPARE(count(library->database(), QStringLiteral("SELECT count(*) FROM notes")), 10);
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

static int importbatchesMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(qEnvironmentVariable(childVariable));
    ImportBatchesTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(importbatchesMain)

#include "tst_importbatches.moc"

} // namespace tst_importbatches
