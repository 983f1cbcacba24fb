/*
 * Takes the text and links out of a binary Word document and writes them as plain HTML paragraphs.
 * CompoundFile opens the container and follows its sector chains to named streams;
 * wordDocumentText() uses it to join the pieces of body text, wordDocParagraphs() splits that text
 * at its control characters and resolves fields to links, and wordDocToHtml() writes the page.
 * open() must succeed before a stream is read. Sizes and offsets come from the file and are
 * checked against the bytes present, and a failed check gives no result rather than a partial one.
 */
#include "importing/office/worddoc.h"

#include <QBitArray>
#include <QSet>
#include <QtEndian>

namespace velm::office {

namespace {

// The sector number that closes a chain. It is larger than any real sector, so a bounds test also
// stops at it.
constexpr quint32 endOfChain = 0xFFFFFFFE;
constexpr qsizetype maxDirectoryEntries = 65536;
constexpr qsizetype maxInstruction = 4096;
constexpr int maxFieldNesting = 64;

// A little-endian value at an offset, or nothing when it lies outside the bytes.
template<typename T>
std::optional<T> valueAt(const QByteArray &bytes, qint64 offset)
{
    if (offset < 0 || offset + qint64(sizeof(T)) > bytes.size())
        return std::nullopt;
    return qFromLittleEndian<T>(bytes.constData() + offset);
}

// Gives 0 outside the bytes, which the caller cannot tell from a stored 0. Use it where the range
// is already checked or where 0 is handled like any other value; elsewhere use valueAt().
template<typename T>
T at(const QByteArray &bytes, qint64 offset)
{
    return valueAt<T>(bytes, offset).value_or(T(0));
}

// The cases are the bytes that the Word binary format lists as special in its one-byte text. The
// others are their own code point, so 0xE9 is U+00E9.
QChar compressedCharacter(uchar byte)
{
    switch (byte) {
    case 0x82: return QChar(0x201A);
    case 0x83: return QChar(0x0192);
    case 0x84: return QChar(0x201E);
    case 0x85: return QChar(0x2026);
    case 0x86: return QChar(0x2020);
    case 0x87: return QChar(0x2021);
    case 0x88: return QChar(0x02C6);
    case 0x89: return QChar(0x2030);
    case 0x8A: return QChar(0x0160);
    case 0x8B: return QChar(0x2039);
    case 0x8C: return QChar(0x0152);
    case 0x91: return QChar(0x2018);
    case 0x92: return QChar(0x2019);
    case 0x93: return QChar(0x201C);
    case 0x94: return QChar(0x201D);
    case 0x95: return QChar(0x2022);
    case 0x96: return QChar(0x2013);
    case 0x97: return QChar(0x2014);
    case 0x98: return QChar(0x02DC);
    case 0x99: return QChar(0x2122);
    case 0x9A: return QChar(0x0161);
    case 0x9B: return QChar(0x203A);
    case 0x9C: return QChar(0x0153);
    case 0x9F: return QChar(0x0178);
    default: return QChar(char16_t(byte));
    }
}

} // namespace

// Checks the header, then loads the sector table (fat) and the directory. The mini stream is only
// noted here and loaded when a small stream is asked for.
bool CompoundFile::open()
{
    static const QByteArray signature = QByteArray::fromHex("d0cf11e0a1b11ae1");
    if (bytes.size() < 512 || !bytes.startsWith(signature))
        return false;
    majorVersion = at<quint16>(bytes, 26);
    const quint16 shift = at<quint16>(bytes, 30);
    if (at<quint16>(bytes, 28) != 0xFFFE || at<quint16>(bytes, 32) != 6)
        return false;
    // The two known layouts: version 3 with sectors of 512 bytes and version 4 with 4096. This
    // also bounds the shift below.
    if (!((majorVersion == 3 && shift == 9) || (majorVersion == 4 && shift == 12)))
        return false;
    sectorSize = 1u << shift;
    if (qint64(sectorSize) >= bytes.size())
        return false;
    // The header takes the space of one sector and is not counted. A file of 1536 bytes has (1536
    // - 1) / 512 = 2 sectors. A partial last sector counts as well, so reads still compare their
    // end with the file size.
    sectorCount = quint32((bytes.size() - 1) / sectorSize);
    // The size below which a stream lives in the mini stream. readStream() relies on this fixed
    // value.
    if (at<quint32>(bytes, 56) != 4096)
        return false;

    const quint32 fatSectors = at<quint32>(bytes, 44);
    const quint32 difatSectors = at<quint32>(bytes, 72);
    // A table cannot have more sectors than the file, which also bounds the memory reserved for it
    // below.
    if (fatSectors > sectorCount || difatSectors > sectorCount)
        return false;
    QList<quint32> fatNumbers;
    // The header itself lists the first 109 sectors of the table; the numbers of any others are in
    // a chain of their own.
    for (quint32 i = 0; i < 109 && i < fatSectors; ++i)
        fatNumbers.append(at<quint32>(bytes, 76 + 4 * i));
    // A chain that comes back to a sector it has passed would read the same sectors again as
    // more of the table or stream: every chain below is refused when it does.
    QBitArray visited(static_cast<qsizetype>(sectorCount));
    quint32 difat = at<quint32>(bytes, 68);
    for (quint32 step = 0; quint32(fatNumbers.size()) < fatSectors && step < difatSectors; ++step) {
        if (difat >= 0xFFFFFFFA || difat >= sectorCount || visited.testBit(difat))
            return false;
        visited.setBit(difat);
        // Sector 0 follows the header, so sector n starts at (n + 1) * sectorSize. The widening
        // comes before the product, which could pass 32 bits.
        const qint64 offset = qint64(difat + 1) * sectorSize;
        if (offset + sectorSize > bytes.size())
            return false;
        // The last number in such a sector names the next one: with 512 bytes, 127 entries and one
        // link.
        const quint32 perSector = sectorSize / 4 - 1;
        for (quint32 i = 0; i < perSector && quint32(fatNumbers.size()) < fatSectors; ++i)
            fatNumbers.append(at<quint32>(bytes, offset + 4 * i));
        difat = at<quint32>(bytes, offset + 4 * perSector);
    }
    if (quint32(fatNumbers.size()) != fatSectors)
        return false;
    fat.reserve(qsizetype(fatSectors) * (sectorSize / 4));
    for (const quint32 sector : std::as_const(fatNumbers)) {
        const qint64 offset = qint64(sector) + 1;
        if (sector >= sectorCount || offset * sectorSize + sectorSize > bytes.size())
            return false;
        // After this, fat.at(n) is the sector that follows sector n in its chain.
        for (quint32 i = 0; i < sectorSize / 4; ++i)
            fat.append(at<quint32>(bytes, offset * sectorSize + 4 * i));
    }

    QByteArray directory;
    quint32 sector = at<quint32>(bytes, 48);
    // A new chain starts here, and the marks of the last one would refuse sectors that are visited
    // for the first time.
    visited.fill(false);
    // The length of the directory is not used from the header; its chain has to reach the end
    // mark, and any other value outside the table is refused.
    for (quint32 steps = 0; sector != endOfChain; ++steps) {
        if (steps >= sectorCount || sector >= quint32(fat.size()) || sector >= sectorCount || visited.testBit(sector))
            return false;
        visited.setBit(sector);
        const qint64 offset = (qint64(sector) + 1) * sectorSize;
        if (offset + sectorSize > bytes.size())
            return false;
        directory.append(bytes.constData() + offset, sectorSize);
        sector = fat.at(sector);
    }
    // At least one whole entry, so that entries.first() exists here and in the methods that run
    // later.
    if (directory.size() < 128)
        return false;
    const qsizetype count = std::min<qsizetype>(directory.size() / 128, maxDirectoryEntries);
    entries.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 base = qint64(i) * 128;
        Entry entry;
        const quint16 length = at<quint16>(directory, base + 64);
        // The length is in bytes and counts the closing zero: "1Table" has 14, or 7 units, and the
        // loop stops at the zero. No more than the 64 bytes of the name field are read.
        const int units = std::min<int>(length, 64) / 2;
        for (int u = 0; u < units; ++u) {
            const char16_t unit = at<quint16>(directory, base + 2 * u);
            if (unit == 0)
                break;
            entry.name.append(QChar(unit));
        }
        entry.type = quint8(directory.at(base + 66));
        entry.left = at<quint32>(directory, base + 68);
        entry.right = at<quint32>(directory, base + 72);
        entry.child = at<quint32>(directory, base + 76);
        entry.startSector = at<quint32>(directory, base + 116);
        quint64 size = at<quint32>(directory, base + 120);
        // In version 3 the upper half of the size may hold leftovers, so it is not used.
        if (majorVersion != 3)
            size |= quint64(at<quint32>(directory, base + 124)) << 32;
        // Keeps later casts and sums in range. A size cut down here still fails in readChain(),
        // because the sectors hold less than the whole file with its header.
        entry.size = std::min<quint64>(size, quint64(bytes.size()));
        entries.append(entry);
    }
    firstMiniFatSector = at<quint32>(bytes, 60);
    miniFatSectors = at<quint32>(bytes, 64);
    // The first entry must be the root storage: its child starts the tree of names, and its own
    // chain is the mini stream.
    return entries.first().type == 5;
}

