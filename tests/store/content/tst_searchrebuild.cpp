#include "jobfixture.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/content/searchrebuild.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"

#include "filekinds/filekinds.h"
#include "tests/testmain.h"

#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QTest>

#include <atomic>
#include <cstdio>

namespace tst_searchrebuild {

using namespace velm;
using velm::testing::JobLibrary;

namespace {

constexpr char childVariable[] = "VELMORA_REBUILD_CHILD";
constexpr char childStepsVariable[] = "VELMORA_REBUILD_CHILD_STEPS";

QByteArray documentOf(const QString &words, const QStringList &resourceIds, int paragraphs = 1,
                      const QJsonObject &extraAttrs = {})
{
    QJsonArray content;
    for (int i = 0; i < paragraphs; ++i)
        content.append(QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", words}}}}});
    for (const QString &id : resourceIds) {
        QJsonObject attrs = extraAttrs;
        attrs.insert(QStringLiteral("resourceId"), id);
        content.append(QJsonObject{{"type", extraAttrs.isEmpty() ? "attachment" : "image"}, {"attrs", attrs}});
    }
    return QJsonDocument(QJsonObject{{"type", "doc"}, {"content", content}}).toJson(QJsonDocument::Compact);
}

QString addNote(store::Library &library, const QString &title, const QString &words,
                const QStringList &resourceIds = {}, int paragraphs = 1)
{
    return library.createNote(library.defaultNotebookId(), title,
                              store::documentFromJson(documentOf(words, resourceIds, paragraphs)))
        .id;
}

// Every row of the notes' search table, in rowid order.
QStringList searchRows(const QSqlDatabase &db, qint64 upTo = std::numeric_limits<qint64>::max())
{
    QStringList rows;
    for (const auto &row : store::queryRows(
             db, QStringLiteral("SELECT 'n' || rowid, title, headings, tags, files, body, tasks FROM notes_fts WHERE "
                                "rowid <= ? ORDER BY rowid"),
             {upTo})) {
        QStringList fields;
        for (const QVariant &field : row)
            fields.append(field.toString());
        rows.append(fields.join(u'|'));
    }
    return rows;
}

// What SQLite and FTS5 say of the file: both must find nothing wrong.
void requireConsistent(const QSqlDatabase &db)
{
    QCOMPARE(store::queryValue(db, QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    for (const QString &table : {QStringLiteral("notes_fts"), QStringLiteral("resource_fts")})
        store::execute(db, QStringLiteral("INSERT INTO %1 (%1, rank) VALUES ('integrity-check', 1)").arg(table));
}

// A library of notes, some with a text file whose text is known, its search rows then spoiled the
// ways a rebuild must put right: rows lost, rows changed, and rows of notes that are gone.
struct SpoiledLibrary {
    JobLibrary f;
    QStringList right;

    explicit SpoiledLibrary(int notes, int paragraphs = 1)
    {
        store::Library &library = *f.library;
        const store::Resource file = f.store(QByteArray("file words"), QStringLiteral("a.txt"));
        library.transaction([&] {
            for (int i = 0; i < notes; ++i)
                addNote(library, QStringLiteral("Note %1").arg(i), QStringLiteral("word%1 shared").arg(i),
                        i % 3 == 0 ? QStringList{file.id} : QStringList{}, paragraphs);
        });
        for (;;) {
            const auto job = store::claimJob(library, {});
            if (!job)
                break;
            if (job->kind == store::kExtractTextJob)
                store::finishTextJob(library, *job, store::ExtractedText{QStringLiteral("text"), QStringLiteral("giraffe")});
            else
                store::completeJob(library, *job);
        }
        right = searchRows(library.database());
        const qint64 last = f.value(QStringLiteral("SELECT max(seq) FROM notes")).toLongLong();
        f.run(QStringLiteral("DELETE FROM notes_fts WHERE rowid % 4 = 1"));
        f.run(QStringLiteral("UPDATE notes_fts SET body = 'spoiled' WHERE rowid % 4 = 2"));
        f.run(QStringLiteral("INSERT INTO notes_fts (rowid, title, body) VALUES (?, 'stale', 'stale'), (?, 'stale', "
                             "'stale')"),
              {last + 1, last + 50});
        // A note gone without its rows, in the middle.
        const qint64 middle = f.value(QStringLiteral("SELECT seq FROM notes ORDER BY seq LIMIT 1 OFFSET ?"), {notes / 2})
                                  .toLongLong();
        f.run(QStringLiteral("DELETE FROM notes WHERE seq = ?"), {middle});
        right = rowsWithout(right, middle);
        f.run(QStringLiteral("INSERT OR REPLACE INTO notes_fts (rowid, title) VALUES (?, 'stale')"), {middle});
        if (searchRows(library.database()) == right)
            qFatal("the library was not spoiled");
    }

    static QStringList rowsWithout(QStringList rows, qint64 seq)
    {
        rows.removeIf([&](const QString &row) {
            return row.startsWith(QStringLiteral("n%1|").arg(seq));
        });
        return rows;
    }

    QStringList rightUpTo(qint64 seq) const
    {
        QStringList rows;
        for (const QString &row : right)
            if (row.mid(1, row.indexOf(u'|') - 1).toLongLong() <= seq)
                rows.append(row);
        return rows;
    }
};

// The check a signature file had before documents were searched for the word first.
bool signatureByWholeTree(const QSqlDatabase &db, const QString &sha256)
{
    return store::queryValue(
               db,
               QStringLiteral("SELECT EXISTS (SELECT 1 FROM resources WHERE sha256 = ? AND role IS NOT NULL) OR EXISTS "
                              "(SELECT 1 FROM resources r JOIN note_resources nr ON nr.resource_id = r.id JOIN "
                              "note_documents d ON d.note_id = nr.note_id, json_tree(d.document_json) t WHERE "
                              "r.sha256 = ? AND t.type = 'object' AND json_extract(t.value, '$.type') = 'image' AND "
                              "json_extract(t.value, '$.attrs.resourceId') = r.id AND json_extract(t.value, "
                              "'$.attrs.signature') = 1)"),
               {sha256, sha256})
               .toLongLong() == 1;
}

// The check as it read every document of every note holding the file, the answer the kept
// signature pictures must give: for a placeholder, or for each SHA-256 of a JSON list.
QString signatureByDocumentsCondition(const QString &sha256Expression)
{
    return QStringLiteral("(EXISTS (SELECT 1 FROM resources WHERE sha256 = %1 AND role IS NOT NULL) OR EXISTS "
                          "(SELECT 1 FROM resources r JOIN note_resources nr ON nr.resource_id = r.id JOIN "
                          "note_documents d ON d.note_id = nr.note_id, json_tree(d.document_json) t WHERE r.sha256 = "
                          "%1 AND instr(d.document_json, '\"signature\"') > 0 AND t.type = 'object' AND "
                          "json_extract(t.value, '$.type') = 'image' AND json_extract(t.value, '$.attrs.resourceId') "
                          "= r.id AND json_extract(t.value, '$.attrs.signature') = 1))")
        .arg(sha256Expression);
}

// The SHA-256s of the list for which a condition holds, in the list's order.
QStringList shasWhere(const QSqlDatabase &db, const QStringList &shas, const QString &condition)
{
    QStringList out;
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(shas)).toJson(QJsonDocument::Compact));
    for (const auto &row : store::queryRows(
             db, QStringLiteral("SELECT c.value FROM json_each(?) c WHERE %1 ORDER BY c.key").arg(condition), {list}))
        out.append(row.at(0).toString());
    return out;
}

// A document showing the given files: each entry is a resource id with the attrs of its image
// (empty: an attachment), after a paragraph of the words.
QByteArray documentShowing(const QString &words, const QList<std::pair<QString, QJsonObject>> &shown)
{
    QJsonArray content{QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", words}}}}}};
    for (const auto &[id, extraAttrs] : shown) {
        QJsonObject attrs = extraAttrs;
        attrs.insert(QStringLiteral("resourceId"), id);
        content.append(QJsonObject{{"type", extraAttrs.isEmpty() ? "attachment" : "image"}, {"attrs", attrs}});
    }
    return QJsonDocument(QJsonObject{{"type", "doc"}, {"content", content}}).toJson(QJsonDocument::Compact);
}

// The window's connection saving one note over and over on a thread of its own, each save's title
// and words numbered, until stop(): how many saves went in, which failed, the longest wait.
class SavingWindow {
public:
    SavingWindow(const QString &path, const QString &noteId, unsigned long pauseMs)
        : m_thread(QThread::create([this, path, noteId, pauseMs] {
              auto other = store::Library::open(path);
              while (m_running) {
                  QElapsedTimer timer;
                  timer.start();
                  try {
                      other->saveNote(noteId, QStringLiteral("Saved %1").arg(saves.load()),
                                      store::documentFromJson(documentOf(QStringLiteral("edit%1").arg(saves.load()), {})));
                      ++saves;
                  } catch (const std::exception &error) {
                      failures.append(QString::fromUtf8(error.what()));
                  }
                  longestMs = std::max(longestMs.load(), timer.elapsed());
                  QThread::msleep(pauseMs);
              }
          }))
    {
        m_thread->start();
    }
    ~SavingWindow() { stop(); }

    void stop()
    {
        m_running = false;
        m_thread->wait();
    }
    // Waits, for ten seconds at most, until the first save is in.
    void waitForFirstSave() const
    {
        QElapsedTimer started;
        started.start();
        while (saves.load() == 0 && started.elapsed() < 10000)
            QThread::msleep(1);
    }

    std::atomic<qint64> longestMs = 0;
    std::atomic<int> saves = 0;
    QStringList failures; // read only after stop()

private:
    std::atomic<bool> m_running = true;
    std::unique_ptr<QThread> m_thread;
};

// The child runs the rebuild on the library in the environment: the given number of steps of
// three notes, then it waits to be killed; or, without a number, the whole rebuild.
int runChild(const QString &path)
{
    auto library = store::Library::open(path);
    const QByteArray steps = qgetenv(childStepsVariable);
    std::printf("started\n");
    std::fflush(stdout);
    if (steps.isEmpty()) {
        store::prepareBackgroundWork(*library);
        std::printf("finished\n");
        std::fflush(stdout);
        return 0;
    }
    // -1: step until the merging has begun. A step ends early after about 100 ms of work, so on a
    // loaded machine a count of steps doesn't say where the rebuild is.
    const int count = steps.toInt();
    for (int i = 0; count < 0 || i < count; ++i) {
        if (count < 0 && library->meta(QStringLiteral("search.rebuild")).startsWith(u"merging"))
            break;
        if (!store::rebuildSearchStep(*library, 3))
            break;
    }
    std::printf("stepped\n");
    std::fflush(stdout);
    QThread::sleep(60);
    return 0;
}

} // namespace

class SearchRebuildTest : public QObject {
    Q_OBJECT

private slots:
    // Looking for the word first changes no answer of the whole-tree check.
    void signatureCheckMatchesTheWholeTree_data()
    {
        QTest::addColumn<QJsonObject>("attrs"); // of an image showing the file; empty: an attachment
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("words");
        QTest::addColumn<bool>("signature");
        QTest::newRow("attachment") << QJsonObject{} << "" << "plain" << false;
        QTest::newRow("picture") << QJsonObject{{"width", 20}} << "" << "plain" << false;
        QTest::newRow("shown as signature") << QJsonObject{{"signature", true}} << "" << "plain" << true;
        QTest::newRow("signature false") << QJsonObject{{"signature", false}} << "" << "plain" << false;
        QTest::newRow("the word only in text") << QJsonObject{{"width", 20}} << "" << "\"signature\" signature"
                                               << false;
        QTest::newRow("saved signature") << QJsonObject{} << "signature" << "plain" << true;
    }
    void signatureCheckMatchesTheWholeTree()
    {
        QFETCH(QJsonObject, attrs);
        QFETCH(QString, role);
        QFETCH(QString, words);
        QFETCH(bool, signature);
        JobLibrary f;
        const QString sha = JobLibrary::hashOf(QStringLiteral("pic"));
        const QString id = f.resourceRow(QStringLiteral("pic"), QStringLiteral("image"), QStringLiteral("p.png"),
                                         f.nowText(), role);
        f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("N"),
                              store::documentFromJson(documentOf(words, {id}, 1, attrs)));
        QCOMPARE(signatureByWholeTree(f.library->database(), sha), signature);
        QCOMPARE(store::isSignatureFile(*f.library, sha), signature);
    }

    // Notes written, rewritten, received from another device, trashed and deleted at random: the
    // kept signature pictures give every file the answer that reading the documents gives, both
    // through isSignatureFile and through the condition the job queue inserts with.
    void keptSignaturePicturesMatchTheDocuments()
    {
        JobLibrary f;
        store::Library &library = *f.library;
        QRandomGenerator random(132);
        QStringList labels;
        QStringList shas;
        QStringList resourceIds;
        for (int i = 0; i < 12; ++i) {
            const QString label = QStringLiteral("picture%1").arg(i);
            labels.append(label);
            shas.append(JobLibrary::hashOf(label));
        }
        // Several rows for most bytes, as a picture clipped again and again has.
        for (int i = 0; i < 30; ++i) {
            const int which = int(random.bounded(labels.size()));
            resourceIds.append(f.resourceRow(labels.at(which), QStringLiteral("image"), QStringLiteral("p.png"),
                                             f.nowText(), which == 0 && i < 2 ? QStringLiteral("signature") : QString()));
        }
        const QList<QJsonObject> attrChoices{QJsonObject{},
                                             QJsonObject{{"width", 20}},
                                             QJsonObject{{"signature", true}},
                                             QJsonObject{{"signature", false}},
                                             QJsonObject{{"signature", true}, {"width", 40}}};
        const QStringList wordChoices{"plain", "signature", "a \"signature\" here"};
        auto randomDocument = [&] {
            QList<std::pair<QString, QJsonObject>> shown;
            const int count = int(random.bounded(4));
            for (int i = 0; i < count; ++i)
                shown.append({resourceIds.at(int(random.bounded(resourceIds.size()))),
                              attrChoices.at(int(random.bounded(attrChoices.size())))});
            return documentShowing(wordChoices.at(int(random.bounded(wordChoices.size()))), shown);
        };
        const QString byDocuments = signatureByDocumentsCondition(QStringLiteral("c.value"));
        const QString kept = store::signatureFileCondition(QStringLiteral("c.value"));

        QStringList notes;
        QSet<QString> trashed;
        QSet<QString> answeredYes;
        QSet<QString> answeredNo;
        for (int step = 0; step < 400; ++step) {
            const int action = notes.isEmpty() ? 0 : int(random.bounded(10));
            const QString noteId = notes.isEmpty() ? QString() : notes.at(int(random.bounded(notes.size())));
            if (action <= 2) {
                notes.append(library
                                 .createNote(library.defaultNotebookId(), QStringLiteral("N%1").arg(step),
                                             store::documentFromJson(randomDocument()))
                                 .id);
            } else if (action <= 5) {
                try {
                    library.saveNote(noteId, std::nullopt, store::documentFromJson(randomDocument()));
                } catch (const store::StoreError &) {
                    // A note in the Trash isn't edited.
                    QVERIFY(trashed.contains(noteId));
                }
            } else if (action <= 7) {
                // From another device: a note new here or one written over.
                const QString id = action == 6 ? ids::newId() : noteId;
                const QJsonObject payload{
                    {"id", id},
                    {"title", QStringLiteral("R%1").arg(step)},
                    {"document", QJsonDocument::fromJson(randomDocument()).object()},
                    {"createdAt", f.nowText()},
                    {"updatedAt", time::isoUtc(f.now + step)},
                    {"isPinned", false},
                    {"tagIds", QJsonArray()}};
                QVERIFY(library.transaction([&] { return library.applyNote(id, payload); }));
                if (action == 6)
                    notes.append(id);
            } else if (action == 8) {
                if (trashed.contains(noteId)) {
                    library.restoreNote(noteId);
                    trashed.remove(noteId);
                } else {
                    library.trashNote(noteId);
                    trashed.insert(noteId);
                }
            } else {
                if (!trashed.contains(noteId))
                    library.trashNote(noteId);
                library.deleteNoteForever(noteId);
                trashed.remove(noteId);
                notes.removeOne(noteId);
            }
            const QStringList expected = shasWhere(library.database(), shas, byDocuments);
            QCOMPARE(shasWhere(library.database(), shas, kept), expected);
            for (const QString &sha : shas) {
                QCOMPARE(store::isSignatureFile(library, sha), expected.contains(sha));
                (expected.contains(sha) ? answeredYes : answeredNo).insert(sha);
            }
        }
        // The walk gave most files both answers at some time.
        int bothWays = 0;
        for (const QString &sha : shas)
            bothWays += int(answeredYes.contains(sha) && answeredNo.contains(sha));
        QVERIFY(bothWays >= shas.size() / 2);
    }

    // The jobs queued, sorted out before the lock and inserted in batches, are the jobs the
    // file-by-file rules give, in the same order.
    void queueMissingMatchesFileByFile_data()
    {
        QTest::addColumn<int>("fileCount");
        QTest::newRow("one batch") << 120;
        QTest::newRow("several batches") << 1500;
    }
    void queueMissingMatchesFileByFile()
    {
        QFETCH(int, fileCount);
        JobLibrary f;
        QRandomGenerator random(84);
        const QStringList names{"p.png", "d.pdf", "n.txt", "b.bin", "w.docx"};
        const QStringList kinds{"image", "pdf", "file", "file", "file"};
        QStringList picturesShownAsSignature;
        for (int i = 0; i < fileCount; ++i) {
            const int type = int(random.bounded(5));
            const QString label = QStringLiteral("bytes%1").arg(random.bounded(fileCount / 2));
            const QString created =
                time::isoUtc(*time::parseIsoUtc(QStringLiteral("2025-01-01T00:00:00.000Z")) + random.bounded(50) * 1000);
            const bool role = random.bounded(15) == 0;
            const QString id = f.resourceRow(label, kinds.at(type), names.at(type), created,
                                             role ? QStringLiteral("signature") : QString());
            if (type == 0 && random.bounded(6) == 0)
                f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("S"),
                                      store::documentFromJson(documentOf(QStringLiteral("s"), {id}, 1,
                                                                         QJsonObject{{"signature", true}})));
            if (random.bounded(10) == 0)
                f.run(QStringLiteral("INSERT OR IGNORE INTO resource_text (sha256, source, text, version, "
                                     "extracted_at) VALUES (?, 'text', 'x', 1, ?)"),
                      {JobLibrary::hashOf(label), created});
            if (random.bounded(12) == 0)
                f.run(QStringLiteral("INSERT OR IGNORE INTO jobs (kind, subject, state, attempts, not_before, "
                                     "created_at, updated_at) VALUES ('extract_text', ?, 'failed', 3, ?, ?, ?)"),
                      {JobLibrary::hashOf(label), created, created, created});
        }
        f.run(QStringLiteral("DELETE FROM jobs WHERE state != 'failed'"));
        const QSqlDatabase &db = f.library->database();

        // The rules one file at a time, on a copy of the jobs as they are.
        struct Job {
            QString kind, subject, createdAt;
        };
        QSet<QString> existing;
        for (const auto &row : store::queryRows(db, QStringLiteral("SELECT kind || '/' || subject FROM jobs")))
            existing.insert(row.at(0).toString());
        QList<Job> expected;
        QSet<QString> handled;
        for (const store::FileRow &row : store::allFileRows(*f.library)) {
            if (files::classify(row.kind, row.typeIdentifier, row.fileName, row.mimeType)) {
                const QString key = store::kExtractTextJob + u'/' + row.sha256;
                if (!handled.contains(key)) {
                    handled.insert(key);
                    const bool hasText =
                        store::queryValue(db, QStringLiteral("SELECT count(*) FROM resource_text WHERE sha256 = ?"),
                                          {row.sha256})
                            .toInt() > 0;
                    if (!hasText && !existing.contains(key) && !signatureByWholeTree(db, row.sha256))
                        expected.append({store::kExtractTextJob, row.sha256, row.createdAt});
                }
            }
            if (row.kind == u"image" || row.kind == u"pdf") {
                const QString key = store::kThumbnailJob + u'/' + row.sha256;
                if (!handled.contains(key)) {
                    handled.insert(key);
                    if (!existing.contains(key))
                        expected.append({store::kThumbnailJob, row.sha256, row.createdAt});
                }
            }
        }
        QVERIFY(expected.size() > fileCount / 6);

        const qint64 firstNew = f.value(QStringLiteral("SELECT coalesce(max(id), 0) FROM jobs")).toLongLong();
        QCOMPARE(store::queueMissingJobs(*f.library), int(expected.size()));
        QStringList got, want;
        for (const auto &row :
             store::queryRows(db, QStringLiteral("SELECT kind, subject, created_at, state, not_before FROM jobs WHERE "
                                                 "id > ? ORDER BY id"),
                              {firstNew})) {
            QCOMPARE(row.at(3).toString(), QStringLiteral("queued"));
            QCOMPARE(row.at(4).toString(), f.nowText());
            got.append(row.at(0).toString() + u' ' + row.at(1).toString() + u' ' + row.at(2).toString());
        }
        for (const Job &job : expected)
            want.append(job.kind + u' ' + job.subject + u' ' + job.createdAt);
        QCOMPARE(got, want);
    }

