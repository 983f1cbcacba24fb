/*
 * Collects new PDF objects in a buffer and joins them to the input bytes at the end. Numbering
 * starts at the input's object count, writeObject records where each object begins, and finish
 * turns those records into a cross-reference section before copying input and buffer into the
 * result. Offsets count from the start of the finished file. The writer holds only a reference to
 * the opened file, which must outlive it and stay unchanged.
 */
#include "signatures/ink/incrementalwriter.h"

#include "platform/largepages.h"

#include <QCryptographicHash>

#include <algorithm>
#include <array>
#include <cstring>

namespace velm::ink::pdf {

namespace {

// Keys of the old section that describe that section itself, never the document.
const std::array<const char *, 13> sectionKeys = {"Prev", "XRefStm", "Size", "Type", "W", "Index", "Length",
                                                  "Filter", "DecodeParms", "F", "FFilter", "FDecodeParms", "DL"};

void append(Bytes &out, const std::string &text) { out.insert(out.end(), text.begin(), text.end()); }

std::string padded(std::int64_t value, std::size_t width)
{
    // Pads but never cuts: 1234 at width 10 becomes 0000001234, and a longer number keeps all its
    // digits.
    std::string text = decimal(value);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

int bytesNeeded(std::uint64_t value)
{
    int n = 1;
    // Zero still takes one byte, 255 takes one and 256 two. The check on n comes first because
    // shifting a 64-bit value by 64 is undefined.
    while (n < 8 && value >= (std::uint64_t(1) << (8 * n)))
        ++n;
    return n;
}

void putBigEndian(Bytes &out, std::uint64_t value, int width)
{
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Runs of consecutive numbers: first number and length.
template <typename Map>
std::vector<std::pair<std::int64_t, std::int64_t>> runs(const Map &map)
{
    // Relies on the map's ascending order: keys 3, 4, 5 and 9 give the runs (3, 3) and (9, 1).
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto &entry : map) {
        if (!out.empty() && out.back().first + out.back().second == entry.first)
            ++out.back().second;
        else
            out.emplace_back(entry.first, 1);
    }
    return out;
}

} // namespace

IncrementalWriter::IncrementalWriter(const PdfFile &pdf, std::size_t room) : file(pdf)
{
    // The input is copied once, by finish, straight into the result: a working copy of a large
    // file besides would double both the copying and the memory.
    output.reserve(room);
    inputSize = static_cast<std::int64_t>(pdf.bytes->size());
    const char last = inputSize > 0 ? pdf.bytes->back() : '\n';
    if (last != '\n' && last != '\r')
        output.push_back('\n');
    nextNumber = pdf.objectCount();
}

std::int64_t IncrementalWriter::add(const Value &value)
{
    const std::int64_t number = nextNumber++;
    writeObject(number, 0, value);
    return number;
}

void IncrementalWriter::writeObject(std::int64_t number, std::int64_t generation, const Value &value)
{
    // Recorded before anything is appended, so the offset points at the object's number. Writing a
    // number twice leaves both copies in the output, with the record naming the later one.
    written[number] = WrittenObject{position(), generation};
    append(output, decimal(number) + " " + decimal(generation) + " obj\n");
    value.write(output);
    append(output, "\nendobj\n");
}

void IncrementalWriter::finish(QByteArray &result)
{
    Dict trailer;
    for (std::size_t i = 0; i < file.trailer.keys.size(); ++i) {
        const std::string &key = file.trailer.keys[i];
        if (std::find(sectionKeys.begin(), sectionKeys.end(), key) == sectionKeys.end())
            trailer.set(key, file.trailer.values[i]);
    }
    // The first identifier stays and the second is replaced by 16 bytes hashed from it and the
    // appended objects, so equal input and equal changes give an equal result. This has to precede
    // the section, which writes the trailer out.
    if (Value *id = trailer.find("ID");
        id && id->kind == Value::Kind::array && id->items.size() == 2 && id->items[0].kind == Value::Kind::string) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(QByteArrayView(id->items[0].text.data(), static_cast<qsizetype>(id->items[0].text.size())));
        hash.addData(
            QByteArrayView(reinterpret_cast<const char *>(output.data()), static_cast<qsizetype>(output.size())));
        const QByteArray digest = hash.result().left(16);
        id->items[1] = Value::fromString(digest.toStdString());
    }
    // A rebuilt file goes this way whatever its old table looked like, since only the stream form
    // here writes a full table and can list objects held in object streams.
    if (file.xrefIsStream || file.rebuilt)
        writeStreamSection(std::move(trailer));
    else
        writeClassicSection(std::move(trailer));
    // Large pages, or copying a large file waits on a page fault every 4 KiB.
    QByteArray whole(static_cast<qsizetype>(position()), Qt::Uninitialized);
    platform::preferLargePages(whole.data(), whole.size());
    if (inputSize > 0)
        std::memcpy(whole.data(), file.bytes->constData(), static_cast<std::size_t>(inputSize));
    if (!output.empty())
        std::memcpy(whole.data() + inputSize, output.data(), output.size());
    result = std::move(whole);
}

void IncrementalWriter::writeStreamSection(Dict trailer)
{
    // Type 0 is a free entry, type 1 an object at offset `second` with generation `third`, and
    // type 2 an object in stream `second` at index `third`.
    struct Row {
        int type;
        std::int64_t second;
        std::int64_t third;
    };
    // The section is an object too: its number is taken first so that the table lists it and Size
    // counts it.
    const std::int64_t own = nextNumber++;
    std::map<std::int64_t, Row> rows;
    // A rebuilt file gets its known objects listed afresh and no Prev; otherwise the table holds
    // just this update and Prev leads to the older sections.
    if (file.rebuilt) {
        rows[0] = Row{0, 0, 65535};
        for (const auto &[number, entry] : file.entries) {
            if (entry.kind == PdfFile::Entry::Kind::inFile)
                rows[number] = Row{1, entry.offsetOrStream, entry.generationOrIndex};
            else if (entry.kind == PdfFile::Entry::Kind::inObjectStream)
                rows[number] = Row{2, entry.offsetOrStream, entry.generationOrIndex};
        }
    }
    // Must follow the old entries, so that replaced objects overwrite them.
    for (const auto &[number, object] : written)
        rows[number] = Row{1, object.offset, object.generation};
    // The section's own object starts here, so nothing may be appended before its header is
    // written below.
    const std::int64_t streamOffset = position();
    rows[own] = Row{1, streamOffset, 0};

    std::uint64_t largestSecond = 0;
    std::uint64_t largestThird = 0;
    for (const auto &[number, row] : rows) {
        largestSecond = std::max(largestSecond, static_cast<std::uint64_t>(row.second));
        largestThird = std::max(largestThird, static_cast<std::uint64_t>(row.third));
    }
    const int w2 = bytesNeeded(largestSecond);
    const int w3 = std::max(2, bytesNeeded(largestThird));

    std::vector<Value> index;
    for (const auto &[first, length] : runs(rows)) {
        index.push_back(Value::fromInteger(first));
        index.push_back(Value::fromInteger(length));
    }
    Bytes data;
    // With a largest offset of 70000 the second column takes 3 bytes and a row 1 + 3 + 2 = 6: type
    // 1, generation 0 is 01 01 11 70 00 00.
    data.reserve(rows.size() * static_cast<std::size_t>(1 + w2 + w3));
    for (const auto &[number, row] : rows) {
        data.push_back(static_cast<std::uint8_t>(row.type));
        putBigEndian(data, static_cast<std::uint64_t>(row.second), w2);
        putBigEndian(data, static_cast<std::uint64_t>(row.third), w3);
    }

    trailer.set("Type", Value::fromName("XRef"));
    trailer.set("Size", Value::fromInteger(nextNumber));
    trailer.set("Index", Value::fromArray(std::move(index)));
    trailer.set("W", Value::fromArray({Value::fromInteger(1), Value::fromInteger(w2), Value::fromInteger(w3)}));
    if (!file.rebuilt)
        trailer.set("Prev", Value::fromInteger(file.startXref));

    append(output, decimal(own) + " 0 obj\n");
    Value::fromStream(std::move(trailer), shareBytes(std::move(data))).write(output);
    append(output, "\nendobj\nstartxref\n" + decimal(streamOffset) + "\n%%EOF\n");
}

void IncrementalWriter::writeClassicSection(Dict trailer)
{
    const std::int64_t sectionOffset = position();
    append(output, "xref\n");
    // Objects 5, 12 and 13 give two subsections, headed "5 1" and "12 2".
    for (const auto &[first, length] : runs(written)) {
        append(output, decimal(first) + " " + decimal(length) + "\n");
        // The format wants entries of exactly 20 bytes: 10 digits, a space, 5 digits, a space, the
        // letter and a two-byte line end.
        for (auto it = written.find(first); it != written.end() && it->first < first + length; ++it)
            append(output, padded(it->second.offset, 10) + " " + padded(it->second.generation, 5) + " n\r\n");
    }
    trailer.set("Size", Value::fromInteger(nextNumber));
    trailer.set("Prev", Value::fromInteger(file.startXref));
    append(output, "trailer\n");
    trailer.write(output);
    append(output, "\nstartxref\n" + decimal(sectionOffset) + "\n%%EOF\n");
}

} // namespace velm::ink::pdf
