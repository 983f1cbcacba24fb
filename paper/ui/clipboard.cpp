/*
 * Turns selected paper objects into clipboard data and turns clipboard data back into objects on a
 * page. A copy writes the same selection as fragment JSON, a picture and plain text, and a paste
 * tries those forms from richest to plainest. Objects from a fragment or a duplicate pass through
 * admitted, which drops what cannot be stored, and then pasteAdmitted, which gives them new ids
 * and commits them. Pictures and text become new objects handed to addToPage. The session supplies
 * the document, the ink and the renderer, and chunkReader bridges strokes to points stored in
 * chunks. Inserting commands select what they added only after the edit has succeeded.
 */
#include "paper/ui/clipboard.h"

#include "document/ids.h"
#include "document/json.h"
#include "document/output.h"
#include "document/paperrules.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/clipboard/appclipboard.h"
#include "paper/model/erasers.h"
#include "paper/model/outlines.h"
#include "paper/model/papers.h"
#include "paper/ui/editor.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QMimeData>
#include <QPainter>
#include <QTextDocumentFragment>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <memory>

namespace velm::paperui {

namespace paper = velm::paper;
using paper::InkStroke;
using paper::PaperImage;
using paper::PaperObject;
using paper::PaperPage;
using paper::PaperShape;
using paper::PaperTextBox;
using velm::doc::Node;

namespace {

// Shared by mimeData and paste, so the type a copy writes is exactly the type a paste looks for.
const QString pngType = QStringLiteral("image/png");

// A stroke whose chunk entry the reader has, with its points inline; otherwise as it is.
InkStroke selfContained(const InkStroke &stroke, const ChunkReader &reader)
{
    // An empty resource id means the stroke refers to no chunk, so there is nothing to fetch; the
    // test on the reader matters because calling an empty std::function throws.
    if (stroke.inkResource.isEmpty() || !reader)
        return stroke;
    // When the entry cannot be read the stroke keeps its reference, and admitted decides at paste
    // time whether that reference can be answered.
    const std::optional<QByteArray> payload = reader(stroke.inkResource, stroke.inkEntry);
    return payload ? paper::withInlinePoints(stroke, *payload) : stroke;
}

// Another program's text may carry halves of surrogate pairs, which no note can store.
QString withoutLoneSurrogates(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Both halves are copied together and the inner ++i steps over the second, which would
        // otherwise be met alone on the next round and replaced. Of two high halves followed by a
        // low one, the first is replaced and the other two are kept as a pair.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
        } else if (c.isSurrogate()) {
            // One unit replaces one unit, so the text keeps its length and a limit applied
            // beforehand still holds.
            out.append(QChar::ReplacementCharacter);
        } else {
            out.append(c);
        }
    }
    return out;
}

// The same object under another id.
void setId(PaperObject &object, const QString &id)
{
    // The generic lambda is compiled for each alternative of the variant, so a new object type
    // must have an id member, and a group member for setGroup, or this stops compiling.
    std::visit([&](auto &o) { o.id = id; }, object);
}

void setGroup(PaperObject &object, const std::optional<QString> &group)
{
    std::visit([&](auto &o) { o.group = group; }, object);
}

} // namespace

QString fragmentMimeType()
{
    return QStringLiteral("application/x-velmora-paper-fragment");
}

QJsonObject fragmentJson(const std::vector<PaperObject> &objects, const ChunkReader &reader)
{
    QJsonArray content;
    for (const PaperObject &object : objects) {
        // Works on a copy, so inlining the points changes only what is written and the caller's
        // objects keep their chunk references.
        PaperObject written = object;
        if (auto *stroke = std::get_if<InkStroke>(&written)) {
            *stroke = selfContained(*stroke, reader);
        } else if (auto *shape = std::get_if<PaperShape>(&written)) {
            // A shape can carry the stroke it was made from, and that stroke may refer to a chunk
            // just as a free stroke does.
            if (shape->sourceInk)
                shape->sourceInk = selfContained(*shape->sourceInk, reader);
        }
        content.append(paper::writeObject(written).toJson());
    }
    // readFragment tests format, paper, schemaVersion and content, so a change to one of these
    // must be made on both sides. It does not look at version.
    return QJsonObject{{QStringLiteral("content"), content},
                       {QStringLiteral("format"), QStringLiteral("notes-fragment")},
                       {QStringLiteral("paper"), true},
                       {QStringLiteral("schemaVersion"), fragmentSchemaVersion},
                       {QStringLiteral("version"), fragmentVersion}};
}

