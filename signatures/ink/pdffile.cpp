/*
 * Finds the objects of a PDF file and hands out their values, decoded streams and pages. The
 * constructor fills a table from object number to location, by following the cross-reference
 * sections from the newest to the oldest or, if that fails, by scanning the whole file. Later
 * lookups go through resolve(), which reads an object from the file or from a decoded object
 * stream and caches it. Running counts of parsed and decoded bytes are shared by all of these
 * steps and bound the work a damaged file can cause. Whatever cannot be read surfaces as
 * Unreadable.
 */
#include "signatures/ink/pdffile.h"

#include "signatures/ink/deflate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

namespace velm::ink::pdf {

namespace {

bool isDigit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Accepts null, so the result of Dict::find() can be passed in unchecked.
bool isName(const Value *value, const char *name)
{
    return value && value->kind == Value::Kind::name && value->text == name;
}

std::int64_t sizeOf(const Bytes &bytes) { return static_cast<std::int64_t>(bytes.size()); }

// Start and count of a table's subsection, classic or stream.
bool validSubsection(std::optional<std::int64_t> start, std::optional<std::int64_t> count)
{
    return start && count && *start >= 0 && *start <= PdfFile::maxObjectNumber && *count >= 0
           && *start + *count <= PdfFile::maxSize;
}

// Keeps a number in the set of objects being resolved for as long as the guard lives. The
// destructor also runs when resolving throws, so a failed object can be tried again later.
class ResolvingGuard {
public:
    ResolvingGuard(std::unordered_set<std::int64_t> &set, std::int64_t number) : m_set(set), m_number(number)
    {
        m_set.insert(number);
    }
    ~ResolvingGuard() { m_set.erase(m_number); }
    // A copy would erase the number while the first guard still needs it.
    ResolvingGuard(const ResolvingGuard &) = delete;
    ResolvingGuard &operator=(const ResolvingGuard &) = delete;

private:
    // Held by reference: the set must outlive the guard.
    std::unordered_set<std::int64_t> &m_set;
    std::int64_t m_number;
};

// Sharing the caller's array costs nothing where copying a large file costs a page fault every few
// kilobytes. Bytes the array only borrows (fromRawData) stay their lender's to change, so those
// are copied.
QByteArray ownBytes(const QByteArray &data)
{
    QByteArray own = data;
    if (!own.data_ptr().isMutable())
        own = QByteArray(data.constData(), data.size());
    return own;
}

} // namespace

// Tries the file's own table first and falls back to rebuild() on any Unreadable or SyntaxError.
// What rebuild() throws reaches the caller, as there is nothing left to try.
PdfFile::PdfFile(const QByteArray &data, bool forceRebuild) : bytes(std::make_shared<const QByteArray>(ownBytes(data)))
{
    if (fileSize() < smallestFile)
        throw Unreadable{};
    if (!forceRebuild) {
        try {
            readXref();
            const Value *root = trailer.find("Root");
            if (!root)
                throw Unreadable{};
            // Resolved for its failure alone: a table that leads to an unreadable catalog is found
            // out here, while the scan can still replace it.
            resolve(root);
            return;
        } catch (const Unreadable &) {
        } catch (const SyntaxError &) {
        }
    }
    // Nothing gathered from the failed table may leak into the scan, and the counters restart so
    // the scan has its full budget. The list of endstream positions can stay, because it depends
    // only on the file's bytes.
    entries.clear();
    trailer = Dict();
    cache.clear();
    objectStreams.clear();
    resolving.clear();
    parsedBytes = 0;
    decodedBytes = 0;
    xrefEntryCount = 0;
    rebuild();
}

Lexer PdfFile::lexerAt(std::int64_t offset) const
{
    Lexer lexer;
    lexer.data = fileData();
    lexer.size = fileSize();
    lexer.pos = offset;
    return lexer;
}

// Allows for each byte being parsed several times over. Decoded bytes count too, since the
// contents of object streams are parsed as well, so the budget grows as streams are decoded.
std::int64_t PdfFile::parseBudget() const
{
    return 16 * (fileSize() + decodedBytes + parseAllowance);
}

// Parsing calls this on failure as well as on success; broken objects would otherwise cost nothing
// however often they are tried. Code that catches Unreadable and carries on compares parsedBytes
// with parseBudget() to tell a spent budget from a single broken object.
void PdfFile::charge(std::int64_t count)
{
    if (count > 0)
        parsedBytes += count;
    if (parsedBytes > parseBudget())
        throw Unreadable{};
}

// Follows one reference and returns a copy; any other value comes back unchanged. A null pointer,
// a free number and an unknown number all give a null Value rather than an error. Failures are not
// cached.
Value PdfFile::resolve(const Value *value)
{
    if (!value)
        return Value();
    if (value->kind != Value::Kind::reference)
        return *value;
    const std::int64_t number = value->refNumber;
    if (const auto cached = cache.find(number); cached != cache.end())
        return cached->second;
    // The count catches an object that needs itself to be read, the size limits how deep such
    // chains may go before the call stack suffers.
    if (resolving.size() >= maxResolving || resolving.count(number))
        throw Unreadable{};
    ResolvingGuard guard(resolving, number);

    Value result;
    const auto entry = entries.find(number);
    if (entry != entries.end() && entry->second.kind == Entry::Kind::inFile) {
        result = objectAt(entry->second.offsetOrStream, number).value;
    } else if (entry != entries.end() && entry->second.kind == Entry::Kind::inObjectStream) {
        const std::int64_t index = entry->second.generationOrIndex;
        const ObjectStream &stream = objectStream(entry->second.offsetOrStream);
        // The stream's own member list must confirm the number at this index; otherwise a wrong
        // table entry would silently deliver another object.
        if (index < 0 || index >= static_cast<std::int64_t>(stream.members.size())
            || stream.members[static_cast<std::size_t>(index)].first != number)
            throw Unreadable{};
        const std::int64_t start = stream.members[static_cast<std::size_t>(index)].second;
        Lexer lexer{stream.data.data(), sizeOf(stream.data), start};
        try {
            result = lexer.parseValue(0);
        } catch (const SyntaxError &error) {
            charge(error.offset - start);
            throw Unreadable{};
        }
        charge(lexer.pos - start);
    }
    cache[number] = result;
    return result;
}

// Reads "number generation obj", the value and, for a stream, the extent of its raw bytes, which
// stay encoded. The returned end is where the value or the stream data stops, before any "endobj"
// or "endstream".
PdfFile::IndirectObject PdfFile::objectAt(std::int64_t offset, std::optional<std::int64_t> expectedNumber)
{
    if (offset < 0 || offset >= fileSize())
        throw Unreadable{};
    Lexer lexer = lexerAt(offset);
    const auto number = parseInteger(lexer.token());
    const auto generation = parseInteger(lexer.token());
    if (!number || !generation || !lexer.keyword("obj"))
        throw Unreadable{};
    // A table with shifted offsets can land on a different, well-formed object; the number gives
    // that away.
    if (expectedNumber && *expectedNumber != *number)
        throw Unreadable{};
    IndirectObject object;
    object.number = *number;
    object.generation = *generation;
    try {
        object.value = lexer.parseValue(0);
    } catch (const SyntaxError &error) {
        charge(error.offset - offset);
        throw Unreadable{};
    }
    charge(lexer.pos - offset);
    object.end = lexer.pos;
    if (object.value.kind != Value::Kind::dictionary || !lexer.keyword("stream"))
        return object;

    const std::uint8_t *data = fileData();
    const std::int64_t size = fileSize();
    std::int64_t start = lexer.pos;
    // Takes CR LF, a lone LF or a lone CR after the keyword, one line end at most, since further
    // ones already belong to the data.
    if (start < size && data[start] == '\r')
        ++start;
    if (start < size && data[start] == '\n')
        ++start;

    std::optional<std::int64_t> length;
    if (const Value *given = object.value.dictionary.find("Length")) {
        if (given->kind == Value::Kind::number) {
            length = given->asInteger();
        } else if (given->kind == Value::Kind::reference) {
            // A Length that is wrong, missing or refers back to this stream is answered by the
            // "endstream" search below.
            try {
                // This can lead back into objectAt() for the object that holds the length. The
                // guard in resolve() ends a loop by throwing.
                length = resolve(given).asInteger();
            } catch (const Unreadable &) {
            }
        }
    }
    std::int64_t end = -1;
    // Comparing with size - start keeps the sum below from running past the file. The length
    // counts only if "endstream" really follows it.
    if (length && *length >= 0 && *length <= size - start) {
        Lexer after = lexerAt(start + *length);
        if (after.token() == "endstream")
            end = start + *length;
    }
    if (end < 0) {
        const auto found = endstreamAfter(start);
        if (!found)
            throw Unreadable{};
        end = *found;
        // The line end before "endstream" is not data: "AB", CR, LF leaves two bytes. LF goes
        // first because it is the last byte of a CR LF pair; the comparisons with start protect an
        // empty stream.
        if (end - 1 >= start && data[end - 1] == '\n')
            --end;
        if (end - 1 >= start && data[end - 1] == '\r')
            --end;
    }
    // Points at the file's bytes but shares ownership of the whole buffer, so the slice stays
    // valid without a copy, even beyond this PdfFile.
    const std::shared_ptr<const std::uint8_t> shared(bytes, data);
    object.value = Value::fromStream(std::move(object.value.dictionary), ByteSlice{shared, start, end - start});
    object.end = end;
    return object;
}

// The first call lists every "endstream" in the file, and each call then searches that sorted
// list. Scanning anew for each stream with a bad length would take quadratic time in a file with
// many of them.
std::optional<std::int64_t> PdfFile::endstreamAfter(std::int64_t offset)
{
    if (!endstreamsScanned) {
        static const char word[] = "endstream";
        const std::uint8_t *data = fileData();
        const std::int64_t size = fileSize();
        std::int64_t i = 0;
        while (i + 9 <= size) {
            // The length covers only starts at which nine bytes still fit: for size 20 and i = 0
            // it is 12, so the last start is 11 and memcmp() stays inside the file.
            const void *hit = std::memchr(data + i, 'e', static_cast<std::size_t>(size - 9 - i + 1));
            if (!hit)
                break;
            i = static_cast<const std::uint8_t *>(hit) - data;
            if (std::memcmp(data + i, word, 9) == 0) {
                endstreamOffsets.push_back(static_cast<std::uint64_t>(i));
                i += 9;
            } else {
                ++i;
            }
        }
        endstreamsScanned = true;
    }
    const auto it = std::lower_bound(endstreamOffsets.begin(), endstreamOffsets.end(),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(offset, 0)));
    if (it == endstreamOffsets.end())
        return std::nullopt;
    return static_cast<std::int64_t>(*it);
}

