/*
 * Stands between the signature store and the user interface: it keeps a list of the saved
 * signatures and a cache of their decoded pictures, and runs the menu and dialogs that pick, make
 * or place one. A successful change goes to the store first, then the list is reloaded, then
 * changed is emitted, so listeners see the new state. Exceptions from the store's signature
 * functions are caught here and become an error text, an empty result or a message. Deleting and
 * replacing record a single undo step. Inserting chooses a signature, capturing one if needed, and
 * hands its node to the editor. Hooks, when set, answer in place of the dialogs.
 */
#include "signatures/signatureservice.h"

#include "editor/core/noteeditor.h"
#include "editor/core/signing/signatureediting.h"
#include "notes/exportgate.h"
#include "notes/resourcelibrary.h"
#include "platform/tooltips.h"
#include "signatures/ink/darkvariant.h"
#include "signatures/signaturecapturedialog.h"
#include "signatures/signaturetexts.h"
#include "signatures/signpdfdialog.h"
#include "store/content/resourcefiles.h"
#include "store/core/library.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>

namespace velm::app {

namespace {

// Pictures come from other devices too: none is decoded larger than this on its longer side.
constexpr int kLargestPictureSide = 2048;
// Icon sizes are in logical pixels; menuIcon multiplies them by the screen's ratio.
constexpr int kMenuIconWidth = 72;
constexpr int kMenuIconHeight = 24;
constexpr double kInsertedWidth = 180;

QImage decodePicture(const QByteArray &png)
{
    QBuffer buffer;
    buffer.setData(png);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // Qt's allocation limit still applies to what the reader allocates.
    QImageReader reader(&buffer, "png");
    // The size is asked for before any pixels are decoded, so that the limit can be set on the
    // reader first. Bytes that yield no usable size end as a null image.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return {};
    // A 4096 × 1024 picture is read at 2048 × 512. A 5000 × 1 strip would scale to a height of 0,
    // which expandedTo raises to 1.
    if (std::max(size.width(), size.height()) > kLargestPictureSide)
        reader.setScaledSize(size.scaled(kLargestPictureSide, kLargestPictureSide, Qt::KeepAspectRatio)
                                 .expandedTo(QSize(1, 1)));
    QImage picture = reader.read();
    if (picture.isNull())
        return {};
    return picture;
}

// Fits the picture into the icon box without distortion and centres it on transparent ground: 400
// × 100 becomes 72 × 18 with 3 free above and below. At a ratio of 2 the pixmap holds 144 × 48
// real pixels, while the painter still works in logical units because the ratio is set before
// painting.
QPixmap menuIcon(const QImage &picture, qreal ratio)
{
    QPixmap icon(qRound(kMenuIconWidth * ratio), qRound(kMenuIconHeight * ratio));
    icon.setDevicePixelRatio(ratio);
    icon.fill(Qt::transparent);
    const QSizeF fitted = QSizeF(picture.size()).scaled(QSizeF(kMenuIconWidth, kMenuIconHeight), Qt::KeepAspectRatio);
    const QRectF target((kMenuIconWidth - fitted.width()) / 2, (kMenuIconHeight - fitted.height()) / 2,
                        fitted.width(), fitted.height());
    QPainter painter(&icon);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture);
    return icon;
}

// Qt's style sheets make room for a wide menu icon but still draw it in the small icon square, which
// shrinks a 72 × 24 signature to a third; the menu's own style draws it at its width.
class WideMenuIcons : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_SmallIconSize)
            return kMenuIconWidth;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// A single ampersand in a menu text marks the shortcut letter and is not shown, so "A & B" must be
// passed as "A && B". The replacement edits a copy, since QString::replace works in place.
QString menuLabel(const QString &text)
{
    return QString(text).replace(u'&', QStringLiteral("&&"));
}

// Builds the editor's record straight from the store's row; addSignedCopy falls back on it when
// the resource library gives none.
editor::ResourceInfo recordOf(const store::Resource &resource)
{
    editor::ResourceInfo record;
    record.id = resource.id;
    record.kind = resource.kind;
    record.fileName = resource.filename;
    record.mimeType = resource.mimeType;
    record.byteSize = resource.byteSize;
    return record;
}

} // namespace

