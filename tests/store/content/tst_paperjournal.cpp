/*
 * Runs the library's paper journal, Paper Note duplication and sealed ink chunks against real
 * databases and files. Journal entries go in under a note and a seq, come back sorted, and are cut
 * when a save says how far it covers them. Ink entries are encoded into a chunk whose SHA-256
 * locates the file and yields the chunk's id. Tests that must see the disk open another library on
 * the same path, since the sealing one answers from its cache. The program also starts itself as a
 * child that writes until it is killed, to show that acknowledged work survives.
 */
#include "clockedlibrary.h"
#include "paperfixture.h"

#include "store/content/paperjournal.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"
#include "store/core/statements.h"

#include "document/inkcodec.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <thread>

namespace tst_paperjournal {

using namespace velm;
using velm::testing::ClockedLibrary;
namespace paperdoc = velm::testing::paper;

namespace {

// Set only in the environment of the child process. Its mere presence makes paperjournalMain take
// the child's path, whatever its value.
constexpr char childVariable[] = "VELMORA_PAPER_JOURNAL_CHILD";

// The code of the StoreError the call raises, and its text; -1 when it raises nothing.
std::pair<int, QString> storeError(const std::function<void()> &call)
{
    // Only StoreError is turned into a result; an exception of another type passes through to the
    // caller. Tests compare the first part with -1 to say that a call succeeded.
    try {
        call();
    } catch (const store::StoreError &error) {
        return {error.code(), error.message()};
    }
    return {-1, QString()};
}

// prepared() gets a JSON object here, which makes a Paper Note; tests that want a text note pass
// it a plain string instead. An empty list gives a page without objects.
store::PreparedNote paperPrepared(const QByteArrayList &objects)
{
    return ClockedLibrary::prepared(QJsonDocument::fromJson(paperdoc::onePage(objects)).object());
}

// The payload carries its own seq, so a test can tell that an entry came back with its own text
// and not a neighbour's: seq 3 gives {"op":"addStroke","n":3}.
QString opJson(qint64 seq)
{
    return QStringLiteral(R"({"op":"addStroke","n":%1})").arg(seq);
}

// Keeps the order of seqs, so a test can hand the library unsorted entries. A tag replaces the
// numbered payload with the same text for all the entries; it is put into the JSON unescaped and
// so must not hold quotes or backslashes.
std::vector<store::PaperJournalEntry> entriesOf(const QList<qint64> &seqs, const QString &tag = QString())
{
    std::vector<store::PaperJournalEntry> entries;
    for (qint64 seq : seqs)
        entries.push_back({seq, tag.isEmpty() ? opJson(seq) : QStringLiteral(R"({"tag":"%1"})").arg(tag)});
    return entries;
}

// Keeps the order of the entries, so comparing the result with a list checks the order the library
// returned as well as which entries are there.
QList<qint64> seqsOf(const std::vector<store::PaperJournalEntry> &entries)
{
    QList<qint64> seqs;
    for (const auto &entry : entries)
        seqs.append(entry.seq);
    return seqs;
}

// The generator is seeded by the caller, so the same count and seed give the same entries on each
// call, and tests can use different seeds to get different chunks. Entries are 1 to 39 bytes long,
// as the upper bound is exclusive, and may hold any byte value, zero included.
std::vector<QByteArray> randomEntries(int count, int seed)
{
    QRandomGenerator random(quint32(seed + 1));
    std::vector<QByteArray> entries;
    for (int i = 0; i < count; ++i) {
        QByteArray entry(int(random.bounded(1, 40)), Qt::Uninitialized);
        for (char &c : entry)
            c = char(random.bounded(256));
        entries.push_back(entry);
    }
    return entries;
}

// Files are found by the hash of their content and not by the chunk's id, which does not keep all
// of the hash.
QString chunkPath(store::Library &library, const QString &sha256)
{
    return library.resourceFiles()->pathOf(sha256);
}

void overwrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Write permission for the owner is added first, so that a stored file that is read-only can
    // still be opened for writing. Truncating matters too: otherwise shorter damage would leave
    // the old tail in place.
    file.setPermissions(file.permissions() | QFileDevice::WriteOwner);
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(file.errorString()));
    file.write(bytes);
}

