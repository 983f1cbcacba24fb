// The task rows' share of Vim registers: a yank of task rows carries their task records the way
// a copy does, and a put makes the tasks a paste would. The task rows speak in task lists, the
// buffer in the records' JSON, so each hook converts at the border.
#include "vim/editor/vimeditorbuffer.h"

#include "editor/companions/taskblocks.h"
#include "editor/core/noteeditor.h"

#include <QPointer>

namespace velm::editor {

void connectTaskRows(VimEditorBuffer &buffer, NoteEditor *noteEditor)
{
    const QPointer<NoteEditor> editor(noteEditor);
    buffer.annotateFragment = [editor](QJsonObject &fragment, const QStringList &lines,
                                       const std::vector<velm::blocks::Block> &blocks) {
        if (!editor)
            return;
        // The register's text is already fixed; the rows' clipboard lines are not wanted here.
        QStringList unused = lines;
        editor->taskBlocks().annotateFragment(fragment, unused, blocks);
    };
    buffer.syncBlocks = [editor](const std::vector<velm::blocks::Block> &blocks, const QJsonObject &fragment,
                                 QJsonArray &newTasks) {
        if (!editor)
            return blocks;
        QList<payload::Task> made;
        velm::blocks::BlockList synced = editor->taskBlocks().syncBlocks(blocks, fragment, made);
        for (const payload::Task &task : made)
            newTasks.append(payload::writeTask(task));
        return synced;
    };
    buffer.createPastedTasks = [editor](const QJsonArray &records) {
        if (!editor)
            return;
        QList<payload::Task> made;
        for (const QJsonValue &record : records) {
            // Written by syncBlocks a moment ago; one that doesn't read back is not created.
            if (const std::optional<payload::Task> task = payload::readTask(record))
                made.append(*task);
        }
        editor->taskBlocks().createPastedTasks(made);
    };
}

} // namespace velm::editor
