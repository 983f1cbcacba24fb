/*
 * Checks which notes the library's search returns, in what order and with which snippet, by
 * filling a fixture library and comparing hits with known titles. Plain words take a ranked path,
 * where exact titles lead and matches found only in attached files end the list; queries with
 * fields or OR take a compiled path. Apart from the check of term building, the tests write notes
 * first, then attach file texts by note id, and then search. The last test recomputes the ranked
 * order with separate SQL statements and compares the two for several scopes and limits.
 */
#include "notefixture.h"
#include "store/search/search.h"
#include "store/core/statements.h"
#include "store/content/filetexts.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace tst_search {

using namespace velm::store;
using velm::testing::FixtureNote;
using velm::testing::NoteFixture;

namespace {

// Keeps the order of the hits and any repeated title, so comparing two of these lists checks order
// and count as well as content.
QStringList titlesOf(const std::vector<SearchHit> &hits)
{
    QStringList out;
    for (const SearchHit &hit : hits)
        out << hit.summary.title;
    return out;
}

// An empty updatedAt leaves the fixture's own default time in place, so tests that don't depend on
// the time of change can omit it. A trashed note is one with deletedAt set; the exact time is the
// same for all of them. Returns the new note's id, which attachFileText needs to link a file.
QString addNote(NoteFixture &f, const QString &title, const QString &body, const QString &updatedAt = {},
                bool trashed = false, int pinned = 0)
{
    FixtureNote n;
    n.title = title;
    n.body = body;
    if (!updatedAt.isEmpty())
        n.updatedAt = updatedAt;
    if (trashed)
        n.deletedAt = QStringLiteral("2024-05-01T00:00:00.000Z");
    n.pinned = pinned;
    return f.note(n);
}

// An attached file whose extracted text the search can reach.
void attachFileText(NoteFixture &f, const QString &noteId, const QString &resourceId, const QString &fileName,
                    const QString &text, const QString &createdAt)
{
    // Derived from the resource id and not from the text, so two files with the same text still
    // get their own resource_text rows. The hex number is padded with zeros on the left to 64
    // characters, the length of a SHA-256 in hex.
    const QString sha = QString::number(qHash(resourceId), 16).rightJustified(64, QLatin1Char('0'));
    const QSqlDatabase &db = f.library().database();
    execute(db,
            "INSERT INTO resources (id, sha256, filename, mime_type, byte_size, kind, created_at) "
            "VALUES (?, ?, ?, 'application/pdf', 1, 'pdf', ?)",
            {resourceId, sha, fileName, createdAt});
    // Connects the file to the note. The text itself is not linked to the note: it hangs on the
    // file's sha, so resources and resource_text must be given the same value.
    execute(db, "INSERT INTO note_resources (note_id, resource_id) VALUES (?, ?)", {noteId, resourceId});
    execute(
        db,
        "INSERT INTO resource_text (sha256, source, text, version, extracted_at) VALUES (?, 'pdf', ?, 1, ?)",
        {sha, text, createdAt});
    // What the job thread does after storing a long text.
    velm::store::indexFileTexts(f.library());
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the suffix _data supplies the rows for
// the slot it is named after. Tests that need a library build their own NoteFixture, so notes
// added for one row or test are not there for the next.
class TestSearch : public QObject {
    Q_OBJECT
private slots:
    void ftsTermsShape_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("terms");
        QTest::newRow("last word is a prefix") << "kitchen renov" << QStringList{"\"kitchen\"", "\"renov\"*"};
        // No star on the last term here: a single letter as a prefix would match every word that
        // starts with it. The phrase stays one term, with its quotes.
        QTest::newRow("quoted phrase and one letter")
            << "\"garden plan\" x" << QStringList{"\"garden plan\"", "\"x\""};
        // The star belongs to the last typed word, not to the last term that survives. Since "!!"
        // yields no term, "kitchen" is followed by something and stays a whole word.
        QTest::newRow("skipped last term leaves no star") << "kitchen !!" << QStringList{"\"kitchen\""};
        QTest::newRow("quoted single word") << "\"kitchen\"" << QStringList{"\"kitchen\""};
        // The typed text is "say \"hi" with a backslash before the inner quote. In the full-text
        // term that quote is written twice, which is how FTS5 escapes a quote within a string.
        QTest::newRow("inner quote doubled") << "\"say \\\"hi\"" << QStringList{"\"say \"\"hi\""};
        QTest::newRow("only punctuation") << "?! ..." << QStringList{};
    }
    void ftsTermsShape()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, terms);
        const auto tree = parseQuery(query);
        QVERIFY(tree);
        // Only plain text queries are turned into terms for the ranked path, so each row must
        // first be recognised as one.
        QVERIFY(isPlainTextQuery(*tree));
        // A missing result and an empty list compare as equal here, so the punctuation row passes
        // with either.
        QCOMPARE(ftsTerms(*tree).value_or(QStringList{}), terms);
    }

    void nothingToFind_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("limit");
        QTest::newRow("limit 0") << "plan" << 0;
        QTest::newRow("empty") << "" << 10;
        QTest::newRow("spaces") << "    " << 10;
        QTest::newRow("punctuation") << "?!.,;" << 10;
    }
    void nothingToFind()
    {
        QFETCH(QString, query);
        QFETCH(int, limit);
        NoteFixture f;
        // The note matches "plan" in title and body, so an empty answer to the first row can only
        // come from the limit and not from an empty library.
        addNote(f, "plan", "plan");
        QVERIFY(f.library().search(query, Scope{}, limit).empty());
    }

    void exactTitleFirstThenFieldThenBm25()
    {
        NoteFixture f;
        addNote(f, "Floor plan", "plan plan plan plan plan");
        addNote(f, "Plan B", "");
        addNote(f, "Notes", "the plan for the garden");
        addNote(f, "plan", "nothing else here at all in this long body text of many words");
        // "Floor plan" repeats the word five times in its body, yet the note titled just "plan"
        // must lead although its long body never has it. The order of the two middle notes, which
        // both match in the title, is left open.
        const auto hits = f.library().search("plan", Scope{}, 10);
        const QStringList titles = titlesOf(hits);
        QCOMPARE(titles.first(), QStringLiteral("plan"));
        QCOMPARE(titles.last(), QStringLiteral("Notes")); // a body match comes after every title match
        QCOMPARE(titles.size(), 4);
    }

    void equalFoldedTitlesInNoteOrder()
    {
        NoteFixture f;
        // Spaces at the ends, case and accents are all ignored when a title is compared with the
        // query: "  Café  ", "cafe" and "CAFE" count as the same. Both notes are then exact
        // matches, and the one made first comes first.
        const QString first = addNote(f, "  Café  ", "");
        const QString second = addNote(f, "cafe", "");
        const auto hits = f.library().search("CAFE", Scope{}, 10);
        QCOMPARE(hits.size(), size_t(2));
        QCOMPARE(hits[0].summary.id, first);
        QCOMPARE(hits[1].summary.id, second);
    }

    void titleBeatsBetterBodyMatch()
    {
        NoteFixture f;
        addNote(f, "Budget", "budget budget budget budget");
        addNote(f, "Yearly budget review", "");
        // Both words must be found, in any order. "Budget" has four hits for one word and none for
        // "review", so it is left out altogether.
        const auto hits = f.library().search("review budget", Scope{}, 10);
        QCOMPARE(titlesOf(hits), QStringList{"Yearly budget review"});
        addNote(f, "Misc", "review of the budget");
        QCOMPARE(titlesOf(f.library().search("review budget", Scope{}, 10)),
                 (QStringList{"Yearly budget review", "Misc"}));
    }

    void onlyTheLastTermIsAPrefix()
    {
        NoteFixture f;
        // "kitch" must match as a whole word, which only this note has; "renov" is last and may
        // match "renovation". If every term were a prefix, "kitchen" in the second note would
        // match too.
        addNote(f, "One", "the kitch renovation");
        addNote(f, "Two", "kitchen renovation");
        QCOMPARE(titlesOf(f.library().search("kitch renov", Scope{}, 10)), QStringList{"One"});
        // Quotes turn off the prefix even for the last word, so "renov" no longer reaches
        // "renovation".
        QCOMPARE(titlesOf(f.library().search("\"renov\"", Scope{}, 10)), QStringList{});
    }

    void fileOnlyMatchesComeLastWithTheirFile()
    {
        NoteFixture f;
        addNote(f, "Own text", "invoice total");
        const QString withFile = addNote(f, "Scans", "nothing relevant");
        // The two files have the same text and differ in creation time, which makes their ranks
        // equal and leaves age to decide which file the hit names.
        attachFileText(f, withFile, "018f0000-0000-7000-8000-0000000000f1", "first.pdf",
                       "an invoice total of ten", "2024-01-01T00:00:00.000Z");
        attachFileText(f, withFile, "018f0000-0000-7000-8000-0000000000f2", "second.pdf",
                       "an invoice total of ten", "2024-01-02T00:00:00.000Z");
        const auto hits = f.library().search("invoice total", Scope{}, 10);
        QCOMPARE(titlesOf(hits), (QStringList{"Own text", "Scans"}));
        // An empty resourceId marks a hit whose snippet comes from the note's own text and not
        // from a file.
        QVERIFY(hits[0].resourceId.isEmpty());
        QCOMPARE(hits[1].fileName, QStringLiteral("first.pdf")); // equal ranks: the older file
        // The character 0x0002 stands before a matched word in a snippet and 0x0003 after it, so
        // finding it shows that the snippet was cut around a match.
        QVERIFY(hits[1].snippet.contains(QChar(0x0002)));
    }

    void fileSnippetFromBestPartialMatch()
    {
        NoteFixture f;
        // Neither text holds both words: the note has "total" and its file has "invoice". The note
        // is still found, because the words may be spread over the note and its files, and the
        // file that matches part of the query supplies the snippet.
        const QString note = addNote(f, "Receipt", "total");
        attachFileText(f, note, "018f0000-0000-7000-8000-0000000000f3", "scan.pdf", "an invoice from May",
                       "2024-01-01T00:00:00.000Z");
        const auto hits = f.library().search("invoice total", Scope{}, 10);
        QCOMPARE(titlesOf(hits), QStringList{"Receipt"});
        QCOMPARE(hits[0].resourceId, QStringLiteral("018f0000-0000-7000-8000-0000000000f3"));
        QVERIFY(hits[0].snippet.contains(QStringLiteral("\x02invoice\x03")));
    }

    void trashIsOutOfLiveScopes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("ranked") << "secret";
        // A field and an OR make this query more than plain text, so it goes through the compiled
        // path. Both paths must apply the scope in the same way.
        QTest::newRow("compiled") << "intitle:secret OR secret";
    }
    void trashIsOutOfLiveScopes()
    {
        QFETCH(QString, query);
        NoteFixture f;
        addNote(f, "secret", "secret", {}, true);
        QVERIFY(f.library().search(query, Scope{}, 10).empty());
        // The same query in the trash scope finds the note, which shows that the empty answer
        // above is due to the scope and not to the query.
        QCOMPARE(f.library().search(query, Scope{Scope::Kind::trash, {}}, 10).size(), size_t(1));
    }

    void snippetFallbacks()
    {
        NoteFixture f;
        addNote(f, "Alpha topic", "");
        addNote(f, "Beta", "topic in the body");
        const auto hits = f.library().search("topic", Scope{}, 10);
        QCOMPARE(hits.size(), size_t(2));
        QCOMPARE(hits[0].snippet, QStringLiteral("Alpha \x02topic\x03")); // no body, no stored snippet
        QVERIFY(hits[1].snippet.contains(QStringLiteral("\x02topic\x03 in the body")));
    }

    // In the compiled path pinned notes come first, then the latest change. With a limit of 2, the
    // pinned note from January stays ahead of the one from March, and the February note is cut.
    void compiledPathOrder()
    {
        NoteFixture f;
        const QString tag = f.tag("Work");
        auto add = [&](const QString &title, const QString &updated, int pinned) {
            FixtureNote n;
            n.title = title;
            n.body = "plan details";
            n.updatedAt = updated;
            n.pinned = pinned;
            n.tagIds = {tag};
            return f.note(n);
        };
        add("Old pinned", "2024-01-01T00:00:00.000Z", 1);
        add("Newest", "2024-03-01T00:00:00.000Z", 0);
        add("Older", "2024-02-01T00:00:00.000Z", 0);
        const auto hits = f.library().search("tag:Work plan", Scope{}, 2);
        QCOMPARE(titlesOf(hits), (QStringList{"Old pinned", "Newest"}));
        // No snippet is built around the match here: the hit carries the one stored in the note's
        // summary.
        QCOMPARE(hits[0].snippet, hits[0].summary.snippet);
        QVERIFY(hits[0].resourceId.isEmpty());
    }

    void typedSyntaxNeverBreaksTheSearch_data()
    {
        QTest::addColumn<QString>("query");
        // Unbalanced quotes and brackets, and signs that have a meaning in FTS5 such as NEAR, ^, *
        // and a column filter. Passed on as typed, many of them would be syntax errors in a MATCH
        // expression.
        for (const char *q :
             {"\"", "\"\"", "plan\"", "NEAR(plan", "plan*", "^plan", "title:plan", "plan:", "a AND", "-",
              "(plan", "plan)", "col : (x)", "{title}: plan", "'plan", "plan OR", "*"})
            QTest::newRow(q) << QString::fromLatin1(q);
    }
    void typedSyntaxNeverBreaksTheSearch()
    {
        QFETCH(QString, query);
        NoteFixture f;
        addNote(f, "plan", "the plan");
        // The hits are not looked at, since what such input finds is not the point; a StoreError
        // fails the row and shows its message.
        try {
            f.library().search(query, Scope{}, 10);
        } catch (const StoreError &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    // A lone surrogate in what the user typed is dropped before any statement sees it: the search
    // and the list answer as for the text without it, and never fail.
    void loneSurrogatesAreDropped_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("clean");
        // The first and last high surrogates and the first low one. Alone, none of them is a valid
        // character, and they can't be encoded as UTF-8.
        const QChar high(0xD800), low(0xDC00), lastHigh(0xDBFF);
        QTest::newRow("after a word") << QString("plan") + high << "plan";
        QTest::newRow("before a word") << high + QString("plan") << "plan";
        // Dropping the surrogate must join the two halves to "plan". Replacing it with a space or
        // another character would give two words or a different one.
        QTest::newRow("inside a word") << QString("pl") + low + "an"
                                       << "plan";
        QTest::newRow("before a closing quote") << QString("\"plan") + high + "\""
                                                << "\"plan\"";
        QTest::newRow("in a field") << QString("intitle:plan") + lastHigh << "intitle:plan";
        // The space between the two surrogates keeps them from forming a valid pair, so both are
        // alone and both must go while the space stays.
        QTest::newRow("two words") << QString("the") + high + " " + low + "plan"
                                   << "the plan";
    }
    void loneSurrogatesAreDropped()
    {
        QFETCH(QString, typed);
        QFETCH(QString, clean);
        NoteFixture f;
        addNote(f, "plan", "the plan");
        addNote(f, "Other", "nothing here");
        const auto idsOf = [](const QList<NoteSummary> &list) {
            QStringList ids;
            for (const NoteSummary &summary : list)
                ids << summary.id;
            return ids;
        };
        try {
            const QStringList expected = titlesOf(f.library().search(clean, Scope{}, 10));
            // Checked against a fixed title first, so that the next comparison can't pass with two
            // empty lists. The size check on the listed notes does the same for the list.
            QCOMPARE(expected, QStringList{"plan"});
            QCOMPARE(titlesOf(f.library().search(typed, Scope{}, 10)), expected);
            const QStringList listed = idsOf(f.library().notes(Scope{}, clean, NoteSort::updated, false));
            QCOMPARE(listed.size(), 1);
            QCOMPARE(idsOf(f.library().notes(Scope{}, typed, NoteSort::updated, false)), listed);
        } catch (const StoreError &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    // Each file's text is searched whole, however many other long texts the note's files hold.
    void longFileTextsAreFoundWhole()
    {
        NoteFixture f;
        const QString noteId = addNote(f, "Scans", "");
        // The searched word stands after 2.5 million other characters, so an index that stopped
        // short of the end would miss it. Each file has its own word, which lets the loop below
        // check that the hit names the right file.
        attachFileText(f, noteId, "018f0000-0000-7000-8000-00000000f11e", "first.pdf",
                       QString(2'500'000, u'a') + QStringLiteral(" opening"), "2024-01-01T00:00:00.000Z");
        attachFileText(f, noteId, "018f0000-0000-7000-8000-00000000f11f", "second.pdf",
                       QString(2'500'000, u'b') + QStringLiteral(" 😀 closing"), "2024-01-02T00:00:00.000Z");
        for (const QString &word : {QStringLiteral("opening"), QStringLiteral("closing")}) {
            const auto hits = f.library().search(word, Scope{}, 10);
            QCOMPARE(hits.size(), size_t(1));
            QCOMPARE(hits[0].summary.id, noteId);
            QCOMPARE(hits[0].fileName, word == u"opening" ? QStringLiteral("first.pdf") : QStringLiteral("second.pdf"));
        }
    }

    void statementFailureReadsSearchFailed()
    {
        NoteFixture f;
        addNote(f, "plan", "plan");
        // Without the full-text table the search statement fails in SQLite. The caller must get a
        // StoreError with code 12 and this fixed message, not the database's own text.
        execute(f.library().database(), "DROP TABLE notes_fts");
        try {
            f.library().search("plan", Scope{}, 10);
            QFAIL("the search should have failed");
        } catch (const StoreError &e) {
            QCOMPARE(e.code(), 12);
            QCOMPARE(e.message(), QStringLiteral("search failed"));
        }
    }

    void limitCutsTheList()
    {
        NoteFixture f;
        for (int i = 0; i < 5; ++i)
            addNote(f, QStringLiteral("Report %1").arg(i), "");
        QCOMPARE(f.library().search("report", Scope{}, 3).size(), size_t(3));
    }

    // The order is put together from several full-text passes (exact titles, then fields and bm25
    // ranking only the fields the wanted rows reach, then notes that only their files match); it
    // must be the order that plain statements give for each pass, whatever the limit and scope.
    // Rows of equal rank with different titles show that ties keep the order the notes were made.
    void rankedOrderMatchesPlainStatements_data()
    {
        QTest::addColumn<int>("scopeKind");
        QTest::addColumn<int>("limit");
        // Seven scopes with six limits give 42 rows, named like "notebook, 3". The fixture has 22
        // notes, so the limit of 200 returns the whole list, while the small ones end inside or
        // between passes.
        const std::pair<const char *, Scope::Kind> kinds[] = {
            {"all", Scope::Kind::all},           {"notebook", Scope::Kind::notebook},
            {"stack", Scope::Kind::stack},       {"tag", Scope::Kind::tag},
            {"untagged", Scope::Kind::untagged}, {"saved search", Scope::Kind::savedSearch},
            {"trash", Scope::Kind::trash}};
        for (const int limit : {1, 2, 3, 5, 8, 200})
            for (const auto &[name, kind] : kinds)
                QTest::addRow("%s, %d", name, limit) << int(kind) << limit;
    }
    void rankedOrderMatchesPlainStatements()
    {
        QFETCH(int, scopeKind);
        QFETCH(int, limit);
        NoteFixture f;
        const QString stack = f.stack("Outdoors");
        const QString notebook = f.notebook("Garden", stack);
        const QString tag = f.tag("plans");
        // As a scope, this holds the notes that match either word. That is why many notes below
        // have "seeds" or "water" in their body next to what they are there to test.
        const QString saved = f.savedSearch("Seeds", "seeds OR water");
        // Builds the document as JSON, since a heading must be a node of its own to be indexed
        // apart from the body. Empty text gets no text node: an empty heading is left out, and an
        // empty body becomes a paragraph without content.
        const auto add = [&](const QString &title, const QString &heading, const QString &body, bool tagged,
                             bool inGarden, bool trashed) {
            FixtureNote n;
            n.title = title;
            QJsonArray content;
            if (!heading.isEmpty())
                content.append(
                    QJsonObject{{"type", "heading"},
                                {"attrs", QJsonObject{{"level", 1}}},
                                {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", heading}}}}});
            QJsonObject paragraph{{"type", "paragraph"}};
            if (!body.isEmpty())
                paragraph.insert("content", QJsonArray{QJsonObject{{"type", "text"}, {"text", body}}});
            content.append(paragraph);
            n.document = QJsonObject{{"type", "doc"}, {"content", content}};
            if (tagged)
                n.tagIds = {tag};
            if (inGarden)
                n.notebookId = notebook;
            if (trashed)
                n.deletedAt = QStringLiteral("2024-05-01T00:00:00.000Z");
            return f.note(n);
        };
        add("Planning the beds", "", "planting seeds", false, true, false);
        add("Plans for spring", "", "plan plan plan", false, false, false);
        add("Planned", "", "", false, true, true);
        add("Week", "Plan of the week", "seeds", false, true, false);
        add("Month", "Planner", "plan", false, false, true);
        // Neither title nor body has the word; the note is reached through its tag "plans", which
        // the prefix matches. It covers the tags field.
        add("Tagged", "", "soil", true, true, false);
        add("Tagged too", "", "plan and more plan water", true, false, false);
        // The word occurs i + 1 times, so the notes differ in bm25 within the same field. For i =
        // 4 the body has "plan" five times and then "water", and the note is tagged and in the
        // notebook; i = 3 is in the trash.
        for (int i = 0; i < 6; ++i)
            add(QStringLiteral("Body %1").arg(i), "", QStringLiteral("plan ").repeated(i + 1) + "water",
                i == 4, i % 2 == 0, i == 3);
        // The same rank under different titles: the older row first.
        add("Twin east", "", "planning ahead with seeds", false, true, false);
        // The same body and titles of two words each keep the rows equally long, which matters
        // because bm25 takes length into account. This note and the one before it are both out of
        // the trash, so they tie in the "all" scope.
        add("Twin west", "", "planning ahead with seeds", false, false, false);
        add("Twin north", "", "planning ahead with seeds", false, true, true);
        // Titles that are the search text itself come first, in the order they were made.
        add("Plan", "", "nothing else", false, false, false);
        // Differs from the other exact titles only in spaces, and the next only in case. The three
        // strings are still distinct, which the comparison by title further down relies on.
        add(" plan ", "", "water", true, true, false);
        add("PLAN", "", "", false, true, true);
        // Notes that only their files match come last.
        for (int i = 0; i < 3; ++i) {
            // The note's own text lacks the word; only the file's "planning" matches. The three
            // notes are spread over the tag, the notebook and the trash, so this pass has
            // something to add in those scopes.
            const QString id =
                add(QStringLiteral("Scan %1").arg(i), "", "water and seeds", i == 1, i != 1, i == 2);
            attachFileText(f, id, QStringLiteral("018f0000-0000-7000-8000-0000000000f%1").arg(i),
                           QStringLiteral("scan%1.pdf").arg(i), "the planning sheet",
                           QStringLiteral("2024-01-0%1T00:00:00.000Z").arg(i + 1));
        }

        // The "all", "untagged" and "trash" scopes refer to no object and get an empty id.
        const QString scopeId = scopeKind == int(Scope::Kind::notebook)      ? notebook
                                : scopeKind == int(Scope::Kind::stack)       ? stack
                                : scopeKind == int(Scope::Kind::tag)         ? tag
                                : scopeKind == int(Scope::Kind::savedSearch) ? saved
                                                                             : QString();
        const Scope scope{Scope::Kind(scopeKind), scopeId};
        Library &library = f.library();
        // The statements below share this one condition with its values, so they differ from each
        // other only in what they match and how they sort. The values must be bound at the place
        // where the SQL text is inserted.
        const CompiledQuery where = library.scopeCondition(scope, [&] { return library.queryContext(); });
        const QSqlDatabase &db = library.database();

        QStringList expected;
        // A title already in the list keeps its first place. This is needed because the second
        // statement returns the exact titles again, and it works only while every note in the
        // fixture has a different title.
        const auto append = [&](const QString &title) {
            if (!expected.contains(title))
                expected << title;
        };
        // Exact titles, by age.
        for (const auto &row :
             queryRows(db,
                       "SELECT n.title FROM notes n WHERE lower(trim(n.title)) = 'plan' AND " + where.sql +
                           " ORDER BY n.seq",
                       where.values))
            append(row[0].toString());
        // Every match by the first field that holds the word, then bm25, then age.
        QList<QVariant> values;
        // One value for each WHEN of the CASE below, in that order, such as title : ("plan"*). The
        // position in this list is thus the field number from 0 to 4; a match in none of them gets
        // 5.
        for (const char *column : {"title", "headings", "tags", "files", "tasks"})
            values.append(QString::fromLatin1(column) + " : (\"plan\"*)");
        // The sixth value is for the MATCH that selects the rows, without a column filter. The
        // scope's values follow, as its condition ends the WHERE clause.
        values.append(QStringLiteral("\"plan\"*"));
        values += where.values;
        bool tieSeen = false;
        QString previousTitle;
        double previousRank = 0;
        // Fields run from 0 to 5, so -1 keeps the first row from counting as a tie.
        int previousField = -1;
        // CASE takes the first branch that holds, so a note with the word in both title and body
        // is in field 0. FTS5 gives better matches a lower rank, hence the ascending sort; n.seq
        // settles equal ranks by age.
        for (const auto &row : queryRows(
                 db,
                 QStringLiteral(
                     "SELECT n.title, CASE "
                     "WHEN n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) THEN 0 "
                     "WHEN n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) THEN 1 "
                     "WHEN n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) THEN 2 "
                     "WHEN n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) THEN 3 "
                     "WHEN n.seq IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) THEN 4 ELSE 5 END "
                     "AS field, notes_fts.rank FROM notes_fts JOIN notes n ON n.seq = notes_fts.rowid WHERE "
                     "notes_fts MATCH ? AND notes_fts.rank MATCH 'bm25(10.0, 4.0, 3.0, 2.0, 1.0, 2.0)' "
                     "AND ") +
                     where.sql + " ORDER BY field, notes_fts.rank, n.seq",
                 values)) {
            const QString title = row[0].toString();
            const int field = row[1].toInt();
            const double rank = row[2].toDouble();
            const auto exactTitle = [](const QString &t) {
                return t.trimmed().compare(QStringLiteral("plan"), Qt::CaseInsensitive) == 0;
            };
            // Two neighbouring rows with the same field and rank are a tie. Exact titles don't
            // count, because the first statement has already placed them and their order here has
            // no effect.
            if (field == previousField && rank == previousRank && title != previousTitle &&
                !exactTitle(title) && !exactTitle(previousTitle))
                tieSeen = true;
            previousTitle = title;
            previousField = field;
            previousRank = rank;
            append(title);
        }
        // Notes that only their files match: pinned first, then the latest change.
        QList<QVariant> fileValues = where.values;
        // The first value is for the condition on the files, the second for the NOT IN that leaves
        // out notes matched by their own text. Both come after the scope's values, unlike in the
        // statement before.
        fileValues << QStringLiteral("\"plan\"*") << QStringLiteral("\"plan\"*");
        for (
            const auto &row : queryRows(
                db,
                "SELECT n.title FROM notes n WHERE " + where.sql + " AND " + noteFilesMatchCondition() +
                    " AND n.seq NOT IN (SELECT rowid FROM notes_fts WHERE notes_fts MATCH ?) ORDER BY "
                    "n.is_pinned DESC, n.updated_at DESC, n.id DESC",
                fileValues))
            append(row[0].toString());
        // Each scope must have at least one match, or the final comparison could pass with two
        // empty lists.
        QVERIFY(!expected.isEmpty());
        // Narrower scopes can lack a tie: the tag scope, for one, has none of the "Twin" notes.
        // Only the widest live scope is held to this.
        if (scope.kind == Scope::Kind::all) {
            // The fixture holds what the passes are there for, or the comparison proves little.
            QVERIFY(tieSeen);
            QVERIFY(expected.first().trimmed().compare("plan", Qt::CaseInsensitive) == 0);
            QVERIFY(expected.last().startsWith("Scan"));
        }
        // Cut only after the three passes are joined and repeats are gone. In the "all" scope a
        // limit of 3 leaves "Plan", " plan " and the best of the other title matches; a limit on
        // each statement would spend places on repeated rows.
        expected = expected.mid(0, limit);
        QCOMPARE(titlesOf(library.search("plan", scope, limit)), expected);
    }
};

VELM_TEST_GUILESS_MAIN(TestSearch)

#include "tst_search.moc"

} // namespace tst_search
