/*
 * Checks how the store lists, sorts, searches and loads notes, comparing results with expected
 * titles, with single-note reads or with a second way of reading the same rows. Listing tests
 * mostly read one sample library built before the first test. Tests that damage rows, or need
 * exact ids and tags, fill a NoteFixture of their own and at times write SQL straight into its
 * database. Several tests pin down that SQLite's own handle and Qt's SQL driver give identical
 * results, and the last one turns the direct path off for a while, so it has to turn it on again
 * for whatever runs later in the process.
 */
#include "notefixture.h"
#include "storefailure.h"

#include "store/core/nativerows.h"
#include "store/core/statements.h"
#include "store/core/storeerror.h"

#include "document/output.h"
#include "document/parse.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

#include <sqlite3.h>

namespace tst_notelists {

using namespace velm::store;
using velm::testing::failureOf;
using velm::testing::FixtureNote;
using velm::testing::NoteFixture;
using velm::testing::SampleLibrary;

namespace {} // namespace

// Qt Test runs the private slots in declaration order and calls a slot once for each row of the
// slot with the same name plus _data. Renaming one of such a pair without the other leaves its
// QFETCH calls with no data.
class TestNoteLists : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test and before the first _data slot, so sample is
    // set wherever it is used.
    void initTestCase() { sample = std::make_unique<SampleLibrary>(); }

    void scopes_data();
    void scopes();
    void savedSearchScopes_data();
    void savedSearchScopes();
    void order_data();
    void order();
    void queryNarrowsScope();
    void scopeNotesIsDefaultList();
    void tieBreaks();
    void summaryFields();
    void wholeNote();
    void noteFailures();
    void documentBytesReadAsTheDriverReadsThem_data();
    void documentBytesReadAsTheDriverReadsThem();
    void locations_data();
    void locations();
    void backlinks();
    void listFailureText();
    void bothReadersAgree();
    void longListTags_data();
    void longListTags();
    void directReadsNeedTheSameSqlite_data();
    void directReadsNeedTheSameSqlite();
    void qtPathReadsTheSame();

private:
    // Shared by all tests that read it, so notes must not be added, changed or trashed through it:
    // the expected titles below, and the count in bothReadersAgree, depend on its exact contents.
    std::unique_ptr<SampleLibrary> sample;
};

void TestNoteLists::scopes_data()
{
    // The columns set the order and type of the values streamed into each row. A plain string
    // literal is accepted for a QString column, but other types have to match exactly.
    QTest::addColumn<Scope::Kind>("kind");
    QTest::addColumn<QString>("which"); // a member of the sample library, or a literal id
    QTest::addColumn<QStringList>("titles");

    // Default order: pinned first, then the latest change first.
    QTest::newRow("all") << Scope::Kind::all << ""
                         << QStringList{"Weekly report", "Q1 planning", "Holiday", "Sketch",
                                        "Meeting notes", "Recipe",      "Index"};
    QTest::newRow("notebook") << Scope::Kind::notebook << "office"
                              << QStringList{"Weekly report", "Meeting notes"};
    // The stack gathers its notebooks: both notes of the office notebook appear, together with Q1
    // planning from elsewhere in the stack.
    QTest::newRow("stack") << Scope::Kind::stack << "company"
                           << QStringList{"Weekly report", "Q1 planning", "Meeting notes"};
    QTest::newRow("tag with sub-tags")
        << Scope::Kind::tag << "work" << QStringList{"Weekly report", "Q1 planning", "Meeting notes"};
    // Together with the rows around it this shows the depth of the walk: q1 alone gives one note,
    // meetings adds Meeting notes, and work adds Weekly report on top of those two.
    QTest::newRow("sub-sub-tag reached")
        << Scope::Kind::tag << "meetings" << QStringList{"Q1 planning", "Meeting notes"};
    QTest::newRow("leaf tag") << Scope::Kind::tag << "q1" << QStringList{"Q1 planning"};
    // Of the seven live notes three are under work and three are listed here, so the remaining
    // one, Recipe, has a tag outside the work tree.
    QTest::newRow("untagged") << Scope::Kind::untagged << "" << QStringList{"Holiday", "Sketch", "Index"};
    QTest::newRow("trash") << Scope::Kind::trash << "" << QStringList{"Trashed draft"};
    QTest::newRow("unknown notebook") << Scope::Kind::notebook << "nope" << QStringList();
    // Kinds outside the enumeration must give an empty list, neither an exception nor a fallback
    // to all notes. Values above and below the valid range are both tried.
    QTest::newRow("kind 7") << Scope::Kind(7) << "" << QStringList();
    QTest::newRow("kind -1") << Scope::Kind(-1) << "" << QStringList();
}

