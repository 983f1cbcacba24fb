/*
 * Exercises the store's notebook, stack and tag operations on a real library and checks returned
 * values, stored rows and refusals. Each test builds its own Org, so no state passes from one test
 * to the next. Org holds a fixture that writes notes and a second Library on the same path that
 * runs the calls under test with a clock the test moves. Calls expected to fail go through
 * refusal(), which turns a thrown StoreError into a code and message to compare. Many tests take a
 * snapshot, tick the clock, act, and then compare, so that a row written by the action can be told
 * from one left alone.
 */
#include "notefixture.h"
#include "store/notes/notebooks.h"
#include "store/core/statements.h"

#include "document/ids.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_notebooks {

using namespace velm::store;
using velm::testing::FixtureNote;
using velm::testing::NoteFixture;

namespace {

const qint64 startMs = 1717200000000; // 2024-06-01

// Notes come from the shared fixture; the organisation calls go through a second connection
// whose clock the test moves, so every written time can be told apart.
struct Org {
    // Member order matters here. The library's initializer uses the fixture's path, and its clock
    // reads ms, so both must be declared first; on destruction the library then closes before the
    // fixture goes.
    NoteFixture fixture;
    qint64 ms = startMs;
    // The clock captures this, so an Org has to stay where it was built. Moved elsewhere, the
    // library would go on reading the old object's ms.
    std::unique_ptr<Library> lib = Library::open(fixture.path(), [this] { return ms; });

    Library &operator*() { return *lib; }
    Library *operator->() { return lib.get(); }
    // One minute forward. Time stands still between ticks, so two writes without a tick between
    // them carry the same time.
    void tick() { ms += 60000; }

