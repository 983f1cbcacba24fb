/*
 * Builds property list values and writes a tree of them as one binary list. Writer first flattens
 * the tree into a numbered object list, merging equal strings and adding up a size estimate; the
 * count then fixes the reference width. With both known it sizes one buffer, moves placed data to
 * its final position, and encodes the objects in number order, noting each offset for the table
 * and trailer at the end. The flat objects point into the caller's tree, which has to stay
 * unchanged until run returns.
 */
#include "notability/plist/element.h"

#include "platform/largepages.h"

#include <QHash>
#include <algorithm>
#include <bit>
#include <cstring>
#include <zlib.h>

namespace velm::plist {

Element boolean(bool value)
{
    Element e;
    e.kind = Element::Kind::Bool;
    e.boolean = value;
    return e;
}

Element integer(qint64 value)
{
    Element e;
    e.kind = Element::Kind::Integer;
    e.integer = value;
    return e;
}

Element real(double value)
{
    Element e;
    e.kind = Element::Kind::Real;
    e.real = value;
    return e;
}

Element data(QByteArray bytes)
{
    Element e;
    e.kind = Element::Kind::Data;
    e.data = std::move(bytes);
    return e;
}

Element repeated(QByteArray unit, qint64 times)
{
    Element e = data(std::move(unit));
    e.repeat = std::max<qint64>(times, 0);
    return e;
}

Element placed(qsizetype at, qsizetype size)
{
    Element e;
    e.kind = Element::Kind::Data;
    e.placedAt = at;
    e.placedSize = std::max<qsizetype>(size, 0);
    return e;
}

Element string(QString text)
{
    Element e;
    e.kind = Element::Kind::String;
    e.string = std::move(text);
    return e;
}

Element uid(qint64 index)
{
    Element e;
    e.kind = Element::Kind::Uid;
    e.integer = index;
    return e;
}

Element array(std::vector<Element> members)
{
    Element e;
    e.kind = Element::Kind::Array;
    e.array = std::move(members);
    return e;
}

Element dictionary(Entries entries)
{
    Element e;
    e.kind = Element::Kind::Dictionary;
    e.dictionary = std::move(entries);
    return e;
}

namespace {

// One object of the list: a leaf written straight from its element (a string from its text),
// or a container with the numbers of its members.
struct Flat {
    // Set for leaves other than strings; both pointers null means a container. They point into the
    // tree being written, not to copies.
    const Element *element = nullptr;
    const QString *text = nullptr;
    // Members of an array, or keys of a dictionary, whose values stand in valueRefs at the same
    // index.
    std::vector<quint32> refs;
    std::vector<quint32> valueRefs;
    bool isDictionary = false;
};

// Serves a single run: the object list, string numbers, estimate and CRC are not reset.
class Writer {
public:
    QByteArray run(const Element &root, Room room)
    {
        flatten(root);
        const quint64 count = objects.size();
        // Needs the final count, so it comes after flatten and before anything that calls
        // encodedSize or references. 255 objects give 1 byte, 256 give 2, 65536 give 4.
        refWidth = count < 0x100 ? 1 : count < 0x10000 ? 2 : 4;

        // The offset table and trailer too, so that nothing grows once the leaves are written.
        const qsizetype needed = room.before + qsizetype(estimate + count * 8 + 32) + room.after;
        if (!room.buffer.isEmpty()) {
            // Its placed bytes are kept as it grows; then they go where they belong, before any
            // byte of the list is written over them.
            out = std::move(room.buffer);
            if (out.size() < needed)
                out.resize(needed);
            movePlaced(room.before);
        } else {
            out.reserve(needed);
        }
        // Cuts the length back without giving up the storage, so appends start after the room and
        // the moved data further up stays where it is.
        out.resize(room.before);
        const quint64 base = quint64(room.before);
        // A session's list runs to tens of megabytes; in 4 KiB pages their faults cost more than
        // the copying.
        velm::platform::preferLargePages(out.data(), out.capacity());
        wantCrc = room.crc != nullptr;
        crcFrom = out.size();
        out.append("bplist00", 8);
        std::vector<quint64> offsets;
        offsets.reserve(objects.size());
        for (const Flat &flat : objects) {
            offsets.push_back(quint64(out.size()) - base);
            encode(flat);
        }

        const quint64 table = quint64(out.size()) - base;
        // Every offset is below table, so a width that holds table holds them all: a table at 300
        // gives 2 bytes.
        const int offsetWidth = table <= 0xFF ? 1 : table <= 0xFFFF ? 2 : table <= 0xFFFFFFFFu ? 4 : 8;
        for (const quint64 offset : offsets)
            bigEndian(offset, offsetWidth);
        // The 32-byte trailer: six zero bytes, the two widths, the object count, the root's number
        // and the table's offset. flatten numbers the root 0, hence the fixed zero.
        out.append(6, '\0');
        out.append(char(offsetWidth));
        out.append(char(refWidth));
        bigEndian(count, 8);
        bigEndian(0, 8);
        bigEndian(table, 8);
        if (room.crc) {
            sumUpTo(out.size());
            *room.crc = crc;
        }
        return out;
    }

private:
    std::vector<Flat> objects;
    QHash<QString, quint32> strings;
    QByteArray out;
    int refWidth = 1;
    // Bytes of the leaves, so that the output grows once for a list of large data.
    quint64 estimate = 64;
    // The CRC-32 of the bytes written before crcFrom, where the caller asks for it.
    bool wantCrc = false;
    quint32 crc = 0;
    qsizetype crcFrom = 0;