std::optional<std::vector<PaperObject>> readFragment(const QJsonValue &value)
{
    // Nothing is returned for a value that is not a paper fragment, while a fragment whose
    // elements are all unreadable gives an empty list. paste treats both alike and goes on to the
    // other formats.
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject fragment = value.toObject();
    const QJsonValue schema = fragment.value(QLatin1String("schemaVersion"));
    const QJsonValue content = fragment.value(QLatin1String("content"));
    // Older schemas are accepted and newer ones refused: with the limit at 19, a fragment of
    // schema 18 or 19 is read and one of 20 is not.
    if (fragment.value(QLatin1String("format")) != QJsonValue(QStringLiteral("notes-fragment")) ||
        fragment.value(QLatin1String("paper")) != QJsonValue(true) || !schema.isDouble() ||
        !(schema.toDouble() <= fragmentSchemaVersion) || !content.isArray())
        return std::nullopt;
    std::vector<PaperObject> objects;
    for (const QJsonValue &element : content.toArray()) {
        const std::optional<Node> node = paper::readNode(element);
        if (!node)
            continue;
        if (std::optional<PaperObject> object = paper::readObject(*node))
            objects.push_back(std::move(*object));
    }
    return objects;
}

std::vector<Node> pastedParagraphs(const QString &text)
{
    // Cutting comes before the clean-up and the splitting, so a huge paste costs no more than the
    // limit. The half pair a cut can leave must go before withoutLoneSurrogates runs, or it would
    // show as a replacement character at the end.
    QString cut = text.left(pastedTextCharacters);
    // Never half a surrogate pair at the cut.
    if (cut.size() == pastedTextCharacters && cut.back().isHighSurrogate())
        cut.chop(1);
    cut = withoutLoneSurrogates(cut);
    cut.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Empty parts are kept so that blank lines survive: "a\n\nb" gives three paragraphs, the
    // middle one empty. Empty text still splits into one empty line, and so into one empty
    // paragraph.
    const QStringList lines = cut.split(QLatin1Char('\n'), Qt::KeepEmptyParts);
    std::vector<Node> paragraphs;
    const qsizetype count = std::min<qsizetype>(lines.size(), pastedTextLines);
    paragraphs.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i) {
        Node paragraph;
        paragraph.type = QStringLiteral("paragraph");
        const QString line = velm::doc::splitLines(lines.at(i)).join(QLatin1Char(' '));
        // A blank line becomes a paragraph without content rather than one holding an empty text
        // run.
        if (!line.isEmpty()) {
            Node run;
            run.type = QStringLiteral("text");
            run.text = line;
            paragraph.content.push_back(std::move(run));
        }
        paragraphs.push_back(std::move(paragraph));
    }
    if (paragraphs.empty()) {
        Node paragraph;
        paragraph.type = QStringLiteral("paragraph");
        paragraphs.push_back(std::move(paragraph));
    }
    return paragraphs;
}