// Decodes an object stream once and keeps it with its member list. The container is fetched
// through resolve(), so one that claims to be stored inside itself runs into the guard there.
const PdfFile::ObjectStream &PdfFile::objectStream(std::int64_t number)
{
    if (const auto cached = objectStreams.find(number); cached != objectStreams.end())
        return cached->second;
    const Value reference = Value::fromReference(number, 0);
    const Value stream = resolve(&reference);
    if (stream.kind != Value::Kind::stream)
        throw Unreadable{};
    const Value *countValue = stream.dictionary.find("N");
    const Value *firstValue = stream.dictionary.find("First");
    const auto count = countValue ? countValue->asInteger() : std::nullopt;
    const auto first = firstValue ? firstValue->asInteger() : std::nullopt;
    if (!count || *count < 0 || !first || *first < 0)
        throw Unreadable{};
    ObjectStream result;
    result.data = decodeStream(stream.dictionary, stream.streamData);
    const std::int64_t size = sizeOf(result.data);
    if (size < *first)
        throw Unreadable{};
    // A pair of numbers with separators takes at least four bytes, apart from the last one, which
    // needs no trailing space: seven bytes "1 0 2 3" give two pairs. This keeps an inflated N from
    // reserving memory the data could never fill.
    const std::int64_t pairs = std::min(*count, size / 4 + 1);
    Lexer lexer{result.data.data(), size, 0};
    result.members.reserve(static_cast<std::size_t>(pairs));
    for (std::int64_t i = 0; i < pairs; ++i) {
        const auto member = parseInteger(lexer.token());
        const auto offset = parseInteger(lexer.token());
        // Comparing with size - first keeps every member's start within the decoded data, which
        // resolve() relies on when it places its lexer there.
        if (!member || *member < 0 || *member > maxObjectNumber || !offset || *offset < 0
            || *offset > size - *first) {
            charge(lexer.pos);
            throw Unreadable{};
        }
        // Stored from the start of the data: with First = 20, a member at 5 is kept as 25.
        result.members.emplace_back(*member, *first + *offset);
    }
    charge(lexer.pos);
    return objectStreams.emplace(number, std::move(result)).first->second;
}

