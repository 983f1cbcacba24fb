#include "paper/model/exportdrawing.h"

#include "paper/model/pagesvg.h"
#include "paper/model/paper.h"

#include <QHash>
#include <memory>

namespace velm::paper {

namespace {

using ChunkReader = std::function<std::optional<std::vector<QByteArray>>(const QString &)>;
using PictureUrl = std::function<std::optional<QString>(const QString &)>;

// The two functions a drawing is made with; the hook and its UTF-8 form share one copy.
struct ExportSources {
    ChunkReader chunkReader;
    PictureUrl pictureUrl;

    // Reads the page and hands it to draw with its context; false when the node is no readable page.
    template <typename Draw> bool drawPage(const velm::doc::Node &pageNode, Draw draw) const
    {
        const std::optional<PaperPage> page = readPage(pageNode);
        if (!page)
            return false;
        SvgContext context;
        // A chunk holds the points of many strokes of one page: it is asked for once per page
        // and its answer, entries or nothing, serves every stroke that refers to it.
        QHash<QString, std::optional<std::vector<QByteArray>>> chunks;
        context.chunkReader = [this, &chunks](const QString &resourceId, qint64 entry) -> std::optional<QByteArray> {
            if (!chunkReader)
                return std::nullopt;
            auto found = chunks.constFind(resourceId);
            if (found == chunks.cend())
                found = chunks.insert(resourceId, chunkReader(resourceId));
            const std::optional<std::vector<QByteArray>> &entries = *found;
            if (!entries || entry < 0 || entry >= qint64(entries->size()))
                return std::nullopt;
            return entries->at(size_t(entry));
        };
        context.pictureHref = [this](const QString &resourceId) {
            return pictureUrl ? pictureUrl(resourceId).value_or(QString()) : QString();
        };
        context.textBoxHtml = [](const PaperTextBox &box) { return velm::html::documentFragment(box.content); };
        draw(*page, context);
        return true;
    }
};

} // namespace

ExportPageHook exportDrawing(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                             std::function<std::optional<QString>(const QString &)> pictureUrl)
{
    return [sources = ExportSources{std::move(chunkReader), std::move(pictureUrl)}](
               const velm::doc::Node &pageNode, int, const velm::doc::Node &) -> std::optional<QString> {
        QString svg;
        if (!sources.drawPage(pageNode, [&svg](const PaperPage &page, const SvgContext &context) {
                svg = pageSvg(page, context);
            }))
            return std::nullopt;
        return svg;
    };
}

ExportPageWriter exportDrawingUtf8(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                                   std::function<std::optional<QString>(const QString &)> pictureUrl)
{
    return [sources = ExportSources{std::move(chunkReader), std::move(pictureUrl)}](
               QByteArray &out, const velm::doc::Node &pageNode, int, const velm::doc::Node &) {
        return sources.drawPage(pageNode, [&out](const PaperPage &page, const SvgContext &context) {
            appendPageSvg(out, page, context);
        });
    };
}

void installExportDrawing(velm::html::PageOptions &options)
{
    options.pageDrawing = exportDrawing(options.inkChunks, options.resourceUrl);
    options.pageDrawingUtf8 = exportDrawingUtf8(options.inkChunks, options.resourceUrl);
    options.drawingIncludesText = true;
}

} // namespace velm::paper