void TestNoteLists::scopes()
{
    QFETCH(Scope::Kind, kind);
    QFETCH(QString, which);
    QFETCH(QStringList, titles);
    // Ids are known only once the sample exists, so the rows carry member names and this table
    // turns them into ids.
    const QHash<QString, QString> members{{"office", sample->office},
                                          {"company", sample->company},
                                          {"work", sample->work},
                                          {"meetings", sample->meetings},
                                          {"q1", sample->q1}};
    // A name that isn't in the table stands for itself: "office" becomes the notebook's id, while
    // "nope" is passed on unchanged as an id that matches nothing.
    const Scope scope{kind, members.value(which, which)};
    QCOMPARE(SampleLibrary::titles(sample->library().scopeNotes(scope)), titles);
}

void TestNoteLists::savedSearchScopes_data()
{
    QTest::addColumn<QString>("query"); // "<missing>" names no saved search
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("missing") << "<missing>" << QStringList();
    QTest::newRow("unparseable lists every live note")
        << "AND ( )" << QStringList{"Weekly report", "Q1 planning", "Holiday", "Sketch",
                                    "Meeting notes", "Recipe",      "Index"};
    // The tag alone would list three notes, as in the scopes test; the negated title term then
    // takes Weekly report out and leaves two.
    QTest::newRow("query") << "tag:work -intitle:weekly" << QStringList{"Q1 planning", "Meeting notes"};
    QTest::newRow("never the trash") << "secret" << QStringList();
}

void TestNoteLists::savedSearchScopes()
{
    QFETCH(QString, query);
    QFETCH(QStringList, titles);
    // The marker row passes an id that was never stored. Other rows store their query in the
    // shared sample first and use the id that comes back, so searches pile up there while the
    // notes stay the same.
    const QString id =
        query == u"<missing>" ? QStringLiteral("no-such-search") : sample->savedSearch("s", query);
    const Scope scope{Scope::Kind::savedSearch, id};
    QCOMPARE(SampleLibrary::titles(sample->library().scopeNotes(scope)), titles);
}

void TestNoteLists::order_data()
{
    QTest::addColumn<NoteSort>("sort");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QStringList>("titles");

    // Weekly report is left out of this list because it is pinned: it is put in front for both
    // directions, and only the other six are reversed.
    const QStringList byCreated{"Index", "Q1 planning", "Recipe", "Meeting notes", "Sketch", "Holiday"};
    QTest::newRow("created ascending")
        << NoteSort::created << true << QStringList{"Weekly report"} + byCreated;
    QTest::newRow("created descending")
        << NoteSort::created << false
        << QStringList{"Weekly report"} + QStringList(byCreated.rbegin(), byCreated.rend());
    const QStringList byTitle{"Holiday", "Index", "Meeting notes", "Q1 planning", "Recipe", "Sketch"};
    QTest::newRow("title ascending, pinned first")
        << NoteSort::title << true << QStringList{"Weekly report"} + byTitle;
    QTest::newRow("title descending, pinned still first")
        << NoteSort::title << false
        << QStringList{"Weekly report"} + QStringList(byTitle.rbegin(), byTitle.rend());
    // A sort value outside the enumeration must fall back to the time of the last change, so the
    // expected list equals the "all" row of scopes.
    QTest::newRow("unknown sort is updated")
        << NoteSort(9) << false << QStringList{"Weekly report", "Q1 planning", "Holiday", "Sketch",
                                               "Meeting notes", "Recipe",      "Index"};
}

