/*
 * Parses a binary property list into a Document: the objects in table order, with containers
 * naming their members by table position. The trailer comes first and gives the widths, the count
 * and the offset table; each offset is checked before any object is parsed. A pass over the
 * headers then totals the members, and a list whose total outgrows the input goes to refuse, which
 * keeps no objects. Damage and passed limits end the read with a Failure, so no partial Document
 * comes out.
 */
#include "notability/plist/plist.h"

#include <QStringDecoder>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_set>

namespace velm::plist {

namespace {

constexpr qint64 kTrailerSize = 32;
constexpr qint64 kHeaderSize = 8;
// The largest qint32. Lengths held to it cannot overflow qint64 when multiplied by a reference
// width of at most 8.
constexpr quint64 kMaxLength = 0x7FFFFFFF;

[[noreturn]] void fail(const char *text)
{
    throw Failure(text);
}

// Serves one read: members adds up and is not reset. bytes and limits are references and have to
// outlive it.
class Reader {
public:
    Reader(const QByteArray &bytes, const Limits &limits) : bytes(bytes), limits(limits) {}

    Document read()
    {
        const qint64 length = bytes.size();
        if (length > limits.maxBytes)
            fail("too large");
        // 40 is header plus trailer, so the trailer reads below stay inside the input.
        if (length < 40 || !bytes.startsWith(QByteArrayLiteral("bplist00")))
            fail("not a binary property list");

        const qint64 trailer = length - kTrailerSize;
        const int offsetWidth = quint8(bytes[trailer + 6]);
        refWidth = quint8(bytes[trailer + 7]);
        const quint64 count = number(trailer + 8, 8);
        const quint64 top = number(trailer + 16, 8);
        const quint64 table = number(trailer + 24, 8);
        // Order matters: table is held to trailer before it is subtracted, and count to maxObjects
        // before it is multiplied, so neither step wraps. A negative maxObjects counts as 0 and
        // refuses every list.
        if (offsetWidth < 1 || offsetWidth > 8 || refWidth < 1 || refWidth > 8 || count < 1 ||
            count > quint64(std::max(limits.maxObjects, 0)) || top >= count || table < quint64(kHeaderSize) ||
            table > quint64(trailer) || quint64(offsetWidth) * count > quint64(trailer) - table)
            fail("damaged trailer");
        objectCount = qint64(count);
        areaEnd = qint64(table);

        std::vector<qint64> offsets;
        offsets.reserve(std::size_t(objectCount));
        for (qint64 i = 0; i < objectCount; ++i) {
            const quint64 offset = number(areaEnd + i * offsetWidth, offsetWidth);
            if (offset < quint64(kHeaderSize) || offset >= quint64(areaEnd))
                fail("damaged offset table");
            offsets.push_back(qint64(offset));
        }

        // Done before the first parse, so that a table naming one large container many times is
        // refused without a copy being kept for each mention.
        const qint64 refused = firstPastTheMemberTotal(offsets);
        if (refused >= 0)
            refuse(offsets, refused);

        Document document;
        document.objects.reserve(std::size_t(objectCount));
        for (const qint64 offset : offsets)
            document.objects.push_back(parse(offset));
        document.top = qint32(top);
        return document;
    }

private:
    // The members (keys and values) an object's header announces; nothing when the header is
    // damaged or passes maxMembers, which its parse reports.
    std::optional<qint64> announcedMembers(qint64 pos) const
    {
        if (pos < 0 || pos >= areaEnd)
            return std::nullopt;
        const uchar marker = uchar(bytes[pos]);
        const int kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return 0;
        // count throws on a damaged length; here that only ends the totalling, and the regular
        // parse reports it in table order.
        try {
            const qint64 n = count(pos, marker).first;
            if (n > limits.maxMembers)
                return std::nullopt;
            return kind == 0xD ? 2 * n : n;
        } catch (const Failure &) {
            return std::nullopt;
        }
    }

