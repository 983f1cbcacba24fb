#include "signatures/ink/pdfsign.h"

#include "signatures/ink/deflate.h"
#include "signatures/ink/png.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace velm::ink {

namespace {

[[noreturn]] void fail(PdfSignError::Kind kind) { throw PdfSignError{kind}; }

bool placementValid(const Placement &p)
{
    for (const double v : {p.x, p.y, p.width, p.height}) {
        if (!std::isfinite(v) || std::fabs(v) > 1e9)
            return false;
    }
    return p.width > 0 && p.height > 0;
}

// The header alone bounds the picture before anything is inflated.
bool headerWithinBounds(const QByteArray &bytes)
{
    const auto size = png::imageSize(bytes);
    if (!size)
        return false;
    const auto [width, height] = *size;
    return width >= 1 && width <= maxSignaturePixels && height >= 1 && height <= maxSignaturePixels
           && width * height <= maxSignaturePixels;
}

} // namespace

namespace pdf {

namespace {

// The reader reports every damage as Unreadable; its lexer's own error counts the same.
template <typename Work>
auto readingFile(Work work)
{
    try {
        return work();
    } catch (const SyntaxError &) {
        throw Unreadable{};
    }
}

ByteSlice textBytes(const std::string &text) { return shareBytes(Bytes(text.begin(), text.end())); }

} // namespace

OpenedPdf openForUpdate(const QByteArray &bytes)
{
    OpenedPdf opened;
    try {
        opened.file = std::make_unique<PdfFile>(bytes, false);
    } catch (const Unreadable &) {
        fail(PdfSignError::Kind::unreadable);
    } catch (const SyntaxError &) {
        fail(PdfSignError::Kind::unreadable);
    }
    if (opened.file->encrypted())
        fail(PdfSignError::Kind::encrypted);
    try {
        opened.pages = readingFile([&] { return opened.file->pages(); });
        return opened;
    } catch (const Unreadable &) {
        if (opened.file->rebuilt)
            fail(PdfSignError::Kind::unreadable);
    }
    try {
        opened.file = std::make_unique<PdfFile>(bytes, true);
        if (opened.file->encrypted())
            fail(PdfSignError::Kind::encrypted);
        opened.pages = readingFile([&] { return opened.file->pages(); });
    } catch (const Unreadable &) {
        fail(PdfSignError::Kind::unreadable);
    } catch (const SyntaxError &) {
        fail(PdfSignError::Kind::unreadable);
    }
    return opened;
}

std::vector<PageSize> pageSizes(const QByteArray &bytes)
{
    const OpenedPdf opened = openForUpdate(bytes);
    std::vector<PageSize> sizes;
    sizes.reserve(opened.pages.size());
    for (const PdfFile::Page &page : opened.pages) {
        PageSize size;
        size.rotate = page.rotate;
        size.box = page.box;
        const bool turned = page.rotate == 90 || page.rotate == 270;
        size.width = turned ? page.box[3] : page.box[2];
        size.height = turned ? page.box[2] : page.box[3];
        sizes.push_back(size);
    }
    return sizes;
}

Dict imageDictionary(const RgbaImage &image, const std::string &colorSpace)
{
    Dict dict;
    dict.set("Type", Value::fromName("XObject"));
    dict.set("Subtype", Value::fromName("Image"));
    dict.set("Width", Value::fromInteger(image.width));
    dict.set("Height", Value::fromInteger(image.height));
    dict.set("ColorSpace", Value::fromName(colorSpace));
    dict.set("BitsPerComponent", Value::fromInteger(8));
    dict.set("Filter", Value::fromName("FlateDecode"));
    return dict;
}

std::int64_t writeImage(IncrementalWriter &writer, const RgbaImage &image)
{
    const std::size_t count = std::size_t(image.width) * std::size_t(image.height);
    Bytes rgb(count * 3);
    Bytes alpha(count);
    bool translucent = false;
    const std::uint8_t *p = image.pixels.data();
    for (std::size_t i = 0; i < count; ++i, p += 4) {
        rgb[i * 3] = p[0];
        rgb[i * 3 + 1] = p[1];
        rgb[i * 3 + 2] = p[2];
        alpha[i] = p[3];
        translucent = translucent || p[3] < 255;
    }
    // A picture that can't be compressed fails the signing rather than leaving an unreadable copy.
    auto compressed = [](const Bytes &raw) {
        Bytes out = zlib::deflate(raw.data(), std::uint32_t(raw.size()));
        if (out.empty())
            fail(PdfSignError::Kind::badImage);
        return shareBytes(std::move(out));
    };
    std::optional<std::int64_t> mask;
    if (translucent)
        mask = writer.add(Value::fromStream(imageDictionary(image, "DeviceGray"), compressed(alpha)));
    alpha = {};
    Dict dict = imageDictionary(image, "DeviceRGB");
    if (mask)
        dict.set("SMask", Value::fromReference(*mask, 0));
    return writer.add(Value::fromStream(std::move(dict), compressed(rgb)));
}

namespace {

// Content split into the tokens viewers read it by. Literal and hex strings come whole; a comment
// counts as white space. `cut` stands for content that ends inside a token.
class ContentTokens {
public:
    enum class Kind { end, cut, word, name, string, arrayOpen, arrayClose, dictOpen, dictClose, other };
    struct Token {
        Kind kind = Kind::end;
        std::string_view text;
    };

