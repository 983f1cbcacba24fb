#include "signatures/ink/pdfsign.h"

#include "signatures/ink/deflate.h"
#include "signatures/ink/png.h"

#include <cmath>
#include <cstring>
#include <map>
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

bool contentEndsClosed(const std::vector<Bytes> &streams)
{
    Bytes content;
    for (const Bytes &stream : streams) {
        content.insert(content.end(), stream.begin(), stream.end());
        content.push_back(' ');
    }
    if (!content.empty())
        content.pop_back();
    const std::uint8_t *p = content.data();
    const std::size_t n = content.size();
    const auto regular = [](std::uint8_t c) { return !isWhiteSpace(c) && !isDelimiter(c); };
    std::int64_t arrays = 0;
    std::int64_t dictionaries = 0;
    bool inlineImage = false; // between BI and ID
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t c = p[i];
        if (isWhiteSpace(c)) {
            ++i;
        } else if (c == '%') {
            while (i < n && p[i] != '\r' && p[i] != '\n')
                ++i;
            // A comment running to the end would swallow what comes after it.
            if (i == n)
                return false;
        } else if (c == '(') {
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
            if (depth > 0)
                return false;
        } else if (c == '<' && i + 1 < n && p[i + 1] == '<') {
            ++dictionaries;
            i += 2;
        } else if (c == '<') {
            ++i;
            while (i < n && p[i] != '>')
                ++i;
            if (i == n)
                return false;
            ++i;
        } else if (c == '>' && i + 1 < n && p[i + 1] == '>') {
            // Viewers pass over a stray closer.
            if (dictionaries > 0)
                --dictionaries;
            i += 2;
        } else if (c == '[') {
            ++arrays;
            ++i;
        } else if (c == ']') {
            if (arrays > 0)
                --arrays;
            ++i;
        } else if (c == '/' || regular(c)) {
            const std::size_t start = i;
            ++i;
            while (i < n && regular(p[i]))
                ++i;
            const std::string_view word(reinterpret_cast<const char *>(p + start), i - start);
            if (word == "BI")
                inlineImage = true;
            if (word != "ID")
                continue;
            inlineImage = false;
            // An inline image's data runs to the first "EI" standing alone after white space.
            ++i;
            std::size_t end = i;
            bool found = false;
            for (; end + 1 < n; ++end) {
                if (p[end] == 'E' && p[end + 1] == 'I' && end > 0 && isWhiteSpace(p[end - 1]) &&
                    (end + 2 == n || isWhiteSpace(p[end + 2]) || isDelimiter(p[end + 2]))) {
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
            i = end + 2;
        } else {
            ++i;
        }
    }
    return arrays == 0 && dictionaries == 0 && !inlineImage;
}

namespace {

// The filters the reader decodes; a stream under any other is left to the viewers to judge.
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

void checkPage(PdfFile &file, const PdfFile::Page &page)
{
    const Value *contents = page.dict.find("Contents");
    if (!contents || contents->kind != Value::Kind::array || contents->items.size() < 3)
        throw PdfSignError{PdfSignError::Kind::stampHidden};
    // The opening bracket and the page's own streams: the closing bracket and the stamp that come
    // after them must start outside anything those left open.
    std::vector<Bytes> before;
    for (std::size_t k = 0; k + 2 < contents->items.size(); ++k) {
        Value stream;
        try {
            stream = file.resolve(&contents->items[k]);
        } catch (const Unreadable &) {
            continue; // a reference to nothing is passed over by viewers as well
        } catch (const SyntaxError &) {
            continue;
        }
        if (stream.kind != Value::Kind::stream)
            continue;
        if (!decodableFilters(stream.dictionary))
            return;
        // No bytes at all, under any filter, are empty content to viewers.
        if (stream.streamData.length == 0)
            continue;
        try {
            before.push_back(file.decodeStream(stream.dictionary, stream.streamData));
        } catch (const Unreadable &) {
            // Damaged compressed content: what viewers make of it is anyone's guess.
            throw PdfSignError{PdfSignError::Kind::stampHidden};
        }
    }
    if (!contentEndsClosed(before))
        throw PdfSignError{PdfSignError::Kind::stampHidden};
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
                    throw PdfSignError{PdfSignError::Kind::stampHidden};
                checkPage(file, pages[std::size_t(index)]);
            }
            return;
        } catch (const Unreadable &) {
        } catch (const SyntaxError &) {
        }
    }
    // The copy doesn't read back: nothing shows that its stamps are there.
    throw PdfSignError{PdfSignError::Kind::stampHidden};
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
            std::vector<Value> contents{Value::fromReference(opening, 0)};
            if (const Value *old = copy.find("Contents")) {
                if (old->kind == Value::Kind::reference) {
                    try {
                        const Value resolved = file.resolve(old);
                        if (resolved.kind == Value::Kind::array)
                            contents.insert(contents.end(), resolved.items.begin(), resolved.items.end());
                        else
                            contents.push_back(*old);
                    } catch (const Unreadable &) {
                        if (!tolerant)
                            throw;
                        contents.push_back(*old);
                    } catch (const SyntaxError &) {
                        if (!tolerant)
                            throw Unreadable{};
                        contents.push_back(*old);
                    }
                } else if (old->kind == Value::Kind::array) {
                    contents.insert(contents.end(), old->items.begin(), old->items.end());
                }
            }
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