    // An empty notebookId puts the note in the default notebook, as the count at the end of
    // deleteNotebookSendsNotesToTheTrash shows. A trashed note gets a fixed time before startMs,
    // so it can't be mistaken for one trashed during the test.
    QString note(const QString &title, const QString &notebookId, const QStringList &tagIds = {},
                 bool trashed = false)
    {
        FixtureNote n;
        n.title = title;
        n.body = title;
        n.notebookId = notebookId;
        n.tagIds = tagIds;
        if (trashed)
            n.deletedAt = QStringLiteral("2024-02-01T00:00:00.000Z");
        return fixture.note(n);
    }
    // Tests index the result by column: 0 is the notebook, 1 the Trash time, 2 the revision and 3
    // the time of change. An unknown id gives an empty list, so indexing needs a note that exists.
    QList<QVariant> noteRow(const QString &noteId)
    {
        const auto rows =
            queryRows(lib->database(),
                      QStringLiteral("SELECT notebook_id, deleted_at, revision, updated_at FROM notes "
                                     "WHERE id = ?"),
                      {noteId});
        return rows.empty() ? QList<QVariant>() : rows.front();
    }
    // Reads the tag text the full-text index holds for a note, not the note's tag links, so a test
    // can see whether a tag change reached the index. The index row is found by the note's seq,
    // not its id.
    QString searchTags(const QString &noteId)
    {
        return queryValue(lib->database(),
                          QStringLiteral("SELECT f.tags FROM notes_fts f JOIN notes n ON n.seq = f.rowid "
                                         "WHERE n.id = ?"),
                          {noteId})
            .toString();
    }
    // For statements with a single number as their result, such as count(*).
    int count(const QString &sql, const QList<QVariant> &values = {})
    {
        return queryValue(lib->database(), sql, values).toInt();
    }
    // A chain of tags, each inside the one before; the first is at the top level.
    QStringList chain(const QString &prefix, int length, const QString &parentId = {})
    {
        // chain("L", 3) makes L1, L2 inside L1 and L3 inside L2, and returns their ids from the
        // top down. With a parentId the first tag goes under that tag instead. Length 0 gives an
        // empty list. Tag names are unique within a library, so two chains in one test need
        // different prefixes.
        QStringList chainIds;
        QString parent = parentId;
        for (int i = 1; i <= length; ++i) {
            parent = lib->createTag(prefix + QString::number(i), parent).id;
            chainIds.append(parent);
        }
        return chainIds;
    }
};

struct Refusal {
    // -1 means nothing was thrown. It can't be 0, because 0 is the code expected for an id that
    // has no row.
    int code = -1;
    QString message;
};

// Only StoreError is caught; anything else leaves through the test. The call's own result is
// dropped, so a test that needs it has to check or store it inside the lambda.
template <typename Call> Refusal refusal(Call call)
{
    try {
        call();
    } catch (const StoreError &e) {
        return {e.code(), e.message()};
    }
    return {};
}

// The messages are compared word for word, so a change of wording in the store has to be made here
// too.
const QString tagNameRule = QStringLiteral("A tag name has 1–100 characters and no commas or double quotes.");
const QString noTag = QStringLiteral("No such tag.");
const QString noNotebook = QStringLiteral("No such notebook.");
const QString noStack = QStringLiteral("No such stack.");
const QString tooDeep = QStringLiteral("Tags nest at most 16 deep.");
const QString insideItself = QStringLiteral("A tag can't go inside itself.");

// Each row names one call against a library holding a notebook "Book", a stack "Pile", a tag
// "Work" and a tag "Home"; "missing" stands for an id no row has.
using Operation =
    std::function<void(Library &, const QString &book, const QString &pile, const QString &work)>;

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// the slot of the same name without the ending, which then runs once per row.
class TestNotebooks : public QObject {
    Q_OBJECT
private slots:
    void refusals_data()
    {
        QTest::addColumn<Operation>("operation");
        // In this table 0 goes with an id that has no row, 3 with a name or colour that breaks a
        // rule, 4 with a tag name whose key is held already, and 11 with a tag put inside itself.
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The lambdas below capture this by value because they run after this function has
        // returned.
        const QString missing = velm::ids::newId();
        const QString blankNotebook = QStringLiteral("A notebook needs a name.");
        const QString blankStack = QStringLiteral("A stack needs a name.");
        const QString taken = QStringLiteral("There's already a tag with that name.");
        auto row = [](const char *name, Operation op, int code, const QString &message) {
            QTest::newRow(name) << op << code << message;
        };
        row(
            "create notebook, blank", [](Library &l, auto, auto, auto) { l.createNotebook(" \t ", {}); }, 3,
            blankNotebook);
        // The name is checked before the id is looked at.
        row(
            "rename notebook, blank, missing id",
            [missing](Library &l, auto, auto, auto) { l.renameNotebook(missing, "  "); }, 3, blankNotebook);
        row(
            "rename notebook, missing id",
            [missing](Library &l, auto, auto, auto) { l.renameNotebook(missing, "New"); }, 0, noNotebook);
        // Moving a notebook checks that the stack exists. Creating one does not, as
        // notebooksInStacks shows.
        row(
            "notebook into missing stack",
            [missing](Library &l, const QString &book, auto, auto) { l.setNotebookStack(book, missing); }, 0,
            noStack);
        row(
            "missing notebook into stack",
            [missing](Library &l, auto, const QString &pile, auto) { l.setNotebookStack(missing, pile); }, 0,
            noNotebook);
        // No note has this notebook id, so the count of 0 is right and the refusal is about the id
        // alone.
        row(
            "delete missing notebook",
            [missing](Library &l, auto, auto, auto) { l.deleteNotebook(missing, 0); }, 0, noNotebook);
        row(
            "create stack, blank", [](Library &l, auto, auto, auto) { l.createStack(""); }, 3, blankStack);
        row(
            "rename stack, blank",
            [](Library &l, auto, const QString &pile, auto) { l.renameStack(pile, " "); }, 3, blankStack);
        row(
            "rename stack, missing id",
            [missing](Library &l, auto, auto, auto) { l.renameStack(missing, "P"); }, 0, noStack);
        row(
            "delete missing stack", [missing](Library &l, auto, auto, auto) { l.deleteStack(missing); }, 0,
            noStack);
        row(
            "create tag, blank", [](Library &l, auto, auto, auto) { l.createTag("  ", {}); }, 3, tagNameRule);
        row(
            "create tag, comma", [](Library &l, auto, auto, auto) { l.createTag("a,b", {}); }, 3,
            tagNameRule);
        row(
            "tag named, double quote", [](Library &l, auto, auto, auto) { l.tagNamed("say \"hi\""); }, 3,
            tagNameRule);
        // The name is checked before the tag is looked at.
        row(
            "rename missing tag, bad name",
            [missing](Library &l, auto, auto, auto) { l.renameTag(missing, ","); }, 3, tagNameRule);
        row(
            "create tag under missing parent",
            [missing](Library &l, auto, auto, auto) { l.createTag("Child", missing); }, 0, noTag);
        // Trimmed and with case ignored, " wORK " has the same key as the "Work" made in
        // refusals().
        row(
            "create tag, same key", [](Library &l, auto, auto, auto) { l.createTag(" wORK ", {}); }, 4,
            taken);
        // "Home" exists in the library for this row: the key of "HOME" belongs to a tag other than
        // the one renamed.
        row(
            "rename tag onto another's key",
            [](Library &l, auto, auto, const QString &work) { l.renameTag(work, "HOME"); }, 4, taken);
        row(
            "rename missing tag", [missing](Library &l, auto, auto, auto) { l.renameTag(missing, "Fresh"); },
            0, noTag);
        row(
            "move missing tag", [missing](Library &l, auto, auto, auto) { l.moveTag(missing, {}); }, 0,
            noTag);
        row(
            "move under missing parent",
            [missing](Library &l, auto, auto, const QString &work) { l.moveTag(work, missing); }, 0, noTag);
        // The id exists and the parent exists, so only the check for cycles can refuse this.
        row(
            "move tag under itself",
            [](Library &l, auto, auto, const QString &work) { l.moveTag(work, work); }, 11, insideItself);
        row(
            "colour missing tag",
            [missing](Library &l, auto, auto, auto) { l.setTagColor(missing, "#123456"); }, 0, noTag);
        // A bad colour is refused before the tag is looked at.
        row(
            "bad colour, missing tag",
            [missing](Library &l, auto, auto, auto) { l.setTagColor(missing, "red"); }, 3,
            QStringLiteral("A tag color is #RRGGBB."));
        row(
            "delete missing tag", [missing](Library &l, auto, auto, auto) { l.deleteTag(missing); }, 0,
            noTag);
    }
    void refusals()
    {
        QFETCH(Operation, operation);
        QFETCH(int, code);
        QFETCH(QString, message);
        Org org;
        const QString book = org->createNotebook("Book", {}).id;
        const QString pile = org->createStack("Pile").id;
        const QString work = org->createTag("Work", {}).id;
        org->createTag("Home", {});
        const auto notebooksBefore = org->notebooks();
        const auto stacksBefore = org->stacks();
        const auto tagsBefore = org->tags();
        // The clock moves after the snapshots and before the call, so a write made by the
        // operation would carry a later time than the rows had.
        org.tick();

        const Refusal r = refusal([&] { operation(*org, book, pile, work); });
        QCOMPARE(r.code, code);
        QCOMPARE(r.message, message);
        // A refusal must also leave the lists as they were. All three are compared for each row,
        // whichever kind the operation was aimed at.
        QCOMPARE(org->notebooks(), notebooksBefore);
        QCOMPARE(org->stacks(), stacksBefore);
        QCOMPARE(org->tags(), tagsBefore);
    }