// The size is settled first, then the position, then the shift for the index, then the limits of
// the page. On an 800 by 1000 page a 1600 by 1200 picture gets the scale min(1, 720/1600,
// 920/1200) = 0.45, so it is 720 by 540 at (40, 72).
QRectF picturePlacement(QSizeF natural, QSizeF page, const std::optional<QPointF> &drop, int index)
{
    const double naturalWidth = natural.width();
    const double naturalHeight = natural.height();
    // The inner max calls keep a natural side of zero from dividing by zero.
    const double scale = std::min({1.0, (page.width() - 80) / std::max(naturalWidth, 1.0),
                                   (page.height() - 80) / std::max(naturalHeight, 1.0)});
    // The floor of 8 applies to each side alone, so very thin pictures lose their proportions:
    // 2000 by 4 on a page 800 wide scales by 0.36 to 720 by 1.44 and is placed as 720 by 8.
    const double width = std::max(8.0, naturalWidth * scale);
    const double height = std::max(8.0, naturalHeight * scale);
    double x = drop ? drop->x() - width / 2 : (page.width() - width) / 2;
    double y = drop ? drop->y() - height / 2 : 72.0;
    // The shift is added before the limits, so late pictures gather at the edge instead of leaving
    // the page. In the 800 wide example the fourth picture (index 3) would start at 40 + 48 = 88
    // and is held at 80.
    const double cascade = 16.0 * index;
    x += cascade;
    y += cascade;
    // The far edge is applied last, so a picture larger than the page keeps its far side on it.
    x = std::min(std::max(x, 0.0), page.width() - width);
    y = std::min(std::max(y, 0.0), page.height() - height);
    return {x, y, width, height};
}

// ---- The editor's clipboard commands ------------------------------------------------------------

ChunkReader PaperEditor::chunkReader() const
{
    // This reader is asked first, and the chunk store only when it has no answer. The returned
    // function holds a plain pointer to the session's store, so it must not be kept longer than
    // the session.
    const ChunkReader loaded = m_session.inkCache().geometryContext().chunkReader;
    paper::InkChunkStore *store = &m_session.inkChunks();
    // One reader serves one copy or paste; many strokes share a chunk, which is fetched once.
    auto fetched = std::make_shared<QHash<QString, std::optional<std::vector<QByteArray>>>>();
    return [loaded, store, fetched](const QString &resourceId, qint64 entry) -> std::optional<QByteArray> {
        if (loaded) {
            if (std::optional<QByteArray> bytes = loaded(resourceId, entry))
                return bytes;
        }
        auto found = fetched->find(resourceId);
        // Failures are remembered too: a chunk that could not be fetched is stored as an empty
        // optional, so a hundred strokes in it cost one attempt, not a hundred. The map is shared
        // by pointer, so copies of the reader use the same one.
        if (found == fetched->end()) {
            std::optional<std::vector<QByteArray>> entries;
            try {
                entries = store->get(resourceId);
            } catch (const std::exception &) {
                entries.reset();
            }
            found = fetched->insert(resourceId, std::move(entries));
        }
        // The entry number can come from a pasted fragment, so it is held to the chunk's range,
        // negative values included, before it is used as an index.
        if (!*found || entry < 0 || entry >= qint64((*found)->size()))
            return std::nullopt;
        return (**found)[std::size_t(entry)];
    };
}

