#pragma once

#include "editor/core/resourceprovider.h"

#include <QHash>
#include <QString>

class QTextDocument;

namespace velm::editor {
class NoteEditor;
}

namespace pastefixture {

// Document JSON around top-level nodes, and a paragraph node of one text run (none when empty).
QByteArray doc(const QByteArray &content);
QByteArray para(const QByteArray &text);

// Loads the document and puts the cursor at its "^" marker, or selects between two markers.
void loadAtMarker(velm::editor::NoteEditor &editor, const QByteArray &json);

// The document as one line per paragraph: "kind[/container...][x]:text", with a link run as
// "[text](target)", a bold run as "*text*", a line break as "|" and a table as
// "table(a|b/c|d)"; paragraphs joined by " ¶ ".
QString describe(const QTextDocument &document);

// Notes known by id; every note matches every filter.
class FakeLinking : public velm::editor::NoteLinking {
public:
    QHash<QString, QString> titles;

    QList<velm::editor::NoteLinkCandidate> findNotes(const QString &filter) override;
    std::optional<QString> noteTitle(const QString &noteId) override;
};

} // namespace pastefixture
