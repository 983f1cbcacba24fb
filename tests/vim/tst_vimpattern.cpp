// Vim patterns through the ICU dialect to PCRE2: the two translation steps, the compiled
// object's range contexts and the replacement template.
#include "vim/vimpattern.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_vimpattern {

using namespace velm::vim;

namespace {

// Writes each match as start:length in UTF-16 units, separated by spaces, so whole results compare
// as one string. No match gives an empty string.
QString matchList(const std::vector<IcuRegex::Match> &matches)
{
    QStringList out;
    for (const auto &m : matches)
        out << QStringLiteral("%1:%2").arg(m.range.start).arg(m.range.length);
    return out.join(u' ');
}

// Without a range the whole text is searched. A pattern that does not compile gives "rejected",
// which cannot be confused with the empty string for no match.
QString allIn(const QString &pattern, const QString &text, std::optional<VimRange> range = std::nullopt)
{
    const auto regex = compileVimPattern(pattern);
    if (!regex)
        return QStringLiteral("rejected");
    return matchList(regex->allMatches(text, range.value_or(VimRange{0, int(text.size())})));
}

// Joins the pieces with | so a test sees where the parser split the pattern. Literals appear as
// they are and anchors as names in angle brackets. A literal piece that itself holds | would look
// like a split.
QString piecesText(const ParsedPattern &parsed)
{
    QStringList out;
    for (const PatternPiece &piece : parsed.pieces) {
        switch (piece.kind) {
        case PatternPieceKind::literal: out << piece.text; break;
        case PatternPieceKind::startOfLine: out << QStringLiteral("<^>"); break;
        case PatternPieceKind::endOfLine: out << QStringLiteral("<$>"); break;
        case PatternPieceKind::startOfText: out << QStringLiteral("<A>"); break;
        case PatternPieceKind::endOfText: out << QStringLiteral("<z>"); break;
        case PatternPieceKind::endOfTextOrFinalBreak: out << QStringLiteral("<Z>"); break;
        case PatternPieceKind::wordBoundary: out << QStringLiteral("<b>"); break;
        case PatternPieceKind::notWordBoundary: out << QStringLiteral("<B>"); break;
        }
    }
    return out.join(u'|');
}

// parseIcuPattern reports a bad pattern by throwing, and an exception of any type counts as a
// rejection here.
bool rejected(const QString &icu)
{
    try {
        parseIcuPattern(icu);
    } catch (...) {
        return true;
    }
    return false;
}

// Builds n combining acute accents, each one UTF-16 unit, so a letter followed by n marks ends at
// offset n + 1.
QString marks(int n)
{
    return QString(n, QChar(0x0301));
}

} // namespace

class TestVimPattern : public QObject {
    Q_OBJECT

private slots:
    void toIcu_data()
    {
        QTest::addColumn<QString>("vim");
        QTest::addColumn<QString>("icu");
        QTest::addColumn<bool>("ignoreCase");
        QTest::newRow("interval") << R"(a\{2,3\})" << "a{2,3}" << true;
        // Only a backslashed brace closes the interval. The bare one comes out escaped, which
        // leaves the interval open, and rejections_data has that same output among the refused
        // patterns.
        QTest::newRow("unclosed interval") << R"(a\{2,3})" << R"(a{2,3\})" << true;
        QTest::newRow("word edges") << R"(\<foo\>)" << R"(\bfoo\b)" << true;
        QTest::newRow("group and alternation") << R"(\(a\|b\)\+)" << "(a|b)+" << true;
        // Vim's default syntax is the reverse of ICU's for these characters: bare ones are literal
        // and must gain a backslash, while backslashed ones, as in the row above, are operators
        // and lose it.
        QTest::newRow("literal parens") << "(a)|b+" << R"(\(a\)\|b\+)" << true;
        QTest::newRow("optional") << R"(ab\=)" << "ab?" << true;
        QTest::newRow("blank class") << R"(\s\S)" << R"([ \t]\S)" << true;
        QTest::newRow("classes") << R"(\d\w\a)" << R"(\d\w[A-Za-z])" << true;
        // A plain negated class would also match a line feed and let a match run on into the next
        // line, so \n is added to the excluded set.
        QTest::newRow("negated classes keep line feeds out") << R"(\W\D)" << R"([^\w\n][^\d\n])" << true;
        QTest::newRow("negated bracket") << "[^a]" << R"([^\na])" << true;
        QTest::newRow("\\r is a line feed") << R"(a\rb\n)" << R"(a\nb\n)" << true;
        QTest::newRow("escape char") << R"(\e)" << R"(\x{1B})" << true;
        // The lone backslash is doubled to stand for itself, because the ICU parser rejects a
        // pattern that ends in a single one.
        QTest::newRow("trailing backslash") << "a\\" << R"(a\\)" << true;
        QTest::newRow("escaped dot") << R"(a\.b)" << R"(a\.b)" << true;
        QTest::newRow("escaped slash") << R"(\/)" << R"(\/)" << true;
        QTest::newRow("tilde and percent") << R"(\~\%\_)" << "~%_" << true;
        // Smart case: one capital in the pattern turns case matching on. \c and \C override that
        // and are removed from the text.
        QTest::newRow("upper case matches case") << "Foo" << "Foo" << false;
        QTest::newRow("\\C") << R"(foo\C)" << "foo" << false;
        QTest::newRow("\\c") << R"(Foo\c)" << "Foo" << true;
        QTest::newRow("escape letter is no capital") << R"(\Sfoo)" << R"(\Sfoo)" << true;
        // \% becomes a plain %, which leaves the V as an ordinary capital. In \S the capital
        // belongs to the escape and does not count.
        QTest::newRow("\\%V makes the search match case") << R"(\%V)" << "%V" << false;
        QTest::newRow("\\v stays") << R"(\v)" << R"(\v)" << true;
        // The text is passed on as it stands, and ICU reads it as \z, the end of the text,
        // followed by the letter s. That can never match, as matches_data shows.
        QTest::newRow("\\zs") << R"(foo\zsbar)" << R"(foo\zsbar)" << true;
        QTest::newRow("bracket with blank escape") << R"([\s])" << R"([[ \t]])" << true;
    }

