// Under the xcb platform on a private X server: a stroke drawn while the window's thread is busy
// with a save keeps every pointer sample the X server reported, in order. The samples come from
// the XTEST extension through a connection of the test's own, as a real pointer's do, so they
// queue up in Qt's event reader exactly as a user's pen strokes do during a stall.

#include "paper/ui/canvas.h"

#include "document/inkcodec.h"
#include "paper/model/papers.h"
#include "paperuifixture.h"
#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cmath>
#include <dlfcn.h>

namespace tst_inksamples {

using namespace velm::paperui;
using namespace velm::testing::paperui;
namespace paper = velm::paper;

// The few calls of Xlib and of the XTEST client library the test makes, found at run time so that
// the test needs no development package of either (and no X11 header, whose macros would reach
// the other tests compiled with this one).
struct XDisplay;

struct FakeInput {
    FakeInput()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (!x11 || !xtst)
            return;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
        motion = reinterpret_cast<decltype(motion)>(dlsym(xtst, "XTestFakeMotionEvent"));
        button = reinterpret_cast<decltype(button)>(dlsym(xtst, "XTestFakeButtonEvent"));
        if (openDisplay && closeDisplay && sync && motion && button)
            display = openDisplay(nullptr);
    }
    ~FakeInput()
    {
        if (display)
            closeDisplay(display);
        if (xtst)
            dlclose(xtst);
        if (x11)
            dlclose(x11);
    }
    FakeInput(const FakeInput &) = delete;
    FakeInput &operator=(const FakeInput &) = delete;

    void moveTo(QPoint global)
    {
        motion(display, -1, global.x(), global.y(), 0);
        sync(display, 0);
    }
    void setButton(bool down)
    {
        button(display, 1, down ? 1 : 0, 0);
        sync(display, 0);
    }

    void *x11 = nullptr;
    void *xtst = nullptr;
    XDisplay *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(XDisplay *) = nullptr;
    int (*sync)(XDisplay *, int) = nullptr;
    int (*motion)(XDisplay *, int, int, int, unsigned long) = nullptr;
    int (*button)(XDisplay *, unsigned int, int, unsigned long) = nullptr;
    XDisplay *display = nullptr;
};

// A wave across the canvas, one sample every few pixels: points no straight line runs through.
std::vector<QPoint> wave(QPoint from, int count)
{
    std::vector<QPoint> points;
    for (int i = 1; i <= count; ++i)
        points.emplace_back(from.x() + 4 * i, from.y() + int(std::lround(40 * std::sin(i * 0.3))));
    return points;
}

class TestInkSamples : public QObject {
    Q_OBJECT

private slots:
    // The save holds the window's thread until every sample of the stroke has reached the X
    // server, as a save of a long note did; all of them end up in the stored stroke.
    void samplesSentDuringASaveAreAllKept()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        FakeInput input;
        if (!input.display)
            QSKIP("the XTEST client library (libxtst6) is missing; scripts/install-deps installs it");

        paper::PaperSession::Options options;
        options.timing.journalDelay = 5;
        options.timing.saveDelay = 5;
        OpenNote note(1, QSizeF(612, 792), options);
        PaperToolState tools(false);
        tools.autoRecognize = false;
        // The pen never rests long enough to become a shape, however long the save takes.
        tools.holdMs = 600'000;
        PaperEditor editor(*note.session, tools, true, nullptr);
        PaperCanvas canvas(editor);
        canvas.resize(700, 600);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));
        QWidget *surface = canvas.viewport();
        const QPoint start = surface->mapToGlobal(QPoint(60, 200));
        const std::vector<QPoint> sent = wave(start, 60);
        QVERIFY(surface->rect().contains(surface->mapFromGlobal(sent.back())));

        std::atomic<bool> saving = false;
        QSemaphore allSent;
        note.persistence.whileSaving = [&] {
            if (saving.exchange(true))
                return;
            // Until every sample has gone out, and a little longer, so that the X server hands
            // them all to Qt's event reader, which queues them while the save holds the thread.
            allSent.tryAcquire(1, 20000);
            QThread::msleep(300);
        };

        input.moveTo(start);
        QTest::qWait(50);
        input.setButton(true);
        QTRY_COMPARE(editor.gesture().index(), std::size_t(1));

        // An edit of the note brings the autosave round while the pen is down.
        note.document().addObjects({rectShape(QStringLiteral("00000000-0000-4000-8000-00000000000a"),
                                              QRectF(400, 500, 40, 40))},
                                   note.pageId(0), QStringLiteral("Setup"));
        std::unique_ptr<QThread> feeder(QThread::create([&] {
            FakeInput pen;
            for (int i = 0; i < 2000 && !saving; ++i)
                QThread::msleep(5);
            for (const QPoint &point : sent) {
                pen.moveTo(point);
                QThread::msleep(1);
            }
            allSent.release();
        }));
        feeder->start();
        QTRY_VERIFY_WITH_TIMEOUT(feeder->isFinished(), 30000);
        QVERIFY(saving);
        QTRY_VERIFY_WITH_TIMEOUT(note.persistence.saveCalls >= 1, 10000);
        input.setButton(false);
        QTRY_COMPARE(editor.gesture().index(), std::size_t(0));

        const paper::PaperPage *page = paper::findPage(note.document().paper(), note.pageId(0));
        QVERIFY(page);
        const paper::InkStroke *stroke = nullptr;
        for (const paper::PaperObject &object : page->objects)
            if (const auto *ink = std::get_if<paper::InkStroke>(&object))
                stroke = ink;
        QVERIFY(stroke);
        const std::optional<paper::Points> points = stroke->points();
        QVERIFY(points);
        const std::vector<velm::ink::InkSample> stored = velm::ink::samplesFromPoints(*points);
        // The press, then every sample sent.
        QCOMPARE(int(stored.size()), int(sent.size()) + 1);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const QPointF shown = canvas.mapFromPage(note.pageId(0), QPointF(stored.at(i + 1).x, stored.at(i + 1).y));
            const QPointF expected = surface->mapFromGlobal(QPointF(sent.at(i)));
            QVERIFY2(std::abs(shown.x() - expected.x()) < 0.5 && std::abs(shown.y() - expected.y()) < 0.5,
                     qPrintable(QStringLiteral("sample %1 sent at (%2, %3) is stored at (%4, %5)")
                                    .arg(i)
                                    .arg(expected.x())
                                    .arg(expected.y())
                                    .arg(shown.x())
                                    .arg(shown.y())));
        }
        // Pointer moves are merged again once the pen is up, as the rest of the program expects.
        QVERIFY(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents));
    }
};

// The test brings its own X server, so it runs the same wherever xvfb is installed.
static int inksamplesMain(int argc, char **argv)
{
    return velm::testing::runOnOwnXServer<TestInkSamples>(argc, argv);
}
VELM_TEST_OWN_MAIN(inksamplesMain)

#include "tst_inksamples.moc"

} // namespace tst_inksamples