    // Names from elsewhere: control characters and lone surrogates go before any check, so a name
    // is either stored clean or refused in the store's own words.
    void hostileNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected"); // empty: refused as a blank name
        // Built from a QChar because a NUL in a plain string literal would end the text there.
        // Added in front of "Work" it gives five characters.
        const QString nul(QChar(0));
        const QString lone(QChar(0xD800));
        for (const char *kind : {"notebook", "stack", "tag", "saved search"}) {
            QTest::addRow("%s, NUL first", kind) << kind << nul + "Work"
                                                 << "Work";
            QTest::addRow("%s, NUL only", kind) << kind << nul << "";
            // Once the control characters are gone a single space is left, and that is trimmed to
            // nothing. A blank check made before the removal would let this name through.
            QTest::addRow("%s, controls around", kind) << kind << QString("\x01 \x7f") + nul << "";
            // The line break is dropped, not turned into a space: "Work", not "Wo rk".
            QTest::addRow("%s, line break inside", kind) << kind << "Wo\nrk"
                                                         << "Work";
            // A high surrogate in front and a low one behind. With "Work" between them they form
            // no pair, so both go.
            QTest::addRow("%s, lone surrogate", kind) << kind << lone + "Work" + QChar(0xDC00) << "Work";
            // The emoji is two surrogates in UTF-16 that belong together, so removing surrogates
            // one by one without looking at the neighbour would break it.
            QTest::addRow("%s, pair kept", kind)
                << kind << QString::fromUtf8("Work 😀") << QString::fromUtf8("Work 😀");
        }
    }
    void hostileNames()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Org org;
        QString stored;
        QString listed;
        QString blank;
        const Refusal r = refusal([&] {
            if (kind == "notebook") {
                // Set before the call that may throw, so the expected message is known even when
                // nothing gets stored.
                blank = "A notebook needs a name.";
                stored = org->createNotebook(name, {}).name;
                // The default notebook heads the list, so the new one is found at the end.
                listed = org->notebooks().last().name;
            } else if (kind == "stack") {
                blank = "A stack needs a name.";
                stored = org->createStack(name).name;
                listed = org->stacks().first().name;
            } else if (kind == "tag") {
                blank = "A tag name has 1–100 characters and no commas or double quotes.";
                stored = org->createTag(name, {}).name;
                listed = org->tags().first().name;
            } else {
                blank = "A saved search needs a name.";
                stored = org->createSavedSearch(name, "plan").name;
                listed = org->savedSearches().first().name;
            }
        });
        if (expected.isEmpty()) {
            QCOMPARE(r.code, 3);
            QCOMPARE(r.message, blank);
        } else {
            // Comparing the message and not the code shows the store's own words in the test
            // output if the name is refused after all.
            QCOMPARE(r.message, QString());
            QCOMPARE(stored, expected);
            QCOMPARE(listed, expected);
        }
    }

    void namesAreTrimmedAndListsSorted()
    {
        Org org;
        const Notebook b = org->createNotebook("  beta\t", {});
        QCOMPARE(b.name, QStringLiteral("beta"));
        QVERIFY(!b.isDefault);
        // Exact equality works because the clock has not moved since the call.
        QCOMPARE(b.createdAt, org->now());
        QCOMPARE(b.updatedAt, b.createdAt);
        org->createNotebook("Alpha", {});
        org->createNotebook("alpha", {}); // names of notebooks need not be unique
        org->createNotebook("Zed", {});

        const QList<Notebook> books = org->notebooks();
        QVERIFY(books.first().isDefault);
        QCOMPARE(books.first().id, org->defaultNotebookId());
        QStringList names;
        // Starts at 1 to skip the default notebook, which comes first whatever its name.
        for (qsizetype i = 1; i < books.size(); ++i) {
            QVERIFY(!books[i].isDefault);
            names << books[i].name;
        }
        // With case ignored, both spellings of alpha come first, then beta, then Zed. A plain byte
        // order would put Zed ahead of alpha and beta. Which alpha leads depends on the ids, so
        // that pair is compared as a set.
        QCOMPARE(names.mid(2), (QStringList{"beta", "Zed"}));
        QCOMPARE(QSet<QString>(names.begin(), names.begin() + 2), (QSet<QString>{"Alpha", "alpha"}));
        QVERIFY(books[1].id < books[2].id); // equal under NOCASE: then by id

        org->createStack(" pile b ");
        org->createStack("Pile A");
        QStringList stackNames;
        for (const Stack &s : org->stacks())
            stackNames << s.name;
        QCOMPARE(stackNames, (QStringList{"Pile A", "pile b"}));

        const Tag top = org->createTag("  zebra  ", {});
        QCOMPARE(top.name, QStringLiteral("zebra"));
        org->createTag("Apple", top.id);
        const QList<Tag> tags = org->tags();
        QCOMPARE(tags.size(), 2);
        // The list is flat and sorted by name, not by nesting: the child "Apple" comes before its
        // parent "zebra".
        QCOMPARE(tags[0].name, QStringLiteral("Apple"));
        QCOMPARE(tags[0].parentId, top.id);
        QVERIFY(tags[1].parentId.isEmpty());
        QVERIFY(tags[1].color.isEmpty());
        QCOMPARE(tags[1], top);
    }

    void renameKeepsCreationTime()
    {
        Org org;
        const Notebook book = org->createNotebook("Old", {});
        const Stack pile = org->createStack("Old pile");
        // Without this tick the creation time and the time of the rename would be equal, and the
        // checks below could not tell them apart.
        org.tick();
        const Notebook renamed = org->renameNotebook(book.id, "  New ");
        QCOMPARE(renamed.name, QStringLiteral("New"));
        QCOMPARE(renamed.createdAt, book.createdAt);
        QCOMPARE(renamed.updatedAt, org->now());
        QVERIFY(renamed.updatedAt != book.updatedAt);
        const Stack renamedPile = org->renameStack(pile.id, "New pile");
        QCOMPARE(renamedPile.name, QStringLiteral("New pile"));
        QCOMPARE(renamedPile.createdAt, pile.createdAt);
        QCOMPARE(renamedPile.updatedAt, org->now());
        // The value a rename returns has to equal what a fresh listing reads back.
        QCOMPARE(org->stacks(), QList<Stack>{renamedPile});
    }

    void notebooksInStacks()
    {
        Org org;
        const Stack pile = org->createStack("Pile");
        // A stack id is stored as given when a notebook is created, even one no stack has.
        const QString ghost = velm::ids::newId();
        QCOMPARE(org->createNotebook("Ghostly", ghost).stackId, ghost);

        const Notebook book = org->createNotebook("Book", {});
        QVERIFY(book.stackId.isEmpty());
        org.tick();
        const Notebook stacked = org->setNotebookStack(book.id, pile.id);
        QCOMPARE(stacked.stackId, pile.id);
        QCOMPARE(stacked.updatedAt, org->now());
        // An empty stack id takes the notebook out of its stack. The next line puts it back, so
        // that deleting the stack has a notebook to release.
        QCOMPARE(org->setNotebookStack(book.id, {}).stackId, QString());
        org->setNotebookStack(book.id, pile.id);

        org->addShortcut(ShortcutKind::stack, pile.id);
        // Moves on from the time of the last setNotebookStack, so the updatedAt found below can
        // only come from deleteStack.
        org.tick();
        org->deleteStack(pile.id);
        QVERIFY(org->stacks().isEmpty());
        QVERIFY(org->shortcuts().isEmpty());
        // Without this flag the loop would pass with nothing checked if the notebook had been
        // deleted along with its stack.
        bool found = false;
        for (const Notebook &n : org->notebooks()) {
            if (n.id == book.id) {
                found = true;
                QVERIFY(n.stackId.isEmpty());
                QCOMPARE(n.updatedAt, org->now());
            }
        }
        QVERIFY(found);
    }

    void defaultNotebookIsProtected()
    {
        Org org;
        const QString defaultId = org->defaultNotebookId();
        // The default notebook holds no notes here, so the count of 0 fits and the refusal comes
        // from its being the default.
        const Refusal r = refusal([&] { org->deleteNotebook(defaultId, 0); });
        QCOMPARE(r.code, 5);
        QCOMPARE(r.message, QStringLiteral("The default notebook stays."));
        QCOMPARE(org->notebooks().first().id, defaultId);
        QVERIFY(org->notebooks().first().isDefault);
        // Renaming it is fine; it stays the default.
        QCOMPARE(org->renameNotebook(defaultId, "Inbox").isDefault, true);
    }

    void deleteNotebookSendsNotesToTheTrash()
    {
        Org org;
        const Notebook book = org->createNotebook("Doomed", {});
        const QString first = org.note("First", book.id);
        const QString trashed = org.note("Old", book.id, {}, true);
        const QString second = org.note("Second", book.id);
        const QString elsewhere = org.note("Elsewhere", {});
        // An open task on the first note, to see that it follows the note into the Trash.
        org.fixture.task(first, "Call Ann", false);
        org->addShortcut(ShortcutKind::notebook, book.id);
        org->addShortcut(ShortcutKind::note, first);
        const auto trashedBefore = org.noteRow(trashed);
        const auto elsewhereBefore = org.noteRow(elsewhere);
        // The trashed note is left out: three notes are in the notebook, two of them count.
        QCOMPARE(org->notebookNoteCount(book.id), 2);
        org.tick();

        // The second argument is the count the caller last saw, which must still hold. The result
        // is the number of notes sent to the Trash, so the one already there is in neither.
        QCOMPARE(org->deleteNotebook(book.id, 2), 2);

        const QString defaultId = org->defaultNotebookId();
        for (const QString &id : {first, second}) {
            const auto row = org.noteRow(id);
            QCOMPARE(row[0].toString(), defaultId);
            QCOMPARE(row[1].toString(), org->now());
            // A new note is at revision 1. Going to the Trash makes it 2 and the move to the
            // default notebook 3. The note that was in the Trash already only moves, so below it
            // gains one.
            QCOMPARE(row[2].toInt(), 3); // trashed, then moved
        }
        const auto oldRow = org.noteRow(trashed);
        QCOMPARE(oldRow[0].toString(), defaultId);
        QCOMPARE(oldRow[1], trashedBefore[1]); // keeps the time it went to the Trash
        QCOMPARE(oldRow[2].toInt(), trashedBefore[2].toInt() + 1);
        // A note in another notebook keeps its whole row, revision and time included.
        QCOMPARE(org.noteRow(elsewhere), elsewhereBefore);

        // The notes' tasks went to the Trash with them.
        QCOMPARE(org.count("SELECT count(*) FROM tasks WHERE note_id = ? AND deleted_at IS NULL", {first}),
                 0);
        QVERIFY(!org->rowExists("notebooks", book.id));
        // The note's own shortcut stays (hidden while the note is in the Trash); the notebook's goes.
        QCOMPARE(org.count("SELECT count(*) FROM shortcuts WHERE entity_type = 'notebook'"), 0);
        QCOMPARE(
            org.count("SELECT count(*) FROM shortcuts WHERE entity_type = 'note' AND entity_id = ?", {first}),
            1);
        // The default notebook now has four notes, but three are in the Trash. Only "Elsewhere"
        // counts.
        QCOMPARE(org->notebookNoteCount(defaultId), 1);
    }

    void deleteNotebookRefusesAStaleCount_data()
    {
        // The notebook built below has two notes outside the Trash and one in it, so 2 is the only
        // count that would be accepted.
        QTest::addColumn<int>("expected");
        QTest::newRow("a note was added since") << 1;
        QTest::newRow("a note was trashed since") << 3;
        QTest::newRow("counted trashed notes too") << 0;
    }
    void deleteNotebookRefusesAStaleCount()
    {
        QFETCH(int, expected);
        Org org;
        const Notebook book = org->createNotebook("Busy", {});
        const QString a = org.note("A", book.id);
        const QString b = org.note("B", book.id);
        const QString t = org.note("T", book.id, {}, true);
        // Whole rows are kept, so a note that was trashed or moved before the refusal and not put
        // back would show up.
        const auto rows = QList{org.noteRow(a), org.noteRow(b), org.noteRow(t)};
        org.tick();

        const Refusal r = refusal([&] { org->deleteNotebook(book.id, expected); });
        QCOMPARE(r.code, 7);
        QCOMPARE(r.message, QStringLiteral("The notebook's notes changed meanwhile."));
        QVERIFY(org->rowExists("notebooks", book.id));
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE((QList{org.noteRow(a), org.noteRow(b), org.noteRow(t)}), rows);
    }

    void tagNameLength_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        // One code point, but two UTF-16 units in a QString. The limit counts code points: 100 of
        // these pass with a size() of 200.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        QTest::newRow("100 letters") << QString(100, u'x') << true;
        QTest::newRow("101 letters") << QString(101, u'x') << false;
        QTest::newRow("100 emoji (200 UTF-16 units)") << emoji.repeated(100) << true;
        QTest::newRow("101 emoji") << emoji.repeated(101) << false;
        // 104 characters as typed and 100 after trimming, so the length is taken from the trimmed
        // name.
        QTest::newRow("spaces do not count")
            << QStringLiteral("  ") + QString(100, u'y') + QStringLiteral("  ") << true;
        QTest::newRow("one letter") << QStringLiteral("a") << true;
    }
    void tagNameLength()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        // The free function and createTag are tried with the same name, since both have to draw
        // the line at the same place. A QCOMPARE that fails inside the lambda leaves only the
        // lambda; the failure is recorded and the test goes on.
        const Refusal r = refusal([&] { QCOMPARE(checkTagName(name), name.trimmed()); });
        QCOMPARE(r.code, accepted ? -1 : 3);
        Org org;
        const Refusal created = refusal([&] { QCOMPARE(org->createTag(name, {}).name, name.trimmed()); });
        QCOMPARE(created.code, accepted ? -1 : 3);
        QCOMPARE(org->tags().size(), accepted ? 1 : 0);
    }

    void tagNameKeys_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // True when both names give one key, and so can't belong to two tags.
        QTest::addColumn<bool>("same");
        QTest::newRow("case") << "Work"
                              << "WORK" << true;
        QTest::newRow("fullwidth") << "Work" << QStringLiteral("Ｗｏｒｋ") << true;
        QTest::newRow("spaces around") << " work\t"
                                       << "work" << true;
        // The ligature is a single character that the key spells out as f and i.
        QTest::newRow("ligature") << QStringLiteral("ﬁle") << "FILE" << true;
        QTest::newRow("composed and decomposed")
            << QStringLiteral("Caf\u00e9") << QStringLiteral("cafe\u0301") << true;
        // Full lower-case mapping: the dotted capital I becomes i with a combining dot.
        QTest::newRow("dotted capital I")
            << QStringLiteral("\u0130stanbul") << QStringLiteral("i\u0307stanbul") << true;
        // Only outer spaces are dropped from the key; those between words stay.
        QTest::newRow("inner space matters") << "to do"
                                             << "todo" << false;
        QTest::newRow("accent matters") << QStringLiteral("caf\u00e9") << "cafe" << false;
    }
    void tagNameKeys()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, same);
        // The names go in untrimmed, so tagNameKey has to trim by itself.
        QCOMPARE(tagNameKey(a) == tagNameKey(b), same);
        Org org;
        const Tag first = org->createTag(a, {});
        const Tag found = org->tagNamed(b);
        QCOMPARE(found.id == first.id, same);
        QCOMPARE(found.name, same ? a.trimmed() : b.trimmed());
        QCOMPARE(org->tags().size(), same ? 1 : 2);
        // Ties the stored column to the function. If tagNameKey changes, keys written under the
        // old rule no longer match the new ones.
        QCOMPARE(queryValue(org->database(), "SELECT name_key FROM tags WHERE id = ?", {first.id}).toString(),
                 tagNameKey(a));
    }

    void tagNamedReturnsTheStoredTag()
    {
        Org org;
        const Tag work = org->createTag(" Work ", {});
        QCOMPARE(work.name, QStringLiteral("Work"));
        const Tag child = org->createTag("Child", work.id);
        org->setTagColor(child.id, "#00ff00");
        QCOMPARE(org->tagNamed("WORK"), work);
        // "Child" sorts before "Work", so it is the first tag. Comparing the whole value covers
        // its parent and its colour as well.
        QCOMPARE(org->tagNamed("child"), org->tags().first());
        QCOMPARE(org->tagNamed("child").parentId, work.id);
        const Tag fresh = org->tagNamed(" Fresh ");
        QCOMPARE(fresh.name, QStringLiteral("Fresh"));
        QVERIFY(fresh.parentId.isEmpty());
        // Work, Child and Fresh. The lookups that found a tag added none.
        QCOMPARE(org->tags().size(), 3);
    }

    void renameTagMayChangeItsOwnCase()
    {
        Org org;
        const Tag work = org->createTag("Work", {});
        const QString noteId = org.note("Tagged", {}, {work.id});
        const auto before = org.noteRow(noteId);
        QVERIFY(org.searchTags(noteId).contains("Work"));

        // "WORK" has the same key as the tag's present name, so the check for a taken name has to
        // leave out the tag being renamed.
        const Tag renamed = org->renameTag(work.id, "WORK");
        QCOMPARE(renamed.name, QStringLiteral("WORK"));
        QCOMPARE(renamed.id, work.id);
        const Tag moved = org->renameTag(work.id, "Job");
        QCOMPARE(moved.name, QStringLiteral("Job"));
        // An exact comparison: the index has the new name and nothing left of the old one.
        QCOMPARE(org.searchTags(noteId), QStringLiteral("Job"));
        QCOMPARE(org.noteRow(noteId), before); // the note's own row is not touched
        QCOMPARE(org->tagNamed("job").id, work.id);
        QCOMPARE(org->createTag("Work", {}).name, QStringLiteral("Work")); // the old key is free again
    }

    void tagNesting_data()
    {
        QTest::addColumn<int>("parentDepth");
        QTest::addColumn<bool>("accepted");
        // A new tag sits one level below its parent: under depth 15 it lands on 16, the deepest
        // allowed, and under 16 it would be on 17.
        QTest::newRow("under depth 15") << 15 << true;
        QTest::newRow("under depth 16") << 16 << false;
        QTest::newRow("at the top") << 0 << true;
    }
    void tagNesting()
    {
        QFETCH(int, parentDepth);
        QFETCH(bool, accepted);
        Org org;
        const QStringList levels = org.chain("L", parentDepth);
        // For depth 0 the chain is empty and so is the parent id, which stands for the top level
        // and has a depth of 0.
        const QString parent = levels.isEmpty() ? QString() : levels.last();
        QCOMPARE(tagDepth(*org, parent), parentDepth);
        const Refusal r = refusal([&] {
            const Tag t = org->createTag("New", parent);
            QCOMPARE(tagDepth(*org, t.id), parentDepth + 1);
        });
        QCOMPARE(r.code, accepted ? -1 : 11);
        if (!accepted)
            QCOMPARE(r.message, tooDeep);
    }

    void tagDepthStopsOnBrokenData()
    {
        Org org;
        // An id without a row still counts as one level, since there is no parent to follow from
        // it.
        QCOMPARE(tagDepth(*org, velm::ids::newId()), 1);
        const QStringList loop = org.chain("C", 3);
        // Written straight to the table, because moveTag would refuse it. C1 now has C3 as its
        // parent, so the walk goes C1, C3, C2 and ends when it meets C1 again: three tags, each
        // counted once.
        execute(org->database(), "UPDATE tags SET parent_id = ? WHERE id = ?", {loop.last(), loop.first()});
        QCOMPARE(tagDepth(*org, loop.first()), 3);
        // A chain deeper than the limit, written behind the store's back, ends the walk at 17.
        const QStringList deep = org.chain("D", 16);
        QString parent = deep.last();
        // Four more below the sixteenth make a chain of 20. The walk gives up at 17, one past the
        // limit, which is enough to know the chain is too deep.
        for (int i = 0; i < 4; ++i) {
            const QString id = velm::ids::newId();
            // createTag would refuse a seventeenth level, so the rows are inserted directly. The
            // id serves as name and key too, which keeps both unique.
            execute(org->database(),
                    "INSERT INTO tags (id, name, name_key, parent_id, created_at, updated_at) VALUES (?, ?, "
                    "?, ?, '', '')",
                    {id, id, id, parent});
            parent = id;
        }
        QCOMPARE(tagDepth(*org, parent), 17);
    }

    void moveTagChecksHeightAndCycles_data()
    {
        QTest::addColumn<int>("parentDepth");
        QTest::addColumn<QString>("target"); // "chain", "self", "child", "grandchild", "top"
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        // The moved tag brings two levels below it. Under depth 13 its deepest tag lands on 16 and
        // is allowed; under depth 14 it would be on 17. Checking only the moved tag's own new
        // depth, 15, would miss that.
        QTest::newRow("height 3 under depth 13") << 13 << "chain" << -1 << QString();
        QTest::newRow("height 3 under depth 14") << 14 << "chain" << 11 << tooDeep;
        QTest::newRow("under itself") << 0 << "self" << 11 << insideItself;
        QTest::newRow("under its child") << 0 << "child" << 11 << insideItself;
        QTest::newRow("under its grandchild") << 0 << "grandchild" << 11 << insideItself;
        QTest::newRow("to the top") << 0 << "top" << -1 << QString();
    }
    void moveTagChecksHeightAndCycles()
    {
        QFETCH(int, parentDepth);
        QFETCH(QString, target);
        QFETCH(int, code);
        QFETCH(QString, message);
        Org org;
        const QStringList other = org.chain("P", parentDepth);
        // Holds the subtree one level down, so that the move to the top really changes the parent.
        const QString holder = org->createTag("Holder", {}).id;
        const QStringList moved = org.chain("M", 3, holder); // a subtree of height 3
        // value() gives an empty string for an index out of range. That matters when parentDepth
        // is 0 and the index is -1, since this table is built for every row.
        QHash<QString, QString> targets{{"chain", other.value(parentDepth - 1)},
                                        {"self", moved[0]},
                                        {"child", moved[1]},
                                        {"grandchild", moved[2]},
                                        {"top", QString()}};
        const auto before = org->tags();
        org.tick();

        const Refusal r = refusal([&] {
            const Tag t = org->moveTag(moved[0], targets.value(target));
            QCOMPARE(t.parentId, targets.value(target));
        });
        QCOMPARE(r.code, code);
        QCOMPARE(r.message, message);
        if (code >= 0) {
            QCOMPARE(org->tags(), before);
            return;
        }
        // The deepest tag ends three levels below the new parent: 13 + 3 = 16 in the first row, 0
        // + 3 = 3 at the top.
        QCOMPARE(tagDepth(*org, moved[2]), tagDepth(*org, targets.value(target)) + 3);
        // Only the moved tag's own row changes.
        QCOMPARE(org.count("SELECT count(*) FROM tags WHERE updated_at = ?", {org->now()}), 1);
    }

    void moveTagRefusesAStoredCycleAbove()
    {
        Org org;
        const QStringList loop = org.chain("C", 2);
        // C1 and C2 are now each other's parent, so walking up from either never reaches the top.
        execute(org->database(), "UPDATE tags SET parent_id = ? WHERE id = ?", {loop.last(), loop.first()});
        const QString loose = org->createTag("Loose", {}).id;
        // "Loose" is not part of the loop and the loop is only two tags long, so neither its own
        // id nor the depth limit stops the move. The cycle above the new parent does.
        const Refusal r = refusal([&] { org->moveTag(loose, loop.first()); });
        QCOMPARE(r.code, 11);
        QCOMPARE(r.message, insideItself);
    }

    void tagColors_data()
    {
        QTest::addColumn<QString>("input");
        // Empty when the input is refused. For a good one it is always a hash and six upper-case
        // digits.
        QTest::addColumn<QString>("normalized");
        QTest::newRow("three digits") << "abc"
                                      << "#AABBCC";
        // Each of three digits is doubled: a, 1, f become AA, 11, FF.
        QTest::newRow("three digits with hash") << "#a1f"
                                                << "#AA11FF";
        QTest::newRow("six lower") << "#a1b2c3"
                                   << "#A1B2C3";
        QTest::newRow("spaces around") << "  0f0f0F "
                                       << "#0F0F0F";
        QTest::newRow("four digits") << "#abcd"
                                     << "";
        QTest::newRow("a name") << "red"
                                << "";
        QTest::newRow("two hashes") << "##abc"
                                    << "";
        // A hash without digits is an error, unlike a blank input, which setTagColor takes as no
        // colour.
        QTest::newRow("hash only") << "#"
                                   << "";
        QTest::newRow("seven digits") << "1234567"
                                      << "";
        QTest::newRow("inner space") << "ab c"
                                     << "";
        // These count as digits in Unicode, so a check with QChar::isDigit would accept them. Only
        // the ASCII ones are allowed.
        QTest::newRow("fullwidth digits") << QStringLiteral("１２３") << "";
    }
    void tagColors()
    {
        QFETCH(QString, input);
        QFETCH(QString, normalized);
        QCOMPARE(normalizeTagColor(input), normalized);
        Org org;
        const QString id = org->createTag("Tinted", {}).id;
        const Refusal r = refusal([&] { QCOMPARE(org->setTagColor(id, input).color, normalized); });
        QCOMPARE(r.code, normalized.isEmpty() ? 3 : -1);
        // Holds for both outcomes: after a refusal the new tag still has no colour, and normalized
        // is empty too.
        QCOMPARE(org->tags().first().color, normalized);
    }

    void sameColourWritesNothing()
    {
        Org org;
        const QString id = org->createTag("Tinted", {}).id;
        // Reads the column itself, so the test sees whether the row was written and not just which
        // colour came back.
        const auto updatedAt = [&] {
            return queryValue(org->database(), "SELECT updated_at FROM tags WHERE id = ?", {id}).toString();
        };
        org.tick();
        QCOMPARE(org->setTagColor(id, " ").color, QString()); // no colour to no colour
        QVERIFY(updatedAt() != org->now());
        org->setTagColor(id, "#ABCDEF");
        QCOMPARE(updatedAt(), org->now());
        const QString coloured = org->now();
        org.tick();
        // The input is normalized before it is compared with the stored colour, so "abcdef" equals
        // "#ABCDEF" and the row keeps the earlier time.
        QCOMPARE(org->setTagColor(id, "abcdef").color, QStringLiteral("#ABCDEF"));
        QCOMPARE(updatedAt(), coloured);
        // Clearing a colour that was set is a change, so this one is written.
        QCOMPARE(org->setTagColor(id, "").color, QString());
        QCOMPARE(updatedAt(), org->now());
        QVERIFY(org->tags().first().color.isEmpty());
    }

    void deleteMiddleTag()
    {
        Org org;
        const Tag top = org->createTag("Top", {});
        const Tag middle = org->createTag("Middle", top.id);
        const Tag child = org->createTag("Child", middle.id);
        const Tag grandchild = org->createTag("Grandchild", child.id);
        // One note has the middle tag and the top one, the other just the top one. Only the first
        // should be changed by the delete.
        const QString tagged = org.note("Tagged", {}, {middle.id, top.id});
        const QString untouched = org.note("Untouched", {}, {top.id});
        org->addShortcut(ShortcutKind::tag, middle.id);
        const auto taggedBefore = org.noteRow(tagged);
        const auto untouchedBefore = org.noteRow(untouched);
        QVERIFY(org.searchTags(tagged).contains("Middle"));
        org.tick();

        org->deleteTag(middle.id);

        QVERIFY(!org->rowExists("tags", middle.id));
        QHash<QString, QString> parents;
        for (const Tag &t : org->tags())
            parents.insert(t.id, t.parentId);
        // The child moves up to the deleted tag's parent. The grandchild keeps its own, so only
        // direct children are given a new one.
        QCOMPARE(parents.value(child.id), top.id);
        QCOMPARE(parents.value(grandchild.id), child.id);
        const auto row = org.noteRow(tagged);
        // Losing a tag raises the note's revision, but does not count as an edit in updated_at.
        QCOMPARE(row[2].toInt(), taggedBefore[2].toInt() + 1);
        QCOMPARE(row[3], taggedBefore[3]); // updated_at stays
        QCOMPARE(org.searchTags(tagged), QStringLiteral("Top"));
        QCOMPARE(org.noteRow(untouched), untouchedBefore);
        // The link to the deleted tag is gone and the one to "Top" remains.
        QCOMPARE(org.count("SELECT count(*) FROM note_tags WHERE note_id = ?", {tagged}), 1);
        QVERIFY(org->shortcuts().isEmpty());
    }

    void deleteTopTagLiftsChildrenToTheTop()
    {
        Org org;
        const Tag top = org->createTag("Top", {});
        const Tag child = org->createTag("Child", top.id);
        org->deleteTag(top.id);
        // The fields are id, name, parent and colour. The deleted tag had no parent, so the child
        // has none now.
        const QList<Tag> expected{Tag{child.id, "Child", QString(), QString()}};
        QCOMPARE(org->tags(), expected);
    }

    void failedStepLeavesNothing()
    {
        // A refusal inside a caller's transaction undoes exactly the operation's own writes.
        Org org;
        const Tag work = org->createTag("Work", {});
        // The refusal is caught inside the outer transaction, so that one carries on and commits.
        // "Kept" has to survive while the rename leaves no trace.
        org->transaction([&] {
            org->createTag("Kept", {});
            // "kept" has the key of the tag created just above, so the check must see rows this
            // transaction has not committed yet.
            const Refusal r = refusal([&] { org->renameTag(work.id, "kept"); });
            QCOMPARE(r.code, 4);
        });
        QCOMPARE(org->tags().size(), 2);
        // tagNamed returns the stored spelling "Work". Had the rename gone through, no tag would
        // have this key, and a new one called "work" would come back.
        QCOMPARE(org->tagNamed("work").name, QStringLiteral("Work"));
    }
};

// The class is declared with Q_OBJECT in a source file, so the .moc include below has to stay for
// its meta-object code to be compiled in.
VELM_TEST_GUILESS_MAIN(TestNotebooks)

#include "tst_notebooks.moc"

} // namespace tst_notebooks