void TestNoteLists::order()
{
    QFETCH(NoteSort, sort);
    QFETCH(bool, ascending);
    QFETCH(QStringList, titles);
    // Scope{} without a kind stands for all live notes, and the empty query adds no filter, so
    // only sort and direction can affect the result.
    QCOMPARE(SampleLibrary::titles(sample->library().notes(Scope{}, QString(), sort, ascending)), titles);
}

void TestNoteLists::queryNarrowsScope()
{
    // The office notebook holds Weekly report and Meeting notes. "roadmap" keeps one of them,
    // while "fjords" occurs in Holiday, which is in another place, so a hit there would mean that
    // the query had escaped its scope.
    const Scope office{Scope::Kind::notebook, sample->office};
    QCOMPARE(SampleLibrary::titles(sample->library().notes(office, "roadmap", NoteSort::updated, false)),
             QStringList{"Meeting notes"});
    QCOMPARE(SampleLibrary::titles(sample->library().notes(office, "fjords", NoteSort::updated, false)),
             QStringList());
    // The same word searched in the Trash finds only the trashed note, and the office search above
    // did not list that one: the scope decides which side of the Trash is searched.
    QCOMPARE(SampleLibrary::titles(
                 sample->library().notes(Scope{Scope::Kind::trash, {}}, "roadmap", NoteSort::updated, false)),
             QStringList{"Trashed draft"});
}

void TestNoteLists::scopeNotesIsDefaultList()
{
    for (const Scope &scope : {Scope{}, Scope{Scope::Kind::notebook, sample->home},
                               Scope{Scope::Kind::trash, {}}, Scope{Scope::Kind::tag, sample->work}}) {
        const auto viaNotes = sample->library().notes(scope, QString(), NoteSort::updated, false);
        const auto viaScope = sample->library().scopeNotes(scope);
        // Titles are compared first because QCOMPARE prints the differing entry. The QVERIFY after
        // it covers the remaining summary fields but can only report true or false.
        QCOMPARE(SampleLibrary::titles(viaNotes), SampleLibrary::titles(viaScope));
        QVERIFY(viaNotes == viaScope);
    }
}

// Equal sort values fall back to the note id in the same direction; pinned notes lead either way.
void TestNoteLists::tieBreaks()
{
    NoteFixture fixture;
    // One FixtureNote is reused, so a field keeps its value until it is set again; pinned is set
    // last and therefore applies to the third note only.
    FixtureNote n;
    n.title = "alpha";
    n.id = "00000000-0000-7000-8000-00000000000b";
    fixture.note(n);
    // This note is inserted second but has the smaller id, so ascending order has to put it before
    // the first one; insertion order would give the opposite.
    n.title = "Alpha";
    n.id = "00000000-0000-7000-8000-00000000000a";
    fixture.note(n);
    // By title this note would come last in ascending order. Being pinned, it leads in both
    // directions.
    n.title = "zeta";
    n.pinned = 1;
    n.id = "00000000-0000-7000-8000-00000000000c";
    fixture.note(n);

    const auto ascending = fixture.library().notes(Scope{}, QString(), NoteSort::title, true);
    QCOMPARE(SampleLibrary::titles(ascending), (QStringList{"zeta", "Alpha", "alpha"}));
    const auto descending = fixture.library().notes(Scope{}, QString(), NoteSort::title, false);
    QCOMPARE(SampleLibrary::titles(descending), (QStringList{"zeta", "alpha", "Alpha"}));
}

