/*
 * Runs a dialog that reads the page sizes of a PDF, lets the user place signature pictures on its
 * pages and hands a stamped copy to the signature service. Reading decides whether the failure
 * page or the main page is shown, and only after a good reading are page pictures asked for.
 * Placements live in one list, in page points, and the methods that edit it address them by id and
 * then refresh the controls. Saving copies that list for a detached thread, whose result returns
 * to the window's thread as a queued call. Page pictures and signing results may come late, so
 * they reach the dialog through a guarded pointer.
 */
#include "signatures/signpdfdialog.h"

#include "editor/core/noteeditor.h"
#include "signatures/ink/pdfsign.h"
#include "signatures/pdfpageworker.h"
#include "signatures/pdfpagesview.h"
#include "signatures/signatureservice.h"
#include "signatures/signaturetexts.h"
#include "vault/session/background.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>
#include <thread>

namespace velm::app {

namespace {

QFrame *line(QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Plain);
    frame->setForegroundRole(QPalette::Mid);
    return frame;
}

// Overwrites the text colour with the colour another role has in the widget's current state. It is
// a one-time copy: a later palette change doesn't update it.
void useColour(QWidget *widget, QPalette::ColorRole from)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(from));
    widget->setPalette(palette);
}

// Sets the colour for all three groups, so the text keeps it when the window loses focus or the
// widget is disabled.
void useColour(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    widget->setPalette(palette);
}

} // namespace

// What the signing thread hands back. The code means something only when failed is set; -1 stands
// for a failure without a signer's kind, such as empty output, and leads to the general text.
struct SignPdfDialog::SignResult {
    QByteArray bytes;
    int code = 0;
    bool failed = false;
};

SignPdfDialog::SignPdfDialog(SignatureService *signatureService, const QString &resource, const QByteArray &bytes,
                             const QString &name, int at, editor::NoteEditor *noteEditor, QWidget *parent,
                             const SignPdfPages &where)
    : QDialog(parent), service(signatureService), resourceId(resource), pdfBytes(bytes), fileName(name), position(at),
      editor(noteEditor)
{
    setWindowTitle(tr("Sign “%1”").arg(fileName));
    setObjectName(QStringLiteral("signPdf"));
    setMinimumSize(620, 480);
    resize(760, 640);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    stack = new QStackedWidget(this);
    layout->addWidget(stack);
    // Both pages must exist before any reading starts, because pagesRead fills the failure label
    // and sets the default button on each of them.
    failurePage = new QWidget(stack);
    buildFailurePage(failurePage);
    stack->addWidget(failurePage);
    mainPage = new QWidget(stack);
    buildMainPage(mainPage);
    stack->addWidget(mainPage);

    // Our own reader judges the file before anything else sees it; a large one is read off the
    // window's thread.
    if (pdfBytes.size() < backgroundReadBytes) {
        // For a small file the outcome is settled before the constructor returns, so openFailed
        // and pageList can be asked at once. For a larger one they hold only after readingPages
        // turns false.
        pagesRead(readPages(pdfBytes), where);
        return;
    }
    auto *reading = new QWidget(stack);
    auto *readingBox = new QVBoxLayout(reading);
    readingBox->setContentsMargins(24, 24, 24, 20);
    readingBox->addStretch();
    auto *readingLabel = new QLabel(tr("Reading the PDF…"), reading);
    readingLabel->setObjectName(QStringLiteral("readingPdf"));
    readingLabel->setAlignment(Qt::AlignCenter);
    readingBox->addWidget(readingLabel);
    readingBox->addStretch();
    auto *readingRow = new QHBoxLayout;
    readingRow->addStretch();
    auto *cancelReading = new QPushButton(tr("Cancel"), reading);
    connect(cancelReading, &QPushButton::clicked, this, &QDialog::reject);
    readingRow->addWidget(cancelReading);
    readingBox->addLayout(readingRow);
    stack->addWidget(reading);
    stack->setCurrentWidget(reading);
    reading_ = true;
    updateControls();
    try {
        // The reading function gets its own handle on the bytes and touches no member; the
        // dialog's fields change only in pagesRead. The page options are captured by value because
        // the constructor's argument may be gone by then.
        runInBackground<PageReading>(
            this, [bytes = pdfBytes] { return readPages(bytes); },
            [this, where](PageReading read) { pagesRead(std::move(read), where); });
    } catch (...) {
        // If the background work can't be started, the file is read here instead. The window
        // waits, but the dialog still reaches one of its two pages.
        pagesRead(readPages(pdfBytes), where);
    }
}

