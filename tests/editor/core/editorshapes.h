#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace editorshapes