    // Folds the bytes from crcFrom to end into crc. Calls have to go forward through the output
    // without gaps, except where encode accounts for a run itself and moves crcFrom past it.
    void sumUpTo(qsizetype end)
    {
        crc = quint32(crc32_z(crc, reinterpret_cast<const Bytef *>(out.constData() + crcFrom), z_size_t(end - crcFrom)));
        crcFrom = end;
    }

    // The CRC-32 of unit written times times over, from the unit's own by doubling: the CRC of a
    // run twice as long combines the run's with itself.
    static quint32 repeatedCrc(const QByteArray &unit, qint64 times)
    {
        // Zero is the CRC of no bytes. For times 5, binary 101, the first pass takes one unit, the
        // second only doubles the run, and the third adds a run of four units. The order of the
        // pieces does not matter, as all are copies of the unit.
        quint32 total = 0;
        quint32 run = quint32(crc32_z(0, reinterpret_cast<const Bytef *>(unit.constData()), z_size_t(unit.size())));
        qint64 runLength = unit.size();
        for (qint64 left = times; left > 0; left >>= 1) {
            if (left & 1)
                total = quint32(crc32_combine(total, run, z_off_t(runLength)));
            if (left > 1) {
                run = quint32(crc32_combine(run, run, z_off_t(runLength)));
                runLength *= 2;
            }
        }
        return total;
    }

    // Gives equal texts one number, whether they are keys or values. Only the address of the first
    // is stored.
    quint32 addString(const QString &text)
    {
        const auto found = strings.constFind(text);
        if (found != strings.cend())
            return found.value();
        const quint32 number = quint32(objects.size());
        objects.push_back(Flat{nullptr, &text, {}, {}, false});
        strings.insert(text, number);
        // Two bytes per UTF-16 unit, the wider of the two string forms, since the text is not yet
        // checked for ASCII.
        estimate += quint64(text.size()) * 2 + 9;
        return number;
    }

    // Numbers an element before its members, so the root is 0 and a container precedes what it
    // first introduces. For {"a": 1} the dictionary is 0, the key 1 and the integer 2. Recursion
    // goes as deep as the tree.
    quint32 flatten(const Element &element)
    {
        switch (element.kind) {
        case Element::Kind::String:
            return addString(element.string);
        case Element::Kind::Array: {
            const quint32 number = quint32(objects.size());
            objects.emplace_back();
            std::vector<quint32> refs;
            refs.reserve(element.array.size());
            for (const Element &member : element.array)
                refs.push_back(flatten(member));
            // Four bytes per reference, the widest refWidth, as the count is not final yet.
            estimate += 9 + refs.size() * 4;
            // Reached again by number: the recursion above may have reallocated objects, so a
            // reference taken at emplace_back would dangle.
            objects[number].refs = std::move(refs);
            return number;
        }
        case Element::Kind::Dictionary: {
            const quint32 number = quint32(objects.size());
            objects.emplace_back();
            std::vector<quint32> keys;
            std::vector<quint32> values;
            keys.reserve(element.dictionary.size());
            values.reserve(element.dictionary.size());
            for (const auto &entry : element.dictionary)
                keys.push_back(addString(entry.first));
            for (const auto &entry : element.dictionary)
                values.push_back(flatten(entry.second));
            estimate += 9 + keys.size() * 8;
            objects[number].isDictionary = true;
            objects[number].refs = std::move(keys);
            objects[number].valueRefs = std::move(values);
            return number;
        }
        default:
            objects.push_back(Flat{&element, nullptr, {}, {}, false});
            estimate += 9 + dataSize(element);
            return quint32(objects.size() - 1);
        }
    }

