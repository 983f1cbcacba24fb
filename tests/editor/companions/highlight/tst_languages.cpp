/*
 * Checks the lookup tables behind code highlighting: display names for language ids, the list
 * offered in the menu, the list tried during detection, and a light and a dark colour for a scope.
 * Label and colour cases come as data rows. A separate slot ties the tables together, since an id
 * added to either list also needs a label.
 */
#include "editor/companions/highlight/languages.h"
#include "tests/testmain.h"

#include <QSet>
#include <QTest>

namespace tst_languages {

using velm::highlight::autoDetectCandidates;
using velm::highlight::languageLabel;
using velm::highlight::languageList;
using velm::highlight::scopeColor;

class TestLanguages : public QObject {
    Q_OBJECT

private slots:
    void labels_data();
    void labels();
    void everyOfferedLanguageHasALabel();
    void scopeColors_data();
    void scopeColors();
};

void TestLanguages::labels_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::newRow("xml") << "xml"
                         << "HTML/XML";
    QTest::newRow("csharp") << "csharp"
                            << "C#";
    QTest::newRow("cpp") << "cpp"
                         << "C++";
    QTest::newRow("plaintext") << "plaintext"
                               << "Plain Text";
    QTest::newRow("objectivec") << "objectivec"
                                << "Objective-C";
    QTest::newRow("shell (not offered, still named)") << "shell"
                                                      << "Shell";
    // An id without an entry is returned unchanged, which everyOfferedLanguageHasALabel relies on
    // to spot a missing label.
    QTest::newRow("unknown stands as it is") << "erlang"
                                             << "erlang";
    QTest::newRow("case matters") << "CPP"
                                  << "CPP";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLanguages::labels()
{
    QFETCH(QString, id);
    QFETCH(QString, label);
    QCOMPARE(languageLabel(id), label);
}

// The menu and the badge show a name for every language they offer or detect.
void TestLanguages::everyOfferedLanguageHasALabel()
{
    const QStringList &menu = languageList();
    const QStringList &candidates = autoDetectCandidates();
    // A set drops duplicates, so equal sizes prove that no id appears twice in the list.
    QCOMPARE(QSet<QString>(menu.begin(), menu.end()).size(), menu.size());
    QCOMPARE(QSet<QString>(candidates.begin(), candidates.end()).size(), candidates.size());
    // A label equal to its id is what the fallback gives, so a label must differ from the id at
    // least in case; the message names the id that failed.
    for (const QString &id : menu + candidates)
        QVERIFY2(languageLabel(id) != id, qPrintable(id));
    // Detection weighs the candidates in order: the C family comes before the rest.
    QCOMPARE(candidates.mid(0, 2), (QStringList{QStringLiteral("c"), QStringLiteral("cpp")}));
    // Pins both ends of the menu, so adding or moving an entry there means changing these lines.
    QCOMPARE(menu.first(), QStringLiteral("c"));
    QCOMPARE(menu.last(), QStringLiteral("markdown"));
}

void TestLanguages::scopeColors_data()
{
    QTest::addColumn<QString>("scope");
    QTest::addColumn<QColor>("light");
    QTest::addColumn<QColor>("dark");
    // A default-constructed QColor is invalid; it stands for a scope without a colour of its own,
    // and two such values compare equal.
    const QColor none;
    // Each pair holds the light colour at index 0 and the dark one at index 1, in the order of the
    // columns.
    const QColor keyword[] = {QColor(173, 61, 164), QColor(252, 95, 163)};
    const QColor type[] = {QColor(62, 128, 135), QColor(93, 216, 255)};
    const QColor title[] = {QColor(50, 109, 116), QColor(103, 183, 164)};
    const QColor variable[] = {QColor(15, 104, 160), QColor(65, 161, 192)};
    const QColor meta[] = {QColor(120, 73, 42), QColor(253, 143, 63)};
    const QColor string[] = {QColor(209, 47, 27), QColor(252, 106, 93)};
    // The complete scope decides before its first component does: this one gets the type colour,
    // while title.class.other has no match of its own and falls back to title.
    QTest::newRow("inherited class is a type") << "title.class.inherited" << type[0] << type[1];
    QTest::newRow("other class titles are titles") << "title.class.other" << title[0] << title[1];
    QTest::newRow("function title") << "title.function" << title[0] << title[1];
    QTest::newRow("variable.language is a keyword") << "variable.language" << keyword[0] << keyword[1];
    QTest::newRow("plain variable") << "variable" << variable[0] << variable[1];
    QTest::newRow("variable.other by first component") << "variable.other" << variable[0] << variable[1];
    QTest::newRow("literal") << "literal" << keyword[0] << keyword[1];
    QTest::newRow("meta.prompt") << "meta.prompt" << meta[0] << meta[1];
    QTest::newRow("char.escape") << "char.escape" << string[0] << string[1];
    QTest::newRow("selector-tag") << "selector-tag" << keyword[0] << keyword[1];
    QTest::newRow("addition") << "addition" << QColor(28, 127, 60) << QColor(107, 203, 119);
    QTest::newRow("deletion") << "deletion" << QColor(192, 57, 43) << QColor(255, 107, 107);
    QTest::newRow("number") << "number" << QColor(39, 42, 216) << QColor(208, 191, 105);
    QTest::newRow("comment") << "comment" << QColor(112, 127, 140) << QColor(108, 121, 134);
    QTest::newRow("regexp") << "link" << QColor(138, 110, 11) << QColor(217, 201, 124);
    QTest::newRow("built_in whole") << "built_in" << type[0] << type[1];
    // type and built_in colour the exact scope and do not pass it on to longer ones, unlike
    // variable, whose colour variable.other inherits.
    QTest::newRow("type only whole") << "type.something" << none << none;
    QTest::newRow("built_in only whole") << "built_in.more" << none << none;
    QTest::newRow("punctuation") << "punctuation" << none << none;
    QTest::newRow("operator") << "operator" << none << none;
    QTest::newRow("empty") << "" << none << none;
    QTest::newRow("case matters") << "Keyword" << none << none;
}

void TestLanguages::scopeColors()
{
    QFETCH(QString, scope);
    QFETCH(QColor, light);
    QFETCH(QColor, dark);
    QCOMPARE(scopeColor(scope, false), light);
    QCOMPARE(scopeColor(scope, true), dark);
}

VELM_TEST_APPLESS_MAIN(TestLanguages)

#include "tst_languages.moc"

} // namespace tst_languages
