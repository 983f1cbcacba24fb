// The strict readers and canonical writers shared with other devices: edge-case tables, and
// generated inputs compared with Python's utf-8 decoder, base64, regex \X, unicodedata and datetime.

#include "sealing/sealednoteerror.h"
#include "sealing/sealingtext.h"
#include "tests/fuzz/corpusinputs.h"
#include "tests/fuzz/sealingjsoncheck.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

namespace tst_sealingtext {

using namespace velm;
using seal::json::Span;

namespace {

// True only for a SealedNoteError of kind Malformed whose text is exactly "malformed", so a
// message that carried details of the input would not pass. False covers both a call that returns
// and an error of another kind or text. Exceptions of other types are not caught and end the test.
bool malformed(const std::function<void()> &call)
{
    try {
        call();
    } catch (const seal::SealedNoteError &error) {
        return error.kind() == seal::SealedNoteError::Malformed && QByteArray(error.what()) == "malformed";
    }
    return false;
}

// Only the scan is tested; the value's span is thrown away.
bool scans(const QByteArray &document)
{
    return !malformed([&] { seal::json::valueSpan(document); });
}

// Arrays inside one another with nothing in the innermost, so nested(2) is [[]] and the depth
// equals the number of opening brackets.
QByteArray nested(int depth)
{
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}

// Passes a span over the whole token, quotes included, and turns a refusal into an empty optional
// so that tables can hold both outcomes in one column.
std::optional<QString> decoded(const QByteArray &token)
{
    QString out;
    if (malformed([&] { out = seal::json::decodeString(token, {0, token.size()}); }))
        return std::nullopt;
    return out;
}

// Like decoded, with a span over the whole token, so characters left over after the digits are
// part of what is judged.
std::optional<quint64> integer(const QByteArray &token)
{
    quint64 out = 0;
    if (malformed([&] { out = seal::json::parseInteger(token, {0, token.size()}); }))
        return std::nullopt;
    return out;
}

// Splitting text that ends in a line break leaves one empty piece at the end, and only that is
// removed: "a\nb\n" gives a and b. Empty lines further up stay, because the callers match answers
// to inputs by position.
QStringList outputLines(const QByteArray &output)
{
    QStringList out;
    for (const QByteArray &line : output.split('\n'))
        out.append(QString::fromUtf8(line));
    if (!out.isEmpty() && out.last().isEmpty())
        out.removeLast();
    return out;
}

} // namespace

// The tests share no state and follow two patterns. Tables pair an input with its expected
// outcome, where an empty optional means refused. The comparisons with Python build inputs, send
// them one per line, check that as many answers come back, and then compare line by line. Where a
// writer exists for a reader, the accepted value is also written and must give the same text
// again.
class TestSealingText : public QObject {
    Q_OBJECT

private slots:
    void base64Url_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QByteArray>>("bytes");
        // An empty text is valid and gives an empty array, which is not the same as the empty
        // optional used for refusals.
        QTest::newRow("empty") << QString() << std::optional<QByteArray>(QByteArray());
        QTest::newRow("AA") << QStringLiteral("AA") << std::optional<QByteArray>(QByteArray(1, '\0'));
        // Two characters carry 12 bits, of which a byte uses 8. B has the value 1, so the four
        // unused bits are not zero; reading it would give the same byte as AA and so allow two
        // texts for one value.
        QTest::newRow("AB unused bits") << QStringLiteral("AB") << std::optional<QByteArray>();
        QTest::newRow("AA==") << QStringLiteral("AA==") << std::optional<QByteArray>();
        // One character carries 6 bits, too few for a byte.
        QTest::newRow("A") << QStringLiteral("A") << std::optional<QByteArray>();
        QTest::newRow("AAAA") << QStringLiteral("AAAA") << std::optional<QByteArray>(QByteArray(3, '\0'));
        QTest::newRow("plus") << QStringLiteral("A+AA") << std::optional<QByteArray>();
        QTest::newRow("slash") << QStringLiteral("A/AA") << std::optional<QByteArray>();
        QTest::newRow("space") << QStringLiteral("AA AA") << std::optional<QByteArray>();
        // The characters stand for 62, 63 and 60, or 111110 111111 111100 in bits. The first 16
        // bits are fb ff and the two left over are zero, as required.
        QTest::newRow("url alphabet")
            << QStringLiteral("-_8") << std::optional<QByteArray>(QByteArray("\xfb\xff"));
        // Four characters, so the length is fine and only the alphabet can refuse it.
        QTest::newRow("non-ASCII") << QStringLiteral("AA\u00c4A") << std::optional<QByteArray>();
    }
    void base64Url()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QByteArray>, bytes);
        QCOMPARE(seal::fromBase64Url(text), bytes);
        // Writing the bytes must give back the very text that was read, so each accepted text is
        // the only one for its bytes.
        if (bytes)
            QCOMPARE(seal::toBase64Url(*bytes), text);
    }

    // Python writes the texts; every one of them is read back, and a changed last character is
    // accepted exactly when Python would write that text for some bytes.
    void base64UrlAgainstPython()
    {
        // Lengths run from 0 to 39. Of the replacement characters, A, Q, g and w have the values
        // 0, 16, 32 and 48, whose low four bits are zero, so they can end any text. The characters
        // -, _ and 9 are 62, 63 and 61 and fit only where the last character has no unused bits.
        // Python's decoder overlooks such bits, so the script encodes again and compares. The data
        // is random and differs on each run.
        const QString script = QStringLiteral(R"(
import sys, base64, os
for n in range(300):
    data = os.urandom(n % 40)
    text = base64.urlsafe_b64encode(data).rstrip(b'=')
    print(data.hex(), text.decode())
    if text:
        for c in b'AQgw-_9':
            other = text[:-1] + bytes([c])
            padded = other + b'=' * (-len(other) % 4)
            try:
                back = base64.urlsafe_b64decode(padded)
                ok = base64.urlsafe_b64encode(back).rstrip(b'=') == other
            except Exception:
                ok = False
            print('*', other.decode(), back.hex() if ok else '-')
)");
        const testing::PythonRun run = testing::runPython(script);
        QVERIFY2(run.ok, qPrintable(run.error));
        int checked = 0;
        for (const QString &line : outputLines(run.output)) {
            const QStringList parts = line.split(u' ');
            // Hex never starts with a star, so the star reliably marks a text with a changed last
            // character. Its third field is a hyphen when the text must be refused.
            if (parts[0] == u"*") {
                const std::optional<QByteArray> expected =
                    parts[2] == u"-" ? std::nullopt
                                     : std::optional<QByteArray>(QByteArray::fromHex(parts[2].toLatin1()));
                QCOMPARE(seal::fromBase64Url(parts[1]), expected);
            } else {
                const QByteArray data = QByteArray::fromHex(parts[0].toLatin1());
                // For no bytes at all Python prints a lone blank, which splits into two empty
                // parts and so checks the empty text too.
                const QString text = parts.value(1);
                QCOMPARE(seal::toBase64Url(data), text);
                QCOMPARE(seal::fromBase64Url(text), std::optional<QByteArray>(data));
            }
            ++checked;
        }
        // A full run gives 300 texts plus seven variants for each of the 292 that are not empty,
        // 2344 lines in all. The floor catches a script that printed far too little.
        QVERIFY(checked > 1000);
    }

    // Blanks around an address are removed and letters lowered; anything else that does not fit is
    // refused, not repaired.
    void emailAddresses_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<std::optional<QString>>("normal");
        const auto none = std::optional<QString>();
        QTest::newRow("upper case, blanks")
            << QStringLiteral("\t Ada.Lovelace@Example.COM \r\n")
            << std::optional<QString>(QStringLiteral("ada.lovelace@example.com"));
        QTest::newRow("apostrophe and plus")
            << QStringLiteral("o'neil+notes@mail.example.org")
            << std::optional<QString>(QStringLiteral("o'neil+notes@mail.example.org"));
        QTest::newRow("two dots") << QStringLiteral("a..b@example.com") << none;
        QTest::newRow("ends in a dot") << QStringLiteral("ab.@example.com") << none;
        QTest::newRow("ends in an apostrophe") << QStringLiteral("ab'@example.com") << none;
        QTest::newRow("starts with a dot") << QStringLiteral(".ab@example.com") << none;
        QTest::newRow("inner space") << QStringLiteral("a b@example.com") << none;
        QTest::newRow("one label") << QStringLiteral("a@localhost") << none;
        QTest::newRow("last label of one letter") << QStringLiteral("a@example.c") << none;
        QTest::newRow("last label with a digit") << QStringLiteral("a@example.c0m") << none;
        QTest::newRow("label starting with a hyphen") << QStringLiteral("a@-example.com") << none;
        QTest::newRow("empty label") << QStringLiteral("a@example..com") << none;
        QTest::newRow("two at signs") << QStringLiteral("a@b@example.com") << none;
        QTest::newRow("empty local part") << QStringLiteral("@example.com") << none;
        QTest::newRow("non-ASCII") << QStringLiteral("j\u00f6rg@example.com") << none;
        // The first letter looks like a Latin a but is another character. Refusing it keeps two
        // addresses that look the same from both being valid.
        QTest::newRow("Cyrillic a") << QStringLiteral("\u0430@example.com") << none;
        QTest::newRow("empty") << QString() << none;
        const QString domain = QStringLiteral("@example.com");
        // The domain part with its at sign has 12 characters, so this is 242 letters and the whole
        // address is exactly 254. The long local part is accepted, so the limit applies to the
        // address as a whole.
        const QString local254 = QString(254 - domain.size(), u'a');
        QTest::newRow("254 bytes") << QStringLiteral("  ") + local254 + domain
                                   << std::optional<QString>(local254 + domain);
        // One letter more than the row above. The blanks are not counted in either row: there they
        // do no harm, and here 255 remain without them.
        QTest::newRow("255 bytes after trimming")
            << QStringLiteral(" ") + local254 + u'a' + domain + u' ' << none;
    }
    void emailAddresses()
    {
        QFETCH(QString, input);
        QFETCH(std::optional<QString>, normal);
        QCOMPARE(seal::normalizeEmail(input), normal);
        // An input counts as normalised only if normalising changes nothing, so the upper-case row
        // must give a value above and false here.
        QCOMPARE(seal::isNormalizedEmail(input), normal && *normal == input);
        // Normalising a second time must change nothing, or stored addresses could stop matching.
        if (normal)
            QVERIFY(seal::isNormalizedEmail(*normal));
    }

    void deviceNames()
    {
        // No-break, ideographic and line separator blanks are trimmed at the ends, while the
        // invisible joiner is removed from the middle. The ordinary space inside the name stays.
        QCOMPARE(seal::cleanDeviceName(QStringLiteral("\u00a0\u00a0Ada\u200d's laptop\u3000\u2028")),
                 QStringLiteral("Ada's laptop"));
        // Control and format characters are deleted, not replaced by a blank, so the letters close
        // up.
        QCOMPARE(seal::cleanDeviceName(QStringLiteral("a\tb\u0000c\u200bd")), QStringLiteral("abcd"));
        const QString emoji = QStringLiteral("\U0001F600");
        // The limit is 200 characters as a reader sees them. Each emoji takes two UTF-16 units, so
        // 400 units are kept; a limit on units would cut after 100 emoji.
        QCOMPARE(seal::cleanDeviceName(emoji.repeated(250)), emoji.repeated(200));
        QCOMPARE(seal::truncateGraphemes(QStringLiteral("abc"), 0), QString());
        QCOMPARE(seal::truncateGraphemes(QStringLiteral("abc"), 3), QStringLiteral("abc"));
        QCOMPARE(seal::truncateGraphemes(QStringLiteral("abc"), 2), QStringLiteral("ab"));
        // The letter and its combining accent are one cluster, so a limit of 1 keeps both and
        // drops only the x.
        QCOMPARE(seal::truncateGraphemes(QStringLiteral("e\u0301x"), 1), QStringLiteral("e\u0301"));
    }

    // Names built from code points whose categories and cluster rules are the same in Qt's and
    // Python's Unicode versions, cleaned here and by unicodedata and regex's \X.
    void deviceNamesAgainstPython()
    {
        const QList<char32_t> pool = {
            U'a',    U'Z',    U'7',    U' ',    U'\t',   U'\n',   U'\r',  0x00A0, 0x3000, 0x2028, 0x2029,
            0x200B,  0x200D,  0x200E,  0xFEFF,  0x00AD,  0x0301,  0x0308, 0x1100, 0x1161, 0x11A8, 0xAC00,
            0x1F600, 0x1F468, 0x1F469, 0x1F3FB, 0x1F1E9, 0x1F1EA, 0x2764, 0xFE0F, 0x0007, 0x007F, 0x0085,
            0x00E9,  0x05D0,  0x0627,  0x064B,  0x4E2D,  0x1F44D, 0x20E3, U'#',
        };
        // A fixed seed gives the same names on each run, so a failure can be repeated.
        QRandomGenerator random(145);
        QStringList names;
        for (int i = 0; i < 400; ++i) {
            QList<char32_t> codes;
            // The first 20 names have 150 to 299 code points, so that some of them can pass the
            // limit of 200 clusters. The others have at most 24, and an empty name is possible.
            const int length = i < 20 ? 150 + int(random.bounded(150)) : int(random.bounded(25));
            for (int k = 0; k < length; ++k)
                codes.append(pool[int(random.bounded(pool.size()))]);
            names.append(QString::fromUcs4(codes.constData(), codes.size()));
        }
        QByteArray input;
        // The names contain line breaks and control characters; hex keeps each on a line of its
        // own.
        for (const QString &name : names)
            input += name.toUtf8().toHex() + '\n';
        // The order of the steps matters: invisible characters go first and the ends are trimmed
        // afterwards. In a blank, a zero-width space and another blank before a letter, trimming
        // first would stop at the zero-width space and leave a blank behind. The second field is
        // the first three clusters of the untouched text, for truncateGraphemes.
        const QString script = QStringLiteral(R"(
import sys, unicodedata, regex
for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('utf-8')
    kept = ''.join(c for c in text if unicodedata.category(c) not in ('Cc', 'Cf'))
    sep = lambda c: unicodedata.category(c) in ('Zs', 'Zl', 'Zp')
    a, b = 0, len(kept)
    while a < b and sep(kept[a]): a += 1
    while b > a and sep(kept[b - 1]): b -= 1
    clusters = regex.findall(r'\X', kept[a:b])
    raw = regex.findall(r'\X', text)
    print(''.join(clusters[:200]).encode('utf-8').hex(), ''.join(raw[:3]).encode('utf-8').hex())
)");
        const testing::PythonRun run = testing::runPython(script, {}, input);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList answers = outputLines(run.output);
        // Answers are matched by index, so a missing line would shift all the later ones; the
        // count is checked first.
        QCOMPARE(answers.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            // Compared as UTF-8 hex: reading the bytes into text would drop a leading U+FEFF.
            const QStringList parts = answers[i].split(u' ');
            QCOMPARE(seal::cleanDeviceName(names[i]).toUtf8().toHex(), parts[0].toLatin1());
            // Uses the uncleaned name, so clusters containing control and format characters are
            // cut as well.
            QCOMPARE(seal::truncateGraphemes(names[i], 3).toUtf8().toHex(), parts.value(1).toLatin1());
        }
    }

    void utf8_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("wellFormed");
        QTest::newRow("ASCII") << QByteArray("abc") << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << true;
        // These two bytes would spell a slash, 2F, in a longer form than needed. If that were
        // accepted, one character would have several spellings.
        QTest::newRow("overlong C0") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("overlong E0") << QByteArray("\xe0\x80\xaf") << false;
        QTest::newRow("overlong F0") << QByteArray("\xf0\x80\x80\xaf") << false;
        // The bytes spell D800, half of a UTF-16 pair, which is not a character and has no place
        // in UTF-8.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        // This is U+10FFFF, the highest code point. The next row is U+110000, one beyond it.
        QTest::newRow("last code point") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("past the last") << QByteArray("\xf4\x90\x80\x80") << false;
        QTest::newRow("F5") << QByteArray("\xf5\x80\x80\x80") << false;
        QTest::newRow("cut short") << QByteArray("a\xe2\x82") << false;
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        // The length is given because the array would otherwise end at the zero byte. A zero byte
        // is ordinary UTF-8 here.
        QTest::newRow("NUL") << QByteArray("a\0b", 3) << true;
    }
    void utf8()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, wellFormed);
        QByteArray out;
        QCOMPARE(!malformed([&] { out = seal::checkUtf8(bytes); }), wellFormed);
        // On success the bytes come back unchanged; nothing is replaced or dropped on the way.
        if (wellFormed)
            QCOMPARE(out, bytes);
    }

    void utf8AgainstPython()
    {
        // Bytes drawn mostly from the places where UTF-8 has its edges.
        const QByteArray edges =
            QByteArray::fromHex("00417f80818fbfc0c1c2dfe0e1ecedeeeff0f1f3f4f5f8fe90a09f");
        QRandomGenerator random(2026);
        QList<QByteArray> samples;
        for (int i = 0; i < 3000; ++i) {
            QByteArray bytes;
            // The upper bound is exclusive, so samples have 1 to 7 bytes: long enough for a whole
            // four-byte sequence with something around it.
            const int length = int(random.bounded(1, 8));
            for (int k = 0; k < length; ++k)
                bytes.append(random.bounded(4) ? edges[int(random.bounded(edges.size()))]
                                               : char(random.bounded(256)));
            samples.append(bytes);
        }
        QByteArray input;
        for (const QByteArray &sample : samples)
            input += sample.toHex() + '\n';
        const QString script = QStringLiteral(R"(
import sys
for line in sys.stdin:
    try:
        bytes.fromhex(line.strip()).decode('utf-8', 'strict')
        print('ok')
    except UnicodeDecodeError:
        print('bad')
)");
        const testing::PythonRun run = testing::runPython(script, {}, input);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList answers = outputLines(run.output);
        QCOMPARE(answers.size(), samples.size());
        int good = 0;
        for (int i = 0; i < samples.size(); ++i) {
            const bool ours = !malformed([&] { seal::checkUtf8(samples[i]); });
            QVERIFY2(ours == (answers[i] == u"ok"), samples[i].toHex().constData());
            good += ours;
        }
        // At least 101 samples must fall on each side. If nearly all were bad, agreement with
        // Python would say little about the accepting side, and the other way round.
        QVERIFY(good > 100 && good < samples.size() - 100);
    }

    // Only the grammar and the depth are judged here. Meaning, such as repeated names or the range
    // of a number, is left to the functions that read members, strings and integers.
    void scanner_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("spaced array") << QByteArray(" [ 1 , 2 ] ") << true;
        QTest::newRow("space before colon") << QByteArray("{\"a\" \t:1}") << true;
        QTest::newRow("empty containers") << QByteArray("[ [ ] , { } ]") << true;
        QTest::newRow("numbers") << QByteArray("[0,-0,1.5,-2e10,3E+2,4e-1,0.0]") << true;
        QTest::newRow("literals") << QByteArray("[true,false,null]") << true;
        // The last escape is half of a surrogate pair. The scanner asks only for four hex digits
        // and lets it through; decodeString is the one that refuses it.
        QTest::newRow("escapes") << QByteArray("[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\"]") << true;
        QTest::newRow("trailing comma array") << QByteArray("[1,]") << false;
        QTest::newRow("trailing comma object") << QByteArray("{\"a\":1,}") << false;
        QTest::newRow("leading zero") << QByteArray("[01]") << false;
        QTest::newRow("ends in a point") << QByteArray("[1.]") << false;
        QTest::newRow("starts with a point") << QByteArray("[.5]") << false;
        QTest::newRow("plus sign") << QByteArray("[+1]") << false;
        QTest::newRow("exponent without digits") << QByteArray("[1e]") << false;
        QTest::newRow("tru") << QByteArray("[tru]") << false;
        QTest::newRow("raw tab in a string") << QByteArray("[\"a\tb\"]") << false;
        QTest::newRow("escaped x") << QByteArray(R"(["\x41"])") << false;
        QTest::newRow("short u escape") << QByteArray(R"(["\u00e"])") << false;
        // Exactly one value is allowed, with nothing but blanks after it.
        QTest::newRow("two values") << QByteArray("1 2") << false;
        QTest::newRow("empty") << QByteArray("  ") << false;
        QTest::newRow("unclosed") << QByteArray("[1") << false;
        QTest::newRow("unclosed string") << QByteArray("\"abc") << false;
        QTest::newRow("name not a string") << QByteArray("{a:1}") << false;
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << false;
        QTest::newRow("mismatched close") << QByteArray("[1}") << false;
        // JSON knows four blanks: space, tab, line feed and carriage return. A vertical tab is
        // none of them.
        QTest::newRow("vertical tab space") << QByteArray("\v1") << false;
        // The deepest nesting allowed; one level more is refused in the next row. A bound keeps
        // hostile input from driving the reader ever deeper.
        QTest::newRow("256 levels") << nested(256) << true;
        QTest::newRow("257 levels") << nested(257) << false;
        // Arrays and objects share one count: 255 arrays and one object make 256 levels, and the
        // number inside adds none. With one more array the next row is refused.
        QTest::newRow("256 objects") << QByteArray(255, '[') + "{\"a\":1}" + QByteArray(255, ']') << true;
        QTest::newRow("257 with an object")
            << QByteArray(256, '[') + "{\"a\":1}" + QByteArray(256, ']') << false;
    }
    void scanner()
    {
        QFETCH(QByteArray, document);
        QFETCH(bool, accepted);
        QCOMPARE(scans(document), accepted);
    }

    // Walks a document the way callers do: span of the value, then its members, then the elements
    // of a member. Spans are byte positions in the document, so the same doc has to be passed at
    // each step.
    void spansAndMembers()
    {
        const QByteArray doc = R"( {"v":1, "id" : "abc", "list":[1, "x" ,{"k":null}]} )";
        const Span whole = seal::json::valueSpan(doc);
        // The text starts and ends with one blank. The span begins at 1 and its end lies just past
        // the closing brace, so it covers the value without either blank.
        QCOMPARE(whole, (Span{1, doc.size() - 1}));
        const QHash<QString, Span> members = seal::json::objectMembers(
            doc, whole, {QStringLiteral("v"), QStringLiteral("id"), QStringLiteral("list")});
        QCOMPARE(seal::json::parseInteger(doc, members[QStringLiteral("v")]), 1u);
        QCOMPARE(seal::json::decodeString(doc, members[QStringLiteral("id")]), QStringLiteral("abc"));
        const std::vector<Span> elements = seal::json::arrayElements(doc, members[QStringLiteral("list")]);
        QCOMPARE(elements.size(), size_t(3));
        // The end is exclusive, hence the length is end minus begin. The uneven blanks around the
        // elements must not become part of them.
        QCOMPARE(doc.mid(elements[2].begin, elements[2].end - elements[2].begin),
                 QByteArray(R"({"k":null})"));
        QCOMPARE(seal::json::objectMembers(doc, elements[2], {QStringLiteral("k")}).size(), 1);
        QVERIFY(seal::json::arrayElements("[ ]", {0, 3}).empty());
        // Starting on the blank at 0, the scan returns the position just after the value, which
        // leaves the blank behind it unread.
        QCOMPARE(seal::json::scanValue(doc, 0), doc.size() - 1);
    }

    // Each row is read with the names a and b. The object must have both, each once, and nothing
    // else; the order is free.
    void objectMembersAreExact_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("exact") << QByteArray(R"({"a":1,"b":2})") << true;
        QTest::newRow("other order") << QByteArray(R"({"b":2,"a":1})") << true;
        // Two members for two names, so a check on the count alone would accept this.
        QTest::newRow("same name twice") << QByteArray(R"({"a":1,"a":2})") << false;
        // The escape spells a, so names have to be compared after decoding. Since b is present
        // too, this is no case of a missing name: only the repetition and the extra member are
        // wrong.
        QTest::newRow("same name escaped") << QByteArray(R"({"a":1,"\u0061":2,"b":1})") << false;
        QTest::newRow("missing a name") << QByteArray(R"({"a":1})") << false;
        QTest::newRow("extra name") << QByteArray(R"({"a":1,"b":2,"c":3})") << false;
        QTest::newRow("other name") << QByteArray(R"({"a":1,"c":2})") << false;
        QTest::newRow("not an object") << QByteArray(R"(["a","b"])") << false;
    }
    void objectMembersAreExact()
    {
        QFETCH(QByteArray, object);
        QFETCH(bool, accepted);
        QCOMPARE(!malformed([&] {
            seal::json::objectMembers(object, {0, object.size()}, {QStringLiteral("a"), QStringLiteral("b")});
        }),
                 accepted);
    }

    void decodingStrings_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<std::optional<QString>>("text");
        const auto none = std::optional<QString>();
        // The two halves combine as 10000 + (3D times 400) + 200, all in hex, which is 1F600.
        QTest::newRow("surrogate pair")
            << QByteArray(R"("\uD83D\uDE00")") << std::optional<QString>(QStringLiteral("\U0001F600"));
        QTest::newRow("lower-case pair")
            << QByteArray(R"("\ud83d\ude00!")") << std::optional<QString>(QStringLiteral("\U0001F600!"));
        QTest::newRow("lone low") << QByteArray(R"("\uDE00")") << none;
        // A high half must be followed at once by the escape of a low half. Text, another high
        // half or the end of the string all lead to refusal.
        QTest::newRow("high then text") << QByteArray(R"("\uD83Dx")") << none;
        QTest::newRow("high then high") << QByteArray(R"("\uD83D\uD83D")") << none;
        QTest::newRow("high at the end") << QByteArray(R"("\uD83D")") << none;
        QTest::newRow("escapes") << QByteArray("\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"")
                                 << std::optional<QString>(QStringLiteral("\"\\/\b\f\n\r\t"));
        QTest::newRow("NUL") << QByteArray(R"("\u0000")") << std::optional<QString>(QString(QChar(0)));
        QTest::newRow("UTF-8 passes")
            << QByteArray("\"\xc3\xa9\"") << std::optional<QString>(QStringLiteral("\u00e9"));
        QTest::newRow("one quote") << QByteArray("\"") << none;
        // Three bytes: quote, backslash, quote. The last quote belongs to the escape, so the
        // string has no end even though the token ends in a quote.
        QTest::newRow("backslash before the close") << QByteArray("\"\\\"") << none;
        // Only two hex digits come before the closing quote. The reader must not take the quote as
        // a digit or read beyond the token.
        QTest::newRow("short escape at the end") << QByteArray(R"("\u12")") << none;
        QTest::newRow("no quotes") << QByteArray("abc") << none;
        QTest::newRow("empty") << QByteArray("\"\"") << std::optional<QString>(QString(""));
    }
    void decodingStrings()
    {
        QFETCH(QByteArray, token);
        QFETCH(std::optional<QString>, text);
        QCOMPARE(decoded(token), text);
    }

    void writingStrings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("token");
        // Control characters without a short escape get the long one, with lower-case hex digits.
        // There is one spelling only, so equal texts always give equal bytes.
        QTest::newRow("U+001F") << QStringLiteral("\u001f") << QByteArray(R"("\u001f")");
        // The reader accepts an escaped solidus, but the writer leaves it bare.
        QTest::newRow("solidus") << QStringLiteral("a/b") << QByteArray(R"("a/b")");
        QTest::newRow("short escapes")
            << QStringLiteral("\"\\\b\t\n\f\r") << QByteArray("\"\\\"\\\\\\b\\t\\n\\f\\r\"");
        QTest::newRow("DEL and non-ASCII")
            << QStringLiteral("\u007f\u00e9\U0001F600") << QByteArray("\"\x7f\xc3\xa9\xf0\x9f\x98\x80\"");
        // Half a pair has no UTF-8 form, so it is written as an escape instead of being lost or
        // replaced.
        QTest::newRow("unpaired high") << QString(QChar(0xD83D)) + u'x' << QByteArray(R"("\ud83dx")");
        QTest::newRow("unpaired low") << QString(QChar(0xDE00)) << QByteArray(R"("\ude00")");
        QTest::newRow("NUL") << QString(QChar(0)) << QByteArray(R"("\u0000")");
    }
    void writingStrings()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, token);
        QCOMPARE(seal::json::writeString(text), token);
        // Texts with these units are left out of the way back, because decodeString refuses a lone
        // half that writeString can express.
        if (!text.contains(QChar(0xD83D)) && !text.contains(QChar(0xDE00)))
            QCOMPARE(decoded(token), std::optional<QString>(text));
    }

    void writers()
    {
        // Members keep the order given, are not sorted, and a repeated name is written twice.
        // Values are inserted as they are, so the caller must pass finished JSON tokens: the
        // string x arrives with its quotes already in place.
        QCOMPARE(
            seal::json::writeObject(
                {{QStringLiteral("z"), "1"}, {QStringLiteral("a"), "\"x\""}, {QStringLiteral("z"), "[]"}}),
            QByteArray(R"({"z":1,"a":"x","z":[]})"));
        QCOMPARE(seal::json::writeObject({}), QByteArray("{}"));
        QCOMPARE(seal::json::writeArray({"1", "true"}), QByteArray("[1,true]"));
        QCOMPARE(seal::json::writeArray({}), QByteArray("[]"));
        QCOMPARE(seal::json::writeInteger(-42), QByteArray("-42"));
        // The lowest value has no positive counterpart in 64 bits, so a writer that negated first
        // would overflow here.
        QCOMPARE(seal::json::writeInteger(std::numeric_limits<qint64>::min()),
                 QByteArray("-9223372036854775808"));
    }

    // At most 15 digits, without sign, fraction or leading zero. Numbers of that size are below 2
    // to the power of 53, so a reader that keeps numbers as doubles holds them exactly.
    void integers_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<std::optional<quint64>>("value");
        QTest::newRow("zero") << QByteArray("0") << std::optional<quint64>(0);
        QTest::newRow("15 nines") << QByteArray(15, '9') << std::optional<quint64>(999999999999999ULL);
        QTest::newRow("two zeros") << QByteArray("00") << std::optional<quint64>();
        QTest::newRow("leading zeros") << QByteArray("007") << std::optional<quint64>();
        QTest::newRow("empty") << QByteArray() << std::optional<quint64>();
        // One more than the largest accepted value. The rule counts digits, so this is refused
        // although 64 bits would hold it easily.
        QTest::newRow("16 digits") << QByteArray("1000000000000000") << std::optional<quint64>();
        QTest::newRow("16 nines") << QByteArray(16, '9') << std::optional<quint64>();
        QTest::newRow("negative") << QByteArray("-1") << std::optional<quint64>();
        QTest::newRow("fraction") << QByteArray("1.0") << std::optional<quint64>();
    }
    void integers()
    {
        QFETCH(QByteArray, token);
        QFETCH(std::optional<quint64>, value);
        QCOMPARE(integer(token), value);
    }

    // Exactly one form is read: full date and time, three digits of milliseconds and a capital Z.
    // With one text per instant, a time that is read and written again keeps its bytes.
    void timestamps_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("ms");
        QTest::newRow("epoch") << QStringLiteral("1970-01-01T00:00:00.000Z") << std::optional<qint64>(0);
        QTest::newRow("no milliseconds") << QStringLiteral("1970-01-01T00:00:00Z") << std::optional<qint64>();
        QTest::newRow("one-digit month")
            << QStringLiteral("1970-1-01T00:00:00.000Z") << std::optional<qint64>();
        QTest::newRow("30 February") << QStringLiteral("2024-02-30T00:00:00.000Z") << std::optional<qint64>();
        QTest::newRow("year 0000") << QStringLiteral("0000-01-01T00:00:00.000Z") << std::optional<qint64>();
        QTest::newRow("hour 24") << QStringLiteral("2024-01-01T24:00:00.000Z") << std::optional<qint64>();
        // Leap seconds are refused, since a count of milliseconds since 1970 has no separate value
        // for them.
        QTest::newRow("second 60") << QStringLiteral("2024-01-01T23:59:60.000Z") << std::optional<qint64>();
        QTest::newRow("lower-case t")
            << QStringLiteral("2024-01-01t00:00:00.000Z") << std::optional<qint64>();
        // Has the 24 characters of a valid text, so the length alone does not give it away; the
        // last character must be Z.
        QTest::newRow("offset") << QStringLiteral("2024-01-01T00:00:00.000+") << std::optional<qint64>();
        // A digit by Unicode's reckoning but not an ASCII one. A test that accepts any Unicode
        // digit would let it pass.
        QTest::newRow("Arabic-Indic digit")
            << QStringLiteral("2024-01-01T00:00:00.00\u0660Z") << std::optional<qint64>();
        QTest::newRow("first") << QStringLiteral("0001-01-01T00:00:00.000Z")
                               << std::optional<qint64>(-62135596800000);
        QTest::newRow("last") << QStringLiteral("9999-12-31T23:59:59.999Z")
                              << std::optional<qint64>(253402300799999);
        // One millisecond before the epoch is -1. Dividing towards zero would put it on the wrong
        // day, so this row guards the rounding of negative times.
        QTest::newRow("before the epoch")
            << QStringLiteral("1969-12-31T23:59:59.999Z") << std::optional<qint64>(-1);
    }
    void timestamps()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, ms);
        QCOMPARE(seal::parseTimestamp(text), ms);
        // Every accepted text must come back unchanged from its milliseconds.
        if (ms)
            QCOMPARE(seal::formatTimestamp(*ms), std::optional<QString>(text));
    }

    void timestampsOutsideTheYears()
    {
        // One millisecond before the year 1 and, on the next line, one after the end of 9999.
        // Neither year fits the four-digit form, so there is no text at all.
        QCOMPARE(seal::formatTimestamp(-62135596800001), std::nullopt);
        QCOMPARE(seal::formatTimestamp(253402300800000), std::nullopt);
        // The extremes of the type must give no text either, without overflowing in the
        // calculation.
        QCOMPARE(seal::formatTimestamp(std::numeric_limits<qint64>::max()), std::nullopt);
        QCOMPARE(seal::formatTimestamp(std::numeric_limits<qint64>::min()), std::nullopt);
    }

    void timestampsAgainstPython()
    {
        QRandomGenerator random(9);
        QList<qint64> times;
        // The upper bound is exclusive, so the very last millisecond cannot be drawn; it is added
        // by hand below along with the first one, the epoch and its neighbour.
        for (int i = 0; i < 500; ++i)
            times.append(random.bounded(qint64(-62135596800000), qint64(253402300799999)));
        times << -62135596800000 << 253402300799999 << 0 << -1 << 951782400000; // 29 Feb 2000
        QByteArray input;
        for (const qint64 ms : times)
            input += QByteArray::number(ms) + '\n';
        // Adds whole milliseconds to the epoch, which stays exact and works for negative times.
        // The year is padded to four digits by hand, so year 1 is printed as 0001.
        const QString script = QStringLiteral(R"(
import sys
from datetime import datetime, timedelta, timezone
epoch = datetime(1970, 1, 1, tzinfo=timezone.utc)
for line in sys.stdin:
    t = epoch + timedelta(milliseconds=int(line))
    print('%04d-%02d-%02dT%02d:%02d:%02d.%03dZ' % (t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond // 1000))
)");
        const testing::PythonRun run = testing::runPython(script, {}, input);
        QVERIFY2(run.ok, qPrintable(run.error));
        const QStringList answers = outputLines(run.output);
        QCOMPARE(answers.size(), times.size());
        for (int i = 0; i < times.size(); ++i) {
            // Both directions are compared with Python's text, so an error made alike by the
            // reader and the writer would still show.
            QCOMPARE(seal::formatTimestamp(times[i]), std::optional<QString>(answers[i]));
            QCOMPARE(seal::parseTimestamp(answers[i]), std::optional<qint64>(times[i]));
        }
    }

    void bytes()
    {
        QVERIFY(seal::constantTimeEqual("abc", "abc"));
        QVERIFY(!seal::constantTimeEqual("abc", "abd"));
        // Different lengths give false, even where the shorter value is the start of the longer
        // one.
        QVERIFY(!seal::constantTimeEqual("abc", "ab"));
        QVERIFY(seal::constantTimeEqual("", ""));
        QVERIFY(seal::allDistinct({QStringLiteral("a"), QStringLiteral("b")}));
        QVERIFY(!seal::allDistinct({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")}));
        // Both show as an accented e, one as a single character and one as a letter with an
        // accent. They count as different because the code units are compared without normalising.
        QVERIFY(seal::allDistinct({QStringLiteral("\u00e9"), QStringLiteral("e\u0301")}));
        QCOMPARE(seal::bigEndian32(0x01020304), QByteArray("\x01\x02\x03\x04"));
        // A negative number is written as its two's complement bits.
        QCOMPARE(seal::bigEndian32(-1), QByteArray("\xff\xff\xff\xff"));
        // The second argument is the byte position to start from, so the two letters in front are
        // skipped.
        QCOMPARE(seal::readBigEndian32(QByteArray("xx\x01\x02\x03\x04"), 2), 0x01020304u);
        // The top bit is set, and the result must still be a large positive number. Bytes treated
        // as signed would spoil it.
        QCOMPARE(seal::readBigEndian32(QByteArray("\xff\xff\xff\xfe"), 0), 0xfffffffeu);
        // The length is given because the first byte is zero and would otherwise end the array at
        // once.
        QCOMPARE(seal::toHex(QByteArray("\x00\xab", 2)), QStringLiteral("00ab"));
        QCOMPARE(seal::toBase64UrlView(QByteArrayView("\xfb\xff")), QStringLiteral("-_8"));
    }

    // The fuzz target's check over its corpus and over inputs made from it by cutting, repeating
    // and flipping bytes, here under the sanitizers of every test run.
    void fuzzCorpusKeepsTheRules()
    {
        // Filled in by corpusInputs and checked before the loop. With a missing or empty corpus
        // the loop would have little or nothing to test and still pass.
        qsizetype seeds = 0;
        // The corpus path is joined to the text beside it by the compiler, so the build has to
        // define it as a string literal.
        const QList<QByteArray> inputs = testing::corpusInputs(QStringLiteral(VELMORA_FUZZ_CORPUS "/sealingjson"), 2112,
                                                               {4000, 40, 200, 4}, seeds);
        QVERIFY(seeds >= 3);
        for (const QByteArray &bytes : inputs) {
            const QString finding = testing::sealingjsonfuzz::check(bytes);
            // An empty finding means that the rules held. Otherwise the message carries the input
            // in hex, so it can be tried again even if it was made by changing a seed.
            QVERIFY2(finding.isEmpty(), qPrintable(finding + QStringLiteral(" on ") + QString::fromLatin1(bytes.toHex())));
        }
    }
};

VELM_TEST_APPLESS_MAIN(TestSealingText)

#include "tst_sealingtext.moc"

} // namespace tst_sealingtext