// An existing entry stays as it is. A new free entry still matters: it stops an older section,
// read later, from bringing a deleted object back.
void PdfFile::markFree(const std::vector<std::int64_t> &numbers)
{
    for (const std::int64_t number : numbers)
        entries.try_emplace(number, Entry{Entry::Kind::free, 0, 0});
}

// Follows the Prev chain from the newest section to the oldest. Since the first entry for a number
// wins throughout, newer definitions take precedence.
void PdfFile::readXref()
{
    const std::uint8_t *data = fileData();
    const std::int64_t size = fileSize();
    const std::int64_t lowest = std::max<std::int64_t>(0, size - startxrefWindow);
    std::int64_t found = -1;
    // Searches backwards, because each incremental update appends its own startxref and the last
    // one is current. Starting at size - 9 leaves room for the nine-byte comparison.
    for (std::int64_t i = size - 9; i >= lowest; --i) {
        if (data[i] == 's' && std::memcmp(data + i, "startxref", 9) == 0) {
            found = i;
            break;
        }
    }
    if (found < 0)
        throw Unreadable{};
    Lexer lexer = lexerAt(found + 9);
    const auto offset = parseInteger(lexer.token());
    if (!offset || *offset < 0 || *offset >= size)
        throw Unreadable{};
    startXref = *offset;

    std::unordered_set<std::int64_t> visited;
    std::int64_t current = *offset;
    bool newest = true;
    while (true) {
        // A chain that loops or grows too long ends quietly, keeping the entries gathered so far.
        if (!visited.insert(current).second || visited.size() > static_cast<std::size_t>(maxSections))
            return;
        const XrefSection section = readXrefSection(current);
        if (newest) {
            // The newest trailer describes the file as it stands; older ones contribute only their
            // entries and links.
            trailer = section.trailer;
            xrefIsStream = section.isStream;
            newest = false;
        }
        if (!section.isStream) {
            const Value *hybrid = section.trailer.find("XRefStm");
            if (const auto streamOffset = hybrid ? hybrid->asInteger() : std::nullopt) {
                // A hybrid file lists objects as free in its table for the sake of old readers and
                // gives their real place in this stream. So the stream is read before the table's
                // free numbers are marked; in the other order those objects would be lost.
                const XrefSection stream = readXrefSection(*streamOffset);
                markFree(stream.freeNumbers);
            }
        }
        markFree(section.freeNumbers);
        const Value *prev = section.trailer.find("Prev");
        const auto next = prev ? prev->asInteger() : std::nullopt;
        if (!next)
            return;
        current = *next;
    }
}

