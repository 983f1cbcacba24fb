// Undo and Redo of a table command that wrote a whole large table: Qt takes the command's recorded
// changes back, or makes them again, a part at a time, with the window painting between the parts.

#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"

#include "editor/core/noteeditor.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QtGui/private/qtextdocument_p.h>

#include <vector>

namespace velm::editor {

namespace {

// Qt takes back, or makes again, every recorded change down to the one that ends an edit block,
// and keeps where each block ends in its list of changes, which is private: an explicit
// instantiation is the one way the language gives to name it.
QList<QTextUndoCommand> QTextDocumentPrivate::*recordedChanges();
template <QList<QTextUndoCommand> QTextDocumentPrivate::*Member>
struct RecordedChanges {
    friend QList<QTextUndoCommand> QTextDocumentPrivate::*recordedChanges() { return Member; }
};
template struct RecordedChanges<&QTextDocumentPrivate::undoStack>;

// The points of the step, from `before` to `after` in the history, that the parts end at, in the
// order Undo (`undoing`) or Redo meets them: each part holds at least historyPartChanges changes.
// Only a point between two changes of the one edit block is taken.
std::vector<int> partEnds(const QList<QTextUndoCommand> &changes, const CommandStep &step, int after,
                          bool undoing)
{
    const auto inBlock = [&](int at) {
        return at > step.before && at < after && at < changes.size() && changes.at(at - 1).block_part &&
               !changes.at(at - 1).block_end && changes.at(at).block_part;
    };
    std::vector<int> ends;
    const int least = std::max(1, historyPartChanges);
    if (undoing) {
        int last = after;
        for (auto at = step.parts.rbegin(); at != step.parts.rend(); ++at) {
            if (*at < last && last - *at >= least && inBlock(*at)) {
                ends.push_back(*at);
                last = *at;
            }
        }
    } else {
        int last = step.before;
        for (const int at : step.parts) {
            if (at > last && at - last >= least && inBlock(at)) {
                ends.push_back(at);
                last = at;
            }
        }
    }
    return ends;
}

} // namespace

bool TableEditing::HistoryStep::takeInParts()
{
    if (!historyInParts || !step || step->second.parts.empty())
        return false;
    NoteEditor *editor = tables.editor;
    QTextDocument *document = editor->QTextEdit::document();
    const int after = step->first;
    const CommandStep &command = step->second;
    const int from = undoing ? after : command.before;
    const int to = undoing ? command.before : after;
    QList<QTextUndoCommand> &changes = QTextDocumentPrivate::get(document)->*recordedChanges();
    if (!document->isUndoRedoEnabled() || document->availableUndoSteps() != from || after > changes.size())
        return false;
    const std::vector<int> ends = partEnds(changes, command, after, undoing);
    if (ends.empty())
        return false;
    // Each part ends an edit block of its own for as long as the step is under way, which the
    // window may paint after: the note then stands as it stood at that point of the command.
    for (const int at : ends)
        changes[at - 1].block_end = true;
    QTextCursor caret = editor->textCursor();
    {
        TableProgress progress = tables.wholeTableProgress();
        for (size_t part = 0; part <= ends.size(); ++part) {
            if (part > 0)
                progress.stopIfDue();
            const int was = document->availableUndoSteps();
            if (undoing)
                document->undo(&caret);
            else
                document->redo(&caret);
            if (document->availableUndoSteps() == was || document->availableUndoSteps() == to)
                break;
        }
    }
    QList<QTextUndoCommand> &kept = QTextDocumentPrivate::get(document)->*recordedChanges();
    for (const int at : ends) {
        if (at - 1 < kept.size())
            kept[at - 1].block_end = false;
    }
    // Should a part not have reached its end, what is left of the step is one block again.
    if (document->availableUndoSteps() != to && document->availableUndoSteps() != from) {
        if (undoing)
            document->undo(&caret);
        else
            document->redo(&caret);
    }
    editor->setTextCursor(caret);
    return true;
}

} // namespace velm::editor
