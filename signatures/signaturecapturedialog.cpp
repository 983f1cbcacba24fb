/*
 * Takes a signature from a drawing, photo, scan or PDF to a saved record, on the pages of one
 * stacked dialog that setStep switches. File and raw bytes go through load to a worker, which
 * returns a Decoded; usePicture then opens the corner page, and extract sends the picture and the
 * placed corners to a second job whose ink showResult displays. A drawing skips the corners and
 * goes from useDrawing straight to showResult. Both jobs remember the value of generation at their
 * start, and a result is dropped when that number or the step has changed meanwhile. Storing waits
 * for save, which hands the picture as PNG to the service.
 */
#include "signatures/signaturecapturedialog.h"

#include "editor/core/clipboard/appclipboard.h"
#include "process/ui/scaledsize.h"
#include "signatures/droparea.h"
#include "signatures/ink/darkvariant.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/ink/png.h"
#include "signatures/pdfpageworker.h"
#include "signatures/signaturepad.h"
#include "signatures/signatureservice.h"
#include "signatures/signaturetexts.h"
#include "vault/session/background.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

namespace velm::app {

namespace {

// In bytes. loadFile tests it twice: against the size the file reports, and against what was
// really read.
constexpr qint64 largestFile = 200000000;
// In pixels, for the longer side of a decoded picture. Photos are scaled down to it while they are
// read, and PDF pages are drawn no larger.
constexpr int largestSide = 4000;
// A PDF point is 1/72 inch, so this is 200 dots per inch, about 2.78 pixels a point: a page of 595
// x 842 points becomes 1653 x 2339 pixels.
constexpr double pdfPixelsPerPoint = 200.0 / 72.0;
// The share of the width and height by which the starting corners stand in from the edges: in a
// picture 1000 pixels wide they start at 80 and 920.
constexpr double cornerInset = 0.08;

// What reading a picture hands back to the dialog.
struct Decoded {
    // Shared and const, so that an extraction job can go on reading the pixels after the dialog
    // has let go of its own pointer.
    std::shared_ptr<const ink::RgbaImage> image;
    // The same pixels in the form the corner editor takes.
    QImage preview;
    // True when the whole picture counts as the signature's area; usePicture then puts the
    // starting corners on the picture's edges and not inside them.
    bool edges = false;
};

// Starts hidden, and takes no room in its layout until showError gives it a text.
QLabel *makeErrorLabel()
{
    auto *label = new QLabel;
    label->setWordWrap(true);
    // Plain text keeps any markup characters in a message from being read as formatting.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(QColor(196, 43, 28)));
    label->setPalette(palette);
    label->hide();
    return label;
}

// An empty text hides the label, so passing {} is how the pages clear an old error.
void showError(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

QLabel *makeHint(const QString &text)
{
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

QFont scaledFont(QFont font, double factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QHBoxLayout *buttonRow()
{
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    return row;
}

// The page's own margins are zero because the dialog's outer layout already keeps the distance to
// the window's edge.
QVBoxLayout *pageLayout(QWidget *page, int spacing)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Every pixel that isn't opaque laid onto white, with rounding.
void flattenOnWhite(ink::RgbaImage &image)
{
    std::uint8_t *pixel = image.pixels.data();
    const std::size_t count = image.pixels.size() / 4;
    for (std::size_t i = 0; i < count; ++i, pixel += 4) {
        const unsigned alpha = pixel[3];
        if (alpha == 255)
            continue;
        // Mixes the color with white by its alpha, for colors not yet multiplied by it; adding 127
        // rounds to nearest. Alpha 100 and channel 10 give (1000 + 39525 + 127) / 255 = 159, where
        // plain division would cut 158.9 down to 158.
        for (int channel = 0; channel < 3; ++channel)
            pixel[channel] = std::uint8_t((alpha * pixel[channel] + 255 * (255 - alpha) + 127) / 255);
        pixel[3] = 255;
    }
}

// A picture already cut out (a quarter or more of it transparent) is laid onto white, and then the
// whole of it is the signature's area; a PDF page always is.
std::optional<Decoded> toDecoded(const QImage &picture, bool fromPdf)
{
    std::optional<ink::RgbaImage> image = ink::fromQImage(picture, largestSide);
    if (!image)
        return std::nullopt;
    bool flattened = false;
    if (!fromPdf) {
        // Counted in 64 bits, as is the product it is compared with below.
        std::int64_t transparent = 0;
        const std::size_t count = image->pixels.size() / 4;
        // A pixel counts as transparent when its alpha is below 128, so the soft edge of a stroke
        // falls partly on either side.
        for (std::size_t i = 0; i < count; ++i)
            transparent += image->pixels[i * 4 + 3] < 128;
        // Multiplying by four avoids a rounded quarter: a picture of 1000 x 800 needs 200000
        // transparent pixels to be laid onto white. With fewer, its pixels stay as they are and
        // the corners start inset.
        if (4 * transparent >= std::int64_t(image->width) * image->height) {
            flattenOnWhite(*image);
            flattened = true;
        }
    }
    Decoded decoded;
    // Moves the pixels out, so from here on they are read through shared and no longer through
    // image.
    auto shared = std::make_shared<const ink::RgbaImage>(std::move(*image));
    // Made from the converted image and not from the incoming picture, so the user places the
    // corners on the same pixels that extract later hands to rectify.
    decoded.preview = ink::toQImage(*shared);
    if (decoded.preview.isNull())
        return std::nullopt;
    decoded.image = std::move(shared);
    decoded.edges = fromPdf || flattened;
    return decoded;
}

// The first page at 200 dots per inch, or smaller so that its longer side stays within 4000 pixels.
std::optional<Decoded> decodePdf(const QByteArray &bytes)
{
    std::vector<ink::pdf::PageSize> pages;
    // A file that starts like a PDF but can't be parsed ends as "nothing", the same as one without
    // pages.
    try {
        pages = ink::pdf::pageSizes(bytes);
    } catch (...) {
        return std::nullopt;
    }
    if (pages.empty())
        return std::nullopt;
    const double width = pages.front().width;
    const double height = pages.front().height;
    const double longer = std::max(width, height);
    // Written as a negated comparison so that a longer side that isn't a number is refused too;
    // longer <= 0 would let it through.
    if (!(longer > 0) || !std::isfinite(longer))
        return std::nullopt;
    // The smaller scale wins. A page 842 points long could take 4000 / 842 = 4.75 and gets 2.78;
    // one 2000 points long gets 4000 / 2000 = 2 and comes out at 4000 pixels. The two meet at 1440
    // points.
    const double scale = std::min(largestSide / longer, pdfPixelsPerPoint);
    // A very narrow page could round to zero pixels on its shorter side; the lower bound keeps the
    // size valid for the helper.
    const QSize size(std::max(1, int(std::lround(scale * width))), std::max(1, int(std::lround(scale * height))));
    const QString path = writeTemporaryPdf(bytes);
    if (path.isEmpty())
        return std::nullopt;
    QImage picture;
    try {
        // Blocks until the helper answers or its time limits run out. That is bearable because
        // decodePdf is reached through decode, inside the job that load starts.
        picture = renderPdfPage(path, 0, size);
    } catch (...) {
        picture = QImage();
    }
    QFile::remove(path);
    if (picture.isNull())
        return std::nullopt;
    return toDecoded(picture, true);
}

// Scales while reading where the format tells its size in advance, so a huge photo need not first
// be held at full size by the dialog.
std::optional<Decoded> decodeImageBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // Applies the orientation stored in the photo; without it a picture from a phone held upright
    // could arrive lying on its side.
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // A photo of 8000 x 6000 is read as 4000 x 3000. The bounds are a square, so a quarter turn
    // applied afterwards can't push a side over the limit. An invalid size means the format
    // doesn't tell it; the picture is then read as it is and toDecoded gets the limit.
    if (size.isValid() && std::max(size.width(), size.height()) > largestSide)
        reader.setScaledSize(size.scaled(largestSide, largestSide, Qt::KeepAspectRatio));
    const QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return toDecoded(image, false);
}

// Runs on a worker: whatever goes wrong, including running out of memory, is "nothing".
std::optional<Decoded> decode(const QByteArray &bytes)
{
    try {
        // The kind is told by the first bytes and not by a file name, so clipboard bytes and files
        // take the same way.
        if (bytes.startsWith("%PDF"))
            return decodePdf(bytes);
        return decodeImageBytes(bytes);
    } catch (...) {
        return std::nullopt;
    }
}

// Draws the card a result is shown on, light or dark, with the picture centered on it. The size is
// in logical pixels; the pixmap gets more when the screen's ratio is above 1.
QPixmap previewPixmap(const QImage &picture, bool dark, const QSize &size, qreal dpr)
{
    QPixmap pixmap(look::scaledSize(size, dpr));
    // Set before the painter starts, so the coordinates below can stay in logical pixels.
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Moved in by half a pixel so that the one-pixel outline fills whole pixels and doesn't blur
    // across two.
    const QRectF card = QRectF(0, 0, size.width(), size.height()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(dark ? QColor(74, 74, 74) : QColor(208, 208, 208), 1, Qt::SolidLine));
    painter.setBrush(dark ? QColor(31, 31, 31) : QColor(Qt::white));
    painter.drawRoundedRect(card, 10, 10);
    if (!picture.isNull()) {
        const QRectF room = card.adjusted(14, 14, -14, -14);
        // Fits the picture into the room without distorting it, enlarging small ones too. A card
        // of 320 x 192 leaves a room of 291 x 163, and a picture of 600 x 200 is drawn there at
        // 291 x 97.
        QSizeF fitted = QSizeF(picture.size()).scaled(room.size(), Qt::KeepAspectRatio);
        QRectF target(QPointF(), fitted);
        target.moveCenter(room.center());
        painter.drawImage(target, picture);
    }
    // Ended by hand because the pixmap is returned while the painter object still exists, and a
    // pixmap must not be handed on with a painter active on it.
    painter.end();
    return pixmap;
}

// Puts the hook in front of a job, on the thread the job runs on. The hook is taken by value, so
// changing workerHook later doesn't touch a job already built, and an exception from it is
// swallowed so that the work still runs.
template <typename Work>
auto slowedBy(std::function<void()> hook, Work work)
{
    return [hook = std::move(hook), work = std::move(work)]() mutable {
        if (hook) {
            try {
                hook();
            } catch (...) {
            }
        }
        return work();
    };
}

} // namespace

// Returns a reference, so assigning to it sets the hook for the whole process. It is empty until
// then, and load and extract each copy it when they start a job.
std::function<void()> &SignatureCaptureDialog::workerHook()
{
    static std::function<void()> hook;
    return hook;
}

SignatureCaptureDialog::SignatureCaptureDialog(SignatureService *service, const Request &request, QWidget *parent)
    : QDialog(parent), service(service), request(request)
{
    setWindowTitle(tr("New Signature"));
    setObjectName(QStringLiteral("signatureCapture"));
    setMinimumSize(600, 500);
    resize(680, 560);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);

    stepLabel = new QLabel;
    QFont titleFont = scaledFont(stepLabel->font(), 1.45);
    titleFont.setWeight(QFont::Weight(600));
    stepLabel->setFont(titleFont);
    stepLabel->setAccessibleName(tr("Step"));
    layout->addWidget(stepLabel);

    stack = new QStackedWidget;
    layout->addWidget(stack, 1);
    // The pages are built once, before the first step is set, because setStep, usePicture and
    // showResult reach straight into their widgets without checking that they exist.
    sourcePage = buildSource();
    drawPage = buildDraw();
    cornersPage = buildCorners();
    resultPage = buildResult();
    failurePage = buildFailure();
    for (QWidget *page : {sourcePage, drawPage, cornersPage, resultPage, failurePage})
        stack->addWidget(page);

    setStep(Step::source);
}

SignatureCaptureDialog::~SignatureCaptureDialog() = default;

QWidget *SignatureCaptureDialog::buildSource()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page, 12);
    layout->addWidget(makeHint(photoAdviceText()));