// Gives a null image when there is nothing to measure, the scale is unusable or the picture would
// be too large; mimeData then leaves the picture forms out and still offers the rest.
QImage PaperEditor::renderObjects(const std::vector<PaperObject> &objects, double scale) const
{
    paper::GeometryContext context = m_session.inkCache().geometryContext();
    context.chunkReader = chunkReader();
    const std::optional<QRectF> bounds = paper::objectsBounds(objects, context);
    if (!bounds || !std::isfinite(scale) || scale <= 0)
        return {};
    // The margin of 4 is in paper units and is scaled with the rest: bounds of 100 by 50 at scale
    // 2 become 108 by 58 and then 216 by 116 pixels.
    const QRectF grown = bounds->adjusted(-4, -4, 4, 4);
    const qint64 width = std::max<qint64>(1, qRound64(grown.width() * scale));
    const qint64 height = std::max<qint64>(1, qRound64(grown.height() * scale));
    // Tested in 64 bits before the sides are narrowed to int and before the image memory is
    // allocated.
    if (width * height >= largestCopyPixels)
        return {};
    QImage image(int(width), int(height), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.scale(scale, scale);
    // Set after the scale, so the shift is in paper units and the top left of the grown bounds
    // lands on pixel (0, 0).
    painter.translate(-grown.topLeft());
    for (const PaperObject &object : objects)
        m_session.renderer().drawObject(object, QString(), painter);
    painter.end();
    return image;
}

// Returns a new object that the caller must take over. The fragment is the lossless form; the
// picture and the text serve programs that do not know it, and paste itself when the fragment does
// not fit.
QMimeData *PaperEditor::mimeData(const std::vector<PaperObject> &objects) const
{
    auto *data = new QMimeData;
    data->setData(fragmentMimeType(), velm::json::compact(fragmentJson(objects, chunkReader())));
    const QImage image = renderObjects(objects, 2);
    if (!image.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        // The encoded PNG is offered beside the plain image, so paste can import the bytes as they
        // are without encoding the picture again.
        if (buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            data->setData(pngType, png);
        data->setImageData(image);
    }
    QStringList texts;
    for (const PaperObject &object : objects) {
        if (const auto *box = std::get_if<PaperTextBox>(&object)) {
            const QString text = paper::textBoxPlainText(*box);
            if (!text.isEmpty())
                texts.append(text);
        }
    }
    // Text is set only when some box has text, so copying strokes alone does not offer an empty
    // string.
    if (!texts.isEmpty())
        data->setText(texts.join(QStringLiteral("\n\n")));
    return data;
}

// Does not ask whether the paper is editable, so copying works on a read-only one, unlike cutting.
void PaperEditor::copySelection()
{
    const std::vector<PaperObject> objects = selectedObjects();
    if (objects.empty())
        return;
    // Comes before mimeData, which both reads the strokes' points and draws them.
    m_session.loadPageInk(m_selectionPage, false);
    velm::editor::AppClipboard::setMimeData(mimeData(objects));
}

void PaperEditor::cutSelection()
{
    if (!m_editable || m_selection.isEmpty())
        return;
    // The copy must come first, as the deletion takes away the objects it reads. If the edit then
    // fails, the objects stay selected and the copy stays on the clipboard.
    copySelection();
    if (tryEdit([&] {
            commitChecked(QStringLiteral("Cut"), paper::ops::deleteObjects(m_session.document(), liveSelection()));
        }))
        clearSelection();
}

void PaperEditor::duplicateSelection()
{
    if (m_selectionPage.isEmpty() || m_selection.isEmpty() || !m_editable)
        return;
    // Leaves the clipboard alone. The originals are still in the document, so pasteAdmitted finds
    // their ids in use and puts the copies 10 units right and down.
    pasteObjects(selectedObjects(), m_selectionPage, QStringLiteral("Duplicate"), std::nullopt);
}

QString PaperEditor::pageOrCurrent(const QString &pageId) const
{
    // A given id is returned without checking that the page exists, and the result is empty when
    // there is no current page, so callers still look the page up. Resolving an id twice changes
    // nothing.
    if (!pageId.isEmpty())
        return pageId;
    const PaperPage *current = currentPage();
    return current ? current->id : QString();
}

// Judges each object alone and drops the unfit ones silently, so one bad element does not lose the
// rest. Callers must handle an empty result.
std::vector<PaperObject> PaperEditor::admitted(const std::vector<PaperObject> &objects) const
{
    const ChunkReader reader = chunkReader();
    // Inline points always pass; a reference passes only if its entry can be read here. Otherwise
    // a fragment from another library could bring in strokes with no points behind them.
    const auto inkHere = [&](const InkStroke &stroke) {
        return stroke.inkResource.isEmpty() || reader(stroke.inkResource, stroke.inkEntry).has_value();
    };
    std::vector<PaperObject> kept;
    kept.reserve(objects.size());
    for (const PaperObject &object : objects) {
        // Read back from the form the store would keep, so what goes in is what a save writes.
        QString error;
        const std::optional<Node> node = paper::checkedNode(paper::writeObject(object), error);
        if (!node)
            continue;
        std::optional<PaperObject> canonical = paper::readObject(*node);
        if (!canonical)
            continue;
        if (const auto *stroke = std::get_if<InkStroke>(&*canonical); stroke && !inkHere(*stroke))
            continue;
        if (const auto *shape = std::get_if<PaperShape>(&*canonical); shape && shape->sourceInk && !inkHere(*shape->sourceInk))
            continue;
        kept.push_back(std::move(*canonical));
    }
    return kept;
}

bool PaperEditor::pasteObjects(const std::vector<PaperObject> &objects, QString pageId, const QString &label,
                               const std::optional<QPointF> &dropPoint)
{
    pageId = pageOrCurrent(pageId);
    if (!m_editable || !page(pageId) || objects.empty())
        return false;
    // The beep below tells the user that something was there but none of it could be kept; a
    // missing page or a read-only paper fails silently.
    const std::vector<PaperObject> kept = admitted(objects);
    if (kept.empty()) {
        QApplication::beep();
        return false;
    }
    return pasteAdmitted(kept, pageId, label, dropPoint);
}

// Expects objects that admitted has already passed. paste calls it directly because it needs the
// admitted count before choosing between the fragment and the other formats.
bool PaperEditor::pasteAdmitted(const std::vector<PaperObject> &objects, const QString &pageId, const QString &label,
                                const std::optional<QPointF> &dropPoint)
{
    const PaperPage *target = page(pageId);
    if (!m_editable || !target || objects.empty())
        return false;
    const paper::PaperDocument &document = m_session.document();
    // A clash means the originals are still in this paper, so copies at the same place would hide
    // them. After a cut the ids are gone and the objects return exactly where they were.
    const bool clash = std::any_of(objects.cbegin(), objects.cend(),
                                   [&](const PaperObject &object) { return document.object(object.id()) != nullptr; });

    std::vector<PaperObject> copies;
    copies.reserve(objects.size());
    QStringList ids;
    QHash<QString, QString> groups;
    for (const PaperObject &object : objects) {
        PaperObject copy = object;
        // Every copy gets a new id, so the same clipboard can be pasted repeatedly without two
        // objects sharing one.
        const QString id = velm::ids::newId();
        setId(copy, id);
        if (const std::optional<QString> group = object.group()) {
            // The lookup creates an empty entry on first sight, which is then given a new id that
            // later members reuse. Objects in groups A, A and B end up in two new groups, separate
            // from the originals.
            QString &renamed = groups[*group];
            if (renamed.isEmpty())
                renamed = velm::ids::newId();
            setGroup(copy, renamed);
        }
        // A piece the eraser cut may not name a stroke of the note it is in (after an undo the
        // stroke it came from can be back); the copy is a stroke of its own.
        if (auto *stroke = std::get_if<InkStroke>(&copy); stroke && stroke->src && document.object(stroke->src->strokeId))
            stroke->src.reset();
        ids.append(id);
        copies.push_back(std::move(copy));
    }

    QPointF offset;
    // A drop point takes precedence over the clash shift and moves the copies as one block: with
    // their centre at (100, 50) and a drop at (300, 200), each moves by (200, 150). Without bounds
    // to measure they stay where they were.
    if (dropPoint) {
        paper::GeometryContext context = m_session.inkCache().geometryContext();
        context.chunkReader = chunkReader();
        if (const std::optional<QRectF> bounds = paper::objectsBounds(copies, context))
            offset = *dropPoint - bounds->center();
    } else if (clash) {
        offset = QPointF(10, 10);
    }

    std::vector<Node> nodes;
    nodes.reserve(copies.size());
    for (const PaperObject &copy : copies)
        nodes.push_back(paper::writeObject(copy));
    if (!tryEdit([&] {
            const Node *pageNode = document.pageNode(pageId);
            if (!pageNode)
                throw paper::ops::OpError("no such page");
            // The insertion must stand first, since the moves name ids that exist only once it is
            // applied. Both go into a single commit, so the copies are not committed at their old
            // position first.
            std::vector<paper::ops::Op> ops{paper::ops::insert(*pageNode, nodes)};
            if (!offset.isNull()) {
                // The moves are made against a paper holding only the copies: the builders
                // need the nodes they move, and nothing else of the note.
                Node scratchPage;
                scratchPage.type = pageNode->type;
                scratchPage.attrs = pageNode->attrs;
                scratchPage.content = nodes;
                Node scratch;
                scratch.type = document.paperNode().type;
                scratch.attrs = document.paperNode().attrs;
                scratch.content = {std::move(scratchPage)};
                // The matrix part is the identity, so this only shifts the copies and neither
                // scales nor turns them.
                const std::vector<paper::ops::Op> moves =
                    paper::ops::transform(scratch, ids, paper::Affine{1, 0, 0, 1, offset.x(), offset.y()});
                ops.insert(ops.end(), moves.cbegin(), moves.cend());
            }
            commitChecked(label, ops);
        }))
        return false;
    select(ids, pageId);
    loadVisiblePictures();
    return true;
}

// Tries the paper fragment, local picture files, PNG bytes, a decoded image, and finally text.
// Once a form is chosen its result is final; only forms that are absent or unusable are passed
// over. Null data means the application's clipboard.
bool PaperEditor::paste(const QMimeData *data, const std::optional<QPointF> &dropPoint, QString pageId)
{
    if (!m_editable)
        return false;
    if (!data)
        data = velm::editor::AppClipboard::mimeData();
    if (!data)
        return false;
    pageId = pageOrCurrent(pageId);

    if (data->hasFormat(fragmentMimeType())) {
        const QByteArray bytes = data->data(fragmentMimeType());
        std::optional<QJsonValue> value;
        // Size is checked before parsing. An oversized fragment leaves the value empty and is
        // treated like one that does not read.
        if (bytes.size() <= largestFragmentBytes)
            value = velm::json::parse(bytes, fragmentDepthLimit);
        const std::optional<std::vector<PaperObject>> objects = value ? readFragment(*value) : std::nullopt;
        const std::vector<PaperObject> kept = objects ? admitted(*objects) : std::vector<PaperObject>();
        // A fragment the page or the note cannot hold is passed over like one that does not read:
        // the picture or the text the same copy carried may still fit.
        qsizetype onPage = 0;
        qsizetype total = 0;
        for (const PaperPage &each : m_session.document().paper().pages) {
            total += qsizetype(each.objects.size());
            if (each.id == pageId)
                onPage = qsizetype(each.objects.size());
        }
        const qsizetype count = qsizetype(kept.size());
        // Counts only the admitted objects, against the page and the whole paper. With a page
        // limit of 5000, a page holding 4990 takes 10 more, while 11 are passed over as a whole
        // rather than pasted in part.
        if (count > 0 && onPage + count <= paper::kMaxObjectsOnPage && total + count <= paper::kMaxObjects)
            return pasteAdmitted(kept, pageId, QStringLiteral("Paste"), dropPoint);
    }

    QList<QString> pictureFiles;
    // Remote links and files that are not readable pictures are left out. If none remain, the
    // paste goes on, so a copied web address can still arrive as text.
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!QImageReader::imageFormat(path).isEmpty())
            pictureFiles.append(path);
    }
    if (!pictureFiles.isEmpty())
        return !insertPictureFiles(pictureFiles, pageId, dropPoint).isEmpty();

    // Stands before the decoded image because a copy made here offers both, and these bytes need
    // no new encoding.
    if (data->hasFormat(pngType))
        return !pasteImage(data->data(pngType), QString(), pageId, dropPoint).isEmpty();

    if (data->hasImage()) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        QByteArray png;
        QBuffer buffer(&png);
        // An image that is null or cannot be encoded does not end the paste; the text below is
        // still tried.
        if (!image.isNull() && buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"))
            return !pasteImage(png, QString(), pageId, dropPoint).isEmpty();
    }

    QString text = data->text();
    // HTML is used only when the plain text is blank, and is reduced to plain text, so no
    // formatting is carried over.
    if (text.trimmed().isEmpty() && data->hasHtml())
        text = QTextDocumentFragment::fromHtml(data->html().left(largestFragmentBytes)).toPlainText();
    if (text.trimmed().isEmpty()) {
        QApplication::beep();
        return false;
    }
    return pasteText(text, pageId, dropPoint);
}

