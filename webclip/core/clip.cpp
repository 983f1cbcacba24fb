/*
 * Turns clip JSON into a checked Clip and builds the parts of a note that need no HTML import.
 * parse decodes the fields through small read helpers, which throw on a wrong shape, then hands
 * the result to validate. validate refuses the clip for hard faults and repairs softer ones on a
 * copy, with normalizeText and optionalText doing the text work. The Clip methods are meant for
 * that copy, in which image hashes are verified and blank optional texts are gone. Calls share
 * nothing but constant tables.
 */
#include "webclip/core/clip.h"

#include "document/ids.h"
#include "document/text.h"
#include "document/timecodec.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>

namespace velm::webclip {

namespace {

// Thrown while fields are read and caught in parse. It carries no data because each throw ends as
// ClipFailure::unreadable.
struct Unreadable {};

// A missing key yields an undefined value, so missing, null and wrongly typed fields all fail
// here. An empty string passes.
QString requiredString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        throw Unreadable{};
    return value.toString();
}

// Missing and null both mean absent, but any other type fails the whole clip instead of being
// ignored.
std::optional<QString> optionalString(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw Unreadable{};
    return value.toString();
}

qint32 readVersion(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1StringView("version"));
    if (!value.isDouble())
        throw Unreadable{};
    const double number = value.toDouble();
    // The range check must come before the cast, since converting an out-of-range double to an
    // integer is undefined. 1.0 reads as 1, while 1.5 is unreadable.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 2147483647.0)
        throw Unreadable{};
    return qint32(number);
}

// The position in the list is the enum value, so the names must stay in the order of Mode:
// "selection" is at index 3, which is Mode::selection. Matching is case-sensitive.
Mode readMode(const QString &text)
{
    static const QStringList names = {QStringLiteral("article"),   QStringLiteral("simplified"),
                                      QStringLiteral("fullPage"),  QStringLiteral("selection"),
                                      QStringLiteral("screenshot"), QStringLiteral("bookmark")};
    const qsizetype index = names.indexOf(text);
    if (index < 0)
        throw Unreadable{};
    return Mode(index);
}

std::vector<ClipImage> readImages(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1StringView("images"));
    if (!value.isArray())
        throw Unreadable{};
    const QJsonArray array = value.toArray();
    std::vector<ClipImage> images;
    // More than the cap is refused later; reserving for a hostile count would only waste memory.
    images.reserve(std::min<qsizetype>(array.size(), maxImages + 1));
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            throw Unreadable{};
        const QJsonObject image = element.toObject();
        ClipImage read;
        read.hash = requiredString(image, QLatin1StringView("hash"));
        read.mimeType = requiredString(image, QLatin1StringView("mimeType"));
        const QString data = requiredString(image, QLatin1StringView("data"));
        // Without the abort option Qt skips invalid characters and would return bytes that differ
        // from what was sent.
        auto decoded = QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            throw Unreadable{};
        read.data = std::move(*decoded);
        images.push_back(std::move(read));
    }
    return images;
}

// One element that is not a string fails the clip. Blank tags and the limit on their number are
// left to validate.
QStringList readTags(const QJsonObject &object)
{
    const QJsonValue value = object.value(QLatin1StringView("tags"));
    if (!value.isArray())
        throw Unreadable{};
    QStringList tags;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            throw Unreadable{};
        tags << element.toString();
    }
    return tags;
}

// Tab and newline are control characters too, but are kept so that normalizeText can turn them
// into a space. A carriage return is dropped, so "a\r\nb" becomes "a b" but "a\rb" becomes "ab".
bool droppedCharacter(char32_t c)
{
    if (c == U'\t' || c == U'\n')
        return false;
    if (QChar::category(c) == QChar::Other_Control)
        return true;
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF || c == 0xFFFC;
}

// Gives an empty string when no host can be found; both callers then fall back to the whole
// address.
QString tolerantHost(const QString &url)
{
    return QUrl(url, QUrl::TolerantMode).host(QUrl::FullyDecoded);
}

velm::blocks::Run italicRun(const QString &text)
{
    velm::blocks::Run run;
    run.text = text;
    run.marks = {velm::doc::Mark{QStringLiteral("italic"), {}}};
    return run;
}

} // namespace