    // Step by step, whatever the size of a step: the rows already passed are right, the stale
    // ones go, and the end is what a library indexed from the start holds.
    void rebuildInSteps_data()
    {
        QTest::addColumn<int>("noteLimit");
        QTest::newRow("one note a step") << 1;
        QTest::newRow("three notes a step") << 3;
        QTest::newRow("all at once") << 1000;
    }
    void rebuildInSteps()
    {
        QFETCH(int, noteLimit);
        SpoiledLibrary s(20);
        store::Library &library = *s.f.library;
        QVERIFY(!store::rebuildSearchPending(library));
        int steps = 0;
        while (store::rebuildSearchStep(library, noteLimit)) {
            ++steps;
            QVERIFY(store::rebuildSearchPending(library));
            bool numeric = false;
            const qint64 done = library.meta(QStringLiteral("search.rebuild")).toLongLong(&numeric);
            if (numeric)
                QCOMPARE(searchRows(library.database(), done), s.rightUpTo(done));
            QVERIFY(steps < 200);
        }
        QVERIFY(!store::rebuildSearchPending(library));
        QVERIFY(steps >= 20 / noteLimit);
        QCOMPARE(searchRows(library.database()), s.right);
        QCOMPARE(int(library.search(QStringLiteral("giraffe"), store::Scope{}, 100).size()), 7);
        requireConsistent(library.database());
    }

