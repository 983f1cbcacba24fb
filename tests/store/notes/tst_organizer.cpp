/*
 * Exercises a Library's shortcuts, saved searches, metadata, sidebar counts and task lookups on a
 * database made by NoteFixture. The fixture inserts the records, the test calls the Library, and
 * the result is compared with literal values or with a plain SQL query over the same database.
 * States such as a tag cycle or a notebook whose stack is deleted are written straight through
 * lib.database(). Expected failures go through failureOf, which hands back the code and message to
 * compare.
 */
#include "notefixture.h"
#include "store/notes/organizer.h"
#include "store/core/statements.h"
#include "storefailure.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_organizer {

using namespace velm::store;
using velm::testing::failureOf;
using velm::testing::FixtureNote;
using velm::testing::NoteFixture;

namespace {

// Gives each shortcut as target@position in the order the library returns them, so one list
// comparison checks targets, order and stored positions together.
QStringList shortcutTargets(const Library &library)
{
    QStringList out;
    for (const Shortcut &s : library.shortcuts())
        out << s.entityId + QLatin1Char('@') + QString::number(s.position);
    return out;
}

} // namespace

class TestOrganizer : public QObject {
    Q_OBJECT
private slots:
    void kindNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("note") << 0 << "note";
        QTest::newRow("notebook") << 1 << "notebook";
        QTest::newRow("stack") << 2 << "stack";
        QTest::newRow("tag") << 3 << "tag";
        QTest::newRow("saved search") << 4 << "saved_search";
    }
    void kindNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        // Names and kinds must convert both ways. The reverse lookup is case-sensitive, so
        // NOTEBOOK finds nothing, and a number outside the rows, here 7, gives an empty name.
        QCOMPARE(shortcutKindName(ShortcutKind(kind)), name);
        QCOMPARE(shortcutKindFromName(name), std::optional(ShortcutKind(kind)));
        QVERIFY(!shortcutKindFromName(name.toUpper()));
        QVERIFY(shortcutKindName(ShortcutKind(7)).isEmpty());
    }

    void shortcutPositionsAndDuplicates()
    {
        NoteFixture f;
        Library &lib = f.library();
        const QString a = f.notebook("A"), b = f.notebook("B"), c = f.notebook("C"), d = f.notebook("D");
        const Shortcut first = lib.addShortcut(ShortcutKind::notebook, a);
        QCOMPARE(first.position, 0);
        QCOMPARE(lib.addShortcut(ShortcutKind::notebook, a), first); // one shortcut per target
        // B and C take positions 1 and 2. Removing B leaves 0 and 2, and D then gets 3: one past
        // the highest position in use, not the count of 2 and not the freed 1.
        lib.addShortcut(ShortcutKind::notebook, b);
        lib.addShortcut(ShortcutKind::notebook, c);
        lib.removeShortcut(ShortcutKind::notebook, b);
        QCOMPARE(lib.addShortcut(ShortcutKind::notebook, d).position, 3); // a removal leaves a gap
        QCOMPARE(shortcutTargets(lib), (QStringList{a + "@0", c + "@2", d + "@3"}));

        // a is a notebook's id, so under the tag kind it names nothing. The kind takes part in
        // finding the target, not the id alone.
        const auto failure = failureOf([&] { lib.addShortcut(ShortcutKind::tag, a); });
        QCOMPARE(failure.code, 0);
        QCOMPARE(failure.message, QStringLiteral("Nothing to make a shortcut to."));
    }

    void moveShortcut_data()
    {
        QTest::addColumn<int>("moved");
        QTest::addColumn<int>("before"); // -1: to the end
        // Each digit is an original index (0 for A, 1 for B, 2 for C) and its place in the string
        // is the new position, so 201 reads C, A, B.
        QTest::addColumn<QString>("order");
        QTest::newRow("third before first") << 2 << 0 << "201";
        QTest::newRow("first to the end") << 0 << -1 << "120";
        // Index 9 becomes an id that no shortcut has. The move is still carried out, with B going
        // behind C, which gives A, C, B.
        QTest::newRow("unknown target goes last") << 1 << 9 << "021";
    }
    void moveShortcut()
    {
        QFETCH(int, moved);
        QFETCH(int, before);
        QFETCH(QString, order);
        NoteFixture f;
        Library &lib = f.library();
        QStringList targets, shortcutIds;
        for (const char *name : {"A", "B", "C"}) {
            targets << f.notebook(name);
            shortcutIds << lib.addShortcut(ShortcutKind::notebook, targets.back()).id;
        }
        lib.removeShortcut(ShortcutKind::notebook, QString()); // no such shortcut: nothing happens
        const QString beforeId = before < 0   ? QString()
                                 : before < 3 ? shortcutIds[before]
                                              : QStringLiteral("nope");
        lib.moveShortcut(shortcutIds[moved], beforeId);
        // Positions must run from 0 without gaps after a move. For 201 the list is C@0, A@1, B@2.
        QStringList expected;
        for (int i = 0; i < order.size(); ++i)
            expected << targets[order[i].digitValue()] + "@" + QString::number(i);
        QCOMPARE(shortcutTargets(lib), expected);
    }

    // An unknown shortcut to move is an error, unlike an unknown one to move before. The list
    // taken beforehand shows that the failed call left order and positions alone.
    void moveUnknownShortcutChangesNothing()
    {
        NoteFixture f;
        Library &lib = f.library();
        lib.addShortcut(ShortcutKind::notebook, f.notebook("A"));
        const QStringList before = shortcutTargets(lib);
        const auto failure = failureOf([&] { lib.moveShortcut("missing", {}); });
        QCOMPARE(failure.code, 0);
        QCOMPARE(failure.message, QStringLiteral("No such shortcut."));
        QCOMPARE(shortcutTargets(lib), before);
    }

    void trashedNoteShortcutHiddenUntilRestored()
    {
        NoteFixture f;
        Library &lib = f.library();
        FixtureNote n;
        n.title = "Gone";
        n.deletedAt = "2024-02-01T00:00:00.000Z";
        const QString id = f.note(n);
        lib.addShortcut(ShortcutKind::note, id); // a note in the Trash still counts as a target
        QVERIFY(lib.shortcuts().isEmpty());
        // Clearing deleted_at by SQL brings the shortcut back without a second addShortcut, so it
        // must have stayed stored while it was hidden.
        execute(lib.database(), "UPDATE notes SET deleted_at = NULL WHERE id = ?", {id});
        QCOMPARE(lib.shortcuts().size(), 1);
    }

    void savedSearches()
    {
        NoteFixture f;
        Library &lib = f.library();
        // A name of spaces alone counts as no name. Code 3 stands for the refused name, where code
        // 0 further down stands for a record that isn't there.
        const auto blank = failureOf([&] { lib.createSavedSearch("   ", "x"); });
        QCOMPARE(blank.code, 3);
        QCOMPARE(blank.message, QStringLiteral("A saved search needs a name."));
        const SavedSearch b = lib.createSavedSearch("  beta ", "  tag:work  ");
        QCOMPARE(b.name, QStringLiteral("beta"));
        QCOMPARE(b.query, QStringLiteral("  tag:work  ")); // kept as typed
        const SavedSearch a = lib.createSavedSearch("Alpha", "one");
        QCOMPARE(lib.savedSearches(), (QList<SavedSearch>{a, b}));

        // An argument left as nullopt keeps its field, and a value replaces it. A blank name is
        // refused here as on creation, whereas an empty query is accepted.
        QCOMPARE(failureOf([&] { lib.updateSavedSearch(a.id, QString(" "), std::nullopt); }).code, 3);
        const SavedSearch touched = lib.updateSavedSearch(a.id, std::nullopt, std::nullopt);
        QCOMPARE(touched.name, a.name);
        QCOMPARE(touched.query, a.query);
        const SavedSearch renamed = lib.updateSavedSearch(a.id, QString("Gamma"), QString(""));
        QCOMPARE(renamed.name, QStringLiteral("Gamma"));
        QCOMPARE(renamed.query, QString());
        const auto missing = failureOf([&] { lib.updateSavedSearch("missing", QString("x"), std::nullopt); });
        QCOMPARE(missing.code, 0);
        QCOMPARE(missing.message, QStringLiteral("No such saved search."));

        // Deleting the search also takes its shortcut out of the list, and deleting the same id
        // again fails.
        lib.addShortcut(ShortcutKind::savedSearch, b.id);
        lib.deleteSavedSearch(b.id);
        QVERIFY(lib.shortcuts().isEmpty());
        QCOMPARE(failureOf([&] { lib.deleteSavedSearch(b.id); }).code, 0);
    }

    void metadata()
    {
        NoteFixture f;
        Library &lib = f.library();
        // A null string means that the key isn't stored, while an empty non-null string is a
        // stored empty value. isNull() tells them apart, where QString's == would treat both as
        // equal. Writing a null string removes the key again.
        QVERIFY(lib.meta("k").isNull());
        lib.setMeta("k", "");
        QVERIFY(!lib.meta("k").isNull());
        QVERIFY(lib.meta("k").isEmpty());
        lib.setMeta("k", "v");
        QCOMPARE(lib.meta("k"), QStringLiteral("v"));
        lib.setMeta("k", QString());
        QVERIFY(lib.meta("k").isNull());

        // The extra keys probe the edges of the prefix. '0' is the character right after '/', so
        // remote0 lies just above the range, remotf lies further up and remot falls below it. The
        // two matching pairs go in as b, a and must come back sorted by key.
        lib.setMetas(
            {{"remote/b", "2"}, {"remote/a", "1"}, {"remote0", "x"}, {"remotf", "y"}, {"remot", "z"}});
        QCOMPARE(lib.metaRange("remote/"),
                 (QList<std::pair<QString, QString>>{{"remote/a", "1"}, {"remote/b", "2"}}));
        // An empty prefix gives nothing, not all the keys, although several are stored by now.
        QVERIFY(lib.metaRange("").isEmpty());
    }

    void setMetasIsAllOrNothing()
    {
        NoteFixture f;
        Library &lib = f.library();
        // A trigger that refuses one key makes the second pair fail after the first was written.
        execute(lib.database(), "CREATE TEMP TRIGGER refuse BEFORE INSERT ON app_meta WHEN NEW.key = 'bad' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        // The refused insert surfaces as code 12. A null value for good, and not 1, then shows
        // that the first pair was rolled back with the second.
        QCOMPARE(failureOf([&] { lib.setMetas({{"good", "1"}, {"bad", "2"}}); }).code, 12);
        QVERIFY(lib.meta("good").isNull());
    }

    void sidebarCounts()
    {
        NoteFixture f;
        Library &lib = f.library();
        const QString stack = f.stack("S");
        const QString inStack = f.notebook("In stack", stack), loose = f.notebook("Loose"),
                      empty = f.notebook("Empty");
        const QString work = f.tag("Work"), meetings = f.tag("Meetings", work), other = f.tag("Other");
        auto add = [&](const QString &notebook, QStringList tags, bool trashed) {
            FixtureNote n;
            n.title = QString::number(qHash(notebook + tags.join(',')) ^ quintptr(&n));
            n.notebookId = notebook;
            n.tagIds = tags;
            if (trashed)
                n.deletedAt = "2024-02-01T00:00:00.000Z";
            f.note(n);
        };
        add(inStack, {work, meetings}, false); // counts once for Work
        add(inStack, {meetings}, false);
        add(loose, {}, false);
        add(loose, {other}, true); // only in the Trash count
        const SidebarCounts counts = lib.sidebarCounts();
        QCOMPARE(counts.live, 3);
        QCOMPARE(counts.trash, 1);
        QCOMPARE(counts.untagged, 1);
        QCOMPARE(counts.byNotebook.value(inStack), 2);
        QCOMPARE(counts.byNotebook.value(loose), 1);
        // Notebooks and tags without live notes have no entry at all. contains() is needed to see
        // this, since value() would give 0 either way.
        QVERIFY(!counts.byNotebook.contains(empty));
        QCOMPARE(counts.byStack, (QHash<QString, int>{{stack, 2}}));
        // Work gets 2: the note with both tags counts once, and the note tagged only Meetings
        // counts through the child tag.
        QCOMPARE(counts.byTag.value(work), 2);
        QCOMPARE(counts.byTag.value(meetings), 2);
        QVERIFY(!counts.byTag.contains(other));
    }

    // The counts must equal what the recursive tree query gives, cycles in stored data included.
    void tagCountsMatchTheTreeQuery()
    {
        NoteFixture f;
        Library &lib = f.library();
        const QString a = f.tag("A"), b = f.tag("B", a), c = f.tag("C", b), d = f.tag("D");
        const QString x = f.tag("X"), y = f.tag("Y", x);
        // Y was made under X, so pointing X's parent at Y closes a loop. A walk along parents that
        // doesn't remember visited tags would not end here.
        execute(lib.database(), "UPDATE tags SET parent_id = ? WHERE id = ?", {y, x}); // X and Y form a cycle
        // The last set goes to the Trash. A is reached by notes 0, 1, 2, 3 and 7, which gives 5,
        // and X by notes 5, 6 and 7, which gives 3.
        const QList<QStringList> tagSets{{a}, {b, c}, {c}, {a, c}, {d}, {x}, {y}, {x, y, c}, {}, {b}};
        for (int i = 0; i < tagSets.size(); ++i) {
            FixtureNote n;
            n.title = QStringLiteral("Note %1").arg(i);
            n.tagIds = tagSets[i];
            if (i == 9)
                n.deletedAt = "2024-02-01T00:00:00.000Z";
            f.note(n);
        }
        QHash<QString, int> expected;
        // tree pairs each tag with itself and its descendants. UNION, unlike UNION ALL, drops
        // pairs already seen, which ends the recursion on the X and Y cycle. count(DISTINCT) keeps
        // a note with several tags in one subtree from counting more than once.
        for (const auto &row :
             queryRows(lib.database(), "WITH RECURSIVE tree(root, id) AS (SELECT id, id FROM tags UNION "
                                       "SELECT tree.root, t.id FROM tags t "
                                       "JOIN tree ON t.parent_id = tree.id) SELECT tree.root, count(DISTINCT "
                                       "nt.note_id) FROM tree JOIN "
                                       "note_tags nt ON nt.tag_id = tree.id JOIN notes n ON n.id = "
                                       "nt.note_id AND n.deleted_at IS NULL "
                                       "GROUP BY tree.root"))
            expected.insert(row[0].toString(), row[1].toInt());
        QCOMPARE(lib.sidebarCounts().byTag, expected);
        QCOMPARE(expected.value(a), 5);
        QCOMPARE(expected.value(x), 3);
    }

    // The untagged and stack counts are derived from other passes; they must equal the plain
    // statements over notes in the Trash, empty notebooks, stacks of several notebooks and a
    // notebook whose stack is gone.
    void derivedCountsMatchTheDirectQueries()
    {
        NoteFixture f;
        Library &lib = f.library();
        const QString s1 = f.stack("S1"), s2 = f.stack("S2"), s3 = f.stack("S3");
        const QString a = f.notebook("A", s1), b = f.notebook("B", s1), c = f.notebook("C", s2),
                      orphan = f.notebook("Orphan", s3);
        f.notebook("Empty", s3);
        execute(lib.database(), "PRAGMA foreign_keys = OFF");
        execute(lib.database(), "DELETE FROM stacks WHERE id = ?", {s3});
        execute(lib.database(), "PRAGMA foreign_keys = ON");
        const QString t = f.tag("T"), u = f.tag("U");
        struct Row {
            QString notebook;
            QStringList tags;
            bool trashed;
        };
        // Rows 0, 5 and 6 are live without tags, so untagged is 3. Rows 0, 1 and 2 give S1 its 3,
        // and rows 1, 2 and 7 give T its 3. Row 7 has a null notebook id and adds to no stack.
        const QList<Row> rows{{a, {}, false}, {a, {t}, false}, {b, {t, u}, false},  {b, {}, true},
                              {c, {u}, true}, {c, {}, false},  {orphan, {}, false}, {QString(), {t}, false}};
        for (int i = 0; i < rows.size(); ++i) {
            FixtureNote n;
            n.title = QStringLiteral("Note %1").arg(i);
            n.notebookId = rows[i].notebook;
            n.tagIds = rows[i].tags;
            if (rows[i].trashed)
                n.deletedAt = "2024-02-01T00:00:00.000Z";
            f.note(n);
        }
        // Pairs whose note is gone (left by a library written without foreign keys) count nowhere.
        execute(lib.database(), "PRAGMA foreign_keys = OFF");
        // In byte order '0' is the lowest digit and '~' comes after the ASCII letters and digits,
        // so one stray pair sorts low and the other high. A count that walks the pairs in note
        // order has to skip strays at either end.
        execute(lib.database(), "INSERT INTO note_tags (note_id, tag_id) VALUES ('0-gone', ?), ('~gone', ?)",
                {t, u});
        execute(lib.database(), "PRAGMA foreign_keys = ON");
        QHash<QString, int> stacks;
        // The join stops at notebooks and doesn't go on to stacks, so S3 still gets a row for
        // Orphan's note although the stack itself is deleted.
        for (const auto &row :
             queryRows(lib.database(), "SELECT b.stack_id, count(*) FROM notes n JOIN notebooks b ON b.id = "
                                       "n.notebook_id WHERE n.deleted_at IS NULL AND b.stack_id IS NOT NULL "
                                       "GROUP BY b.stack_id"))
            stacks.insert(row[0].toString(), row[1].toInt());
        const int untagged =
            queryValue(lib.database(), "SELECT count(*) FROM notes n WHERE deleted_at IS NULL AND NOT EXISTS "
                                       "(SELECT 1 FROM note_tags t WHERE t.note_id = n.id)")
                .toInt();
        const SidebarCounts counts = lib.sidebarCounts();
        QCOMPARE(counts.byStack, stacks);
        QCOMPARE(counts.untagged, untagged);
        QCOMPARE(untagged, 3);
        for (const QString &tag : {t, u})
            QCOMPARE(counts.byTag.value(tag),
                     queryValue(lib.database(),
                                "SELECT count(DISTINCT nt.note_id) FROM note_tags nt JOIN notes n ON n.id = "
                                "nt.note_id AND n.deleted_at IS NULL WHERE nt.tag_id = ?",
                                {tag})
                         .toInt());
        QCOMPARE(counts.byTag.value(t), 3);
        QCOMPARE(stacks.value(s1), 3);
        QCOMPARE(stacks.value(s3), 1);
    }

    void taskLinkInfo()
    {
        NoteFixture f;
        Library &lib = f.library();
        FixtureNote n;
        n.title = "With tasks";
        const QString note = f.note(n);
        f.task(note, "Live task", false);
        f.task(note, "Trashed task", true);
        // Sorting by title puts Live task in row 0 and Trashed task in row 1, and the indexes
        // below rely on that.
        const auto rows = queryRows(lib.database(), "SELECT id, title FROM tasks ORDER BY title");
        QCOMPARE(rows.size(), size_t(2));
        const auto live = lib.taskLinkInfo(rows[0][0].toString());
        QVERIFY(live);
        QCOMPARE(live->title, QStringLiteral("Live task"));
        QVERIFY(!live->completed);
        execute(lib.database(), "UPDATE tasks SET status = 'completed' WHERE id = ?", {rows[0][0]});
        QVERIFY(lib.taskLinkInfo(rows[0][0].toString())->completed);
        // A task in the Trash and an unknown id both give an empty result, not a failure.
        QVERIFY(!lib.taskLinkInfo(rows[1][0].toString()));
        QVERIFY(!lib.taskLinkInfo("missing"));
    }
};

VELM_TEST_GUILESS_MAIN(TestOrganizer)

#include "tst_organizer.moc"

} // namespace tst_organizer
