#include "jobfixture.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/notes/preparation.h"
#include "store/search/querylanguage.h"
#include "store/search/search.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <map>

// File texts are indexed once per file and a note matches through any file it uses. These tests
// hold that search to the one it replaces: a copy of every note's file texts, joined in the order
// of their files, in an index of its own keyed by the note.
namespace tst_filetextsearch {

using namespace velm;
using velm::testing::JobLibrary;

namespace {

const QStringList vocabulary{QStringLiteral("amber"), QStringLiteral("birch"), QStringLiteral("cedar"),
                             QStringLiteral("delta"), QStringLiteral("ember"), QStringLiteral("café"),
                             QStringLiteral("grove"), QStringLiteral("haze")};

// The forms the search field offers: words, a prefix, accents, phrases, both, either, not,
// groups and a field beside words.
const QStringList queries{QStringLiteral("amber"),
                          QStringLiteral("amb"),
                          QStringLiteral("cafe"),
                          QStringLiteral("\"amber birch\""),
                          QStringLiteral("amber birch"),
                          QStringLiteral("\"birch cedar\" ember"),
                          QStringLiteral("amber OR haze"),
                          QStringLiteral("amber -birch"),
                          QStringLiteral("-cedar"),
                          QStringLiteral("(amber OR cedar) grove"),
                          QStringLiteral("intitle:note delta"),
                          QStringLiteral("grove haz")};

// The per-note index as the library kept it: every note's non-empty file texts, oldest content
// first, joined by line feeds, under the note's seq.
const QString oldIndexRows = QStringLiteral(
    "INSERT INTO temp.old_files (rowid, text) SELECT seq, files FROM (SELECT n.seq, (SELECT group_concat(text, "
    "char(10)) FROM (SELECT t.text FROM resource_text t WHERE t.text != '' AND t.sha256 IN (SELECT r.sha256 FROM "
    "note_resources nr JOIN resources r ON r.id = nr.resource_id WHERE nr.note_id = n.id) ORDER BY (SELECT "
    "min(r.created_at) FROM resources r WHERE r.sha256 = t.sha256), t.id)) AS files FROM notes n) WHERE files IS "
    "NOT NULL");
const QString oldCondition = QStringLiteral("n.seq IN (SELECT rowid FROM temp.old_files WHERE old_files MATCH ?)");

struct Model {
    JobLibrary f;
    QRandomGenerator random;
    std::map<QString, QStringList> attached; // note id -> resource ids
    QStringList resources;
    QStringList notes;
    int texts = 0;

    explicit Model(quint32 seed) : random(seed) {}

    QString words(int low, int high)
    {
        QStringList out;
        const int count = low + int(random.bounded(high - low + 1));
        for (int i = 0; i < count; ++i)
            out << vocabulary.at(int(random.bounded(qsizetype(vocabulary.size()))));
        return out.join(u' ');
    }

    // Each text opens and closes with words of its own, so that no phrase of the vocabulary runs
    // from one file's text into the next in the joined copy.
    QString fileText()
    {
        ++texts;
        return QStringLiteral("open%1 %2 shut%1").arg(texts).arg(words(1, 5));
    }

