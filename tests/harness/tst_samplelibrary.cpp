// The sample library, read back through the store as the sidebar, the note list and the editor
// read it; its two files as Pillow, pngcheck and hashlib read them.
#include "harness/samplelibrary.h"
#include "store/core/library.h"
#include "store/core/storeerror.h"
#include "store/notes/preparation.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace tst_samplelibrary {

using namespace velm;

// Fills one library with the sample content and reads it back through the store's calls, a little
// direct SQL and outside tools. initTestCase opens the library with this constant as its clock,
// fills it and keeps the returned note id for the later slots. Those slots share the library and
// only read from it, until the last one fills it a second time. That slot leaves an extra stack,
// notebooks and files behind, so it has to stay after the slots that check exact counts.
const qint64 fixedNow = 1'774'738'800'000; // 2026-03-28T23:00:00Z

// The table name is joined into the statement because SQL cannot bind identifiers as values;
// callers pass literals. A failed query gives -1, which no real count can be.
int rowCount(const store::Library &library, const QString &table)
{
    QSqlQuery query(library.database());
    // A query stands before its first row after exec(), so next() is needed before value() can
    // read the count.
    if (!query.exec(QStringLiteral("SELECT count(*) FROM ") + table) || !query.next())
        return -1;
    return query.value(0).toInt();
}

// The node's JSON without the anchor ids the parser gives headings, which differ per run.
QJsonValue withoutGivenIds(const QJsonValue &value)
{
    // Arrays are rebuilt item by item, since toArray() hands out a copy and changing that would
    // not reach the value passed in.
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &item : value.toArray())
            out.append(withoutGivenIds(item));
        return out;
    }
    // Strings, numbers, booleans and null end the recursion unchanged.
    if (!value.isObject())
        return value;
    QJsonObject object = value.toObject();
    // The key goes at this level before the loop descends into the remaining values. For example,
    // {"attrs":{"anchorId":"a","level":1}} has nothing to remove at the top; the call for "attrs"
    // then returns {"level":1}.
    object.remove(QStringLiteral("anchorId"));
    for (auto it = object.begin(); it != object.end(); ++it)
        it.value() = withoutGivenIds(it.value());
    return object;
}

