#pragma once

#include "editor/core/signing/signatureprovider.h"
#include "signatures/capturerequest.h"
#include "store/content/signatures.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QPoint;

namespace velm::store {
class Library;
}

namespace velm::app {

class ResourceLibrary;

// The one way the program works with saved signatures: the list and its pictures (decoded once,
// with a variant for dark backgrounds), every edit the user asks for with one step of undo,
// choosing a signature for a note and handing a note's PDF to signing. Every library call is
// caught here: a failed edit leaves its sentence in lastError, and nothing thrown leaves the
// service. GUI thread only.
class SignatureService : public QObject, public editor::SignatureProvider {
    Q_OBJECT
public:
    // Neither the library nor the resources are owned; resources may be null. The window parents
    // messages and dialogs that are given no other parent.
    SignatureService(store::Library *library, ResourceLibrary *resources, QWidget *window, QObject *parent = nullptr);
    ~SignatureService() override;

    // The library's live signatures; empty when the library can't be read.
    void reload();
    const std::vector<store::SavedSignature> &signatures() const { return list; }
    std::optional<store::SavedSignature> find(const QString &id) const;

    // Null when the picture can't be read; such a picture is read again next time.
    QImage image(const QString &id);
    QImage darkImage(const QString &id);
    QImage imageFor(const QString &id, bool dark);

    // Edits. Each empties lastError first and sets it when it fails.
    std::optional<store::SavedSignature> addSignature(const QByteArray &png, const QString &name);
    bool renameSignature(const QString &id, const QString &name);
    bool deleteSignature(const QString &id);
    // The new signature, already saved at the end of the list, takes the old one's place.
    bool replaceSignature(const QString &oldId, const QString &newId);
    bool undo();
    void clearUndo();
    // Removes what was deleted more than 30 days ago.
    void purgeDeleted();
    const QString &lastError() const { return error; }

    // The step undo would take back: "delete", "replace" or empty.
    const QString &undoKind() const { return undoStep.kind; }
    const QString &undoName() const { return undoStep.name; }
    const QString &undoId() const { return undoStep.id; }
    const QString &undoNewId() const { return undoStep.newId; }

    std::optional<store::SavedSignature> capture(const SignatureCaptureRequest &request, QWidget *parent);
    // With none saved, capture; with one, that one; else the menu at the global position.
    std::optional<store::SavedSignature> chooseSignature(QWidget *widget, const QPoint &globalPosition);
    // The menu of the saved signatures and "New Signature…"; each action's data is an id, empty for
    // a new one.
    std::unique_ptr<QMenu> signatureMenu(QWidget *widget);
    bool insertSignatureInto(const store::SavedSignature &signature, editor::NoteEditor *editor);

    struct SignedCopy {
        QString fileName; // empty when the copy wasn't added to the note
        QString message;  // what to tell the user then
    };
    SignedCopy addSignedCopy(const QByteArray &signedPdf, const QString &sourceResourceId, int position,
                             editor::NoteEditor *editor);
    // Where the sign-PDF dialog may draw the resource's pages from.
    SignPdfPages pagesFor(const store::Resource &resource, QWidget *widget) const;

    void inform(const QString &text, QWidget *widget);
    // The saved signature's PNG bytes as the library keeps them; none when they can't be read.
    std::optional<QByteArray> signaturePng(const QString &id) const;

    void insertSignature(editor::NoteEditor *editor) override;
    void signPdf(const QString &resourceId, int position, editor::NoteEditor *editor) override;

    // Stand-ins for the dialogs and message boxes, for automated runs; empty in normal use.
    std::function<std::optional<store::SavedSignature>(const SignatureCaptureRequest &, QWidget *)> captureHook;
    // Answers in place of the menu: an id, an empty id for "New Signature…", nothing for no choice.
    std::function<std::optional<QString>(const std::vector<store::SavedSignature> &)> chooseHook;
    // Answers in place of the sign-PDF dialog: the saved copy's file name, nothing when cancelled.
    std::function<std::optional<QString>(const SignPdfRequest &)> signPdfHook;
    std::function<void(const QString &, QWidget *)> informHook;
    // Epoch milliseconds; the system clock unless a test moves it.
    std::function<qint64()> clock;

signals:
    void changed();

private:
    QWidget *messageParent(QWidget *widget) const;
    std::optional<store::SavedSignature> runCaptureDialog(const SignatureCaptureRequest &request, QWidget *parent);
    std::optional<QString> runSignPdfDialog(const SignPdfRequest &request);

    store::Library *library;
    ResourceLibrary *resources;
    QPointer<QWidget> window;
    std::vector<store::SavedSignature> list;
    QHash<QString, QImage> lightPictures;
    QHash<QString, QImage> darkPictures;
    QString error;
    struct UndoStep {
        QString kind;
        QString name;
        QString id;
        QString newId;
    } undoStep;
};

// A name as a menu shows it: longer than 60 characters, its first 29 and last 30 (each trimmed)
// around "…".
QString shortSignatureName(const QString &name);

} // namespace velm::app
