// The capture dialog taking a large photo: a 6000 x 4000 JPEG read through the dialog, then its
// ink lifted, with the longest time the window's event loop stood still while it happened (a
// 1 ms timer measures the gaps between its ticks).
#include "signatures/signaturecapturedialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

QString largePhoto(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    if (QFile::exists(path))
        return path;
    QImage photo(6000, 4000, QImage::Format_RGB32);
    photo.fill(QColor(245, 244, 238));
    QPainter painter(&photo);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(20, 30, 110), 40, Qt::SolidLine, Qt::RoundCap));
    QPainterPath stroke(QPointF(900, 2600));
    stroke.cubicTo(QPointF(2400, 1200), QPointF(3300, 3000), QPointF(5100, 1400));
    painter.drawPath(stroke);
    painter.end();
    photo.save(path, "JPEG", 85);
    return path;
}

// Runs the event loop until the dialog is no longer busy; the longest gap between ticks, in ms.
double longestStall(velm::app::SignatureCaptureDialog &dialog, const std::function<void()> &start)
{
    QEventLoop loop;
    QElapsedTimer sinceTick;
    qint64 stall = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        stall = std::max(stall, sinceTick.nsecsElapsed());
        sinceTick.restart();
        if (dialog.step() != velm::app::SignatureCaptureDialog::Step::loading &&
            dialog.step() != velm::app::SignatureCaptureDialog::Step::extracting)
            loop.quit();
    });
    sinceTick.start();
    tick.start();
    start();
    stall = std::max(stall, sinceTick.nsecsElapsed());
    sinceTick.restart();
    loop.exec();
    return double(stall) / 1e6;
}

void BM_LoadAndExtractLargePhoto(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString photo = largePhoto(dir);
    double loadStall = 0;
    double extractStall = 0;
    for (auto _ : state) {
        velm::app::SignatureCaptureDialog dialog(nullptr, velm::app::SignatureCaptureRequest{});
        dialog.show();
        QCoreApplication::processEvents();
        loadStall = std::max(loadStall, longestStall(dialog, [&] { dialog.loadFile(photo); }));
        if (dialog.step() != velm::app::SignatureCaptureDialog::Step::corners)
            state.SkipWithError("the photo wasn't read");
        extractStall = std::max(extractStall, longestStall(dialog, [&] { dialog.extract(); }));
        if (dialog.step() != velm::app::SignatureCaptureDialog::Step::result)
            state.SkipWithError("no ink was found");
        QCoreApplication::processEvents();
    }
    state.counters["loadStallMs"] = loadStall;
    state.counters["extractStallMs"] = extractStall;
}

BENCHMARK(BM_LoadAndExtractLargePhoto)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