// Reads one section, either a classic table or a cross-reference stream. Used numbers go into
// entries unless already present. Free numbers are returned instead of entered, so that readXref()
// decides when they take effect.
PdfFile::XrefSection PdfFile::readXrefSection(std::int64_t offset)
{
    if (offset < 0 || offset >= fileSize())
        throw Unreadable{};
    XrefSection section;
    Lexer lexer = lexerAt(offset);
    if (lexer.keyword("xref")) {
        // Collected apart from entries, so within one table the last line for a number wins, and a
        // table whose trailer cannot be read adds nothing.
        std::map<std::int64_t, Entry> local;
        while (true) {
            const std::string word = lexer.token();
            if (word == "trailer") {
                Value value;
                try {
                    value = lexer.parseValue(0);
                } catch (const SyntaxError &error) {
                    charge(error.offset - offset);
                    throw Unreadable{};
                }
                charge(lexer.pos - offset);
                if (value.kind != Value::Kind::dictionary)
                    throw Unreadable{};
                for (const auto &[number, entry] : local)
                    entries.try_emplace(number, entry);
                section.trailer = std::move(value.dictionary);
                return section;
            }
            const auto start = parseInteger(word);
            const auto count = parseInteger(lexer.token());
            if (!validSubsection(start, count))
                throw Unreadable{};
            for (std::int64_t i = 0; i < *count; ++i) {
                const auto at = parseInteger(lexer.token());
                const auto generation = parseInteger(lexer.token());
                const std::string type = lexer.token();
                if (!at || !generation || *generation < 0 || *generation > maxGeneration
                    || (type != "n" && type != "f"))
                    throw Unreadable{};
                // A used entry at offset zero cannot point to an object, so it is treated as free.
                if (type == "n" && *at > 0)
                    local[*start + i] = Entry{Entry::Kind::inFile, *at, *generation};
                else
                    section.freeNumbers.push_back(*start + i);
            }
        }
    }

    // Without the keyword this must be a cross-reference stream. Its object number is not known in
    // advance, hence no expected one.
    const IndirectObject object = objectAt(offset, std::nullopt);
    if (object.value.kind != Value::Kind::stream || !isName(object.value.dictionary.find("Type"), "XRef"))
        throw Unreadable{};
    const Dict &dict = object.value.dictionary;
    const Value *widthsValue = dict.find("W");
    if (!widthsValue || widthsValue->kind != Value::Kind::array || widthsValue->items.size() != 3)
        throw Unreadable{};
    int widths[3];
    for (int i = 0; i < 3; ++i) {
        const auto width = widthsValue->items[static_cast<std::size_t>(i)].asInteger();
        // Eight bytes are what fits into the 64-bit field assembled below.
        if (!width || *width < 0 || *width > 8)
            throw Unreadable{};
        widths[i] = static_cast<int>(*width);
    }
    const Value *sizeValue = dict.find("Size");
    const auto declaredSize = sizeValue ? sizeValue->asInteger() : std::nullopt;
    if (!declaredSize || *declaredSize < 0 || *declaredSize > maxSize)
        throw Unreadable{};
    const Bytes data = decodeStream(dict, object.value.streamData);

    std::vector<std::pair<std::int64_t, std::int64_t>> subsections;
    if (const Value *index = dict.find("Index")) {
        if (index->kind != Value::Kind::array || index->items.size() % 2 != 0)
            throw Unreadable{};
        for (std::size_t i = 0; i < index->items.size(); i += 2) {
            const auto start = index->items[i].asInteger();
            const auto count = index->items[i + 1].asInteger();
            if (!validSubsection(start, count))
                throw Unreadable{};
            subsections.emplace_back(*start, *count);
        }
    } else {
        // Without Index there is one subsection that runs from zero to Size.
        subsections.emplace_back(0, *declaredSize);
    }
    const std::int64_t entryWidth = widths[0] + widths[1] + widths[2];
    // Zero-width entries would use up no data, so the length check in the loop could never stop a
    // huge count.
    if (entryWidth < 1)
        throw Unreadable{};

    std::int64_t pos = 0;
    const std::int64_t size = sizeOf(data);
    for (const auto &[start, count] : subsections) {
        for (std::int64_t i = 0; i < count; ++i) {
            if (size - pos < entryWidth)
                throw Unreadable{};
            // Counted over all sections, not for this one alone.
            if (++xrefEntryCount > maxXrefEntries)
                throw Unreadable{};
            // A field of width zero takes its default, and for the type that is 1, an object in
            // the file. With widths 1, 2, 1 the bytes 01 04 D2 00 mean type 1, offset 1234,
            // generation 0.
            std::uint64_t fields[3] = {1, 0, 0};
            for (int f = 0; f < 3; ++f) {
                if (widths[f] == 0)
                    continue;
                std::uint64_t field = 0;
                for (int b = 0; b < widths[f]; ++b)
                    field = (field << 8) | data[static_cast<std::size_t>(pos++)];
                fields[f] = field;
            }
            const std::int64_t number = start + i;
            // Tested only after the fields are read, because pos has to move past the entry even
            // when a newer section already defined the number.
            if (entries.count(number))
                continue;
            const auto second = static_cast<std::int64_t>(fields[1]);
            const auto third = static_cast<std::int64_t>(fields[2]);
            // Type 1 holds offset and generation; type 2 holds the number of the object stream and
            // the index within it. An offset outside the file is not refused here but by
            // objectAt() when the object is wanted.
            if (fields[0] == 1)
                entries.emplace(number, Entry{Entry::Kind::inFile, second, third});
            else if (fields[0] == 2 && fields[1] <= static_cast<std::uint64_t>(maxObjectNumber) && third >= 0)
                entries.emplace(number, Entry{Entry::Kind::inObjectStream, second, third});
            else
                section.freeNumbers.push_back(number);
        }
    }
    section.trailer = dict;
    section.isStream = true;
    return section;
}

