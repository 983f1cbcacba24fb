/*
 * Builds Word packages in memory for the tests and reduces pages and outside readings to forms
 * that can be compared. On the way in, docxPackage wraps body XML with wordDocument, zipBytes
 * packs it with the extra parts, and writeFile puts the bytes on disk. On the way out, htmlWords
 * and wordsOf give lists of words, while htmlStructure and readingStructure fill the same
 * Structure from HTML and from JSON. Both sides of a comparison must go through the same word
 * filter, so a change to wordsOf affects both.
 */
#include "officefixtures.h"

#include "importing/html/tokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <zlib.h>

namespace officetest {

// Hostile and large packages, made with Python's zipfile and patched where zipfile won't lie:
// a document.xml inflating far past its declared size, 5001 and 5000 entries, an entry declared
// over 1 GiB, a directory entry pointing into another entry's bytes, a document.xml of 64 MiB and
// one byte over, and 300 MiB of pictures (250 MiB, then 7 MiB refused and 5 MiB still taken).
const char *const hostilePackagesScript = R"PY(
import os, struct, sys, zipfile
out = sys.argv[1]
def path(name): return os.path.join(out, name)
W = b'<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
def doc(body): return W + body + b'</w:body></w:document>'
def write(name, entries):
    with zipfile.ZipFile(path(name), 'w', zipfile.ZIP_DEFLATED) as z:
        for n, data in entries: z.writestr(n, data)
def central(data):
    end = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack_from('<HII', data, end + 10)
    at, found = offset, []
    for _ in range(count):
        found.append(at)
        n, e, c = struct.unpack_from('<HHH', data, at + 28)
        at += 46 + n + e + c
    return found
def patch(name, index, offset, fmt, value):
    data = bytearray(open(path(name), 'rb').read())
    struct.pack_into(fmt, data, central(bytes(data))[index] + offset, value)
    open(path(name), 'wb').write(bytes(data))
hello = doc(b'<w:p><w:r><w:t>hello</w:t></w:r></w:p>')
write('understated.docx', [('word/document.xml', hello + b' ' * 200000)])
patch('understated.docx', 0, 24, '<I', len(hello))
write('entries5001.docx', [('word/document.xml', hello)] + [('f%d' % i, b'') for i in range(5000)])
write('entries5000.docx', [('word/document.xml', hello)] + [('f%d' % i, b'') for i in range(4999)])
write('huge.docx', [('word/document.xml', hello), ('word/media/big.bin', b'x')])
patch('huge.docx', 1, 24, '<I', 1024 * 1024 * 1024 + 1)
write('overlap.docx', [('word/document.xml', hello), ('word/other.xml', hello)])
data = bytearray(open(path('overlap.docx'), 'rb').read())
struct.pack_into('<I', data, central(bytes(data))[1] + 42, 0)
open(path('overlap.docx'), 'wb').write(bytes(data))
filler = lambda size: doc(b'<w:p><w:r><w:t>big</w:t></w:r></w:p>') + b' ' * (size - len(doc(b'<w:p><w:r><w:t>big</w:t></w:r></w:p>')))
write('part-over.docx', [('word/document.xml', filler(64 * 1024 * 1024 + 1))])
write('part-at.docx', [('word/document.xml', filler(64 * 1024 * 1024))])
MiB = 1024 * 1024
write('pictures.docx', [('word/document.xml', hello), ('word/media/a.bin', bytes(250 * MiB)),
                        ('word/media/b.bin', bytes(7 * MiB)), ('word/media/c.bin', bytes(5 * MiB)),
                        ('word/media/d.bin', bytes(38 * MiB))])
)PY";