    // The area sets its own minimum height and accessible name.
    auto *area = new DropArea;
    area->setDropHandler([this](const QMimeData *data) { return acceptMime(data); });
    // A signature begun here goes on in the drawing page, its first stroke already on the pad.
    area->setStrokeHandler([this](const SignaturePad::Stroke &stroke) {
        // A stroke that ends while a photo is being read is ignored, so it can't pull the user
        // away from the reading they started.
        if (current != Step::source)
            return;
        // The page is switched first and the stroke added after; showDraw leaves the pad's strokes
        // alone, so the order doesn't lose it.
        showDraw();
        signaturePad->addStroke(stroke);
    });
    auto *inside = new QVBoxLayout(area);
    inside->addStretch();
    auto *title = new QLabel(tr("Drop a photo or scan of your signature here"));
    QFont titleFont = scaledFont(title->font(), 1.1);
    titleFont.setWeight(QFont::Weight(600));
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    inside->addWidget(title);
    QLabel *more = makeHint(tr("Or draw it here with the mouse, a pen or your finger, choose a file, or paste."));
    more->setAlignment(Qt::AlignCenter);
    inside->addWidget(more);
    readingLabel = new QLabel(tr("Reading the photo…"));
    readingLabel->setAlignment(Qt::AlignCenter);
    readingLabel->hide();
    inside->addWidget(readingLabel);
    inside->addStretch();
    // The labels lie on top of the area, so without this a stroke begun on the text would go to a
    // label and not to the area.
    for (QLabel *label : {title, more, readingLabel})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(area, 1);