// Builds the table from the objects themselves. The first pass notes each object header in file
// order, with later copies replacing earlier ones; the second opens the object streams found and
// adds their members. Then a trailer with a Root that resolves to a dictionary must exist, or the
// file counts as unreadable.
void PdfFile::rebuild()
{
    rebuilt = true;
    const std::uint8_t *data = fileData();
    const std::int64_t size = fileSize();
    std::optional<Dict> trailerCandidate;
    std::optional<Value> encryptCandidate;
    std::optional<std::int64_t> catalog;
    std::vector<std::pair<std::int64_t, std::int64_t>> streams; // number, offset

    auto noteEncrypt = [&encryptCandidate](const Dict &dict) {
        const Value *encrypt = dict.find("Encrypt");
        if (encrypt && encrypt->kind != Value::Kind::null)
            encryptCandidate = *encrypt;
    };

    std::int64_t offset = 0;
    while (offset < size) {
        // Headers and trailers are recognised only at the file's start or after white space;
        // otherwise "12 0 obj" could also be read as object 2 when the scan starts at its second
        // digit.
        if (offset > 0 && !isWhiteSpace(data[offset - 1])) {
            ++offset;
            continue;
        }
        if (isDigit(data[offset])) {
            Lexer lexer = lexerAt(offset);
            const auto number = parseInteger(lexer.token());
            const auto generation = parseInteger(lexer.token());
            if (number && generation && *number >= 0 && *number <= maxObjectNumber && *generation >= 0
                && *generation <= maxGeneration && lexer.keyword("obj")) {
                const std::int64_t afterHeader = lexer.pos;
                // Overwrites an earlier copy, since an update appends the newer one further back.
                entries[*number] = Entry{Entry::Kind::inFile, offset, *generation};
                IndirectObject object;
                try {
                    object = objectAt(offset, *number);
                } catch (const Unreadable &) {
                    // A spent budget ends the scan; a broken object only ends this try.
                    if (parsedBytes > parseBudget())
                        throw;
                    // Continues right after "obj", so that whole objects inside or behind the
                    // broken one can still be found.
                    offset = afterHeader;
                    continue;
                }
                if (const Dict *dict = object.value.dict()) {
                    const Value *type = dict->find("Type");
                    if (isName(type, "XRef")) {
                        // A cross-reference stream's dictionary doubles as a trailer. The last one
                        // with a Root wins, as it does for classic trailers below.
                        if (dict->find("Root"))
                            trailerCandidate = *dict;
                        noteEncrypt(*dict);
                    } else if (isName(type, "Catalog")) {
                        catalog = *number;
                    } else if (isName(type, "ObjStm")) {
                        // Only noted for now: reading members has to wait until the scan knows the
                        // last copy of each object in the file.
                        streams.emplace_back(*number, offset);
                    }
                    // An encryption dictionary is also recognised by its typical keys, in case the
                    // trailer that named it is lost. An Encrypt entry found by noteEncrypt()
                    // replaces this guess.
                    if (!encryptCandidate) {
                        const Value *filter = dict->find("Filter");
                        if (filter && filter->kind == Value::Kind::name && dict->find("O") && dict->find("U")
                            && dict->find("P"))
                            encryptCandidate = Value::fromReference(*number, *generation);
                    }
                }
                // Jumps over the object so that bytes within stream data are not mistaken for
                // headers. The maximum guarantees that the scan moves forward.
                offset = std::max(offset + 1, object.end);
                continue;
            }
        } else if (data[offset] == 't' && size - offset >= 7 && std::memcmp(data + offset, "trailer", 7) == 0) {
            Lexer lexer = lexerAt(offset + 7);
            try {
                const Value value = lexer.parseValue(0);
                charge(lexer.pos - (offset + 7));
                if (value.kind == Value::Kind::dictionary && value.dictionary.find("Root")) {
                    trailerCandidate = value.dictionary;
                    noteEncrypt(value.dictionary);
                }
            } catch (const SyntaxError &error) {
                // The cost counts even though the broken trailer itself is ignored.
                charge(error.offset - (offset + 7));
            }
        }
        ++offset;
    }

    // A Length given by reference was resolved during the scan, when its newest copy may not have
    // been seen yet.
    cache.clear();
    if (trailerCandidate) {
        trailer = std::move(*trailerCandidate);
    } else {
        trailer = Dict();
        if (catalog)
            trailer.set("Root", Value::fromReference(*catalog, 0));
    }
    const Value *encrypt = trailer.find("Encrypt");
    if ((!encrypt || encrypt->kind == Value::Kind::null) && encryptCandidate)
        trailer.set("Encrypt", *encryptCandidate);

    for (const auto &[streamNumber, streamOffset] : streams) {
        const auto own = entries.find(streamNumber);
        // A later object took this number, so this copy of the stream is out of date and its
        // members must not be used.
        if (own == entries.end() || own->second.kind != Entry::Kind::inFile
            || own->second.offsetOrStream != streamOffset)
            continue;
        const ObjectStream *stream = nullptr;
        try {
            stream = &objectStream(streamNumber);
        } catch (const Unreadable &) {
            if (parsedBytes > parseBudget())
                throw;
            continue;
        }
        for (std::size_t i = 0; i < stream->members.size(); ++i) {
            const std::int64_t member = stream->members[i].first;
            // An entry placing the stream inside itself would make it impossible to read.
            if (member == streamNumber)
                continue;
            const auto current = entries.find(member);
            // Position in the file decides which copy is newer; an object within a stream counts
            // as standing where its container stands. If object 7 stands at 9000, a container at
            // 5000 leaves it alone, while one at 12000 replaces it.
            bool newer = false;
            if (current != entries.end() && current->second.kind == Entry::Kind::inFile) {
                newer = current->second.offsetOrStream > streamOffset;
            } else if (current != entries.end() && current->second.kind == Entry::Kind::inObjectStream) {
                const auto container = entries.find(current->second.offsetOrStream);
                newer = container != entries.end() && container->second.kind == Entry::Kind::inFile
                        && container->second.offsetOrStream > streamOffset;
            }
            if (!newer)
                entries[member] = Entry{Entry::Kind::inObjectStream, streamNumber, static_cast<std::int64_t>(i)};
        }
    }
    // Values resolved while the table was still being gathered may come from older copies.
    cache.clear();

    // A file whose catalog sits in an object stream and whose last cross-reference stream was cut
    // off has no catalog the scan could see: look for it among the members.
    if (!trailer.find("Root")) {
        for (const auto &[streamNumber, streamOffset] : streams) {
            const auto loaded = objectStreams.find(streamNumber);
            // Streams that were outdated or unreadable above were never loaded and are passed
            // over.
            if (loaded == objectStreams.end())
                continue;
            for (const auto &member : loaded->second.members) {
                const auto entry = entries.find(member.first);
                // Members whose number now leads elsewhere are old copies and must not supply the
                // catalog.
                if (entry == entries.end() || entry->second.kind != Entry::Kind::inObjectStream
                    || entry->second.offsetOrStream != streamNumber)
                    continue;
                try {
                    const Value reference = Value::fromReference(member.first, 0);
                    const Value value = resolve(&reference);
                    if (value.dict() && isName(value.dict()->find("Type"), "Catalog"))
                        catalog = member.first;
                } catch (const Unreadable &) {
                    if (parsedBytes > parseBudget())
                        throw;
                }
            }
        }
        if (catalog)
            trailer.set("Root", Value::fromReference(*catalog, 0));
    }

    std::int64_t largest = -1;
    for (const auto &[number, entry] : entries)
        largest = std::max(largest, number);
    // Size is one more than the highest number: with 12 as the highest it is 13. It replaces
    // whatever the recovered trailer claimed.
    trailer.set("Size", Value::fromInteger(largest + 1));
    const Value *root = trailer.find("Root");
    if (!root || !resolve(root).dict())
        throw Unreadable{};
}