    void bigEndian(quint64 value, int width)
    {
        char bytes[8];
        for (int i = width - 1; i >= 0; --i) {
            bytes[i] = char(value & 0xFF);
            value >>= 8;
        }
        out.append(bytes, width);
    }

    // Negative values take 8 bytes because shorter integers are read as unsigned. 200 becomes 10
    // C8, 300 becomes 11 01 2C, and -1 becomes 13 followed by eight FF.
    void integerBytes(qint64 value)
    {
        const quint64 v = quint64(value);
        if (value < 0 || v > 0xFFFFFFFFu) {
            out.append(char(0x13));
            bigEndian(v, 8);
        } else if (v <= 0xFF) {
            out.append(char(0x10));
            bigEndian(v, 1);
        } else if (v <= 0xFFFF) {
            out.append(char(0x11));
            bigEndian(v, 2);
        } else {
            out.append(char(0x12));
            bigEndian(v, 4);
        }
    }

    // Counts up to 14 fit the low four bits; 15 there says that an integer object with the count
    // follows. Data of 20 bytes starts with 4F 10 14.
    void marker(int type, quint64 count)
    {
        if (count < 15) {
            out.append(char((type << 4) | int(count)));
        } else {
            out.append(char((type << 4) | 0x0F));
            integerBytes(qint64(count));
        }
    }

    void references(const std::vector<quint32> &refs)
    {
        for (const quint32 ref : refs)
            bigEndian(ref, refWidth);
    }

    // The count is of UTF-16 units, not bytes or characters. One unit past ASCII switches the
    // whole text to two bytes each, high byte first: "é" is 61 00 E9.
    void encodeString(const QString &text)
    {
        bool ascii = true;
        for (const QChar c : text) {
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (ascii) {
            marker(5, quint64(text.size()));
            out.append(text.toLatin1());
            return;
        }
        marker(6, quint64(text.size()));
        for (const QChar c : text) {
            out.append(char(c.unicode() >> 8));
            out.append(char(c.unicode() & 0xFF));
        }
    }

    // Has to mirror the branches of integerBytes, as markerSize has to mirror marker.
    static qsizetype integerSize(qint64 value)
    {
        const quint64 v = quint64(value);
        return value < 0 || v > 0xFFFFFFFFu ? 9 : v <= 0xFF ? 2 : v <= 0xFFFF ? 3 : 5;
    }

    static qsizetype markerSize(quint64 count) { return count < 15 ? 1 : 1 + integerSize(qint64(count)); }

    static quint64 dataSize(const Element &e)
    {
        return e.placedAt >= 0 ? quint64(e.placedSize) : quint64(e.data.size()) * quint64(e.repeat);
    }

    // What encode writes for the object.
    qsizetype encodedSize(const Flat &flat) const
    {
        // Has to agree with encode to the byte, and needs refWidth set. A difference of one byte
        // would shift each later place that movePlaced computes away from where encode expects the
        // data.
        if (flat.text) {
            const QString &text = *flat.text;
            const bool ascii = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
            return markerSize(quint64(text.size())) + text.size() * (ascii ? 1 : 2);
        }
        if (!flat.element)
            return markerSize(flat.refs.size()) + qsizetype(flat.refs.size() + flat.valueRefs.size()) * refWidth;
        const Element &e = *flat.element;
        switch (e.kind) {
        case Element::Kind::Bool:
            return 1;
        case Element::Kind::Integer:
            return integerSize(e.integer);
        case Element::Kind::Real:
        case Element::Kind::Date:
            return 9;
        case Element::Kind::Data: {
            const quint64 size = dataSize(e);
            return markerSize(size) + qsizetype(size);
        }
        case Element::Kind::Uid: {
            const quint64 v = e.integer < 0 ? 0 : quint64(e.integer);
            return v <= 0xFF ? 2 : v <= 0xFFFF ? 3 : 5;
        }
        case Element::Kind::String:
        case Element::Kind::Array:
        case Element::Kind::Dictionary:
            break;
        }
        return 0;
    }

    // Each placed data's bytes moved up to where the list puts them, the last first: each lies no
    // higher than its place and above the bytes of those before it, so a move may land on the
    // bytes of those after it, already moved, but never on bytes still to be moved.
    void movePlaced(qsizetype before)
    {
        std::vector<std::pair<qsizetype, const Element *>> moves;
        // Skips the 8-byte header. Walking the same order and sizes as encode gives the places
        // ahead of writing: with no room before, a root of 20 placed bytes has a 3-byte marker and
        // its data at 11.
        qsizetype at = before + 8;
        for (const Flat &flat : objects) {
            const qsizetype size = encodedSize(flat);
            if (flat.element && flat.element->kind == Element::Kind::Data && flat.element->placedAt >= 0)
                moves.emplace_back(at + size - flat.element->placedSize, flat.element);
            at += size;
        }
        for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
            const auto &[to, e] = *move;
            Q_ASSERT(to >= e->placedAt && e->placedAt >= 0 && to + e->placedSize <= out.size());
            std::memmove(out.data() + to, out.constData() + e->placedAt, std::size_t(e->placedSize));
        }
    }