ParseResult parse(const QByteArray &bytes)
{
    ParseResult result;
    // Checked before decoding, so that an oversized input never costs the memory of a parsed
    // document.
    if (bytes.size() > maxClipBytes) {
        result.failure = ClipFailure::tooLarge;
        return result;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        result.failure = ClipFailure::unreadable;
        return result;
    }
    const QJsonObject object = document.object();
    Clip clip;
    try {
        clip.version = readVersion(object);
        clip.noteID = requiredString(object, QLatin1StringView("noteID"));
        clip.mode = readMode(requiredString(object, QLatin1StringView("mode")));
        clip.url = requiredString(object, QLatin1StringView("url"));
        clip.title = requiredString(object, QLatin1StringView("title"));
        clip.siteName = optionalString(object, QLatin1StringView("siteName"));
        clip.byline = optionalString(object, QLatin1StringView("byline"));
        clip.excerpt = optionalString(object, QLatin1StringView("excerpt"));
        clip.html = optionalString(object, QLatin1StringView("html"));
        clip.notebookID = optionalString(object, QLatin1StringView("notebookID"));
        clip.images = readImages(object);
        clip.tags = readTags(object);
        const auto captured = velm::time::parseIsoUtc(requiredString(object, QLatin1StringView("capturedAt")));
        if (!captured)
            throw Unreadable{};
        clip.capturedAt = *captured;
    } catch (const Unreadable &) {
        result.failure = ClipFailure::unreadable;
        return result;
    }
    // On success failure keeps its initial value, so a caller must test clip first and read
    // failure only when clip is empty.
    result.clip = validate(clip, &result.failure);
    return result;
}

// The checks run in a fixed order and the first that fails gives the reason. failure may be null,
// and is left untouched on success.
std::optional<Clip> validate(const Clip &clip, ClipFailure *failure)
{
    const auto fail = [failure](ClipFailure kind) -> std::optional<Clip> {
        if (failure)
            *failure = kind;
        return std::nullopt;
    };
    if (clip.version != 1)
        return fail(ClipFailure::unsupportedVersion);
    if (!velm::ids::isLowercaseUuid(clip.noteID))
        return fail(ClipFailure::badNoteId);
    // The limit counts UTF-8 bytes, not QString units, so "é" counts as two.
    if (clip.url.toUtf8().size() > 8192)
        return fail(ClipFailure::badUrl);
    const QUrl url(clip.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1StringView("http") && scheme != QLatin1StringView("https")) ||
        url.host(QUrl::FullyDecoded).isEmpty())
        return fail(ClipFailure::badUrl);
    if (clip.html && clip.html->size() > maxHtmlUnits)
        return fail(ClipFailure::htmlTooLong);
    if (clip.images.size() > std::size_t(maxImages))
        return fail(ClipFailure::imagesTooLarge);
    // The sum is checked after the loop, so a bad image is reported before an excessive total.
    // Three images of 20971520 bytes each pass alone, but their sum of 62914560 exceeds
    // maxAllImageBytes.
    qint64 total = 0;
    for (const ClipImage &image : clip.images) {
        total += image.data.size();
        // The type is compared in lower case but stored as sent. The hash must be lower-case hex,
        // because sha256Hex writes it that way and the comparison is exact.
        if (image.data.size() > maxImageBytes || !clipImageTypes().contains(image.mimeType.toLower()) ||
            sha256Hex(image.data) != image.hash)
            return fail(ClipFailure::badImage);
    }
    if (total > maxAllImageBytes)
        return fail(ClipFailure::imagesTooLarge);

    // From here on nothing refuses the clip: what cannot be kept is shortened, dropped or left as
    // it was.
    Clip cleaned = clip;
    if (auto href = velm::ids::cleanHref(clip.url))
        cleaned.url = *href;
    cleaned.title = normalizeText(clip.title, 500);
    cleaned.siteName = optionalText(clip.siteName, 200);
    cleaned.byline = optionalText(clip.byline, 300);
    cleaned.excerpt = optionalText(clip.excerpt, 2000);
    // A malformed notebook identifier costs only the choice of notebook, not the clip.
    if (cleaned.notebookID && !velm::ids::isLowercaseUuid(*cleaned.notebookID))
        cleaned.notebookID.reset();
    cleaned.tags.clear();
    for (const QString &tag : clip.tags) {
        // The limit counts tags kept, not tags read, so blank ones use up no place. Duplicates
        // stay.
        if (cleaned.tags.size() >= 30)
            break;
        const QString normalized = normalizeText(tag, 100);
        if (!normalized.isEmpty())
            cleaned.tags << normalized;
    }
    return cleaned;
}