    // A rebuild cut off between steps goes on at the next call, from another connection too.
    void rebuildGoesOnAfterACut()
    {
        SpoiledLibrary s(20);
        QVERIFY(store::rebuildSearchStep(*s.f.library, 3));
        QVERIFY(store::rebuildSearchStep(*s.f.library, 3));
        QVERIFY(store::rebuildSearchStep(*s.f.library, 3));
        const qint64 done = s.f.library->meta(QStringLiteral("search.rebuild")).toLongLong();
        QVERIFY(done > 0);
        s.f.library.reset();
        auto other = store::Library::open(s.f.path());
        QVERIFY(store::rebuildSearchPending(*other));
        // A note added meanwhile, past the point reached, is indexed too.
        const QString added = addNote(*other, QStringLiteral("Added"), QStringLiteral("latecomer"));
        QCOMPARE(store::prepareBackgroundWork(*other), 20);
        QVERIFY(!store::rebuildSearchPending(*other));
        QCOMPARE(int(other->search(QStringLiteral("latecomer"), store::Scope{}, 10).size()), 1);
        const qint64 addedSeq = store::queryValue(other->database(), QStringLiteral("SELECT seq FROM notes WHERE id = ?"),
                                                  {added})
                                    .toLongLong();
        QCOMPARE(searchRows(other->database(), addedSeq - 1), s.right);
        requireConsistent(other->database());
    }

