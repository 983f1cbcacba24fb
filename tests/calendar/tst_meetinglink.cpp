/*
 * Tests the check that turns a meeting link into an encoded https link or refuses it, along with
 * the host check and the part encoder that can also be called alone. Tables fix single cases, and
 * generated texts then go before a second judge: Python's urllib for the encoding, a plain
 * reimplementation for the verdict, and the fuzz target's rules for randomly edited links. The
 * generators have fixed seeds, so a failing text comes back on the next run. links_data feeds two
 * tests, so a row added there is checked for its result and for its stability.
 */
#include "pythonoracle.h"
#include "calendar/meetinglink.h"
#include "document/text.h"
#include "tests/fuzz/meetinglinkcheck.h"
#include "tests/testmain.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

#include <algorithm>

namespace tst_meetinglink {

using namespace velm;
using calendar::LinkPart;

namespace {

// urllib's quote; each question is [text, the characters kept besides letters and digits].
const QByteArray quoteProgram = "import sys, json\n"
                                "from urllib.parse import quote\n"
                                "for line in sys.stdin:\n"
                                "    text, safe = json.loads(line)\n"
                                "    print(quote(text, safe=safe))\n";

// The \x27 is the apostrophe; the escape ends there because the bracket after it is no hex digit.
// The question mark is left out on purpose: it ends a path but may stand in a query, so the urllib
// test adds it for queries only.
const QString pathKeeps = QStringLiteral("!$&\x27()*+,-./:;=@_~");

const QString none = QStringLiteral("<none>");

// A text of about the length given from the pool's characters; the pool's surrogate pairs stay whole.
QString randomText(QRandomGenerator &random, const QString &pool, int length)
{
    // The length counts UTF-16 units, and a pair drawn last may take the text one unit past it.
    // The pool must not be empty, and a high surrogate in it must be followed by its low half.
    QString text;
    while (text.size() < length) {
        const qsizetype at = random.bounded(int(pool.size()));
        text += pool.at(at);
        // A draw that lands on a high half takes the next unit along. One that lands on a low half
        // is taken back, and the loop draws again, so no half is ever left alone.
        if (pool.at(at).isHighSurrogate())
            text += pool.at(at + 1);
        else if (pool.at(at).isLowSurrogate())
            text.chop(1);
    }
    return text;
}

// The check as it was before QUrl's answer was kept per authority: the whole link parsed each time.
std::optional<QString> plainSafeMeetingLink(const QString &link)
{
    // The size test comes first because a text such as "https:/" has seven units, one short of the
    // scheme's eight.
    const QString scheme = QStringLiteral("https://");
    if (link.size() < scheme.size() || !QStringView(link).left(scheme.size()).startsWith(scheme, Qt::CaseInsensitive))
        return std::nullopt;
    // A cluster has at least one UTF-16 unit, so a link of up to 2048 units can't have more
    // clusters than that. The costly count therefore runs only for longer links.
    if (link.size() > 2048 && text::graphemeCount(link) > 2048)
        return std::nullopt;
    const QStringView whole(link);
    qsizetype authorityEnd = whole.size();
    for (qsizetype i = scheme.size(); i < whole.size(); ++i) {
        if (whole[i] == u'/' || whole[i] == u'?' || whole[i] == u'#') {
            authorityEnd = i;
            break;
        }
    }
    const QStringView authority = whole.mid(scheme.size(), authorityEnd - scheme.size());
    if (authority.contains(u'@'))
        return std::nullopt;
    QStringView host = authority;
    // A colon inside brackets belongs to the address. In "[::1]" the last colon is at 2 and the
    // bracket at 4, so there is no port; in "[::1]:8080" the colon at 5 lies behind the bracket
    // and the port is "8080". Without brackets the search gives -1 and any colon counts.
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0 && colon > authority.lastIndexOf(u']')) {
        host = authority.left(colon);
        const QStringView port = authority.mid(colon + 1);
        // Compares with the ASCII digits because a Unicode digit test would let Arabic-Indic
        // digits through. An empty port passes, as all_of is true for an empty range.
        if (!std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
    }
    if (!calendar::isSafeLinkHost(host))
        return std::nullopt;
    QStringView rest = whole.mid(authorityEnd);
    // The fragment is cut off before the query is looked for, so the question mark in "/#a?b"
    // stays part of the fragment. The optionals tell an absent part from an empty one: a link
    // ending in a bare "?" keeps it.
    std::optional<QStringView> fragment;
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    std::optional<QStringView> query;
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
        query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    // The authority is copied as written, with its letter case and port; only the parts after it
    // are encoded.
    QString result = whole.left(authorityEnd).toString();
    result += calendar::encodeLinkPart(rest, LinkPart::path);
    if (query)
        result += u'?' + calendar::encodeLinkPart(*query, LinkPart::query);
    if (fragment)
        result += u'#' + calendar::encodeLinkPart(*fragment, LinkPart::fragment);
    // Escapes make the link longer, so the limit is tested again on the result, now in plain
    // units. Without this a link could be accepted once and refused when its own safe form is
    // checked.
    if (result.size() > 2048)
        return std::nullopt;
    const QUrl url(result, QUrl::StrictMode);
    // QUrl gives an IPv6 host without its brackets, so they come off here too. Cutting one unit at
    // each end relies on isSafeLinkHost having refused an unclosed bracket.
    QStringView checkedHost = host;
    if (checkedHost.startsWith(u'['))
        checkedHost = checkedHost.mid(1, checkedHost.size() - 2);
    // The host QUrl read must be the host in the text, apart from letter case. EncodeUnicode asks
    // for the ASCII form, so an "xn--" label is compared as written and not in its decoded
    // letters.
    if (!url.isValid() || url.scheme() != QLatin1String("https")
        || url.host(QUrl::EncodeUnicode).compare(checkedHost, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    return result;
}

} // namespace

// Qt Test runs each private slot as a test and calls a slot of the same name ending in _data first
// to fill its rows. Those names must therefore change together.
class TestMeetingLink : public QObject {
    Q_OBJECT

private slots:
    void links_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected"); // <none>: refused
        QTest::newRow("plain") << "https://meet.example.com/abc-def" << "https://meet.example.com/abc-def";
        QTest::newRow("host only") << "https://example.com" << "https://example.com";
        // The scheme is matched without regard to case, but the result keeps the link's own
        // letters.
        QTest::newRow("capital scheme kept") << "HTTPS://Example.com/X" << "HTTPS://Example.com/X";
        QTest::newRow("unencrypted web") << "http://example.com/" << none;
        QTest::newRow("seven characters") << "https:/" << none;
        QTest::newRow("bare scheme") << "https://" << none;
        QTest::newRow("other scheme") << "javascript:alert(1)" << none;
        QTest::newRow("user information") << "https://user:pw@evil.example/" << none;
        QTest::newRow("at in path") << "https://example.com/u@x" << "https://example.com/u@x";
        QTest::newRow("numeric port") << "https://example.com:8443/x" << "https://example.com:8443/x";
        QTest::newRow("empty port") << "https://example.com:/x" << "https://example.com:/x";
        QTest::newRow("letter in port") << "https://example.com:84a3/" << none;
        QTest::newRow("arabic-indic port") << "https://example.com:\u0668\u0664/" << none;
        QTest::newRow("bracketed host") << "https://[2001:db8::1]/x" << "https://[2001:db8::1]/x";
        QTest::newRow("bracketed host with port") << "https://[::1]:8080/" << "https://[::1]:8080/";
        QTest::newRow("unclosed bracket") << "https://[2001:db8::1/x" << none;
        QTest::newRow("empty brackets") << "https://[]/" << none;
        QTest::newRow("letters in brackets") << "https://[fe80::g]/" << none;
        QTest::newRow("non-ascii host") << "https://exämple.com/" << none;
        QTest::newRow("space in host") << "https://exa mple.com/" << none;
        QTest::newRow("empty host") << "https:///path" << none;
        QTest::newRow("space in path") << "https://example.com/a b" << "https://example.com/a%20b";
        QTest::newRow("e acute") << "https://example.com/caf\u00e9" << "https://example.com/caf%C3%A9";
        // A percent sign that starts no valid escape is itself escaped, while the next row's valid
        // escape stays as it is, down to its lower-case digits. Encoding a safe link again
        // therefore changes nothing.
        QTest::newRow("percent without hex") << "https://example.com/%zz" << "https://example.com/%25zz";
        QTest::newRow("lower-case escape kept") << "https://example.com/%c3%a9" << "https://example.com/%c3%a9";
        QTest::newRow("question mark in query") << "https://example.com/p?a=1?b" << "https://example.com/p?a=1?b";
        QTest::newRow("second hash in fragment") << "https://example.com/p#a#b" << "https://example.com/p#a%23b";
        // There is no path here, so the question mark ends the authority.
        QTest::newRow("query then fragment") << "https://example.com?q=a b#f g"
                                             << "https://example.com?q=a%20b#f%20g";
        QTest::newRow("question mark in fragment") << "https://example.com/#a?b" << "https://example.com/#a?b";
        QTest::newRow("quote and angle brackets") << "https://example.com/\"<x>" << "https://example.com/%22%3Cx%3E";
        QTest::newRow("emoji") << "https://example.com/\U0001F600" << "https://example.com/%F0%9F%98%80";
        QTest::newRow("line feed") << "https://example.com/a\nb" << "https://example.com/a%0Ab";
        // Hosts that QUrl reads as another host or cannot read at all are refused.
        QTest::newRow("hex address") << "https://0x7f.1/" << none;
        QTest::newRow("escape in host") << "https://ex%61mple.com/" << none;
        QTest::newRow("sub-delimiters in host") << "https://a!b$c/" << none;
        QTest::newRow("dotted brackets") << "https://[1.2.3]/" << none;
        QTest::newRow("port out of range") << "https://example.com:99999999999/" << none;
    }
    void links()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        const std::optional<QString> safe = calendar::safeMeetingLink(link);
        QCOMPARE(safe.value_or(none), expected);
    }

