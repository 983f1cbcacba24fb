/*
 * Turns the node tree of a paper note into typed records and back. Reading runs from paper to
 * pages to objects, and the node's type picks the reader. A reader gives nothing when a required
 * attribute is missing or mistyped, and the level above then drops that record and keeps its
 * siblings. Writing walks the same levels and leaves out defaults that the readers fill in again,
 * so a default changed on one side must change on the other. The functions keep no state between
 * calls; threads appear just in the reading of pages, where they share one result vector.
 */
#include "paper/model/paper.h"

#include "document/json.h"
#include "document/pageruns.h"

#include <QJsonArray>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace velm::paper {

namespace {

// Each attribute is read as one kind; a value of another JSON type counts as absent.
struct Attrs {
    QJsonObject object;

    // A node without attributes becomes an empty object, so the lookups find nothing and the
    // required checks fail without a separate test.
    explicit Attrs(const velm::doc::Node &node) : object(node.attrs.value_or(QJsonObject())) {}
    explicit Attrs(QJsonObject attrs) : object(std::move(attrs)) {}

    // A missing key gives an Undefined value, which is no string, number, array or true, so one
    // type test covers both missing and mistyped.
    QJsonValue value(const char *key) const { return object.value(QLatin1String(key)); }

    // An empty string counts as present: an id of "" passes the required checks of the readers.
    std::optional<QString> text(const char *key) const
    {
        const QJsonValue v = value(key);
        return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    }
    std::optional<double> number(const char *key) const
    {
        const QJsonValue v = value(key);
        return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
    }
    std::optional<qint64> whole(const char *key) const { return velm::json::toInt64(value(key)); }
    // Takes the JSON literal true alone; 1 and "true" read as false.
    bool flag(const char *key) const { return value(key) == QJsonValue(true); }
    // All or nothing: [1, 2, "x"] gives nothing, while [] gives an empty vector that counts as
    // present. The length is not checked, so a stroke's box need not hold four numbers after
    // reading.
    std::optional<std::vector<double>> numbers(const char *key) const
    {
        const QJsonValue v = value(key);
        if (!v.isArray())
            return std::nullopt;
        std::vector<double> out;
        for (const QJsonValue &element : v.toArray()) {
            if (!element.isDouble())
                return std::nullopt;
            out.push_back(element.toDouble());
        }
        return out;
    }
    std::optional<Affine> transform(const char *key) const { return readAffine(value(key)); }
};

velm::doc::Node makeNode(const char *type, QJsonObject attrs)
{
    velm::doc::Node node;
    node.type = QString::fromLatin1(type);
    node.attrs = std::move(attrs);
    return node;
}

// Presence alone decides: a set but empty string, or a 0, is written. It is a template so that
// std::optional and HeldApart members both fit.
template <typename Optional>
void insertIf(QJsonObject &out, const char *key, const Optional &value)
{
    if (value)
        out.insert(QLatin1String(key), *value);
}

template <typename Optional>
void insertTransform(QJsonObject &out, const Optional &m)
{
    if (m)
        out.insert(QLatin1String("m"), writeAffine(*m));
}

// Leaves the key out for an absent value and for one equal to the fallback, so a template of
// "blank" and no template share one node form and both read back as absent.
void insertUnless(QJsonObject &out, const char *key, const std::optional<QString> &value, const char *fallback)
{
    if (value && *value != QLatin1String(fallback))
        out.insert(QLatin1String(key), *value);
}

QJsonArray numberArray(const std::vector<double> &values)
{
    QJsonArray out;
    for (double v : values)
        out.append(v);
    return out;
}

} // namespace

// The decoder takes the count and the channel layout from the record, so pts, n and ch belong
// together and must be changed together.
std::optional<Points> InkStroke::points() const
{
    if (!inkResource.isEmpty())
        return std::nullopt;
    const auto bytes = velm::ink::decodeBase64(pts.bytes());
    if (!bytes)
        return std::nullopt;
    return velm::ink::decodePoints(*bytes, n, ch);
}

// The order of the && chain matters: bytes must be filled before the points are decoded from it.
// For a chunk stroke neither buffer is touched, so points still holds the previous stroke and the
// caller must look at the result first.
bool InkStroke::pointsInto(Points &points, QByteArray &bytes) const
{
    return inkResource.isEmpty() && velm::ink::decodeBase64Into(pts.bytes(), bytes) &&
           velm::ink::decodePointsInto(bytes, n, ch, points);
}