void TestNoteLists::summaryFields()
{
    NoteFixture fixture;
    const QString b = fixture.tag("B"), a = fixture.tag("A");
    fixture.resource("img1", "image", "x.png");
    FixtureNote n;
    n.title = "Tagged";
    // Given as b, a on purpose. The summary must return tag ids sorted by id, not in the order in
    // which they were attached.
    n.tagIds = {b, a};
    n.pinned = 2; // a value this store never writes
    n.document = QJsonDocument::fromJson(R"({"type":"doc","content":[
        {"type":"paragraph","content":[{"type":"text","text":"Hello   world"}]},
        {"type":"image","attrs":{"resourceId":"img1"}}]})")
                     .object();
    n.createdAt = "2024-01-02T03:04:05.006Z";
    n.updatedAt = "2024-01-03T03:04:05.006Z";
    const QString id = fixture.note(n);

    const NoteSummary summary = fixture.library().noteSummary(id);
    QCOMPARE(summary.id, id);
    QCOMPARE(summary.title, QStringLiteral("Tagged"));
    // The run of three spaces in the paragraph is collapsed to one in the snippet, and the image
    // block adds no text to it.
    QCOMPARE(summary.snippet, QStringLiteral("Hello world"));
    QCOMPARE(summary.notebookId, fixture.library().defaultNotebookId());
    QCOMPARE(summary.createdAt, n.createdAt);
    QCOMPARE(summary.updatedAt, n.updatedAt);
    QVERIFY(summary.deletedAt.isEmpty());
    // A stored value of 2 must read as not pinned, so the reader can't treat just any non-zero
    // number as true.
    QVERIFY(!summary.pinned);
    // Which of the two ids is smaller isn't fixed by the tag names, so the expected order is
    // worked out here.
    QStringList sortedTags{a, b};
    sortedTags.sort();
    QCOMPARE(summary.tagIds, sortedTags);
    QCOMPARE(summary.coverResourceId, QStringLiteral("img1"));
    QCOMPARE(summary.bodyKind, QStringLiteral("text"));

    // The opposite case: no tags, no image and a deletion time. noteSummary finds a trashed note
    // by its id too, and fields without a value come back empty.
    FixtureNote bare;
    bare.title = "Bare";
    bare.deletedAt = "2024-06-01T00:00:00.000Z";
    const NoteSummary trashed = fixture.library().noteSummary(fixture.note(bare));
    QVERIFY(trashed.tagIds.isEmpty());
    QVERIFY(trashed.coverResourceId.isEmpty());
    QCOMPARE(trashed.deletedAt, bare.deletedAt);
}

void TestNoteLists::wholeNote()
{
    const QString id = sample->ids.value("Holiday");
    const Note note = sample->library().note(id);
    // A fully loaded note must carry the same summary as the one read alone, which ties the two
    // reading functions together.
    QCOMPARE(note.summary, sample->library().noteSummary(id));
    QCOMPARE(note.document.content.size(), std::size_t(3));
    QCOMPARE(note.document.content.front().type, QStringLiteral("heading"));
    QVERIFY(velm::doc::plainText(note.document).contains(QStringLiteral("Trip to the fjords")));
    QCOMPARE(note.revision, 1);
    QCOMPARE(note.outsideVersion, 0);
    QCOMPARE(note.location.toObject().value("place").toString(), QStringLiteral("Oslo"));
}

void TestNoteLists::noteFailures()
{
    NoteFixture fixture;
    FixtureNote n;
    n.title = "Doomed";
    const QString id = fixture.note(n);
    velm::testing::Failure failure;
    // The failure is assigned inside the comparison so that its message can be checked on the next
    // line without repeating the call.
    QCOMPARE((failure = failureOf([&] { fixture.library().note("missing"); })).code, StoreError::notFound);
    QCOMPARE(failure.message, QStringLiteral("No such note."));
    QCOMPARE((failure = failureOf([&] { fixture.library().noteSummary("missing"); })).code,
             StoreError::notFound);
    QCOMPARE(failure.message, QStringLiteral("No such note."));

    // '[1]' is valid JSON but not a document, so the note is found and its content refused:
    // invalidContent, not notFound.
    execute(fixture.library().database(),
            QStringLiteral("UPDATE note_documents SET document_json = '[1]' WHERE note_id = ?"), {id});
    QCOMPARE((failure = failureOf([&] { fixture.library().note(id); })).code, StoreError::invalidContent);
    QCOMPARE(failure.message, QStringLiteral("This note's document can't be read."));

    // Only the document row goes; the notes row isn't touched by this statement. A note without a
    // document must be reported just like an unknown id. This step has to follow the damaged
    // document, since there is no row left to update afterwards.
    execute(fixture.library().database(), QStringLiteral("DELETE FROM note_documents WHERE note_id = ?"),
            {id});
    QCOMPARE((failure = failureOf([&] { fixture.library().note(id); })).code, StoreError::notFound);
    QCOMPARE(failure.message, QStringLiteral("No such note."));
}