// Being static, it has no access to the dialog's state, which lets it run on another thread.
// Errors are turned into a result, never thrown for the signer's or any other exception: a signing
// error keeps its kind as the code, while anything else, and a file with no pages, gives code 0,
// the text for an unreadable PDF.
SignPdfDialog::PageReading SignPdfDialog::readPages(const QByteArray &bytes)
{
    PageReading read;
    try {
        for (const ink::pdf::PageSize &size : ink::pdf::pageSizes(bytes))
            read.pages.push_back(PageSize{size.width, size.height});
        if (read.pages.empty())
            read.failed = true;
    } catch (const ink::PdfSignError &error) {
        read.failed = true;
        read.code = int(error.kind);
    } catch (...) {
        read.failed = true;
        read.code = 0;
    }
    // A failed reading never carries pages, so code that checks for an empty page list also covers
    // this case.
    if (read.failed)
        read.pages.clear();
    return read;
}

// Ends the reading phase, whichever way it ran. The page list is stored before startPages, since
// pagesOpened later compares the worker's page count with it.
void SignPdfDialog::pagesRead(PageReading read, const SignPdfPages &where)
{
    reading_ = false;
    pages = std::move(read.pages);
    failedToOpen = read.failed;
    openErrorCode = read.code;
    failureLabel->setText(failedToOpen ? signFailureText(openErrorCode) : QString());
    // Enter should press the button of the page on show, so the default moves between OK and the
    // save button with the outcome.
    failureOk->setDefault(failedToOpen);
    failureOk->setAutoDefault(failedToOpen);
    saveButton->setDefault(!failedToOpen);
    stack->setCurrentWidget(failedToOpen ? failurePage : mainPage);
    if (!failedToOpen) {
        if (where.showPages)
            startPages(where);
        // Queued, so the layout runs from the event loop after this call has returned, and not
        // inside the constructor when a small file was read there.
        QMetaObject::invokeMethod(view, &PdfPagesView::layoutPages, Qt::QueuedConnection);
    }
    updateControls();
}

// Defined here because the header only forward-declares PdfPageWorker, and destroying the
// unique_ptr needs the full type. A signing thread still running isn't waited for: it works on its
// own copies.
SignPdfDialog::~SignPdfDialog() = default;