QString normalizeText(const QString &text, int maxClusters)
{
    if (maxClusters <= 0)
        return {};
    QString out;
    out.reserve(text.size());
    // A space is owed until the next kept character arrives, so none is written at the start or
    // end: " a \n b " becomes "a b".
    bool pendingSpace = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        // Pairs are joined first so that the tests below see the whole code point. A surrogate
        // without its partner is passed through unchanged.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        if (droppedCharacter(c))
            continue;
        if (QChar::isSpace(c)) {
            if (!out.isEmpty())
                pendingSpace = true;
            continue;
        }
        if (pendingSpace) {
            out += u' ';
            pendingSpace = false;
        }
        if (QChar::requiresSurrogates(c)) {
            out += QChar(QChar::highSurrogate(c));
            out += QChar(QChar::lowSurrogate(c));
        } else {
            out += QChar(char16_t(c));
        }
    }
    // Cutting by clusters keeps letters and their accents or emoji sequences together; the bound in
    // code units keeps a long run of combining marks from making one cluster unbounded.
    const qsizetype unitBound = qsizetype(maxClusters) * 4;
    // A text never has more clusters than code units, so a short one needs no boundary search.
    if (out.size() <= maxClusters)
        return out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, out);
    qsizetype end = 0;
    int taken = 0;
    while (taken < maxClusters) {
        const qsizetype next = finder.toNextBoundary();
        // A cluster that would cross the bound is left out whole. With maxClusters 100 the bound
        // is 400: of emoji 11 units long, 36 fit (396 units) and the next would reach 407. If the
        // first cluster alone is too long, the result is empty.
        if (next < 0 || next > unitBound)
            break;
        end = next;
        ++taken;
    }
    out.truncate(end);
    // A cut right after a space would leave it at the end, and the text would then change when
    // normalised again.
    if (out.endsWith(u' '))
        out.chop(1);
    return out;
}

// Text that is blank after cleaning becomes absent, so a site name of spaces lets headerBlocks
// fall back to the host.
std::optional<QString> optionalText(const std::optional<QString> &text, int maxClusters)
{
    if (!text)
        return std::nullopt;
    QString normalized = normalizeText(*text, maxClusters);
    if (normalized.isEmpty())
        return std::nullopt;
    return normalized;
}

// Entries must be lower case, as validate lowers the type before looking it up.
const QSet<QString> &clipImageTypes()
{
    static const QSet<QString> types = {QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                        QStringLiteral("image/gif"), QStringLiteral("image/webp"),
                                        QStringLiteral("image/heic")};
    return types;
}

QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The address goes in as given; headerBlocks runs it through cleanHref first.
velm::doc::Mark linkMark(const QString &href)
{
    return velm::doc::Mark{QStringLiteral("link"), QJsonObject{{QStringLiteral("href"), href}}};
}

// The address is always shown, but becomes a link only when href is given.
velm::blocks::Block bookmarkParagraph(const QString &url, const std::optional<QString> &href)
{
    velm::blocks::Block block;
    velm::blocks::Run run;
    run.text = url;
    if (href)
        run.marks = {linkMark(*href)};
    block.runs = {run};
    return block;
}

std::vector<velm::blocks::Block> cleanRuns(std::vector<velm::blocks::Block> blocks)
{
    for (velm::blocks::Block &block : blocks) {
        for (velm::blocks::Run &run : block.runs) {
            if (run.hardBreak)
                continue;
            run.text = velm::text::cleanImportedText(run.text);
            // Runs after the cleaning so that it catches every newline still there. Outside code
            // blocks a newline becomes a line separator; inside them it stays.
            if (block.kind != velm::blocks::BlockKind::codeBlock)
                run.text.replace(u'\n', QChar(0x2028));
        }
    }
    return blocks;
}

std::vector<velm::blocks::Block> Clip::headerBlocks() const
{
    const std::optional<QString> href = velm::ids::cleanHref(url);
    QString site = siteName.value_or(QString());
    // Tests for an absent name, not an empty one; validate has already made blank names absent.
    if (!siteName) {
        site = tolerantHost(url);
        if (site.isEmpty())
            site = url;
    }
    std::vector<velm::blocks::Block> header;
    velm::blocks::Block from;
    velm::blocks::Run siteRun = italicRun(site);
    if (href)
        siteRun.marks << linkMark(*href);
    from.runs = {italicRun(QStringLiteral("Clipped from ")), siteRun};
    header.push_back(from);
    // In the other modes a byline is left out even when the clip has one.
    if ((mode == Mode::article || mode == Mode::simplified) && byline) {
        velm::blocks::Block by;
        by.runs = {italicRun(*byline)};
        header.push_back(by);
    }
    velm::blocks::Block rule;
    rule.kind = velm::blocks::BlockKind::node;
    rule.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}};
    header.push_back(rule);
    return header;
}

// The title can be empty even in a validated clip, since cleaning may remove all of it.
QString Clip::displayTitle() const
{
    if (!title.isEmpty())
        return title;
    const QString host = tolerantHost(url);
    return host.isEmpty() ? url : host;
}

// A screenshot uses every image and a bookmark only the first. The other modes use those whose
// hash occurs anywhere in the HTML, and none without HTML. Equal hashes collapse into one entry.
QSet<QString> Clip::referencedImageHashes() const
{
    QSet<QString> hashes;
    if (mode == Mode::screenshot) {
        for (const ClipImage &image : images)
            hashes.insert(image.hash);
    } else if (mode == Mode::bookmark) {
        if (!images.empty())
            hashes.insert(images.front().hash);
    } else if (html) {
        for (const ClipImage &image : images) {
            if (html->contains(image.hash, Qt::CaseSensitive))
                hashes.insert(image.hash);
        }
    }
    return hashes;
}

} // namespace velm::webclip
