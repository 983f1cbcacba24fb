/*
 * Checks the image and address policy functions in three ways: tables of fixed cases, seeded
 * random spellings, and comparison with other programs that answer the same question. In the table
 * tests a slot ending in _data fills named rows and Qt Test then runs the slot of the same base
 * name once per row, which reads its columns with QFETCH. Small helpers turn optional results into
 * text such as "-" or "none", so a refusal compares like a value. The comparison tests run a
 * Python script, read its verdicts line by line and also check that enough cases of each outcome
 * occurred, so a run that tests almost nothing fails.
 */
#include "jobs/urlpolicy.h"
#include "jobs/webimages.h"
#include "tests/pythonoracle.h"
#include "tests/testmain.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <QUrl>

#include <arpa/inet.h>

namespace tst_webimages {

namespace {

// Builds the attribute map for a table row such as "src=a.png|alt=", which gives src "a.png" and
// alt as a present but empty value. Each non-empty piece must contain an equals sign, because the
// position found is used as a length without a check. A repeated name keeps its last value.
QMap<QString, QString> attributesOf(const QString &text)
{
    QMap<QString, QString> attributes;
    const QStringList pairs = text.split(QLatin1Char('|'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        // Only the first equals sign separates name from value, so a value may contain further
        // ones, as a query in an address does.
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        attributes.insert(pair.first(equals), pair.sliced(equals + 1));
    }
    return attributes;
}

// The resolver's own reading of a host as an IPv4 address, as dotted quad; empty when it is a name.
// A trailing dot is taken off first, as browsers' URL parsers read such a host too.
QString resolverReading(QString host)
{
    // Only one dot is removed: "0x7f.1." is read as 0x7f.1, while a second dot would stay in the
    // text handed to the resolver function. The host is a copy, so the caller's string is
    // unchanged.
    if (host.endsWith(u'.'))
        host.chop(1);
    in_addr address{};
    // inet_aton takes one to four parts, each in decimal, octal after a leading 0, or hexadecimal
    // after 0x, and lets the last part fill the bytes that are left. In 169.254.43518 the last
    // part is 0xA9FE, which gives 169.254. A return value of 0 means the text is no address.
    if (::inet_aton(host.toLatin1().constData(), &address) == 0)
        return {};
    return QHostAddress(ntohl(address.s_addr)).toString();
}

// Makes an absent length comparable as "-". The default number format drops trailing zeros, so
// 300.0 prints as "300" and 12.5 as "12.5", which is how the tables write them.
QString optionalNumber(std::optional<double> value)
{
    return value ? QString::number(*value) : QStringLiteral("-");
}

} // namespace

// Qt Test finds these slots by name through the meta-object. A _data slot has to keep the exact
// name of the test it feeds, or the test finds no columns to fetch.
class TestWebImages : public QObject {
    Q_OBJECT

private slots:
    void imageFromElement_data();
    void imageFromElement();
    void longSource();
    void pixelLength_data();
    void pixelLength();
    void remoteImageUrl_data();
    void remoteImageUrl();
    void sniffImageKind_data();
    void sniffImageKind();
    void sniffAgreesWithPillowAndFile();
    void imageFileName_data();
    void imageFileName();
    void decodeDataUrl_data();
    void decodeDataUrl();
    void decodeDataUrlLimits();
    void retryDelaySeconds();
    void normalizeRemoteUrl_data();
    void normalizeRemoteUrl();
    void isAllowedHost_data();
    void isAllowedHost();
    void hostLength();
    void numericSpellings_data();
    void numericSpellings();
    void numericSpellingsProperty();
    void parseIpLiteral_data();
    void parseIpLiteral();
    void parseIpLiteralAgreesWithPython();
    void isPublicAddressAgreesWithPython();
    void normalizedUrlsAgreeWithUrlsplit();
};

void TestWebImages::imageFromElement_data()
{
    // Attributes as name=value pairs split at "|"; the result as source, alt, width, height, or
    // "none".
    QTest::addColumn<QString>("attributes");
    QTest::addColumn<QString>("expected");
    // The white space around the value is removed before it becomes the source.
    QTest::newRow("src trimmed") << "src= https://e.example/a.png "
                                 << "https://e.example/a.png;-;-;-";
    // An empty src counts as missing, so srcset is consulted. Its last candidate is taken and the
    // "2x" descriptor is cut off.
    QTest::newRow("last srcset candidate") << "src=|srcset=a.png 1x, b.png 2x"
                                           << "b.png;-;-;-";
    QTest::newRow("src before srcset") << "src=a.png|srcset=b.png 2x"
                                       << "a.png;-;-;-";
    QTest::newRow("no source") << "alt=x"
                               << "none";
    // Both candidates around the comma are blank, so there is no source at all and no image.
    QTest::newRow("empty srcset") << "srcset= , "
                                  << "none";
    QTest::newRow("tracking pixel by attributes") << "src=p.gif|width=1|height=1"
                                                  << "none";
    // Lengths from the style count for this check as well, and 2 by 1 is still small enough to be
    // dropped.
    QTest::newRow("tracking pixel by style") << "src=p.gif|style=width:2px;height:1px"
                                             << "none";
    // One tiny side is not enough to drop the image; the height is unknown here and the width of 1
    // is passed on.
    QTest::newRow("one pixel wide only") << "src=p.gif|width=1"
                                         << "p.gif;-;1;-";
    // A percentage says nothing about pixels, so the declaration is skipped and the width
    // attribute supplies 300.
    QTest::newRow("percent declaration ignored") << "src=a.png|style=width: 50%|width=300"
                                                 << "a.png;-;300;-";
    // Unlike the percentage above, a declaration that ends in px is taken as the answer even if no
    // number can be read from it. The attribute's 300 is then not used and the width stays
    // unknown.
    QTest::newRow("unreadable declaration wins") << "src=a.png|style=width: autopx|width=300"
                                                 << "a.png;-;-;-";
    // Property names in the style match in any letter case, and the style's 40 takes precedence
    // over the attribute's 300.
    QTest::newRow("style over attribute") << "src=a.png|style=HEIGHT: 40px|height=300"
                                          << "a.png;-;-;40";
    // An alt that is present but empty falls back to the title, where the line break becomes a
    // space and the outer spaces go.
    QTest::newRow("empty alt gives title") << "src=a.png|alt=|title= A\nview "
                                           << "a.png;A view;-;-";
    // The tab survives and the control character is removed. The literal is split after \x01
    // because a hexadecimal escape takes in every hex digit that follows, and "c" is one.
    QTest::newRow("alt cleaned") << "src=a.png|alt=a\tb\x01"
                                    "c"
                                 << "a.png;a\tbc;-;-";
    // 600 characters are cut to 500 with no mark added at the end.
    QTest::newRow("alt cut") << "src=a.png|alt=" + QString(600, QLatin1Char('x'))
                             << "a.png;" + QString(500, QLatin1Char('x')) + ";-;-";
}

void TestWebImages::imageFromElement()
{
    QFETCH(QString, attributes);
    QFETCH(QString, expected);
    const std::optional<velm::html::PastedImage> image =
        velm::webimages::imageFromElement(attributesOf(attributes));
    // The four members are joined into one string in the order source, alt, width, height, so a
    // failing row shows the whole result at once.
    const QString got = image ? QStringList{image->source, image->alt.value_or(QStringLiteral("-")),
                                            optionalNumber(image->width), optionalNumber(image->height)}
                                    .join(QLatin1Char(';'))
                              : QStringLiteral("none");
    QCOMPARE(got, expected);
}

// Pins the longest source to 36 MiB, that is 37,748,736 characters. The limit counts the prefix
// too, which is why its length is subtracted before the filler is added: the first text is exactly
// at the limit and one more character is refused.
void TestWebImages::longSource()
{
    const QString prefix = QStringLiteral("data:image/png;base64,");
    QString source = prefix + QString(36 * 1024 * 1024 - prefix.size(), QLatin1Char('A'));
    QVERIFY(velm::webimages::imageFromElement({{QStringLiteral("src"), source}}));
    source.append(QLatin1Char('A'));
    QVERIFY(!velm::webimages::imageFromElement({{QStringLiteral("src"), source}}));
}

// The rows show that characters other than digits and dots are dropped before the rest is read as
// a number. That explains the results that look odd at first, such as "-5" giving 5.
void TestWebImages::pixelLength_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("px") << "100px"
                        << "100";
    QTest::newRow("fraction") << "12.5"
                              << "12.5";
    QTest::newRow("sign dropped") << "-5"
                                  << "5";
    // The "e" is removed like any other letter, which leaves "13"; the text is not read as 1000.
    QTest::newRow("exponent letters dropped") << "1e3"
                                              << "13";
    QTest::newRow("percent") << "50%"
                             << "50";
    // A length above 10000 is reduced to 10000, not refused.
    QTest::newRow("capped") << "20000"
                            << "10000";
    // Zero counts as no length, the same as an empty text.
    QTest::newRow("zero") << "0"
                          << "-";
    QTest::newRow("empty") << ""
                           << "-";
    QTest::newRow("auto") << "auto"
                          << "-";
    // Dots are kept, so what remains is "1.2.3", which is not a number and gives no length.
    QTest::newRow("two dots") << "1.2.3"
                              << "-";
}

void TestWebImages::pixelLength()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(optionalNumber(velm::webimages::pixelLength(text)), expected);
}

