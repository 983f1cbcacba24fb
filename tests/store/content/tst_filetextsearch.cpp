/*
 * Runs the library's note list and ranked search against a reference index built in a temporary
 * FTS5 table, and fails where the two disagree. A Model owns a library and makes seeded random
 * changes to it; after each change, compare refills the reference table, runs a fixed set of
 * queries for live and trashed notes, and matches both search paths against plain SQL over that
 * table. Two further tests fill libraries of their own: one pins down phrases across two files,
 * the other checks long texts at the points where they are cut. Texts reach the library by
 * finishing queued jobs, so the queue has to be drained before results mean anything.
 */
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
#include <QRegularExpression>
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

// Eight words are few enough that random texts and queries often meet. The accented word is there
// for the unaccented query, which finds it because the tokenizer removes diacritics.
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
// Takes one bound value, like the condition it replaces, so the compiled query's values can be
// bound unchanged after the swap.
const QString oldCondition = QStringLiteral("n.seq IN (SELECT rowid FROM temp.old_files WHERE old_files MATCH ?)");

// A library with a record beside it of which note uses which files. All choices come from the one
// generator, so a seed repeats the same sequence of draws. Whatever changes a note's files must
// also update the record, because compare checks each file hit against it.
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
        // The upper bound of bounded is exclusive, hence the + 1: words(1, 5) adds 0 to 4 to 1 and
        // gives one to five words. With a low of 0 the result can be an empty string.
        const int count = low + int(random.bounded(high - low + 1));
        for (int i = 0; i < count; ++i)
            out << vocabulary.at(int(random.bounded(qsizetype(vocabulary.size()))));
        return out.join(u' ');
    }

    // Each text opens and closes with words of its own, so that no phrase of the vocabulary runs
    // from one file's text into the next in the joined copy.
    QString fileText()
    {
        // Counting up before use makes the marker words unique: the first text is wrapped in open1
        // and shut1, the second in open2 and shut2.
        ++texts;
        return QStringLiteral("open%1 %2 shut%1").arg(texts).arg(words(1, 5));
    }

    // Builds the note as JSON, one paragraph followed by one attachment node for each resource id,
    // and lets the store parse it. The attachment nodes are how a note comes to use a file in
    // these tests.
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

    // Claims until the queue is empty. About one text in six comes back empty, which covers files
    // that were read but say nothing; the reference index leaves those out. Jobs of other kinds
    // are completed without doing their work, only so that the loop can end.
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
        // Ten different contents, then three repeats of the first ones, give 13 resources over ten
        // texts. A hash can therefore lead to two resources, and one note may hold both.
        for (int i = 0; i < 10; ++i)
            resources << f.store(QStringLiteral("bytes %1").arg(i).toUtf8(), QStringLiteral("f%1.txt").arg(i)).id;
        // Copies of the same bytes under other names share one text.
        for (int i = 0; i < 3; ++i)
            resources << f.store(QStringLiteral("bytes %1").arg(i).toUtf8(), QStringLiteral("copy%1.txt").arg(i)).id;
        // Each resource joins a note with a chance of one in four, so a note has about three files
        // on average and may have none.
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
        // Run after the notes are made, so the texts arrive for files that notes already use.
        drainJobs();
    }

    QString anyNote() { return notes.at(int(random.bounded(qsizetype(notes.size())))); }
    QString anyResource() { return resources.at(int(random.bounded(qsizetype(resources.size())))); }

    // One change of the kinds that touch what a note's files say.
    QString change()
    {
        // Draws 0 to 6. Changing attachments has two of the seven numbers and so comes up twice as
        // often as the others; 6 falls to the default case.
        switch (random.bounded(7)) {
        case 0: { // the file read again, with another result
            const QString hash = sha(anyResource());
            // The job's subject is the content hash, so resources that share the bytes get their
            // new text together. Setting the row back to queued lets drainJobs claim it again.
            f.run(QStringLiteral("UPDATE jobs SET state = 'queued' WHERE kind = 'extract_text' AND subject = ?"), {hash});
            drainJobs();
            return QStringLiteral("text of %1 read again").arg(hash.left(6));
        }
        case 1:
        case 2: { // an attachment removed from, or added to, a note
            const QString note = anyNote();
            // A reference into the record, so the toggle below updates it and the saved document
            // is built from the same list.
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
            // The trash state is read from the database and not kept in the model, so the same
            // case moves a note either way.
            if (f.value(QStringLiteral("SELECT deleted_at IS NULL FROM notes WHERE id = ?"), {note}).toInt() == 1)
                f.library->trashNote(note);
            else
                f.library->restoreNote(note);
            return QStringLiteral("trash of %1 turned").arg(note);
        }
        case 4: { // deleted for good
            // With four notes left the step does nothing, so anyNote has notes to draw from
            // throughout the walk. The comparison still runs afterwards.
            if (notes.size() <= 4)
                return QStringLiteral("nothing");
            const QString note = anyNote();
            // A live note goes to the trash first, so the permanent delete is called on a trashed
            // note in both cases.
            if (f.value(QStringLiteral("SELECT deleted_at IS NULL FROM notes WHERE id = ?"), {note}).toInt() == 1)
                f.library->trashNote(note);
            f.library->deleteNoteForever(note);
            // The id must leave both the list and the record, or a later step could draw a note
            // that is gone.
            notes.removeAll(note);
            attached.erase(note);
            return QStringLiteral("%1 deleted").arg(note);
        }
        case 5: { // a file's text forgotten
            const QString hash = sha(anyResource());
            // The queue is not drained here, so a job this might leave waiting runs only with a
            // later change that drains it.
            f.library->forgetFileText(hash);
            return QStringLiteral("text of %1 forgotten").arg(hash.left(6));
        }
        default: { // a new note using files that are there already
            // Both draws may give the same resource. Duplicates are removed, so the note uses one
            // or two files and the record matches the document.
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
        // The reference is thrown away and filled again for each comparison, so it depends on the
        // current tables alone and not on how they came to be so.
        f.run(QStringLiteral("DROP TABLE IF EXISTS temp.old_files"));
        f.run(QStringLiteral("CREATE VIRTUAL TABLE temp.old_files USING fts5(text, tokenize='unicode61 "
                             "remove_diacritics 2')"));
        f.run(oldIndexRows);
    }

    // Returns the first column of each row in the order the query gives. Callers sort the result
    // where only membership counts and leave it alone where the SQL sets an order.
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

// Expects the notes table under the alias n. Any scope that is not the trash is treated as all
// live notes, which fits the two scopes used here.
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
        // Once is enough for all scopes and queries below, since they only read.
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
                // Without this check a condition worded differently would make the replace do
                // nothing, and the query would be compared with itself and pass.
                QVERIFY2(old.contains(store::noteFilesMatchCondition()), qPrintable(where));
                // Only the file condition is swapped. The rest of the compiled SQL and its values
                // stay the same on both sides, so a difference points to how file texts are
                // matched.
                old.replace(store::noteFilesMatchCondition(), oldCondition);
                const QString select = QStringLiteral("SELECT n.id FROM notes n WHERE ") + scopeSql(scope) +
                                       QStringLiteral(" AND (%1)");
                // Both sides are sorted because the note list has an order of its own and only the
                // set of notes is compared here.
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
                // The order must follow the placeholders: any term for the file match, all terms
                // for the exclusion of notes their own text finds, then each term twice. For terms
                // A and B the values are "A OR B", "A B", A, A, B, B. FTS5 reads the space between
                // terms as AND.
                QList<QVariant> values{terms.join(QStringLiteral(" OR ")), terms.join(u' ')};
                for (const QString &term : terms) {
                    // Each term may be met by the note's own text or by its files. A note with
                    // amber in its body and birch in a file thus counts as a file match for both
                    // words, although neither index holds the two together.
                    perTerm += QStringLiteral(" AND (n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) OR ") +
                               oldCondition + u')';
                    values << term << term;
                }
                // This list keeps its order, since the order of file matches is compared as well.
                // The id settles ties between notes updated at the same moment.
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
                // The limit lies far above the 39 notes a walk can reach (14 at the start and at
                // most one more in each of 25 rounds), so no hit is cut off.
                const auto hits = m.f.library->search(query, scope, 1000);
                QStringList own, files;
                for (const store::SearchHit &hit : hits) {
                    // An empty resource id marks a hit from the note's own text. Once a file hit
                    // has been seen, no such hit may follow.
                    if (hit.resourceId.isEmpty()) {
                        QVERIFY2(files.isEmpty(), qPrintable(where + QStringLiteral(": own match after a file match")));
                        own << hit.summary.id;
                        continue;
                    }
                    files << hit.summary.id;
                    // The named file must be one the note uses now. An id missing from the record
                    // yields an empty list, and the check fails.
                    QVERIFY2(m.attached[hit.summary.id].contains(hit.resourceId), qPrintable(where));
                }
                QVERIFY2(sorted(own) == expectedOwn, qPrintable(where + QStringLiteral(": ") + own.join(u',')));
                QVERIFY2(files == expectedFiles,
                         qPrintable(where + QStringLiteral(": ") + files.join(u',') + QStringLiteral(" != ") +
                                    expectedFiles.join(u',')));
                // Adds up over scopes, queries and rounds, so the caller can tell whether file
                // matches came up at all.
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
        // A failed check inside compare returns from compare only, so the test has to ask for
        // itself before it goes on.
        if (QTest::currentTestFailed())
            return;
        for (int round = 0; round < 25; ++round) {
            // The change is made while this label is built, before the comparison. A failure
            // message therefore names the round and the step that led to it.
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
        // Used only to build the document. The note and its files live in f, not in the model's
        // own library.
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
        // Without quotes the words may lie in different files: kite comes from the first and blue
        // from the second, and the note still matches.
        QCOMPARE(found(QStringLiteral("kite blue")), QStringList{note});
        QCOMPARE(found(QStringLiteral("\"kite blue\"")), QStringList());
    }

    // Long texts are indexed in overlapping pieces. Over texts of a few pieces each, the note list's
    // query path and the ranked search agree with an index of the whole texts for every phrase of
    // up to kTextPieceOverlapWords + 1 words that runs across a cut (present, or with one word
    // changed), and for words from the two ends of a text together.
    void longTextsAgreeWithWholeTexts_data()
    {
        QTest::addColumn<quint32>("seed");
        for (quint32 seed : {11u, 12u, 13u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void longTextsAgreeWithWholeTexts()
    {
        QFETCH(quint32, seed);
        QRandomGenerator random(seed);
        JobLibrary f;
        Model m(seed);
        QStringList words;
        // With only 400 words, each recurs many times in a text and a short phrase can occur in
        // several places or files. Expected results therefore come from the whole-text index and
        // are not assumed from where a phrase was taken.
        for (int i = 0; i < 400; ++i)
            words << QStringLiteral("v%1").arg(i);
        // Punctuation and accents between words, and now and then a run of marks or a long word.
        const QStringList gaps{QStringLiteral(" "), QStringLiteral(", "), QStringLiteral(". "), QStringLiteral("\n"),
                               QStringLiteral(" — ")};
        std::map<QString, QString> textOf; // sha256 -> text
        QStringList notes;
        for (int file = 0; file < 3; ++file) {
            const store::Resource r =
                f.store(QStringLiteral("long %1").arg(file).toUtf8(), QStringLiteral("long%1.txt").arg(file));
            QString text;
            // Gives 40000 to 99999 characters, and the last word may run past that. The checks
            // below make sure this is enough for three pieces.
            const int length = 40000 + int(random.bounded(60000));
            while (text.size() < length) {
                QString word = words.at(int(random.bounded(qsizetype(words.size()))));
                if (random.bounded(50) == 0)
                    word += QStringLiteral("é");
                // The run has 0 to 299 letters and joins the word before it, so it makes one long
                // token.
                if (random.bounded(400) == 0)
                    word += QString(int(random.bounded(300)), u'x');
                text += word + gaps.at(int(random.bounded(qsizetype(gaps.size()))));
            }
            // Keyed by hash because the jobs below name their file by hash.
            textOf[r.sha256] = text;
            notes << f.library->createNote(f.library->defaultNotebookId(), QStringLiteral("Long %1").arg(file),
                                           m.document(QStringLiteral("body"), {r.id}))
                         .id;
        }
        while (const auto job = store::claimJob(*f.library, {})) {
            if (job->kind == store::kExtractTextJob)
                store::finishTextJob(*f.library, *job, store::ExtractedText{QStringLiteral("text"), textOf[job->subject]});
            else
                store::completeJob(*f.library, *job);
        }
        QVERIFY(!store::fileTextIndexingPending(*f.library));
        // Three files with at least three pieces each make nine.
        QVERIFY(f.value(QStringLiteral("SELECT count(*) FROM resource_text_pieces")).toInt() >= 9);

        f.run(QStringLiteral("CREATE VIRTUAL TABLE temp.whole USING fts5(text, tokenize='unicode61 "
                             "remove_diacritics 2')"));
        // The note's seq can serve as rowid because each note here uses exactly one file. A second
        // file would give the same rowid twice.
        f.run(QStringLiteral("INSERT INTO temp.whole (rowid, text) SELECT n.seq, t.text FROM notes n JOIN "
                             "note_resources nr ON nr.note_id = n.id JOIN resources r ON r.id = nr.resource_id JOIN "
                             "resource_text t ON t.sha256 = r.sha256"));
        // Makes the same swap as compare, with whole texts in place of the pieces, so a phrase
        // across a cut is found whatever the overlap.
        const auto expected = [&](const QString &query) {
            const auto tree = store::parseQuery(query);
            const store::CompiledQuery compiled = store::compileQuery(*tree, f.library->queryContext());
            QString sql = compiled.sql;
            sql.replace(store::noteFilesMatchCondition(),
                        QStringLiteral("n.seq IN (SELECT rowid FROM temp.whole WHERE whole MATCH ?)"));
            QStringList ids;
            for (const auto &row : store::queryRows(f.library->database(),
                                                    QStringLiteral("SELECT n.id FROM notes n WHERE n.deleted_at IS "
                                                                   "NULL AND (%1)")
                                                        .arg(sql),
                                                    compiled.values))
                ids << row.at(0).toString();
            return sorted(ids);
        };
        const auto listed = [&](const QString &query) {
            QStringList ids;
            for (const auto &summary : f.library->notes(store::Scope{}, query, store::NoteSort::updated, false))
                ids << summary.id;
            return sorted(ids);
        };
        const auto searched = [&](const QString &query) {
            QStringList ids;
            for (const auto &hit : f.library->search(query, store::Scope{}, 100))
                ids << hit.summary.id;
            return sorted(ids);
        };

        int phrases = 0;
        for (const auto &[sha, text] : textOf) {
            const std::vector<store::TextPiece> pieces = store::textPieces(text);
            QVERIFY(pieces.size() >= 3);
            // Stops before the last piece, whose end is not a cut between two pieces.
            for (size_t i = 0; i + 1 < pieces.size(); ++i) {
                // The words around the cut, as the tokenizer sees them.
                const qsizetype cut = pieces[i].end;
                // The window ends exactly at the cut: for a cut at 2000 it starts at 0 and takes
                // 2000 characters, for one at 10000 it takes 7000 to 10000. Its first word may be
                // a fragment, but phrases take their words from the other end.
                const QStringList before =
                    text.mid(std::max<qsizetype>(0, cut - 3000), std::min<qsizetype>(cut, 3000))
                        .split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")), Qt::SkipEmptyParts);
                const QStringList after = text.mid(cut, 3000).split(
                    QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")), Qt::SkipEmptyParts);
                // A phrase takes at most kTextPieceOverlapWords words from this side, so having
                // more than one beyond that keeps the fragment at the window's start out of it.
                QVERIFY(before.size() > store::kTextPieceOverlapWords + 1 && after.size() > 2);
                for (int round = 0; round < 4; ++round) {
                    // The total runs from 2 to kTextPieceOverlapWords + 1 and the share before the
                    // cut from 1 to total - 1, so each side gives at least one word. A total of 5,
                    // for example, takes 1 to 4 words from before the cut and the rest from after
                    // it.
                    const int total = 2 + int(random.bounded(store::kTextPieceOverlapWords));
                    const int fromBefore = 1 + int(random.bounded(total - 1));
                    QStringList phrase = before.mid(before.size() - fromBefore);
                    phrase += after.mid(0, total - fromBefore);
                    // The last round puts in a word outside v0 to v399, which no text holds, so
                    // both searches must find nothing.
                    if (round == 3)
                        phrase[int(random.bounded(qsizetype(phrase.size())))] = QStringLiteral("v9999");
                    const QString query = u'"' + phrase.join(u' ') + u'"';
                    const QStringList want = expected(query);
                    // An unchanged phrase was taken from the text, so the reference must find it.
                    // An empty result would mean the phrase was built wrongly, and two empty lists
                    // would then agree for no good reason.
                    QVERIFY2(round == 3 || !want.isEmpty(), qPrintable(query));
                    QVERIFY2(listed(query) == want, qPrintable(query));
                    QVERIFY2(searched(query) == want, qPrintable(query));
                    ++phrases;
                }
            }
            // Words of the first and the last piece: the note holds both, in no piece together.
            const QString first = text.left(200).split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")),
                                                       Qt::SkipEmptyParts)
                                      .first();
            // The longest possible word has 304 characters, so the window of 1000 holds the last
            // one whole.
            const QString last = text.right(1000).split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}]+")),
                                                       Qt::SkipEmptyParts)
                                     .last();
            const QString both = first + u' ' + last;
            QVERIFY2(!expected(both).isEmpty(), qPrintable(both));
            QCOMPARE(listed(both), expected(both));
            QCOMPARE(searched(both), expected(both));
        }
        // Three texts with at least two cuts each and four rounds per cut give at least 24
        // phrases.
        QVERIFY(phrases > 20);

        // A word found only in one long text names that file, with a snippet from its text.
        const QString rare = QStringLiteral("zanzibar");
        // The map is ordered by hash, so this may be any of the three files. That is why the
        // expected file name is looked up by hash below.
        const auto firstText = textOf.begin();
        // If the text is shorter than 50000 characters, left takes all of it and mid gives
        // nothing, so the word lands at the end.
        const QString changed = firstText->second.left(50000) + u' ' + rare + u' ' + firstText->second.mid(50000);
        // Writes the text straight into the table without a job, so the indexing call that follows
        // has to pick up the change before the search.
        store::execute(f.library->database(), QStringLiteral("UPDATE resource_text SET text = ? WHERE sha256 = ?"),
                       {changed, firstText->first});
        store::indexFileTexts(*f.library);
        const auto hits = f.library->search(rare, store::Scope{}, 10);
        QCOMPARE(hits.size(), size_t(1));
        QCOMPARE(hits.front().fileName,
                 f.value(QStringLiteral("SELECT filename FROM resources WHERE sha256 = ?"), {firstText->first}).toString());
        // The snippet sets the matched word between the control characters 2 and 3.
        QVERIFY2(hits.front().snippet.contains(QChar(0x0002) + rare + QChar(0x0003)), qPrintable(hits.front().snippet));
        QVERIFY(!hits.front().resourceId.isEmpty());
        // This insert is an FTS5 command and adds no row. With rank 1 the check also compares an
        // external content index with its content table, so entries left over from the old text
        // would make the statement fail.
        store::execute(f.library->database(),
                       QStringLiteral("INSERT INTO resource_fts (resource_fts, rank) VALUES ('integrity-check', 1)"));
    }
};

VELM_TEST_GUILESS_MAIN(FileTextSearchTest)

#include "tst_filetextsearch.moc"

} // namespace tst_filetextsearch
