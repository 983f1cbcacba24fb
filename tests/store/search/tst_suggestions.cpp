/*
 * Feeds typed search text to querySuggestions and titleMatches and compares the answers with fixed
 * expectations. Most suggestion cases share sampleSource and are flattened by describe into one
 * string, so that sections, order, labels and completions are checked together. The cases with
 * foldTitles check that folded titles kept in the source change no answer, even after the list of
 * notes is altered. The last test covers the ranking of titleMatches on its own set of notes.
 */
#include "store/search/suggestions.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_suggestions {

using namespace velm::store;

namespace {

// The lists are longer than the limits under test: five titles contain "budget" where four may
// show, eight tags stand against six, and five stacks against four. Adding or reordering entries
// changes the expected strings below.
SuggestionSource sampleSource()
{
    SuggestionSource s;
    s.notes = {{"n1", "Budget 2024"},  {"n2", "Café menu"}, {"n3", "Say \"hi\""}, {"n4", ""},
               {"n5", "budget notes"}, {"n6", "Budgeting"}, {"n7", "Old budget"}, {"n8", "Budget five"}};
    s.tagNames = {"work", "Workshop", "home", "w1", "w2", "w3", "w4", "w5"};
    s.notebookNames = {"Work Notebook", "Personal"};
    s.stackNames = {"Company", "Clients", "Archive", "Attic", "Another"};
    s.savedSearches = {{"Work items", "tag:work is:pinned"}, {"Café", "cafe"}};
    return s;
}

// Gives "kind:label=>completion|label=>completion / kind:...", and an empty string when there are
// no sections. The kind is printed as its enum number, so renumbering the enum breaks the
// expectations. The extra field is not printed.
QString describe(const std::vector<SuggestionSection> &sections)
{
    QStringList out;
    for (const SuggestionSection &section : sections) {
        QStringList items;
        for (const Suggestion &item : section.items)
            items << item.label + QStringLiteral("=>") + item.completion;
        out << QString::number(int(section.kind)) + QStringLiteral(":") + items.join(QStringLiteral("|"));
    }
    return out.join(QStringLiteral(" / "));
}

NoteSummary summary(const QString &id, const QString &title, const QString &updated,
                    const QString &notebook = {})
{
    NoteSummary n;
    n.id = id;
    n.title = title;
    n.updatedAt = updated;
    n.notebookId = notebook;
    return n;
}

} // namespace