// In these rows kind 1 keeps something to show, a link with text or the text alone, and kind 2
// drops the image, with link and text both empty.
void TestWebImages::remoteImageUrl_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("alt"); // null: the image has none
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("text");

    QTest::newRow("web address with alt") << "https://e.org/a.png"
                                          << "chart" << 1 << "https://e.org/a.png"
                                          << "chart";
    // Without an alt the address serves as the text. The scheme keeps its capitals, so the link
    // here is the source as given and not the https form that normalizeRemoteUrl would produce.
    QTest::newRow("web address reads itself")
        << "HTTP://e.org/a.png" << QString() << 1 << "HTTP://e.org/a.png"
        << "HTTP://e.org/a.png";
    // The address is refused as a link, yet the image still leaves its alt behind: kind stays 1
    // with an empty link.
    QTest::newRow("refused address keeps the alt") << "javascript:alert(1)"
                                                   << "x" << 1 << ""
                                                   << "x";
    // With neither a usable address nor an alt there is nothing to show, so the kind changes to 2.
    QTest::newRow("data address without alt is dropped") << "data:image/png;base64,AA" << QString() << 2 << ""
                                                         << "";
    QTest::newRow("file address without alt is dropped") << "file:///etc/passwd" << QString() << 2 << ""
                                                         << "";
}

void TestWebImages::remoteImageUrl()
{
    QFETCH(QString, source);
    QFETCH(QString, alt);
    QFETCH(int, kind);
    QFETCH(QString, link);
    QFETCH(QString, text);
    // The table marks a missing alt with a null string. Testing for null and not for empty keeps
    // an alt of "" distinct from no alt at all.
    const std::optional<QString> altText = alt.isNull() ? std::nullopt : std::optional<QString>(alt);
    // Width and height are left unset; the checks below look only at kind, link, text and node.
    const velm::html::ImageOutcome outcome = velm::webimages::remoteImageUrl({source, altText, {}, {}});
    QCOMPARE(outcome.kind, kind);
    QCOMPARE(outcome.link, link);
    QCOMPARE(outcome.text, text);
    QVERIFY(outcome.node.isEmpty());
}

namespace {

// Gives the name used in the expected columns, with "none" for an unrecognised picture.
QString kindName(std::optional<velm::webimages::ImageKind> kind)
{
    if (!kind)
        return QStringLiteral("none");
    // The names are indexed by the numeric value of the kind, so their order has to follow the
    // enumeration: 0 is png and 4 is heic. The plain numbers in imageFileName_data rest on the
    // same order. A new kind needs a name here, since the index is not checked.
    static const char *const names[] = {"png", "jpeg", "gif", "webp", "heic"};
    return QLatin1String(names[int(*kind)]);
}

const QByteArray pngSignature = QByteArray::fromHex("89504e470d0a1a0a");

// A 1x1 PNG, as Pillow writes it.
const QByteArray tinyPng = QByteArray::fromBase64(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVR4nGM4IacBAALAAQ/aQIG5AAAAAElFTkSuQmCC");

} // namespace

void TestWebImages::sniffImageKind_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    // The eight signature bytes are enough; nothing behind them is examined, so a file cut off
    // after them is still a png. One byte fewer is no kind.
    QTest::newRow("png signature alone") << pngSignature << "png";
    QTest::newRow("seven png bytes") << pngSignature.first(7) << "none";
    QTest::newRow("png signature broken") << QByteArray::fromHex("89504e470d0a1a0b") << "none";
    QTest::newRow("jpeg three bytes") << QByteArray::fromHex("ffd8ff") << "jpeg";
    QTest::newRow("jpeg two bytes") << QByteArray::fromHex("ffd8") << "none";
    QTest::newRow("GIF87a") << QByteArray("GIF87a") << "gif";
    QTest::newRow("GIF89a") << QByteArray("GIF89a") << "gif";
    QTest::newRow("GIF88a") << QByteArray("GIF88a") << "none";
    // The length is passed explicitly because the size field contains zero bytes. Without it the
    // array would end after "RIFF\x10" and the format name at offset 8 would be lost.
    QTest::newRow("webp") << QByteArray("RIFF\x10\0\0\0WEBP", 12) << "webp";
    QTest::newRow("riff wave") << QByteArray("RIFF\x10\0\0\0WAVE", 12) << "none";
    // The container name alone does not decide: all twelve bytes up to the end of "WEBP" must be
    // there, and this has eleven.
    QTest::newRow("riff short") << QByteArray("RIFF\x10\0\0\0WEB", 11) << "none";
    // The literal is split because the "f" of "ftyp" would otherwise be read as a further digit of
    // the \x18 escape. The brand stands in bytes 8 to 11, after four bytes of size and the four of
    // "ftyp".
    QTest::newRow("heic mif1") << QByteArray("\0\0\0\x18" "ftypmif1", 12) << "heic";
    QTest::newRow("heic heic") << QByteArray("\0\0\0\x18" "ftypheic", 12) << "heic";
    QTest::newRow("heic msf1") << QByteArray("\0\0\0\x18" "ftypmsf1", 12) << "heic";
    // AVIF has the same box layout, so the brand has to be compared; finding "ftyp" is not
    // sufficient.
    QTest::newRow("avif") << QByteArray("\0\0\0\x18" "ftypavif", 12) << "none";
    QTest::newRow("heic brand in capitals") << QByteArray("\0\0\0\x18" "ftypHEIC", 12) << "none";
    QTest::newRow("empty") << QByteArray() << "none";
    QTest::newRow("html") << QByteArray("<!doctype html><p>hi") << "none";
    QTest::newRow("svg") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg'/>") << "none";
}