class TestSampleLibrary : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Declared after dir and so destroyed before it, which closes the database while its folder
    // still exists.
    std::unique_ptr<store::Library> library;
    // The id returned by the first fill; it belongs to the note titled "Harbour crane inspection".
    QString sampleId;

    std::optional<store::Notebook> notebookNamed(const QString &name) const
    {
        for (const store::Notebook &notebook : library->notebooks()) {
            if (notebook.name == name)
                return notebook;
        }
        return std::nullopt;
    }

    // Goes through the default scope, which takes in notes from several notebooks, so a title can
    // be looked up without knowing where its note was placed.
    std::optional<store::NoteSummary> noteTitled(const QString &title) const
    {
        for (const store::NoteSummary &note : library->scopeNotes(store::Scope{})) {
            if (note.title == title)
                return note;
        }
        return std::nullopt;
    }

    // Gives one line of JSON without layout. QJsonObject keeps its keys sorted, so two equal
    // documents give the same string no matter in which order their keys were inserted.
    QString storedJson(const QString &noteId) const
    {
        return QString::fromUtf8(QJsonDocument(library->note(noteId).document.toJson()).toJson(QJsonDocument::Compact));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // The clock always returns the same instant, so times the library takes from it do not
        // depend on when the test runs. The lambda needs no capture because the constant has
        // static storage.
        library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")), [] { return fixedNow; });
        sampleId = app::fillSampleLibrary(*library);
    }

    void sidebarStacksAndNotebooks()
    {
        const QList<store::Stack> stacks = library->stacks();
        QCOMPARE(stacks.size(), 1);
        QCOMPARE(stacks[0].name, QStringLiteral("Projects"));
        const QList<store::Notebook> notebooks = library->notebooks();
        QCOMPARE(notebooks.size(), 4);
        QVERIFY(notebooks[0].isDefault);
        QCOMPARE(notebookNamed(QStringLiteral("Work"))->stackId, stacks[0].id);
        QCOMPARE(notebookNamed(QStringLiteral("Harbour"))->stackId, stacks[0].id);
        // A notebook outside any stack has an empty stackId; a QString comparison treats null and
        // empty as equal.
        QCOMPARE(notebookNamed(QStringLiteral("Travel"))->stackId, QString());
        QCOMPARE(library->notebookNoteCount(notebookNamed(QStringLiteral("Harbour"))->id), 0);
    }

    void tagTreeWithColours()
    {
        QHash<QString, store::Tag> byName;
        for (const store::Tag &tag : library->tags())
            byName.insert(tag.name, tag);
        // Checked before the lookups for two reasons: tags sharing a name would collapse into one
        // entry, and operator[] on a missing name would quietly insert an empty tag, whose blank
        // parent and colour could pass some of the comparisons below.
        QCOMPARE(byName.size(), 3);
        QCOMPARE(byName[QStringLiteral("trips")].parentId, QString());
        QCOMPARE(byName[QStringLiteral("trips")].color, QString());
        QCOMPARE(byName[QStringLiteral("italy")].parentId, byName[QStringLiteral("trips")].id);
        QCOMPARE(byName[QStringLiteral("italy")].color, QStringLiteral("#BFE8D3"));
        QCOMPARE(byName[QStringLiteral("ideas")].parentId, QString());
        QCOMPARE(byName[QStringLiteral("ideas")].color, QStringLiteral("#F8E7A1"));
        QCOMPARE(noteTitled(QStringLiteral("Harbour crane inspection"))->tagIds,
                 QStringList{byName[QStringLiteral("ideas")].id});
        QCOMPARE(noteTitled(QStringLiteral("Rome in October"))->tagIds, QStringList{byName[QStringLiteral("italy")].id});
        QCOMPARE(noteTitled(QStringLiteral("Weekly plan"))->tagIds, QStringList());
        // The sidebar counts a tag with the notes below it.
        QCOMPARE(library->sidebarCounts().byTag.value(byName[QStringLiteral("trips")].id), 1);
    }

    void notesWherePlaced()
    {
        const QList<store::NoteSummary> notes = library->scopeNotes(store::Scope{});
        QCOMPARE(notes.size(), 4);
        QCOMPARE(noteTitled(QStringLiteral("Harbour crane inspection"))->id, sampleId);
        QCOMPARE(noteTitled(QStringLiteral("Harbour crane inspection"))->notebookId,
                 notebookNamed(QStringLiteral("Work"))->id);
        QCOMPARE(noteTitled(QStringLiteral("Rome in October"))->notebookId, notebookNamed(QStringLiteral("Travel"))->id);
        QCOMPARE(noteTitled(QStringLiteral("Weekly plan"))->notebookId, notebookNamed(QStringLiteral("Work"))->id);
        QCOMPARE(noteTitled(QStringLiteral("Groceries"))->notebookId, library->defaultNotebookId());
        QStringList pinned;
        for (const store::NoteSummary &note : notes) {
            if (note.pinned)
                pinned.append(note.title);
        }
        // Comparing the collected list, not just the one note's flag, also fails when another note
        // is pinned.
        QCOMPARE(pinned, QStringList{QStringLiteral("Weekly plan")});
    }

    void oneParagraphNotes_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("Rome") << "Rome in October"
                              << "Trastevere for dinner, the Borghese in the morning. Book the gallery two weeks ahead.";
        QTest::newRow("plan") << "Weekly plan"
                              << "Monday: crane. Tuesday: budget review. Friday: demo for the port authority.";
        QTest::newRow("groceries") << "Groceries" << "Bread, coffee, lemons, olive oil";
    }

    void oneParagraphNotes()
    {
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The whole document is spelled out, so an extra attribute on the paragraph, a second
        // block or an empty trailing paragraph would all fail the comparison.
        const QJsonObject expected{
            {"type", "doc"},
            {"content", QJsonArray{QJsonObject{{"type", "paragraph"},
                                               {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}}};
        QCOMPARE(storedJson(noteTitled(title)->id),
                 QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)));
    }

    void shortcutsInOrderAndSavedSearch()
    {
        const QList<store::SavedSearch> searches = library->savedSearches();
        QCOMPARE(searches.size(), 1);
        QCOMPARE(searches[0].name, QStringLiteral("Crane work"));
        QCOMPARE(searches[0].query, QStringLiteral("crane stack:Projects"));
        const QList<store::Shortcut> shortcuts = library->shortcuts();
        QCOMPARE(shortcuts.size(), 3);
        QCOMPARE(shortcuts[0].kind, store::ShortcutKind::note);
        QCOMPARE(shortcuts[0].entityId, sampleId);
        QCOMPARE(shortcuts[1].kind, store::ShortcutKind::notebook);
        QCOMPARE(shortcuts[1].entityId, notebookNamed(QStringLiteral("Travel"))->id);
        QCOMPARE(shortcuts[2].kind, store::ShortcutKind::savedSearch);
        QCOMPARE(shortcuts[2].entityId, searches[0].id);
        // The order is checked twice, by place in the returned list and by the stored positions,
        // which must rise strictly; two equal positions would fail.
        QVERIFY(shortcuts[0].position < shortcuts[1].position && shortcuts[1].position < shortcuts[2].position);
        // The saved search finds the sample note and the plan, both in the stack's notebooks.
        QStringList found;
        for (const store::NoteSummary &note :
             library->notes(store::Scope{store::Scope::Kind::savedSearch, searches[0].id}, QString(),
                            store::NoteSort::updated, false))
            found.append(note.title);
        QVERIFY2(found.contains(QStringLiteral("Harbour crane inspection")), qPrintable(found.join(", ")));
        // Groceries fails both parts of the query: its text has no "crane", and it lies in the
        // default notebook, not in one of the stack's.
        QVERIFY2(!found.contains(QStringLiteral("Groceries")), qPrintable(found.join(", ")));
    }

    // The whole sample note, block by block as it was written.
    void sampleNoteDocument()
    {
        QList<store::Resource> files;
        // The ids are looked up by file name because they are not known in advance. The order of
        // this list matters: files[0] becomes the picture's id and files[1] the PDF's in the
        // expected document.
        for (const QString &name : {QStringLiteral("north-crane.png"), QStringLiteral("Seal supplier quote.pdf")}) {
            QSqlQuery query(library->database());
            query.prepare(QStringLiteral("SELECT id FROM resources WHERE filename = ?"));
            query.addBindValue(name);
            QVERIFY(query.exec() && query.next());
            files.append(*library->resource(query.value(0).toString()));
        }
        // PICTURE, PDF and CODE are placeholders filled in below. The line breaks and indents
        // between the tokens are ignored by the JSON parser, so the layout can follow the nesting.
        QString expected = QStringLiteral(R"({"type":"doc","content":[
{"type":"heading","attrs":{"level":1},"content":[{"type":"text","text":"Harbour crane inspection"}]},
{"type":"paragraph","content":[{"type":"text","text":"Walked the quay with "},
 {"type":"text","text":"Maja","marks":[{"type":"bold"}]},{"type":"text","text":" at 07:30. The "},
 {"type":"text","text":"north crane","marks":[{"type":"italic"}]},
 {"type":"text","text":" needs new hydraulic seals before the winter."}]},
{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Checklist"}]},
{"type":"taskList","content":[
 {"type":"taskItem","attrs":{"checked":true},"content":[{"type":"paragraph","content":[{"type":"text","text":"Order seals from the supplier"}]}]},
 {"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph","content":[{"type":"text","text":"Book the mobile crane for Thursday"}]}]},
 {"type":"taskItem","attrs":{"checked":false},"content":[{"type":"paragraph","content":[{"type":"text","text":"Tell the night shift"}]}]}]},
{"type":"heading","attrs":{"level":2},"content":[{"type":"text","text":"Findings"}]},
{"type":"bulletList","content":[
 {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Seal wear on cylinder 2"}]}]},
 {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Brake pads"}]},
  {"type":"bulletList","content":[
   {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"front: 40 % left"}]}]},
   {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"rear: replace"}]}]}]}]},
 {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Cable in good shape"}]}]}]},
{"type":"orderedList","content":[
 {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Drain the circuit"}]}]},
 {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Replace the seals"}]}]},
 {"type":"listItem","content":[{"type":"paragraph","content":[{"type":"text","text":"Pressure test at 180 bar"}]}]}]},
{"type":"blockquote","content":[{"type":"paragraph","content":[{"type":"text","text":"Safety first: two people on every lift."}]}]},
{"type":"image","attrs":{"resourceId":"PICTURE","displayWidth":520,"alignment":"center"}},
{"type":"attachment","attrs":{"resourceId":"PDF","filename":"Seal supplier quote.pdf"}},
{"type":"codeBlock","attrs":{"language":"python"},"content":[{"type":"text","text":"CODE"}]},
{"type":"table","content":[
 {"type":"tableRow","content":[
  {"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"Part"}]}]},
  {"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"Qty"}]}]},
  {"type":"tableHeader","content":[{"type":"paragraph","content":[{"type":"text","text":"Due"}]}]}]},
 {"type":"tableRow","content":[
  {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"Seal kit"}]}]},
  {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"4"}]}]},
  {"type":"tableCell","content":[{"type":"paragraph","content":[{"type":"text","text":"Mon"}]}]}]}]}]})");
        // replace() is case sensitive, so the attachment's name, which ends in a lowercase ".pdf",
        // is left alone.
        expected.replace(QStringLiteral("PICTURE"), files[0].id).replace(QStringLiteral("PDF"), files[1].id);
        // The doubled backslash puts a JSON escape into the text, which the parser then turns into
        // one line feed; JSON does not allow a raw line feed inside a string.
        expected.replace(QStringLiteral("CODE"), QStringLiteral("pressure_max = 180  # bar\\nleak_rate  = 0.2  # ml/min"));
        const QJsonDocument expectedDoc = QJsonDocument::fromJson(expected.toUtf8());
        // Malformed JSON gives a null document, so a slip in the long literal stops here and not
        // as a puzzling difference further down.
        QVERIFY(expectedDoc.isObject());
        // The store's parser fills in the attributes' defaults on both sides.
        const std::optional<store::PreparedNote> expectedNote = store::prepareNoteJson(expectedDoc.object());
        QVERIFY(expectedNote);
        // The ids have to go from both sides, because the expected note went through the parser
        // too and was given its own.
        const QJsonValue stored = withoutGivenIds(library->note(sampleId).document.toJson());
        QCOMPARE(QJsonDocument(stored.toObject()).toJson(QJsonDocument::Indented),
                 QJsonDocument(withoutGivenIds(expectedNote->document.toJson()).toObject())
                     .toJson(QJsonDocument::Indented));
    }

    void theCodeBlockKeepsItsSpacesAndLineFeed()
    {
        // This looks at serialized JSON, where a line feed appears as a backslash and an n, hence
        // the doubled backslash in the text searched for.
        const QString json = storedJson(sampleId);
        // Two spaces before each "#", two after "leak_rate", and one line feed between the lines.
        QVERIFY(json.contains(QStringLiteral("\"pressure_max = 180  # bar\\nleak_rate  = 0.2  # ml/min\"")));
    }

    // The blocks point at the stored files: the picture shows and the attachment offers its name.
    void storedFilesAsOutsideToolsReadThem()
    {
        QSqlQuery query(library->database());
        // SQLite evaluates the comparison to 1 for the picture and 0 for the other file, so
        // descending order puts the picture first and ids[0] and ids[1] can be told apart.
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM resources ORDER BY filename = 'north-crane.png' DESC")));
        QStringList ids;
        while (query.next())
            ids.append(query.value(0).toString());
        QCOMPARE(ids.size(), 2);
        const store::Resource picture = *library->resource(ids[0]);
        const store::Resource pdf = *library->resource(ids[1]);
        QCOMPARE(picture.filename, QStringLiteral("north-crane.png"));
        QCOMPARE(picture.kind, QStringLiteral("image"));
        QCOMPARE(picture.pixelWidth, 960);
        QCOMPARE(picture.pixelHeight, 420);
        QCOMPARE(pdf.filename, QStringLiteral("Seal supplier quote.pdf"));
        QCOMPARE(pdf.kind, QStringLiteral("pdf"));
        // The four lines compared below have 9, 21, 14 and 6 bytes with their line feeds, 50
        // together.
        QCOMPARE(pdf.byteSize, qint64(50));
        const store::Note note = library->note(sampleId);
        QCOMPARE(note.summary.coverResourceId, picture.id);

        // File contents are fetched by their hash, not by resource id. A missing file becomes an
        // empty array, which then fails in the checks below instead of at a dereference.
        const QByteArray png = library->fileBytes(picture.sha256).value_or(QByteArray());
        const QByteArray pdfBytes = library->fileBytes(pdf.sha256).value_or(QByteArray());
        QCOMPARE(pdfBytes, QByteArray("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n"));
        // Both files travel through one standard input, the picture first; its size goes along as
        // the argument, which tells the script where to cut.
        const velm::testing::PythonRun run = velm::testing::runPython(QStringLiteral(R"(
import hashlib, io, sys
from PIL import Image
png_size = int(sys.argv[1])
data = sys.stdin.buffer.read()
png, pdf = data[:png_size], data[png_size:]
im = Image.open(io.BytesIO(png)).convert('RGB')
print(im.size[0], im.size[1])
for x, y in [(0, 0), (0, 419), (640, 200)]:
    print(*im.getpixel((x, y)))
print(hashlib.sha256(png).hexdigest())
print(len(pdf), hashlib.sha256(pdf).hexdigest())
)"),
                                                                      {QString::number(png.size())}, png + pdfBytes);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList lines = QString::fromUtf8(run.output).trimmed().split(QLatin1Char('\n'));
        // hashlib computes the two hashes from the bytes themselves, so the stored sha256 values
        // must match the contents and be written in lowercase hex.
        QCOMPARE(lines, (QStringList{QStringLiteral("960 420"), QStringLiteral("30 58 95"), QStringLiteral("22 43 64"),
                                     QStringLiteral("11 21 32"), picture.sha256,
                                     QStringLiteral("50 ") + pdf.sha256}));

        QTemporaryDir out;
        QFile file(out.filePath(QStringLiteral("north-crane.png")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        // The data must be on disk before another process opens the file, and closing flushes it.
        file.close();
        QProcess check;
        check.start(QStringLiteral("pngcheck"), {file.fileName()});
        QVERIFY2(check.waitForFinished(60000), "pngcheck did not run (scripts/install-deps installs it)");
        QVERIFY2(check.exitCode() == 0, check.readAllStandardOutput().constData());
    }

    // Tag names are unique: a second run stops at the tags with the store's "already exists" and
    // keeps what the steps before stored.
    void aSecondRunStopsAtTheTags()
    {
        // Taken before the second run, so the checks below measure what that run added and do not
        // rely on fixed totals.
        const int notes = rowCount(*library, QStringLiteral("notes"));
        const int resources = rowCount(*library, QStringLiteral("resources"));
        try {
            app::fillSampleLibrary(*library);
            // Reaching this line means no exception came; QFAIL records the failure and leaves the
            // slot.
            QFAIL("the second run went through");
        } catch (const store::StoreError &error) {
            QCOMPARE(error.code(), store::StoreError::alreadyExists);
        }
        // The totals show how far the second run got: stacks go from 1 to 2 and notebooks from 4
        // to 7, while tags stay at 3.
        QCOMPARE(library->stacks().size(), 2);
        QCOMPARE(library->notebooks().size(), 7);
        QCOMPARE(library->tags().size(), 3);
        QCOMPARE(rowCount(*library, QStringLiteral("notes")), notes);
        // Two more rows appear although the first run had already stored its files, so they are
        // written before the tags. Notes and shortcuts keep their counts because the run stops
        // before adding any.
        QCOMPARE(rowCount(*library, QStringLiteral("resources")), resources + 2);
        QCOMPARE(library->shortcuts().size(), 3);
    }
};

VELM_TEST_MAIN(TestSampleLibrary)

#include "tst_samplelibrary.moc"

} // namespace tst_samplelibrary