    // A second connection keeps saving while the rebuild runs: each save gets the lock soon.
    void savesDuringTheRebuild()
    {
        SpoiledLibrary s(300, 20);
        const QString path = s.f.path();
        const QString noteId =
            store::queryValue(s.f.library->database(), QStringLiteral("SELECT id FROM notes ORDER BY seq LIMIT 1"))
                .toString();
        SavingWindow window(path, noteId, 2);
        QElapsedTimer rebuild;
        rebuild.start();
        QCOMPARE(store::prepareBackgroundWork(*s.f.library), 299);
        const qint64 rebuildMs = rebuild.elapsed();
        window.stop();
        const int saves = window.saves.load();
        qInfo("rebuild %lld ms, %d saves, longest wait %lld ms", rebuildMs, saves, window.longestMs.load());
        QCOMPARE(window.failures, QStringList());
        QVERIFY(saves > 5);
        // What a save must never meet is the busy timeout (5 s): past it the save fails, which the
        // failures above catch. How short the waits are is the benchmark's to tell; on a loaded
        // machine a step of the rebuild can take over a second here.
        QVERIFY2(window.longestMs.load() < 5000, qPrintable(QString::number(window.longestMs.load())));
        // The last save's search row is the one the rebuild left.
        QCOMPARE(int(s.f.library->search(QStringLiteral("edit%1").arg(saves - 1), store::Scope{}, 10).size()), 1);
    }