void TestWebImages::sniffImageKind()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    QCOMPARE(kindName(velm::webimages::sniffImageKind(bytes)), expected);
}

// Pillow writes pictures in many formats and modes; what it reads back as the format, and what
// file(1) names as the MIME type, must be what the sniffer sees.
void TestWebImages::sniffAgreesWithPillowAndFile()
{
    // The pictures written by the script live here and are deleted with the object at the end of
    // the test.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const char *script = R"(
import io, os, sys
from PIL import Image
folder = sys.argv[1]
images = []
for mode in ("RGB", "RGBA", "L", "P", "1"):
    for size in ((1, 1), (37, 5)):
        picture = Image.new(mode, size)
        for fmt, options in (("PNG", {}), ("JPEG", {}), ("JPEG", {"progressive": True}),
                             ("GIF", {}), ("GIF", {"transparency": 0}), ("WEBP", {}),
                             ("WEBP", {"lossless": True}), ("BMP", {}), ("TIFF", {}),
                             ("ICO", {}), ("PPM", {}), ("TGA", {}), ("PCX", {})):
            try:
                if fmt == "JPEG" and mode in ("RGBA", "P"):
                    continue
                if fmt == "GIF" and "transparency" in options and mode not in ("P", "L"):
                    continue
                data = io.BytesIO()
                picture.save(data, fmt, **options)
            except (OSError, ValueError, KeyError):
                continue
            images.append(data.getvalue())
# A picture cut inside its signature.
images.append(images[0][:7])
for number, data in enumerate(images):
    path = os.path.join(folder, "%03d" % number)
    with open(path, "wb") as out:
        out.write(data)
    try:
        with Image.open(path) as opened:
            fmt = opened.format
    except Exception:
        fmt = "none"
    print(path, fmt)
)";
    // The script prints one line per file, the path and the format Pillow recognises on reading it
    // back, or "none" when it cannot open the file. Combinations that Pillow cannot write are
    // skipped, so the number of files depends on the installed build.
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromLatin1(script), {folder.path()});
    QVERIFY2(run.ok, qPrintable(run.error));
    const QList<QByteArray> lines = run.output.trimmed().split('\n');
    // Ten pictures with up to thirteen variants each are attempted. The lower bound catches a run
    // in which most of them were skipped.
    QVERIFY(lines.size() > 40);
    // Formats missing from this map, such as BMP and TIFF, fall back to "none" in the lookup
    // below. The sniffer is thus also held to refusing them.
    const QHash<QString, QString> byPillow{{"PNG", "png"}, {"JPEG", "jpeg"}, {"GIF", "gif"}, {"WEBP", "webp"}};
    const QHash<QString, QString> byFile{
        {"image/png", "png"}, {"image/jpeg", "jpeg"}, {"image/gif", "gif"}, {"image/webp", "webp"}};
    QSet<QString> seen;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Path and format are separated by a space, so a temporary folder with a space in its path
        // would fail here and not be misread.
        QCOMPARE(fields.size(), 2);
        const QString path = QString::fromUtf8(fields[0]);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString sniffed = kindName(velm::webimages::sniffImageKind(file.readAll()));
        QProcess mime;
        mime.start(QStringLiteral("file"), {QStringLiteral("--brief"), QStringLiteral("--mime-type"), path});
        // A missing program also makes waitForFinished return false, so the test fails when
        // file(1) is not installed; it is not skipped.
        QVERIFY2(mime.waitForFinished(30000) && mime.exitCode() == 0, "file(1) did not run");
        const QString type = QString::fromUtf8(mime.readAllStandardOutput().trimmed());
        // The path is appended to both sides only so that a mismatch names the file concerned.
        QCOMPARE(sniffed + QLatin1Char(' ') + path, byPillow.value(QString::fromUtf8(fields[1]), "none") + QLatin1Char(' ') + path);
        QCOMPARE(sniffed + QLatin1Char(' ') + path, byFile.value(type, "none") + QLatin1Char(' ') + path);
        seen.insert(sniffed);
    }
    // Each of these outcomes must have come up at least once. If Pillow could not write WEBP, for
    // example, the test would fail here and not pass without having tried it. The script writes no
    // HEIC, so that kind is covered by the table alone.
    QCOMPARE(seen, (QSet<QString>{"png", "jpeg", "gif", "webp", "none"}));
}

// The kind is given by number: 0 png, 1 jpeg, 2 gif, 3 webp, 4 heic.
void TestWebImages::imageFileName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("expected");
    // Escapes are decoded, and the extension follows the kind and not the address, so .JPG becomes
    // .jpeg.
    QTest::newRow("escaped name, kind's extension") << "https://e.org/pets/My%20Cat.JPG" << 1 << "My Cat.jpeg";
    QTest::newRow("empty path") << "https://e.org" << 0 << "Picture.png";
    QTest::newRow("slash only") << "https://e.org/" << 2 << "Picture.gif";
    // A leading dot does not start an extension. Treating it as one would leave an empty base
    // name.
    QTest::newRow("hidden name") << "https://e.org/.hidden" << 0 << ".hidden.png";
    QTest::newRow("query never named") << "https://e.org/a/photo.png?name=x.gif" << 1 << "photo.jpeg";
    // Only the last extension is replaced; "a.tar" stays as the base.
    QTest::newRow("last of two dots") << "https://e.org/a.tar.gz" << 3 << "a.tar.webp";
    // An empty last segment is passed over, and the name comes from the segment before the slash.
    QTest::newRow("trailing slash") << "https://e.org/dir/pic/" << 4 << "pic.heic";
    // The base is judged after decoding: two spaces are blank, so the fallback name is used.
    QTest::newRow("blank base") << "https://e.org/%20%20.png" << 0 << "Picture.png";
    // A number that matches no kind gets the png extension.
    QTest::newRow("other kind value") << "https://e.org/x.bmp" << 9 << "x.png";
    QTest::newRow("unicode") << "https://e.org/%C3%A9t%C3%A9.gif" << 2 << QString::fromUtf8("été.gif");
    // The limit of 100 applies to the base alone; with ".png" the result has 104 characters.
    QTest::newRow("150 characters cut to 100")
        << "https://e.org/" + QString(150, QLatin1Char('n')) + ".png" << 0 << QString(100, QLatin1Char('n')) + ".png";
}

void TestWebImages::imageFileName()
{
    QFETCH(QString, url);
    QFETCH(int, kind);
    QFETCH(QString, expected);
    QCOMPARE(velm::webimages::imageFileName(url, velm::webimages::ImageKind(kind)), expected);
}