    void encode(const Flat &flat)
    {
        if (flat.text) {
            encodeString(*flat.text);
            return;
        }
        if (!flat.element) {
            marker(flat.isDictionary ? 0xD : 0xA, flat.refs.size());
            references(flat.refs);
            references(flat.valueRefs);
            return;
        }
        const Element &e = *flat.element;
        switch (e.kind) {
        case Element::Kind::Bool:
            out.append(char(e.boolean ? 0x09 : 0x08));
            break;
        case Element::Kind::Integer:
            integerBytes(e.integer);
            break;
        case Element::Kind::Real:
        case Element::Kind::Date:
            out.append(char(e.kind == Element::Kind::Real ? 0x23 : 0x33));
            bigEndian(std::bit_cast<quint64>(e.real), 8);
            break;
        case Element::Kind::Data:
            if (e.placedAt >= 0) {
                // Already in place after the marker; appending the marker ends the text there,
                // over the data's first byte, which is put back.
                const qsizetype start = out.size() + markerSize(quint64(e.placedSize));
                const char first = e.placedSize > 0 ? out.constData()[start] : '\0';
                marker(4, quint64(e.placedSize));
                if (e.placedSize > 0) {
                    // Lengthens the text over the bytes movePlaced put there; the storage is
                    // already large enough, so they are not touched.
                    out.resize(start + e.placedSize);
                    out.data()[start] = first;
                }
                break;
            }
            marker(4, dataSize(e));
            if (e.repeat == 1) {
                out.append(e.data);
            } else if (e.repeat > 0 && !e.data.isEmpty()) {
                // The unit once, then what is written so far copied after itself, doubling.
                const qsizetype total = e.data.size() * qsizetype(e.repeat);
                const qsizetype at = out.size();
                // Sums what comes before the run, joins the run's CRC computed from the unit, and
                // moves crcFrom past it, so that later sums do not read the run.
                if (wantCrc) {
                    sumUpTo(at);
                    crc = quint32(crc32_combine(crc, repeatedCrc(e.data, e.repeat), z_off_t(total)));
                    crcFrom = at + total;
                }
                out.resize(at + total);
                char *into = out.data() + at;
                std::memcpy(into, e.data.constData(), std::size_t(e.data.size()));
                // Each copy takes at most what is done, so source and target never overlap. A
                // 3-byte unit written five times goes 3, 6, 12, 15.
                for (qsizetype done = e.data.size(); done < total;) {
                    const qsizetype more = std::min(done, total - done);
                    std::memcpy(into + done, into, std::size_t(more));
                    done += more;
                }
            }
            break;
        case Element::Kind::Uid: {
            // A negative index is written as 0. The marker's low bits hold the width less one: 300
            // becomes 81 01 2C.
            const quint64 v = e.integer < 0 ? 0 : quint64(e.integer);
            const int width = v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : 4;
            out.append(char(0x80 | (width - 1)));
            bigEndian(v, width);
            break;
        }
        case Element::Kind::String:
        case Element::Kind::Array:
        case Element::Kind::Dictionary:
            break;
        }
    }
};

} // namespace

QByteArray write(const Element &root)
{
    return Writer().run(root, {});
}

QByteArray write(const Element &root, Room room)
{
    return Writer().run(root, std::move(room));
}

} // namespace velm::plist