// The child: appends journal entries to the note one by one, telling the parent after each, or
// appends six and saves the whole note covering four; then waits to be killed.
int runChild(const QStringList &arguments)
{
    // The order of these three must match the list the parent passes to QProcess::start;
    // paperjournalMain has already dropped the program's name.
    const QString path = arguments.value(0);
    const QString noteId = arguments.value(1);
    const QString mode = arguments.value(2);
    QFile out;
    // The descriptor itself: stdio would hold the acknowledgements back in its buffer.
    out.open(1, QIODevice::WriteOnly | QIODevice::Unbuffered);
    try {
        auto library = store::Library::open(path);
        if (mode == u"append") {
            for (qint64 seq = 1; seq < 1000000; ++seq) {
                // The seq is written out only after the append has returned, so each number the
                // parent reads stands for an entry that must survive the kill.
                library->appendPaperJournal(noteId, entriesOf({seq}));
                out.write(QByteArray::number(seq) + '\n');
            }
        } else {
            library->appendPaperJournal(noteId, entriesOf({1, 2, 3, 4, 5, 6}));
            const int outside = library->note(noteId).outsideVersion;
            // The save covers seqs 1 to 4 of the six, so after the kill the parent expects exactly
            // 5 and 6 in the journal, along with the new document.
            library->savePaperNote(noteId, paperPrepared({paperdoc::stroke()}), outside, 4);
            out.write("saved\n");
        }
    } catch (const store::StoreError &error) {
        // The parent stops waiting at a line that starts with "failed" and shows it as the reason
        // for the test's failure, so this prefix must stay the same on both sides.
        out.write("failed: " + error.message().toUtf8() + '\n');
        return 2;
    }
    // Keeps the process alive so that the parent's kill is what ends it. The two minutes exceed
    // the 60 seconds the parent waits for output; a normal return would give the wrong exit
    // status.
    std::this_thread::sleep_for(std::chrono::minutes(2));
    return 3;
}

} // namespace

// The object holds no library: a test makes the one it needs as a local variable. QtTest calls a
// data-driven slot once for each row, so each row starts with a new database and leaves nothing to
// the next.
class PaperJournalTest : public QObject {
    Q_OBJECT

    QString paperNote(ClockedLibrary &f, const QString &title = QStringLiteral("Sketch"))
    {
        return f->createNote(f->defaultNotebookId(), title, paperPrepared({})).id;
    }

private slots:
    void appendingToAnUnknownNote()
    {
        ClockedLibrary f;
        // With nothing to append, the missing note is not reported; the same call with one entry
        // raises notFound.
        QCOMPARE(storeError([&] { f->appendPaperJournal(QStringLiteral("no-such-note"), {}); }).first, -1);
        QCOMPARE(storeError([&] { f->appendPaperJournal(QStringLiteral("no-such-note"), entriesOf({1})); }),
                 std::make_pair(int(store::StoreError::notFound), QStringLiteral("No such note.")));
        QCOMPARE(f.count(QStringLiteral("paper_journal"), QStringLiteral("1")), 0);
        // Reading is more lenient than appending: an unknown note gives an empty journal, not an
        // error.
        QVERIFY(f->paperJournal(QStringLiteral("no-such-note")).empty());
    }