    sourceError = makeErrorLabel();
    layout->addWidget(sourceError);

    auto *buttons = buttonRow();
    auto *draw = new QPushButton(tr("Draw Signature…"));
    draw->setObjectName(QStringLiteral("draw"));
    connect(draw, &QPushButton::clicked, this, [this] { showDraw(); });
    auto *choose = new QPushButton(tr("Choose File…"));
    choose->setObjectName(QStringLiteral("chooseFile"));
    choose->setShortcut(QKeySequence::Open);
    connect(choose, &QPushButton::clicked, this, [this] { chooseFile(); });
    pasteButton = new QPushButton(tr("Paste"));
    pasteButton->setObjectName(QStringLiteral("paste"));
    connect(pasteButton, &QPushButton::clicked, this, [this] { paste(); });
    // The button is the context of the connection, so the clipboard, which outlives the dialog,
    // stops calling once the button is gone.
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, pasteButton, [this] { updatePasteButton(); });
    // The signal tells of later changes; this call sets the button for what the clipboard holds
    // already.
    updatePasteButton();
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(draw);
    buttons->addWidget(choose);
    buttons->addWidget(pasteButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    return page;
}

QWidget *SignatureCaptureDialog::buildDraw()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page, 12);
    layout->addWidget(makeHint(tr("Sign in the box with the mouse, a pen or your finger. Only the ink is kept.")));
    signaturePad = new SignaturePad;
    layout->addWidget(signaturePad, 1);

    auto *controls = buttonRow();
    controls->addWidget(new QLabel(tr("Ink:")));
    auto *black = new QRadioButton(tr("Black"));
    // Checked before toggled is connected, so this doesn't call setInkColor; the pad starts with
    // whatever color it has by itself.
    black->setChecked(true);
    auto *blue = new QRadioButton(tr("Blue"));
    // Choosing one button makes both emit toggled, one with false and one with true; the test lets
    // just the newly chosen one set the ink.
    connect(black, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            signaturePad->setInkColor(24, 26, 31);
    });
    connect(blue, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            signaturePad->setInkColor(22, 52, 160);
    });
    controls->addWidget(black);
    controls->addWidget(blue);
    controls->addStretch();
    auto *undo = new QPushButton(tr("Undo Stroke"));
    undo->setShortcut(QKeySequence::Undo);
    connect(undo, &QPushButton::clicked, signaturePad, &SignaturePad::undoStroke);
    auto *clear = new QPushButton(tr("Clear"));
    connect(clear, &QPushButton::clicked, signaturePad, &SignaturePad::clear);
    controls->addWidget(undo);
    controls->addWidget(clear);
    layout->addLayout(controls);

    drawError = makeErrorLabel();
    layout->addWidget(drawError);
    // Any change to the drawing takes away the request to sign first, which useDrawing shows for
    // an empty pad.
    connect(signaturePad, &SignaturePad::changed, this, [this] { showError(drawError, {}); });

    auto *buttons = buttonRow();
    auto *back = new QPushButton(tr("Back"));
    // Goes through retake, which doesn't clear the pad, so the strokes are still there when the
    // user returns to this page.
    connect(back, &QPushButton::clicked, this, [this] { retake(); });
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    drawContinue = new QPushButton(tr("Continue"));
    drawContinue->setObjectName(QStringLiteral("drawContinue"));
    drawContinue->setDefault(true);
    connect(drawContinue, &QPushButton::clicked, this, [this] { useDrawing(); });
    buttons->addWidget(back);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(drawContinue);
    layout->addLayout(buttons);
    return page;
}