    // Finished previews are checked a page at a time with no lock held, while another connection
    // saves: exactly the previews whose file is gone are queued again, as checking every job
    // inside one transaction would, and no save fails.
    void lostPreviewsWhileSaving_data()
    {
        QTest::addColumn<int>("previews");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        QTest::newRow("a page and one") << 501;
        QTest::newRow("several pages") << 1700;
    }
    void lostPreviewsWhileSaving()
    {
        QFETCH(int, previews);
        JobLibrary f;
        store::Library &library = *f.library;
        const QString folder = library.thumbnailsFolder();
        QVERIFY(!folder.isEmpty());
        const QString noteId = addNote(library, QStringLiteral("Edited"), QStringLiteral("start"));
        library.transaction([&] {
            for (int i = 0; i < previews; ++i) {
                const QString label = QStringLiteral("picture%1").arg(i);
                f.resourceRow(label, QStringLiteral("image"), QStringLiteral("p.png"), f.nowText());
                // Lost, lost, there, queued with a preview: the first is always lost.
                const int state = (i % 4) + 1 == 4 ? 0 : (i % 4) + 1;
                f.jobRow(store::kThumbnailJob, JobLibrary::hashOf(label), f.nowText(), {},
                         state == 0 ? QStringLiteral("queued") : QStringLiteral("done"));
                if (state == 0 || state == 3)
                    QVERIFY(store::saveThumbnail(folder, QImage(2, 2, QImage::Format_RGB32), JobLibrary::hashOf(label),
                                                 nullptr));
            }
        });
        f.setNow(QStringLiteral("2025-06-02T08:00:00.000Z"));

        // The plain form: every finished preview looked at, its job's state after the work.
        QMap<QString, QString> want;
        QSet<QString> lost;
        for (const auto &row : store::queryRows(library.database(),
                                                QStringLiteral("SELECT subject, state FROM jobs WHERE kind = 'thumbnail'"))) {
            const QString subject = row.at(0).toString();
            if (row.at(1).toString() == u"done" && !store::hasThumbnail(folder, subject))
                lost.insert(subject);
            want.insert(subject, lost.contains(subject) ? QStringLiteral("queued") : row.at(1).toString());
        }
        QCOMPARE(lost.isEmpty(), previews == 0);

        SavingWindow window(f.path(), noteId, 1);
        window.waitForFirstSave();
        QStringList steps;
        store::prepareBackgroundWork(library, [&](const char *step, qint64 heldUs) {
            QVERIFY(heldUs >= 0);
            if (steps.isEmpty() || steps.back() != QLatin1String(step))
                steps.append(QLatin1String(step));
        });
        window.stop();
        QCOMPARE(window.failures, QStringList());
        QVERIFY(window.saves.load() > 0);

        QMap<QString, QString> got;
        for (const auto &row : store::queryRows(
                 library.database(),
                 QStringLiteral("SELECT subject, state, not_before, attempts FROM jobs WHERE kind = 'thumbnail'"))) {
            const QString subject = row.at(0).toString();
            got.insert(subject, row.at(1).toString());
            if (lost.contains(subject)) {
                QCOMPARE(row.at(2).toString(), f.nowText());
                QCOMPARE(row.at(3).toInt(), 0);
            }
        }
        QCOMPARE(got, want);
        QCOMPARE(steps.first(), QStringLiteral("rebuild"));
        QVERIFY(steps.contains(QStringLiteral("cleanup")));
        QCOMPARE(steps.contains(QStringLiteral("previews")), !lost.isEmpty());
    }