    void absentLinkGivesNothing()
    {
        QCOMPARE(calendar::safeMeetingLink(std::nullopt), std::nullopt);
    }

    void lengthLimitCountsGraphemes()
    {
        // The head has 20 characters, so 2028 letters fill the link to exactly 2048, and one more
        // is refused.
        const QString head = QStringLiteral("https://example.com/");
        const QString exact = head + QString(2048 - head.size(), u'a');
        QCOMPARE(calendar::safeMeetingLink(exact), std::optional<QString>(exact));
        QCOMPARE(calendar::safeMeetingLink(exact + u'a'), std::nullopt);
        // An e with a combining accent is one cluster; its escapes make seven characters.
        QString accents = head;
        // The raw link has 420 units; encoded it has 20 + 200 * 7 = 1420. With the 300 further
        // accents below, the 500 clusters are still far under the limit, but their 3520 encoded
        // characters are not.
        for (int n = 0; n < 200; ++n)
            accents += QStringLiteral("e\u0301");
        const auto encoded = calendar::safeMeetingLink(accents);
        QVERIFY(encoded);
        QCOMPARE(encoded->size(), head.size() + 200 * 7);
        QVERIFY(encoded->startsWith(head + QStringLiteral("e%CC%81")));
        for (int n = 0; n < 300; ++n)
            accents += QStringLiteral("e\u0301");
        QCOMPARE(calendar::safeMeetingLink(accents), std::nullopt);
        // What the escapes add counts too: the safe form must pass the same check again.
        const QString spaced = head + QString(2048 - head.size() - 5, u'a') + QString(5, u' ');
        QCOMPARE(calendar::safeMeetingLink(spaced), std::nullopt);
        const QString fits = head + QString(2048 - head.size() - 15, u'a') + QString(5, u' ');
        QCOMPARE(calendar::safeMeetingLink(fits)->size(), 2048);
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("safe");
        QTest::newRow("name") << "meet.example.com" << true;
        // This check looks at the host's text alone. A percent sign or sub-delimiter passes here,
        // yet the link table refuses such hosts.
        QTest::newRow("sub-delimiters") << "a-._~!$&'()*+,;=%" << true;
        QTest::newRow("ipv6") << "[::1]" << true;
        QTest::newRow("ipv4 in ipv6") << "[::ffff:1.2.3.4]" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("empty brackets") << "[]" << false;
        QTest::newRow("open bracket") << "[::1" << false;
        QTest::newRow("slash") << "a/b" << false;
        // A letter by Unicode's rules but not an ASCII one, so a general letter test would wrongly
        // accept it.
        QTest::newRow("fullwidth letter") << "\uff41" << false;
        QTest::newRow("bracket inside") << "a[b]" << false;
    }
    void hosts()
    {
        QFETCH(QString, host);
        QFETCH(bool, safe);
        QCOMPARE(calendar::isSafeLinkHost(host), safe);
    }

