/*
 * Compares an editor with a fresh one loaded from its save, first by JSON and then by description.
 * Describing moves the cursor, so the caller's cursor is put back before any result is returned.
 */
#include "reloadcheck.h"

#include "blocknotation.h"
#include "editorfixture.h"
#include "editor/core/noteeditor.h"

#include <QTextCursor>

namespace reloadcheck {

namespace {

// The description without the cursor and selection marks, which a fresh load doesn't keep.
QString shape(velm::editor::NoteEditor &editor)
{
    // A new cursor stands at position 0 with nothing selected, which leaves no selection for the
    // description to show.
    QTextCursor none(editor.QTextEdit::document());
    editor.setTextCursor(none);
    return blocknotation::describe(editor).remove(u'^');
}

} // namespace

QString differences(velm::editor::NoteEditor &editor)
{
    const QTextCursor kept = editor.textCursor();
    const QByteArray json = blocknotation::saved(editor);
    const QString shown = shape(editor);
    editor.setTextCursor(kept);
    // A save that was refused is no JSON to load; its text is itself the difference reported.
    if (json.startsWith("refused"))
        return QString::fromUtf8(json);
    velm::editor::NoteEditor fresh;
    fresh.loadDocument(editorfixture::parsedDocument(json));
    const QByteArray again = blocknotation::saved(fresh);
    if (again != json)
        return QStringLiteral("saved %1, reloaded %2").arg(QString::fromUtf8(json), QString::fromUtf8(again));
    const QString reloaded = shape(fresh);
    if (reloaded != shown)
        return QStringLiteral("showed %1, reloaded %2").arg(shown, reloaded);
    return {};
}

} // namespace reloadcheck