bool PaperEditor::pasteText(const QString &text, QString pageId, const std::optional<QPointF> &dropPoint)
{
    pageId = pageOrCurrent(pageId);
    const PaperPage *target = page(pageId);
    if (!target || !m_editable)
        return false;
    const double pageWidth = target->size.width();
    PaperTextBox box;
    box.id = velm::ids::newId();
    // On a page 600 wide the box is 320 wide and starts at 140; on one 300 wide it is 260 wide and
    // starts at 20.
    box.w = std::min(pageWidth - 40, 320.0);
    box.x = dropPoint ? dropPoint->x() : (pageWidth - box.w) / 2;
    box.y = dropPoint ? dropPoint->y() : 80.0;
    // Here the drop point is the box's top left corner, not its centre as for pictures. A drop at
    // 500 on a page 600 wide is pulled back to 280 so that the right edge stays on the page.
    box.x = std::max(std::min(box.x, pageWidth - box.w), 0.0);
    box.y = std::max(box.y, 0.0);
    box.content = pastedParagraphs(text);
    if (!addToPage({box}, pageId, QStringLiteral("Paste")))
        return false;
    select({box.id}, pageId);
    return true;
}

QList<QString> PaperEditor::pasteImage(QByteArray png, QString text, QString pageId, std::optional<QPointF> dropPoint)
{
    if (!m_editable || !m_resources)
        return {};
    const std::optional<velm::editor::ResourceInfo> record =
        m_resources->importData(png, text, QStringLiteral("Pasted Image"));
    // The import decides what the bytes are; a resource that is not an image is not placed on the
    // page.
    if (!record || record->kind != QLatin1String("image")) {
        QApplication::beep();
        return {};
    }
    return insertPictures({record->id}, pageId, dropPoint);
}

