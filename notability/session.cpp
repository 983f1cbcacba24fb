/*
 * Decodes the bytes of a Session.plist into a Session. decodeSession unarchives them, finds the
 * root dictionary and reads paper, page width, ink, pictures and text from it, leaving the ink
 * object to decodeCurves and each distinct media object to decodeImage. Look-ups hand optional
 * nodes from one to the next, so a break anywhere in a chain of keys ends as an absent value.
 * Malformed details are dropped; a missing root or richText, ink arrays that contradict their
 * counts, and exceeded caps throw Failure.
 */
#include "notability/session.h"

#include "notability/package.h"

#include <QtEndian>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

namespace velm::notability {

namespace {

using velm::plist::Node;

// Exclusive bound on a coordinate's magnitude: one point at or beyond it drops its whole curve,
// not the session.
constexpr double kMaxCoordinate = 1e7;

std::optional<QString> textOf(const std::optional<Node> &node, const char *key)
{
    return valueOf(node, key, &Node::toString);
}

std::optional<double> numberOf(const std::optional<Node> &node, const char *key)
{
    return valueOf(node, key, &Node::toDouble);
}

std::optional<qint64> integerOf(const std::optional<Node> &node, const char *key)
{
    return valueOf(node, key, &Node::toInteger);
}

std::optional<bool> boolOf(const std::optional<Node> &node, const char *key)
{
    return valueOf(node, key, &Node::toBool);
}

// The data member when it holds exactly size bytes.
std::optional<QByteArray> sizedData(const Node &node, const char *key, qint64 size)
{
    const std::optional<Node> member = node.member(QString::fromLatin1(key));
    std::optional<QByteArray> bytes = member ? member->toData() : std::nullopt;
    // The exact size is what lets later loops index the array without checks of their own. Callers
    // can't tell a missing member from one of the wrong size.
    if (!bytes || bytes->size() != size)
        return std::nullopt;
    return bytes;
}

// The index counts floats, not bytes: index 3 reads bytes 12 to 15. Nothing is checked here, so
// the array must have come through sizedData with a size that covers the index.
float floatAt(const QByteArray &bytes, qint64 index)
{
    return qFromLittleEndian<float>(bytes.constData() + index * 4);
}

std::optional<QString> stringKeyOf(const std::optional<Node> &dictionary)
{
    if (!dictionary)
        return std::nullopt;
    // Kept in a local because the iterator found below points into it.
    const QHash<QString, Node> entries = dictionary->entries();
    const auto found = entries.constFind(QStringLiteral("stringKey"));
    return found == entries.cend() ? std::nullopt : found->toString();
}

} // namespace

// Neighbouring cubic segments share an end point, so 7 points are two segments with 3 on-curve
// points. 6 points are no such chain, as 5 isn't a multiple of 3, and count as 6.
qint64 onCurvePointCount(qint64 n)
{
    return n > 3 && (n - 1) % 3 == 0 ? (n - 1) / 3 + 1 : n;
}

Session decodeSession(const QByteArray &bytes, const SessionLimits &limits)
{
    velm::plist::Archive archive;
    // The plist reader has its own Failure class; it is turned into this namespace's, the one
    // decodeSession's callers are told to expect.
    try {
        archive = velm::plist::unarchive(bytes, plistLimits());
    } catch (const velm::plist::Failure &failure) {
        throw Failure(QStringLiteral("Session.plist isn't a keyed archive: ") + QString::fromUtf8(failure.what()));
    }
    // The second name is tried only when the first gives no node. A "$0" that is there but is no
    // dictionary ends in the throw below, without a look at "root".
    std::optional<Node> root = archive.topNode(QStringLiteral("$0"));
    if (!root)
        root = archive.topNode(QStringLiteral("root"));
    if (!root || root->object().type != velm::plist::Object::Type::Dictionary)
        throw Failure(QStringLiteral("Session.plist has no session"));

    Session session;
    session.name = textOf(root, "name");
    session.creationDate = valueOf(root, "creationDate", &Node::toDate);
    // Without the key the Session keeps its default; a key whose value doesn't convert to a bool
    // counts as true.
    if (root->memberIndex(QStringLiteral("NBNoteTakingSessionIsHighlighterBehindTextKey")))
        session.highlighterBehindText = boolOf(root, "NBNoteTakingSessionIsHighlighterBehindTextKey").value_or(true);
    const std::optional<Node> attributes =
        memberOf(memberOf(root, "NBNoteTakingSessionDocumentPaperLayoutModelKey"), "documentPaperAttributes");
    if (attributes) {
        session.paperSize = textOf(attributes, "paperSize");
        session.paperOrientation = textOf(attributes, "paperOrientation");
        session.lineStyle = textOf(attributes, "lineStyle2");
        session.paperIdentifier = textOf(attributes, "paperIdentifier");
    }

    const std::optional<Node> rich = memberOf(root, "richText");
    if (!rich || rich->object().type != velm::plist::Object::Type::Dictionary)
        throw Failure(QStringLiteral("Session.plist has no richText"));
    // Both ends of the range are allowed. A NaN fails the comparisons, so it leaves the width
    // unset like any value out of range.
    if (const std::optional<double> width = numberOf(memberOf(rich, "reflowState"), "pageWidthInDocumentCoordsKey");
        width && *width >= 36 && *width <= 14400)
        session.pageWidth = width;
    if (const std::optional<Node> hash = memberOf(memberOf(rich, "Handwriting Overlay"), "SpatialHash"))
        session.curves = decodeCurves(*hash, limits);
    if (const std::optional<Node> media = memberOf(rich, "mediaObjects")) {
        // An object named by many elements is decoded once: each element then costs a look-up,
        // however large the object it names. Its picture is the one made the first time, or none.
        std::unordered_map<qint32, qint64> decoded;
        media->forEachElement([&](const Node &object) {
            // The map holds an object's place in session.images, or -1 for no picture. For
            // elements A, B, A with B no picture, A is decoded into place 0, B stays at -1, and
            // the second A copies place 0: two images, one skipped.
            const auto [found, first] = decoded.try_emplace(object.index(), -1);
            std::optional<Image> image;
            if (first)
                image = decodeImage(object);
            else if (found->second >= 0)
                image = session.images[std::size_t(found->second)];
            // Counts elements, not objects: a non-picture named three times adds three.
            if (!image) {
                ++session.skippedMediaObjects;
                return;
            }
            // Checked before the push, so the list never grows past the cap. Repeats of one object
            // count towards it too.
            if (qint64(session.images.size()) >= limits.maxImages)
                throw Failure(QStringLiteral("too many pictures"));
            // Must be noted before the push_back, while the size is still the place the new
            // picture will get.
            if (first)
                found->second = qint64(session.images.size());
            session.images.push_back(std::move(*image));
        });
    }
    if (const std::optional<Node> pdfs = memberOf(rich, "pdfFiles"))
        pdfs->forEachElement([&session](const Node &) { ++session.pdfFileCount; });

    // An empty first text is treated like a missing one, so the backing string gets its turn. When
    // neither has text the session's text is empty, which is no failure.
    std::optional<QString> text = stringKeyOf(memberOf(rich, "attributedString"));
    if (!text || text->isEmpty())
        text = stringKeyOf(memberOf(memberOf(rich, "NBAttributedBackingString"), "NBAttributedBackingStringCodingKey"));
    session.text = text.value_or(QString());
    if (session.text.size() > limits.maxTextLength)
        throw Failure(QStringLiteral("too much text"));
    return session;
}

// Works in two passes: the first proves that the per-curve counts add up to the arrays' sizes, the
// second cuts the arrays into curves relying on that. A curve with a bad coordinate is left out,
// so the result can be shorter than numcurves.
std::vector<Curve> decodeCurves(const Node &hash, const SessionLimits &limits)
{
    const std::optional<qint64> numCurves = integerOf(hash, "numcurves");
    const std::optional<qint64> numPoints = integerOf(hash, "numpoints");
    if (!numCurves || !numPoints)
        return {};
    // The caps come before the sizes below are multiplied out and before anything is reserved by
    // these counts.
    if (*numCurves < 0 || *numCurves > limits.maxCurves)
        throw Failure(QStringLiteral("too many strokes"));
    if (*numPoints < 0 || *numPoints > limits.maxPoints)
        throw Failure(QStringLiteral("too many points"));
    const qint64 curves = *numCurves;
    const qint64 points = *numPoints;
    // Ink without curves needs no arrays, so this return stands before they are asked for.
    if (curves == 0)
        return {};

    // Each curve has a 4-byte count, width and colour, each point two 4-byte floats. For 2 curves
    // and 9 points the sizes must be 8, 72, 8 and 8 bytes.
    const std::optional<QByteArray> counts = sizedData(hash, "curvesnumpoints", 4 * curves);
    const std::optional<QByteArray> coordinates = sizedData(hash, "curvespoints", 8 * points);
    const std::optional<QByteArray> widths = sizedData(hash, "curveswidth", 4 * curves);
    const std::optional<QByteArray> colors = sizedData(hash, "curvescolors", 4 * curves);
    if (!counts || !coordinates || !widths || !colors)
        throw Failure(QStringLiteral("the ink's arrays don't match its counts"));

    qint64 total = 0;
    qint64 onCurveTotal = 0;
    for (qint64 j = 0; j < curves; ++j) {
        const qint32 n = qFromLittleEndian<qint32>(counts->constData() + j * 4);
        // The sum alone wouldn't do: counts 5 and -1 add up to 4 points, yet the first curve would
        // read five.
        if (n < 1)
            throw Failure(QStringLiteral("the strokes' point counts don't add up"));
        total += n;
        onCurveTotal += onCurvePointCount(n);
    }
    if (total != points)
        throw Failure(QStringLiteral("the strokes' point counts don't add up"));

    // Optional: without an array of one byte per curve, all curves get style 3.
    const std::optional<QByteArray> styles = sizedData(hash, "curvesstyles", curves);
    std::optional<QByteArray> fractional;
    std::optional<QByteArray> forces;
    // These arrays have one value per on-curve point: curves of 7 and 4 points need 3 + 2 = 5
    // values, 20 bytes. A missing count compares unequal and leaves both absent; otherwise either
    // can be absent alone.
    if (integerOf(hash, "numfractionalwidths") == onCurveTotal) {
        fractional = sizedData(hash, "curvesfractionalwidths", 4 * onCurveTotal);
        forces = sizedData(hash, "curvesforces", 4 * onCurveTotal);
    }
    const auto values = [](const QByteArray &array, qint64 from, qint64 n) {
        std::vector<double> result;
        result.reserve(std::size_t(n));
        for (qint64 i = 0; i < n; ++i) {
            const double v = floatAt(array, from + i);
            // A non-finite value is replaced, not removed, to keep the list parallel to the
            // on-curve points.
            result.push_back(std::isfinite(v) ? v : 1.0);
        }
        return result;
    };

    std::vector<Curve> result;
    result.reserve(std::size_t(curves));
    // Where the current curve starts: p in points, q in on-curve values.
    qint64 p = 0;
    qint64 q = 0;
    for (qint64 j = 0; j < curves; ++j) {
        const qint64 n = qFromLittleEndian<qint32>(counts->constData() + j * 4);
        const qint64 onCurve = onCurvePointCount(n);
        Curve curve;
        curve.points.reserve(std::size_t(n));
        bool usable = true;
        // Stops at the first bad coordinate. That point is still appended, but the curve holding
        // it is discarded below.
        for (qint64 i = 0; i < n && usable; ++i) {
            const double x = floatAt(*coordinates, 2 * (p + i));
            const double y = floatAt(*coordinates, 2 * (p + i) + 1);
            usable = std::isfinite(x) && std::isfinite(y) && std::abs(x) < kMaxCoordinate && std::abs(y) < kMaxCoordinate;
            curve.points.emplace_back(x, y);
        }
        if (usable) {
            curve.style = styles ? quint8((*styles)[j]) : 3;
            const auto *color = reinterpret_cast<const quint8 *>(colors->constData()) + j * 4;
            curve.color.assign(color, color + 4);
            curve.width = floatAt(*widths, j);
            if (fractional)
                curve.fractionalWidths = values(*fractional, q, onCurve);
            if (forces)
                curve.forces = values(*forces, q, onCurve);
            result.push_back(std::move(curve));
        }
        // Advanced for dropped curves as well; otherwise the next curve would read this one's
        // points.
        p += n;
        q += onCurve;
    }
    return result;
}

std::optional<Image> decodeImage(const Node &object)
{
    // Only a class name that is present and ends otherwise rules the object out; one without a
    // name is judged by its members.
    if (const std::optional<QString> name = object.className(); name && !name->endsWith(QLatin1String("ImageMediaObject")))
        return std::nullopt;
    const std::optional<QString> originText = textOf(object, "documentOrigin");
    const std::optional<QString> sizeText = textOf(object, "unscaledContentSize");
    const std::optional<std::vector<double>> origin = originText ? parseNumbers(*originText) : std::nullopt;
    const std::optional<std::vector<double>> size = sizeText ? parseNumbers(*sizeText) : std::nullopt;
    const std::optional<Node> figure = memberOf(object, "figure");
    const std::optional<QString> path =
        textOf(memberOf(memberOf(figure, "FigureBackgroundObjectKey"), "kImageObjectSnapshotKey"), "relativePath");
    // The length tests stand first so that the indexing after them is reached only with two
    // numbers present.
    if (!origin || origin->size() != 2 || !size || size->size() != 2 || !((*size)[0] > 0) || !((*size)[1] > 0) ||
        !figure || !path)
        return std::nullopt;
    Image image;
    image.path = *path;
    image.x = (*origin)[0];
    image.y = (*origin)[1];
    image.width = (*size)[0];
    image.height = (*size)[1];
    image.rotation = numberOf(object, "rotationDegrees").value_or(0);
    image.flippedHorizontally = boolOf(object, "isFlippedHorizontal").value_or(false);
    image.flippedVertically = boolOf(object, "isFlippedVertical").value_or(false);
    // Clamped before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a negative
    // number.
    image.zIndex = qint32(std::clamp<qint64>(integerOf(object, "zIndex").value_or(0),
                                             std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
    // A malformed crop, or one whose third or fourth number isn't positive, leaves cropRect unset
    // and keeps the picture.
    if (const std::optional<QString> cropText = textOf(figure, "FigureCropRectKey")) {
        std::optional<std::vector<double>> crop = parseNumbers(*cropText);
        if (crop && crop->size() == 4 && (*crop)[2] > 0 && (*crop)[3] > 0)
            image.cropRect = std::move(crop);
    }
    return image;
}

// Braces, commas and spaces all merely separate, so nesting isn't checked and "{}" gives an empty
// list; callers test the length themselves. Text over 200 bytes of UTF-8 gives nothing.
std::optional<std::vector<double>> parseNumbers(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    if (utf8.isEmpty() || utf8.size() > 200)
        return std::nullopt;
    std::vector<double> numbers;
    qsizetype start = 0;
    // Runs one step past the last byte so that a number ending the text is taken too; the end test
    // comes first in cut, before any byte is read there. In "{300, 200}" the comma at 4 cuts out
    // bytes 1 to 3, the space an empty piece that is skipped, and the brace at 9 bytes 6 to 8.
    for (qsizetype i = 0; i <= utf8.size(); ++i) {
        const bool cut = i == utf8.size() || utf8[i] == '{' || utf8[i] == '}' || utf8[i] == ',' || utf8[i] == ' ';
        if (!cut)
            continue;
        if (i > start) {
            bool ok = false;
            const double value = QByteArray(utf8.constData() + start, i - start).toDouble(&ok);
            if (!ok || !std::isfinite(value))
                return std::nullopt;
            numbers.push_back(value);
        }
        start = i + 1;
    }
    return numbers;
}

} // namespace velm::notability