void TestWebImages::decodeDataUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // empty: nothing decoded
    QTest::addColumn<QString>("kind");
    const QString png64 = QString::fromLatin1(tinyPng.toBase64());
    QTest::newRow("base64 png") << "data:image/png;base64," + png64 << tinyPng << "png";
    QTest::newRow("header in capitals") << "DATA:IMAGE/PNG;BASE64," + png64 << tinyPng << "png";
    // The media type claims gif, but the kind is taken from the decoded bytes.
    QTest::newRow("media type not used") << "data:image/gif;base64," + png64 << tinyPng << "png";
    // White space in the payload, whether after the comma or in the middle, does not disturb the
    // decoding.
    QTest::newRow("white space and no padding")
        << "data:image/png;base64, " + png64.left(40) + "\n\t" + png64.mid(40).remove('=') << tinyPng << "png";
    // The base64 is valid, but the decoded bytes match no known signature, so nothing is returned.
    QTest::newRow("svg is not a kind")
        << "data:image/svg+xml;base64," + QString::fromLatin1(QByteArray("<svg/>").toBase64()) << QByteArray() << "";
    // The media type has a say after all: it must be an image type, even when the payload is a
    // real PNG.
    QTest::newRow("text/plain") << "data:text/plain;base64," + png64 << QByteArray() << "";
    QTest::newRow("no comma") << "data:image/png;base64" << QByteArray() << "";
    QTest::newRow("not data") << "https://e.org/a.png" << QByteArray() << "";
    QTest::newRow("empty payload") << "data:image/png;base64," << QByteArray() << "";
    // Without ";base64" the payload is percent-decoded. The expected array gets its length of 8
    // explicitly, as its last byte is zero.
    QTest::newRow("percent encoded gif") << "data:image/gif,GIF89a%01%00" << QByteArray("GIF89a\x01\0", 8) << "gif";
    // A broken escape refuses the whole address. It is not kept as literal text, although "GIF89a"
    // in front of it would already be recognised.
    QTest::newRow("percent not followed by hex") << "data:image/gif,GIF89a%zz" << QByteArray() << "";
    QTest::newRow("percent at the end") << "data:image/gif,GIF89a%0" << QByteArray() << "";
    // FF D8 FF is the jpeg signature that the sniffer accepts, but a percent-encoded payload has
    // to decode to valid UTF-8, which these bytes do not.
    QTest::newRow("percent bytes not utf-8") << "data:image/jpeg,%FF%D8%FF" << QByteArray() << "";
}

void TestWebImages::decodeDataUrl()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, kind);
    const std::optional<velm::webimages::DataImage> image = velm::webimages::decodeDataUrl(text);
    // An empty bytes column stands for a refusal, so whether a value came back must match whether
    // the column is filled.
    QCOMPARE(image.has_value(), !bytes.isEmpty());
    if (image) {
        QCOMPARE(image->bytes, bytes);
        QCOMPARE(kindName(image->kind), kind);
    }
}

// Separates three limits by changing one thing at a time: the length of the base64 without white
// space, the size of the image, and the length of the whole text. The last case uses a tiny image
// followed by 36 MiB of spaces, so neither of the first two limits can be what refuses it.
void TestWebImages::decodeDataUrlLimits()
{
    // 25 MiB of image is the most; its base64 form has 34,952,536 characters.
    QByteArray image = pngSignature + QByteArray(25 * 1024 * 1024 - pngSignature.size(), '\0');
    const QString prefix = QStringLiteral("data:image/png;base64,");
    QString text = prefix + QString::fromLatin1(image.toBase64());
    // 25 MiB is 26,214,400 bytes, which needs 8,738,134 groups of three with the last one padded,
    // and each group takes four characters. The check fails early if the test image does not sit
    // exactly on the limit.
    QCOMPARE(text.size() - prefix.size(), 34952536);
    std::optional<velm::webimages::DataImage> decoded = velm::webimages::decodeDataUrl(text);
    QVERIFY(decoded);
    QCOMPARE(decoded->bytes.size(), image.size());
    // One base64 character more is refused, although the decoder would skip it.
    QVERIFY(!velm::webimages::decodeDataUrl(text + QLatin1Char('A')));
    // White space does not count towards the limit.
    QVERIFY(velm::webimages::decodeDataUrl(text + QStringLiteral("  \n")));
    // One byte of image more is refused.
    image.append("xyz");
    // The image now has 26,214,403 bytes and its base64 34,952,540 characters, one group of four
    // more than before.
    QVERIFY(!velm::webimages::decodeDataUrl(prefix + QString::fromLatin1(image.toBase64())));
    // The whole text is capped before anything is read.
    QVERIFY(!velm::webimages::decodeDataUrl(prefix + QString::fromLatin1(tinyPng.toBase64()) +
                                            QString(36 * 1024 * 1024, QLatin1Char(' '))));
}

// Attempts run from -1 to 8 and the list is read at attempts + 1. Everything up to 1 waits 60
// seconds, then 2 gives 300, 3 gives 900, and from 4 on the delay stays at 3600.
void TestWebImages::retryDelaySeconds()
{
    const QList<int> expected{60, 60, 60, 300, 900, 3600, 3600, 3600, 3600, 3600};
    for (int attempts = -1; attempts < 9; ++attempts)
        QCOMPARE(velm::webimages::retryDelaySeconds(attempts), expected[attempts + 1]);
}

void TestWebImages::normalizeRemoteUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // "-": refused
    // Changing http to https makes an explicit port 80 wrong, as that port belongs to the old
    // scheme, so it is dropped together with the fragment. The query stays.
    QTest::newRow("http port 80, fragment") << "http://e.org:80/a/b.png?x=1#frag" << "https://e.org/a/b.png?x=1";
    QTest::newRow("port 080") << "http://e.org:080/a" << "https://e.org/a";
    QTest::newRow("port 00080") << "http://e.org:00080/a" << "https://e.org/a";
    // Zero padding is seen through up to five digits. With six the port is not recognised as 80
    // and stays exactly as written.
    QTest::newRow("port 000080 stays") << "http://e.org:000080/a" << "https://e.org:000080/a";
    // Only port 80 is removed in the change to https; any other port is kept.
    QTest::newRow("port 8080 stays") << "http://e.org:8080/a" << "https://e.org:8080/a";
    // An address that is already https keeps its port as written, even the default one and even
    // 80.
    QTest::newRow("https keeps 443") << "https://e.org:443/a" << "https://e.org:443/a";
    QTest::newRow("https keeps 80") << "https://e.org:80/a" << "https://e.org:80/a";
    QTest::newRow("empty port") << "http://e.org:/a" << "https://e.org:/a";
    // Only the scheme is put into lower case. Host and path keep their spelling.
    QTest::newRow("scheme in capitals, host keeps case") << "HTTPS://Example.ORG/P.png" << "https://Example.ORG/P.png";
    QTest::newRow("no path") << "http://e.org" << "https://e.org";
    QTest::newRow("query after authority") << "https://e.org?q=1" << "https://e.org?q=1";
    QTest::newRow("fragment after authority") << "https://e.org#top" << "https://e.org";
    // Outer spaces are trimmed, while a space inside the path is escaped.
    QTest::newRow("spaces cleaned") << "  https://e.org/a b.png  " << "https://e.org/a%20b.png";
    QTest::newRow("user information") << "https://user@e.org/a" << "-";
    QTest::newRow("password") << "https://user:pw@e.org/a" << "-";
    QTest::newRow("no slashes") << "https:e.org/a" << "-";
    QTest::newRow("one slash") << "https:/e.org/a" << "-";
    QTest::newRow("ftp") << "ftp://e.org/a" << "-";
    QTest::newRow("file") << "file:///etc/passwd" << "-";
    QTest::newRow("data") << "data:image/png;base64,AA" << "-";
    QTest::newRow("no scheme") << "//e.org/a" << "-";
    QTest::newRow("port with a letter") << "https://e.org:8o/a" << "-";
    QTest::newRow("port with a sign") << "https://e.org:+80/a" << "-";
    QTest::newRow("unclosed bracket") << "https://[2606:4700::1/a" << "-";
    QTest::newRow("text after bracket") << "https://[2606:4700::1]x/a" << "-";
    // The colons inside the brackets are not taken for a port separator; the port is looked for
    // after the closing bracket.
    QTest::newRow("bracketed public v6 with port") << "http://[2606:4700::1]:80/a" << "https://[2606:4700::1]/a";
    QTest::newRow("bracketed loopback") << "https://[::1]/a" << "-";
    QTest::newRow("localhost") << "http://localhost/a" << "-";
    // The host is decoded before it is judged, so an escaped spelling of a refused name is refused
    // like the plain one.
    QTest::newRow("escaped localhost")
        << "http://%6c%6f%63%61%6c%68%6f%73%74/a" << "-";
    QTest::newRow("escaped localhost dot name") << "http://%6cocalhost.%6cocal/a" << "-";
    // Decoding serves the judgement only: the result carries the host as it was written.
    QTest::newRow("escaped public name keeps escapes") << "http://%65.org/a" << "https://%65.org/a";
    QTest::newRow("malformed escape") << "http://e%zz.org/a" << "-";
    QTest::newRow("private ip") << "http://192.168.0.10/a" << "-";
    // 0177 is octal for 127, so this names the loopback address.
    QTest::newRow("octal ip") << "http://0177.0.0.1/a" << "-";
    QTest::newRow("empty host") << "http:///a" << "-";
    QTest::newRow("empty host with port") << "http://:80/a" << "-";
}