// Follows a chain until size bytes are gathered; the end mark is not needed after that, and a
// chain that ends sooner gives nothing. With mini set, units are 64 bytes within the mini stream,
// which must be loaded first. A size of zero gives empty bytes without looking at the start
// sector.
std::optional<QByteArray> CompoundFile::readChain(quint32 start, quint64 size, bool mini)
{
    const quint64 unit = mini ? 64 : sectorSize;
    const quint64 units = mini ? quint64(miniStream ? miniStream->size() / 64 : 0) : sectorCount;
    const QList<quint32> &table = mini ? miniFat : fat;
    // Refuses a size that all units together could not hold before memory is reserved for it.
    if (unit * units < size)
        return std::nullopt;
    QByteArray out;
    out.reserve(qsizetype(size));
    QBitArray visited(static_cast<qsizetype>(units));
    quint32 current = start;
    for (quint64 steps = 0; quint64(out.size()) < size; ++steps) {
        if (current >= quint32(table.size()) || current >= units || steps >= units || visited.testBit(current))
            return std::nullopt;
        visited.setBit(current);
        // The last unit is used in part: 100 bytes from the mini stream are taken as 64 and 36.
        const quint64 take = std::min<quint64>(unit, size - quint64(out.size()));
        const QByteArray &source = mini ? *miniStream : bytes;
        // The mini stream has no header in front, so its units start at 0 rather than one unit in.
        const qint64 offset = mini ? qint64(current) * 64 : (qint64(current) + 1) * sectorSize;
        if (offset + qint64(take) > source.size())
            return std::nullopt;
        out.append(source.constData() + offset, qsizetype(take));
        current = table.at(current);
    }
    return out;
}