void TestNoteLists::documentBytesReadAsTheDriverReadsThem_data()
{
    QTest::addColumn<QByteArray>("text");
    const auto paragraph = [](const QByteArray &text) {
        return R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" + text +
               R"("}]}]})";
    };
    QTest::newRow("ASCII") << paragraph("plain");
    QTest::newRow("accents and an emoji") << paragraph("caf\xC3\xA9 \xF0\x9F\x99\x82");
    // The literal is split because a hex escape takes in every hex digit that follows: written
    // together, the b would become part of the escape.
    QTest::newRow("a stray byte") << paragraph("a\xFF" "b");
    QTest::newRow("an overlong slash") << paragraph("a\xC0\xAF" "b");
    QTest::newRow("an encoded surrogate") << paragraph("a\xED\xA0\x80" "b");
    QTest::newRow("a sequence cut short") << paragraph("a\xE2\x82");
    // Four-byte form: 4 << 18 plus 0x10 << 12 gives 0x110000, the first value past the limit.
    QTest::newRow("beyond U+10FFFF") << paragraph("a\xF4\x90\x80\x80");
    // The library holds only texts SQLite takes for JSON; this one is no document.
    QTest::newRow("not a document") << QByteArray("[1]");
    // Combines both problems: the text has an ill-formed byte and the block's type is unknown, so
    // the refusal must survive the detour taken for such bytes.
    QTest::newRow("a stray byte in a document refused") << paragraph("\xFF").replace("paragraph", "nope");
}

// The stored document's bytes are read straight from SQLite where they are well-formed UTF-8;
// what is read is what the SQL driver's text gives (the plain form), ill-formed bytes included,
// and a document that text refuses is refused the same way.
void TestNoteLists::documentBytesReadAsTheDriverReadsThem()
{
    QFETCH(QByteArray, text);
    NoteFixture fixture;
    FixtureNote n;
    n.title = "Bytes";
    const QString id = fixture.note(n);
    // A QByteArray is bound as a BLOB, and the cast makes it TEXT without altering its bytes.
    // Binding a QString instead would re-encode the text, and the ill-formed sequences could never
    // reach the table.
    execute(fixture.library().database(),
            QStringLiteral("UPDATE note_documents SET document_json = CAST(? AS TEXT) WHERE note_id = ?"),
            {text, id});
    // Values that differ from the 1 and 0 seen in wholeNote, and from each other, so a default or
    // a mix-up of the two columns would show.
    execute(fixture.library().database(),
            QStringLiteral("UPDATE notes SET revision = 7, outside_version = 3, location = ? WHERE id = ?"),
            {QStringLiteral(R"({"place":"Bergen"})"), id});

    const QVariant stored = queryValue(fixture.library().database(),
                                       QStringLiteral("SELECT document_json FROM note_documents WHERE note_id = ?"),
                                       {id});
    // The reference result: the driver's text is decoded to a QString and encoded again, so
    // ill-formed bytes have already been replaced by the time it is parsed.
    const velm::doc::ParseResult plain = velm::doc::parseBytes(stored.toString().toUtf8());
    // Whether a row expects a refusal is decided by the reference parse, not by a column, so rows
    // can be added without stating the outcome.
    if (!plain.document) {
        const velm::testing::Failure failure = failureOf([&] { fixture.library().note(id); });
        QCOMPARE(failure.code, StoreError::invalidContent);
        QCOMPARE(failure.message, QStringLiteral("This note's document can't be read."));
        return;
    }
    const Note note = fixture.library().note(id);
    QCOMPARE(velm::doc::compactText(note.document), velm::doc::compactText(*plain.document));
    QCOMPARE(note.revision, 7);
    QCOMPARE(note.outsideVersion, 3);
    QCOMPARE(note.location.toObject().value("place").toString(), QStringLiteral("Bergen"));
    QCOMPARE(note.summary, fixture.library().noteSummary(id));
}