QString PaperObject::id() const
{
    // The lambda is compiled once for each kind of object. A stroke's id is optional and the
    // others are plain strings, so the branch has to be settled at compile time. The cast hands
    // std::visit the variant base itself.
    return std::visit(
        [](const auto &object) -> QString {
            if constexpr (std::is_same_v<std::decay_t<decltype(object)>, InkStroke>)
                return object.id.value_or(QString());
            else
                return object.id;
        },
        static_cast<const variant &>(*this));
}

std::optional<QString> PaperObject::group() const
{
    // A stroke's group is a HeldApart, which converts itself to the std::optional that the other
    // kinds already store.
    return std::visit([](const auto &object) -> std::optional<QString> { return object.group; },
                      static_cast<const variant &>(*this));
}

// The full page comparison builds on this one, so an attribute added to PaperPage must be added
// here, or two pages differing in it count as equal.
bool samePageAttributes(const PaperPage &a, const PaperPage &b)
{
    return a.id == b.id && a.size.width() == b.size.width() && a.size.height() == b.size.height() &&
           a.templateName == b.templateName && a.spacing == b.spacing && a.tint == b.tint &&
           a.margin == b.margin && a.bookmark == b.bookmark && a.label == b.label;
}

bool operator==(const PaperPage &a, const PaperPage &b)
{
    // The few attributes are compared first, which spares the walk over the objects when they
    // already differ.
    return samePageAttributes(a, b) && a.objects == b.objects;
}

// Pages that cannot be read are left out, so an index into the result's pages need not match the
// index of the node's child.
std::optional<Paper> readPaper(const velm::doc::Node &node)
{
    const Attrs a(node);
    const auto id = a.text("id");
    if (node.type != QLatin1String("paper") || !id)
        return std::nullopt;
    Paper paper;
    paper.id = *id;
    paper.size = a.text("size");
    paper.templateName = a.text("template");
    paper.spacing = a.number("spacing");
    paper.tint = a.text("tint");
    paper.pages.reserve(node.content.size());
    // The returned vector lives until the loop ends, so its pages can be moved out instead of
    // copied with all their objects.
    for (std::optional<PaperPage> &page : readPages(node.content, 0))
        if (page)
            paper.pages.push_back(std::move(*page));
    return paper;
}

// The result has one place for each node, empty where the page is unreadable, so positions still
// match the input.
std::vector<std::optional<PaperPage>> readPages(const std::vector<velm::doc::Node> &pages, int readers)
{
    const qsizetype count = qsizetype(pages.size());
    if (readers <= 0)
        readers = velm::doc::automaticPageReaders(count);
    // No more readers than pages: 8 asked for with 3 pages gives 3.
    readers = int(std::min<qsizetype>(readers, count));
    // Given its full size before a run starts, so that no write moves the vector; runs over
    // separate ranges can then fill it without a lock.
    std::vector<std::optional<PaperPage>> read(pages.size());
    // Each page is read on its own: a run of them per thread, each into its own place.
    std::exception_ptr failed;
    std::mutex failure;
    // An exception leaving a thread's function would end the program, so a run catches its own. It
    // stops at that page while other runs go on, and the first exception to take the lock is the
    // one kept.
    const auto readRun = [&](qsizetype from, qsizetype to) {
        try {
            for (qsizetype i = from; i < to; ++i)
                read[size_t(i)] = readPage(pages[size_t(i)]);
        } catch (...) {
            const std::lock_guard<std::mutex> lock(failure);
            if (!failed)
                failed = std::current_exception();
        }
    };
    velm::doc::readInRuns(count, readers, readRun);
    // Read without the lock, which relies on the runs having ended by now. Rethrowing here brings
    // the failure to the calling thread, and the pages read so far are discarded.
    if (failed)
        std::rethrow_exception(failed);
    return read;
}