QWidget *SignatureCaptureDialog::buildCorners()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page, 12);
    cornersHint = makeHint(tr("Drag the corners around the signature. Leave out printed lines, like a form's signature line."));
    layout->addWidget(cornersHint);

    auto *holder = new QWidget;
    auto *grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    editor = new CornerEditor;
    grid->addWidget(editor, 0, 0);
    overlay = new QLabel(tr("Finding the ink…"));
    // The label lies over the photo; its own background keeps the text readable there.
    overlay->setAutoFillBackground(true);
    overlay->setContentsMargins(16, 10, 16, 10);
    overlay->hide();
    // Put into the same grid cell as the editor and created after it, so it floats above the
    // picture and showing it moves nothing.
    grid->addWidget(overlay, 0, 0, Qt::AlignCenter);
    layout->addWidget(holder, 1);

    cornersError = makeErrorLabel();
    layout->addWidget(cornersError);
    // Moving a corner withdraws the message about crossed corners; extract judges them anew on the
    // next Continue.
    connect(editor, &CornerEditor::quadChanged, this, [this] { showError(cornersError, {}); });

    auto *buttons = buttonRow();
    auto *again = new QPushButton(tr("Retake"));
    connect(again, &QPushButton::clicked, this, [this] { retake(); });
    auto *reset = new QPushButton(tr("Reset"));
    reset->setToolTip(tr("Put the corners back where they started"));
    connect(reset, &QPushButton::clicked, this, [this] { resetCorners(); });
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    cornersContinue = new QPushButton(tr("Continue"));
    cornersContinue->setObjectName(QStringLiteral("cropContinue"));
    cornersContinue->setDefault(true);
    connect(cornersContinue, &QPushButton::clicked, this, [this] { extract(); });
    buttons->addWidget(again);
    buttons->addWidget(reset);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(cornersContinue);
    layout->addLayout(buttons);
    return page;
}

QWidget *SignatureCaptureDialog::buildResult()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page, 12);
    layout->addWidget(makeHint(tr("Only the ink is kept, on a transparent background.")));

    auto *previews = new QHBoxLayout;
    previews->setSpacing(12);
    auto column = [previews](const QString &accessible, const QString &caption) {
        auto *box = new QVBoxLayout;
        auto *label = new QLabel;
        label->setMinimumSize(240, 150);
        // The height is fixed because showResult works it out and sets it; the width may follow
        // the window.
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        label->setAlignment(Qt::AlignCenter);
        label->setAccessibleName(accessible);
        box->addWidget(label, 1);
        auto *under = new QLabel(caption);
        under->setAlignment(Qt::AlignCenter);
        under->setForegroundRole(QPalette::PlaceholderText);
        box->addWidget(under);
        previews->addLayout(box, 1);
        return label;
    };
    lightPreview = column(tr("Your signature on a light background"), tr("On light"));
    darkPreview = column(tr("Your signature on a dark background"), tr("On dark"));
    layout->addLayout(previews);

    auto *inkRow = new QHBoxLayout;
    swatch = new QLabel;
    swatch->setFixedSize(16, 16);
    inkText = new QLabel;
    inkText->setForegroundRole(QPalette::PlaceholderText);
    inkRow->addWidget(swatch);
    inkRow->addWidget(inkText);
    inkRow->addStretch();
    layout->addLayout(inkRow);

    auto *nameRow = new QHBoxLayout;
    auto *nameLabel = new QLabel(tr("&Name:"));
    nameEdit = new QLineEdit;
    nameEdit->setObjectName(QStringLiteral("signatureName"));
    nameEdit->setPlaceholderText(tr("Signature"));
    nameEdit->setMaximumWidth(280);
    // A replacement keeps the name of the signature it replaces; otherwise the field starts with a
    // ready name that showResult selects for typing over.
    nameEdit->setText(request.purpose == Request::Purpose::replace ? request.signature.name : tr("Signature"));
    nameLabel->setBuddy(nameEdit);
    // Return in the name field reaches the save button as the dialog's default button; a
    // returnPressed connection as well would save twice.
    nameRow->addWidget(nameLabel);
    nameRow->addWidget(nameEdit);
    nameRow->addStretch();
    layout->addLayout(nameRow);

    resultError = makeErrorLabel();
    layout->addWidget(resultError);
    layout->addStretch();

    auto *buttons = buttonRow();
    auto *again = new QPushButton(tr("Retake"));
    connect(again, &QPushButton::clicked, this, [this] { retake(); });
    resultAdjust = new QPushButton(tr("Adjust Crop"));
    connect(resultAdjust, &QPushButton::clicked, this, [this] { adjustCrop(); });
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    saveButton = new QPushButton(captureButtonText(request));
    saveButton->setObjectName(QStringLiteral("save"));
    saveButton->setDefault(true);
    connect(saveButton, &QPushButton::clicked, this, [this] { save(); });
    buttons->addWidget(again);
    buttons->addWidget(resultAdjust);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(saveButton);
    layout->addLayout(buttons);
    return page;
}