void SignPdfDialog::buildFailurePage(QWidget *page)
{
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(24, 24, 24, 20);
    box->addStretch();
    auto *label = new QLabel(page);
    failureLabel = label;
    label->setObjectName(QStringLiteral("openFailure"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    label->setFont(font);
    box->addWidget(label);
    box->addStretch();
    auto *row = new QHBoxLayout;
    row->addStretch();
    auto *ok = new QPushButton(tr("OK"), page);
    failureOk = ok;
    connect(ok, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(ok);
    box->addLayout(row);
}

void SignPdfDialog::buildMainPage(QWidget *page)
{
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(16, 10, 16, 10);
    toolbar->setSpacing(10);
    auto *add = new QPushButton(tr("Add Signature"), page);
    add->setObjectName(QStringLiteral("addSignature"));
    // The old worker ends before the new one is built. A plain assignment would build the new one
    // first and have both alive for a moment.
    add->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    add->setToolTip(tr("Place your signature in the middle of the page shown (Ctrl+Shift+N)"));
    // The callbacks above hold only a QPointer and post their work to the application object's
    // thread. The pointer is tested there, in the thread that owns the dialog, so a picture that
    // arrives after the dialog is gone is dropped.
    add->setAutoDefault(false);
    connect(add, &QPushButton::clicked, this, &SignPdfDialog::addSignature);
    toolbar->addWidget(add);
    removeButton = new QPushButton(tr("Remove"), page);
    removeButton->setObjectName(QStringLiteral("removeSignature"));
    removeButton->setToolTip(tr("Remove the selected signature (Delete)"));
    removeButton->setAutoDefault(false);
    // The id is passed by value, so removePlacement can change the selection while it works.
    connect(removeButton, &QPushButton::clicked, this, [this] {
        if (selection)
            removePlacement(*selection);
    });
    toolbar->addWidget(removeButton);
    toolbar->addStretch();
    hint = new QLabel(page);
    hint->setObjectName(QStringLiteral("signHint"));
    hint->setTextFormat(Qt::PlainText);
    useColour(hint, QPalette::PlaceholderText);
    toolbar->addWidget(hint);
    box->addLayout(toolbar);
    box->addWidget(line(page));

    scrollArea = new QScrollArea(page);
    scrollArea->setFrameShape(QFrame::NoFrame);
    scrollArea->setWidgetResizable(false);
    scrollArea->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    view = new PdfPagesView(this, scrollArea);
    scrollArea->setWidget(view);
    // Scrolling brings other pages into view, so their pictures are asked for then.
    connect(scrollArea->verticalScrollBar(), &QScrollBar::valueChanged, view, &PdfPagesView::requestVisiblePages);
    // The viewport's size changes without the view being told; eventFilter watches for it and lays
    // the pages out again.
    scrollArea->viewport()->installEventFilter(this);
    box->addWidget(scrollArea, 1);
    box->addWidget(line(page));

    auto *bottom = new QVBoxLayout;
    bottom->setContentsMargins(16, 12, 16, 14);
    bottom->setSpacing(8);
    errorLabel = new QLabel(page);
    errorLabel->setObjectName(QStringLiteral("signError"));
    errorLabel->setWordWrap(true);
    errorLabel->setTextFormat(Qt::PlainText);
    useColour(errorLabel, QColor(196, 43, 28));
    errorLabel->hide();
    bottom->addWidget(errorLabel);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *note = new QLabel(signedCopyNoteText(), page);
    note->setWordWrap(true);
    note->setTextFormat(Qt::PlainText);
    useColour(note, QPalette::PlaceholderText);
    QFont small = note->font();
    small.setPointSizeF(small.pointSizeF() * 0.92);
    note->setFont(small);
    row->addWidget(note, 1);
    savingLabel = new QLabel(tr("Saving…"), page);
    savingLabel->setObjectName(QStringLiteral("saving"));
    savingLabel->hide();
    row->addWidget(savingLabel);
    auto *cancel = new QPushButton(tr("Cancel"), page);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    row->addWidget(cancel);
    saveButton = new QPushButton(tr("Save Signed Copy"), page);
    saveButton->setObjectName(QStringLiteral("saveSignedCopy"));
    connect(saveButton, &QPushButton::clicked, this, &SignPdfDialog::saveSignedCopy);
    row->addWidget(saveButton);
    bottom->addLayout(row);
    box->addLayout(bottom);
}

void SignPdfDialog::startPages(const SignPdfPages &where)
{
    QString file = where.path;
    const bool temporary = file.isEmpty();
    // No plain file of an encrypted library may reach the disk: its copy lives in memory only.
    if (temporary)
        file = writeTemporaryPdf(pdfBytes, TemporaryPdfPlace::memory);
    if (file.isEmpty()) {
        pagesProblem = tr("This PDF's pages can't be shown.");
        return;
    }
    QPointer<SignPdfDialog> self(this);
    auto opened = [self](int count, const QString &error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, count, error] {
                if (self)
                    self->pagesOpened(count, error);
            },
            Qt::QueuedConnection);
    };
    auto page = [self](int index, const QImage &picture) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, index, picture] {
                if (self)
                    self->pageArrived(index, picture);
            },
            Qt::QueuedConnection);
    };
    worker.reset();
    try {
        worker = std::make_unique<PdfPageWorker>(file, temporary, std::move(opened), std::move(page));
    } catch (...) {
        // No worker took over the temporary file, so it is removed here. A path given by the
        // caller isn't ours to delete.
        if (temporary)
            removeTemporaryPdf(file);
        pagesProblem = tr("This PDF's pages can't be shown.");
    }
}