// Needs an id and both sizes. An object that cannot be read is skipped, and the others keep their
// drawing order.
std::optional<PaperPage> readPage(const velm::doc::Node &node)
{
    const Attrs a(node);
    const auto id = a.text("id");
    const auto w = a.number("w");
    const auto h = a.number("h");
    if (node.type != QLatin1String("paperPage") || !id || !w || !h)
        return std::nullopt;
    PaperPage page;
    page.id = *id;
    page.size = QSizeF(*w, *h);
    page.templateName = a.text("template");
    page.spacing = a.number("spacing");
    page.tint = a.text("tint");
    page.label = a.text("label");
    page.margin = a.flag("margin");
    page.bookmark = a.flag("bookmark");
    page.objects.reserve(node.content.size());
    // The strokes of one chunk stand together and name it alike: they are given one text, so that
    // the checks of a page's chunks, made at every tile drawn, find them equal without reading
    // them through, and thousands of copies of one id are not kept.
    QString lastChunk;
    for (const velm::doc::Node &child : node.content) {
        if (auto object = readObject(child)) {
            // Points at the record's own chunk name so that it can be replaced in place; stays
            // null for text boxes, images and shapes without source ink.
            QString *chunk = nullptr;
            if (auto *stroke = std::get_if<InkStroke>(&*object))
                chunk = &stroke->inkResource;
            else if (auto *shape = std::get_if<PaperShape>(&*object); shape && shape->sourceInk)
                chunk = &shape->sourceInk->inkResource;
            // Inline strokes have no chunk name and leave lastChunk as it is, so one standing
            // between two strokes of a chunk does not break the sharing.
            if (chunk && !chunk->isEmpty()) {
                // Assigning an equal text is not idle: QString shares its data, so the stroke
                // takes over lastChunk's buffer and lets go of its own. Just the latest name is
                // remembered: in the order c1, c2, c1 the last stroke keeps a buffer of its own.
                if (*chunk == lastChunk)
                    *chunk = lastChunk;
                else
                    lastChunk = *chunk;
            }
            page.objects.push_back(std::move(*object));
        }
    }
    return page;
}

// An unknown type gives nothing, which readPage treats like an unreadable object.
std::optional<PaperObject> readObject(const velm::doc::Node &node)
{
    // The type is checked here because readStroke sees bare attributes: it also reads a shape's
    // source ink, which is no node.
    if (node.type == QLatin1String("inkStroke")) {
        if (auto stroke = readStroke(node.attrs.value_or(QJsonObject())))
            return PaperObject(std::move(*stroke));
    } else if (node.type == QLatin1String("paperShape")) {
        if (auto shape = readShape(node))
            return PaperObject(std::move(*shape));
    } else if (node.type == QLatin1String("paperText")) {
        if (auto box = readTextBox(node))
            return PaperObject(std::move(*box));
    } else if (node.type == QLatin1String("paperImage")) {
        if (auto image = readImage(node))
            return PaperObject(std::move(*image));
    }
    return std::nullopt;
}

// The id is not among the required attributes, since a shape's source ink goes without one.
std::optional<InkStroke> readStroke(const QJsonObject &attrs)
{
    const Attrs a(attrs);
    const auto brush = a.text("brush");
    const auto color = a.text("color");
    const auto width = a.number("width");
    const auto box = a.numbers("box");
    const auto n = a.whole("n");
    if (!brush || !color || !width || !box || !n)
        return std::nullopt;
    InkStroke stroke;
    // Inline points win: when pts is a string, ink is not looked at.
    if (const auto pts = a.text("pts")) {
        stroke.pts = *pts;
    } else {
        const QJsonValue ink = a.value("ink");
        const QJsonArray reference = ink.toArray();
        // Reading ahead of the checks is harmless: a value that is no array turns into an empty
        // one, and an index past the end gives Undefined. ["c7", 12] becomes chunk "c7", entry 12;
        // ["c7"] makes the whole stroke unreadable.
        const auto entry = velm::json::toInt64(reference.at(1));
        if (!ink.isArray() || reference.size() != 2 || !reference.at(0).isString() || !entry)
            return std::nullopt;
        stroke.inkResource = reference.at(0).toString();
        stroke.inkEntry = *entry;
    }
    stroke.id = a.text("id");
    stroke.brush = *brush;
    stroke.color = *color;
    stroke.width = *width;
    stroke.box = *box;
    stroke.n = *n;
    // The first fallback covers a missing attribute, the second a layout that channelLayout does
    // not return; both end at "t".
    stroke.ch = velm::ink::channelLayout(a.text("ch").value_or(QStringLiteral("t"))).value_or(QStringLiteral("t"));
    stroke.opacity = a.number("opacity");
    stroke.m = a.transform("m");
    stroke.group = a.text("group");
    // Unlike a bad ink reference, a malformed src costs just itself and the stroke is kept. ["s1",
    // 2, 5.5] reads as the stretch from 2 to 5.5 of stroke s1.
    const QJsonArray src = a.value("src").toArray();
    if (a.value("src").isArray() && src.size() == 3 && src.at(0).isString() && src.at(1).isDouble() &&
        src.at(2).isDouble())
        stroke.src = StrokeSource{src.at(0).toString(), src.at(1).toDouble(), src.at(2).toDouble()};
    return stroke;
}