QWidget *SignatureCaptureDialog::buildFailure()
{
    auto *page = new QWidget;
    auto *layout = pageLayout(page, 12);
    layout->addStretch();
    failureMessage = new QLabel;
    failureMessage->setWordWrap(true);
    failureMessage->setTextFormat(Qt::PlainText);
    failureMessage->setFont(scaledFont(failureMessage->font(), 1.2));
    failureMessage->setAlignment(Qt::AlignCenter);
    layout->addWidget(failureMessage);
    failureTip = makeHint(photoAdviceText());
    failureTip->setAlignment(Qt::AlignCenter);
    layout->addWidget(failureTip);
    layout->addStretch();

    auto *buttons = buttonRow();
    auto *adjust = new QPushButton(tr("Adjust Crop"));
    // The source picture is kept after a failed extraction, so the user can move the corners and
    // try again without loading the photo once more.
    connect(adjust, &QPushButton::clicked, this, [this] { adjustCrop(); });
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    failureRetake = new QPushButton(tr("Retake"));
    failureRetake->setDefault(true);
    connect(failureRetake, &QPushButton::clicked, this, [this] { retake(); });
    buttons->addWidget(adjust);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(failureRetake);
    layout->addLayout(buttons);
    return page;
}

// Sets the current step and brings the widgets in line with it. A busy step shares its page with
// the step it started from and differs in what is shown or locked there. Callers set drawn and
// failure_ first, since the result and failure pages are laid out from them.
void SignatureCaptureDialog::setStep(Step step)
{
    current = step;
    // A dialog keeps one default button, and a button that had the focus gives the role back
    // to none when it loses it: each page's default is named again whenever the page is shown.
    QPushButton *pageDefault = nullptr;
    switch (step) {
    case Step::source:
    case Step::loading:
        stack->setCurrentWidget(sourcePage);
        stepLabel->setText(tr("New Signature"));
        readingLabel->setVisible(step == Step::loading);
        sourcePage->setEnabled(true);
        break;
    case Step::drawing:
        stack->setCurrentWidget(drawPage);
        stepLabel->setText(tr("Draw Your Signature"));
        pageDefault = drawContinue;
        signaturePad->setFocus(Qt::OtherFocusReason);
        break;
    case Step::corners:
    case Step::extracting:
        stack->setCurrentWidget(cornersPage);
        stepLabel->setText(tr("Place the Corners"));
        overlay->setVisible(step == Step::extracting);
        // Locked while the job runs, together with the editor, so the corners on screen stay the
        // ones being worked on.
        cornersContinue->setEnabled(step == Step::corners);
        editor->setEnabled(step == Step::corners);
        pageDefault = cornersContinue;
        if (step == Step::corners)
            editor->setFocus(Qt::OtherFocusReason);
        break;
    case Step::result:
    case Step::saving:
        stack->setCurrentWidget(resultPage);
        stepLabel->setText(tr("Your Signature"));
        saveButton->setEnabled(step == Step::result);
        // A drawing has no photo behind it, so there is no crop to go back to.
        resultAdjust->setVisible(!drawn);
        pageDefault = saveButton;
        break;
    case Step::failure: {
        stack->setCurrentWidget(failurePage);
        // The number is an InkFailure kind turned into an int by extract; 1 and 2 have titles of
        // their own, and the rest share the last one.
        const int code = failure_.value_or(0);
        stepLabel->setText(code == 1 ? tr("Photo Too Dark") : code == 2 ? tr("Ink Too Faint") : tr("No Signature Found"));
        const QString message = inkFailureText(code);
        // A kind without a text of its own falls back to the text for 0, so the page is never left
        // blank by an unknown number.
        failureMessage->setText(message.isEmpty() ? inkFailureText(0) : message);
        failureTip->setVisible(code != 0);
        pageDefault = failureRetake;
        break;
    }
    }
    if (pageDefault) {
        // Setting a flag that is already set does nothing in Qt, so it is taken off first;
        // otherwise the dialog wouldn't take the button as its default again.
        pageDefault->setDefault(false);
        pageDefault->setDefault(true);
    }
}

// Drops the picture, the result and any failure, and returns to the first page. A running job
// isn't stopped here: raising generation makes its callback find a different number and leave.
void SignatureCaptureDialog::retake()
{
    ++generation;
    sourcePicture.reset();
    preview = QImage();
    resultSignature.reset();
    shownLight = QImage();
    shownDark = QImage();
    failure_.reset();
    drawn = false;
    showError(sourceError, {});
    setStep(Step::source);
}

