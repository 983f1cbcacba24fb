/*
 * Builds a sample signature, PDF and note, and saves pictures of the signature windows, counting
 * failures instead of stopping at the first bad picture. signatureScreenshots drives the run: one
 * light window shows the empty settings page and the capture dialog, then addLeaseSample fills the
 * library, and a window per color scheme shows the result. The helpers share one shot callback,
 * which settles the event loop, saves the picture and adds to the failure count. The order
 * matters, because signPdfShot needs a saved signature and an open note.
 */
#include "harness/signatureshots.h"

#include "apps/windows/mainwindow.h"
#include "apps/windows/settingsdialog.h"
#include "editor/core/noteeditor.h"
#include "harness/picturesteps.h"
#include "harness/schemesteps.h"
#include "harness/textshots.h"
#include "notes/noteview.h"
#include "signatures/cornereditor.h"
#include "signatures/ink/inkextraction.h"
#include "signatures/ink/png.h"
#include "signatures/signaturecapturedialog.h"
#include "signatures/signaturepad.h"
#include "signatures/signatureservice.h"
#include "signatures/signpdfdialog.h"
#include "store/content/signatures.h"
#include "store/core/library.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QThread>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace velm::app {

namespace {

// Runs milliseconds / 10 rounds, each handling events for up to 10 ms and then sleeping 10 ms, so
// layout, painting and timers get real time. settle(120) makes 12 rounds and takes at least 120
// ms; a value under 10 does nothing.
void settle(int milliseconds)
{
    for (int i = 0; i < milliseconds / 10; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(10);
    }
}

QByteArray readFixture(const QString &name)
{
    QFile file(QDir(signatureFixturesFolder()).filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct LeaseSample {
    QString pdfId;
    QString noteId;
};

QString signerName()
{
    return QString::fromLatin1(sampleSignerName);
}

// The saved signature lifted off the blue-ink photo, the lease PDF and the note that holds both.
LeaseSample addLeaseSample(store::Library &library)
{
    const ink::ExtractedSignature ink = ink::extractSignature(ink::png::decode(readFixture(QStringLiteral("blue-shadow.png"))));
    const store::SavedSignature signature = store::addSignature(library, ink::toPng(ink.image), signerName(), QString());
    const store::ResourceNode picture = store::signatureImageNode(library, signature.id, 180);

    // QBuffer keeps a pointer to this array rather than a copy, so the array has to stay alive and
    // unchanged until addResource has read it.
    QByteArray pdfBytes = readFixture(QStringLiteral("pdf/document.pdf"));
    QBuffer buffer(&pdfBytes);
    buffer.open(QIODevice::ReadOnly);
    const store::Resource pdf =
        library.addResource(buffer, QStringLiteral("Lease agreement.pdf"), QString(), QString(), QString());

    const QJsonArray blocks{
        paragraphNode(QStringLiteral("The lease for the harbour office, as agreed on the phone.")),
        attachmentNode(pdf),
        paragraphNode(QStringLiteral("Agreed and signed:")),
        picture.node,
        paragraphNode(signerName() + QStringLiteral(", 19 November 2026")),
    };
    const QString noteId = createSampleNote(library, library.defaultNotebookId(), QStringLiteral("Lease agreement"), blocks);
    return LeaseSample{pdf.id, noteId};
}

std::unique_ptr<MainWindow> openWindow(store::Library &library, const LookFunction &look)
{
    auto window = std::make_unique<MainWindow>(library);
    look(*window);
    window->resize(1280, 800);
    window->show();
    settle(120);
    return window;
}

void settingsShot(MainWindow &window, const std::function<void(QWidget &, const QString &)> &shot,
                  const QString &name)
{
    auto dialog = std::make_unique<SettingsDialog>(&window);
    dialog->addSignaturesPage(window.signatures());
    dialog->showSignaturesPage();
    dialog->resize(720, 560);
    dialog->show();
    shot(*dialog, name);
}

// Leads a single dialog from photo to drawing pad; each stage starts from the state the one before
// left, so the steps can't be reordered.
void captureShots(MainWindow &window, const std::function<void(QWidget &, const QString &)> &shot, int &failures)
{
    auto dialog = std::make_unique<SignatureCaptureDialog>(window.signatures(), SignatureCaptureDialog::Request{}, &window);
    dialog->show();
    shot(*dialog, QStringLiteral("capture-source"));

    dialog->setPicture(QImage::fromData(readFixture(QStringLiteral("skewed.png")), "PNG"), false);
    dialog->cornerEditor()->setQuad(
        {QPointF(40.5, 32.25), QPointF(414.75, 52.5), QPointF(398.25, 226.75), QPointF(28, 206.5)});
    shot(*dialog, QStringLiteral("capture-corners"));

    // An extraction that outlasts the wait adds one failure, and the preview is pictured all the
    // same.
    dialog->extract();
    if (!dialog->waitWhileBusy(30'000))
        ++failures;
    shot(*dialog, QStringLiteral("capture-preview"));

    dialog->retake();
    dialog->showDraw();
    // The pad's size is read just below, so the switch to drawing has to be laid out first.
    settle(120);
    SignaturePad &pad = *dialog->pad();
    // The pad counts 1000 units across whatever its pixel width, so its height in units is height
    // * 1000 / width, and the baseline lies 72% of the way down. A pad of 600 by 200 pixels gives
    // 0.72 * 200 * 1000 / 600 = 240. The max keeps a width of 0 from dividing by zero.
    const double baseline = 0.72 * pad.height() * 1000.0 / std::max(1, pad.width());
    for (const QList<SamplePoint> &points : sampleSignatureStrokes(baseline)) {
        SignaturePad::Stroke stroke;
        for (const SamplePoint &point : points)
            stroke.append(SignaturePad::Point{point[0], point[1], point[2]});
        pad.addStroke(stroke);
    }
    shot(*dialog, QStringLiteral("capture-draw"));
    dialog->reject();
}

void signPdfShot(MainWindow &window, store::Library &library, const LeaseSample &lease,
                 const std::function<void(QWidget &, const QString &)> &shot, const QString &name, int &failures)
{
    SignatureService *service = window.signatures();
    const std::optional<store::Resource> pdf = library.resource(lease.pdfId);
    const std::optional<QByteArray> bytes = pdf ? library.fileBytes(pdf->sha256) : std::nullopt;
    // Without the PDF's bytes, the service or a saved signature there is nothing to place, so the
    // missing picture counts as one failure. front() below relies on the list not being empty.
    if (!bytes || !service || service->signatures().empty()) {
        ++failures;
        return;
    }
    auto dialog = std::make_unique<SignPdfDialog>(service, lease.pdfId, *bytes, QStringLiteral("Lease agreement.pdf"), 0,
                                                  window.openNoteView()->editor(), &window, SignPdfPages{});
    dialog->setMinimumSize(820, 640);
    dialog->show();
    settle(300);
    dialog->placeSignature(service->signatures().front(), 0, QPointF(230, 168));
    dialog->waitForPages(1, 15'000);
    shot(*dialog, name);
    dialog->reject();
}

} // namespace

QString &signatureFixturesFolder()
{
    static QString folder = QStringLiteral(VELMORA_SIGNATURE_FIXTURES);
    return folder;
}

QList<QList<SamplePoint>> sampleSignatureStrokes(double baseline)
{
    const double b = baseline;
    QList<SamplePoint> loops;
    // t runs from 0 to 26 in 521 points. x drifts right by 13 per unit of t while the sine swings
    // it by 26, so the pen moves backwards wherever cos(t) is above 0.5, which makes the loops. y
    // stays between b - 80 and b + 12, and pressure between 0.3 and 0.75.
    for (int i = 0; i <= 520; ++i) {
        const double t = 0.05 * i;
        loops.append({13 * t + 170 - 26 * std::sin(t), b - 34 - 34 * std::cos(t) - 12 * std::sin(0.37 * t),
                      0.3 + 0.45 * std::abs(std::sin(0.5 * t))});
    }
    QList<SamplePoint> underline;
    // 91 points from x 150 to 570, bowed up by 10 units in the middle, with pressure easing from
    // 0.75 to 0.25.
    for (int j = 0; j <= 90; ++j) {
        const double a = j / 90.0;
        underline.append({420 * a + 150, b + 22 - 10 * std::sin(3.1416 * a), 0.5 * (1 - a) + 0.25});
    }
    return {loops, underline, {{560, b - 108, 0.9}}};
}

int signatureScreenshots(store::Library &library, const QString &folder, const LookFunction &look)
{
    int failures = 0;
    const auto shot = [&](QWidget &widget, const QString &name) {
        settle(120);
        if (!savePicture(widget, folder, QStringLiteral("signatures-") + name + QStringLiteral(".png")))
            ++failures;
    };

    useColorScheme(platform::ColorScheme::Light);
    settle(120);
    {
        // The block ends this window before the sample is stored; "settings-empty" has to be taken
        // first, since addLeaseSample saves a signature.
        const std::unique_ptr<MainWindow> window = openWindow(library, look);
        settingsShot(*window, shot, QStringLiteral("settings-empty"));
        captureShots(*window, shot, failures);
    }

    LeaseSample lease;
    // The image functions report a photo that isn't a PNG or holds too little ink with error codes
    // of their own, outside the standard exceptions; either way the sample can't be built.
    try {
        lease = addLeaseSample(library);
    } catch (const std::exception &error) {
        qWarning("signature screenshots: the sample lease couldn't be made: %s", error.what());
        useColorScheme(platform::ColorScheme::Light);
        return failures + 1;
    } catch (const ink::png::Error &error) {
        qWarning("signature screenshots: \"blue-shadow.png\" isn't a readable PNG (%d)", int(error.kind));
        useColorScheme(platform::ColorScheme::Light);
        return failures + 1;
    } catch (const ink::InkFailure &error) {
        qWarning("signature screenshots: no signature in \"blue-shadow.png\" (%d)", int(error.kind));
        useColorScheme(platform::ColorScheme::Light);
        return failures + 1;
    }

    for (const auto &[scheme, suffix] : {std::pair{platform::ColorScheme::Light, "-light"},
                                         std::pair{platform::ColorScheme::Dark, "-dark"}}) {
        useColorScheme(scheme);
        settle(120);
        // Opened after the switch, so nothing in this window was built under the other scheme.
        const std::unique_ptr<MainWindow> window = openWindow(library, look);
        window->selectNote(lease.noteId);
        settle(120);
        editor::NoteEditor &editor = *window->openNoteView()->editor();
        editor.setFocus(Qt::OtherFocusReason);
        // The signature picture sits near the end of the note, so the cursor goes there and the
        // view scrolls to it.
        editor.moveCursor(QTextCursor::End);
        editor.ensureCursorVisible();
        shot(*window, QStringLiteral("note") + QLatin1String(suffix));
        settingsShot(*window, shot, QStringLiteral("settings") + QLatin1String(suffix));
        signPdfShot(*window, library, lease, shot, QStringLiteral("signpdf") + QLatin1String(suffix), failures);
        window->close();
    }
    useColorScheme(platform::ColorScheme::Light);
    return failures;
}

} // namespace velm::app