QList<QString> PaperEditor::insertPictureFiles(QList<QString> paths, QString pageId, std::optional<QPointF> dropPoint)
{
    if (!m_editable || !m_resources)
        return {};
    std::vector<QString> ids;
    for (const QString &path : paths) {
        const std::optional<velm::editor::ResourceInfo> record = m_resources->importFile(path);
        if (record && record->kind == QLatin1String("image"))
            ids.push_back(record->id);
    }
    // Files that fail to import are skipped while the others go on. The beep sounds only when
    // files were given and none could be used.
    if (ids.empty()) {
        if (!paths.isEmpty())
            QApplication::beep();
        return {};
    }
    return insertPictures(ids, pageId, dropPoint);
}

// The resources must already be imported. All the pictures go to the page in one addToPage call,
// and the returned ids are those of the new objects, not of the resources; an empty list means
// nothing was added.
QList<QString> PaperEditor::insertPictures(const std::vector<QString> &resourceIds, QString pageId,
                                           const std::optional<QPointF> &dropPoint)
{
    pageId = pageOrCurrent(pageId);
    const PaperPage *target = page(pageId);
    if (!m_editable || !m_resources || !target || resourceIds.empty())
        return {};
    const QSizeF pageSize = target->size;
    std::vector<PaperObject> pictures;
    QList<QString> ids;
    for (std::size_t i = 0; i < resourceIds.size(); ++i) {
        const std::optional<velm::editor::ResourceInfo> record = m_resources->resource(resourceIds[i]);
        // A resource with no record or no known pixel size is still placed, as if it measured 320
        // by 240.
        const QSizeF natural = record && record->pixelWidth >= 1 && record->pixelHeight >= 1
                                   ? QSizeF(record->pixelWidth, record->pixelHeight)
                                   : QSizeF(320, 240);
        const QRectF box = picturePlacement(natural, pageSize, dropPoint, int(i));
        PaperImage picture;
        picture.id = velm::ids::newId();
        picture.resourceId = resourceIds[i];
        picture.x = box.x();
        picture.y = box.y();
        picture.w = box.width();
        picture.h = box.height();
        if (record)
            picture.alt = QFileInfo(record->fileName).completeBaseName();
        ids.append(picture.id);
        pictures.push_back(std::move(picture));
    }
    const QString label = pictures.size() == 1 ? QStringLiteral("Add Picture") : QStringLiteral("Add Pictures");
    if (!addToPage(pictures, pageId, label))
        return {};
    select(ids, pageId);
    // Follows the edit so that the new pictures are already on the page when the visible ones are
    // loaded.
    loadVisiblePictures();
    return ids;
}

} // namespace velm::paperui