void SignatureCaptureDialog::showDraw()
{
    // The Draw button can be pressed while a photo is being read; the new number keeps that photo
    // from replacing the drawing page when it arrives.
    ++generation;
    showError(drawError, {});
    setStep(Step::drawing);
}

// The editor isn't given its picture again, so the corners stay where the user last put them.
// Without a source picture there is nothing to crop, and the user starts over.
void SignatureCaptureDialog::adjustCrop()
{
    if (!sourcePicture) {
        retake();
        return;
    }
    showError(cornersError, {});
    setStep(Step::corners);
}

void SignatureCaptureDialog::resetCorners()
{
    // setQuad repaints the editor and tells quadChanged, which clears the error.
    editor->setQuad(startCorners);
    showError(cornersError, {});
}

void SignatureCaptureDialog::extract()
{
    // The step test also stops a second Continue from starting another job while one is running.
    if (!sourcePicture || current != Step::corners)
        return;
    const CornerEditor::Corners placed = editor->corners();
    ink::Quad quad;
    // The editor's corners are used as pixel positions in the source picture without any scaling,
    // in the order the editor keeps them.
    for (int i = 0; i < 4; ++i)
        quad.corners[i] = ink::Point{placed[std::size_t(i)].x(), placed[std::size_t(i)].y()};
    // Crossed or dented corners are refused here at once, before a job is started and the page
    // locked.
    if (!ink::isConvexQuad(quad)) {
        showError(cornersError, cornersCrossText());
        return;
    }
    showError(cornersError, {});
    setStep(Step::extracting);
    // Taken after the step is set and copied into the callback; a later load, retake or drawing
    // raises the number and makes this job stale.
    const int started = ++generation;

    // Exactly one of the three is set. The two pictures of the result page are made here too:
    // the first large images a process makes cost it fresh memory, which the window's thread
    // would otherwise wait for while the result is shown.
    struct Result {
        std::optional<ink::ExtractedSignature> signature;
        QImage light;
        QImage dark;
        std::optional<int> failure;
        bool cropRefused = false;
    };
    // The job holds its own share of the picture, so a retake during the extraction can't free the
    // pixels under it.
    std::shared_ptr<const ink::RgbaImage> picture = sourcePicture;
    std::function<Result()> work = slowedBy(workerHook(), [picture, quad]() {
        Result outcome;
        try {
            ink::ExtractedSignature found = ink::extractSignature(ink::rectify(*picture, quad));
            outcome.light = ink::toQImage(found.image);
            outcome.dark = ink::toQImage(ink::darkVariant(found.image));
            // Moved last, because both pictures above are made from the found image.
            outcome.signature = std::move(found);
        } catch (const ink::CropError &) {
            // Kept apart from the failures because the remedy differs: the user goes back to the
            // corners and not to the failure page.
            outcome.cropRefused = true;
        } catch (const ink::InkFailure &failed) {
            outcome.failure = int(failed.kind);
        } catch (...) {
            // Out of memory or anything else: as good as no ink found.
            outcome.failure = int(ink::InkFailure::Kind::noInk);
        }
        return outcome;
    });
    runInBackground<Result>(this, std::move(work), [this, started](Result outcome) {
        // The number catches a job that a newer action has overtaken; the step catches a page that
        // has changed since.
        if (generation != started || current != Step::extracting)
            return;
        if (outcome.signature) {
            showResult(std::move(*outcome.signature), false, std::move(outcome.light), std::move(outcome.dark));
        } else if (outcome.failure) {
            failure_ = outcome.failure;
            setStep(Step::failure);
        } else {
            // Unlocks the editor and the Continue button again before the message asks for other
            // corners.
            setStep(Step::corners);
            showError(cornersError, cornersCrossText());
        }
    });
}

// The drawing is rendered and its two pictures made right here, without a job, so there is no busy
// step and no stale result to guard against.
void SignatureCaptureDialog::useDrawing()
{
    std::optional<ink::ExtractedSignature> rendered = signaturePad->render();
    if (!rendered) {
        showError(drawError, signFirstText());
        return;
    }
    QImage light = ink::toQImage(rendered->image);
    QImage dark = ink::toQImage(ink::darkVariant(rendered->image));
    // Both pictures are finished before this call, since it moves the rendered image away.
    showResult(std::move(*rendered), true, std::move(light), std::move(dark));
}