    ContentTokens(const std::uint8_t *data, std::size_t size) : p(data), n(size) {}

    Token next()
    {
        while (i < n) {
            const std::uint8_t c = p[i];
            if (isWhiteSpace(c)) {
                ++i;
            } else if (c == '%') {
                while (i < n && p[i] != '\r' && p[i] != '\n')
                    ++i;
                // A comment running to the end would swallow what comes after it.
                if (i == n)
                    return {Kind::cut, {}};
            } else {
                break;
            }
        }
        if (i == n)
            return {Kind::end, {}};
        const std::size_t start = i;
        const std::uint8_t c = p[i];
        if (c == '(') {
            int depth = 1;
            ++i;
            while (i < n && depth > 0) {
                if (p[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (p[i] == '(')
                    ++depth;
                else if (p[i] == ')')
                    --depth;
                ++i;
            }
            if (depth > 0 || i > n)
                return {Kind::cut, {}};
            return {Kind::string, view(start)};
        }
        if (c == '<' && i + 1 < n && p[i + 1] == '<') {
            i += 2;
            return {Kind::dictOpen, view(start)};
        }
        if (c == '<') {
            while (i < n && p[i] != '>')
                ++i;
            if (i == n)
                return {Kind::cut, {}};
            ++i;
            return {Kind::string, view(start)};
        }
        if (c == '>' && i + 1 < n && p[i + 1] == '>') {
            i += 2;
            return {Kind::dictClose, view(start)};
        }
        if (c == '[' || c == ']') {
            ++i;
            return {c == '[' ? Kind::arrayOpen : Kind::arrayClose, view(start)};
        }
        if (c == '/' || !isDelimiter(c)) {
            ++i;
            while (i < n && !isWhiteSpace(p[i]) && !isDelimiter(p[i]))
                ++i;
            return {c == '/' ? Kind::name : Kind::word, view(start)};
        }
        ++i; // a stray closer or brace, passed over by viewers
        return {Kind::other, view(start)};
    }

    // Passes over an inline image's data, `i` standing just after its "ID"; false when the
    // content ends before the image does.
    bool skipImageData(std::optional<std::int64_t> length)
    {
        // One white-space byte ends the "ID" operator; the data follows it.
        std::size_t start = i;
        if (start < n && isWhiteSpace(p[start]))
            ++start;
        std::size_t searchFrom = start;
        if (length) {
            // Viewers read that many bytes whatever they hold, the content after them included.
            if (*length < 0 || std::uint64_t(*length) > n - start)
                return false;
            std::size_t after = start + std::size_t(*length);
            searchFrom = after;
            while (after < n && isWhiteSpace(p[after]))
                ++after;
            if (endMarkAt(after)) {
                i = after + 2;
                return true;
            }
        }
        // The rule viewers fall back on: the first "EI" standing alone after white space that
        // is followed by text rather than more binary data.
        for (std::size_t end = searchFrom; end + 1 < n; ++end) {
            if (p[end] == 'E' && end > 0 && isWhiteSpace(p[end - 1]) && endMarkAt(end) &&
                textFollows(end + 2)) {
                i = end + 2;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view view(std::size_t start) const
    {
        return {reinterpret_cast<const char *>(p + start), std::min(i, n) - start};
    }

    bool endMarkAt(std::size_t at) const
    {
        return at + 1 < n && p[at] == 'E' && p[at + 1] == 'I' &&
               (at + 2 == n || isWhiteSpace(p[at + 2]) || isDelimiter(p[at + 2]));
    }

    bool textFollows(std::size_t at) const
    {
        for (std::size_t k = at; k < n && k < at + 10; ++k) {
            if ((p[k] < 0x20 && !isWhiteSpace(p[k])) || p[k] > 0x7E)
                return false;
        }
        return true;
    }

    const std::uint8_t *p;
    std::size_t n;
    std::size_t i = 0;
};

std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    if (text.empty() || text.size() > 12)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The bytes of an inline image's data when its dictionary tells them: its own length, or the size
// of unfiltered samples in a colour space of known components.
std::optional<std::int64_t> inlineImageLength(const std::map<std::string, std::string, std::less<>> &entries)
{
    const auto entry = [&entries](std::string_view shortKey, std::string_view longKey) -> std::string {
        if (const auto it = entries.find(shortKey); it != entries.end())
            return it->second;
        if (const auto it = entries.find(longKey); it != entries.end())
            return it->second;
        return {};
    };
    if (const auto length = wholeNumber(entry("L", "Length")))
        return length;
    const std::string filter = entry("F", "Filter");
    if (!filter.empty() && filter != "[]")
        return std::nullopt;
    const auto width = wholeNumber(entry("W", "Width"));
    const auto height = wholeNumber(entry("H", "Height"));
    if (!width || !height || *width > 1000000 || *height > 1000000)
        return std::nullopt;
    std::int64_t components = 0;
    std::int64_t bits = 0;
    if (entry("IM", "ImageMask") == "true") {
        components = 1;
        bits = 1;
    } else {
        static const std::map<std::string, std::int64_t, std::less<>> known{
            {"/G", 1},   {"/DeviceGray", 1}, {"/CalGray", 1}, {"/RGB", 3},   {"/DeviceRGB", 3}, {"/CalRGB", 3},
            {"/CMYK", 4}, {"/DeviceCMYK", 4}, {"/I", 1},       {"/Indexed", 1}};
        const auto space = known.find(entry("CS", "ColorSpace"));
        const auto depth = wholeNumber(entry("BPC", "BitsPerComponent"));
        if (space == known.end() || !depth || (*depth != 1 && *depth != 2 && *depth != 4 && *depth != 8 && *depth != 16))
            return std::nullopt;
        components = space->second;
        bits = *depth;
    }
    return *height * ((*width * components * bits + 7) / 8);
}

// After "BI": the dictionary up to "ID", then the data up to its "EI". False when the content
// ends inside either.
bool skipInlineImage(ContentTokens &tokens)
{
    using Kind = ContentTokens::Kind;
    std::map<std::string, std::string, std::less<>> entries;
    std::string key;
    while (true) {
        const ContentTokens::Token token = tokens.next();
        if (token.kind == Kind::end || token.kind == Kind::cut)
            return false;
        if (token.kind == Kind::word && token.text == "ID")
            return tokens.skipImageData(inlineImageLength(entries));
        std::string value(token.text);
        if (token.kind == Kind::arrayOpen || token.kind == Kind::dictOpen) {
            // A colour space given as an array is known by its family; a filter list by whether
            // it is empty.
            const Kind closer = token.kind == Kind::arrayOpen ? Kind::arrayClose : Kind::dictClose;
            int depth = 1;
            std::string first;
            while (depth > 0) {
                const ContentTokens::Token inner = tokens.next();
                if (inner.kind == Kind::end || inner.kind == Kind::cut)
                    return false;
                if (inner.kind == token.kind)
                    ++depth;
                else if (inner.kind == closer)
                    --depth;
                else if (first.empty() && depth == 1)
                    first = std::string(inner.text);
            }
            value = token.kind == Kind::arrayOpen ? (first.empty() ? "[]" : first) : "<<>>";
        }
        if (key.empty() && token.kind == Kind::name) {
            key = value.substr(1);
        } else {
            if (!key.empty())
                entries[key] = value;
            key.clear();
        }
    }
}

} // namespace

ContentReading readContent(const std::vector<Bytes> &streams)
{
    Bytes content;
    for (const Bytes &stream : streams) {
        content.insert(content.end(), stream.begin(), stream.end());
        content.push_back(' ');
    }
    if (!content.empty())
        content.pop_back();
    using Kind = ContentTokens::Kind;
    ContentTokens tokens(content.data(), content.size());
    ContentReading reading;
    std::int64_t arrays = 0;
    std::int64_t dictionaries = 0;
    while (true) {
        const ContentTokens::Token token = tokens.next();
        switch (token.kind) {
        case Kind::end:
            reading.whole = arrays == 0 && dictionaries == 0;
            return reading;
        case Kind::cut:
            reading.whole = false;
            return reading;
        case Kind::arrayOpen:
            ++arrays;
            break;
        case Kind::dictOpen:
            ++dictionaries;
            break;
        // Viewers pass over a stray closer.
        case Kind::arrayClose:
            arrays = std::max<std::int64_t>(0, arrays - 1);
            break;
        case Kind::dictClose:
            dictionaries = std::max<std::int64_t>(0, dictionaries - 1);
            break;
        case Kind::word:
            // A word inside an array or dictionary is an operand, not an operator.
            if (arrays > 0 || dictionaries > 0)
                break;
            if (token.text == "q") {
                ++reading.depth;
            } else if (token.text == "Q") {
                --reading.depth;
                reading.lowest = std::min(reading.lowest, reading.depth);
            } else if (token.text == "BT") {
                reading.inText = true;
            } else if (token.text == "ET") {
                reading.inText = false;
            } else if (token.text == "BDC" || token.text == "BMC") {
                ++reading.marked;
            } else if (token.text == "EMC") {
                reading.marked = std::max<std::int64_t>(0, reading.marked - 1);
            } else if (token.text == "BI" && !skipInlineImage(tokens)) {
                reading.whole = false;
                return reading;
            }
            break;
        default:
            break;
        }
    }
}

namespace {

// The filters the reader decodes; content under any other can't be read whole.
bool decodableFilters(const Dict &dict)
{
    static const std::set<std::string> known{"FlateDecode",   "Fl",  "ASCIIHexDecode",  "AHx",
                                             "ASCII85Decode", "A85", "RunLengthDecode", "RL"};
    const Value *filter = dict.find("Filter");
    if (!filter || filter->kind == Value::Kind::null)
        return true;
    if (filter->kind == Value::Kind::name)
        return known.count(filter->text) > 0;
    if (filter->kind != Value::Kind::array)
        return false;
    for (const Value &item : filter->items)
        if (item.kind != Value::Kind::name || !known.count(item.text))
            return false;
    return true;
}

[[noreturn]] void stampWouldHide() { throw PdfSignError{PdfSignError::Kind::stampHidden}; }

// The decoded bytes of each content stream in `items`. A stream that can't be read ends the
// signing: a viewer may draw nothing after it. Unreadable from resolving a reference passes out
// unless `tolerant`, so that a damaged table is rebuilt first.
std::vector<Bytes> contentStreams(PdfFile &file, const std::vector<Value> &items, bool tolerant)
{
    std::vector<Bytes> streams;
    for (const Value &item : items) {
        Value stream;
        try {
            stream = file.resolve(&item);
        } catch (const Unreadable &) {
            if (!tolerant)
                throw;
            stampWouldHide();
        } catch (const SyntaxError &) {
            if (!tolerant)
                throw Unreadable{};
            stampWouldHide();
        }
        if (stream.kind != Value::Kind::stream)
            stampWouldHide();
        // No bytes at all, under any filter, are empty content to viewers.
        if (stream.streamData.length == 0)
            continue;
        if (!decodableFilters(stream.dictionary))
            stampWouldHide();
        try {
            streams.push_back(file.decodeStream(stream.dictionary, stream.streamData));
        } catch (const Unreadable &) {
            stampWouldHide();
        }
    }
    return streams;
}

std::string repeated(std::string_view text, std::int64_t count)
{
    std::string out;
    out.reserve(std::size_t(count) * text.size());
    for (std::int64_t k = 0; k < count; ++k)
        out += text;
    return out;
}

// What a signed page draws before its stamp must leave the starting graphics state behind it.
void checkPage(PdfFile &file, const PdfFile::Page &page)
{
    const Value *contents = page.dict.find("Contents");
    if (!contents || contents->kind != Value::Kind::array || contents->items.empty())
        stampWouldHide();
    const std::vector<Value> before(contents->items.begin(), contents->items.end() - 1);
    const ContentReading reading = readContent(contentStreams(file, before, true));
    if (!reading.whole || reading.lowest < 0 || reading.depth != 0 || reading.inText || reading.marked != 0)
        stampWouldHide();
}

} // namespace

void checkStampsShow(const QByteArray &signedPdf, const std::vector<Placement> &placements)
{
    std::set<std::int32_t> stamped;
    for (const Placement &placement : placements)
        stamped.insert(placement.page);
    if (stamped.empty())
        return;
    for (const bool rebuild : {false, true}) {
        try {
            PdfFile file(signedPdf, rebuild);
            std::vector<PdfFile::Page> pages = file.pages();
            for (const std::int32_t index : stamped) {
                if (index < 0 || std::size_t(index) >= pages.size())
                    stampWouldHide();
                checkPage(file, pages[std::size_t(index)]);
            }
            return;
        } catch (const Unreadable &) {
        } catch (const SyntaxError &) {
        }
    }
    // The copy doesn't read back: nothing shows that its stamps are there.
    stampWouldHide();
}

RgbaImage decodedImage(const QHash<QString, RgbaImage> &pictures, const QString &key)
{
    const auto it = pictures.constFind(key);
    return it == pictures.constEnd() ? RgbaImage() : *it;
}

void stampPages(QByteArray &result, PdfFile &file, const std::vector<PdfFile::Page> &pages,
                const std::vector<Placement> &placements, const QHash<QString, RgbaImage> &pictures, bool tolerant)
{
    readingFile([&] {
        // Compressed pictures take at most a little more than their colour and alpha bytes.
        std::size_t room = 65536;
        for (const RgbaImage &picture : pictures)
            room += picture.pixels.size() + picture.pixels.size() / 500 + 4096;
        IncrementalWriter writer(file, room);
        QHash<QString, std::int64_t> imageObjects;
        for (const Placement &placement : placements) {
            if (!imageObjects.contains(placement.image)) {
                const RgbaImage picture = decodedImage(pictures, placement.image);
                if (picture.isNull())
                    fail(PdfSignError::Kind::badImage);
                imageObjects.insert(placement.image, writeImage(writer, picture));
            }
        }
        // The page's own content runs between these two, so nothing it leaves in the graphics
        // state reaches the signatures.
        const std::int64_t opening = writer.add(Value::fromStream(Dict(), textBytes("q\n")));
        const std::int64_t closing = writer.add(Value::fromStream(Dict(), textBytes("Q\n")));

        std::map<std::int32_t, std::vector<const Placement *>> byPage;
        for (const Placement &placement : placements)
            byPage[placement.page].push_back(&placement);
        for (const auto &[index, onPage] : byPage) {
            const PdfFile::Page &page = pages.at(std::size_t(index));
            Dict copy = page.dict;
            // The page's own content streams.
            std::vector<Value> own;
            if (const Value *old = copy.find("Contents")) {
                if (old->kind == Value::Kind::reference) {
                    Value resolved;
                    try {
                        resolved = file.resolve(old);
                    } catch (const Unreadable &) {
                        if (!tolerant)
                            throw;
                        stampWouldHide();
                    } catch (const SyntaxError &) {
                        if (!tolerant)
                            throw Unreadable{};
                        stampWouldHide();
                    }
                    if (resolved.kind == Value::Kind::array)
                        own = resolved.items;
                    else
                        own.push_back(*old);
                } else if (old->kind == Value::Kind::array) {
                    own = old->items;
                } else if (old->kind != Value::Kind::null) {
                    stampWouldHide();
                }
            }
            // Whatever the content leaves behind, the stamp starts where the page did: as many
            // saves before it as its restores reach below its start, and after it what closes
            // its text, its marked content and its saves.
            const ContentReading reading = readContent(contentStreams(file, own, tolerant));
            if (!reading.whole)
                stampWouldHide();
            const std::int64_t saves = -reading.lowest;
            std::vector<Value> contents{Value::fromReference(opening, 0)};
            if (saves > 0)
                contents.push_back(
                    Value::fromReference(writer.add(Value::fromStream(Dict(), textBytes(repeated("q\n", saves)))), 0));
            contents.insert(contents.end(), own.begin(), own.end());
            const std::string closers = (reading.inText ? std::string("ET\n") : std::string()) +
                                        repeated("EMC\n", reading.marked) + repeated("Q\n", saves + reading.depth);
            if (!closers.empty())
                contents.push_back(Value::fromReference(writer.add(Value::fromStream(Dict(), textBytes(closers))), 0));
            contents.push_back(Value::fromReference(closing, 0));

            const Value resources = file.resolve(page.resources ? &*page.resources : nullptr);
            Dict resourcesCopy = resources.kind == Value::Kind::dictionary ? resources.dictionary : Dict();
            const Value xobjects = file.resolve(resourcesCopy.find("XObject"));
            Dict xobjectsCopy = xobjects.kind == Value::Kind::dictionary ? xobjects.dictionary : Dict();

            std::string stamp;
            const auto &box = page.box;
            for (const Placement *placement : onPage) {
                std::string name;
                for (std::int64_t n = 1;; ++n) {
                    name = "VelmSig" + decimal(n);
                    if (!xobjectsCopy.find(name))
                        break;
                }
                xobjectsCopy.set(name, Value::fromReference(imageObjects.value(placement->image), 0));
                const double x = placement->x, y = placement->y, w = placement->width, h = placement->height;
                const double x0 = box[0], y0 = box[1], W = box[2], H = box[3];
                double m[6];
                switch (page.rotate) {
                case 90:
                    m[0] = 0, m[1] = w, m[2] = -h, m[3] = 0, m[4] = x0 + W - y, m[5] = y0 + x;
                    break;
                case 180:
                    m[0] = -w, m[1] = 0, m[2] = 0, m[3] = -h, m[4] = x0 + W - x, m[5] = y0 + H - y;
                    break;
                case 270:
                    m[0] = 0, m[1] = -w, m[2] = h, m[3] = 0, m[4] = x0 + y, m[5] = y0 + H - x;
                    break;
                default:
                    m[0] = w, m[1] = 0, m[2] = 0, m[3] = h, m[4] = x0 + x, m[5] = y0 + y;
                    break;
                }
                stamp += "q ";
                for (int k = 0; k < 6; ++k)
                    stamp += formatReal(m[k]) + (k < 5 ? " " : "");
                stamp += " cm ";
                Bytes written;
                writeName(written, name);
                stamp.append(written.begin(), written.end());
                stamp += " Do Q\n";
            }
            contents.push_back(Value::fromReference(writer.add(Value::fromStream(Dict(), textBytes(stamp))), 0));

            resourcesCopy.set("XObject", Value::fromDict(std::move(xobjectsCopy)));
            copy.set("Resources", Value::fromDict(std::move(resourcesCopy)));
            copy.set("Contents", Value::fromArray(std::move(contents)));
            writer.writeObject(page.number, page.generation, Value::fromDict(std::move(copy)));
        }
        writer.finish(result);
        return 0;
    });
}

} // namespace pdf

QByteArray signPdf(const QByteArray &bytes, const std::vector<Placement> &placements,
                   const QHash<QString, QByteArray> &images)
{
    for (const Placement &placement : placements) {
        if (!placementValid(placement))
            fail(PdfSignError::Kind::badPlacement);
    }
    pdf::OpenedPdf opened = pdf::openForUpdate(bytes);
    for (const Placement &placement : placements) {
        if (placement.page < 0 || std::size_t(placement.page) >= opened.pages.size())
            fail(PdfSignError::Kind::noSuchPage);
        if (images.isEmpty() || !images.contains(placement.image))
            fail(PdfSignError::Kind::missingImage);
    }
    QHash<QString, RgbaImage> pictures;
    for (const Placement &placement : placements) {
        if (pictures.contains(placement.image))
            continue;
        const QByteArray &png = *images.constFind(placement.image);
        if (!headerWithinBounds(png))
            fail(PdfSignError::Kind::badImage);
        try {
            pictures.insert(placement.image, png::decode(png));
        } catch (const png::Error &) {
            fail(PdfSignError::Kind::badImage);
        }
    }

    QByteArray result;
    try {
        pdf::stampPages(result, *opened.file, opened.pages, placements, pictures, opened.file->rebuilt);
        pdf::checkStampsShow(result, placements);
        return result;
    } catch (const pdf::Unreadable &) {
        if (opened.file->rebuilt)
            fail(PdfSignError::Kind::unreadable);
    }
    // An unreadable content reference: rebuild the table from a scan and keep such references
    // as they are.
    try {
        auto file = std::make_unique<pdf::PdfFile>(bytes, true);
        const std::vector<pdf::PdfFile::Page> pages = file->pages();
        if (pages.size() != opened.pages.size())
            fail(PdfSignError::Kind::unreadable);
        if (file->encrypted())
            fail(PdfSignError::Kind::encrypted);
        pdf::stampPages(result, *file, pages, placements, pictures, true);
    } catch (const pdf::Unreadable &) {
        fail(PdfSignError::Kind::unreadable);
    } catch (const pdf::SyntaxError &) {
        fail(PdfSignError::Kind::unreadable);
    }
    pdf::checkStampsShow(result, placements);
    return result;
}

} // namespace velm::ink
