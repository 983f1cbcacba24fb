#pragma once

#include "editor/core/atoms/resourcerecord.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <optional>

namespace velm::editor {

class NoteEditor;
class SignatureProvider;

// Puts saved signatures into a note ("/signature" + Enter, the Signature… commands) and adds
// the signed copy of a PDF attachment right after the PDF. What is placed always becomes a
// paragraph of its own beside the paragraph it goes next to, in the same containers.
class SignatureEditing : public QObject {
    Q_OBJECT
public:
    struct PdfAtCursor {
        QString resourceId;
        int paragraphPosition = -1;
    };

    explicit SignatureEditing(NoteEditor *editor);

    // Not owned; null detaches.
    void setProvider(SignatureProvider *provider) { source = provider; }
    bool hasProvider() const { return source != nullptr; }
    bool canInsertSignature() const;
    bool canSignPdf() const;
    void insertSignature();
    void signPdf();
    void signPdfAt(int position);
    std::optional<QString> pdfAttachmentAt(int position) const;
    std::optional<PdfAtCursor> pdfAttachmentAtCursor() const;
    bool handleEnter();
    // Forgets a typed "/signature" that waited for a picture; its text stays as it is.
    void clearPendingSignature() { pendingTrigger.armed = false; }
    bool insertSignatureImage(const QJsonObject &node);
    bool addSignedCopy(const ResourceInfo &record, const QString &signedResourceId, int paragraphPosition);

private:
    NoteEditor *editor;
    SignatureProvider *source = nullptr;
    struct Trigger {
        int position = -1;
        bool armed = false;
    } pendingTrigger;
};

} // namespace velm::editor