// Applies the filters in the order listed, each working on the output of the one before. A stream
// without a filter comes back as a plain copy. Filter names must stand in the dictionary directly;
// a reference is refused like any other unexpected kind.
Bytes PdfFile::decodeStream(const Dict &dict, const ByteSlice &data)
{
    std::vector<std::string> filters;
    if (const Value *filter = dict.find("Filter"); filter && filter->kind != Value::Kind::null) {
        if (filter->kind == Value::Kind::name) {
            filters.push_back(filter->text);
        } else if (filter->kind == Value::Kind::array) {
            for (const Value &item : filter->items) {
                if (item.kind != Value::Kind::name)
                    throw Unreadable{};
                filters.push_back(item.text);
            }
        } else {
            throw Unreadable{};
        }
    }
    std::vector<const Dict *> parameters(filters.size(), nullptr);
    if (const Value *given = dict.find("DecodeParms")) {
        // A single dictionary belongs to the first filter; an array is matched by position, and
        // filters beyond its end get no parameters.
        if (given->dict() && !filters.empty()) {
            parameters[0] = given->dict();
        } else if (given->kind == Value::Kind::array) {
            for (std::size_t i = 0; i < std::min(filters.size(), given->items.size()); ++i)
                parameters[i] = given->items[i].dict();
        }
    }

    Bytes out(data.data(), data.data() + data.length);
    for (std::size_t i = 0; i < filters.size(); ++i) {
        // The limit covers everything decoded from this file so far, not just this stream, so many
        // modest streams cannot add up to unbounded memory.
        const std::int64_t room = maxDecoded - decodedBytes;
        if (room <= 0)
            throw Unreadable{};
        const std::string &name = filters[i];
        if (name == "FlateDecode" || name == "Fl") {
            try {
                out = zlib::inflate(out.data(), out.size(), static_cast<std::uint64_t>(room));
            } catch (const zlib::Error &) {
                throw Unreadable{};
            }
            // The predictor works on rows of inflated bytes, so it has to be undone before the
            // next filter sees them.
            if (parameters[i])
                out = unpredict(std::move(out), *parameters[i]);
        } else if (name == "ASCIIHexDecode" || name == "AHx") {
            out = asciiHexDecode(out);
        } else if (name == "ASCII85Decode" || name == "A85") {
            out = ascii85Decode(out, room);
        } else if (name == "RunLengthDecode" || name == "RL") {
            out = runLengthDecode(out, room);
        } else {
            // Image codecs such as DCTDecode end here too.
            throw Unreadable{};
        }
        // Checked again because not every step above is given the limit.
        if (sizeOf(out) > room)
            throw Unreadable{};
        // Each stage counts, so data that passes through two filters is charged twice.
        decodedBytes += sizeOf(out);
    }
    return out;
}