// Names of up to 60 code points come back unchanged, which signatureMenu relies on to tell whether
// a label was shortened. Longer ones keep the first 29 and last 30 around an ellipsis, 60 in all:
// a name of 100 loses 41 from its middle. Trimming the parts can make the result shorter still.
QString shortSignatureName(const QString &name)
{
    // Counted in code points, so that no character is cut in half.
    const QList<uint> points = name.toUcs4();
    if (points.size() <= 60)
        return name;
    const QString head = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), 29).trimmed();
    const QString tail =
        QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData() + points.size() - 30), 30).trimmed();
    return head + QChar(0x2026) + tail;
}

// The library is used without a null check throughout and must outlive the service; the resource
// library may be null. The list is filled here, and a failing read leaves it empty instead of
// throwing out of the constructor.
SignatureService::SignatureService(store::Library *library, ResourceLibrary *resources, QWidget *window,
                                   QObject *parent)
    : QObject(parent), clock(&QDateTime::currentMSecsSinceEpoch), library(library), resources(resources),
      window(window)
{
    reload();
}

SignatureService::~SignatureService() = default;

// Replaces the whole list, or empties it when the store can't be read. It emits nothing, so
// callers that changed something must emit changed themselves, after this call.
void SignatureService::reload()
{
    try {
        list = store::signatures(*library, false);
    } catch (...) {
        list.clear();
    }
}

// Searches the list as last reloaded and returns a copy, which stays valid when a later reload
// replaces the list.
std::optional<store::SavedSignature> SignatureService::find(const QString &id) const
{
    for (const store::SavedSignature &signature : list)
        if (signature.id == id)
            return signature;
    return std::nullopt;
}

// Decodes on first use and answers from the cache afterwards, which relies on an id keeping the
// same picture. Failures aren't cached: a null image now means another try at the next call.
QImage SignatureService::image(const QString &id)
{
    const auto cached = lightPictures.constFind(id);
    if (cached != lightPictures.constEnd())
        return *cached;
    QByteArray png;
    try {
        png = store::signatureImage(*library, id);
    } catch (...) {
        return {};
    }
    const QImage picture = decodePicture(png);
    if (picture.isNull())
        return {};
    lightPictures.insert(id, picture);
    // Both variants are stored together, so darkImage can count on the dark one being there once
    // this method has succeeded.
    darkPictures.insert(id, ink::darkVariant(picture));
    return picture;
}

// The call to image() is what fills the dark cache; a signature that can't be read or decoded
// gives null here too.
QImage SignatureService::darkImage(const QString &id)
{
    if (image(id).isNull())
        return {};
    return darkPictures.value(id);
}

QImage SignatureService::imageFor(const QString &id, bool dark)
{
    return dark ? darkImage(id) : image(id);
}

// On failure the list stays as it was, nothing is emitted and the text in error tells why the
// result is empty. The undo step is left alone, so an earlier deletion can still be undone after
// adding.
std::optional<store::SavedSignature> SignatureService::addSignature(const QByteArray &png, const QString &name)
{
    error.clear();
    std::optional<store::SavedSignature> added;
    try {
        added = store::addSignature(*library, png, name, QString());
    } catch (...) {
        error = tr("The signature couldn't be saved.");
        return std::nullopt;
    }
    reload();
    emit changed();
    return added;
}

bool SignatureService::renameSignature(const QString &id, const QString &name)
{
    error.clear();
    bool renamed = true;
    try {
        store::renameSignature(*library, id, name);
    } catch (...) {
        error = tr("The signature couldn't be renamed.");
        renamed = false;
    }
    // Reloaded either way: the list shows the name the library really holds.
    reload();
    // Emitted after a failure as well, so that a view showing the attempted name goes back to the
    // stored one.
    emit changed();
    return renamed;
}

bool SignatureService::deleteSignature(const QString &id)
{
    error.clear();
    store::SavedSignature deleted;
    try {
        deleted = store::deleteSignature(*library, id);
    } catch (...) {
        error = tr("The signature couldn't be deleted.");
        return false;
    }
    // Set only once the store has deleted, so a failed attempt keeps the earlier step. The empty
    // last field is how undo() tells a deletion from a replacement. There is room for one step,
    // and a newer one overwrites it.
    undoStep = {QStringLiteral("delete"), deleted.name, deleted.id, QString()};
    reload();
    emit changed();
    return true;
}