    void toIcu()
    {
        QFETCH(QString, vim);
        QFETCH(QString, icu);
        QFETCH(bool, ignoreCase);
        const IcuPattern result = toIcuPattern(vim);
        QCOMPARE(result.text, icu);
        QCOMPARE(result.ignoreCase, ignoreCase);
    }

    void parsePieces_data()
    {
        QTest::addColumn<QString>("icu");
        QTest::addColumn<QString>("pieces");
        QTest::addColumn<int>("groups");
        // There is only one group, so \12 means group 1 and then the digit 2. The wrapper (?:\1)
        // stops PCRE2 from joining the two into \12 again.
        QTest::newRow("back reference keeps the digit out") << R"((a)\12)" << R"((|a|)|(?:\1)|2)" << 1;
        QTest::newRow("back reference before any group") << R"(\1)" << R"((?:\1))" << 0;
        QTest::newRow("euro") << R"(\u20AC)" << R"(\x{20ac})" << 0;
        QTest::newRow("braced hex") << R"(\x{0041})" << R"(\x{41})" << 0;
        QTest::newRow("short hex") << R"(\x4)" << R"(\x{4})" << 0;
        QTest::newRow("nul") << R"(\0)" << R"(\x{0})" << 0;
        // After \0 come octal digits: 101 in octal is 65, or 0x41. In the next row 8 is no octal
        // digit, so the escape ends before it and 8 is literal.
        QTest::newRow("octal") << R"(\0101)" << R"(\x{41})" << 0;
        QTest::newRow("octal stops at 8") << R"(\08)" << R"(\x{0}|8)" << 0;
        // Inside brackets \b is the backspace character, not a word boundary. \- keeps its
        // backslash, since a bare hyphen could form a range, and \q needs none.
        QTest::newRow("bracket escapes") << R"([\b\-\q])" << R"([\x{08}\-q])" << 0;
        QTest::newRow("quoted") << R"(\Qa.b\E)" << R"(a|\.|b)" << 0;
        QTest::newRow("quote to the end") << R"(\Q()" << R"(\()" << 0;
        QTest::newRow("comment") << "(?#note)x" << "x" << 0;
        // The possessive + is dropped and the plain quantifier kept, while the lazy ? further down
        // survives as a piece of its own.
        QTest::newRow("possessive star") << "a++" << "a|+" << 0;
        QTest::newRow("possessive interval") << "a{2}+" << "a|{2}" << 0;
        QTest::newRow("lazy interval") << "a{2}?" << "a|{2}|?" << 0;
        // Anchors get piece kinds of their own instead of text because their meaning depends on
        // the searched range, as rangeContexts tests.
        QTest::newRow("anchors") << R"(^a$\A\z\Z)" << "<^>|a|<$>|<A>|<z>|<Z>" << 0;
        QTest::newRow("closing bracket first") << "[]a]" << R"([\]a])" << 0;
        QTest::newRow("posix alpha") << "[[:alpha:]]" << R"([\p{Alphabetic}])" << 0;
        // With an unknown name the inner [ is just a member of the set. The set then closes at the
        // first ], and the second ] is left as a literal.
        QTest::newRow("unknown posix name") << "[[:word:]]" << R"([\[:word:]|\])" << 0;
        QTest::newRow("negated posix") << "[[:^alpha:]]" << R"([\[:^alpha:]|\])" << 0;
        QTest::newRow("named group") << "(?<n>a)" << "(?<|n|>|a|)" << 1;
        QTest::newRow("lookbehind") << "(?<=a)b" << "(?<=|a|)|b" << 0;
        // A negative lookbehind for any character at all, line breaks included, holds only where
        // nothing precedes.
        QTest::newRow("start of range") << R"(\Ga)" << R"((?<![\s\S])|a)" << 0;
        QTest::newRow("hash escape") << R"(\#)" << "#" << 0;
        QTest::newRow("empty") << "" << "" << 0;
    }