// Loads the mini stream and its table once. A failure is remembered too, so later calls return
// false without reading the chains again.
bool CompoundFile::loadMiniStream()
{
    if (miniStreamTried)
        return miniStream.has_value();
    miniStreamTried = true;
    if (miniFatSectors > sectorCount)
        return false;
    const std::optional<QByteArray> table =
        readChain(firstMiniFatSector, quint64(miniFatSectors) * sectorSize, false);
    if (!table)
        return false;
    for (qsizetype i = 0; i + 4 <= table->size(); i += 4)
        miniFat.append(at<quint32>(*table, i));
    // Both reads pass false: the mini stream is itself stored in ordinary sectors, described by
    // the root entry.
    std::optional<QByteArray> stream = readChain(entries.first().startSector, entries.first().size, false);
    if (!stream) {
        miniFat.clear();
        return false;
    }
    miniStream = std::move(stream);
    return true;
}

// Looks for a stream directly under the root, without regard to case. Child links of the entries
// are not followed, so a stream of the same name in an inner storage is not found.
std::optional<QByteArray> CompoundFile::readStream(const QString &name)
{
    // Siblings form a tree that a hostile file can loop: every entry is visited once at most.
    QList<quint32> stack{entries.first().child};
    QSet<quint32> visited;
    while (!stack.isEmpty()) {
        const quint32 number = stack.takeLast();
        // The number that stands for no sibling is larger than any entry count, so it drops out
        // here as well.
        if (number >= quint32(entries.size()) || visited.contains(number))
            continue;
        visited.insert(number);
        const Entry &entry = entries.at(number);
        stack.append(entry.left);
        stack.append(entry.right);
        if (entry.type != 2 || entry.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (entry.size >= 4096)
            return readChain(entry.startSector, entry.size, false);
        if (!loadMiniStream())
            return std::nullopt;
        return readChain(entry.startSector, entry.size, true);
    }
    return std::nullopt;
}

// Opens the container afresh for one stream. For several streams from the same bytes, keep one
// CompoundFile, as wordDocumentText() does.
std::optional<QByteArray> readCompoundStream(const QByteArray &bytes, const QString &name)
{
    CompoundFile file(bytes);
    if (!file.open())
        return std::nullopt;
    return file.readStream(name);
}

// Walks the header of the main stream to the piece table, then joins the pieces in order. The
// result still holds Word's control characters, which wordDocParagraphs() interprets.
std::optional<QString> wordDocumentText(const QByteArray &bytes)
{
    CompoundFile file(bytes);
    if (!file.open())
        return std::nullopt;
    const std::optional<QByteArray> word = file.readStream(QStringLiteral("WordDocument"));
    if (!word || word->size() < 34 || at<quint16>(*word, 0) != 0xA5EC || at<quint16>(*word, 2) < 192)
        return std::nullopt;
    const quint8 flags = quint8(word->at(11));
    // This bit marks an encrypted document, whose text cannot be read here.
    if (flags & 0x01)
        return std::nullopt;
    // The header is a row of counted arrays, so each count gives the place of the next. With the
    // usual counts of 14 and 22, cslwAt is 34 + 28 = 62 and cbAt is 62 + 2 + 88 = 152, which puts
    // fcClx at 418.
    const qint64 csw = at<quint16>(*word, 32);
    const qint64 cslwAt = 34 + 2 * csw;
    const std::optional<quint16> cslw = valueAt<quint16>(*word, cslwAt);
    if (!cslw || *cslw < 4)
        return std::nullopt;
    const qint64 cbAt = cslwAt + 2 + 4 * qint64(*cslw);
    const std::optional<quint16> cbRgFcLcb = valueAt<quint16>(*word, cbAt);
    // The pair needed is the 34th, at 33 * 8 = 264, so 34 pairs or 272 bytes have to be there.
    if (!cbRgFcLcb || *cbRgFcLcb < 34 || word->size() < cbAt + 2 + 272)
        return std::nullopt;
    // The length of the body text alone; notes, headers and the like follow it in the pieces and
    // are left out by the limit below.
    const qint32 ccpText = qint32(at<quint32>(*word, cslwAt + 2 + 12));
    if (ccpText < 0)
        return std::nullopt;
    const quint32 fcClx = at<quint32>(*word, cbAt + 2 + 264);
    const quint32 lcbClx = at<quint32>(*word, cbAt + 2 + 268);

    const std::optional<QByteArray> table =
        file.readStream(flags & 0x02 ? QStringLiteral("1Table") : QStringLiteral("0Table"));
    // Added in 64 bits, since two 32-bit values could wrap round and pass the test.
    if (!table || qint64(fcClx) + qint64(lcbClx) > table->size())
        return std::nullopt;
    const QByteArray clx = table->mid(fcClx, lcbClx);
    qint64 position = 0;
    // Blocks of formatting may come before the piece table: a type byte, a two-byte length and the
    // data, hence the step of 3 plus the length. A negative length is refused, as it could move
    // the position backwards.
    while (position < clx.size() && clx.at(position) == 0x01) {
        const std::optional<qint16> cbGrpprl = valueAt<qint16>(clx, position + 1);
        if (!cbGrpprl || *cbGrpprl < 0)
            return std::nullopt;
        position += 3 + *cbGrpprl;
    }
    if (clx.size() - position < 5 || clx.at(position) != 0x02)
        return std::nullopt;
    const quint32 lcb = at<quint32>(clx, position + 1);
    const qint64 plcAt = position + 5;
    // For n pieces there are n + 1 positions of 4 bytes and n descriptors of 8, so 12n + 4 bytes:
    // a length of 28 means two pieces.
    if (lcb < 4 || (lcb - 4) % 12 != 0 || plcAt + qint64(lcb) > clx.size())
        return std::nullopt;
    const qint64 pieces = (lcb - 4) / 12;

    const qint64 limit = std::min<qint64>(ccpText, maxCharacters);
    QString text;
    // Bounded by the stream size as well, so a large count in the header does not reserve memory
    // that the file could not fill.
    text.reserve(qsizetype(std::min<qint64>(word->size(), limit)));
    for (qint64 i = 0; i < pieces && text.size() < limit; ++i) {
        const qint64 start = at<quint32>(clx, plcAt + 4 * i);
        const qint64 end = at<quint32>(clx, plcAt + 4 * (i + 1));
        // Each piece has to start where the text so far ends. Gaps and overlaps are refused, and
        // count cannot be negative, since start is below the limit.
        if (end < start || start != text.size())
            return std::nullopt;
        const qint64 count = std::min(limit, end) - start;
        // The descriptors come after all the positions, and the file offset sits two bytes into
        // each.
        const quint32 fc = at<quint32>(clx, plcAt + 4 * (pieces + 1) + 8 * i + 2);
        // This bit marks text of one byte per character, whose offset is stored doubled:
        // 0x40000800 points at 0x400. Without it, characters are two bytes and the offset is used
        // as it stands.
        if (fc & 0x40000000) {
            const qint64 offset = (fc & 0x3FFFFFFF) / 2;
            if (offset + count > word->size())
                return std::nullopt;
            // The text grows only after the range check, so its size is backed by bytes that
            // exist.
            const qsizetype from = text.size();
            text.resize(from + count);
            QChar *out = text.data() + from;
            const char *in = word->constData() + offset;
            for (qint64 c = 0; c < count; ++c)
                out[c] = compressedCharacter(uchar(in[c]));
        } else {
            const qint64 offset = fc & 0x3FFFFFFF;
            if (offset + 2 * count > word->size())
                return std::nullopt;
            const qsizetype from = text.size();
            text.resize(from + count);
            QChar *out = text.data() + from;
            const char *in = word->constData() + offset;
            for (qint64 c = 0; c < count; ++c)
                out[c] = QChar(char16_t(qFromLittleEndian<quint16>(in + 2 * c)));
        }
    }
    return text;
}

// Takes the next word or quoted part and moves position past it. An empty result means the end, so
// an empty quoted part is returned as two quote characters; otherwise the caller's loop would stop
// there. A quote that is not closed takes the rest.
QString wordDocFieldToken(const QString &text, qsizetype &position)
{
    while (position < text.size() && text.at(position).isSpace())
        ++position;
    if (position >= text.size())
        return {};
    if (text.at(position) == QLatin1Char('"')) {
        const qsizetype close = text.indexOf(QLatin1Char('"'), position + 1);
        const qsizetype end = close < 0 ? text.size() : close;
        const QString token = text.mid(position + 1, end - position - 1);
        position = close < 0 ? text.size() : close + 1;
        return token.isEmpty() ? QStringLiteral("\"\"") : token;
    }
    const qsizetype start = position;
    while (position < text.size() && !text.at(position).isSpace())
        ++position;
    return text.mid(start, position - start);
}

// Gives the address of a HYPERLINK field, or empty text for other fields. The first token that is
// neither a switch nor empty is the address: "a.htm" \o "Tip" gives a.htm.
QString wordDocLinkTarget(const QString &instruction)
{
    const QString trimmed = instruction.trimmed();
    if (!trimmed.startsWith(QLatin1String("HYPERLINK"), Qt::CaseInsensitive))
        return {};
    const QString rest = trimmed.mid(9);
    qsizetype position = 0;
    QString target;
    bool taken = false;
    bool local = false;
    for (QString token = wordDocFieldToken(rest, position); !token.isEmpty();
         token = wordDocFieldToken(rest, position)) {
        if (token.startsWith(QLatin1Char('\\'))) {
            if (token.compare(QLatin1String("\\l"), Qt::CaseInsensitive) == 0)
                local = true;
            else if (token.size() == 2 && QStringLiteral("otlOTL").contains(token.at(1)))
                wordDocFieldToken(rest, position);
            continue;
        }
        if (!taken && token != QLatin1String("\"\"")) {
            target = token;
            taken = true;
        }
    }
    // A field with the \l switch points to a place within a document, and is left without a link
    // even if it also has an address.
    return local ? QString() : target;
}

// Goes through the text once, with a stack of open fields. A field has an instruction, then a
// separator, then the result that is shown; instructions feed the link target and results become
// runs.
std::optional<QList<WordParagraph>> wordDocParagraphs(const QByteArray &bytes)
{
    const std::optional<QString> text = wordDocumentText(bytes);
    if (!text)
        return std::nullopt;
    struct Field {
        bool separated = false;
        QString instruction;
        QString href;
    };
    QList<Field> fields;
    int skipDepth = 0;
    QList<WordParagraph> paragraphs;
    WordParagraph paragraph;
    WordRun run;
    bool cellMark = false;
    // Closes the run in progress but keeps its href, so a link that spans a paragraph end goes on
    // in the next paragraph.
    const auto flush = [&] {
        if (!run.text.isEmpty()) {
            paragraph.append(WordRun{run.text, run.href, false});
            run.text.clear();
        }
    };
    const auto endParagraph = [&] {
        flush();
        paragraphs.append(std::move(paragraph));
        paragraph = WordParagraph();
    };
    for (const QChar c : *text) {
        const char16_t u = c.unicode();
        if (u == 0x13) {
            // Fields nested too deep are only counted, not stored. Anything opened inside one is
            // counted too, so that each end mark is matched with the right start.
            if (skipDepth > 0 || fields.size() >= maxFieldNesting)
                ++skipDepth;
            else
                fields.append(Field());
            continue;
        }
        if (u == 0x14 || u == 0x15) {
            if (skipDepth > 0) {
                if (u == 0x15)
                    --skipDepth;
                continue;
            }
            if (fields.isEmpty())
                continue;
            if (u == 0x14) {
                // The instruction is complete at the first separator, and the target is worked out
                // once; a second separator in the same field changes nothing.
                if (!fields.last().separated) {
                    fields.last().separated = true;
                    fields.last().href = wordDocLinkTarget(fields.last().instruction);
                }
            } else {
                fields.removeLast();
            }
            QString active;
            // The innermost field with a target wins. When it ends, the link of an outer field
            // applies again.
            for (auto it = fields.crbegin(); it != fields.crend(); ++it) {
                if (!it->href.isEmpty()) {
                    active = it->href;
                    break;
                }
            }
            if (active != run.href) {
                flush();
                run.href = active;
            }
            continue;
        }
        if (skipDepth > 0)
            continue;
        const bool documentText =
            std::all_of(fields.cbegin(), fields.cend(), [](const Field &field) { return field.separated; });
        // Some open field is still in its instruction, so the character is not shown. It is kept
        // only if that field is the innermost one; the result of a field nested in an instruction
        // is dropped.
        if (!documentText) {
            bool below = true;
            for (qsizetype i = 0; i + 1 < fields.size(); ++i)
                below = below && fields.at(i).separated;
            if (!fields.last().separated && below && fields.last().instruction.size() < maxInstruction)
                fields.last().instruction.append(c);
            continue;
        }
        if (u == 0x07) {
            // A mark ends a cell, and a second one straight after it ends the row. "A", mark, "B",
            // mark, mark becomes one paragraph, A and B with a tab between, the last tab being
            // removed.
            if (!cellMark) {
                run.text.append(QLatin1Char('\t'));
                cellMark = true;
            } else {
                if (run.text.endsWith(QLatin1Char('\t')))
                    run.text.chop(1);
                endParagraph();
                cellMark = false;
            }
            continue;
        }
        if (u == 0x09)
            run.text.append(QLatin1Char('\t'));
        else if (u == 0x0B) {
            // The text before the break must go in first, or it would land after it.
            flush();
            paragraph.append(WordRun{QString(), QString(), true});
        } else if (u == 0x0C || u == 0x0D)
            endParagraph();
        else if (u == 0x1E)
            run.text.append(QChar(0x2011));
        else if (u >= 0x20 && u <= 0xFFFD)
            run.text.append(c);
        else
            continue;
        cellMark = false;
    }
    // Text after the last paragraph mark still makes a paragraph; nothing is added when there is
    // none.
    flush();
    if (!paragraph.isEmpty())
        paragraphs.append(paragraph);
    return paragraphs;
}

Converted wordDocToHtml(const QByteArray &bytes)
{
    const std::optional<QList<WordParagraph>> paragraphs = wordDocParagraphs(bytes);
    if (!paragraphs)
        return {};
    QString html = QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"></head><body>");
    // Escaped straight into the page, which for a long document is tens of megabytes: sized
    // once for the text and the tags rather than grown, since each growth copies it all.
    qsizetype expected = html.size() + 16;
    for (const WordParagraph &paragraph : *paragraphs) {
        // 7 is the length of the two paragraph tags. A link's tags take 15 characters, counted as
        // 16, and the spare sixteenth below leaves room for characters that grow when escaped.
        expected += 7;
        for (const WordRun &run : paragraph)
            expected += run.text.size() + (run.href.isEmpty() ? 4 : run.href.size() + 16);
    }
    html.reserve(expected + expected / 16);
    for (const WordParagraph &paragraph : *paragraphs) {
        html += QLatin1String("<p>");
        for (const WordRun &run : paragraph) {
            if (run.isBreak) {
                html += QLatin1String("<br>");
            } else if (run.href.isEmpty()) {
                // Text and addresses come from the document, so both go through the escaping; only
                // the tags are written directly.
                appendHtmlEscaped(html, run.text);
            } else {
                html += QLatin1String("<a href=\"");
                appendHtmlEscaped(html, run.href);
                html += QLatin1String("\">");
                appendHtmlEscaped(html, run.text);
                html += QLatin1String("</a>");
            }
        }
        html += QLatin1String("</p>");
    }
    html += QLatin1String("</body></html>");
    Converted converted;
    converted.html = std::move(html);
    converted.ok = true;
    return converted;
}

} // namespace velm::office