std::optional<PaperShape> readShape(const velm::doc::Node &node)
{
    const Attrs a(node);
    const auto id = a.text("id");
    const auto shapeName = a.text("shape");
    const auto color = a.text("color");
    const auto width = a.number("width");
    const QJsonValue pts = a.value("pts");
    if (node.type != QLatin1String("paperShape") || !id || !shapeName || !color || !width || !pts.isArray())
        return std::nullopt;
    PaperShape shape;
    shape.id = *id;
    shape.shape = *shapeName;
    shape.color = *color;
    shape.width = *width;
    // Lenient point by point, keeping the number of points: [[1, 2], [3, "x"], 7] becomes {1, 2},
    // {3} and {}. Code that uses the points must check that both coordinates are there.
    for (const QJsonValue &element : pts.toArray()) {
        std::vector<double> point;
        for (const QJsonValue &member : element.toArray()) {
            if (member.isDouble())
                point.push_back(member.toDouble());
        }
        shape.points.push_back(std::move(point));
    }
    shape.opacity = a.number("opacity");
    shape.fill = a.text("fill");
    shape.heads = a.text("heads");
    shape.group = a.text("group");
    const QJsonValue source = a.value("sourceInk");
    // Source ink that cannot be read leaves the shape without it; the shape itself stays.
    if (source.isObject())
        shape.sourceInk = readStroke(source.toObject());
    return shape;
}

// The height may be absent, unlike x, y and w. The content nodes are taken over as they are,
// unchecked.
std::optional<PaperTextBox> readTextBox(const velm::doc::Node &node)
{
    const Attrs a(node);
    const auto id = a.text("id");
    const auto x = a.number("x");
    const auto y = a.number("y");
    const auto w = a.number("w");
    if (node.type != QLatin1String("paperText") || !id || !x || !y || !w)
        return std::nullopt;
    PaperTextBox box;
    box.id = *id;
    box.x = *x;
    box.y = *y;
    box.w = *w;
    box.h = a.number("h");
    box.m = a.transform("m");
    box.sticky = a.text("sticky");
    box.group = a.text("group");
    box.content = node.content;
    return box;
}

// Position and both sizes are required here. The record holds the id of the image resource, not
// its data.
std::optional<PaperImage> readImage(const velm::doc::Node &node)
{
    const Attrs a(node);
    const auto id = a.text("id");
    const auto resourceId = a.text("resourceId");
    const auto x = a.number("x");
    const auto y = a.number("y");
    const auto w = a.number("w");
    const auto h = a.number("h");
    if (node.type != QLatin1String("paperImage") || !id || !resourceId || !x || !y || !w || !h)
        return std::nullopt;
    PaperImage image;
    image.id = *id;
    image.resourceId = *resourceId;
    image.x = *x;
    image.y = *y;
    image.w = *w;
    image.h = *h;
    image.m = a.transform("m");
    image.alt = a.text("alt");
    image.group = a.text("group");
    return image;
}

velm::doc::Node writePaper(const Paper &paper)
{
    QJsonObject a{{QStringLiteral("id"), paper.id}};
    insertIf(a, "size", paper.size);
    insertIf(a, "spacing", paper.spacing);
    insertUnless(a, "template", paper.templateName, "blank");
    insertUnless(a, "tint", paper.tint, "white");
    velm::doc::Node node = makeNode("paper", std::move(a));
    node.content.reserve(paper.pages.size());
    for (const PaperPage &page : paper.pages)
        node.content.push_back(writePage(page));
    return node;
}

// margin and bookmark are written just when true, as reading takes a missing flag for false.
velm::doc::Node writePage(const PaperPage &page)
{
    QJsonObject a{{QStringLiteral("id"), page.id},
                  {QStringLiteral("w"), page.size.width()},
                  {QStringLiteral("h"), page.size.height()}};
    insertIf(a, "spacing", page.spacing);
    insertIf(a, "label", page.label);
    insertUnless(a, "template", page.templateName, "blank");
    insertUnless(a, "tint", page.tint, "white");
    if (page.margin)
        a.insert(QStringLiteral("margin"), true);
    if (page.bookmark)
        a.insert(QStringLiteral("bookmark"), true);
    velm::doc::Node node = makeNode("paperPage", std::move(a));
    node.content.reserve(page.objects.size());
    for (const PaperObject &object : page.objects)
        node.content.push_back(writeObject(object));
    return node;
}