    // The table position at which the running member total passes the input's length, read
    // from the headers alone; -1 when it never does or a damaged header comes first.
    qint64 firstPastTheMemberTotal(const std::vector<qint64> &offsets) const
    {
        // For 1000 input bytes and a container of 400 members listed three times, the total goes
        // 400, 800, 1200 and position 2 is returned.
        qint64 total = 0;
        for (std::size_t i = 0; i < offsets.size(); ++i) {
            const std::optional<qint64> n = announcedMembers(offsets[i]);
            if (!n)
                return -1;
            total += *n;
            if (total > bytes.size())
                return qint64(i);
        }
        return -1;
    }

    // The parse fails at the refused position at the latest; the objects before it only need
    // checking, and an offset listed again is the same bytes that passed already, so it is
    // counted and not parsed anew. A shared container thus costs one parse however often the
    // table names it.
    [[noreturn]] void refuse(const std::vector<qint64> &offsets, qint64 refused)
    {
        // What is parsed here is thrown away; the loop runs to report the first failure in table
        // order, as a plain read would. The dereference holds, since firstPastTheMemberTotal got a
        // count for each position before refused.
        std::unordered_set<qint64> parsed;
        for (qint64 i = 0; i < refused; ++i) {
            const qint64 offset = offsets[std::size_t(i)];
            if (parsed.insert(offset).second)
                parse(offset);
            else
                members += *announcedMembers(offset);
        }
        // Adds the refused object's members to the total, which makes references throw at the
        // latest; the fail after it keeps the function from returning.
        parse(offsets[std::size_t(refused)]);
        fail("too many members");
    }

    // An unsigned big-endian number of width bytes (1 to 8) at pos, which the caller has checked.
    quint64 number(qint64 pos, int width) const
    {
        quint64 value = 0;
        const auto *data = reinterpret_cast<const uchar *>(bytes.constData()) + pos;
        for (int i = 0; i < width; ++i)
            value = (value << 8) | data[i];
        return value;
    }

    // Compares n with what is left instead of adding it to pos, so a large n cannot overflow.
    void needRun(qint64 pos, qint64 n) const
    {
        if (pos < 0 || n < 0 || pos > areaEnd || n > areaEnd - pos)
            fail("object runs past its end");
    }

    // The count after a marker and where the contents begin.
    std::pair<qint64, qint64> count(qint64 pos, uchar marker) const
    {
        // Low bits below 15 are the count itself; 15 means an integer object follows with it. 4F
        // 10 14 gives 20, with the contents 3 bytes after pos.
        if ((marker & 0x0F) != 0x0F)
            return {marker & 0x0F, pos + 1};
        const qint64 at = pos + 1;
        if (at >= areaEnd)
            fail("damaged length");
        const uchar sizeMarker = uchar(bytes[at]);
        const int power = sizeMarker & 0x0F;
        if ((sizeMarker >> 4) != 0x1 || power > 3)
            fail("damaged length");
        const int width = 1 << power;
        needRun(at + 1, width);
        const quint64 value = number(at + 1, width);
        if (value > kMaxLength)
            fail("length out of range");
        return {qint64(value), at + 1 + width};
    }

    std::vector<qint32> references(qint64 pos, qint64 n)
    {
        if (n > limits.maxMembers)
            fail("too many members");
        // In a well-formed list every member has a reference of its own bytes, so more members
        // than bytes can only come from references repeated to make the parse blow up.
        members += n;
        if (members > bytes.size())
            fail("too many members");
        needRun(pos, n * refWidth);
        std::vector<qint32> refs;
        // Comes after the caps and needRun, so n never asks for more memory than the input can
        // back.
        refs.reserve(std::size_t(n));
        for (qint64 i = 0; i < n; ++i) {
            const quint64 ref = number(pos + i * refWidth, refWidth);
            if (ref >= quint64(objectCount))
                fail("reference out of range");
            refs.push_back(qint32(ref));
        }
        return refs;
    }

