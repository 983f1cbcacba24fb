#pragma once

#include <QString>

namespace velm::editor {

class NoteEditor;

// The signature service as the editor sees it: it owns the saved signatures, the choosing and
// the signing dialogs, and answers through the editor's SignatureEditing. Either call may end
// without an answer when the user cancels.
class SignatureProvider {
public:
    virtual ~SignatureProvider() = default;
    // Lets the user choose a saved signature; on a choice, focuses the editor and calls
    // SignatureEditing::insertSignatureImage with an image node of a new copy of its picture.
    virtual void insertSignature(NoteEditor *editor) = 0;
    // Signs the PDF; when a signed copy was stored, calls SignatureEditing::addSignedCopy with its
    // record, this resource id and this paragraph position.
    virtual void signPdf(const QString &resourceId, int paragraphPosition, NoteEditor *editor) = 0;
};

} // namespace velm::editor