    void loneSurrogatesBecomeEscapesOnly()
    {
        // The letter between the halves keeps them from forming a valid pair. Each half becomes
        // U+FFFD, whose UTF-8 bytes are EF BF BD.
        const QString text = QString(QChar(0xD800)) + u'a' + QChar(0xDC00);
        const QString encoded = calendar::encodeLinkPart(text, LinkPart::path);
        QCOMPARE(encoded, QStringLiteral("%EF%BF%BDa%EF%BF%BD"));
    }

    // Compared with urllib's quote over generated texts without "%", for the path and the query.
    void encodingAgreesWithUrllib()
    {
        QString pool;
        // The percent sign is left out because the two sides differ on it by design:
        // encodeLinkPart keeps a valid escape, while quote turns every percent sign it isn't told
        // to keep into %25.
        for (char16_t c = 0x20; c < 0x7F; ++c) {
            if (c != u'%')
                pool += QChar(c);
        }
        pool += QStringLiteral("\t\n\u00e9\u00df\u0416\u65e5\u200b\U0001F600\U00010348");
        QRandomGenerator random(7272);
        QList<QString> texts;
        for (int i = 0; i < 400; ++i)
            texts.append(randomText(random, pool, random.bounded(40)));
        QList<QByteArray> questions;
        for (const QString &text : texts) {
            // Compact JSON holds a question on one line even when the text has a line feed, as the
            // Python program reads one question per line.
            for (const bool query : {false, true})
                questions.append(QJsonDocument(QJsonArray{text, query ? pathKeeps + u'?' : pathKeeps})
                                     .toJson(QJsonDocument::Compact));
        }
        const QList<QByteArray> answers = testing::askPython(quoteProgram, questions);
        QCOMPARE(answers.size(), questions.size());
        for (qsizetype i = 0; i < questions.size(); ++i) {
            // Each text gave two questions, path first. Question 5, for example, is text 2 asked
            // as a query.
            const QString &text = texts[i / 2];
            const LinkPart kind = i % 2 ? LinkPart::query : LinkPart::path;
            const QString ours = calendar::encodeLinkPart(text, kind);
            QVERIFY2(ours.toLatin1() == answers[i], questions[i] + " gives " + ours.toUtf8());
        }
    }