void TestNoteLists::locations_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("isObject");
    QTest::newRow("object") << R"({"place":"Rome"})" << true;
    QTest::newRow("array") << R"(["Rome"])" << false;
    QTest::newRow("text") << R"("Rome")" << false;
    QTest::newRow("null column") << QString() << false;
}

void TestNoteLists::locations()
{
    QFETCH(QString, stored);
    QFETCH(bool, isObject);
    NoteFixture fixture;
    FixtureNote n;
    n.title = "Somewhere";
    n.location = stored;
    const Note note = fixture.library().note(fixture.note(n));
    QCOMPARE(note.location.isObject(), isObject);
    // Valid JSON that isn't an object must come back as JSON null, and not as the array or string
    // that was stored.
    if (!isObject)
        QVERIFY(note.location.isNull());
}

void TestNoteLists::backlinks()
{
    NoteFixture fixture;
    FixtureNote target;
    target.title = "Target";
    const QString targetId = fixture.note(target);
    // Each linking note points at the target twice, once with a fragment after the note id and
    // once without. The single arg call fills both places, as it replaces every %1.
    auto linking = [&](const QString &title, const QString &updatedAt, const QString &deletedAt = {}) {
        FixtureNote n;
        n.title = title;
        n.updatedAt = updatedAt;
        n.deletedAt = deletedAt;
        n.document =
            QJsonDocument::fromJson(QStringLiteral(R"({"type":"doc","content":[{"type":"paragraph","content":[
            {"type":"text","text":"see","marks":[{"type":"link","attrs":{"href":"velmora://note/%1#018f0000-0000-7000-8000-0000000000b1"}}]},
            {"type":"text","text":" again","marks":[{"type":"link","attrs":{"href":"velmora://note/%1"}}]}]}]})")
                                        .arg(targetId)
                                        .toUtf8())
                .object();
        return fixture.note(n);
    };
    linking("Older", "2024-01-01T00:00:00.000Z");
    linking("Newer", "2024-02-01T00:00:00.000Z");
    linking("Gone", "2024-03-01T00:00:00.000Z", "2024-03-02T00:00:00.000Z");
    // A note that links to itself is never its own backlink.
    execute(fixture.library().database(),
            QStringLiteral("INSERT INTO note_links (source_id, target_id, anchor_id) VALUES (?, ?, '')"),
            {targetId, targetId});

    // Newer and Older appear once each despite their two links, latest change first. Gone is left
    // out although it changed last, because it is in the Trash.
    QCOMPARE(SampleLibrary::titles(fixture.library().backlinks(targetId)), (QStringList{"Newer", "Older"}));
    QVERIFY(fixture.library().backlinks("nobody").isEmpty());
}

void TestNoteLists::listFailureText()
{
    velm::testing::Failure failure;
    // The condition is SQL text placed in the query, so an unknown column fails in SQLite itself.
    // The message must still name that column, or the cause would be lost.
    QCOMPARE((failure = failureOf([&] {
                  sample->library().noteSummaries("no_such_column = ?", {1}, "n.id");
              })).code,
             StoreError::databaseFailure);
    QVERIFY(failure.message.contains(QStringLiteral("no_such_column")));
    QVERIFY(!failure.message.contains(QStringLiteral(" in: ")));
}

// Values of rarer types take the general reading path; the rows must not depend on the path.
void TestNoteLists::bothReadersAgree()
{
    const QString order = QStringLiteral("n.is_pinned DESC, n.updated_at DESC, n.id DESC");
    // The condition holds for every row, so trashed notes are listed as well and the size must
    // equal the number of sample ids.
    const auto plain =
        sample->library().noteSummaries("? = ?", {QStringLiteral("x"), QStringLiteral("x")}, order);
    // Bytes instead of text select the other path. Both operands have to be bytes: SQLite never
    // counts a TEXT value as equal to a BLOB, so a mixed pair would match nothing.
    const auto general = sample->library().noteSummaries(
        "? = ?", {QByteArray("x"), QVariant::fromValue(QByteArray("x"))}, order);
    QCOMPARE(plain.size(), sample->ids.size());
    QCOMPARE(SampleLibrary::titles(general), SampleLibrary::titles(plain));
    QVERIFY(general == plain);
    // Guards on the sample: unless some note has several tags and some note is trashed, agreement
    // between the paths would prove little about those fields.
    QVERIFY(
        std::any_of(plain.begin(), plain.end(), [](const NoteSummary &s) { return s.tagIds.size() > 1; }));
    QVERIFY(
        std::any_of(plain.begin(), plain.end(), [](const NoteSummary &s) { return !s.deletedAt.isEmpty(); }));
}

