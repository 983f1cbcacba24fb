// A Paper Note as one standalone web page: a section per page at the page's own size, each
// printed on a sheet of its own.
#include "exporting/htmlnote.h"
#include "exporting/paperparts.h"

#include "document/blockconversion.h"
#include "document/htmlescape.h"

#include <QHash>
#include <QIODevice>
#include <QScopeGuard>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <future>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velm::html {

namespace detail {

namespace {

constexpr double kA4Width = 595.28;
constexpr double kA4Height = 841.89;

const QString kSvgNamespace = QStringLiteral("http://www.w3.org/2000/svg");

QJsonObject attrsOf(const velm::doc::Node &node)
{
    return node.attrs.value_or(QJsonObject());
}

std::optional<double> finite(const QJsonValue &value)
{
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

double pageWidth(const QJsonObject &attrs)
{
    return finite(attrs.value(QStringLiteral("w"))).value_or(kA4Width);
}

double pageHeight(const QJsonObject &attrs)
{
    return finite(attrs.value(QStringLiteral("h"))).value_or(kA4Height);
}

const QHash<QString, QString> &paperColors()
{
    static const QHash<QString, QString> colors{{QStringLiteral("white"), QStringLiteral("#FFFFFF")},
                                                {QStringLiteral("cream"), QStringLiteral("#FBF6E9")},
                                                {QStringLiteral("gray"), QStringLiteral("#F2F2F2")},
                                                {QStringLiteral("blue"), QStringLiteral("#EEF4FB")},
                                                {QStringLiteral("green"), QStringLiteral("#EFF7EE")},
                                                {QStringLiteral("pink"), QStringLiteral("#FCEFF3")}};
    return colors;
}

QString path(const QString &d, const QString &tail)
{
    return QLatin1String("<path d=\"") + d + QLatin1String("\" ") + tail + QLatin1String("/>");
}

// Lines at start, start + step, ... below the limit. A step too small to move a coordinate any
// more ends the run instead of repeating the same line for ever.
template <typename Line> void eachStep(double start, double step, double limit, Line line)
{
    for (double at = start; at < limit;) {
        line(at);
        const double next = at + step;
        if (!(next > at))
            break;
        at = next;
    }
}

} // namespace

QString paperColor(const QJsonValue &tint)
{
    if (tint.isString()) {
        const QString text = tint.toString();
        if (isHexColor(text))
            return text.toUpper();
        const auto found = paperColors().constFind(text);
        if (found != paperColors().cend())
            return *found;
    }
    return paperColors().value(QStringLiteral("white"));
}

QString pageFill(const QJsonObject &pageAttrs)
{
    const QJsonValue tint = pageAttrs.value(QStringLiteral("tint"));
    if (pageAttrs.value(QStringLiteral("template")) == QLatin1String("engineering") &&
        (!pageAttrs.contains(QStringLiteral("tint")) || tint == QLatin1String("white")))
        return QStringLiteral("#FFF8F2");
    return paperColor(tint);
}

QString templateSvg(const QJsonObject &pageAttrs, const QJsonObject &paperAttrs, int pageNumber)
{
    const QJsonValue templateValue = pageAttrs.value(QStringLiteral("template"));
    if (!templateValue.isString())
        return QString();
    const QString name = templateValue.toString();
    double spacing = name == u"ruled" ? 24 : 20;
    spacing = finite(paperAttrs.value(QStringLiteral("spacing"))).value_or(spacing);
    spacing = finite(pageAttrs.value(QStringLiteral("spacing"))).value_or(spacing);
    if (!(spacing > 0))
        return QString();
    const double width = pageWidth(pageAttrs);
    const double height = pageHeight(pageAttrs);
    const QString w = formatNumber(width, 2);
    const QString h = formatNumber(height, 2);
    const auto horizontal = [&w](double y) {
        return QLatin1String("M0 ") + formatNumber(y, 2) + QLatin1Char('H') + w;
    };
    const auto vertical = [&h](double x) {
        return QLatin1Char('M') + formatNumber(x, 2) + QLatin1String(" 0V") + h;
    };

    if (name == u"ruled") {
        QString lines;
        eachStep(3 * spacing, spacing, height, [&](double y) { lines += horizontal(y); });
        QString svg;
        if (!lines.isEmpty())
            svg += path(lines, QStringLiteral("stroke=\"#C8D2DE\" stroke-width=\"0.5\" fill=\"none\""));
        if (pageAttrs.value(QStringLiteral("margin")) == QJsonValue(true))
            svg += path(QLatin1String("M72 0V") + h,
                        QStringLiteral("stroke=\"#E5A3A3\" stroke-width=\"0.75\" fill=\"none\""));
        return svg;
    }
    if (name == u"grid") {
        QString lines;
        eachStep(spacing, spacing, width, [&](double x) { lines += vertical(x); });
        eachStep(spacing, spacing, height, [&](double y) { lines += horizontal(y); });
        return lines.isEmpty()
                   ? QString()
                   : path(lines, QStringLiteral("stroke=\"#C8D2DE\" stroke-width=\"0.5\" fill=\"none\""));
    }
    if (name == u"engineering") {
        QString minor;
        QString major;
        // Positions are multiples of the spacing, so every fifth line falls exactly on its place.
        const auto each = [spacing](double limit, const auto &line) {
            for (qint64 k = 1;; ++k) {
                const double at = double(k) * spacing;
                if (!(at < limit) || (k > 1 && !(at > double(k - 1) * spacing)))
                    break;
                line(k, at);
            }
        };
        each(width, [&](qint64 k, double x) { (k % 5 == 0 ? major : minor) += vertical(x); });
        each(height, [&](qint64 k, double y) { (k % 5 == 0 ? major : minor) += horizontal(y); });
        QString svg;
        if (!minor.isEmpty())
            svg += path(minor,
                        QStringLiteral(
                            "stroke=\"#F26B1D\" stroke-width=\"0.5\" stroke-opacity=\"0.1\" fill=\"none\""));
        if (!major.isEmpty())
            svg += path(
                major, QStringLiteral(
                           "stroke=\"#F26B1D\" stroke-width=\"0.75\" stroke-opacity=\"0.18\" fill=\"none\""));
        return svg;
    }
    if (name == u"dot") {
        const QString s = formatNumber(spacing, 2);
        const QString id = QStringLiteral("paper-dots-") + QString::number(pageNumber);
        return QLatin1String("<defs><pattern id=\"") + id + QLatin1String("\" width=\"") + s +
               QLatin1String("\" height=\"") + s +
               QLatin1String("\" patternUnits=\"userSpaceOnUse\"><circle cx=\"") + s +
               QLatin1String("\" cy=\"") + s +
               QLatin1String("\" r=\"0.9\" fill=\"#AEB7C2\"/></pattern></defs>") +
               QLatin1String("<rect width=\"") + w + QLatin1String("\" height=\"") + h +
               QLatin1String("\" fill=\"url(#") + id + QLatin1String(")\"/>");
    }
    return QString();
}

QString paperPageSvg(const velm::doc::Node &page, int pageNumber, const velm::doc::Node &paper,
                     const PageOptions &options)
{
    const QJsonObject attrs = attrsOf(page);
    const QString w = formatNumber(pageWidth(attrs), 2);
    const QString h = formatNumber(pageHeight(attrs), 2);
    QString svg = QLatin1String("<svg xmlns=\"") + kSvgNamespace + QLatin1String("\" viewBox=\"0 0 ") + w +
                  QLatin1Char(' ') + h + QLatin1String("\" aria-hidden=\"true\"><rect width=\"") + w +
                  QLatin1String("\" height=\"") + h + QLatin1String("\" fill=\"") + pageFill(attrs) +
                  QLatin1String("\"/>") + templateSvg(attrs, attrsOf(paper), pageNumber);
    for (const velm::doc::Node &object : page.content) {
        if (object.type == u"inkStroke")
            svg += inkStrokeSvg(attrsOf(object), options);
        else if (object.type == u"paperShape")
            svg += shapeSvg(attrsOf(object));
        else if (object.type == u"paperImage")
            svg += imageSvg(attrsOf(object), options);
    }
    return svg + QLatin1String("</svg>");
}

const QString &paperPageCss()
{
    static const QString css = QStringLiteral(
        "html{font-size:12pt}body{font:12pt/1.35 -apple-system,BlinkMacSystemFont,\"Segoe "
        "UI\",Helvetica,Arial,"
        "sans-serif;margin:2rem auto;padding:0 1rem;color:#1d1d1f;background:#e8e8ed}\n"
        ".subtitle{color:#6e6e73;font-size:.9em;margin-top:-.6rem}\n"
        ".paper-page{position:relative;margin:0 auto 1.5rem;box-shadow:0 1px 4px "
        "rgba(0,0,0,.18);overflow:hidden;"
        "background:#fff}.paper-page>svg{position:absolute;left:0;top:0;width:100%;height:100%}\n"
        ".paper-text{position:absolute;box-sizing:border-box;transform-origin:0 0;overflow-wrap:anywhere}"
        ".paper-text>p{margin:0}.paper-text.sticky{padding:6pt;box-shadow:0 1px 3px rgba(0,0,0,.2)}");
    return css;
}

const QString &paperPrintCss()
{
    static const QString css = QStringLiteral(
        "body{margin:0;padding:0;background:#fff}h1.title,.subtitle{display:none}.paper-page{margin:0;"
        "box-shadow:none;break-after:page;page-break-after:always}.paper-page:last-child{break-after:auto;"
        "page-break-after:auto}");
    return css;
}

} // namespace detail

namespace {

// The options for one page, with a chunk reader that asks for each chunk once, however many of
// the page's strokes keep their points in it; its answer, entries or nothing, serves them all.
PageOptions withChunksReadOnce(const PageOptions &options)
{
    PageOptions page = options;
    auto chunks = std::make_shared<QHash<QString, std::optional<std::vector<QByteArray>>>>();
    page.inkChunks = [reader = options.inkChunks, chunks](const QString &id) {
        auto found = chunks->constFind(id);
        if (found == chunks->cend())
            found = chunks->insert(id, reader(id));
        return *found;
    };
    return page;
}

} // namespace

namespace {

// The writer's texts go into the page as they are, or as UTF-8 when the page is built as the
// bytes of its file.
void put(QString &out, const QString &text)
{
    out += text;
}

void put(QByteArray &out, const QString &text)
{
    out += text.toUtf8();
}

void put(QString &out, QLatin1StringView text)
{
    out += text;
}

void put(QByteArray &out, QLatin1StringView text)
{
    out.append(text.data(), text.size());
}

// The drawing of the options' page hook added to out; false when there is none.
bool putDrawing(QString &out, const PageOptions &options, const velm::doc::Node &page, int number,
                const velm::doc::Node &paper)
{
    if (!options.pageDrawing)
        return false;
    const std::optional<QString> drawing = options.pageDrawing(page, number, paper);
    if (drawing)
        out += *drawing;
    return drawing.has_value();
}

bool putDrawing(QByteArray &out, const PageOptions &options, const velm::doc::Node &page, int number,
                const velm::doc::Node &paper)
{
    if (!options.pageDrawing)
        return false;
    if (!options.pageDrawingUtf8) {
        const std::optional<QString> drawing = options.pageDrawing(page, number, paper);
        if (drawing)
            out += drawing->toUtf8();
        return drawing.has_value();
    }
    const qsizetype before = out.size();
    if (options.pageDrawingUtf8(out, page, number, paper))
        return true;
    // A page the hook can't draw leaves nothing of it behind, whatever the hook did.
    out.truncate(before);
    return false;
}

// The head of the document, up to the first section.
template <typename Text> void putHead(Text &html, const velm::doc::Node &paper, const PageOptions &options)
{
    using namespace detail;
    const QJsonObject firstPage = paper.content.empty() ? QJsonObject() : attrsOf(paper.content.front());
    put(html, QLatin1StringView("<!doctype html>\n<html><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                                "content=\"width=device-width, initial-scale=1\">\n<meta name=\"generator\" "
                                "content=\"Velmora\">\n<title>"));
    put(html, escape(options.title.isEmpty() ? QStringLiteral("Untitled") : options.title));
    put(html, QLatin1StringView("</title>\n<style>"));
    put(html, paperPageCss());
    put(html, QLatin1StringView("\n"));
    if (options.print) {
        put(html, paperPrintCss());
    } else {
        put(html, QLatin1StringView("@media print{"));
        put(html, paperPrintCss());
        put(html, QLatin1StringView("}"));
    }
    put(html, QLatin1String("@page{size:") + formatNumber(pageWidth(firstPage), 2) + QLatin1String("pt ") +
                  formatNumber(pageHeight(firstPage), 2) + QLatin1String("pt;margin:0}</style></head>\n"));
    put(html, options.print ? QLatin1StringView("<body class=\"paper-note print\">\n")
                            : QLatin1StringView("<body class=\"paper-note\">\n"));
    if (!options.title.isEmpty())
        put(html, QLatin1String("<h1 class=\"title\">") + escape(options.title) + QLatin1String("</h1>\n"));
    if (options.showSubtitle && !options.subtitle.isEmpty())
        put(html, QLatin1String("<p class=\"subtitle\">") + escape(options.subtitle) + QLatin1String("</p>\n"));
}

// The start tag of page number's section.
template <typename Text>
void putSectionStart(Text &html, const velm::doc::Node &page, int number, int pages)
{
    using namespace detail;
    const QJsonObject attrs = attrsOf(page);
    QString name = QStringLiteral("Page %1 of %2").arg(number).arg(pages);
    const QJsonValue label = attrs.value(QStringLiteral("label"));
    if (label.isString() && !label.toString().isEmpty())
        name += QLatin1String(": ") + label.toString();
    put(html, QLatin1String("<section class=\"paper-page\" data-page=\"") + QString::number(number) +
                  QLatin1String("\" style=\"width:") + formatNumber(pageWidth(attrs), 2) +
                  QLatin1String("pt;height:") + formatNumber(pageHeight(attrs), 2) +
                  QLatin1String("pt\" aria-label=\"") + escape(name) + QLatin1String("\">"));
}

// The writer's own drawing of a page, which asks the options' functions as it goes.
template <typename Text>
void putOwnDrawing(Text &html, const velm::doc::Node &page, int number, const velm::doc::Node &paper,
                   const PageOptions &options)
{
    using namespace detail;
    if (options.inkChunks)
        put(html, paperPageSvg(page, number, paper, withChunksReadOnce(options)));
    else
        put(html, paperPageSvg(page, number, paper, options));
}

// What follows a page's drawing in its section: its text boxes, unless the drawing has them.
template <typename Text> void putSectionEnd(Text &html, const velm::doc::Node &page, const PageOptions &options)
{
    if (!(options.pageDrawing && options.drawingIncludesText)) {
        for (const velm::doc::Node &object : page.content) {
            if (object.type == u"paperText")
                put(html, detail::textBoxHtml(object));
        }
    }
    put(html, QLatin1StringView("</section>\n"));
}

// The document into html. After the head, after every section and at the end html is handed to
// pass, which may take its text away (to a file) and answers false to stop the writing there.
template <typename Text, typename Pass>
void writePaperPages(Text &html, const velm::doc::Node &paper, const PageOptions &options, Pass pass)
{
    putHead(html, paper, options);
    if (!pass(html))
        return;
    const int pages = int(paper.content.size());
    for (int i = 1; i <= pages; ++i) {
        const velm::doc::Node &page = paper.content[size_t(i - 1)];
        putSectionStart(html, page, i, pages);
        if (!putDrawing(html, options, page, i, paper))
            putOwnDrawing(html, page, i, paper, options);
        putSectionEnd(html, page, options);
        if (!pass(html))
            return;
    }
    // Appended, not added: a note of many strokes runs to hundreds of megabytes, and a copy of
    // it costs as much as writing it.
    put(html, QLatin1StringView("</body></html>\n"));
    pass(html);
}

bool writeWhole(QIODevice &device, const QByteArray &bytes)
{
    return device.write(bytes) == bytes.size();
}

// The buffers pages are drawn into, handed back once written and kept at their size: a page of
// ink is megabytes, and a buffer grown afresh for every page is copied at each doubling and
// faulted in page by page, which the threads then wait on each other for.
class PageBuffers {
public:
    QByteArray take()
    {
        const std::lock_guard lock(m_mutex);
        if (m_free.empty())
            return QByteArray();
        QByteArray buffer = std::move(m_free.back());
        m_free.pop_back();
        return buffer;
    }
    void giveBack(QByteArray &&buffer)
    {
        buffer.resize(0);
        const std::lock_guard lock(m_mutex);
        m_free.push_back(std::move(buffer));
    }

private:
    std::mutex m_mutex;
    std::vector<QByteArray> m_free;
};

// The pages on their way from this thread to the writer, in page order, and how the writing
// stands. Guarded by mutex; changed is told of every change.
struct PageQueue {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::future<QByteArray>> pages;
    // No page comes after those queued.
    bool closed = false;
    // The writer is to stop at the next page, whatever is queued.
    bool cancelled = false;
    // The writer has stopped early: a refused write, or a page that failed.
    bool stopped = false;
    bool written = true;
    std::exception_ptr failure;
};

// Takes the queued pages in order and writes each to device, then the closing line. Every
// failure stays in the queue: nothing leaves the thread it runs on.
void writeQueuedPages(PageQueue &queue, QIODevice &device, PageBuffers &buffers)
{
    try {
        for (;;) {
            std::future<QByteArray> next;
            {
                std::unique_lock lock(queue.mutex);
                queue.changed.wait(lock, [&queue] { return !queue.pages.empty() || queue.closed || queue.cancelled; });
                if (queue.cancelled || queue.pages.empty())
                    break;
                next = std::move(queue.pages.front());
            }
            // Rethrows what the page's preparing or drawing threw, in the page's turn.
            QByteArray bytes = next.get();
            {
                // Left early, the caller waits for this thread: no page is written after that.
                const std::lock_guard lock(queue.mutex);
                if (queue.cancelled)
                    break;
            }
            const bool written = writeWhole(device, bytes);
            buffers.giveBack(std::move(bytes));
            const std::lock_guard lock(queue.mutex);
            // Counted until written, so that no more than the bound is ever held.
            queue.pages.pop_front();
            queue.changed.notify_all();
            if (!written) {
                queue.written = false;
                queue.stopped = true;
                return;
            }
        }
        bool last;
        {
            const std::lock_guard lock(queue.mutex);
            last = queue.closed && !queue.cancelled;
        }
        if (last && !writeWhole(device, QByteArrayLiteral("</body></html>\n"))) {
            const std::lock_guard lock(queue.mutex);
            queue.written = false;
        }
    } catch (...) {
        const std::lock_guard lock(queue.mutex);
        queue.failure = std::current_exception();
        queue.stopped = true;
        queue.changed.notify_all();
    }
}

// writePaperPages into device with each page the hook can draw drawn on one of workers threads
// and the pages written by a thread of their own, so that this one only prepares them. The
// calls to the options' functions stay on this thread, page by page in order, and the pages
// reach the device in order; at most a few pages are held at once. A refused write, or what a
// page's preparing or drawing threw, stops the writing where the one-thread writer would have
// stopped, once every other thread has let go of the note and the device.
bool writePaperPagesOnWorkers(QIODevice &device, const velm::doc::Node &paper, const PageOptions &options,
                              int workers)
{
    QByteArray head;
    putHead(head, paper, options);
    if (!writeWhole(device, head))
        return false;
    head = QByteArray();

    std::atomic<bool> abandon{false};
    PageBuffers buffers;
    PageQueue queue;
    QThreadPool pool;
    pool.setMaxThreadCount(workers);
    std::thread writer(writeQueuedPages, std::ref(queue), std::ref(device), std::ref(buffers));
    // The writer and the workers use the note, the options and the device, which belong to the
    // caller: every way out waits for them. Left early, the writer stops at the next page.
    bool joined = false;
    const auto join = [&](bool cancel) {
        if (joined)
            return;
        joined = true;
        {
            const std::lock_guard lock(queue.mutex);
            queue.closed = true;
            queue.cancelled = cancel;
            queue.changed.notify_all();
        }
        writer.join();
        abandon = true;
        pool.waitForDone();
    };
    const auto leaveEarly = qScopeGuard([&join] { join(true); });
    // Two pages more than workers: each worker has the next page ready to take while the
    // oldest is written.
    const size_t bound = size_t(workers) + 2;
    const int pages = int(paper.content.size());
    for (int i = 1; i <= pages; ++i) {
        {
            std::unique_lock lock(queue.mutex);
            queue.changed.wait(lock, [&queue, bound] { return queue.pages.size() < bound || queue.stopped; });
            if (queue.stopped)
                break;
        }
        const velm::doc::Node &page = paper.content[size_t(i - 1)];
        auto promise = std::make_shared<std::promise<QByteArray>>();
        {
            const std::lock_guard lock(queue.mutex);
            queue.pages.push_back(promise->get_future());
            queue.changed.notify_all();
        }
        QByteArray start;
        std::optional<PageDrawingJob> job;
        try {
            putSectionStart(start, page, i, pages);
            job = options.pageDrawingJobs(page, i, paper);
            if (!job) {
                putOwnDrawing(start, page, i, paper, options);
                putSectionEnd(start, page, options);
                promise->set_value(std::move(start));
                continue;
            }
        } catch (...) {
            // The pages before this one are still written first, as one thread would have.
            promise->set_exception(std::current_exception());
            break;
        }
        pool.start([promise, start = std::move(start), job = std::move(*job), &page, &options, &abandon,
                    &buffers]() mutable {
            try {
                // The writer has let go: the rest of the pages are not wanted.
                if (abandon)
                    return promise->set_value(QByteArray());
                QByteArray bytes = buffers.take();
                bytes += start;
                job(bytes);
                putSectionEnd(bytes, page, options);
                promise->set_value(std::move(bytes));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
    }
    join(false);
    if (queue.failure)
        std::rethrow_exception(queue.failure);
    return queue.written;
}

// Keeps the whole text where it is built.
constexpr auto keepAll = [](const auto &) { return true; };

template <typename Text> Text paperPagesText(const velm::doc::Node &paper, const PageOptions &options)
{
    Text html;
    writePaperPages(html, paper, options, keepAll);
    return html;
}

} // namespace

QString exportPaperPages(const velm::doc::Node &paper, const PageOptions &options)
{
    return paperPagesText<QString>(paper, options);
}

QByteArray exportPaperPagesUtf8(const velm::doc::Node &paper, const PageOptions &options)
{
    return paperPagesText<QByteArray>(paper, options);
}

QString exportNote(const velm::doc::Node &document, const PageOptions &options)
{
    if (document.content.size() == 1 && document.content.front().type == u"paper")
        return exportPaperPages(document.content.front(), options);
    return exportPage(velm::blocks::fromDocument(document), options);
}

QByteArray exportNoteUtf8(const velm::doc::Node &document, const PageOptions &options)
{
    if (document.content.size() == 1 && document.content.front().type == u"paper")
        return exportPaperPagesUtf8(document.content.front(), options);
    return exportPage(velm::blocks::fromDocument(document), options).toUtf8();
}

int pageWorkers()
{
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

bool writeNoteUtf8(QIODevice &device, const velm::doc::Node &document, const PageOptions &options, int workers)
{
    if (!(document.content.size() == 1 && document.content.front().type == u"paper")) {
        const QByteArray bytes = exportNoteUtf8(document, options);
        return device.write(bytes) == bytes.size();
    }
    if (workers > 0 && options.pageDrawing && options.pageDrawingJobs)
        return writePaperPagesOnWorkers(device, document.content.front(), options, workers);
    // One buffer, emptied into the device after every page and kept at its size, so that the
    // largest page is the most ever held: a note of many strokes runs to hundreds of megabytes,
    // and holding them all costs more than drawing them.
    QByteArray buffer;
    bool written = true;
    writePaperPages(buffer, document.content.front(), options, [&device, &written](QByteArray &bytes) {
        written = device.write(bytes) == bytes.size();
        bytes.resize(0);
        return written;
    });
    return written;
}

} // namespace velm::html
