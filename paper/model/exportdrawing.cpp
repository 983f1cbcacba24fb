#include "paper/model/exportdrawing.h"

#include "paper/model/pagesvg.h"
#include "paper/model/paper.h"

#include <QHash>

namespace velm::paper {

ExportPageHook exportDrawing(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                             std::function<std::optional<QString>(const QString &)> pictureUrl)
{
    return [chunkReader = std::move(chunkReader), pictureUrl = std::move(pictureUrl)](
               const velm::doc::Node &pageNode, int, const velm::doc::Node &) -> std::optional<QString> {
        const std::optional<PaperPage> page = readPage(pageNode);
        if (!page)
            return std::nullopt;
        SvgContext context;
        // A chunk holds the points of many strokes of one page: it is asked for once per page
        // and its answer, entries or nothing, serves every stroke that refers to it.
        QHash<QString, std::optional<std::vector<QByteArray>>> chunks;
        context.chunkReader = [&chunkReader, &chunks](const QString &resourceId,
                                                      qint64 entry) -> std::optional<QByteArray> {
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
        context.pictureHref = [&pictureUrl](const QString &resourceId) {
            return pictureUrl ? pictureUrl(resourceId).value_or(QString()) : QString();
        };
        context.textBoxHtml = [](const PaperTextBox &box) { return velm::html::documentFragment(box.content); };
        return pageSvg(*page, context);
    };
}

void installExportDrawing(velm::html::PageOptions &options)
{
    options.pageDrawing = exportDrawing(options.inkChunks, options.resourceUrl);
    options.drawingIncludesText = true;
}

} // namespace velm::paper
