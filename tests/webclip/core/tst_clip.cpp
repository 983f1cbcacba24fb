/*
 * Tests how a web clip is read from JSON, checked and cleaned. Most cases start from one valid
 * record, change a single thing, and compare either the parsed clip or the exact failure code.
 * Sizes that cannot fit into the JSON text are checked by calling validate on a record already
 * read. Text normalizing, the picture hash and the choice of referenced pictures are tested on
 * their own, the hash against Python.
 */
#include "webclip/core/clip.h"

#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace tst_clip {

using namespace velm::webclip;

namespace {

// It must keep some hex letters in lower case: the row with the upper-case id depends on toUpper
// changing it.
const QString noteId = QStringLiteral("0190a0b0-1c2d-7e3f-8a4b-5c6d7e8f9a0b");

// The smallest record the tests expect to be accepted. html, siteName and notebookID are left out,
// so every test built on this also shows that they are optional.
QJsonObject validClip()
{
    return QJsonObject{
        {"version", 1},
        {"noteID", noteId},
        {"mode", "article"},
        {"url", "https://example.com/a"},
        {"title", "A page"},
        {"images", QJsonArray()},
        {"tags", QJsonArray()},
        {"capturedAt", "2026-12-16T19:00:00.5Z"},
    };
}

QJsonObject image(const QByteArray &data, const QString &type = QStringLiteral("image/png"))
{
    // The hash covers the raw bytes and not their base64 text, and is lower-case hex. A picture
    // made here is consistent, so a row that spoils one field fails for that field.
    return QJsonObject{{"hash", QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex())},
                       {"mimeType", type},
                       {"data", QString::fromLatin1(data.toBase64())}};
}