void SignPdfDialog::pagesOpened(int count, const QString &error)
{
    // Page indexes are shared between our page list and the worker's pictures, so the two must
    // agree on the number of pages. On a mismatch the worker's own message is preferred when it
    // has one.
    if (count != int(pages.size()))
        pagesProblem = error.isEmpty() ? tr("This PDF's pages can't be shown.") : error;
    view->layoutPages();
}

void SignPdfDialog::pageArrived(int page, const QImage &picture)
{
    if (picture.isNull()) {
        // The helper couldn't draw it: a signature there could be hidden by what can't be seen,
        // so the page takes none, and any already placed on it go.
        if (page < 0 || page >= int(pages.size()) || unshown.contains(page))
            return;
        unshown.insert(page);
        placed.erase(std::remove_if(placed.begin(), placed.end(),
                                    [page](const Placement &p) { return p.page == page; }),
                     placed.end());
        // The selection moves only if its placement was among those just removed; it then goes to
        // the newest one left, or to none.
        if (selection && !findPlacement(*selection))
            selection = placed.empty() ? std::nullopt : std::optional<int>(placed.back().id);
        showError(unshownPageText(page));
        updateControls();
        return;
    }
    if (view)
        view->setPageImage(page, picture);
}

QString SignPdfDialog::unshownPageText(int page)
{
    return tr("Page %1 can't be shown, so it can't be signed.").arg(page + 1);
}

void SignPdfDialog::requestPage(int page, const QSize &size)
{
    // The hook wins over the worker. With neither, the request is dropped and the page simply
    // stays without a picture.
    if (requestHook)
        requestHook(page, size);
    else if (worker)
        worker->request(page, size);
}

bool SignPdfDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (scrollArea && watched == scrollArea->viewport() && event->type() == QEvent::Resize)
        QMetaObject::invokeMethod(view, &PdfPagesView::layoutPages, Qt::QueuedConnection);
    // The event is passed on, not consumed, so the scroll area still handles its own resize.
    return QDialog::eventFilter(watched, event);
}

void SignPdfDialog::addSignature()
{
    // The list is reloaded before the choice is offered. If nothing is chosen, the placements stay
    // as they are.
    service->reload();
    const std::optional<store::SavedSignature> chosen = service->chooseSignature(this, mapToGlobal(QPoint(16, 48)));
    if (chosen)
        placeSignature(*chosen);
}