    // A child killed between steps, or anywhere in the rebuild, leaves a sound library whose
    // rows up to where it got are right; the next run finishes the rebuild.
    void killedRebuild_data()
    {
        QTest::addColumn<int>("steps"); // then it waits; 0: killed at a random moment, -1: once merging
        QTest::newRow("after the first step") << 1;
        QTest::newRow("after three steps") << 3;
        QTest::newRow("in the merging") << -1;
        for (int i = 0; i < 3; ++i)
            QTest::addRow("at a random moment %d", i) << 0;
    }
    void killedRebuild()
    {
        QFETCH(int, steps);
        SpoiledLibrary s(steps == 0 ? 150 : 20, 5);
        s.f.library.reset();
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), s.f.path());
        if (steps != 0)
            environment.insert(QString::fromLatin1(childStepsVariable), QString::number(steps));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(60000));
        if (steps != 0) {
            while (!child.readAllStandardOutput().contains("stepped"))
                QVERIFY(child.waitForReadyRead(60000));
        } else {
            const int delay = int(QRandomGenerator::global()->bounded(20, 600));
            qInfo("killed after %d ms", delay);
            QThread::msleep(delay);
        }
        child.kill(); // SIGKILL
        QVERIFY(child.waitForFinished());

        auto library = store::Library::open(s.f.path());
        requireConsistent(library->database());
        const QString progress = library->meta(QStringLiteral("search.rebuild"));
        bool numeric = false;
        const qint64 done = progress.toLongLong(&numeric);
        if (numeric)
            QCOMPARE(searchRows(library->database(), done), s.rightUpTo(done));
        else if (progress.startsWith(u"merging"))
            QCOMPARE(searchRows(library->database()), s.right);
        if (steps == 1)
            QCOMPARE(progress, QStringLiteral("0"));
        if (steps == 3)
            QVERIFY(numeric && done > 0);
        if (steps == -1)
            QVERIFY2(progress.startsWith(u"merging"), qPrintable(progress));
        store::prepareBackgroundWork(*library);
        QVERIFY(!store::rebuildSearchPending(*library));
        QCOMPARE(searchRows(library->database()), s.right);
        requireConsistent(library->database());
    }
};

static int searchrebuildMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(qEnvironmentVariable(childVariable));
    SearchRebuildTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(searchrebuildMain)

#include "tst_searchrebuild.moc"

} // namespace tst_searchrebuild
