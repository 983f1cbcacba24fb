#include "paper/model/exportdrawing.h"

#include "paper/model/pagesvg.h"
#include "paper/model/paper.h"

#include <QHash>
#include <memory>

namespace velm::paper {

namespace {

using ChunkReader = std::function<std::optional<std::vector<QByteArray>>(const QString &)>;
using PictureUrl = std::function<std::optional<QString>(const QString &)>;

// A page read, with every answer its drawing needs from the two functions already in hand: the
// drawing itself then asks nothing of anyone, and may run on any thread.
struct PreparedPage {
    PaperPage page;
    // A chunk holds the points of many strokes of one page: it is asked for once per page and
    // its answer, entries or nothing, serves every stroke that refers to it.
    QHash<QString, std::optional<std::vector<QByteArray>>> chunks;
    QHash<QString, QString> links;

    void draw(QByteArray &out) const
    {
        SvgContext context;
        context.chunkReader = [this](const QString &resourceId, qint64 entry) -> std::optional<QByteArray> {
            const auto found = chunks.constFind(resourceId);
            if (found == chunks.cend() || !*found || entry < 0 || entry >= qint64((*found)->size()))
                return std::nullopt;
            return (*found)->at(size_t(entry));
        };
        context.pictureHref = [this](const QString &resourceId) { return links.value(resourceId); };
        context.textBoxHtml = [](const PaperTextBox &box) { return velm::html::documentFragment(box.content); };
        appendPageSvg(out, page, context);
    }
};

// The two functions a drawing is made with; the hook and its other forms share one copy.
struct ExportSources {
    ChunkReader chunkReader;
    PictureUrl pictureUrl;

    // Reads the page and asks the two functions, on the calling thread, what its drawing will
    // want, in the order the drawing wants it; nothing when the node is no readable page.
    std::optional<PreparedPage> prepare(const velm::doc::Node &pageNode) const
    {
        std::optional<PaperPage> page = readPage(pageNode);
        if (!page)
            return std::nullopt;
        PreparedPage prepared{std::move(*page), {}, {}};
        for (const PaperObject &object : prepared.page.objects) {
            if (const auto *stroke = std::get_if<InkStroke>(&object)) {
                if (chunkReader && !stroke->inkResource.isEmpty() && !prepared.chunks.contains(stroke->inkResource))
                    prepared.chunks.insert(stroke->inkResource, chunkReader(stroke->inkResource));
            } else if (const auto *picture = std::get_if<PaperImage>(&object)) {
                prepared.links.insert(picture->resourceId,
                                      pictureUrl ? pictureUrl(picture->resourceId).value_or(QString()) : QString());
            }
        }
        return prepared;
    }
};

} // namespace

ExportPageHook exportDrawing(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                             std::function<std::optional<QString>(const QString &)> pictureUrl)
{
    return [sources = ExportSources{std::move(chunkReader), std::move(pictureUrl)}](
               const velm::doc::Node &pageNode, int, const velm::doc::Node &) -> std::optional<QString> {
        const std::optional<PreparedPage> prepared = sources.prepare(pageNode);
        if (!prepared)
            return std::nullopt;
        QByteArray svg;
        prepared->draw(svg);
        return QString::fromUtf8(svg);
    };
}

ExportPageWriter exportDrawingUtf8(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                                   std::function<std::optional<QString>(const QString &)> pictureUrl)
{
    return [sources = ExportSources{std::move(chunkReader), std::move(pictureUrl)}](
               QByteArray &out, const velm::doc::Node &pageNode, int, const velm::doc::Node &) {
        const std::optional<PreparedPage> prepared = sources.prepare(pageNode);
        if (!prepared)
            return false;
        prepared->draw(out);
        return true;
    };
}

ExportPageJobs exportDrawingJobs(std::function<std::optional<std::vector<QByteArray>>(const QString &)> chunkReader,
                                 std::function<std::optional<QString>(const QString &)> pictureUrl)
{
    return [sources = ExportSources{std::move(chunkReader), std::move(pictureUrl)}](
               const velm::doc::Node &pageNode, int, const velm::doc::Node &)
               -> std::optional<std::function<void(QByteArray &)>> {
        std::optional<PreparedPage> prepared = sources.prepare(pageNode);
        if (!prepared)
            return std::nullopt;
        // Shared, not copied: the job is a std::function, and a page of ink is megabytes.
        return [page = std::make_shared<const PreparedPage>(std::move(*prepared))](QByteArray &out) {
            page->draw(out);
        };
    };
}

void installExportDrawing(velm::html::PageOptions &options)
{
    options.pageDrawing = exportDrawing(options.inkChunks, options.resourceUrl);
    options.pageDrawingUtf8 = exportDrawingUtf8(options.inkChunks, options.resourceUrl);
    options.pageDrawingJobs = exportDrawingJobs(options.inkChunks, options.resourceUrl);
    options.drawingIncludesText = true;
}

} // namespace velm::paper