void TestWebImages::normalizeRemoteUrl()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const std::optional<QString> got = velm::webimages::normalizeRemoteUrl(text);
    QCOMPARE(got.value_or(QStringLiteral("-")), expected);
    // An accepted address is in its final form: running it through again must change nothing. A
    // result that was itself refused would show up here as "-".
    if (got)
        QCOMPARE(velm::webimages::normalizeRemoteUrl(*got).value_or(QStringLiteral("-")), *got);
}

void TestWebImages::isAllowedHost_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("allowed");
    // Each reserved name is tried in four places: alone, with trailing dots, as the last label,
    // and at the front of a longer name. Only the last form is allowed, because the end of a name
    // decides where it belongs.
    for (const char *name : {"localhost", "local", "internal", "lan", "intranet", "corp", "home.arpa", "localdomain"}) {
        QTest::addRow("refused %s", name) << QString::fromLatin1(name) << false;
        QTest::addRow("refused %s with dots", name) << QString::fromLatin1(name) + QStringLiteral("..") << false;
        QTest::addRow("ends in .%s", name) << QStringLiteral("printer.") + QLatin1String(name) << false;
        QTest::addRow("%s inside", name) << QString::fromLatin1(name) + QStringLiteral(".example.org") << true;
    }
    QTest::newRow("LOCALHOST in capitals") << "LocalHost" << false;
    QTest::newRow("x.Corp in capitals") << "x.Corp" << false;
    // This one is refused for being a single label, not for its ending, as the next row shows.
    QTest::newRow("suffix without dot") << "mylocal" << false;
    // The reserved endings match whole labels: "mylocal" is not "local", so the name is allowed.
    QTest::newRow("suffix glued") << "a.mylocal" << true;
    QTest::newRow("single label") << "intranetserver" << false;
    QTest::newRow("single label trailing dot") << "server." << false;
    QTest::newRow("name") << "images.example.org" << true;
    QTest::newRow("name trailing dot") << "images.example.org." << true;
    QTest::newRow("underscore") << "a_b.example.org" << false;
    // Only the ASCII form is accepted; the punycode spelling of the same name passes in the next
    // row.
    QTest::newRow("unicode name") << QString::fromUtf8("bücher.example") << false;
    QTest::newRow("punycode name") << "xn--bcher-kva.example" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dots only") << "..." << false;
    for (const char *host : {"127.0.0.1", "10.1.2.3", "192.168.0.10", "169.254.1.1", "100.64.0.1", "0.0.0.0",
                             "255.255.255.255", "172.16.0.1", "192.0.2.1", "198.18.0.1", "203.0.113.9"})
        QTest::addRow("refused %s", host) << QString::fromLatin1(host) << false;
    for (const char *host : {"100.128.0.1", "172.32.0.1", "1.2.3.4", "8.8.8.8"})
        QTest::addRow("allowed %s", host) << QString::fromLatin1(host) << true;
    QTest::newRow("octal") << "0177.0.0.1" << false;
    QTest::newRow("hexadecimal") << "0x7f.0.0.1" << false;
    QTest::newRow("three parts") << "1.2.3" << false;
    QTest::newRow("one decimal number") << "2130706433" << false;
    // A name that ends in an all-digit label could be taken for an address, so it is refused even
    // though it cannot be one.
    QTest::newRow("last label digits") << "example.123" << false;
    // Labels written like a hexadecimal or zero-padded number are refused in any position, not
    // just the last.
    QTest::newRow("label 0x10") << "0x10.example.org" << false;
    QTest::newRow("label 00") << "a.00.example.org" << false;
    // The label begins with a zero but is neither all digits nor marked with 0x, so it remains an
    // ordinary name.
    QTest::newRow("label 0a") << "0a.example.org" << true;
    QTest::newRow("label 0 alone") << "0.example.org" << true;
    // These characters are digits in Unicode terms but not ASCII, so they must not pass as part of
    // a name.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("0\u0661\u0662.example.org") << false;
    for (const char *host : {"::1", "::", "::ffff:7f00:1", "::ffff:127.0.0.1", "64:ff9b::a00:1", "2002:c0a8:1::1",
                             "fe80::1", "fec0::1", "fd00::1", "fc00::1", "ff02::1", "2001:db8::1", "4000::1",
                             "100::1", "::10.0.0.1", "100:0:0:1::1"}) {
        QTest::addRow("refused %s", host) << QString::fromLatin1(host) << false;
        QTest::addRow("refused [%s]", host) << QStringLiteral("[%1]").arg(QLatin1String(host)) << false;
    }
    // The counterparts of the list above: 64:ff9b::808:808 and 2002:808:808::1 both hold 8.8.8.8.
    // Brackets make no difference to the answer.
    for (const char *host : {"3000::1", "2606:4700::1111", "::ffff:8.8.8.8", "64:ff9b::808:808", "2002:808:808::1"}) {
        QTest::addRow("allowed %s", host) << QString::fromLatin1(host) << true;
        QTest::addRow("allowed [%s]", host) << QStringLiteral("[%1]").arg(QLatin1String(host)) << true;
    }
    QTest::newRow("zone index") << "fe80::1%eth0" << false;
}

void TestWebImages::isAllowedHost()
{
    QFETCH(QString, host);
    QFETCH(bool, allowed);
    QCOMPARE(velm::webimages::isAllowedHost(host), allowed);
}