void TestNoteLists::longListTags_data()
{
    QTest::addColumn<int>("notes");
    // The two sizes must stay on either side of the length at which the reader changes its method;
    // if that length moves, these numbers may have to move with it.
    QTest::newRow("short list, a look-up per note") << 40;
    QTest::newRow("long list, one pass over the pairs") << 1500;
}

// Long lists read the tags apart from the rows; every note must still get exactly its own tags,
// sorted, whichever way they were read, and a note in the Trash keeps its tags out of others' rows.
void TestNoteLists::longListTags()
{
    QFETCH(int, notes);
    NoteFixture fixture;
    Library &library = fixture.library();
    const QStringList tags{fixture.tag("b"), fixture.tag("a"), fixture.tag("c")};
    const QString notebook = fixture.notebook("Many");
    // One transaction for all inserts. Otherwise SQLite would commit each statement by itself,
    // which is slow for thousands of rows.
    library.transaction([&] {
        for (int i = 0; i < notes; ++i) {
            // Padding to twelve digits keeps the ids equally long and distinct, for example
            // 000000000042 at the end for i = 42.
            const QString id = QStringLiteral("018f0000-0000-7000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
            execute(
                library.database(),
                "INSERT INTO notes (id, notebook_id, title, document_schema_version, created_at, updated_at, "
                "deleted_at) VALUES (?, ?, ?, 19, '2024-01-01T00:00:00.000Z', ?, ?)",
                {id, notebook, QString::number(i),
                 QStringLiteral("2024-01-01T00:00:%1.000Z").arg(i % 60, 2, 10, QLatin1Char('0')),
                 i % 7 == 3 ? QVariant(QStringLiteral("2024-02-01T00:00:00.000Z")) : QVariant()});
            // The low three bits of i choose the tags, so all eight combinations occur: i = 5
            // (binary 101) gets tags 0 and 2, i = 8 gets none.
            for (int t = 0; t < tags.size(); ++t)
                if ((i >> t) & 1)
                    execute(library.database(), "INSERT INTO note_tags (note_id, tag_id) VALUES (?, ?)",
                            {id, tags[t]});
        }
    });

    // Every seventh note, starting with i = 3, is in the Trash: 6 of 40 or 214 of 1500. Both
    // scopes draw on the same tag pairs, so pairs of notes outside the list must be skipped
    // without shifting the others.
    for (const Scope &scope : {Scope{Scope::Kind::notebook, notebook}, Scope{Scope::Kind::trash, {}}}) {
        const QList<NoteSummary> rows = library.notes(scope, {}, NoteSort::title, true);
        QVERIFY(!rows.isEmpty());
        int tagged = 0;
        for (const NoteSummary &row : rows) {
            QStringList expected;
            // The expected tags are queried note by note, independently of how the list gathered
            // them.
            for (const auto &pair :
                 queryRows(library.database(), "SELECT tag_id FROM note_tags WHERE note_id = ?", {row.id}))
                expected.append(pair[0].toString());
            expected.sort(Qt::CaseSensitive);
            QCOMPARE(row.tagIds, expected);
            tagged += row.tagIds.isEmpty() ? 0 : 1;
        }
        // Without this, a fixture that attached no tags would pass, with empty lists compared to
        // empty lists.
        QVERIFY(tagged > 0);
    }
}

void TestNoteLists::directReadsNeedTheSameSqlite_data()
{
    QTest::addColumn<int>("linked");
    QTest::addColumn<QString>("connection");
    QTest::addColumn<QByteArray>("handleType");
    QTest::addColumn<bool>("sound");
    // The number and the text come from the same linked library, so they must be found to agree
    // whatever version is installed.
    QTest::newRow("this system") << sqlite3_libversion_number() << QString::fromLatin1(sqlite3_libversion())
                                 << QByteArray("sqlite3*") << true;
    // SQLite packs its version as major * 1000000 + minor * 1000 + patch, so 3040001 is 3.40.1.
    QTest::newRow("same version") << 3040001 << "3.40.1" << QByteArray("sqlite3*") << true;
    QTest::newRow("plugin's own, older") << 3040001 << "3.39.4" << QByteArray("sqlite3*") << false;
    // A newer patch release is refused as well: the versions have to be equal, a minimum isn't
    // enough.
    QTest::newRow("plugin's own, newer patch") << 3040001 << "3.40.2" << QByteArray("sqlite3*") << false;
    QTest::newRow("other handle type") << 3040001 << "3.40.1" << QByteArray("void*") << false;
    QTest::newRow("no version") << 3040001 << "" << QByteArray("sqlite3*") << false;
}

void TestNoteLists::directReadsNeedTheSameSqlite()
{
    QFETCH(int, linked);
    QFETCH(QString, connection);
    QFETCH(QByteArray, handleType);
    // QTEST compares the result with the "sound" column of the current row, which is why that
    // column has no QFETCH.
    QTEST(directReadsSound(linked, connection, handleType), "sound");
}

// Where the direct reads are not sound, lists, search and counts come through Qt's path; they
// must read exactly the same.
void TestNoteLists::qtPathReadsTheSame()
{
    Library &library = sample->library();
    // Debian's plugin links the system SQLite, so here the direct path is the one taken.
    QVERIFY(sqliteHandle(library.database()) != nullptr);
    // Flattens lists, search hits and counts to strings, so one comparison covers them all and a
    // difference is reported with its index. The same lambda serves both paths, which keeps the
    // two readings alike.
    const auto read = [&] {
        QStringList out;
        for (const Scope &scope :
             {Scope{}, Scope{Scope::Kind::trash, {}}, Scope{Scope::Kind::tag, sample->work},
              Scope{Scope::Kind::stack, sample->company}}) {
            for (const NoteSummary &summary : library.notes(scope, {}, NoteSort::title, true))
                out << summary.id + summary.title + summary.snippet + summary.tagIds.join(u',') +
                           summary.notebookId + summary.deletedAt + QString::number(summary.pinned);
        }
        for (const SearchHit &hit : library.search(QStringLiteral("plan"), Scope{}, 20))
            out << hit.summary.title + hit.snippet + hit.summary.tagIds.join(u',');
        const SidebarCounts counts = library.sidebarCounts();
        out << QString::number(counts.live) + "/" + QString::number(counts.trash) + "/" +
                   QString::number(counts.untagged);
        for (const auto *byId : {&counts.byNotebook, &counts.byStack, &counts.byTag}) {
            QStringList pairs;
            for (auto it = byId->begin(); it != byId->end(); ++it)
                pairs << it.key() + "=" + QString::number(it.value());
            // Sorted so that the order in which the container is walked can't make equal counts
            // look different.
            pairs.sort();
            out << pairs.join(u' ');
        }
        return out;
    };
    const QStringList direct = read();
    // The switch affects later reads too, not just this test's. The null handle checked next
    // proves that it took effect; otherwise the direct path would be compared with itself.
    allowDirectReads(false);
    QVERIFY(sqliteHandle(library.database()) == nullptr);
    QStringList general;
    // failureOf catches what the reading throws, so the line that switches direct reads back on is
    // still reached when the general path fails.
    const velm::testing::Failure failure = failureOf([&] { general = read(); });
    allowDirectReads(true);
    // A negative code means that nothing was thrown. It is checked after the switch is restored
    // because a failing QVERIFY2 returns at once.
    QVERIFY2(failure.code < 0, qPrintable(QString::number(failure.code) + u' ' + failure.message));
    QVERIFY(direct.size() > 10);
    QCOMPARE(general, direct);
}

// The class with Q_OBJECT is declared in a .cpp file, so moc's output has to be included below;
// without it the meta-object would be undefined at link time.
VELM_TEST_GUILESS_MAIN(TestNoteLists)

#include "tst_notelists.moc"

} // namespace tst_notelists
