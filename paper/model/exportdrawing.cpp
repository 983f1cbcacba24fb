#include "paper/model/exportdrawing.h"

#include "paper/model/pagesvg.h"
#include "paper/model/paper.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <memory>

namespace velm::paper {

namespace {

using ChunkReader = std::function<std::optional<std::vector<QByteArray>>(const QString &)>;
using PictureUrl = std::function<std::optional<QString>(const QString &)>;

// A page with every answer its drawing needs from the two functions already in hand: the
// drawing itself then asks nothing of anyone, and may run on any thread.
struct PreparedPage {
    // Held by the caller for as long as the page may be drawn.
    const velm::doc::Node *node = nullptr;
    // A chunk holds the points of many strokes of one page: it is asked for once per page and
    // its answer, entries or nothing, serves every stroke that refers to it.
    QHash<QString, std::optional<std::vector<QByteArray>>> chunks;
    QHash<QString, QString> links;

    void draw(QByteArray &out) const
    {
        // Whether a page reads is told by its own attributes alone, which prepare checked.
        const std::optional<PaperPage> page = readPage(*node);
        if (!page)
            return;
        SvgContext context;
        context.chunkReader = [this](const QString &resourceId, qint64 entry) -> std::optional<QByteArray> {
            const auto found = chunks.constFind(resourceId);
            if (found == chunks.cend() || !*found || entry < 0 || entry >= qint64((*found)->size()))
                return std::nullopt;
            return (*found)->at(size_t(entry));
        };
        context.pictureHref = [this](const QString &resourceId) { return links.value(resourceId); };
        context.textBoxHtml = [](const PaperTextBox &box) { return velm::html::documentFragment(box.content); };
        appendPageSvg(out, *page, context);
    }
};

// The two functions a drawing is made with; the hook and its other forms share one copy.
struct ExportSources {
    ChunkReader chunkReader;
    PictureUrl pictureUrl;

    // Asks the two functions, on the calling thread and in the page's order, for every chunk its
    // strokes name and every picture link; nothing when the node is no readable page. The page
    // itself is read where it is drawn: reading it is most of the work that isn't drawing.
    std::optional<PreparedPage> prepare(const velm::doc::Node &pageNode) const
    {
        velm::doc::Node head;
        head.type = pageNode.type;
        head.attrs = pageNode.attrs;
        if (!readPage(head))
            return std::nullopt;
        PreparedPage prepared{&pageNode, {}, {}};
        for (const velm::doc::Node &child : pageNode.content) {
            if (!child.attrs)
                continue;
            if (child.type == u"inkStroke") {
                // Every stroke that may read as one in a chunk; a chunk named by a stroke that
                // doesn't read is asked for all the same.
                const QJsonValue ink = child.attrs->value(QStringLiteral("ink"));
                if (!chunkReader || !ink.isArray() || child.attrs->value(QStringLiteral("pts")).isString())
                    continue;
                const QJsonValue resource = ink.toArray().at(0);
                // A stroke whose chunk is named by the empty text reads as one with inline points.
                if (resource.isString() && !resource.toString().isEmpty() &&
                    !prepared.chunks.contains(resource.toString()))
                    prepared.chunks.insert(resource.toString(), chunkReader(resource.toString()));
            } else if (child.type == u"paperImage") {
                const QJsonValue resource = child.attrs->value(QStringLiteral("resourceId"));
                if (resource.isString())
                    prepared.links.insert(resource.toString(),
                                          pictureUrl ? pictureUrl(resource.toString()).value_or(QString()) : QString());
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
               -> std::optional<velm::html::PageDrawingJob> {
        std::optional<PreparedPage> prepared = sources.prepare(pageNode);
        if (!prepared)
            return std::nullopt;
        // The job keeps its own copy of the page node, so that it may outlive the caller's; shared,
        // not copied again, as the std::function holding it is copied.
        struct Held {
            velm::doc::Node node;
            PreparedPage page;
        };
        auto held = std::make_shared<Held>(Held{pageNode, std::move(*prepared)});
        held->page.node = &held->node;
        return [held = std::shared_ptr<const Held>(std::move(held))](QByteArray &out) { held->page.draw(out); };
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