// Puts an already saved signature in the place of an old one. With the list A, B, C, N, replacing
// B by N gives the order A, N, C: N is skipped at its own place and written where B stood, so it
// appears once.
bool SignatureService::replaceSignature(const QString &oldId, const QString &newId)
{
    error.clear();
    QStringList order;
    QString oldName;
    for (const store::SavedSignature &signature : list) {
        if (signature.id == newId)
            continue;
        if (signature.id == oldId) {
            oldName = signature.name;
            order.append(newId);
        } else {
            order.append(signature.id);
        }
    }
    bool replaced = true;
    try {
        // One transaction: a failure leaves the old signature in its place, never half a swap.
        library->transaction([&] {
            // The deletion comes before the reordering because the new order no longer contains
            // the old id.
            const store::SavedSignature old = store::deleteSignature(*library, oldId);
            oldName = old.name;
            store::reorderSignatures(*library, order);
        });
        // Recorded after the transaction has gone through, so undo() never refers to a swap that
        // was rolled back.
        undoStep = {QStringLiteral("replace"), oldName, oldId, newId};
    } catch (...) {
        error = tr("The old signature couldn't be removed.");
        replaced = false;
    }
    reload();
    emit changed();
    return replaced;
}

bool SignatureService::undo()
{
    if (undoStep.kind.isEmpty())
        return false;
    error.clear();
    // Works on a copy, as clearUndo() empties the member below.
    const UndoStep step = undoStep;
    bool undone = true;
    try {
        // Both steps of a replace or neither: the user never ends up with both signatures gone.
        library->transaction([&] {
            // Only a replacement has a new id: its new signature goes before the old one returns.
            // For a deletion, restoring is all there is to do.
            if (!step.newId.isEmpty())
                store::deleteSignature(*library, step.newId);
            store::undeleteSignature(*library, step.id);
        });
    } catch (...) {
        error = tr("The signature couldn't be changed.");
        undone = false;
    }
    // The step is used up even when undoing failed, so a second call returns false without
    // touching the store.
    clearUndo();
    reload();
    emit changed();
    return undone;
}

void SignatureService::clearUndo()
{
    undoStep = {};
}

// Removes for good what was deleted longer ago than the store's purge age, counted back from the
// clock in milliseconds. The list is reloaded and listeners are told only if something went.
void SignatureService::purgeDeleted()
{
    int removed = 0;
    try {
        removed = store::purgeDeletedSignatures(*library, clock() - store::kSignaturePurgeAgeMs);
    } catch (...) {
        return; // tried again at the next start
    }
    if (removed > 0) {
        reload();
        emit changed();
    }
}

// Prefers the caller's widget and falls back to the main window; the result can be null when
// neither exists.
QWidget *SignatureService::messageParent(QWidget *widget) const
{
    if (widget)
        return widget;
    return window.data();
}

std::optional<store::SavedSignature> SignatureService::capture(const SignatureCaptureRequest &request, QWidget *parent)
{
    if (captureHook)
        return captureHook(request, parent);
    return runCaptureDialog(request, messageParent(parent));
}

std::optional<store::SavedSignature> SignatureService::runCaptureDialog(const SignatureCaptureRequest &request,
                                                                        QWidget *parent)
{
    SignatureCaptureDialog dialog(this, request, parent);
    // Both conditions count: a dialog that was closed or cancelled, or that holds no saved
    // signature, gives nothing.
    if (dialog.exec() != QDialog::Accepted || !dialog.savedSignature())
        return std::nullopt;
    return dialog.savedSignature();
}

std::optional<QString> SignatureService::runSignPdfDialog(const SignPdfRequest &request)
{
    SignPdfDialog dialog(this, request.resourceId, request.bytes, request.fileName, request.position, request.editor,
                         request.parent, request.pages);
    // An accepted dialog without a saved name counts as nothing saved, so signPdf shows no success
    // message for it.
    if (dialog.exec() != QDialog::Accepted || dialog.savedName().isEmpty())
        return std::nullopt;
    return dialog.savedName();
}