bool PdfFile::encrypted() const
{
    const Value *encrypt = trailer.find("Encrypt");
    return encrypt && encrypt->kind != Value::Kind::null;
}

// One more than the highest number in use, or the declared Size if that is larger: a Size of 10
// with an entry for 14 gives 15. A Size out of range is ignored.
std::int64_t PdfFile::objectCount() const
{
    std::int64_t count = 0;
    if (const Value *size = trailer.find("Size")) {
        const auto declared = size->asInteger();
        if (declared && *declared >= 0 && *declared <= maxSize)
            count = *declared;
    }
    for (const auto &[number, entry] : entries)
        count = std::max(count, number + 1);
    return count;
}

// Returns left, bottom, width and height. The corners may come in any order: 612 792 0 0 gives 0,
// 0, 612, 792. A missing or malformed array gives no box, but a reference that cannot be read
// still throws.
std::optional<PdfFile::Box> PdfFile::box(const std::optional<Value> &value)
{
    if (!value)
        return std::nullopt;
    const Value array = resolve(&*value);
    if (array.kind != Value::Kind::array || array.items.size() != 4)
        return std::nullopt;
    double a[4];
    for (std::size_t i = 0; i < 4; ++i) {
        // Each coordinate may itself be a reference. Infinite, undefined and huge numbers are
        // refused to keep later arithmetic meaningful.
        const auto real = resolve(&array.items[i]).asReal();
        if (!real || !std::isfinite(*real) || std::fabs(*real) >= 1e9)
            return std::nullopt;
        a[i] = *real;
    }
    return Box{std::min(a[0], a[2]), std::min(a[1], a[3]), std::fabs(a[2] - a[0]), std::fabs(a[3] - a[1])};
}