velm::doc::Node writeObject(const PaperObject &object)
{
    // The numbers follow the order of the kinds in PaperObject's variant. Reordering them, or
    // adding one, must be matched here: a fifth kind would land in the default branch, where
    // std::get throws.
    switch (object.index()) {
    case 0:
        return makeNode("inkStroke", writeStrokeAttrs(std::get<InkStroke>(object)));
    case 1:
        return writeShape(std::get<PaperShape>(object));
    case 2:
        return writeTextBox(std::get<PaperTextBox>(object));
    default:
        return writeImage(std::get<PaperImage>(object));
    }
}

// n and the chunk entry go out as doubles, the number type of JSON, which hold whole numbers
// exactly up to 2^53.
QJsonObject writeStrokeAttrs(const InkStroke &stroke)
{
    QJsonObject a{{QStringLiteral("brush"), stroke.brush},
                  {QStringLiteral("color"), stroke.color},
                  {QStringLiteral("width"), stroke.width},
                  {QStringLiteral("box"), numberArray(stroke.box)},
                  {QStringLiteral("n"), double(stroke.n)}};
    insertIf(a, "id", stroke.id);
    insertIf(a, "opacity", stroke.opacity);
    insertTransform(a, stroke.m);
    if (stroke.src)
        a.insert(QStringLiteral("src"), QJsonArray{stroke.src->strokeId, stroke.src->from, stroke.src->to});
    insertIf(a, "group", stroke.group);
    // "t" is what readStroke assumes when the key is missing.
    if (stroke.ch != QLatin1String("t"))
        a.insert(QStringLiteral("ch"), stroke.ch);
    // inkResource alone chooses between the two forms, and readStroke needs one of them. A stroke
    // moved from a chunk to inline points must therefore have inkResource cleared, or its pts are
    // not written. An inline stroke writes pts even when empty.
    if (stroke.inkResource.isEmpty())
        a.insert(QStringLiteral("pts"), stroke.pts.text());
    else
        a.insert(QStringLiteral("ink"), QJsonArray{stroke.inkResource, double(stroke.inkEntry)});
    return a;
}

velm::doc::Node writeShape(const PaperShape &shape)
{
    QJsonArray points;
    // Each point is appended as a nested array, giving [[x, y], ...] as readShape expects.
    for (const std::vector<double> &point : shape.points)
        points.append(numberArray(point));
    QJsonObject a{{QStringLiteral("id"), shape.id},
                  {QStringLiteral("shape"), shape.shape},
                  {QStringLiteral("pts"), points},
                  {QStringLiteral("color"), shape.color},
                  {QStringLiteral("width"), shape.width}};
    insertIf(a, "opacity", shape.opacity);
    insertIf(a, "fill", shape.fill);
    insertIf(a, "heads", shape.heads);
    insertIf(a, "group", shape.group);
    if (shape.sourceInk) {
        // A copy, so that dropping the id leaves the caller's shape unchanged.
        InkStroke source = *shape.sourceInk;
        source.id.reset();
        a.insert(QStringLiteral("sourceInk"), writeStrokeAttrs(source));
    }
    return makeNode("paperShape", std::move(a));
}

velm::doc::Node writeTextBox(const PaperTextBox &box)
{
    QJsonObject a{{QStringLiteral("id"), box.id},
                  {QStringLiteral("x"), box.x},
                  {QStringLiteral("y"), box.y},
                  {QStringLiteral("w"), box.w}};
    insertIf(a, "h", box.h);
    insertTransform(a, box.m);
    insertIf(a, "sticky", box.sticky);
    insertIf(a, "group", box.group);
    velm::doc::Node node = makeNode("paperText", std::move(a));
    node.content = box.content;
    return node;
}

velm::doc::Node writeImage(const PaperImage &image)
{
    QJsonObject a{{QStringLiteral("id"), image.id},       {QStringLiteral("resourceId"), image.resourceId},
                  {QStringLiteral("x"), image.x},         {QStringLiteral("y"), image.y},
                  {QStringLiteral("w"), image.w},         {QStringLiteral("h"), image.h}};
    insertTransform(a, image.m);
    // An empty alt text is still written, so it stays distinct from an absent one.
    insertIf(a, "alt", image.alt);
    insertIf(a, "group", image.group);
    return makeNode("paperImage", std::move(a));
}

} // namespace velm::paper