    void parsePieces()
    {
        QFETCH(QString, icu);
        QFETCH(QString, pieces);
        QFETCH(int, groups);
        const ParsedPattern parsed = parseIcuPattern(icu);
        QCOMPARE(piecesText(parsed), pieces);
        QCOMPARE(parsed.groupCount, groups);
    }

    void rejections_data()
    {
        QTest::addColumn<QString>("icu");
        for (const char *text : {"a\\", "\\p", "\\p{L", "\\N", "\\k", "\\xg", "\\u12", "\\x{}",
                                 "\\x{12g}", "\\x{110000}", "\\x{41", "(?i)x", "(?>x)", "a{,3}",
                                 "a{-1,}", "}", "[]", "[a", "a{2,3\\}"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }

    void rejections()
    {
        QFETCH(QString, icu);
        QVERIFY(rejected(icu));
    }

    void compileRejects_data()
    {
        QTest::addColumn<QString>("vim");
        // A pattern can fail at two stages, and compileVimPattern must turn both into an empty
        // result: the parser throwing, or PCRE2 refusing the translated text.
        QTest::newRow("unclosed group, PCRE2 refuses") << R"(\(a)";
        QTest::newRow("open bracket, the parse refuses") << "a[";
        QTest::newRow("leading star") << "*a";
        QTest::newRow("lazy Vim interval") << R"(a\{-1,\})";
        QTest::newRow("interval without a start") << R"(a\{,3\})";
    }

    void compileRejects()
    {
        QFETCH(QString, vim);
        QVERIFY(!compileVimPattern(vim));
    }

    // PCRE2 10.42 takes no lookbehind of variable length: every pattern with a word edge
    // compiles only because the cluster is written as fixed-length alternatives.
    void wordBoundaryCompiles()
    {
        QRegularExpression boundary(wordBoundaryText(), QRegularExpression::UseUnicodePropertiesOption);
        // The boundary text is compiled alone first, so a failure shows PCRE2's own error;
        // compileVimPattern would only say that it failed.
        QVERIFY2(boundary.isValid(), qPrintable(boundary.errorString()));
        QVERIFY(compileVimPattern(QStringLiteral("\\<foo\\>")));
    }

    void matches_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole word") << R"(\<foo\>)" << "foo food afoo foo" << "0:3 14:3";
        // \> becomes \b, so it matches at the start of a word too, hence 0:0. The letter and eight
        // marks fill offsets 0 to 8, which puts the word's end at 9.
        QTest::newRow("eight marks end a word") << R"(\>)" << "a" + marks(8) + " " << "0:0 9:0";
        QTest::newRow("nine marks do not") << R"(\>)" << "a" + marks(9) + " " << "0:0";
        // The look back from b covers at most eight marks. With nine it does not reach the letter
        // a, so b at offset 10 counts as starting a word.
        QTest::newRow("a letter after nine marks starts a word")
            << R"(\<b)" << "a" + marks(9) + "b" << "10:1";
        QTest::newRow("a letter after eight marks does not") << R"(\<b)" << "a" + marks(8) + "b" << "";
        QTest::newRow("empty matches") << "y*" << "aaa" << "0:0 1:0 2:0 3:0";
        // An empty match is allowed right where the previous match ended: 1:1 takes the x, then
        // 2:0 follows at its end.
        QTest::newRow("empty after a match") << "x*" << "axb" << "0:0 1:1 2:0 3:0";
        // The emoji takes offsets 1 and 2. A search moving on by one unit would report 2:0,
        // between the surrogates.
        QTest::newRow("surrogate pair is one step")
            << "y*" << QString::fromUcs4(U"a\U0001F600b") << "0:0 1:0 3:0 4:0";
        QTest::newRow("line start") << "^" << "a\nb\n" << "0:0 2:0";
        // The range ends a line at the very end of the text, after the final break too.
        QTest::newRow("line end before soft break") << "$" << QString::fromUtf16(u"a\u2028b\n") << "1:0 3:0 4:0";
        QTest::newRow("dot skips line breaks") << "." << "a\nb" << "0:1 2:1";
        QTest::newRow("negated class skips line feed") << "[^a]" << "ab\n" << "1:1";
        QTest::newRow("middle caret never matches") << "a^b" << "a^b ab" << "";
        QTest::newRow("v is a line break") << R"(\v)" << "a\nb" << "1:1";
        QTest::newRow("h is a tab or space") << R"(\h)" << "a b\tc" << "1:1 3:1";
        QTest::newRow("\\zs never matches") << R"(foo\zsbar)" << "foobar" << "";
        QTest::newRow("\\%V is literal") << R"(\%V)" << "x%Vy%v" << "1:2";
        // This translates to ax*+, which ICU reads as possessive. Since the parser drops that +,
        // x* is what remains.
        QTest::newRow("x*\\+ is x*") << R"(ax*\+)" << "axxb" << "0:3";
        QTest::newRow("smart case") << "foo" << "FOO foo" << "0:3 4:3";
        QTest::newRow("capital matches case") << "Foo" << "FOO Foo" << "4:3";
        QTest::newRow("back reference") << R"(\(a\)\1)" << "aa a" << "0:2";
        QTest::newRow("Z at the end and before the final break") << R"(\Z)" << "ab\n" << "2:0 3:0";
    }

    void matches()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(allIn(pattern, text), expected);
    }