// The shared end of both ways, extracted and drawn. It stores the result before setStep, because
// the page's Adjust Crop button is shown or hidden by the drawn flag.
void SignatureCaptureDialog::showResult(ink::ExtractedSignature signature, bool drawnResult, QImage light, QImage dark)
{
    resultSignature = std::move(signature);
    shownLight = std::move(light);
    shownDark = std::move(dark);
    drawn = drawnResult;
    failure_.reset();

    const qreal dpr = devicePixelRatioF();
    // Half of the stack less the 12 pixels between the columns: a stack 640 wide gives 314 for
    // each preview.
    const int width = std::max(240, (stack->width() - 12) / 2);
    // Three fifths of the width, unless the window is too low for it: 190 pixels are left for the
    // rest of the page, so a width of 314 gives 188 once the stack is at least 378 high. The
    // result doesn't go below 150.
    const int height = std::max(150, std::min(stack->height() - 190, width * 3 / 5));
    lightPreview->setFixedHeight(height);
    darkPreview->setFixedHeight(height);
    lightPreview->setPixmap(previewPixmap(shownLight, false, QSize(width, height), dpr));
    darkPreview->setPixmap(previewPixmap(shownDark, true, QSize(width, height), dpr));

    QPixmap chip(look::scaledSize(QSize(16, 16), dpr));
    chip.setDevicePixelRatio(dpr);
    chip.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter painter(&chip);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Mid), 1, Qt::SolidLine));
        painter.setBrush(QColor(resultSignature->color.r, resultSignature->color.g, resultSignature->color.b, 255));
        painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    }
    swatch->setPixmap(chip);
    inkText->setText(tr("Ink color: %1").arg(inkColorName()));

    showError(resultError, {});
    setStep(Step::result);
    // Focus comes after setStep, when the page is the visible one. With the text selected, typing
    // replaces the name and Return saves.
    nameEdit->setFocus(Qt::OtherFocusReason);
    nameEdit->selectAll();
}

QString SignatureCaptureDialog::inkColorName() const
{
    if (!resultSignature)
        return {};
    return inkColorNameOf(resultSignature->color.r, resultSignature->color.g, resultSignature->color.b);
}

// Sorts a color into a few names by how far one channel stands above the others, testing blue,
// then red, then green; what stands out in none of these ways is gray or black.
QString inkColorNameOf(int r, int g, int b)
{
    // A free function has no tr of its own; the context given here is the dialog's, so the texts
    // are found among its translations.
    const auto tr = [](const char *text) { return QCoreApplication::translate("velm::app::SignatureCaptureDialog", text); };
    // The weights add up to 256, so shifting by 8 brings the sum back to 0 to 255.
    const int luma = (54 * r + 183 * g + 19 * b) >> 8;
    // Blue needs a smaller lead over green than over red. The pad's blue, 22, 52, 160, has a
    // brightness of 13744 / 256 = 53 and is called dark blue; its black, 24, 26, 31, leads by just
    // 7 and falls through to the end.
    if (b > r + 30 && b > g + 10)
        return luma >= 80 ? tr("blue") : tr("dark blue");
    if (r > g + 40 && r > b + 40)
        return tr("red");
    if (g > r + 30 && g > b + 30)
        return tr("green");
    return luma >= 90 ? tr("gray") : tr("black");
}

void SignatureCaptureDialog::save()
{
    // Together with the saving step set next, this keeps a repeated click from storing the
    // signature twice.
    if (!resultSignature || current != Step::result)
        return;
    setStep(Step::saving);
    const QByteArray png = ink::toPng(resultSignature->image);
    std::optional<store::SavedSignature> record;
    // An empty PNG and a missing service both leave the record empty and end in the same message
    // as a refused save.
    if (!png.isEmpty() && service)
        record = service->addSignature(png, nameEdit->text());
    if (record) {
        // Set before accept, so whoever waits for the dialog to be accepted finds the record in
        // place.
        saved = std::move(record);
        accept();
        return;
    }
    // Returning to the result step enables the save button again, with the signature and the typed
    // name still there for another try.
    setStep(Step::result);
    showError(resultError, tr("The signature couldn't be saved."));
}

// Keeps handling events while it waits, since a job's result arrives through them; blocking
// outright would keep the step from ever changing. True means no job step is current, also when
// none was to begin with; false means the time ran out.
bool SignatureCaptureDialog::waitWhileBusy(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while ((current == Step::loading || current == Step::extracting) && timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A short sleep keeps the loop from using a whole core; with the 20 milliseconds allowed
        // for events, the wait can run slightly past its limit.
        QThread::msleep(5);
    }
    return current != Step::loading && current != Step::extracting;
}

// Loading pictures.

void SignatureCaptureDialog::updatePasteButton()
{
    // Looks just at which kinds of content are there; whether they can be read shows when
    // acceptMime takes them.
    const QMimeData *data = editor::AppClipboard::mimeData();
    pasteButton->setEnabled(data && (data->hasImage() || data->hasUrls()));
}

void SignatureCaptureDialog::chooseFile()
{
    // A hook, when set, answers in place of the file dialog. An empty path means the choice was
    // cancelled, and the page stays as it is.
    const QString path = chooseFileHook ? chooseFileHook() : QFileDialog::getOpenFileName(
        this, tr("Choose a Photo of Your Signature"), QString(),
        tr("Pictures and scans (*.png *.jpg *.jpeg *.bmp *.gif *.webp *.tif *.tiff *.heic *.pdf);;All files (*)"));
    if (!path.isEmpty())
        loadFile(path);
}

void SignatureCaptureDialog::paste()
{
    if (!acceptMime(editor::AppClipboard::mimeData()))
        QApplication::beep();
}

