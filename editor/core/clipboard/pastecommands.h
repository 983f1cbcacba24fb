#pragma once

#include "document/blocks.h"
#include "editor/core/text/style.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <optional>
#include <vector>

class QMimeData;
class QTextCursor;
class QTextTable;

namespace velm::editor {

class NoteEditor;

// The fragment object around top-level document nodes, and its compact bytes.
QJsonObject fragmentObject(const QJsonArray &content);
QByteArray fragmentJson(const QJsonArray &content);
// The blocks of a fragment's bytes; nothing when they do not parse, fail validation or come from
// a newer program.
std::optional<velm::blocks::BlockList> fragmentBlocks(const QByteArray &bytes);
// The same blocks ready to paste: fresh container ids, one for each container of the fragment,
// and a new anchor for every heading but those whose anchor is among ownAnchors.
std::optional<velm::blocks::BlockList> pastedFragmentBlocks(const QByteArray &bytes,
                                                            const QSet<QString> &ownAnchors = {});

// Inserts text with the marks at the cursor plus a link, in one undo step, replacing the
// selection; the typing format after it carries no link.
void insertLinkedText(QTextCursor &cursor, const QString &text, const QString &href, const Style &style);

// A pasted plain-text note link becomes a link titled by its heading or note; false when the
// data is no such link or the cursor's block takes no link.
bool pasteNoteLink(NoteEditor &editor, const QMimeData &data);

// Fills the table's cells from a start cell on, growing the table up to 1000 rows and 100
// columns; one undo step.
void pasteTableGrid(NoteEditor &editor, QTextTable *table, const std::vector<QStringList> &grid, int row,
                    int column);

} // namespace velm::editor