namespace {

// Zip fields are little-endian. The explicit conversion gives the same bytes on a host of either
// byte order.
void put16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

// Writes each entry's local header and data to out while collecting the matching central record in
// directory, which goes behind the last entry. Entries are stored uncompressed in the order given,
// and duplicate names are kept. Counts and name lengths must fit 16 bits, sizes and offsets 32, as
// no zip64 records are written. An empty list gives just the 22-byte end record.
QByteArray zipBytes(const Entries &entries)
{
    QByteArray out;
    QByteArray directory;
    for (const auto &[name, data] : entries) {
        const QByteArray encoded = name.toUtf8();
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
        // Taken before the header is appended, so it points at the header's first byte. A local
        // header is 30 bytes plus name and data: after a first entry with a 1-byte name and 5
        // bytes of data, the second starts at 36.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        // This flag marks the name as UTF-8, which matches the toUtf8() call above.
        put16(out, 0x0800);
        put16(out, 0);
        put16(out, 0);
        // The date field packs the month from bit 5 and the day below it, so 0x21 is month 1, day
        // 1. A plain 0 would give month 0, which isn't a date.
        put16(out, 0x21);
        put32(out, crc);
        // Compressed and uncompressed size are the same number because the data is stored as it
        // is.
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(encoded.size()));
        put16(out, 0);
        out += encoded;
        out += data;
        // The central record repeats the flags, date, CRC, sizes and name length of the local
        // header. A change to one has to be made in the other, or the two disagree.
        put32(directory, 0x02014b50);
        put16(directory, 20);
        put16(directory, 20);
        put16(directory, 0x0800);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0x21);
        put32(directory, crc);
        put32(directory, quint32(data.size()));
        put32(directory, quint32(data.size()));
        put16(directory, quint16(encoded.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0);
        // Leads a reader from the directory back to this entry's local header.
        put32(directory, offset);
        directory += encoded;
    }
    // Must be read before the directory is appended, since it marks where the directory begins.
    const quint32 directoryOffset = quint32(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The count is written twice, once for this disk and once for the whole archive. They are
    // equal because the archive isn't split.
    put16(out, quint16(entries.size()));
    put16(out, quint16(entries.size()));
    put32(out, quint32(directory.size()));
    put32(out, directoryOffset);
    put16(out, 0);
    return out;
}

// An existing file of that name is replaced, and the folder must already exist. A failed open or a
// short write ends the whole test program through qFatal, so callers needn't check the path. The
// file is closed on return, before the caller opens it again.
QString writeFile(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write the test file %s", qPrintable(path));
    return path;
}

// The body is pasted in unescaped, so callers supply ready XML and may pass broken XML on purpose.
// A prefix used in a body must be declared here, or the document isn't well-formed in its
// namespaces.
QByteArray wordDocument(const QByteArray &bodyContent)
{
    return QByteArray(
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
               "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
               "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
               "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
               "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
               "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
               "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\" "
               "xmlns:v=\"urn:schemas-microsoft-com:vml\"><w:body>") +
           bodyContent + QByteArray("</w:body></w:document>");
}

// The document part comes first and the extra parts follow in their order. Nothing else, such as
// [Content_Types].xml, is added unless it is in parts.
QByteArray docxPackage(const QByteArray &bodyContent, const Entries &parts)
{
    Entries entries{{QStringLiteral("word/document.xml"), wordDocument(bodyContent)}};
    entries += parts;
    return zipBytes(entries);
}

// Takes the text from the first opening tag to the last closing one. In "<body>ab</body>" start is
// 0 and end is 8, so mid(6, 2) gives "ab"; 6 is the length of the opening tag. A page without a
// body gives a message with its first 200 characters, which then shows in the failed comparison.
QString bodyOf(const QString &page)
{
    const qsizetype start = page.indexOf(QLatin1String("<body>"));
    const qsizetype end = page.lastIndexOf(QLatin1String("</body>"));
    if (start < 0 || end < start)
        return QStringLiteral("(no body in %1)").arg(page.left(200));
    return page.mid(start + 6, end - start - 6);
}

// The macro has to be a string literal set by the build, because it is joined to "/" at compile
// time.
QString fixturePath(const QString &name)
{
    return QStringLiteral(VELMORA_OFFICE_FIXTURES "/") + name;
}

QStringList wordsOf(const QString &text)
{
    // The pattern must match the whole word: "12.", "b)" and "---" are dropped, while "3.5" and
    // "-x" stay. A lone letter with a full stop, such as "a.", goes too.
    static const QRegularExpression marker(QStringLiteral(
        "^(?:[-=~|+*\\x{2022}\\x{25E6}\\x{25AA}]+|\\d+[.)]|[a-z][.)])$"));
    QStringList words;
    for (QString word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
        if (marker.match(word).hasMatch())
            continue;
        // pandoc's plain text marks struck-out text with tildes around it.
        if (word.startsWith(QLatin1String("~~")))
            word = word.mid(2);
        // Closing tildes may be followed by punctuation, so they are removed wherever they stand:
        // "~~old~~," becomes "old~~," and then "old,".
        if (word.contains(QLatin1String("~~")))
            word.remove(QLatin1String("~~"));
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

// Text tokens are joined without a space, so a word split by inline tags stays whole:
// "<strong>a</strong><strong>b</strong>" gives "ab". Spaces come from the text itself or from the
// separating tags below.
QStringList htmlWords(const QString &html)
{
    velm::html::Tokenizer tokenizer;
    tokenizer.setInput(html);
    QString text;
    bool inTitle = false;
    while (const std::optional<velm::html::Token> token = tokenizer.next()) {
        if (token->kind == velm::html::Token::Kind::text) {
            if (!inTitle)
                text += token->data;
            continue;
        }
        if (token->name == QLatin1String("title"))
            inTitle = token->kind == velm::html::Token::Kind::startTag;
        // Block and cell boundaries and line breaks separate words the way the tools' lines do.
        static const QStringList separating{QStringLiteral("p"),  QStringLiteral("br"), QStringLiteral("td"),
                                            QStringLiteral("li"), QStringLiteral("h1"), QStringLiteral("h2"),
                                            QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"),
                                            QStringLiteral("h6"), QStringLiteral("tr")};
        // Start and end tags both add a line break. The extra ones do no harm, since wordsOf skips
        // empty parts.
        if (separating.contains(token->name))
            text += QLatin1Char('\n');
    }
    return wordsOf(text);
}

// Walks the tags once, in page order. Cells are counted by td, and a missing colspan counts as 1,
// so a row of one cell spanning three columns and one plain cell becomes {3, 1}.
Structure htmlStructure(const QString &html)
{
    Structure structure;
    // A stack of the tables still open, the innermost last. A table moves to the result at its end
    // tag, so a nested table is listed before the one around it, and a table that is never closed
    // is left out.
    QList<QList<QList<int>>> open;
    // Lists open at this point. An item directly in an outer list gets 1, and an item in a list
    // nested in that one gets 2.
    int lists = 0;
    velm::html::Tokenizer tokenizer;
    tokenizer.setInput(html);
    while (const std::optional<velm::html::Token> token = tokenizer.next()) {
        if (token->kind == velm::html::Token::Kind::text)
            continue;
        const bool start = token->kind == velm::html::Token::Kind::startTag;
        const QString &name = token->name;
        // The order of the table tests matters: the second is reached only when the tag isn't a
        // start, and it ignores an end with no table open. Rows and cells outside a table are
        // ignored the same way.
        if (start && name.size() == 2 && name[0] == QLatin1Char('h') && name[1].isDigit())
            structure.headings.append(name[1].digitValue());
        else if (name == QLatin1String("ul") || name == QLatin1String("ol"))
            lists += start ? 1 : -1;
        else if (start && name == QLatin1String("li"))
            structure.items.append(lists);
        else if (name == QLatin1String("table") && start)
            open.append(QList<QList<int>>());
        else if (name == QLatin1String("table") && !open.isEmpty())
            structure.tables.append(open.takeLast());
        else if (start && name == QLatin1String("tr") && !open.isEmpty())
            open.last().append(QList<int>());
        else if (start && name == QLatin1String("td") && !open.isEmpty() && !open.last().isEmpty())
            open.last().last().append(token->attributes.value(QStringLiteral("colspan"), QStringLiteral("1")).toInt());
    }
    return structure;
}

// Expects an object such as {"headings":[1,2],"items":[1],"tables":[[[3,1]]]}. A missing key or
// unreadable JSON gives empty lists rather than an error, so a bad reading shows up later as a
// failed comparison.
Structure readingStructure(const char *json)
{
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(json)).object();
    Structure structure;
    for (const QJsonValue &value : object.value(QLatin1String("headings")).toArray())
        structure.headings.append(value.toInt());
    for (const QJsonValue &value : object.value(QLatin1String("items")).toArray())
        structure.items.append(value.toInt());
    // The levels are table, row, colspan. A row without cells is kept as an empty list, as
    // htmlStructure keeps it.
    for (const QJsonValue &table : object.value(QLatin1String("tables")).toArray()) {
        structure.tables.append(QList<QList<int>>());
        for (const QJsonValue &row : table.toArray()) {
            structure.tables.last().append(QList<int>());
            for (const QJsonValue &span : row.toArray())
                structure.tables.last().last().append(span.toInt());
        }
    }
    return structure;
}

// The script is passed with -c, so its arguments start at sys.argv[1]. The call blocks for up to
// 600000 ms, ten minutes.
bool runPython(const QString &script, const QStringList &arguments)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    // waitForFinished also returns false when the program can't be started, so a missing
    // interpreter ends here too.
    if (!python.waitForFinished(600000) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0) {
        qWarning("python3 failed: %s", python.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace officetest
