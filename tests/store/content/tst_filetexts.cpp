/*
 * Tests how the text of stored files is cut into pieces, kept once per content hash, and found by
 * searching for notes. Most tests follow one path: storing a file queues its jobs, claimText()
 * takes the text job, finishTextJob() or failJob() settles it, and the tables, fileText() and the
 * titles found by a search are then compared. No file is really read for its words; the tests hand
 * in the extracted text themselves. Tests that need a library build a JobLibrary of their own, so
 * no rows pass from one to another.
 */
#include "jobfixture.h"

#include "store/content/filetexts.h"
#include "store/content/jobs.h"
#include "store/core/library.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

#include <atomic>

namespace tst_filetexts {

using namespace velm;
using velm::testing::JobLibrary;

namespace {

// Counts the calls of the job wake handler while it lives. The handler holds a pointer to this
// object, so the destructor must take it away, or a file stored later would call into a dead
// counter. Tests create it after the library, so it counts nothing from the opening and is gone
// before the library closes.
struct WakeCounter {
    std::atomic<int> wakes = 0;
    WakeCounter()
    {
        store::setJobWakeHandler([this] { ++wakes; });
    }
    ~WakeCounter() { store::setJobWakeHandler({}); }
};

// A note whose document shows the files as attachments.
QString noteUsing(JobLibrary &f, const QString &title, const QStringList &resourceIds, const QString &words = {})
{
    // Without `words` the title is also the body. Passing a word such as "zebra" puts it in the
    // body alone, so a search for it must go through the note's text and not its title.
    QJsonArray content{QJsonObject{{"type", "paragraph"},
                                   {"content", QJsonArray{QJsonObject{{"type", "text"},
                                                                      {"text", words.isEmpty() ? title : words}}}}}};
    for (const QString &id : resourceIds)
        content.append(QJsonObject{{"type", "attachment"}, {"attrs", QJsonObject{{"resourceId", id}}}});
    const auto prepared =
        store::documentFromJson(QJsonDocument(QJsonObject{{"type", "doc"}, {"content", content}}).toJson());
    return f.library->createNote(f.library->defaultNotebookId(), title, prepared).id;
}

// Claims jobs until the text job of this hash comes up. Each job passed over is completed, not put
// back, so text jobs of other files may end as done without any text. A test that needs several of
// them must therefore claim them in the order in which the queue hands them out.
store::ClaimedJob claimText(JobLibrary &f, const QString &sha256)
{
    for (;;) {
        const auto job = store::claimJob(*f.library, {});
        // The queue is empty: the job was never queued, is already claimed or settled, or was
        // completed on the way to another one.
        if (!job)
            qFatal("no text job for %s", qPrintable(sha256));
        if (job->kind == store::kExtractTextJob && job->subject == sha256)
            return *job;
        store::completeJob(*f.library, *job);
    }
}

// Titles are sorted because a search gives its hits in an order of its own; expected lists must be
// in alphabetical order. Two notes with the same title would appear twice.
QStringList found(JobLibrary &f, const QString &query)
{
    QStringList titles;
    for (const store::SearchHit &hit : f.library->search(query, store::Scope{}, 20))
        titles.append(hit.summary.title);
    titles.sort();
    return titles;
}

// Gives entries such as "extract_text queued". Sorting by kind puts extract_text before thumbnail,
// and the expected lists rely on that order.
QStringList jobsOf(JobLibrary &f, const QString &sha256)
{
    QStringList jobs;
    for (const auto &row : store::queryRows(f.library->database(),
                                            QStringLiteral("SELECT kind || ' ' || state FROM jobs WHERE subject = ? "
                                                           "ORDER BY kind"),
                                            {sha256}))
        jobs.append(row.at(0).toString());
    return jobs;
}

} // namespace

class FileTextsTest : public QObject {
    Q_OBJECT

private slots:
    // Long texts are cut into pieces that follow one another without a gap, none longer than
    // kTextPieceLength, each cut after a character no word holds (unless a single word is longer
    // than half a piece), and each next piece beginning kTextPieceOverlapWords words before the cut.
    void piecesOverlapByWords_data()
    {
        QTest::addColumn<QString>("text");
        // False where a word is so long that a cut may have to fall inside it; the checks on word
        // boundaries and on the number of overlapping words are then left out.
        QTest::addColumn<bool>("ordinaryWords");
        QString words, astral, marks, mixed;
        for (int i = 0; words.size() < 100000; ++i)
            words += QStringLiteral("word%1 ").arg(i);
        // Each of the two mathematical letters takes two QChars, so a cut that counts QChars alone
        // could fall between the halves of one character.
        for (int i = 0; astral.size() < 100000; ++i)
            astral += QString::fromUcs4(U"\U0001D400\U0001D401") + QString::number(i) + QStringLiteral("漢字 ");
        // Each "e" is followed by a separate combining accent, which must count as part of the
        // word. The comma and the space put two separators between words instead of one.
        for (int i = 0; marks.size() < 100000; ++i)
            marks += QStringLiteral("e\u0301e\u0301%1, ").arg(i);
        // Entries 0, 500, 1000 and so on are words of 9000 letters with short words between them,
        // so the text begins with a long one.
        for (int i = 0; mixed.size() < 100000; ++i)
            mixed += i % 500 == 0 ? QString(9000, u'y') + u' ' : QStringLiteral("m%1 ").arg(i);
        QTest::addRow("words") << words << true;
        QTest::addRow("letters outside the basic plane") << astral << true;
        QTest::addRow("combining marks") << marks << true;
        QTest::addRow("words longer than half a piece") << mixed << false;
        // With no separator anywhere, each cut has to fall inside the word.
        QTest::addRow("one word") << QString(70000, u'z') << false;
        QTest::addRow("short") << QStringLiteral("just a few words") << true;
    }
    void piecesOverlapByWords()
    {
        QFETCH(QString, text);
        QFETCH(bool, ordinaryWords);
        const std::vector<store::TextPiece> pieces = store::textPieces(text);
        QVERIFY(!pieces.empty());
        // The pieces must cover the text from its first to its last character, and a `next` of -1
        // marks the last piece.
        QCOMPARE(pieces.front().start, qsizetype(0));
        QCOMPARE(pieces.back().end, text.size());
        QCOMPARE(pieces.back().next, qsizetype(-1));
        // A QChar holding half of a surrogate pair is not classed as a letter by itself, so
        // surrogates are counted as word characters here. That fits the test data, where only
        // letters lie outside the basic plane.
        const auto isWord = [](QChar c) { return c.isLetterOrNumber() || c.isMark() || c.isSurrogate(); };
        for (size_t i = 0; i < pieces.size(); ++i) {
            const store::TextPiece &p = pieces[i];
            QVERIFY(p.end - p.start <= store::kTextPieceLength);
            QVERIFY(p.end > p.start);
            // A piece that began with a low surrogate would have cut a character in two.
            QVERIFY(!text.at(p.start).isLowSurrogate());
            // The last piece ends where the text ends, not at a chosen cut, and has no successor.
            // A text that fits in one piece also stops here.
            if (i + 1 == pieces.size())
                break;
            QCOMPARE(pieces[i + 1].start, p.next);
            // Each step moves on by at least half a piece, so the cutting comes to an end and the
            // number of pieces stays in proportion to the text. With `next` before `end`,
            // neighbours share some text and leave no gap.
            QVERIFY(p.next >= p.start + store::kTextPieceLength / 2);
            QVERIFY(p.next < p.end);
            if (!ordinaryWords)
                continue;
            // The cut falls between words; the overlap holds the words before it, and the next
            // piece begins at a word's start.
            QVERIFY2(!isWord(text.at(p.end - 1)), qPrintable(QString::number(i)));
            QVERIFY(!isWord(text.at(p.next - 1)) && isWord(text.at(p.next)));
            // The expression works on whole characters, so a letter outside the basic plane
            // matches as a letter and its word stays in one part. The piece ends with a separator,
            // which would leave an empty last part; SkipEmptyParts drops it so that only words are
            // counted.
            const QStringList overlap =
                text.mid(p.next, p.end - p.next).split(QRegularExpression(QStringLiteral("[^\\p{L}\\p{N}\\p{M}]+")),
                                                     Qt::SkipEmptyParts);
            QCOMPARE(overlap.size(), store::kTextPieceOverlapWords);
        }
    }