    std::optional<store::PreparedNote> document(const QString &body, const QStringList &resourceIds)
    {
        QJsonArray content{QJsonObject{
            {"type", "paragraph"},
            {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", body}}}}}};
        for (const QString &id : resourceIds)
            content.append(QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", id}}}});
        return store::documentFromJson(QJsonDocument(QJsonObject{{"type", "doc"}, {"content", content}}).toJson());
    }

    QString sha(const QString &resourceId)
    {
        return f.value(QStringLiteral("SELECT sha256 FROM resources WHERE id = ?"), {resourceId}).toString();
    }

    void drainJobs()
    {
        while (const auto job = store::claimJob(*f.library, {})) {
            if (job->kind == store::kExtractTextJob)
                store::finishTextJob(*f.library, *job,
                                     store::ExtractedText{QStringLiteral("text"),
                                                          random.bounded(6) == 0 ? QString() : fileText()});
            else
                store::completeJob(*f.library, *job);
        }
    }

    void build()
    {
        for (int i = 0; i < 10; ++i)
            resources << f.store(QStringLiteral("bytes %1").arg(i).toUtf8(), QStringLiteral("f%1.txt").arg(i)).id;
        // Copies of the same bytes under other names share one text.
        for (int i = 0; i < 3; ++i)
            resources << f.store(QStringLiteral("bytes %1").arg(i).toUtf8(), QStringLiteral("copy%1.txt").arg(i)).id;
        for (int i = 0; i < 14; ++i) {
            QStringList used;
            for (const QString &id : resources)
                if (random.bounded(4) == 0)
                    used << id;
            const QString id =
                f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("Note %1").arg(i),
                                      document(words(0, 2), used))
                    .id;
            notes << id;
            attached[id] = used;
        }
        drainJobs();
    }

    QString anyNote() { return notes.at(int(random.bounded(qsizetype(notes.size())))); }
    QString anyResource() { return resources.at(int(random.bounded(qsizetype(resources.size())))); }

    // One change of the kinds that touch what a note's files say.
    QString change()
    {
        switch (random.bounded(7)) {
        case 0: { // the file read again, with another result
            const QString hash = sha(anyResource());
            f.run(QStringLiteral("UPDATE jobs SET state = 'queued' WHERE kind = 'extract_text' AND subject = ?"), {hash});
            drainJobs();
            return QStringLiteral("text of %1 read again").arg(hash.left(6));
        }
        case 1:
        case 2: { // an attachment removed from, or added to, a note
            const QString note = anyNote();
            QStringList &used = attached[note];
            const QString resource = anyResource();
            if (used.contains(resource))
                used.removeAll(resource);
            else
                used << resource;
            f.library->saveNote(note, std::nullopt, document(words(0, 2), used));
            drainJobs();
            return QStringLiteral("files of %1 now %2").arg(note, used.join(u','));
        }
        case 3: { // to the trash and back
            const QString note = anyNote();
            if (f.value(QStringLiteral("SELECT deleted_at IS NULL FROM notes WHERE id = ?"), {note}).toInt() == 1)
                f.library->trashNote(note);
            else
                f.library->restoreNote(note);
            return QStringLiteral("trash of %1 turned").arg(note);
        }
        case 4: { // deleted for good
            if (notes.size() <= 4)
                return QStringLiteral("nothing");
            const QString note = anyNote();
            if (f.value(QStringLiteral("SELECT deleted_at IS NULL FROM notes WHERE id = ?"), {note}).toInt() == 1)
                f.library->trashNote(note);
            f.library->deleteNoteForever(note);
            notes.removeAll(note);
            attached.erase(note);
            return QStringLiteral("%1 deleted").arg(note);
        }
        case 5: { // a file's text forgotten
            const QString hash = sha(anyResource());
            f.library->forgetFileText(hash);
            return QStringLiteral("text of %1 forgotten").arg(hash.left(6));
        }
        default: { // a new note using files that are there already
            QStringList used{anyResource(), anyResource()};
            used.removeDuplicates();
            const QString id = f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("Later"),
                                                     document(words(0, 1), used))
                                   .id;
            notes << id;
            attached[id] = used;
            return QStringLiteral("%1 made").arg(id);
        }
        }
    }

    void rebuildOldIndex()
    {
        f.run(QStringLiteral("DROP TABLE IF EXISTS temp.old_files"));
        f.run(QStringLiteral("CREATE VIRTUAL TABLE temp.old_files USING fts5(text, tokenize='unicode61 "
                             "remove_diacritics 2')"));
        f.run(oldIndexRows);
    }

    QStringList ids(const QString &sql, const QList<QVariant> &values)
    {
        QStringList out;
        for (const auto &row : store::queryRows(f.library->database(), sql, values))
            out << row.at(0).toString();
        return out;
    }
};

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QString scopeSql(const store::Scope &scope)
{
    return scope.kind == store::Scope::Kind::trash ? QStringLiteral("n.deleted_at IS NOT NULL")
                                                    : QStringLiteral("n.deleted_at IS NULL");
}

} // namespace

class FileTextSearchTest : public QObject {
    Q_OBJECT