    Object parse(qint64 pos)
    {
        needRun(pos, 1);
        const uchar marker = uchar(bytes[pos]);
        const int low = marker & 0x0F;
        const qint64 contents = pos + 1;
        Object object;
        switch (marker >> 4) {
        // Other markers of this group, such as null, are accepted and leave the
        // default-constructed Object.
        case 0x0:
            if (marker == 0x08 || marker == 0x09) {
                object.type = Object::Type::Bool;
                object.boolean = marker == 0x09;
            }
            break;
        case 0x1: {
            if (low > 4)
                fail("damaged integer");
            const int size = 1 << low;
            needRun(contents, size);
            // Of a 16-byte integer only the low 8 bytes are kept. A full 8 bytes is signed,
            // shorter ones are not: 10 C8 is 200, 13 with eight FF is -1.
            const int width = std::min(size, 8);
            const quint64 value = number(contents + size - width, width);
            object.type = Object::Type::Integer;
            object.integer = width == 8 ? std::bit_cast<qint64>(value) : qint64(value);
            break;
        }
        case 0x2: {
            // Sizes past 2^15 cannot occur: the nibble stops there.
            const qint64 size = qint64(1) << low;
            needRun(contents, size);
            object.type = Object::Type::Real;
            if (size == 4)
                object.real = double(std::bit_cast<float>(quint32(number(contents, 4))));
            else if (size == 8)
                object.real = std::bit_cast<double>(number(contents, 8));
            else
                fail("damaged real");
            break;
        }
        case 0x3:
            if (marker != 0x33)
                fail("damaged date");
            needRun(contents, 8);
            object.type = Object::Type::Date;
            object.real = std::bit_cast<double>(number(contents, 8));
            break;
        case 0x4: {
            const auto [n, start] = count(pos, marker);
            needRun(start, n);
            object.type = Object::Type::Data;
            object.data = bytes.mid(start, n);
            break;
        }
        // ASCII is valid UTF-8, so both markers decode alike. Bytes that are not valid UTF-8
        // become replacement characters, not a Failure.
        case 0x5:
        case 0x7: {
            const auto [n, start] = count(pos, marker);
            needRun(start, n);
            object.type = Object::Type::String;
            object.string = QString::fromUtf8(bytes.constData() + start, n);
            break;
        }
        case 0x6: {
            const auto [n, start] = count(pos, marker);
            // n counts UTF-16 units. The check precedes resize, so a length the input does not
            // hold allocates nothing.
            needRun(start, 2 * n);
            object.type = Object::Type::String;
            object.string.resize(n);
            const auto *data = reinterpret_cast<const uchar *>(bytes.constData()) + start;
            char16_t *out = reinterpret_cast<char16_t *>(object.string.data());
            for (qint64 i = 0; i < n; ++i)
                out[i] = char16_t((data[2 * i] << 8) | data[2 * i + 1]);
            break;
        }
        case 0x8: {
            // The low bits hold the width less one: 81 01 2C is UID 300.
            const int size = low + 1;
            if (size > 8)
                fail("damaged UID");
            needRun(contents, size);
            const quint64 value = number(contents, size);
            if (value > kMaxLength)
                fail("UID out of range");
            object.type = Object::Type::Uid;
            object.integer = qint64(value);
            break;
        }
        case 0xA:
        // A set, 0xC, is read as an array and not told apart.
        case 0xC: {
            const auto [n, start] = count(pos, marker);
            object.type = Object::Type::Array;
            object.refs = references(start, n);
            break;
        }
        case 0xD: {
            const auto [n, start] = count(pos, marker);
            object.type = Object::Type::Dictionary;
            // Both counts are held to the caps before either list is read.
            if (n > limits.maxMembers)
                fail("too many members");
            object.refs = references(start, n);
            // The values' references follow all the keys', so refs[i] pairs with valueRefs[i].
            object.valueRefs = references(start + n * refWidth, n);
            break;
        }
        default:
            fail("unknown object type");
        }
        return object;
    }

    const QByteArray &bytes;
    const Limits &limits;
    int refWidth = 1;
    qint64 objectCount = 0;
    qint64 areaEnd = 0;
    qint64 members = 0;
};

} // namespace

Document read(const QByteArray &bytes, const Limits &limits)
{
    return Reader(bytes, limits).read();
}

} // namespace velm::plist
