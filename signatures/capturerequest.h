#pragma once

#include "store/content/signatures.h"

#include <QString>

class QWidget;

namespace velm::editor {
class NoteEditor;
}

namespace velm::app {

// What the capture dialog is opened for, and the signature it replaces (an empty record unless
// the purpose is replace).
struct SignatureCaptureRequest {
    enum class Purpose : int {
        add = 0,     // the settings' "Add Signature…"
        replace = 1, // a settings row's "Replace…"
        use = 2,     // the editor needs one now
    };
    Purpose purpose = Purpose::use;
    store::SavedSignature signature;
};

// Where the sign-PDF dialog may draw pages from: the stored plain file, or nothing when the library
// encrypts its files; showPages is false when not even a temporary plain copy may be made.
struct SignPdfPages {
    QString path;
    bool showPages = true;
};

// What the sign-PDF dialog is opened with.
struct SignPdfRequest {
    QString resourceId;
    QByteArray bytes;
    QString fileName;
    int position = -1;
    editor::NoteEditor *editor = nullptr;
    QWidget *parent = nullptr;
    SignPdfPages pages;
};

} // namespace velm::app