void TestWebImages::hostLength()
{
    // Labels of 63 characters: four of them and the dots make 255 bytes.
    const QString label(63, QLatin1Char('a'));
    QString host = QStringList{label, label, label, label}.join(QLatin1Char('.'));
    // Four labels of 63 and three dots are 255 characters; without the last two the final label
    // has 61.
    host.chop(2); // 253 bytes
    QCOMPARE(host.size(), 253);
    QVERIFY(velm::webimages::isAllowedHost(host));
    // Trailing dots do not count towards the 253, whereas one more letter in the last label does.
    QVERIFY(velm::webimages::isAllowedHost(host + QStringLiteral("...")));
    QVERIFY(!velm::webimages::isAllowedHost(host + QStringLiteral("b")));
    // The same limit has to hold when the host arrives inside an address.
    QVERIFY(velm::webimages::normalizeRemoteUrl(QStringLiteral("https://") + host + QStringLiteral("/a")));
    QVERIFY(!velm::webimages::normalizeRemoteUrl(QStringLiteral("https://") + host + QStringLiteral("b/a")));
}

// Every way the resolver and QUrl read a host as a number names the same address; none of them
// may pass a refused address, and no spelling but the plain dotted quad passes at all.
void TestWebImages::numericSpellings_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("address");
    QTest::newRow("hex labels") << "0xA9.0xFE.0xA9.0xFE"
                                << "169.254.169.254";
    QTest::newRow("hex labels, lower case") << "0xa9.0xfe.0xa9.0xfe"
                                            << "169.254.169.254";
    QTest::newRow("one decimal number") << "2852039166"
                                        << "169.254.169.254";
    QTest::newRow("one hex number") << "0xA9FEA9FE"
                                    << "169.254.169.254";
    QTest::newRow("one octal number") << "025177524776"
                                      << "169.254.169.254";
    QTest::newRow("octal labels") << "0251.0376.0251.0376"
                                  << "169.254.169.254";
    QTest::newRow("mixed labels") << "0xa9.254.0251.0xfe"
                                  << "169.254.169.254";
    QTest::newRow("last label hex") << "169.254.169.0xfe"
                                    << "169.254.169.254";
    // With three parts the last one covers two bytes: 43518 is 169 * 256 + 254.
    QTest::newRow("three parts") << "169.254.43518"
                                 << "169.254.169.254";
    QTest::newRow("two parts, hex") << "0xa9.0xfea9fe"
                                    << "169.254.169.254";
    QTest::newRow("trailing dot") << "0xa9.0xfe.0xa9.0xfe."
                                  << "169.254.169.254";
    QTest::newRow("loopback, hex") << "0x7f.1"
                                   << "127.0.0.1";
    QTest::newRow("loopback, one number") << "0x7f000001"
                                          << "127.0.0.1";
    QTest::newRow("private, hex zero padding") << "0x0a.0x00000.0.1"
                                               << "10.0.0.1";
    QTest::newRow("zero, hex and octal") << "0x0.0x00.00.0"
                                         << "0.0.0.0";
    // The address itself would be allowed as 8.8.8.8. It is refused here for its spelling alone.
    QTest::newRow("public, in hex") << "0x08.0x08.0x08.0x08"
                                    << "8.8.8.8";
}

void TestWebImages::numericSpellings()
{
    QFETCH(QString, host);
    QFETCH(QString, address);
    // The table's spellings are what the resolver says they are.
    QCOMPARE(resolverReading(host), address);
    QVERIFY(!velm::webimages::isAllowedHost(host));
    QVERIFY(
        !velm::webimages::normalizeRemoteUrl(QStringLiteral("https://") + host + QStringLiteral("/a.png")));
    // The http form with port 80 is rewritten on acceptance, so this makes sure the rewriting does
    // not bypass the host check.
    QVERIFY(
        !velm::webimages::normalizeRemoteUrl(QStringLiteral("http://") + host + QStringLiteral(":80/a.png")));
    // Where QUrl turns the host into an address, it is the same one.
    const QString urlHost = QUrl(QStringLiteral("https://") + host + QStringLiteral("/")).host();
    // A name or an empty host gives a null address and is skipped, as there is then nothing to
    // compare.
    if (!QHostAddress(urlHost).isNull())
        QCOMPARE(urlHost, address);
}

// Seeded: refused addresses written with each part in a base of its own and one to four parts.
// Whatever the resolver reads them as, the policy refuses them.
void TestWebImages::numericSpellingsProperty()
{
    // The fixed seed makes each run produce the same spellings, so a failure can be repeated.
    QRandomGenerator random(204);
    const quint32 refusedStarts[] = {0x7f000000, 0x0a000000, 0xa9fe0000, 0xc0a80000,
                                     0xac100000, 0x64400000, 0};
    for (int round = 0; round < 3000; ++round) {
        const quint32 address =
            refusedStarts[random.bounded(int(std::size(refusedStarts)))] | random.bounded(0x10000);
        QVERIFY(!velm::webimages::isPublicIPv4(
            QByteArray::fromHex(QByteArray::number(address, 16).rightJustified(8, '0'))));
        const int parts = 1 + random.bounded(4);
        QStringList written;
        for (int k = 0; k < parts; ++k) {
            const bool last = k == parts - 1;
            const quint32 value = last ? (parts == 1 ? address : address & (0xffffffffU >> (8 * (parts - 1))))
                                       : (address >> (24 - 8 * k)) & 0xff;
            QString part;
            switch (random.bounded(3)) {
            case 0:
                part = QString::number(value);
                break;
            case 1:
                // The leading zero marks the part as octal, so 127 is written "0177" and a value
                // of 0 becomes "00".
                part = QStringLiteral("0") + QString::number(value, 8);
                break;
            default:
                // The digits are padded to a random width of one to three, the upper bound being
                // exclusive. Longer values are not shortened.
                part = (random.bounded(2) ? QStringLiteral("0x") : QStringLiteral("0X")) +
                       QString::number(value, 16).rightJustified(random.bounded(1, 4), u'0');
                // Puts the digits into upper case and then restores a small x in the prefix, which
                // gives spellings such as 0xA9.
                if (random.bounded(2))
                    part = part.toUpper().replace(QStringLiteral("0X"), QStringLiteral("0x"));
                break;
            }
            written << part;
        }
        const QString host = written.join(u'.') + (random.bounded(5) == 0 ? QStringLiteral(".") : QString());
        // Guards the generator: if the resolver did not read the spelling as the intended address,
        // the refusal below would prove nothing.
        QCOMPARE(resolverReading(host), QHostAddress(address).toString());
        QVERIFY2(!velm::webimages::isAllowedHost(host), qPrintable(host));
    }
}