// Puts a signature on the given page, or on the page in the middle of the visible area, and
// returns its new id. It returns nothing when there are no pages, the page is out of range or the
// page can't be shown. A given centre, in page points, replaces only the position: it doesn't
// choose the page.
std::optional<int> SignPdfDialog::placeSignature(const store::SavedSignature &signature, std::optional<int> page,
                                                 std::optional<QPointF> centre)
{
    if (pages.empty() || !view)
        return std::nullopt;
    if (page && (*page < 0 || *page >= int(pages.size())))
        return std::nullopt;
    int target = 0;
    QPointF middle;
    if (page) {
        target = *page;
        middle = QPointF(pages[target].width / 2, pages[target].height / 2);
    } else {
        // The visible area in the view's own coordinates, with the scroll offsets as its corner.
        const QRectF visible(scrollArea->horizontalScrollBar()->value(), scrollArea->verticalScrollBar()->value(),
                             scrollArea->viewport()->width(), scrollArea->viewport()->height());
        const PdfPagesView::PagePoint at = view->pageAt(visible.center());
        // The centre of the window may fall outside the pages, so the index is brought into range
        // before it is used.
        target = std::clamp(at.page, 0, int(pages.size()) - 1);
        middle = QPointF(pages[target].width / 2, pages[target].height / 2);
        if (target < int(view->pageRects().size())) {
            const QRectF shown = view->pageRects()[target].intersected(visible);
            // Uses the middle of the part of the page that is in sight, so that the signature
            // appears where the user is looking. If less than two pixels show in either direction,
            // the page's own middle stays.
            if (shown.width() >= 2 && shown.height() >= 2) {
                const PdfPagesView::PagePoint inside = view->pageAt(shown.center());
                middle = QPointF(inside.x, inside.y);
            }
        }
    }
    if (centre)
        middle = *centre;
    if (unshown.contains(target)) {
        showError(unshownPageText(target));
        return std::nullopt;
    }
    const PageSize &size = pages[target];
    // A signature without a usable size gets the proportions 3 to 1, which also avoids a division
    // by zero.
    const double ratio = (signature.width < 1 || signature.height < 1) ? 1.0 / 3 : double(signature.height) / signature.width;
    // At most 180 points wide and at most 80% of the page each way. A 600 by 200 picture on a 600
    // by 800 page has ratio 1/3: the limits are 180, 480 and 1920, so it becomes 180 by 60, and
    // centred at (300, 400) its lower-left corner is (210, 370).
    const double width = std::min({180.0, 0.8 * size.width, 0.8 * size.height / ratio});
    const double height = width * ratio;
    const QRectF rect = clampToPage(QRectF(middle.x() - width / 2, middle.y() - height / 2, width, height), target);
    // Ids only count up and aren't reused in a dialog, so an old id finds nothing and never
    // another signature.
    const int id = nextPlacementId++;
    placed.push_back(Placement{id, signature.id, target, rect, rect.width() / std::max(rect.height(), 0.001)});
    selection = id;
    showError(QString());
    updateControls();
    view->setFocus(Qt::OtherFocusReason);
    view->ensurePlacementVisible(id);
    return id;
}

// Shrinks the rectangle, keeping its proportions, until it fits the page, then shifts it inside;
// it never enlarges. The page index must be valid. On a 600 by 800 page, 900 by 300 at (-20, 700)
// has factor 2/3 and becomes 600 by 200; x rises to 0 and y falls to 600.
QRectF SignPdfDialog::clampToPage(const QRectF &rect, int page) const
{
    const double pageWidth = pages[page].width;
    const double pageHeight = pages[page].height;
    const double factor =
        std::min({1.0, pageWidth / std::max(1.0, rect.width()), pageHeight / std::max(1.0, rect.height())});
    double width = rect.width();
    double height = rect.height();
    if (factor < 1) {
        width *= factor;
        height *= factor;
    }
    const double x = std::min(pageWidth - width, std::max(0.0, rect.x()));
    const double y = std::min(pageHeight - height, std::max(0.0, rect.y()));
    return QRectF(x, y, width, height);
}

// Moves a placement, also to another page. An unknown id, a page out of range or a page that can't
// be shown leaves it untouched, so a drag can't get round the rule that such pages take no
// signature.
void SignPdfDialog::setPlacementRect(int id, const QRectF &rect, std::optional<int> page)
{
    for (Placement &placement : placed) {
        if (placement.id != id)
            continue;
        const int target = page.value_or(placement.page);
        if (target < 0 || target >= int(pages.size()) || unshown.contains(target))
            return;
        // Page and rectangle change together, since the rectangle is in the points of that page
        // and is limited by its size.
        placement.page = target;
        placement.rect = clampToPage(rect, target);
        updateControls();
        return;
    }
}

// The offsets are page points with y upwards, so a positive dy moves the signature up. The
// clamping in setPlacementRect stops it at the edges.
void SignPdfDialog::moveBy(int id, double dx, double dy)
{
    if (const std::optional<Placement> placement = findPlacement(id))
        setPlacementRect(id, placement->rect.translated(dx, dy), placement->page);
}