std::vector<PdfFile::Page> PdfFile::pages()
{
    const Value root = resolve(trailer.find("Root"));
    const Dict *catalog = root.dict();
    if (!catalog)
        throw Unreadable{};
    const Value *tree = catalog->find("Pages");
    // The root of the tree has to be a reference, because walk() recognises visited nodes by their
    // object number.
    if (!tree || tree->kind != Value::Kind::reference)
        throw Unreadable{};
    std::unordered_set<std::int64_t> visited;
    std::vector<Page> out;
    walk(tree->refNumber, tree->refGeneration, Inherited(), 0, visited, out);
    return out;
}

// Goes depth first through Kids, so pages are appended in reading order. A node met a second time,
// too deep a tree or too many pages make the whole call fail instead of returning part of the
// pages.
void PdfFile::walk(std::int64_t number, std::int64_t generation, const Inherited &inherited, int depth,
                   std::unordered_set<std::int64_t> &visited, std::vector<Page> &out)
{
    if (depth >= maxTreeDepth || visited.count(number) || out.size() >= maxPages)
        throw Unreadable{};
    visited.insert(number);
    const Value reference = Value::fromReference(number, generation);
    Value node = resolve(&reference);
    Dict *dict = node.dict();
    if (!dict)
        throw Unreadable{};

    // Each node works on its own copy, so what it overrides reaches its descendants but not its
    // siblings.
    Inherited here = inherited;
    if (const Value *v = dict->find("Resources"))
        here.resources = *v;
    if (const Value *v = dict->find("MediaBox"))
        here.mediaBox = *v;
    if (const Value *v = dict->find("CropBox"))
        here.cropBox = *v;
    if (const Value *v = dict->find("Rotate"))
        here.rotate = *v;

    const Value *type = dict->find("Type");
    bool inner = false;
    if (isName(type, "Pages"))
        inner = true;
    else if (!isName(type, "Page"))
        inner = dict->find("Kids") != nullptr;

    if (inner) {
        const Value kids = resolve(dict->find("Kids"));
        // An inner node without a list of children simply contributes no pages.
        if (kids.kind != Value::Kind::array)
            return;
        for (const Value &kid : kids.items) {
            if (kid.kind != Value::Kind::reference)
                throw Unreadable{};
            walk(kid.refNumber, kid.refGeneration, here, depth + 1, visited, out);
        }
        return;
    }

    Page page;
    page.number = number;
    page.generation = generation;
    page.resources = here.resources;
    // US Letter in points stands in when no usable MediaBox was set or inherited.
    page.box = box(here.mediaBox).value_or(Box{0, 0, 612, 792});
    if (const auto crop = box(here.cropBox)) {
        // Only the part of the crop box inside the media box counts: corners -10 -10 and 300 400
        // on a Letter page give 0, 0, 300, 400. If the two do not overlap, the media box stays.
        const double left = std::max((*crop)[0], page.box[0]);
        const double bottom = std::max((*crop)[1], page.box[1]);
        const double right = std::min((*crop)[0] + (*crop)[2], page.box[0] + page.box[2]);
        const double top = std::min((*crop)[1] + (*crop)[3], page.box[1] + page.box[3]);
        if (right > left && top > bottom)
            page.box = Box{left, bottom, right - left, top - bottom};
    }
    if (here.rotate) {
        std::int64_t rotate = resolve(&*here.rotate).asInteger().value_or(0);
        // Only quarter turns are valid, so 45 counts as 0. The sum below brings negative angles
        // into range: -90 becomes 270, and 450 becomes 90.
        if (rotate % 90 != 0)
            rotate = 0;
        page.rotate = static_cast<std::int32_t>(((rotate % 360) + 360) % 360);
    }
    // Moved last, because the lookups above read from this dictionary; the inherited values are
    // copies and are not affected.
    page.dict = std::move(*dict);
    out.push_back(std::move(page));
}

} // namespace velm::ink::pdf