// Returns the stored bytes, not the cached picture, which may have been scaled down. An empty
// optional means the store couldn't deliver them.
std::optional<QByteArray> SignatureService::signaturePng(const QString &id) const
{
    try {
        return store::signatureImage(*library, id);
    } catch (...) {
        return std::nullopt;
    }
}

// Each signature's action carries its id as data and the last entry an empty string;
// chooseSignature reads an empty choice as a wish for a new one. The caller owns the menu.
std::unique_ptr<QMenu> SignatureService::signatureMenu(QWidget *widget)
{
    auto menu = std::make_unique<QMenu>(widget);
    menu->setToolTipsVisible(true);
    // The menu's own background decides which variant is legible: a base colour below half
    // lightness takes the dark pictures.
    const bool dark = menu->palette().color(QPalette::Base).lightnessF() < 0.5;
    const qreal ratio = menu->devicePixelRatioF();
    for (const store::SavedSignature &signature : list) {
        const QString label = shortSignatureName(signature.name);
        QAction *action = menu->addAction(menuLabel(label));
        // The full name is offered as a tool tip only where the label had to be shortened.
        if (label != signature.name)
            action->setToolTip(plainToolTip(signature.name));
        const QImage picture = imageFor(signature.id, dark);
        if (!picture.isNull())
            action->setIcon(QIcon(menuIcon(picture, ratio)));
        action->setData(signature.id);
    }
    auto *style = new WideMenuIcons;
    // QWidget::setStyle takes no ownership, so the menu is made the parent and the style goes when
    // the menu does.
    style->setParent(menu.get());
    menu->setStyle(style);
    menu->setStyleSheet(QStringLiteral("QMenu::icon { width: 72px; }"));
    menu->addSeparator();
    menu->addAction(tr("New Signature…"))->setData(QString());
    return menu;
}

// With no signature saved it goes straight to capturing, with exactly one it returns that without
// asking, and only from two on does it show the menu. The reload comes first so that the count is
// current.
std::optional<store::SavedSignature> SignatureService::chooseSignature(QWidget *widget, const QPoint &globalPosition)
{
    reload();
    const SignatureCaptureRequest request{SignatureCaptureRequest::Purpose::use, {}};
    if (list.empty())
        return capture(request, messageParent(widget));
    if (list.size() == 1)
        return list.front();
    QString chosen;
    if (chooseHook) {
        // The hook answers like the menu: no value means cancelled, an empty string a new
        // signature, anything else an id.
        const std::optional<QString> answer = chooseHook(list);
        if (!answer)
            return std::nullopt;
        chosen = *answer;
    } else {
        // The menu belongs to the widget, which may go while the menu runs; then so does the menu.
        QPointer<QMenu> menu = signatureMenu(widget).release();
        QAction *action = menu->exec(globalPosition);
        // The action belongs to the menu, so the menu is checked first; if it was destroyed while
        // running, the action pointer must not be read.
        const bool picked = menu && action;
        if (picked)
            chosen = action->data().toString();
        // Deleted only after the id has been taken from the action. If the menu is already gone
        // the pointer is null, and deleting null does nothing.
        delete menu.data();
        if (!picked)
            return std::nullopt;
    }
    if (chosen.isEmpty())
        return capture(request, messageParent(widget));
    // Gives nothing if the chosen id is no longer in the list, which may have been reloaded while
    // the menu was open.
    return find(chosen);
}

bool SignatureService::insertSignatureInto(const store::SavedSignature &signature, editor::NoteEditor *editor)
{
    try {
        // The store makes the node at the fixed insertion width; an exception here or in the
        // editor's steps below ends in one message and false.
        const store::ResourceNode placed = store::signatureImageNode(*library, signature.id, kInsertedWidth);
        // The editor draws the picture right away: its provider must know the new file first.
        if (resources)
            resources->resource(placed.resource.id);
        editor->setFocus(Qt::OtherFocusReason);
        return editor->signatureEditing().insertSignatureImage(placed.node);
    } catch (...) {
        inform(tr("The signature couldn't be inserted."), editor);
        return false;
    }
}

