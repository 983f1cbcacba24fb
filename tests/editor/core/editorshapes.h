#pragma once

#include "editorfixture.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QTemporaryDir>

class QTextBlock;

namespace velm::editor {
class NoteEditor;
}

// The note editor's paragraphs written as text, for comparing what keys and clicks did.
namespace editorshapes {

// A paragraph written as "kind/containers:text", e.g. "h2:", "p/ordered3:x", "code(python):",
// "p/task[x]:", "p/bullet+:" for a continuation, "node(image)".
QString shape(const QTextBlock &block);
// Every paragraph's shape joined by " ; ", the cursor shown as "^" and a selected atom as "*".
QString layout(const velm::editor::NoteEditor &editor);
// Loads the document and puts the cursor where its "^" stood, removing it.
void loadAtMarker(velm::editor::NoteEditor &editor, const QByteArray &json);

QByteArray doc(const QByteArray &content);
QByteArray para(const QByteArray &text);
// A list of one item holding the paragraph; type "bulletList", "orderedList" or "taskList".
QByteArray list(const char *type, const QByteArray &text);
QByteArray quote(const QByteArray &text);
QByteArray code(const QByteArray &text);
QByteArray heading(int level, const QByteArray &text);

// A 400 x 300 picture of one colour known to the provider as "r1".
struct Picture {
    explicit Picture(const QColor &colour);
    QTemporaryDir folder;
    editorfixture::FakeResources resources;
};

// Selects the atom of the paragraph with that number; returns its position.
int selectAtom(velm::editor::NoteEditor &editor, int blockNumber);

} // namespace editorshapes