    void entriesComeBackInOrderAndReplaceTheirSeq()
    {
        ClockedLibrary f;
        const QString note = paperNote(f);
        const QString other = paperNote(f, QStringLiteral("Other"));
        QVERIFY(f->paperJournal(note).empty());
        // Given as 3, 1, 2 and expected back as 1, 2, 3, so the order must come from the seq and
        // not from insertion. The other note's seq 1 shows that seqs are counted per note.
        f->appendPaperJournal(note, entriesOf({3, 1, 2}));
        f->appendPaperJournal(other, entriesOf({1}));
        QCOMPARE(seqsOf(f->paperJournal(note)), (QList<qint64>{1, 2, 3}));
        QCOMPARE(f->paperJournal(note).at(2).opJson, opJson(3));

        const QString firstTime =
            f.value(QStringLiteral("SELECT created_at FROM paper_journal WHERE seq = 2 AND note_id = ?"),
                    {note})
                .toString();
        QCOMPARE(firstTime, f.nowText());
        // The clock moves on before seq 2 is appended again, so the new created_at proves that the
        // row was replaced as a whole and not only its text.
        f.setNow(QStringLiteral("2025-06-02T08:30:00.000Z"));
        f->appendPaperJournal(note, entriesOf({2}, QStringLiteral("again")));
        const auto entries = f->paperJournal(note);
        QCOMPARE(seqsOf(entries), (QList<qint64>{1, 2, 3}));
        QCOMPARE(entries.at(1).opJson, QStringLiteral(R"({"tag":"again"})"));
        QCOMPARE(f.value(QStringLiteral("SELECT created_at FROM paper_journal WHERE seq = 2 AND note_id = ?"),
                         {note})
                     .toString(),
                 QStringLiteral("2025-06-02T08:30:00.000Z"));
        QCOMPARE(seqsOf(f->paperJournal(other)), (QList<qint64>{1}));

        // An entry that is not JSON is refused by the table, and the whole append with it.
        std::vector<store::PaperJournalEntry> broken = entriesOf({7, 8});
        // Entry 7 is valid and stands before the broken one, so its absence afterwards shows that
        // the append is undone as a unit.
        broken[1].opJson = QStringLiteral("{not json");
        QCOMPARE(storeError([&] { f->appendPaperJournal(note, broken); }).first,
                 int(store::StoreError::databaseFailure));
        QCOMPARE(seqsOf(f->paperJournal(note)), (QList<qint64>{1, 2, 3}));

        // Deleting the note takes its journal with it.
        f->trashNote(note);
        f->deleteNoteForever(note);
        QCOMPARE(f.count(QStringLiteral("paper_journal"), QStringLiteral("note_id = ?"), {note}), 0);
    }

    // The save column is either the journalSeq as a number or a word that the test turns into a
    // special case. The cut includes the given seq: "5" leaves 6 and 7, and "0" removes nothing
    // because the seqs here start at 1.
    void savingCutsTheJournal_data()
    {
        QTest::addColumn<QString>("save");
        QTest::addColumn<QList<qint64>>("kept");
        QTest::addColumn<bool>("stored");
        QTest::newRow("covers 5") << "5" << QList<qint64>{6, 7} << true;
        QTest::newRow("covers all") << "7" << QList<qint64>{} << true;
        QTest::newRow("covers none") << "0" << QList<qint64>{1, 2, 3, 4, 5, 6, 7} << true;
        QTest::newRow("no journalSeq") << "none" << QList<qint64>{1, 2, 3, 4, 5, 6, 7} << true;
        QTest::newRow("save refused") << "text" << QList<qint64>{1, 2, 3, 4, 5, 6, 7} << false;
        QTest::newRow("cut fails") << "trigger" << QList<qint64>{1, 2, 3, 4, 5, 6, 7} << false;
    }
    // Checks that the document and the journal change together. When the save goes through, the
    // new document is stored and the covered entries are gone; when either half fails, the old
    // document and all seven entries must still be there.
    void savingCutsTheJournal()
    {
        QFETCH(QString, save);
        QFETCH(QList<qint64>, kept);
        QFETCH(bool, stored);
        ClockedLibrary f;
        const QString note = paperNote(f);
        f->appendPaperJournal(note, entriesOf({1, 2, 3, 4, 5, 6, 7}));
        const QString storedBefore =
            f.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {note})
                .toString();
        const int outside = f->note(note).outsideVersion;