void SignatureCaptureDialog::keyPressEvent(QKeyEvent *event)
{
    // Pasting a picture works on the first page and after a failure; elsewhere the key goes on to
    // QDialog, so it can't replace a signature being worked on.
    if (event->matches(QKeySequence::Paste) && (current == Step::source || current == Step::failure)) {
        if (!acceptMime(editor::AppClipboard::mimeData()))
            QApplication::beep();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Tries local files first, then a ready image, then raw bytes. True means something was taken up,
// not that it could be read: a file is opened later on a worker, and its failure shows on the
// page.
bool SignatureCaptureDialog::acceptMime(const QMimeData *data)
{
    if (!data)
        return false;
    // A job or a save in progress isn't interrupted by another drop or paste.
    if (current == Step::loading || current == Step::extracting || current == Step::saving)
        return false;
    if (data->hasUrls()) {
        for (const QUrl &url : data->urls()) {
            // The first local file is taken and the rest ignored. Web addresses are passed over,
            // so a picture dragged from a browser can still come in through the image data below.
            if (url.isLocalFile()) {
                loadFile(url.toLocalFile());
                return true;
            }
        }
    }
    if (data->hasImage()) {
        const QImage picture = qvariant_cast<QImage>(data->imageData());
        if (!picture.isNull()) {
            // Converted on the window's thread, unlike files and raw bytes, as the picture is
            // already decoded.
            setPicture(picture, false);
            return true;
        }
    }
    for (const char *type : {"image/png", "image/jpeg", "application/pdf"}) {
        const QByteArray bytes = data->data(QLatin1String(type));
        if (!bytes.isEmpty()) {
            loadBytes(bytes);
            return true;
        }
    }
    showUnreadable();
    return false;
}

// Just the path is captured; opening and reading happen on the worker, so a slow disk doesn't
// freeze the window.
void SignatureCaptureDialog::loadFile(const QString &path)
{
    load([path]() -> std::optional<QByteArray> {
        QFile file(path);
        // The size is judged before anything is read.
        if (!file.open(QIODevice::ReadOnly) || file.size() > largestFile)
            return std::nullopt;
        // Asks for one byte more than allowed, so a file that grew after its size was checked is
        // noticed and refused, not cut off unseen.
        QByteArray bytes = file.read(largestFile + 1);
        if (bytes.size() > largestFile || file.error() != QFileDevice::NoError)
            return std::nullopt;
        return bytes;
    });
}

void SignatureCaptureDialog::loadBytes(const QByteArray &bytes)
{
    load([bytes]() -> std::optional<QByteArray> { return bytes; });
}

// The source runs on the worker and returns the bytes, or nothing when it can't; nothing, a failed
// decode and an exception all end in showUnreadable.
void SignatureCaptureDialog::load(std::function<std::optional<QByteArray>()> source)
{
    showError(sourceError, {});
    setStep(Step::loading);
    const int started = ++generation;
    std::function<std::optional<Decoded>()> work =
        slowedBy(workerHook(), [source = std::move(source)]() -> std::optional<Decoded> {
            try {
                std::optional<QByteArray> bytes = source();
                if (!bytes)
                    return std::nullopt;
                return decode(*bytes);
            } catch (...) {
                return std::nullopt;
            }
        });
    runInBackground<std::optional<Decoded>>(this, std::move(work), [this, started](std::optional<Decoded> decoded) {
        // A reading overtaken by a drawing, a retake or another picture is dropped without a
        // message.
        if (generation != started || current != Step::loading)
            return;
        // The worker already made the source image and its preview exactly as setPicture would
        // from the preview; taking them as they are spares the window a second conversion of a
        // picture of up to 4000 pixels.
        if (decoded)
            usePicture(decoded->image, decoded->preview, decoded->edges);
        else
            showUnreadable();
    });
}

// The direct way for a picture already in memory. With edges true it skips the test for
// transparency and lets the corners start at the picture's edges, as for a PDF page.
void SignatureCaptureDialog::setPicture(const QImage &picture, bool edges)
{
    std::optional<Decoded> decoded;
    try {
        decoded = toDecoded(picture, edges);
    } catch (...) {
        decoded.reset();
    }
    if (!decoded) {
        showUnreadable();
        return;
    }
    usePicture(decoded->image, decoded->preview, decoded->edges);
}

// Makes a picture the current one and forgets whatever came from the previous one. The image must
// not be null, since its size is read without a test.
void SignatureCaptureDialog::usePicture(std::shared_ptr<const ink::RgbaImage> image, const QImage &picture,
                                        bool edges)
{
    ++generation;
    sourcePicture = std::move(image);
    preview = picture;
    edgesFlag = edges;
    resultSignature.reset();
    shownLight = QImage();
    shownDark = QImage();
    failure_.reset();
    drawn = false;

    const double w = sourcePicture->width;
    const double h = sourcePicture->height;
    const double c = edgesFlag ? 0.0 : cornerInset;
    // Clockwise from the top left, in source pixels. A picture of 1000 x 500 with the inset starts
    // at (80, 40), (920, 40), (920, 460) and (80, 460). They are kept so that Reset can restore
    // them.
    startCorners = {QPointF(w * c, h * c), QPointF(w - w * c, h * c), QPointF(w - w * c, h - h * c),
                    QPointF(w * c, h - h * c)};
    editor->setPicture(preview, startCorners);
    cornersHint->setText(
        edgesFlag ? tr("The corners are the picture's edges. Drag them closer to the signature to leave out printed lines.")
                  : tr("Drag the corners around the signature. Leave out printed lines, like a form's signature line."));
    showError(sourceError, {});
    showError(cornersError, {});
    setStep(Step::corners);
}

void SignatureCaptureDialog::showUnreadable()
{
    // Also leaves the loading or failure step, so the message appears on the page where another
    // picture can be chosen.
    setStep(Step::source);
    showError(sourceError, unreadablePictureText());
}

} // namespace velm::app