    void rangeContexts_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::addColumn<QString>("expected");
        // The range covers offsets 1 to 5, but only 3 follows a line break; starting a range does
        // not start a line.
        QTest::newRow("^ not at a mid-line range start") << "^" << "ab\ncd\n" << 1 << 4 << "3:0";
        QTest::newRow("^ at a range start after a break") << "^" << "ab\ncd\n" << 3 << 2 << "3:0";
        QTest::newRow("$ only where the range ends a line") << "$" << "ab\ncd\n" << 0 << 4 << "2:0";
        QTest::newRow("$ at a range end before a break") << "$" << "ab\ncd\n" << 0 << 5 << "2:0 5:0";
        QTest::newRow("A after offset 0") << R"(\%^a\|\Aa)" << "aa" << 1 << 1 << "";
        QTest::newRow("z before the end") << R"(a\z)" << "aa" << 0 << 1 << "";
        QTest::newRow("z at the end") << R"(a\z)" << "aa" << 0 << 2 << "1:1";
        // The final break lies outside the range, yet it still decides the result: anchors look at
        // the whole text, not just the part searched.
        QTest::newRow("Z before a final break") << R"(\Z)" << "ab\n" << 0 << 2 << "2:0";
        // The range's start does count as a word edge even with a letter before it. The rows below
        // show that its end does not.
        QTest::newRow("word start inside a word") << R"(\<x)" << "axb" << 1 << 2 << "1:1";
        // The range's end is no word edge when a word goes on past it.
        QTest::newRow("word end before more of the word") << R"(foo\>)" << "foofoo" << 0 << 3 << "";
        QTest::newRow("word end before a space") << R"(foo\>)" << "foo foo" << 0 << 3 << "0:3";
        QTest::newRow("word end at the text end") << R"(foo\>)" << "foofoo" << 3 << 3 << "3:3";
        // The range stops between e and its accent. The mark continues the word, so there is no
        // edge after e.
        QTest::newRow("word end before a combining mark") << R"(e\>)" << QStringLiteral("abe\u0301") << 0 << 3 << "";
        QTest::newRow("word edge at a range end inside a word") << R"(\<)" << "ab" << 0 << 1 << "0:0";
        // The o at 2 ends the range, but f follows it in the text, so \B holds there. With a space
        // after it, as in the next row, only the o at 1 matches.
        QTest::newRow("no word edge inside a word") << R"(o\B)" << "foofoo" << 0 << 3 << "1:1 2:1";
        QTest::newRow("no word edge before a space") << R"(o\B)" << "foo foo" << 0 << 3 << "1:1";
    }

    void rangeContexts()
    {
        QFETCH(QString, pattern);
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, length);
        QFETCH(QString, expected);
        QCOMPARE(allIn(pattern, text, VimRange{start, length}), expected);
    }

    void firstMatchAgreesWithAll()
    {
        const QString text = QStringLiteral("one two\nthree two\n");
        const auto regex = compileVimPattern(QStringLiteral("t\\w\\+"));
        QVERIFY(regex);
        // Offset 5 is past the t of the first two, so that word cannot match and three, at 8 with
        // length 5, comes first.
        const auto first = regex->firstMatch(text, {5, int(text.size()) - 5});
        const auto all = regex->allMatches(text, {5, int(text.size()) - 5});
        QVERIFY(first);
        QVERIFY(!all.empty());
        QCOMPARE(first->range, all.front().range);
        QCOMPARE(first->range, (VimRange{8, 5}));
    }

    void contextKeys()
    {
        const QString text = QStringLiteral("ab\n");
        // Bits 1 and 4 are set for the ranges starting at 0 and clear for those starting at 1 or
        // 3. Bit 2 marks an end at a line end, 8 an end at the text end and 16 an end just before
        // the final break. followedBy is stored above them, from bit 5.
        QCOMPARE(rangeContext(text, {0, 3}).key(), 15);
        QCOMPARE(rangeContext(text, {0, 2}).key(), 1 | 2 | 4 | 16);
        QCOMPARE(rangeContext(text, {3, 0}).key(), 2 | 8);
        QCOMPARE(rangeContext(text, {1, 1}).key(), 2 | 16);
        // Ending before the word character b.
        QCOMPARE(rangeContext(text, {1, 0}).key(), 1 << 5);
        QCOMPARE(rangeContext(text, {0, 2}).followedBy, 0);
        // followedBy is 0 before a line feed, 1 before a word character and 2 before a combining
        // mark.
        QCOMPARE(rangeContext(QStringLiteral("e\u0301"), {0, 1}).followedBy, 2);
        const auto regex = compileVimPattern(QStringLiteral("a"));
        // One expression is compiled up front. Searching under a range context with a new key,
        // here 2 | 16, adds another to the list, so a search can change the object.
        QCOMPARE(regex->expressions.size(), 1);
        regex->allMatches(text, {1, 1});
        QCOMPARE(regex->expressions.size(), 2);
    }

    void expandTemplate_data()
    {
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QString>("expected");
        QTest::newRow("two groups") << "$1-$2" << "ab-cd";
        QTest::newRow("missing group") << "$3" << "";
        // The pattern has three groups, so $12 cannot be group 12 and reads as $1, ab, followed by
        // a literal 2.
        QTest::newRow("group then digit") << "$12" << "ab2";
        QTest::newRow("escaped dollar") << "\\$1" << "$1";
        QTest::newRow("dollar without digit") << "$x" << "$x";
        // A backslash makes the next character literal and is itself dropped. With nothing after
        // it, it simply disappears.
        QTest::newRow("final backslash") << "a\\" << "a";
        QTest::newRow("group that took no part") << "[$3]" << "[]";
        QTest::newRow("whole match") << "<$0>" << "<abcd>";
    }

    void expandTemplate()
    {
        QFETCH(QString, templateText);
        QFETCH(QString, expected);
        // The match begins at offset 3, not 0, so this also checks that groups are cut from the
        // full text at the right offsets.
        const QString text = QStringLiteral("xx abcd");
        // Group 3 is optional and does not take part here.
        const auto regex = compileVimPattern(QStringLiteral("\\(ab\\)\\(cd\\)\\(z\\)\\="));
        QVERIFY(regex);
        const auto match = regex->firstMatch(text, {0, int(text.size())});
        QVERIFY(match);
        // The group that took no part keeps its slot, with no range in it. The $3 rows rely on
        // that state and must expand to nothing.
        QVERIFY(!match->groups.at(3));
        QCOMPARE(regex->expandTemplate(*match, text, templateText), expected);
    }
};

VELM_TEST_APPLESS_MAIN(TestVimPattern)

#include "tst_vimpattern.moc"

} // namespace tst_vimpattern