        // The note was created without objects, so a document with a stroke differs from the
        // stored one, and the comparisons below can tell whether the save took place.
        store::PreparedNote prepared = paperPrepared({paperdoc::stroke()});
        // No journalSeq at all is different from a number: it means the save says nothing about
        // the journal. The words "text" and "trigger" convert to 0 here and are then replaced by 7
        // below.
        std::optional<qint64> journalSeq =
            save == u"none" ? std::nullopt : std::optional<qint64>(save.toLongLong());
        if (save == u"text") {
            // A text document is refused for a Paper Note. With journalSeq 7 a cut made in spite
            // of the refusal would empty the journal, and so would be noticed.
            prepared = ClockedLibrary::prepared(QStringLiteral("words"));
            journalSeq = 7;
        }
        if (save == u"trigger") {
            // The trigger aborts the deletion of journal rows, which makes the cut fail while the
            // document itself is acceptable. It fires once for each row to delete, so journalSeq
            // must cover some rows; with 0 there would be nothing to refuse.
            f.run(QStringLiteral("CREATE TRIGGER refuse_cut BEFORE DELETE ON paper_journal "
                                 "BEGIN SELECT RAISE(ABORT, 'no cut'); END"));
            journalSeq = 7;
        }
        const auto [code, text] = storeError([&] {
            const store::EditorSave result = f->savePaperNote(note, prepared, outside, journalSeq);
            QCOMPARE(result.summary.id, note);
        });
        QCOMPARE(code == -1, stored);
        QCOMPARE(seqsOf(f->paperJournal(note)), kept);
        const QString storedAfter =
            f.value(QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"), {note})
                .toString();
        QCOMPARE(storedAfter == QString::fromUtf8(prepared.documentJson), stored);
        if (!stored)
            QCOMPARE(storedAfter, storedBefore);
    }