QByteArray bytesOf(const QJsonObject &object)
{
    // notAnObject relies on the compact form: with a space after the colon its replacement would
    // find nothing and the test would pass without testing anything.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

class TestClip : public QObject {
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QJsonObject>("patch");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<int>("failure"); // -1: accepted

        // The pictures hold "0" to "200", under 500 bytes in all, so it is their number that gets
        // refused and not their size.
        QJsonArray manyImages;
        for (int i = 0; i < 201; ++i)
            manyImages.append(image(QByteArray::number(i)));
        QJsonObject upperHash = image("png bytes");
        upperHash["hash"] = upperHash["hash"].toString().toUpper();
        QJsonObject notString = image("x");
        notString["data"] = 5;

        QTest::newRow("valid") << QJsonObject() << QString() << -1;
        // A version that is not a whole number in range makes the clip unreadable; a proper number
        // that is not known, as in the next row, has its own failure.
        QTest::newRow("version as text") << QJsonObject{{"version", "1"}} << QString() << int(ClipFailure::unreadable);
        QTest::newRow("version 2") << QJsonObject{{"version", 2}} << QString() << int(ClipFailure::unsupportedVersion);
        QTest::newRow("version not whole") << QJsonObject{{"version", 1.5}} << QString() << int(ClipFailure::unreadable);
        // 3e9 is a whole number but lies above 2147483647, the largest 32-bit int.
        QTest::newRow("version too big") << QJsonObject{{"version", 3e9}} << QString() << int(ClipFailure::unreadable);
        QTest::newRow("no version") << QJsonObject() << QStringLiteral("version") << int(ClipFailure::unreadable);
        QTest::newRow("no images") << QJsonObject() << QStringLiteral("images") << int(ClipFailure::unreadable);
        QTest::newRow("no tags") << QJsonObject() << QStringLiteral("tags") << int(ClipFailure::unreadable);
        // For an optional field null counts as absent, while a value of the wrong type still fails
        // the clip.
        QTest::newRow("site name null") << QJsonObject{{"siteName", QJsonValue::Null}} << QString() << -1;
        QTest::newRow("site name number") << QJsonObject{{"siteName", 5}} << QString() << int(ClipFailure::unreadable);
        QTest::newRow("mode in capitals") << QJsonObject{{"mode", "Article"}} << QString() << int(ClipFailure::unreadable);
        QTest::newRow("upper-case note id") << QJsonObject{{"noteID", noteId.toUpper()}} << QString()
                                            << int(ClipFailure::badNoteId);
        QTest::newRow("path as note id") << QJsonObject{{"noteID", "../../etc/passwd"}} << QString()
                                         << int(ClipFailure::badNoteId);
        QTest::newRow("ftp") << QJsonObject{{"url", "ftp://example.com/f"}} << QString() << int(ClipFailure::badUrl);
        QTest::newRow("mailto") << QJsonObject{{"url", "mailto:a@example.com"}} << QString() << int(ClipFailure::badUrl);
        QTest::newRow("no host") << QJsonObject{{"url", "https:///path"}} << QString() << int(ClipFailure::badUrl);
        const QString base = QStringLiteral("https://example.com/");
        // The base is 20 bytes long, so 8172 letters bring it to exactly 8192, the longest
        // accepted; the next row adds one more.
        QTest::newRow("url of 8192 bytes") << QJsonObject{{"url", base + QString(8192 - base.size(), u'a')}}
                                           << QString() << -1;
        QTest::newRow("url of 8193 bytes") << QJsonObject{{"url", base + QString(8193 - base.size(), u'a')}}
                                           << QString() << int(ClipFailure::badUrl);
        QTest::newRow("html too long") << QJsonObject{{"html", QString(maxHtmlUnits + 1, u'x')}} << QString()
                                       << int(ClipFailure::htmlTooLong);
        QTest::newRow("201 tiny images") << QJsonObject{{"images", manyImages}} << QString()
                                         << int(ClipFailure::imagesTooLarge);
        // Two things are wrong here, which fixes the order of the checks: the address is reported
        // before the pictures.
        QTest::newRow("bad url wins over images") << QJsonObject{{"images", manyImages}, {"url", "ftp://x/"}}
                                                  << QString() << int(ClipFailure::badUrl);
        QTest::newRow("upper-case hash") << QJsonObject{{"images", QJsonArray{upperHash}}} << QString()
                                         << int(ClipFailure::badImage);
        QTest::newRow("svg") << QJsonObject{{"images", QJsonArray{image("<svg/>", "image/svg+xml")}}} << QString()
                             << int(ClipFailure::badImage);
        // The type is matched without regard to case, unlike the hash two rows above.
        QTest::newRow("PNG in capitals") << QJsonObject{{"images", QJsonArray{image("x", "IMAGE/PNG")}}} << QString()
                                         << -1;
        QJsonObject badBase64 = image("x");
        // "eA==" alone is valid base64 for x. The stray character must fail the clip and not be
        // skipped, which a lenient decoder would do.
        badBase64["data"] = "eA==!";
        QTest::newRow("bad base64") << QJsonObject{{"images", QJsonArray{badBase64}}} << QString()
                                    << int(ClipFailure::unreadable);
        // These two bytes encode as "+/8=", which uses both characters that differ in the url-safe
        // alphabet.
        QJsonObject urlSafe = image(QByteArray("\xfb\xff", 2));
        // Guards the row itself: without a + or / the replacement below would change nothing and
        // leave valid base64.
        QVERIFY(urlSafe["data"].toString().contains(u'+') || urlSafe["data"].toString().contains(u'/'));
        urlSafe["data"] = urlSafe["data"].toString().replace(u'+', u'-').replace(u'/', u'_');
        QTest::newRow("url-safe base64") << QJsonObject{{"images", QJsonArray{urlSafe}}} << QString()
                                         << int(ClipFailure::unreadable);
        QTest::newRow("image data number") << QJsonObject{{"images", QJsonArray{notString}}} << QString()
                                           << int(ClipFailure::unreadable);
        QTest::newRow("image not object") << QJsonObject{{"images", QJsonArray{1}}} << QString()
                                          << int(ClipFailure::unreadable);
        // One tag of the wrong type fails the whole clip; it is not dropped the way a blank tag is
        // in cleaning.
        QTest::newRow("tag number") << QJsonObject{{"tags", QJsonArray{"a", 5}}} << QString()
                                    << int(ClipFailure::unreadable);
        QTest::newRow("time without Z") << QJsonObject{{"capturedAt", "2026-12-16T19:00:00"}} << QString()
                                        << int(ClipFailure::unreadable);
    }

    void reading()
    {
        QFETCH(QJsonObject, patch);
        QFETCH(QString, removed);
        QFETCH(int, failure);
        QJsonObject clip = validClip();
        // insert replaces a key that is there and adds one that is not, so a patch can both spoil
        // a required field and supply an optional one.
        for (auto it = patch.begin(); it != patch.end(); ++it)
            clip.insert(it.key(), it.value());
        clip.remove(removed);
        const ParseResult result = parse(bytesOf(clip));
        if (failure < 0) {
            // On an unexpected refusal the message shows the failure code, which a bare QVERIFY
            // would hide.
            QVERIFY2(result.clip, qPrintable(QString::number(int(result.failure))));
            QCOMPARE(result.clip->noteID, noteId);
            // Milliseconds since 1970 in UTC: 19:00:00 on that day is 1797447600 seconds, and the
            // .5 adds 500.
            QCOMPARE(result.clip->capturedAt, qint64(1797447600500));
        } else {
            QVERIFY(!result.clip);
            QCOMPARE(int(result.failure), failure);
        }
    }

    void notAnObject()
    {
        // Valid JSON with an array at the top is refused just like broken JSON.
        QCOMPARE(int(parse("[]").failure), int(ClipFailure::unreadable));
        QCOMPARE(int(parse("{").failure), int(ClipFailure::unreadable));
        // JSON has a single number type, so 1.0 is the same version as 1.
        QVERIFY(parse(bytesOf(validClip()).replace("\"version\":1", "\"version\":1.0")).clip);
    }

    // The cap counts bytes before any parsing: trailing white space is enough to reach it.
    void sizeCap()
    {
        QByteArray bytes = bytesOf(validClip());
        // Fills the text up to exactly the cap, which is still accepted; the one space added below
        // is the first byte too many.
        bytes.append(QByteArray(maxClipBytes - bytes.size(), ' '));
        QVERIFY(parse(bytes).clip);
        bytes.append(' ');
        QCOMPARE(int(parse(bytes).failure), int(ClipFailure::tooLarge));
    }

    void imageSizes()
    {
        QJsonObject clip = validClip();
        clip["images"] = QJsonArray{image(QByteArray(maxImageBytes, 'a'))};
        const ParseResult whole = parse(bytesOf(clip));
        QVERIFY(whole.clip);
        // The limit applies to the decoded bytes and includes the limit itself. The base64 text is
        // about a third longer.
        QCOMPARE(whole.clip->images.front().data.size(), maxImageBytes);
        clip["images"] = QJsonArray{image(QByteArray(maxImageBytes + 1, 'a'))};
        QCOMPARE(int(parse(bytesOf(clip)).failure), int(ClipFailure::badImage));
        // Three of 17 MiB pass one by one and are over 48 MiB together. Their base64 would be over the
        // 64 MiB cap of the text, so the record is checked as read.
        Clip read = *parse(bytesOf(validClip())).clip;
        const QByteArray big(17 * 1024 * 1024, 'b');
        const QString bigHash = QString::fromLatin1(QCryptographicHash::hash(big, QCryptographicHash::Sha256).toHex());
        // Two make 34 MiB and pass, the third makes 51 and does not. All share one hash, so the
        // total counts every entry, repeated or not.
        read.images = {{bigHash, "image/png", big}, {bigHash, "image/png", big}};
        QVERIFY(validate(read, nullptr));
        read.images.push_back({bigHash, "image/png", big});
        // Starts as a different failure, so the comparison below proves that validate has set it.
        ClipFailure failure = ClipFailure::tooLarge;
        QVERIFY(!validate(read, &failure));
        QCOMPARE(int(failure), int(ClipFailure::imagesTooLarge));
    }

    // Faults in these fields are repaired or dropped and do not fail the clip. A bad notebookID
    // goes missing quietly, whereas a bad noteID is refused in the reading rows.
    void cleaning()
    {
        QJsonObject clip = validClip();
        // Nothing but blanks and control characters, so the title ends up empty and displayTitle
        // falls back to the host of the address.
        clip["title"] = " \t\x01\r\n ";
        clip["siteName"] = "   ";
        clip["notebookID"] = "not-an-id";
        clip["images"] = QJsonArray{image("x", "IMAGE/PNG")};
        QJsonArray tags;
        tags.append("   ");
        for (int i = 0; i < 40; ++i)
            tags.append(QStringLiteral(" tag\t%1 ").arg(i));
        clip["tags"] = tags;
        const ParseResult result = parse(bytesOf(clip));
        QVERIFY(result.clip);
        QCOMPARE(result.clip->title, QString());
        QCOMPARE(result.clip->displayTitle(), QStringLiteral("example.com"));
        QVERIFY(!result.clip->siteName);
        QVERIFY(!result.clip->notebookID);
        // The type was accepted without regard to case but is kept as it came, so code that
        // compares it later has to fold case itself.
        QCOMPARE(result.clip->images.front().mimeType, QStringLiteral("IMAGE/PNG"));
        // Of 41 tags 30 remain. The blank one is dropped before counting, otherwise the last would
        // be "tag 28"; the tab inside each has become a space.
        QCOMPARE(result.clip->tags.size(), 30);
        QCOMPARE(result.clip->tags.first(), QStringLiteral("tag 0"));
        QCOMPARE(result.clip->tags.last(), QStringLiteral("tag 29"));
    }

    void normalizing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("crlf") << QStringLiteral("a\r\nb") << 10 << QStringLiteral("a b");
        // With the row above this shows the rule: a line feed turns into a space, a carriage
        // return just disappears.
        QTest::newRow("carriage return alone") << QStringLiteral("a\rb") << 10 << QStringLiteral("ab");
        QTest::newRow("direction override") << QStringLiteral("a\u202Eb") << 10 << QStringLiteral("ab");
        // The line separator and the no-break space count as blanks too. A run shrinks to one
        // space, and both ends are trimmed.
        QTest::newRow("runs of space") << QStringLiteral("  a \t\u2028 b\u00A0 ") << 10 << QStringLiteral("a b");
        QTest::newRow("600 letters") << QString(600, u'x') << 500 << QString(500, u'x');
        // The limit counts characters as a reader sees them: each e with its accent is one, so a
        // limit of 2 keeps four UTF-16 units.
        QTest::newRow("accents stay whole") << QStringLiteral("e\u0301e\u0301e\u0301") << 2
                                            << QStringLiteral("e\u0301e\u0301");
        // One visible character, but eleven units long. It is dropped whole and not cut, so a
        // limit of 1 does not let a cluster of any length through; the four units of the flag
        // below do pass.
        QTest::newRow("one long cluster") << QStringLiteral("a") + QString(10, QChar(0x0301)) << 1 << QString();
        QTest::newRow("flag") << QStringLiteral("\U0001F1EB\U0001F1F7x") << 1 << QStringLiteral("\U0001F1EB\U0001F1F7");
        QTest::newRow("zero") << QStringLiteral("abc") << 0 << QString();
        // The run shrinks first, giving "ab cd". Three characters of that are "ab ", and the space
        // left at the cut is trimmed again.
        QTest::newRow("cut after a space") << QStringLiteral("ab  cd") << 3 << QStringLiteral("ab");
    }

    void normalizing()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, expected);
        QCOMPARE(normalizeText(text, limit), expected);
    }

    // Python's hashlib is the reference for the hash that names stored pictures.
    void hashMatchesHashlib()
    {
        QByteArray data;
        // Runs through all values from 0 to 250, since 251 is prime, so zero bytes and bytes above
        // 127 are covered.
        for (int i = 0; i < 5000; ++i)
            data.append(char(i * 7919 % 251));
        const velm::testing::PythonRun run = velm::testing::runPython(
            QStringLiteral("import hashlib,sys\nsys.stdout.write(hashlib.sha256(sys.stdin.buffer.read()).hexdigest())"),
            {}, data);
        QVERIFY2(run.ok, qPrintable(run.error));
        QCOMPARE(sha256Hex(data), QString::fromLatin1(run.output));
    }

    void referencedImages()
    {
        Clip clip;
        clip.images = {{"aa", "image/png", "1"}, {"bb", "image/png", "2"}};
        clip.mode = Mode::article;
        clip.html = QStringLiteral("<img hash=\"bb\">");
        // An article counts just the pictures its html names by hash, so "aa" is left out, and
        // without html there are none.
        QCOMPARE(clip.referencedImageHashes(), QSet<QString>{"bb"});
        clip.html.reset();
        QVERIFY(clip.referencedImageHashes().isEmpty());
        clip.mode = Mode::bookmark;
        // In bookmark mode the first of the two pictures counts, and in screenshot mode both do;
        // html plays no part, as it is unset by now.
        QCOMPARE(clip.referencedImageHashes(), QSet<QString>{"aa"});
        clip.mode = Mode::screenshot;
        // The extra parentheses are needed: the preprocessor would take the comma inside the
        // braces as one between macro arguments.
        QCOMPARE(clip.referencedImageHashes(), (QSet<QString>{"aa", "bb"}));
    }
};

VELM_TEST_GUILESS_MAIN(TestClip)

#include "tst_clip.moc"

} // namespace tst_clip