    void queuesJobsForStoredFiles_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("role");
        // In the order of jobsOf(). An empty list also means that nobody is woken.
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("pdf") << testing::pdfBytes("a") << "a.pdf" << ""
                             << QStringList{"extract_text queued", "thumbnail queued"};
        QTest::newRow("picture") << testing::pngBytes(5, 4, false) << "p.png" << ""
                                 << QStringList{"extract_text queued", "thumbnail queued"};
        QTest::newRow("text") << QByteArray("plain words\n") << "n.txt" << "" << QStringList{"extract_text queued"};
        // The length is given because these bytes are data and not a text ended by zero.
        QTest::newRow("unknown file") << QByteArray("\x01\x02\x03", 3) << "blob.bin" << "" << QStringList{};
        QTest::newRow("signature picture") << testing::pngBytes(5, 4, true) << "s.png" << "signature"
                                           << QStringList{"thumbnail queued"};
    }
    void queuesJobsForStoredFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fileName);
        QFETCH(QString, role);
        QFETCH(QStringList, expected);
        JobLibrary f;
        WakeCounter counter;
        QBuffer buffer;
        buffer.setData(bytes);
        // Called directly because f.store() passes an empty role.
        const store::Resource resource = f.library->addResource(buffer, fileName, QString(), QString(), role);
        QCOMPARE(jobsOf(f, resource.sha256), expected);
        // One wake for each stored file that queues something, even when it queues two jobs.
        QCOMPARE(counter.wakes.load(), expected.isEmpty() ? 0 : 1);
        // Another copy of the same bytes queues nothing new and wakes nobody.
        f.store(bytes, QStringLiteral("copy-") + fileName);
        QCOMPARE(jobsOf(f, resource.sha256), expected);
        QCOMPARE(counter.wakes.load(), expected.isEmpty() ? 0 : 1);
        // Only the text job counts for this state: the signature picture has a preview job queued
        // and still reads as none. The enum values are compared as numbers so that a failure
        // prints them.
        QCOMPARE(int(f.library->fileText(resource.id)->state),
                 int(expected.contains(QStringLiteral("extract_text queued")) ? store::FileTextState::pending
                                                                             : store::FileTextState::none));
    }

    void failedJobQueuedAfresh()
    {
        JobLibrary f;
        const store::Resource first = f.store(testing::pdfBytes("f"), QStringLiteral("f.pdf"));
        const auto job = claimText(f, first.sha256);
        // The job ends as failed, with its error kept in the row. Storing the same bytes again
        // must clear both, although the content is already known.
        store::failJob(*f.library, job, QStringLiteral("broken"), false);
        QCOMPARE(int(f.library->fileText(first.id)->state), int(store::FileTextState::failed));
        f.store(testing::pdfBytes("f"), QStringLiteral("again.pdf"));
        // Joins three columns: "queued0-" means queued, no attempts, no error. Without coalesce, a
        // NULL error would make the whole joined value NULL.
        QCOMPARE(f.value(QStringLiteral("SELECT state || attempts || coalesce(last_error, '-') FROM jobs WHERE kind = "
                                        "'extract_text' AND subject = ?"),
                         {first.sha256})
                     .toString(),
                 QStringLiteral("queued0-"));
    }

    // A second copy of bytes whose text came out empty is read again only when its name or type
    // reads differently from every other copy.
    void secondCopyOfEmptyText_data()
    {
        // To be set against first.txt, the name of the first copy: .html and .rtf have the bytes
        // read in another way, .md as plain text again.
        QTest::addColumn<QString>("secondName");
        QTest::addColumn<bool>("queuedAgain");
        QTest::newRow("read as web page") << "page.html" << true;
        QTest::newRow("read as document") << "letter.rtf" << true;
        QTest::newRow("also text") << "other.md" << false;
        QTest::newRow("same name") << "first.txt" << false;
    }
    void secondCopyOfEmptyText()
    {
        QFETCH(QString, secondName);
        QFETCH(bool, queuedAgain);
        JobLibrary f;
        WakeCounter counter;
        // Nothing but tags and blanks. The same bytes are stored under both names, so they share
        // one hash and one text job.
        const QByteArray bytes("<p>  </p>\n");
        const store::Resource first = f.store(bytes, QStringLiteral("first.txt"));
        // An empty result is stored as a row too, with the source "none". That row tells a file
        // that was read and held no words from one that was not read yet.
        store::finishTextJob(*f.library, claimText(f, first.sha256), store::ExtractedText{});
        QCOMPARE(f.value(QStringLiteral("SELECT source || '|' || text FROM resource_text")).toString(),
                 QStringLiteral("none|"));
        QCOMPARE(int(f.library->fileText(first.id)->state), int(store::FileTextState::none));
        // Taken after the first copy was stored, so only a wake caused by the second one makes a
        // difference below.
        const int wakes = counter.wakes.load();
        f.store(bytes, secondName);
        QCOMPARE(f.jobState(store::kExtractTextJob, first.sha256),
                 queuedAgain ? QStringLiteral("queued") : QStringLiteral("done"));
        QCOMPARE(counter.wakes.load(), wakes + (queuedAgain ? 1 : 0));
        // The empty text stays until a new result replaces it.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resource_text")).toInt(), 1);
    }

    // Stored once per content; every note using those bytes is found by the words, accents or not.
    void finishedTextFindsNotes()
    {
        JobLibrary f;
        // Two resources with the same bytes: one hash, one text job and one stored text. Finishing
        // the job through a's hash must therefore give b, and the note that shows it, the same
        // text.
        const store::Resource a = f.store(testing::pdfBytes("menu"), QStringLiteral("menu.pdf"));
        const store::Resource b = f.store(testing::pdfBytes("menu"), QStringLiteral("copy.pdf"));
        const QString first = noteUsing(f, QStringLiteral("Lunch"), {a.id});
        const QString second = noteUsing(f, QStringLiteral("Dinner"), {b.id});
        noteUsing(f, QStringLiteral("Other"), {});
        // Nothing is found before the job is finished, so the later hits can only come from the
        // stored text.
        QCOMPARE(found(f, QStringLiteral("cafe")), QStringList());
        store::finishTextJob(*f.library, claimText(f, a.sha256), store::ExtractedText{QStringLiteral("pdf"), QStringLiteral("Café au lait")});
        QCOMPARE(f.jobState(store::kExtractTextJob, a.sha256), QStringLiteral("done"));
        // Reads as one row, source "pdf", version 1.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) || source || version FROM resource_text")).toString(),
                 QStringLiteral("1pdf1"));
        // Indexed once, for both notes.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resource_fts WHERE resource_fts MATCH 'lait'")).toInt(), 1);
        // "cafe" matches "Café": accents and case make no difference to the search.
        QCOMPARE(found(f, QStringLiteral("cafe")), (QStringList{"Dinner", "Lunch"}));
        const auto text = f.library->fileText(b.id);
        QCOMPARE(int(text->state), int(store::FileTextState::ready));
        QCOMPARE(text->source, QStringLiteral("pdf"));
        QCOMPARE(text->text, QStringLiteral("Café au lait"));
        // A later extraction replaces the text in place.
        f.run(QStringLiteral("UPDATE jobs SET state = 'queued'"));
        // The update above queued the finished job again, which lets claimText() take it a second
        // time.
        store::finishTextJob(*f.library, claimText(f, a.sha256), store::ExtractedText{QStringLiteral("ocr"), QStringLiteral("Tea")});
        // The words of the replaced text must leave the index, not just the table.
        QCOMPARE(found(f, QStringLiteral("cafe")), QStringList());
        QCOMPARE(found(f, QStringLiteral("tea")), (QStringList{"Dinner", "Lunch"}));
    }

    // A long text is indexed in writes of its own: between two of them another connection (the
    // window's) saves a note, and both the note and the whole text are found afterwards.
    void anotherConnectionWritesBetweenPieces()
    {
        JobLibrary f;
        const store::Resource file = f.store(testing::pdfBytes("long"), QStringLiteral("long.pdf"));
        noteUsing(f, QStringLiteral("Report"), {file.id});
        QString text;
        // At least four pieces long, with a different number in each word. "w0" stands only at the
        // beginning and "lastword" only at the end, so finding both shows that the first and the
        // last piece are indexed.
        for (int i = 0; text.size() < 4 * store::kTextPieceLength; ++i)
            text += QStringLiteral("w%1 ").arg(i);
        text += QStringLiteral("lastword");
        // A second connection to the same database file, under the same clock.
        const auto window = store::Library::open(f.path(), [&f] { return f.now.load(); });
        int steps = 0;
        QStringList saved;
        // Called between the writes of finishTextJob(), on the same thread. The save inside must
        // succeed there and then, since the indexing cannot go on and give up a lock until this
        // returns.
        const store::WriteStepObserver between = [&](qint64) {
            ++steps;
            // A write lock held across steps would keep this save waiting until it fails.
            const QString title = QStringLiteral("Saved %1").arg(steps);
            window->createNote(window->defaultNotebookId(), title,
                               store::documentFromJson(QByteArrayLiteral(R"({"type":"doc","content":[]})")));
            saved.append(title);
        };
        store::finishTextJob(*f.library, claimText(f, file.sha256),
                             store::ExtractedText{QStringLiteral("pdf"), text}, between);
        // Guards the test itself: with fewer steps the text would hardly have been written in
        // pieces, and the saves would prove little.
        QVERIFY2(steps > 3, qPrintable(QString::number(steps)));
        QCOMPARE(found(f, QStringLiteral("lastword")), QStringList{QStringLiteral("Report")});
        QCOMPARE(found(f, QStringLiteral("w0")), QStringList{QStringLiteral("Report")});
        // Each save made between the steps must have lasted, not only the first or the last.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM notes WHERE title LIKE 'Saved %'")).toInt(),
                 saved.size());
    }

    // Nothing is stored for a file that is gone or has become a signature; a result whose job was
    // settled meanwhile is still stored.
    void finishCases_data()
    {
        QTest::addColumn<int>("meanwhile"); // 0 file gone, 1 a signature, 2 job released
        QTest::addColumn<bool>("stored");
        // The state of the claimed job after finishTextJob().
        QTest::addColumn<QString>("state");
        QTest::newRow("file gone") << 0 << false << "done";
        QTest::newRow("became a signature") << 1 << false << "done";
        QTest::newRow("job released") << 2 << true << "queued";
    }
    void finishCases()
    {
        QFETCH(int, meanwhile);
        QFETCH(bool, stored);
        QFETCH(QString, state);
        JobLibrary f;
        const store::Resource r = f.store(testing::pngBytes(3, 3, false), QStringLiteral("p.png"));
        // Claimed before the change, so finishTextJob() later gets a job that no longer fits what
        // the database holds.
        const auto job = claimText(f, r.sha256);
        if (meanwhile == 0)
            f.run(QStringLiteral("DELETE FROM resources"));
        else if (meanwhile == 1)
            f.run(QStringLiteral("UPDATE resources SET role = 'signature'"));
        else
            store::releaseJob(*f.library, job);
        store::finishTextJob(*f.library, job, store::ExtractedText{QStringLiteral("ocr"), QStringLiteral("words")});
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resource_text")).toInt(), stored ? 1 : 0);
        // With the file gone or turned into a signature, the job is settled as done although
        // nothing was stored, so it does not come up again. A released job stays queued even
        // though its text was stored.
        QCOMPARE(f.value(QStringLiteral("SELECT state FROM jobs WHERE id = ?"), {job.id}).toString(), state);
    }

    // Follows one picture through the life of its text job: queued, running, failed, queued again
    // by hand, and done with an empty text. A retry is accepted only in the failed state here.
    void fileTextStates()
    {
        JobLibrary f;
        const store::Resource r = f.store(testing::pngBytes(3, 2, false), QStringLiteral("p.png"));
        QCOMPARE(int(f.library->fileText(r.id)->state), int(store::FileTextState::pending));
        // While no text is stored, the source reads "none", not an empty string.
        QCOMPARE(f.library->fileText(r.id)->source, QStringLiteral("none"));
        auto job = claimText(f, r.sha256);
        // A claimed job still reads as pending, so waiting and running look the same from outside.
        QCOMPARE(int(f.library->fileText(r.id)->state), int(store::FileTextState::pending));
        QVERIFY(!f.library->retryTextExtraction(r.id)); // running
        store::failJob(*f.library, job, QStringLiteral("ocr"), false);
        QCOMPARE(int(f.library->fileText(r.id)->state), int(store::FileTextState::failed));
        QVERIFY(f.library->retryTextExtraction(r.id));
        // Claiming succeeds only because the retry put the failed job back in the queue.
        job = claimText(f, r.sha256);
        store::finishTextJob(*f.library, job, store::ExtractedText{QStringLiteral("ocr"), QString()});
        // An empty text reads as none, not ready, even though the job is done and named a source.
        QCOMPARE(int(f.library->fileText(r.id)->state), int(store::FileTextState::none));
        QVERIFY(!f.library->retryTextExtraction(r.id)); // done
    }

    // Each term may come from another file of the note; a file without text finds nothing.
    void noteFoundByEachFileText()
    {
        JobLibrary f;
        const store::Resource old = f.store(QByteArray("alpha words"), QStringLiteral("a.txt"));
        noteUsing(f, QStringLiteral("First"), {old.id});
        const store::Resource middle = f.store(QByteArray("beta words"), QStringLiteral("b.txt"));
        // The same bytes as a.txt in a resource of its own. The note "Second" never shows a.txt,
        // but shares its text through the hash.
        const store::Resource copy = f.store(QByteArray("alpha words"), QStringLiteral("copy.txt"));
        const store::Resource empty = f.store(QByteArray("nothing"), QStringLiteral("c.txt"));
        noteUsing(f, QStringLiteral("Second"), {middle.id, copy.id, empty.id});
        noteUsing(f, QStringLiteral("Third"), {empty.id});
        // The order matters: claimText() completes the jobs it passes over. If the job of a file
        // further down this list were handed out earlier, it would be done without text, and the
        // later claim for it would find the queue empty.
        for (const auto &[resource, text] : {std::pair{empty, QString()}, std::pair{middle, QStringLiteral("Beta")},
                                             std::pair{old, QStringLiteral("Alpha")}})
            store::finishTextJob(*f.library, claimText(f, resource.sha256), store::ExtractedText{QStringLiteral("text"), text});
        QCOMPARE(found(f, QStringLiteral("alpha")), (QStringList{"First", "Second"}));
        // "Second" has alpha from the copy and beta from b.txt, so no single file holds both
        // words. "First" has only alpha.
        QCOMPARE(found(f, QStringLiteral("alpha beta")), QStringList{"Second"});
        // The exclusion covers the whole note: "Second" has beta in one file but alpha in another,
        // and drops out.
        QCOMPARE(found(f, QStringLiteral("beta -alpha")), QStringList());
        // The word stands in the bytes of c.txt, but its extracted text is empty, and only
        // extracted text is searched.
        QCOMPARE(found(f, QStringLiteral("nothing")), QStringList());
    }

    // Forgetting must also work while the text job is still queued: the job goes and no row of
    // text appears. A text file has no preview job, so its list of jobs ends up empty.
    void forgetWithoutText()
    {
        JobLibrary f;
        const store::Resource a = f.store(QByteArray("words"), QStringLiteral("a.txt"));
        noteUsing(f, QStringLiteral("Kept"), {a.id});
        f.library->forgetFileText(a.sha256);
        QCOMPARE(jobsOf(f, a.sha256), QStringList());
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resource_text")).toInt(), 0);
    }

    void queueMissing()
    {
        JobLibrary f;
        WakeCounter counter;
        // An empty library gives no jobs, and then nobody is woken either.
        QCOMPARE(store::queueMissingJobs(*f.library), 0);
        QCOMPARE(counter.wakes.load(), 0);
        const QString old = QStringLiteral("2025-01-01T00:00:00.000Z");
        const QString later = QStringLiteral("2025-02-01T00:00:00.000Z");
        // Two rows of one picture: one job of each kind, dated by the oldest row.
        f.resourceRow(QStringLiteral("pic"), QStringLiteral("image"), QStringLiteral("p.png"), later);
        f.resourceRow(QStringLiteral("pic"), QStringLiteral("image"), QStringLiteral("p2.png"), old);
        // A text file that already has text: no text job.
        f.resourceRow(QStringLiteral("known"), QStringLiteral("file"), QStringLiteral("k.txt"), old);
        f.run(QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, 'text', "
                             "'x', 1, ?)"),
              {JobLibrary::hashOf("known"), old});
        // A failed job stays failed.
        f.resourceRow(QStringLiteral("broken"), QStringLiteral("pdf"), QStringLiteral("b.pdf"), old);
        // The arguments set the state to failed after three attempts. The missing preview job must
        // still be added without touching this row.
        f.jobRow(store::kExtractTextJob, JobLibrary::hashOf("broken"), old, old, QStringLiteral("failed"), 3);
        // A signature picture gets a preview only; an unknown file nothing.
        f.resourceRow(QStringLiteral("sig"), QStringLiteral("image"), QStringLiteral("s.png"), old, QStringLiteral("signature"));
        f.resourceRow(QStringLiteral("blob"), QStringLiteral("file"), QStringLiteral("b.bin"), old);

        // Two jobs for "pic" and a preview each for "broken" and "sig" make four; "known" and
        // "blob" add none. All four together cause a single wake.
        QCOMPARE(store::queueMissingJobs(*f.library), 4);
        QCOMPARE(counter.wakes.load(), 1);
        QCOMPARE(jobsOf(f, JobLibrary::hashOf("pic")), (QStringList{"extract_text queued", "thumbnail queued"}));
        // DISTINCT leaves one date only if both jobs carry the same one. The older row was
        // inserted second, so the date follows created_at and not the order of insertion.
        QCOMPARE(f.value(QStringLiteral("SELECT group_concat(DISTINCT created_at) FROM jobs WHERE subject = ?"),
                         {JobLibrary::hashOf("pic")})
                     .toString(),
                 old);
        QCOMPARE(jobsOf(f, JobLibrary::hashOf("known")), QStringList());
        QCOMPARE(jobsOf(f, JobLibrary::hashOf("broken")), (QStringList{"extract_text failed", "thumbnail queued"}));
        QCOMPARE(jobsOf(f, JobLibrary::hashOf("sig")), QStringList{"thumbnail queued"});
        QCOMPARE(jobsOf(f, JobLibrary::hashOf("blob")), QStringList());
        // A second run finds each job in place, adds nothing and wakes nobody.
        QCOMPARE(store::queueMissingJobs(*f.library), 0);
        QCOMPARE(counter.wakes.load(), 1);
    }

    // The rebuild changes nothing when the index's definition is missing.
    void rebuildWithoutDefinition()
    {
        JobLibrary f;
        const store::Resource a = f.store(QByteArray("words"), QStringLiteral("a.txt"));
        noteUsing(f, QStringLiteral("Kept"), {a.id}, QStringLiteral("zebra"));
        store::finishTextJob(*f.library, claimText(f, a.sha256), store::ExtractedText{QStringLiteral("text"), QStringLiteral("giraffe")});
        // All jobs are set to failed so that a job queued again by the rebuild would show in the
        // last check.
        f.run(QStringLiteral("UPDATE jobs SET state = 'failed'"));
        f.run(QStringLiteral("DROP TABLE notes_fts"));
        try {
            store::prepareBackgroundWork(*f.library);
            // Reached only if nothing was thrown; QFAIL then ends the test, so the checks below
            // run only after the expected error.
            QFAIL("the rebuild went on without its definition");
        } catch (const store::StoreError &error) {
            QCOMPARE(error.code(), store::StoreError::notFound);
            QCOMPARE(error.message(), QStringLiteral("The search index's definition is missing."));
        }
        // The index of file texts and the states of the jobs must be as they were, so the error
        // leaves no half of a rebuild behind.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resource_fts WHERE resource_fts MATCH 'giraffe'")).toInt(), 1);
        QCOMPARE(f.value(QStringLiteral("SELECT group_concat(DISTINCT state) FROM jobs")).toString(), QStringLiteral("failed"));
    }

    // Damages a library in several ways, runs prepareBackgroundWork() once and checks that each
    // damage is mended while sound rows are left alone.
    void rebuild()
    {
        JobLibrary f;
        WakeCounter counter;
        const store::Resource a = f.store(QByteArray("words"), QStringLiteral("a.txt"));
        const store::Resource pic = f.store(testing::pngBytes(4, 4, false), QStringLiteral("p.png"));
        const store::Resource pdf = f.store(testing::pdfBytes("x"), QStringLiteral("x.pdf"));
        noteUsing(f, QStringLiteral("Kept"), {a.id}, QStringLiteral("zebra"));
        // Holds the same word as "Kept" but lies in the trash. Rebuilding the search rows must not
        // bring it back into the results.
        const QString trashed = noteUsing(f, QStringLiteral("Trashed"), {}, QStringLiteral("zebra"));
        f.library->trashNote(trashed);
        // claimText() may complete other files' jobs on its way. The updates below set the states
        // that the checks depend on, so this does not matter here.
        store::finishTextJob(*f.library, claimText(f, a.sha256), store::ExtractedText{QStringLiteral("text"), QStringLiteral("giraffe")});
        // Rows the rebuild must put right: lost search rows, an outdated text, a failed job, a
        // preview whose file is missing and one whose file is there, and leftovers of a gone file.
        f.run(QStringLiteral("DELETE FROM notes_fts"));
        f.run(QStringLiteral("UPDATE resource_text SET version = 0"));
        f.run(QStringLiteral("UPDATE jobs SET state = 'failed', attempts = 3 WHERE kind = 'extract_text' AND subject = ?"), {pic.sha256});
        f.run(QStringLiteral("UPDATE jobs SET state = 'done' WHERE kind = 'thumbnail'"));
        // Only the PDF gets a preview file. Both previews are marked done, so after the rebuild
        // the picture's must be queued again and the PDF's must stay done.
        QVERIFY(store::saveThumbnail(f.library->thumbnailsFolder(), QImage(2, 2, QImage::Format_RGB32), pdf.sha256, nullptr));
        const QString gone = JobLibrary::hashOf(QStringLiteral("gone"));
        f.jobRow(store::kThumbnailJob, gone, f.nowText());
        f.run(QStringLiteral("INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, 'text', "
                             "'orphan', 1, ?)"),
              {gone, f.nowText()});
        // A file that lost its jobs gets them back.
        f.run(QStringLiteral("DELETE FROM jobs WHERE subject = ? AND kind = 'extract_text'"), {pdf.sha256});
        // Storing the files has already woken the handler, so only wakes beyond this count belong
        // to the rebuild.
        const int wakes = counter.wakes.load();

        QCOMPARE(store::prepareBackgroundWork(*f.library), 2);
        QCOMPARE(counter.wakes.load(), wakes + 2);
        QCOMPARE(found(f, QStringLiteral("zebra")), QStringList{"Kept"});
        // The text with the outdated version can still be found while its new extraction waits in
        // the queue, so a search loses nothing in the meantime.
        QCOMPARE(found(f, QStringLiteral("giraffe")), QStringList{"Kept"});
        QCOMPARE(f.jobState(store::kExtractTextJob, a.sha256), QStringLiteral("queued"));
        // Two different repairs: the text job had failed, and the preview was marked done without
        // a file.
        QCOMPARE(jobsOf(f, pic.sha256), (QStringList{"extract_text queued", "thumbnail queued"}));
        QCOMPARE(jobsOf(f, pdf.sha256), (QStringList{"extract_text queued", "thumbnail done"}));
        // No resource has this hash, so its job and its text are removed, not queued again.
        QCOMPARE(jobsOf(f, gone), QStringList());
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM resource_text WHERE sha256 = ?"), {gone}).toInt(), 0);
        // The picture's failed job had three attempts. Each job waiting now must start again from
        // zero, or it would carry the old failures along.
        QCOMPARE(f.value(QStringLiteral("SELECT count(*) FROM jobs WHERE state = 'queued' AND attempts != 0")).toInt(), 0);
    }
};

VELM_TEST_GUILESS_MAIN(FileTextsTest)

#include "tst_filetexts.moc"

} // namespace tst_filetexts