    // Seeded links over a few hosts, good and bad, with every kind of character after them: the
    // verdict kept per host must be the one the whole link's parse gives, also for hosts asked
    // before with another path.
    void keptHostAnswersMatchAWholeParse()
    {
        // Twelve hosts for 6000 links, so each one is asked for hundreds of times. The list mixes
        // letter case, ports, two spellings of one IPv6 address and hosts that are refused.
        const QStringList hosts{QStringLiteral("meet.google.com"), QStringLiteral("MEET.google.com:443"),
                                QStringLiteral("0x7f.1"), QStringLiteral("127.0.0.1:8080"), QStringLiteral("[::1]"),
                                QStringLiteral("[0:0::1]"), QStringLiteral("a..b"), QStringLiteral("x_y.example"),
                                QStringLiteral("teams.microsoft.com"), QStringLiteral("%41.example"),
                                QStringLiteral("example.com:"), QStringLiteral("[fe80::1%25eth0]")};
        QString pool;
        for (char16_t c = 0x20; c < 0x7F; ++c)
            pool += QChar(c);
        pool += QStringLiteral("\u00e9\u200b\U0001F600");
        QRandomGenerator random(7777);
        int accepted = 0;
        for (int i = 0; i < 6000; ++i) {
            QString rest = randomText(random, pool, random.bounded(24));
            // About a third of the tails get no slash of their own and may run straight on from
            // the host, so "[::1]" followed by ":8" becomes a port and a letter changes the host's
            // name.
            if (!rest.isEmpty() && random.bounded(3) != 0)
                rest.prepend(u'/');
            const QString link = QStringLiteral("https://") + hosts.at(random.bounded(int(hosts.size()))) + rest;
            const std::optional<QString> fast = calendar::safeMeetingLink(link);
            QVERIFY2(fast == plainSafeMeetingLink(link), qPrintable(link));
            accepted += fast.has_value();
        }
        // Both answers occur: the table tests something.
        QVERIFY(accepted > 500 && accepted < 5500);
    }

