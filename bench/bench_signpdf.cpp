// The sign-PDF dialog's own costs:
// - reading the page sizes of a 200 MB file of 2,000 pages, intact and with its table cut off so
//   the reader rebuilds it (the dialog reads a file this large off the window's thread);
// - painting its pages view while scrolling through 40 pages with 20 signatures placed, beside the
//   same scroll with nothing placed; each scroll step repaints the whole viewport.
//
//   QT_QPA_PLATFORM=offscreen build/dev/bench/bench_signpdf --benchmark_repetitions=3

#include "pdffiles.h"
#include "notes/resourcelibrary.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/pdfpagesview.h"
#include "signatures/signatureservice.h"
#include "signatures/signpdfdialog.h"
#include "store/content/signatures.h"
#include "store/core/library.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>

namespace {

using namespace velm;

const QByteArray &largeFile()
{
    static const QByteArray bytes = bench::makePdfFile(2000, 100 * 1024);
    return bytes;
}

void pageSizesOf(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        const auto pages = ink::pdf::pageSizes(bytes);
        if (pages.size() != 2000)
            state.SkipWithError("wrong page count");
        benchmark::DoNotOptimize(pages.data());
    }
}

void pageSizesIntact(benchmark::State &state) { pageSizesOf(state, largeFile()); }
BENCHMARK(pageSizesIntact)->Unit(benchmark::kMillisecond);

void pageSizesRebuilt(benchmark::State &state)
{
    const QByteArray &large = largeFile();
    pageSizesOf(state, large.left(large.lastIndexOf("xref\n0 ")));
}
BENCHMARK(pageSizesRebuilt)->Unit(benchmark::kMillisecond);

QByteArray letterPages(int count)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::Letter));
    QPainter painter(&writer);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(100, 100), QStringLiteral("Page %1").arg(i + 1));
    }
    painter.end();
    return bytes;
}

QByteArray signaturePng()
{
    QImage picture(600, 200, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(60, 70, 480, 60), QColor(20, 30, 120));
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

// 40 Letter pages, each with a rendered picture, in a dialog 900 × 700; `placed` signatures spread
// over the pages. Each iteration scrolls one step and paints the viewport's part of the view.
void scrollAndPaint(benchmark::State &state, int placed)
{
    QTemporaryDir dir;
    auto library = store::Library::open(dir.filePath(QStringLiteral("velmora.sqlite3")));
    app::ResourceLibrary resources(*library);
    app::SignatureService service(library.get(), &resources, nullptr);
    const store::SavedSignature signature = store::addSignature(*library, signaturePng(), QStringLiteral("Sam"), {});
    service.reload();
    app::SignPdfDialog dialog(&service, QString(), letterPages(40), QStringLiteral("Forty.pdf"), 0, nullptr, nullptr,
                              app::SignPdfPages{QString(), false});
    int asked = 0;
    dialog.requestHook = [&asked](int, const QSize &) { ++asked; };
    dialog.resize(900, 700);
    dialog.show();
    QCoreApplication::processEvents();
    app::PdfPagesView *view = dialog.pagesView();
    view->layoutPages();
    QImage page(1224, 1584, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int i = 0; i < 40; ++i)
        view->setPageImage(i, page);
    for (int i = 0; i < placed; ++i)
        dialog.placeSignature(signature, i * 2, QPointF(300, 400));
    QScrollBar *bar = dialog.pagesArea()->verticalScrollBar();
    QWidget *viewport = dialog.pagesArea()->viewport();
    QImage target(viewport->size() * viewport->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(viewport->devicePixelRatioF());
    bar->setValue(0);
    asked = 0;
    int paints = 0;
    for (auto _ : state) {
        int next = bar->value() + 120;
        if (next > bar->maximum())
            next = 0;
        bar->setValue(next);
        const QRect shown(0, bar->value(), viewport->width(), viewport->height());
        view->render(&target, QPoint(), QRegion(shown));
        ++paints;
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["pages_asked_per_paint"] = paints ? double(asked) / paints : 0;
}

void scrollPaint20Placements(benchmark::State &state) { scrollAndPaint(state, 20); }
BENCHMARK(scrollPaint20Placements)->Unit(benchmark::kMillisecond);

void scrollPaintNothingPlaced(benchmark::State &state) { scrollAndPaint(state, 0); }
BENCHMARK(scrollPaintNothingPlaced)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