void SignatureService::insertSignature(editor::NoteEditor *editor)
{
    if (!editor)
        return;
    // The menu opens 4 pixels below the text cursor. The cursor's rectangle is in viewport
    // coordinates, so it is the viewport that maps it to the screen.
    const QPoint position =
        editor->viewport()->mapToGlobal(editor->cursorRect().bottomLeft() + QPoint(0, 4));
    const std::optional<store::SavedSignature> chosen = chooseSignature(editor, position);
    if (!chosen) {
        // A typed "/signature" stays as text, and a later insert doesn't replace it.
        editor->signatureEditing().clearPendingSignature();
        return;
    }
    insertSignatureInto(*chosen, editor);
}

// Fills in the path only when the files are stored without a cipher, finding the file by its
// content hash. Otherwise the path stays unset and the export check decides whether pages may be
// shown.
SignPdfPages SignatureService::pagesFor(const store::Resource &resource, QWidget *widget) const
{
    SignPdfPages pages;
    store::ResourceFiles *files = library->resourceFiles();
    if (!files || files->cipher()) {
        // No plain file exists; drawing pages needs a plain temporary copy, which is an export.
        pages.showPages = exportsAllowed(widget);
        return pages;
    }
    pages.path = files->pathOf(resource.sha256);
    return pages;
}

void SignatureService::signPdf(const QString &resourceId, int position, editor::NoteEditor *editor)
{
    std::optional<store::Resource> resource;
    std::optional<QByteArray> bytes;
    try {
        resource = library->resource(resourceId);
        if (resource)
            bytes = library->fileBytes(resource->sha256);
    } catch (...) {
        // The resource may already have been found when reading its bytes throws; clearing the
        // bytes sends both cases to the same message below.
        bytes.reset();
    }
    if (!resource || !bytes) {
        inform(signFailureText(0), editor);
        return;
    }
    reload();
    SignPdfRequest request;
    request.resourceId = resourceId;
    request.bytes = *bytes;
    request.fileName = resource->filename;
    request.position = position;
    request.editor = editor;
    // The window may be gone by now, in which case the editor serves as the dialog's parent.
    request.parent = window ? window.data() : editor;
    request.pages = pagesFor(*resource, editor);
    const std::optional<QString> saved = signPdfHook ? signPdfHook(request) : runSignPdfDialog(request);
    // A cancelled dialog ends quietly; only a non-empty name is reported.
    if (saved && !saved->isEmpty())
        inform(tr("Saved “%1” next to the original.").arg(*saved), editor);
}

// Stores the signed file first, then asks the editor to place it beside its source. Success fills
// the first field with the file name, failure the second with a message. A missing editor or one
// that refuses the copy gets a message of its own, apart from the one for a store error.
SignatureService::SignedCopy SignatureService::addSignedCopy(const QByteArray &signedPdf,
                                                             const QString &sourceResourceId, int position,
                                                             editor::NoteEditor *editor)
{
    try {
        const store::ResourceNode added = store::addSignedCopy(*library, signedPdf, sourceResourceId);
        // Asking the resource library comes before the editor's turn, as in insertSignatureInto;
        // the row from the store stands in when it has no answer.
        std::optional<editor::ResourceInfo> record = resources ? resources->resource(added.resource.id) : std::nullopt;
        if (!record)
            record = recordOf(added.resource);
        if (editor && editor->signatureEditing().addSignedCopy(*record, sourceResourceId, position))
            return {added.resource.filename, QString()};
        return {QString(), tr("The PDF is no longer in this note, so the signed copy wasn't added.")};
    } catch (...) {
        return {QString(), signFailureText(-1)};
    }
}

void SignatureService::inform(const QString &text, QWidget *widget)
{
    if (informHook) {
        informHook(text, widget);
        return;
    }
    QWidget *parent = widget ? widget->window() : window.data();
    QMessageBox box(QMessageBox::Information, tr("Velmora"), text, QMessageBox::Ok, parent);
    // The text can contain file names, and plain format keeps characters such as < from being read
    // as markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace velm::app