    void killedWriterLosesNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("killed between appends") << "append";
        QTest::newRow("killed after a save") << "save";
    }
    // Starts this same program as a writer, waits for its acknowledgement, kills it without
    // warning and opens the database again. What the child had reported as done must be there.
    void killedWriterLosesNothing()
    {
        QFETCH(QString, mode);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("velmora.sqlite3"));
        QString note;
        {
            auto library = store::Library::open(path);
            note =
                library->createNote(library->defaultNotebookId(), QStringLiteral("Sketch"), paperPrepared({}))
                    .id;
        }
        // The block above has closed the parent's library by now, so the child is the only one
        // that has the database open while it writes.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(childVariable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {path, note, mode});
        QVERIFY(child.waitForStarted());
        // In append mode the kill comes after entry 40 is acknowledged, while the child goes on
        // appending; in the other mode it comes once the save has returned.
        const QByteArray awaited = mode == u"append" ? QByteArray("40") : QByteArray("saved");
        QByteArray lastLine;
        QByteArray pending;
        while (lastLine != awaited && !lastLine.startsWith("failed")) {
            if (!child.waitForReadyRead(60000))
                QFAIL(qPrintable(QStringLiteral("the child stopped after \"%1\": %2")
                                     .arg(QString::fromUtf8(lastLine + pending),
                                          QString::fromUtf8(child.readAllStandardError()))));
            pending += child.readAllStandardOutput();
            while (pending.contains('\n')) {
                const qsizetype end = pending.indexOf('\n');
                lastLine = pending.left(end);
                pending.remove(0, end + 1);
                // Stops at the awaited line even when more are pending. Without this, a read
                // holding "40\n41\n" would leave 41 in lastLine, and the outer loop would miss its
                // end condition.
                if (lastLine == awaited || lastLine.startsWith("failed"))
                    break;
            }
        }
        QVERIFY2(lastLine == awaited, lastLine.constData());
        child.kill();
        QVERIFY(child.waitForFinished());
        // CrashExit confirms that the child was really killed while running and had not finished
        // on its own.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        auto library = store::Library::open(path);
        const auto entries = library->paperJournal(note);
        if (mode == u"append") {
            // Every acknowledged entry is there, and nothing but a run without gaps.
            QVERIFY(entries.size() >= 40);
            for (size_t i = 0; i < entries.size(); ++i) {
                QCOMPARE(entries[i].seq, qint64(i + 1));
                QCOMPARE(entries[i].opJson, opJson(qint64(i + 1)));
            }
        } else {
            QCOMPARE(seqsOf(entries), (QList<qint64>{5, 6}));
            QCOMPARE(library->note(note).document, paperPrepared({paperdoc::stroke()}).document);
        }
    }

    // An absent title and an empty one are different requests. Without a title the copy's is made
    // from the source's, with "Untitled" standing in for an empty one; a given title is used as it
    // is, even when empty.
    void duplicating_data()
    {
        QTest::addColumn<QString>("sourceTitle");
        QTest::addColumn<QString>("givenTitle"); // "-" for none
        QTest::addColumn<bool>("tagged");
        QTest::addColumn<QString>("expected");
        QTest::newRow("titled, tagged") << "Sketch"
                                        << "-" << true << "Sketch copy";
        QTest::newRow("titled, untagged") << "Sketch"
                                          << "-" << false << "Sketch copy";
        QTest::newRow("untitled") << ""
                                  << "-" << true << "Untitled copy";
        QTest::newRow("given title") << "Sketch"
                                     << "Plan B" << true << "Plan B";
        QTest::newRow("given empty title") << "Sketch"
                                           << "" << false << "";
    }
    // The copy takes over the notebook, the tags and the stored document, but not the journal: the
    // source keeps entries 1 and 2, and the copy starts with none.
    void duplicating()
    {
        QFETCH(QString, sourceTitle);
        QFETCH(QString, givenTitle);
        QFETCH(bool, tagged);
        QFETCH(QString, expected);
        ClockedLibrary f;
        const QString notebook = f->createNotebook(QStringLiteral("Drawings"), QString()).id;
        const QString source = f->createNote(notebook, sourceTitle, paperPrepared({paperdoc::stroke()})).id;
        QStringList tags;
        if (tagged) {
            tags = QStringList{f.tag(QStringLiteral("ink")), f.tag(QStringLiteral("ideas"))};
            // The copy's tagIds are compared as a list, so the expected ids must be in sorted
            // order too.
            tags.sort();
            f->setNoteTags(source, tags);
        }
        f->appendPaperJournal(source, entriesOf({1, 2}));
        f.setNow(QStringLiteral("2025-06-03T10:00:00.000Z"));

        const std::optional<QString> title =
            givenTitle == u"-" ? std::nullopt : std::optional<QString>(givenTitle);
        const store::NoteSummary copy = f->duplicatePaperNote(source, title);
        QVERIFY(copy.id != source);
        QCOMPARE(copy.title, expected);
        QCOMPARE(copy.notebookId, notebook);
        QCOMPARE(copy.tagIds, tags);
        QCOMPARE(copy.bodyKind, QStringLiteral("paper"));
        // The returned summary must equal the one read back afterwards, so callers can use it
        // without asking again.
        QCOMPARE(copy, f->noteSummary(copy.id));
        QCOMPARE(f->note(copy.id).document, f->note(source).document);
        QVERIFY(f->paperJournal(copy.id).empty());
        QCOMPARE(seqsOf(f->paperJournal(source)), (QList<qint64>{1, 2}));
    }

    void duplicatingRefuses()
    {
        ClockedLibrary f;
        const QString text = f->createNote(f->defaultNotebookId(), QStringLiteral("Words"),
                                           ClockedLibrary::prepared(QStringLiteral("hello")))
                                 .id;
        // The where part "1" counts all rows. Comparing the number at the end shows that neither
        // refused call left a note behind.
        const int notes = f.count(QStringLiteral("notes"), QStringLiteral("1"));
        QCOMPARE(storeError([&] { f->duplicatePaperNote(text, std::nullopt); }),
                 std::make_pair(int(store::StoreError::invalidContent),
                                QStringLiteral("Only a Paper Note is duplicated here.")));
        QCOMPARE(storeError([&] {
                     f->duplicatePaperNote(QStringLiteral("0190a000-0000-7000-8000-000000000001"),
                                           std::nullopt);
                 }).first,
                 int(store::StoreError::notFound));
        QCOMPARE(f.count(QStringLiteral("notes"), QStringLiteral("1")), notes);
    }

    // The id is made of the first 32 digits of the hash, with two of them changed. Digit 12,
    // counted from 0, becomes 8 for the version, and digit 16 keeps its low two bits under the
    // variant bits 10: f becomes b and 0 becomes 8. In the first row "cdef" therefore turns into
    // "8def", and "f123" into "b123".
    void chunkIds_data()
    {
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("id");
        QTest::newRow("digit 16 f") << "0123456789abcdeff123456789abcdef00000000000000000000000000000000"
                                    << "01234567-89ab-8def-b123-456789abcdef";
        QTest::newRow("zeros") << QString(64, u'0') << "00000000-0000-8000-8000-000000000000";
        QTest::newRow("all f") << QString(64, u'f') << "ffffffff-ffff-8fff-bfff-ffffffffffff";
        QTest::newRow("digit 16 6") << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"
                                    << "e3b0c442-98fc-8c14-9afb-f4c8996fb924";
    }
    void chunkIds()
    {
        QFETCH(QString, sha256);
        QFETCH(QString, id);
        QCOMPARE(store::inkChunkId(sha256), id);
    }

    // Python's uuid reads every id as version 8 of the RFC 4122 variant, and sha256sum of the
    // stored file gives the digits the id keeps.
    void chunkIdsAgainstPythonAndSha256sum()
    {
        ClockedLibrary f;
        QStringList lines;
        for (int seed = 0; seed < 24; ++seed) {
            // The 24 seeds give chunks of 3 to 26 entries, so the lengths differ as well as the
            // bytes.
            const store::SealedInkChunk sealed = f->sealInkChunk(randomEntries(3 + seed, seed));
            QProcess sum;
            sum.start(QStringLiteral("sha256sum"), {chunkPath(f.library(), sealed.sha256)});
            QVERIFY(sum.waitForFinished());
            // sha256sum prints the digest before the file name, so the first 64 characters are all
            // that is needed.
            const QString digits = QString::fromLatin1(sum.readAllStandardOutput()).left(64);
            QCOMPARE(digits, sealed.sha256);
            lines.append(sealed.id + u' ' + digits);
        }
        const auto run = velm::testing::runPython(QStringLiteral(R"(
import sys, uuid
for line in sys.stdin.read().split("\n"):
    if not line: continue
    text, digits = line.split(" ")
    u = uuid.UUID(text)
    hexed = u.hex
    same = all(hexed[i] == digits[i] for i in range(32) if i not in (12, 16))
    print(u.version == 8 and u.variant == uuid.RFC_4122 and str(u) == text and same)
)"),
                                                  {}, lines.join(u'\n').toUtf8());
        QVERIFY2(run.ok, qPrintable(run.error));
        // The script prints one True per id, so a missing line fails the comparison just as a
        // False does.
        QCOMPARE(run.output.trimmed().split('\n'), QByteArrayList(lines.size(), "True"));
    }

    void sealingAndReading()
    {
        ClockedLibrary f;
        const std::vector<QByteArray> entries = randomEntries(50, 7);
        const store::SealedInkChunk sealed = f->sealInkChunk(entries);
        // The hash and the size belong to the encoded chunk and not to the entries themselves.
        // Encoding the same entries here must give the same bytes as the library stored, so the
        // encoding has to be deterministic.
        const QByteArray bytes = *ink::writeChunk(entries);
        QCOMPARE(sealed.sha256,
                 QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(sealed.id, store::inkChunkId(sealed.sha256));
        QCOMPARE(sealed.strokeCount, qint64(50));
        QCOMPARE(sealed.byteSize, qint64(bytes.size()));
        const std::optional<store::Resource> resource = f->resource(sealed.id);
        QVERIFY(resource);
        QCOMPARE(resource->role, QStringLiteral("ink"));
        QCOMPARE(resource->filename, QStringLiteral("ink.vlk"));
        QCOMPARE(resource->mimeType, QStringLiteral("application/x-velmora-ink"));
        QCOMPARE(resource->sha256, sealed.sha256);

        // Sealed again: the same chunk and still one row.
        QCOMPARE(f->sealInkChunk(entries), sealed);
        QCOMPARE(f.count(QStringLiteral("resources"), QStringLiteral("role = 'ink'")), 1);

        QCOMPARE(f->inkChunk(sealed.id), std::optional(entries));
        // A newly opened library has nothing cached, so this read goes through the row and the
        // file. An id without a row gives no value and raises nothing.
        auto second = store::Library::open(f.path());
        QCOMPARE(second->inkChunk(sealed.id), std::optional(entries));
        QVERIFY(!second->inkChunk(QStringLiteral("0190a000-0000-7000-8000-0000000000aa")));
    }

    // A missing file is treated unlike a damaged one: reading gives no value instead of an error,
    // and sealing the same entries puts the file back under the existing row. New libraries do the
    // reading because f still has the chunk in its cache.
    void lostChunkFileIsWrittenAgain()
    {
        ClockedLibrary f;
        const std::vector<QByteArray> entries = randomEntries(10, 3);
        const store::SealedInkChunk sealed = f->sealInkChunk(entries);
        QVERIFY(QFile::remove(chunkPath(f.library(), sealed.sha256)));
        auto fresh = store::Library::open(f.path());
        QVERIFY(!fresh->inkChunk(sealed.id));
        QCOMPARE(fresh->sealInkChunk(entries), sealed);
        QVERIFY(QFile::exists(chunkPath(f.library(), sealed.sha256)));
        QCOMPARE(f.count(QStringLiteral("resources"), QStringLiteral("role = 'ink'")), 1);
        auto another = store::Library::open(f.path());
        QCOMPARE(another->inkChunk(sealed.id), std::optional(entries));
    }

    void sealingRefuses_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no entries") << "empty" << int(store::StoreError::invalidContent)
                                    << "There is no ink to seal.";
        QTest::newRow("100,001 entries")
            << "over" << int(store::StoreError::invalidContent) << "Too many strokes for one ink chunk.";
        QTest::newRow("id taken by another hash") << "taken" << int(store::StoreError::alreadyExists)
                                                  << "The ink chunk's id is taken by another file.";
        QTest::newRow("id taken by another role") << "role" << int(store::StoreError::alreadyExists)
                                                  << "The ink chunk's id is taken by another file.";
    }
    void sealingRefuses()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, message);
        ClockedLibrary f;
        std::vector<QByteArray> entries = randomEntries(5, 11);
        if (kind == u"empty")
            entries.clear();
        // One entry above the limit; theLargestChunk shows that 100,000 are still accepted.
        if (kind == u"over")
            entries = std::vector<QByteArray>(100001, QByteArray("e"));
        // Encodes the entries first to learn which id the seal will use, then takes that id with a
        // foreign row. "taken" gives the row another hash; "role" keeps the right hash and differs
        // in its role, so a matching hash alone is not enough to reuse a row.
        if (kind == u"taken" || kind == u"role") {
            const QByteArray bytes = *ink::writeChunk(entries);
            const QString sha256 =
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
            f.run(QStringLiteral("INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, "
                                 "created_at, role) "
                                 "VALUES (?, ?, 'other.bin', 'application/octet-stream', 1, 'file', ?, ?)"),
                  {store::inkChunkId(sha256), kind == u"taken" ? QString(64, u'a') : sha256, f.nowText(),
                   kind == u"role" ? QVariant(QStringLiteral("signature")) : QVariant()});
        }
        const int rows = f.count(QStringLiteral("resources"), QStringLiteral("1"));
        QCOMPARE(storeError([&] { f->sealInkChunk(entries); }), std::make_pair(code, message));
        QCOMPARE(f.count(QStringLiteral("resources"), QStringLiteral("1")), rows);
    }

    // Exactly 100,000 entries, the most a chunk may hold. They are the distinct numbers 0 to
    // 99999, so a lost or swapped entry would show in the comparison.
    void theLargestChunk()
    {
        ClockedLibrary f;
        std::vector<QByteArray> entries;
        entries.reserve(100000);
        for (int i = 0; i < 100000; ++i)
            entries.push_back(QByteArray::number(i));
        const store::SealedInkChunk sealed = f->sealInkChunk(entries);
        QCOMPARE(sealed.strokeCount, qint64(100000));
        auto fresh = store::Library::open(f.path());
        QCOMPARE(fresh->inkChunk(sealed.id), std::optional(entries));
    }

    void damagedChunks_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("bytes altered") << "altered";
        QTest::newRow("cut short") << "short";
        QTest::newRow("right hash, not a chunk") << "notchunk";
    }
    // Covers content that no longer matches its hash and content that matches but cannot be
    // decoded. Both must raise the same error and never return partial ink.
    void damagedChunks()
    {
        QFETCH(QString, damage);
        ClockedLibrary f;
        const std::vector<QByteArray> entries = randomEntries(20, 5);
        QString id;
        if (damage == u"notchunk") {
            QBuffer buffer;
            buffer.setData(QByteArrayLiteral("VLK1 but not really a chunk"));
            // The resource is added the ordinary way, so its recorded hash fits its bytes, and
            // only decoding can find the fault.
            id = f->addResource(buffer, QStringLiteral("ink.vlk"), QString(),
                                QStringLiteral("0190a000-0000-7000-8000-0000000000bb"), QStringLiteral("ink"))
                     .id;
        } else {
            const store::SealedInkChunk sealed = f->sealInkChunk(entries);
            id = sealed.id;
            QByteArray bytes = *ink::writeChunk(entries);
            // Flips one bit and keeps the length, so a check of the size alone would not notice
            // it; the other branch shortens the file by 5 bytes.
            if (damage == u"altered")
                bytes[bytes.size() - 3] = char(bytes[bytes.size() - 3] ^ 0x40);
            else
                bytes.chop(5);
            overwrite(chunkPath(f.library(), sealed.sha256), bytes);
            // The library that sealed it still answers from its cache.
            QCOMPARE(f->inkChunk(id), std::optional(entries));
        }
        auto fresh = store::Library::open(f.path());
        QCOMPARE(storeError([&] { fresh->inkChunk(id); }),
                 std::make_pair(int(store::StoreError::invalidContent),
                                QStringLiteral("This ink chunk is damaged.")));
    }

    // Chunks are read through a cache of the 32 used last: damaging the files after reading shows
    // which ones are read from disk again.
    void chunkCache_data()
    {
        QTest::addColumn<int>("chunks");
        QTest::addColumn<bool>("touchFirst");
        QTest::addColumn<int>("rereadFromDisk"); // which chunk a read finds damaged, -1 for none
        // With 33 chunks, reading number 32 pushes out number 0, the oldest. If 0 is read again
        // just before that, number 1 has become the oldest and goes instead. With 32 nothing is
        // pushed out, and -1 matches no index.
        QTest::newRow("32 chunks") << 32 << false << -1;
        QTest::newRow("33 chunks") << 33 << false << 0;
        QTest::newRow("33 chunks, the first touched") << 33 << true << 1;
    }
    void chunkCache()
    {
        QFETCH(int, chunks);
        QFETCH(bool, touchFirst);
        QFETCH(int, rereadFromDisk);
        ClockedLibrary f;
        QList<store::SealedInkChunk> sealed;
        QList<std::vector<QByteArray>> contents;
        for (int i = 0; i < chunks; ++i) {
            contents.append(randomEntries(4, 100 + i));
            sealed.append(f->sealInkChunk(contents.last()));
        }
        // A separate library does the reading, so its cache holds only what the loop below reads,
        // in that order.
        auto reader = store::Library::open(f.path());
        for (int i = 0; i < chunks; ++i) {
            QCOMPARE(reader->inkChunk(sealed.at(i).id), std::optional(contents.at(i)));
            // The extra read comes after chunk 31 and before chunk 32, the last moment at which it
            // can change which chunk is dropped.
            if (i == chunks - 2 && touchFirst)
                QCOMPARE(reader->inkChunk(sealed.at(0).id), std::optional(contents.at(0)));
        }
        for (const auto &chunk : sealed)
            overwrite(chunkPath(f.library(), chunk.sha256), "damaged");
        // Goes from the newest to the oldest, so the chunks still in the cache are checked before
        // the dropped one is reached. It stops there, since what follows is not part of the
        // expectation.
        for (int i = chunks - 1; i >= 0; --i) {
            const auto [code, text] = storeError(
                [&] { QCOMPARE(reader->inkChunk(sealed.at(i).id), std::optional(contents.at(i))); });
            QCOMPARE(code == int(store::StoreError::invalidContent), i == rereadFromDisk);
            if (i == rereadFromDisk)
                break;
        }
    }
};

static int paperjournalMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before QtTest sees the arguments, as it would take the path, note id and mode for
    // names of tests to run. The application object comes first because arguments() needs it.
    if (qEnvironmentVariableIsSet(childVariable))
        return runChild(app.arguments().mid(1));
    PaperJournalTest test;
    return QTest::qExec(&test, argc, argv);
}
VELM_TEST_OWN_MAIN(paperjournalMain)

#include "tst_paperjournal.moc"

} // namespace tst_paperjournal