class TestSuggestions : public QObject {
    Q_OBJECT
private slots:
    void suggestions_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // The tag "home" starts with the letter, while "Workshop" merely contains it and must stay
        // out.
        QTest::newRow("one character: no notes") << "h"
                                                 << "1:home=>tag:\"home\" ";
        // The saved search "Work items" has is:pinned in its query, yet it must not be offered for
        // this text.
        QTest::newRow("colon: no notes") << "is:pin"
                                         << "";
        // The first four matches in source order win. "Budget five" is the fifth and drops out,
        // although "Old budget" before it matches only at its second word.
        QTest::newRow("notes capped at four")
            << "budget"
            << "0:Budget 2024=>\"Budget 2024\"|budget notes=>\"budget notes\"|Budgeting=>\"Budgeting\"|Old "
               "budget=>\"Old budget\"";
        QTest::newRow("accents ignored") << "cafe"
                                         << "0:Café menu=>\"Café menu\" / 4:Café=>cafe";
        // An empty value after the field offers the tags from the top of the list, here six of
        // eight. The text before the field, "plan ", is repeated in every completion.
        QTest::newRow("tag field keeps the lead")
            << "plan tag:"
            << "1:work=>plan tag:\"work\" |Workshop=>plan tag:\"Workshop\" |home=>plan tag:\"home\" "
               "|w1=>plan tag:\"w1\" |w2=>plan tag:\"w2\" |w3=>plan tag:\"w3\" ";
        // The quote is still open when the value is matched. The completion closes it and adds a
        // space, ready for the next term.
        QTest::newRow("quoted notebook value") << "notebook:\"Wor"
                                               << "2:Work Notebook=>notebook:\"Work Notebook\" ";
        // Only the last word, "wo", is replaced by a field, and "budget " stays in front. The two
        // spaces before the slash are the completion's own trailing space and the one from the
        // separator.
        QTest::newRow("bare word offers tags and notebooks")
            << "budget wo"
            << "1:work=>budget tag:\"work\" |Workshop=>budget tag:\"Workshop\"  / 2:Work "
               "Notebook=>budget notebook:\"Work Notebook\" ";
        QTest::newRow("trailing space: no names") << "work "
                                                  << "4:Work items=>tag:work is:pinned";
        // "Another" is the fifth stack and falls to the limit of four.
        QTest::newRow("stacks only after stack:")
            << "stack:"
            << "3:Company=>stack:\"Company\" |Clients=>stack:\"Clients\" |Archive=>stack:\"Archive\" "
               "|Attic=>stack:\"Attic\" ";
        // Quotes inside a title are escaped with a backslash, so the completion remains a single
        // phrase: "Say \"hi\"".
        QTest::newRow("quoted title completes to a phrase") << "say"
                                                            << "0:Say \"hi\"=>\"Say \\\"hi\\\"\"";
    }
    void suggestions()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        SuggestionSource source = sampleSource();
        QCOMPARE(describe(querySuggestions(text, source)), expected);
        source.foldTitles(); // the cached folding gives the same answer
        QCOMPARE(describe(querySuggestions(text, source)), expected);
    }

    void noteItemsCarryTheirId()
    {
        // The id travels in extra, which describe leaves out, so it is read directly. The size
        // check comes first because the next line indexes the section.
        const auto sections = querySuggestions("menu", sampleSource());
        QCOMPARE(sections.size(), size_t(1));
        QCOMPARE(sections[0].items[0].extra, QStringLiteral("n2"));
    }

    void staleCacheIsIgnored()
    {
        SuggestionSource source = sampleSource();
        source.foldTitles();
        // The folding covers eight titles and the list now has nine, so the new title must still
        // be found.
        source.notes.append(std::pair<QString, QString>("n9", "Zebra"));
        QCOMPARE(describe(querySuggestions("zebra", source)), QStringLiteral("0:Zebra=>\"Zebra\""));
    }

    // A refill of the same length with other titles: the folding made for the old list must not
    // answer for the new one.
    void sameSizeRefillFoldsAgain_data()
    {
        QTest::addColumn<bool>("wholeList");
        QTest::newRow("list replaced") << true;
        QTest::newRow("one title edited") << false;
    }
    void sameSizeRefillFoldsAgain()
    {
        QFETCH(bool, wholeList);
        SuggestionSource source;
        source.notes = {{"n1", "Garden plans"}, {"n2", "Holiday"}};
        source.foldTitles();
        if (wholeList)
            source.notes = {{"n1", "Garden plans"}, {"n2", "Garden shed"}};
        else
            source.notes[1].second = "Garden shed";
        // Both titles must match now, and "holiday" below must find nothing, since that title
        // exists only in the old folding.
        QCOMPARE(describe(querySuggestions("garden", source)),
                 QStringLiteral("0:Garden plans=>\"Garden plans\"|Garden shed=>\"Garden shed\""));
        QCOMPARE(describe(querySuggestions("holiday", source)), QString());
    }

    void loneSurrogateIsDropped()
    {
        const SuggestionSource source = sampleSource();
        const QString clean = QStringLiteral("menu");
        // Without this check, two empty answers would make the comparison below pass.
        QVERIFY(!querySuggestions(clean, source).empty());
        QCOMPARE(describe(querySuggestions(QString("me") + QChar(0xD800) + "nu", source)),
                 describe(querySuggestions(clean, source)));
    }

    void titleMatchRanks()
    {
        // The ids are single letters so that a result reads as one word. Note x is the newest and
        // matches, which shows that the excluded id is really left out.
        const std::vector<NoteSummary> notes{
            summary("a", "Airplane", "2024-01-04"),    summary("b", "(plan)", "2024-01-03"),
            summary("c", "Floor plan", "2024-01-02"),  summary("d", "Planning", "2024-01-01"),
            summary("e", "Plan newer", "2024-01-05"),  summary("x", "plan excluded", "2024-01-09"),
            summary("f", "Other", "2024-01-06", "nb"),
        };
        auto ids = [](const std::vector<NoteSummary> &list) {
            QStringList out;
            for (const NoteSummary &n : list)
                out << n.id;
            return out.join(QString());
        };
        // Titles starting with the text come first (e, d), then those with it at the start of a
        // later word (b, c), then those with it inside a word (a). Within a group the newer note
        // leads, so e of January 5 precedes d of January 1. The spaces around the text are
        // ignored.
        QCOMPARE(ids(titleMatches(notes, " plan ", "x", 50, {})), QStringLiteral("edbca"));
        // Note f matches only through the name of its notebook, so it comes last although it is
        // newer than the others listed.
        QCOMPARE(ids(titleMatches(notes, "plan", "x", 50, {{"nb", "Plans"}})), QStringLiteral("edbcaf"));
        // Empty text matches everything, so the three newest remain after x is left out.
        QCOMPARE(ids(titleMatches(notes, "", "x", 3, {})), QStringLiteral("fea"));
        // The limit is applied after ranking: by date alone, a would take the place of d.
        QCOMPARE(ids(titleMatches(notes, "PLAN", "x", 2, {})), QStringLiteral("ed"));
        QCOMPARE(ids(titleMatches({summary("c", "Café", "2024")}, "cafe", {}, 5, {})), QStringLiteral("c"));
    }
};

VELM_TEST_GUILESS_MAIN(TestSuggestions)

#include "tst_suggestions.moc"

} // namespace tst_suggestions