// Keeps the left and top edges in place and moves the right and bottom ones. Without a height the
// stored proportions hold; with one, the two sides are free and the new proportions are stored for
// later resizing.
void SignPdfDialog::resizePlacement(int id, double width, std::optional<double> height)
{
    for (Placement &placement : placed) {
        if (placement.id != id)
            continue;
        if (placement.page < 0 || placement.page >= int(pages.size()))
            return;
        const QRectF rect = placement.rect;
        const double pageWidth = pages[placement.page].width;
        const double top = rect.y() + rect.height();
        // The page's right edge wins over the 16-point minimum, so close to that edge the result
        // may be narrower than 16.
        double newWidth = std::min(pageWidth - rect.x(), std::max(width, 16.0));
        double newHeight = height ? std::max(*height, 16.0) : newWidth / placement.aspect;
        // The bottom edge can't go below the page, so the height ends at the top edge's distance
        // from the origin. With (100, 50), 180 by 60 and aspect 3, the top is 110; asking for
        // width 450 gives height 150, which is cut to 110, and the width follows to 330.
        if (newHeight > top) {
            newHeight = top;
            if (!height)
                newWidth = top * placement.aspect;
        }
        placement.rect = QRectF(rect.x(), top - newHeight, newWidth, newHeight);
        if (height)
            placement.aspect = newWidth / std::max(newHeight, 0.001);
        updateControls();
        return;
    }
}

void SignPdfDialog::removePlacement(int id)
{
    const auto before = placed.size();
    placed.erase(std::remove_if(placed.begin(), placed.end(), [id](const Placement &p) { return p.id == id; }),
                 placed.end());
    if (placed.size() == before)
        return;
    // Removing the selected placement selects the newest one left, so repeated removal works
    // through them: with 1, 2 and 3 placed and 3 selected, 2 comes next. Removing another one
    // leaves the selection alone.
    if (selection && *selection == id)
        selection = placed.empty() ? std::nullopt : std::optional<int>(placed.back().id);
    updateControls();
}

// Returns a copy, so changing it has no effect on the list; edits go through the methods that take
// an id.
std::optional<SignPdfDialog::Placement> SignPdfDialog::findPlacement(int id) const
{
    for (const Placement &placement : placed)
        if (placement.id == id)
            return placement;
    return std::nullopt;
}

// An unknown id is ignored and the old selection stays, which keeps the selection pointing at a
// placement that exists. An empty value clears it.
void SignPdfDialog::select(std::optional<int> id)
{
    if (id && !findPlacement(*id))
        return;
    selection = id;
    updateControls();
}

// Derives the buttons, the hint and the view's repaint from the placements, the selection and the
// busy flag. Code that changes one of these has to call it afterwards, or the window shows the old
// state.
void SignPdfDialog::updateControls()
{
    if (removeButton)
        removeButton->setEnabled(selection.has_value());
    if (saveButton)
        saveButton->setEnabled(!placed.empty() && !busy);
    if (hint)
        hint->setText(placed.empty() ? tr("Add a signature, then drag it where it goes.")
                                     : tr("Drag to move. Drag the corner to resize; Shift changes its proportions."));
    if (view)
        view->update();
}

// An empty text hides the label, so this also clears an earlier error.
void SignPdfDialog::showError(const QString &text)
{
    if (!errorLabel)
        return;
    errorLabel->setText(text);
    errorLabel->setVisible(!text.isEmpty());
}