// The expected text is the packed address in network order, 8 hexadecimal digits for IPv4 and 32
// for IPv6.
void TestWebImages::parseIpLiteral_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("hex"); // "-": not an address
    QTest::newRow("v4") << "1.2.3.4" << "01020304";
    QTest::newRow("v4 zero") << "0.0.0.0" << "00000000";
    // A leading zero is refused because other readers take such a part as octal, so the text would
    // not have one meaning.
    QTest::newRow("v4 leading zero") << "01.2.3.4" << "-";
    QTest::newRow("v4 256") << "1.2.3.256" << "-";
    QTest::newRow("v4 three parts") << "1.2.3" << "-";
    QTest::newRow("v4 five parts") << "1.2.3.4.5" << "-";
    QTest::newRow("v4 sign") << "+1.2.3.4" << "-";
    QTest::newRow("v4 trailing dot") << "1.2.3.4." << "-";
    QTest::newRow("v4 empty part") << "1..3.4" << "-";
    QTest::newRow("v4 one number") << "2130706433" << "-";
    QTest::newRow("v6 loopback") << "::1" << "00000000000000000000000000000001";
    QTest::newRow("v6 unspecified") << "::" << "00000000000000000000000000000000";
    QTest::newRow("v6 full") << "2001:DB8:0:0:0:0:0:1" << "20010db8000000000000000000000001";
    QTest::newRow("v6 trailing gap") << "fe80::" << "fe800000000000000000000000000000";
    QTest::newRow("v6 mapped quad") << "::ffff:127.0.0.1" << "00000000000000000000ffff7f000001";
    // A quad at the end stands for two groups, so six groups in front of it fill the 16 bytes.
    QTest::newRow("v6 eight groups and quad") << "1:2:3:4:5:6:1.2.3.4" << "00010002000300040005000601020304";
    // The double colon has to replace at least one group; here eight are already written out.
    QTest::newRow("v6 gap for nothing") << "1:2:3:4::5:6:7:8" << "-";
    QTest::newRow("v6 two gaps") << "1::2::3" << "-";
    QTest::newRow("v6 leading colon") << ":1:2:3:4:5:6:7" << "-";
    QTest::newRow("v6 trailing colon") << "1::2:" << "-";
    QTest::newRow("v6 five digits") << "10000::1" << "-";
    QTest::newRow("v6 seven groups") << "1:2:3:4:5:6:7" << "-";
    QTest::newRow("v6 nine groups") << "1:2:3:4:5:6:7:8:9" << "-";
    QTest::newRow("v6 quad not last") << "::1.2.3.4:1" << "-";
    // A quad is accepted only as the very end of the text, and here the gap follows it.
    QTest::newRow("v6 quad in head") << "1.2.3.4::" << "-";
    QTest::newRow("v6 quad leading zero") << "::ffff:1.2.3.04" << "-";
    QTest::newRow("v6 brackets") << "[::1]" << "-";
    QTest::newRow("v6 zone") << "fe80::1%eth0" << "-";
    QTest::newRow("v6 prefix") << "fe80::/10" << "-";
    QTest::newRow("v6 not hex") << "::g" << "-";
    QTest::newRow("non-ascii digit") << QString::fromUtf8("1.2.3.\u0664") << "-";
    QTest::newRow("empty") << "" << "-";
}

void TestWebImages::parseIpLiteral()
{
    QFETCH(QString, host);
    QFETCH(QString, hex);
    const std::optional<QByteArray> bytes = velm::webimages::parseIpLiteral(host);
    QCOMPARE(bytes ? QString::fromLatin1(bytes->toHex()) : QStringLiteral("-"), hex);
}

namespace {

// Address texts of every shape: written by Python's ipaddress in its compressed and exploded
// forms, mangled by single edits, with zone indexes, leading zeros and embedded quads.
const char *const addressTextsScript = R"(
import ipaddress, random
random.seed(162)
texts = set()
for _ in range(3000):
    if random.random() < 0.3:
        a = ipaddress.IPv4Address(random.getrandbits(32))
        texts.add(str(a))
        texts.add("::ffff:" + str(a))
        texts.add("64:ff9b::" + str(a))
    else:
        bits = random.getrandbits(128)
        if random.random() < 0.5:
            bits &= ~(((1 << random.randrange(16, 96)) - 1) << random.randrange(0, 32))
        a = ipaddress.IPv6Address(bits)
        texts.add(str(a))
        texts.add(a.exploded)
        texts.add(a.exploded.upper())
        texts.add(str(a) + "%eth0")
alphabet = "0123456789abcdefABCDEF:.%x "
for text in list(texts):
    if random.random() < 0.5:
        chars = list(text)
        k = random.randrange(len(chars) + 1)
        op = random.randrange(3)
        if op == 0 and chars:
            del chars[min(k, len(chars) - 1)]
        elif op == 1:
            chars.insert(k, random.choice(alphabet))
        elif chars:
            chars[min(k, len(chars) - 1)] = random.choice(alphabet)
        texts.add("".join(chars))
for text in ("01.2.3.4", "1.2.3.04", "::", "::1", "1::", "1:2:3:4:5:6:7::", "::1:2:3:4:5:6:7",
             "1:2:3:4:5:6:7:8", "::1.2.3.4", "1.2.3.4", "255.255.255.255", "256.1.1.1", "1:2:3:4:5:6:1.2.3.4",
             "1:2:3:4:5:6:7:1.2.3.4", "00001::", "::00001", ":::", "1:::2", ":1::", "::1:", "0.0.0.0"):
    texts.add(text)
for text in sorted(texts):
    try:
        packed = ipaddress.ip_address(text).packed.hex()
    except ValueError:
        packed = "-"
    print(text + "\t" + packed)
)";

} // namespace

// Each line holds a text and its packed form as Python sees it, or "-" when Python rejects it. The
// two parsers must agree on the bytes as well as on validity.
void TestWebImages::parseIpLiteralAgreesWithPython()
{
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromLatin1(addressTextsScript));
    QVERIFY2(run.ok, qPrintable(run.error));
    // The output is not trimmed, unlike in the other comparisons, since a mangled text may itself
    // begin with a space. The empty piece after the final line break is skipped in the loop.
    const QList<QByteArray> lines = run.output.split('\n');
    int parsed = 0;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // The packed form contains no tab, so the last one in the line is the separator.
        const qsizetype tab = line.lastIndexOf('\t');
        const QString text = QString::fromUtf8(line.first(tab));
        QString expected = QString::fromLatin1(line.sliced(tab + 1));
        // Python keeps a zone index; an address with one is never a host here.
        if (text.contains(QLatin1Char('%')))
            expected = QStringLiteral("-");
        const std::optional<QByteArray> bytes = velm::webimages::parseIpLiteral(text);
        const QString got = bytes ? QString::fromLatin1(bytes->toHex()) : QStringLiteral("-");
        QCOMPARE(text + QLatin1String(" -> ") + got, text + QLatin1String(" -> ") + expected);
        parsed += bytes ? 1 : 0;
    }
    // Makes sure that agreement does not come mostly from texts both sides reject.
    QVERIFY(parsed > 5000);
}