    // What the program later opens: every accepted link parses strictly, keeps its host, and is
    // its own normal form.
    void acceptedLinksAreStableAndParse_data()
    {
        links_data();
    }
    void acceptedLinksAreStableAndParse()
    {
        QFETCH(QString, link);
        const std::optional<QString> safe = calendar::safeMeetingLink(link);
        // A refused row has nothing to check here and passes; links() has already compared the
        // verdict.
        if (!safe)
            return;
        // A second pass must neither escape the escapes again nor refuse what the first pass let
        // through.
        QCOMPARE(calendar::safeMeetingLink(safe), safe);
        const QUrl url(*safe, QUrl::StrictMode);
        QVERIFY2(url.isValid(), qPrintable(url.errorString()));
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QVERIFY(url.userInfo().isEmpty());
        QVERIFY(!safe->contains(u' '));
    }

    // The fuzz target's rules over links made by changing known ones at random: pieces of
    // authorities, escapes, brackets, ports, non-ASCII letters and surrogate halves.
    void generatedLinksKeepTheFuzzRules()
    {
        const QStringList seeds = {QStringLiteral("https://meet.example.com/abc?x=1#f"),
                                   QStringLiteral("https://[2001:db8::1]:8443/p"),
                                   QStringLiteral("HTTPS://a.b:/%41"), QStringLiteral("https://0x7f.1/")};
        const QStringList pieces = {QStringLiteral("@"), QStringLiteral(":"), QStringLiteral("["),
                                    QStringLiteral("]"), QStringLiteral("%"), QStringLiteral("%2e"),
                                    QStringLiteral("0x"), QStringLiteral("."), QStringLiteral(".."),
                                    QStringLiteral("/"), QStringLiteral("?"), QStringLiteral("#"),
                                    QStringLiteral(" "), QStringLiteral("\u00e9"), QStringLiteral("xn--"),
                                    QStringLiteral("99999"), QStringLiteral("::"), QStringLiteral("!$&'()*+,;="),
                                    QStringLiteral("\\"), QStringLiteral("-"), QStringLiteral("_"),
                                    QString(QChar(0xD83D)), QStringLiteral("1.2.3.4"), QStringLiteral("\t")};
        QRandomGenerator random(4711);
        int accepted = 0;
        for (int i = 0; i < 20000; ++i) {
            QString link = seeds.at(random.bounded(int(seeds.size())));
            const int edits = 1 + random.bounded(4);
            for (int e = 0; e < edits; ++e) {
                // The position may equal the size, which means the end of the link. Nothing can be
                // removed there, so such an edit inserts instead.
                const int at = random.bounded(int(link.size()) + 1);
                if (random.bounded(3) == 0 && at < link.size())
                    link.remove(at, 1 + random.bounded(3));
                else
                    link.insert(at, pieces.at(random.bounded(int(pieces.size()))));
            }
            // The finding names the broken rule and is empty when all hold. It is asked about
            // refused links too, so the count below shows that enough links were accepted.
            const QString finding = testing::meetingLinkFinding(link);
            QVERIFY2(finding.isEmpty(), qPrintable(finding + QStringLiteral(" for ") + link));
            accepted += calendar::safeMeetingLink(link) ? 1 : 0;
        }
        QVERIFY(accepted > 1000); // the rules were checked on accepted links, not only on refusals
    }
};

VELM_TEST_GUILESS_MAIN(TestMeetingLink)

#include "tst_meetinglink.moc"

} // namespace tst_meetinglink