// Checks and gathers everything on the window's thread, then signs on another. The busy flag
// allows one save at a time, and an error before the thread starts leaves the dialog ready for
// another try.
void SignPdfDialog::saveSignedCopy()
{
    if (busy || placed.empty())
        return;
    for (const Placement &placement : placed) {
        if (unshown.contains(placement.page)) {
            showError(unshownPageText(placement.page));
            return;
        }
    }
    QHash<QString, QByteArray> images;
    for (const Placement &placement : placed) {
        // A signature placed several times is read once; its stamps share the picture through the
        // signature's id.
        if (images.contains(placement.signatureId))
            continue;
        const std::optional<QByteArray> png = service->signaturePng(placement.signatureId);
        if (!png) {
            showError(signFailureText(-1));
            return;
        }
        images.insert(placement.signatureId, *png);
    }
    std::vector<ink::Placement> stamps;
    stamps.reserve(placed.size());
    // The stamps are copies, so moving or removing a placement during the save doesn't alter the
    // copy being made.
    for (const Placement &placement : placed)
        stamps.push_back(ink::Placement{placement.signatureId, placement.page, placement.rect.x(), placement.rect.y(),
                                        placement.rect.width(), placement.rect.height()});
    busy = true;
    savingLabel->show();
    showError(QString());
    updateControls();

    // The function is copied as well, so the thread never reads the dialog's member.
    auto sign = signer ? signer : [](const QByteArray &pdf, const std::vector<ink::Placement> &placements,
                                     const QHash<QString, QByteArray> &pictures) {
        return ink::signPdf(pdf, placements, pictures);
    };
    QPointer<SignPdfDialog> self(this);
    auto body = [self, pdf = pdfBytes, stamps = std::move(stamps), images = std::move(images), sign = std::move(sign)] {
        auto result = std::make_shared<SignResult>();
        // Nothing may leave this thread: an escaping exception would end the program.
        try {
            result->bytes = sign(pdf, stamps, images);
        } catch (const ink::PdfSignError &error) {
            result->code = int(error.kind);
            result->failed = true;
        } catch (...) {
            result->code = 0;
            result->failed = true;
        }
        // A signer that returns no bytes without throwing counts as failed, so an empty file is
        // never handed to the note.
        if (!result->failed && result->bytes.isEmpty()) {
            result->code = -1;
            result->failed = true;
        }
        // Posted to the application object, which outlives the dialog; the pointer is tested and
        // finishSave is called only on that object's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (self)
                    self->finishSave(*result);
            },
            Qt::QueuedConnection);
    };
    try {
        std::thread(std::move(body)).detach();
        ++threadsStarted;
    } catch (...) {
        // No thread started, so finishSave will never come to reset this. Left set, the flag would
        // block every later save.
        busy = false;
        savingLabel->hide();
        showError(signFailureText(-1));
        updateControls();
    }
}

void SignPdfDialog::done(int result)
{
    // Set before the base class hides the dialog and sends its signals, so finishSave can tell
    // that the dialog was closed. Accepting passes through here too.
    closed = true;
    QDialog::done(result);
}

void SignPdfDialog::finishSave(const SignResult &result)
{
    busy = false;
    savingLabel->hide();
    // The user closed the dialog while the copy was made: the note gets nothing. The dialog may
    // outlive its closing (its owner ends it later), so its being alive says nothing.
    if (closed)
        return;
    if (result.failed) {
        showError(signFailureText(result.code));
        updateControls();
        return;
    }
    // The editor is held by a guarded pointer, so this passes null if it was destroyed during the
    // save.
    const SignatureService::SignedCopy copy = service->addSignedCopy(result.bytes, resourceId, position, editor.data());
    if (copy.message.isEmpty()) {
        // The name is stored before accept, because code that reacts to the closing may ask for
        // savedName at once.
        saved = copy.fileName;
        accept();
        return;
    }
    // The service's refusal keeps the dialog open with its placements, so the user can try again.
    showError(copy.message);
    updateControls();
}

bool SignPdfDialog::waitForPages(int count, int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        if (view && view->pageImages().size() >= count)
            return true;
        if (!pagesProblem.isEmpty() || timer.elapsed() >= milliseconds)
            return false;
        // Pictures arrive as queued calls, so events must be processed here or the count would
        // never grow. Other events run as well, so the dialog's state may change during the wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace velm::app