void TestWebImages::isPublicAddressAgreesWithPython()
{
    // The refused ranges built with ip_network; IPv6 addresses that embed an IPv4 address are
    // judged by it. Random addresses, addresses drawn inside each range, and each range's edges.
    const char *script = R"(
import ipaddress, random
random.seed(1620)
v4 = [ipaddress.ip_network(n) for n in (
    "0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12",
    "192.0.0.0/24", "192.0.2.0/24", "192.88.99.0/24", "192.168.0.0/16", "198.18.0.0/15",
    "198.51.100.0/24", "203.0.113.0/24", "224.0.0.0/3")]
net = ipaddress.ip_network
def public4(a):
    return not any(a in n for n in v4)
def public6(a):
    b = a.packed
    if a in net("::ffff:0:0/96"):
        return public4(ipaddress.IPv4Address(b[12:]))
    if a == ipaddress.IPv6Address("::") or a == ipaddress.IPv6Address("::1"):
        return False
    if a in net("::/96"):
        return public4(ipaddress.IPv4Address(b[12:]))
    if a in net("64:ff9b::/32"):
        return public4(ipaddress.IPv4Address(b[12:]))
    for refused in ("ff00::/8", "fe80::/10", "fec0::/10", "fc00::/7", "2001:db8::/32"):
        if a in net(refused):
            return False
    if a in net("2002::/16"):
        return public4(ipaddress.IPv4Address(b[2:6]))
    if a in net("100::/64"):
        return False
    return a in net("2000::/3")
def v4s():
    for n in v4:
        for a in (n.network_address, n.broadcast_address):
            yield a
            if int(a) > 0: yield a - 1
            if int(a) < 2**32 - 1: yield a + 1
        yield n.network_address + random.randrange(n.num_addresses)
edges4 = list(v4s())
prefixes6 = ["::ffff:0:0/96", "::/96", "64:ff9b::/32", "ff00::/8", "fe80::/10", "fec0::/10", "fc00::/7",
             "2001:db8::/32", "2002::/16", "100::/64", "2000::/3", "::/8", "4000::/2"]
out = []
def emit(a):
    good = public4(a) if a.version == 4 else public6(a)
    out.append(a.packed.hex() + " " + ("1" if good else "0"))
for a in edges4:
    emit(a)
for p in prefixes6:
    n = net(p)
    for a in (n.network_address, n.broadcast_address):
        emit(a)
        if int(a) > 0: emit(a - 1)
        if int(a) < 2**128 - 1: emit(a + 1)
    for e in edges4:
        if p in ("::ffff:0:0/96", "::/96", "64:ff9b::/32"):
            emit(ipaddress.IPv6Address(int(n.network_address) | int(e)))
        if p == "2002::/16":
            emit(ipaddress.IPv6Address(int(n.network_address) | (int(e) << 80)))
while len(out) < 100000:
    r = random.random()
    if r < 0.3:
        emit(ipaddress.IPv4Address(random.getrandbits(32)))
    elif r < 0.5:
        emit(ipaddress.IPv6Address(random.getrandbits(128)))
    else:
        n = net(random.choice(prefixes6))
        emit(n.network_address + random.randrange(n.num_addresses))
print("\n".join(out))
)";
    // The script emits the edges of the ranges and their neighbours first and then fills up with
    // random addresses to 100,000 lines. In its IPv6 rule 2001:db8::/32 and 2002::/16 are handled
    // before the final test for 2000::/3, which contains both and would otherwise call them
    // public.
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromLatin1(script));
    QVERIFY2(run.ok, qPrintable(run.error));
    const QList<QByteArray> lines = run.output.trimmed().split('\n');
    QVERIFY(lines.size() >= 100000);
    int publicCount = 0;
    for (const QByteArray &line : lines) {
        // A line ends in a space and the verdict digit, so the address is all but the last two
        // characters. Eight hexadecimal digits give an IPv4 address and 32 an IPv6 one.
        const QByteArray address = QByteArray::fromHex(line.first(line.size() - 2));
        const bool expected = line.endsWith('1');
        if (velm::webimages::isPublicAddress(address) != expected)
            QFAIL(qPrintable(QStringLiteral("%1: expected %2").arg(QString::fromLatin1(line.first(line.size() - 2)))
                                 .arg(expected)));
        // The narrower function has to give the same answer for the same four bytes.
        if (address.size() == 4)
            QCOMPARE(velm::webimages::isPublicIPv4(address), expected);
        publicCount += expected ? 1 : 0;
    }
    // Both answers are well represented.
    QVERIFY(publicCount > 20000 && publicCount < 80000);
    // A length other than 4 or 16 is refused. Five bytes of 8 show that the first four are not
    // simply read as 8.8.8.8.
    QVERIFY(!velm::webimages::isPublicAddress(QByteArray(5, '\x08')));
    QVERIFY(!velm::webimages::isPublicAddress(QByteArray()));
}

void TestWebImages::normalizedUrlsAgreeWithUrlsplit()
{
    // Addresses put together from parts, many of them refused; each accepted one must split, to
    // Python, into https, the host, the path and the query of the address as given, without a
    // fragment.
    QStringList inputs;
    // The lists multiply to 5 * 12 * 8 * 7 * 5 * 4 = 67,200 addresses. Each list mixes ordinary
    // parts with ones that are refused or need rewriting.
    const QStringList schemes{"http", "https", "HTTP", "Https", "ftp"};
    const QStringList hosts{"e.org", "Images.Example.COM", "1.2.3.4", "10.0.0.1", "[2606:4700::1]", "[::1]",
                            "xn--bcher-kva.example", "localhost", "a.local", "%65.org", "e.org.", "0x7f.0.0.1"};
    const QStringList ports{"", ":80", ":080", ":000080", ":8443", ":443", ":", ":8o"};
    const QStringList paths{"", "/", "/a.png", "/a/b/c.jpg", "/%7Euser/p%20q.gif", "/a;b=c/d", "/x:y"};
    const QStringList queries{"", "?", "?a=1&b=2", "?u=http://x/#no", "?q=a/b?c"};
    const QStringList fragments{"", "#", "#top", "#a?b"};
    for (const QString &scheme : schemes)
        for (const QString &host : hosts)
            for (const QString &port : ports)
                for (const QString &path : paths)
                    for (const QString &query : queries)
                        for (const QString &fragment : fragments)
                            inputs.append(scheme + QStringLiteral("://") + host + port + path + query + fragment);
    QByteArray table;
    int accepted = 0;
    for (const QString &input : inputs) {
        const std::optional<QString> normal = velm::webimages::normalizeRemoteUrl(input);
        if (!normal)
            continue;
        ++accepted;
        QCOMPARE(velm::webimages::normalizeRemoteUrl(*normal), normal);
        // No part above contains a tab or a line break, so the script can split the table without
        // escaping.
        table += input.toUtf8() + '\t' + normal->toUtf8() + '\n';
    }
    // The bounds keep the comparison meaningful: it needs plenty of accepted addresses, and more
    // than half of the inputs must be refused.
    QVERIFY(accepted > 1000 && accepted < inputs.size() / 2);
    const char *script = R"(
import sys
from urllib.parse import urlsplit
bad = 0
for line in sys.stdin.read().splitlines():
    given, normal = line.split("\t")
    a, b = urlsplit(given), urlsplit(normal)
    if (b.scheme, b.hostname, b.path, b.query, b.fragment) != ("https", a.hostname, a.path, a.query, "") \
            or "#" in normal:
        print("mismatch", repr(given), repr(normal))
        bad += 1
print("checked", bad)
)";
    // The table is passed on standard input. The script compares host names as urlsplit returns
    // them, in lower case, and leaves the port out, since dropping port 80 is an intended
    // difference.
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromLatin1(script), {}, table);
    QVERIFY2(run.ok, qPrintable(run.error));
    // The script prints its count of mismatches last, so a run that stopped before the end cannot
    // match this line.
    QCOMPARE(run.output.trimmed().split('\n').last(), QByteArray("checked 0"));
}

// The class uses Q_OBJECT inside a source file, so its generated meta-object code has to be
// included here, after the class definition and within the same namespace.
VELM_TEST_GUILESS_MAIN(TestWebImages)

#include "tst_webimages.moc"

} // namespace tst_webimages