    // Both the note list's query path and the ranked search give what the per-note copy gave.
    void compare(Model &m, const QString &what, int &fileOnly)
    {
        m.rebuildOldIndex();
        for (const store::Scope &scope : {store::Scope{}, store::Scope{store::Scope::Kind::trash, {}}}) {
            for (const QString &query : queries) {
                const QString where = what + QStringLiteral(" / ") + query +
                                      (scope.kind == store::Scope::Kind::trash ? QStringLiteral(" in the trash") : QString());
                const auto tree = store::parseQuery(query);
                QVERIFY(tree);

                // The query path: the compiled condition, with the file condition read from the copy.
                const store::CompiledQuery compiled = store::compileQuery(*tree, m.f.library->queryContext());
                QString old = compiled.sql;
                QVERIFY2(old.contains(store::noteFilesMatchCondition()), qPrintable(where));
                old.replace(store::noteFilesMatchCondition(), oldCondition);
                const QString select = QStringLiteral("SELECT n.id FROM notes n WHERE ") + scopeSql(scope) +
                                       QStringLiteral(" AND (%1)");
                const QStringList expected = sorted(m.ids(select.arg(old), compiled.values));
                QStringList listed;
                for (const auto &summary : m.f.library->notes(scope, query, store::NoteSort::updated, false))
                    listed << summary.id;
                QVERIFY2(sorted(listed) == expected,
                         qPrintable(where + QStringLiteral(": ") + listed.join(u',') + QStringLiteral(" != ") +
                                    expected.join(u',')));

                // The ranked search: the notes their own text finds, then those only files find,
                // pinned first and newest first, each with a file of its own that holds a term.
                if (!store::isPlainTextQuery(*tree))
                    continue;
                const QStringList terms = store::ftsTerms(*tree).value_or(QStringList{});
                QVERIFY(!terms.isEmpty());
                QString perTerm;
                QList<QVariant> values{terms.join(QStringLiteral(" OR ")), terms.join(u' ')};
                for (const QString &term : terms) {
                    perTerm += QStringLiteral(" AND (n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) OR ") +
                               oldCondition + u')';
                    values << term << term;
                }
                const QStringList expectedFiles =
                    m.ids(QStringLiteral("SELECT n.id FROM notes n WHERE ") + scopeSql(scope) + QStringLiteral(" AND ") +
                              oldCondition +
                              QStringLiteral(" AND n.seq NOT IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)") +
                              perTerm + QStringLiteral(" ORDER BY n.is_pinned DESC, n.updated_at DESC, n.id DESC"),
                          values);
                const QStringList expectedOwn = sorted(m.ids(
                    QStringLiteral("SELECT n.id FROM notes n WHERE ") + scopeSql(scope) +
                        QStringLiteral(" AND n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?)"),
                    {terms.join(u' ')}));
                const auto hits = m.f.library->search(query, scope, 1000);
                QStringList own, files;
                for (const store::SearchHit &hit : hits) {
                    if (hit.resourceId.isEmpty()) {
                        QVERIFY2(files.isEmpty(), qPrintable(where + QStringLiteral(": own match after a file match")));
                        own << hit.summary.id;
                        continue;
                    }
                    files << hit.summary.id;
                    QVERIFY2(m.attached[hit.summary.id].contains(hit.resourceId), qPrintable(where));
                }
                QVERIFY2(sorted(own) == expectedOwn, qPrintable(where + QStringLiteral(": ") + own.join(u',')));
                QVERIFY2(files == expectedFiles,
                         qPrintable(where + QStringLiteral(": ") + files.join(u',') + QStringLiteral(" != ") +
                                    expectedFiles.join(u',')));
                fileOnly += int(files.size());
            }
        }
    }

private slots:
    void agreesWithPerNoteCopy_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {1u, 2u, 3u, 5u, 8u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void agreesWithPerNoteCopy()
    {
        QFETCH(quint32, seed);
        Model m(seed);
        m.build();
        int fileOnly = 0;
        compare(m, QStringLiteral("start"), fileOnly);
        if (QTest::currentTestFailed())
            return;
        for (int round = 0; round < 25; ++round) {
            const QString what = QStringLiteral("round %1: ").arg(round) + m.change();
            compare(m, what, fileOnly);
            if (QTest::currentTestFailed())
                return;
        }
        // The walk found notes through their files alone, or the comparison proves little.
        QVERIFY(fileOnly > 20);
    }

    // A phrase is a run of words within one file's text; the joined copy also found runs from the
    // end of one text into the start of the next, words no file holds side by side.
    void phraseStaysInOneFile()
    {
        JobLibrary f;
        const store::Resource a = f.store(QByteArray("first"), QStringLiteral("a.txt"));
        const store::Resource b = f.store(QByteArray("second"), QStringLiteral("b.txt"));
        Model m(1);
        const QString note = f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("Both"),
                                                   m.document(QStringLiteral("body"), {a.id, b.id}))
                                 .id;
        while (const auto job = store::claimJob(*f.library, {}))
            store::finishTextJob(*f.library, *job,
                                 store::ExtractedText{QStringLiteral("text"), job->subject == a.sha256
                                                                                  ? QStringLiteral("red kite")
                                                                                  : QStringLiteral("blue heron")});
        const auto found = [&](const QString &query) {
            QStringList out;
            for (const auto &hit : f.library->search(query, store::Scope{}, 10))
                out << hit.summary.id;
            return out;
        };
        QCOMPARE(found(QStringLiteral("\"red kite\"")), QStringList{note});
        QCOMPARE(found(QStringLiteral("kite blue")), QStringList{note});
        QCOMPARE(found(QStringLiteral("\"kite blue\"")), QStringList());
    }
};

VELM_TEST_GUILESS_MAIN(FileTextSearchTest)

#include "tst_filetextsearch.moc"

} // namespace tst_filetextsearch
