// Undo and Redo of a table command that wrote a whole large table: Qt takes the command's recorded
// changes back, or makes them again, a part at a time, with the window painting between the parts.

#include "editor/core/tables/tableediting.h"
#include "editor/core/tables/tableprogress.h"

#include "editor/core/noteeditor.h"
#include "editor/core/text/bandlayout.h"
#include "editor/core/text/tablebands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextCursor>
#include <QTextDocument>
#include <QtGui/private/qtextdocument_p.h>

#include <optional>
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

// How Undo (`undoing`) or Redo takes the step, from `before` to `after` in the history: the
// points the parts end at, in the order it meets them, and for each part whether it puts
// paragraphs in or takes them out (a row of a table), which takes Qt far longer than its count
// of changes says.
struct StepParts {
    std::vector<int> ends;
    std::vector<bool> paragraphs;
};

// A part takes Qt about as long for each change it holds (twice as long for a paragraph put in or
// taken out) as for every six characters of the note between the first and the last it changes
// (each part ends with the paragraphs between those formatted and laid out again): each part is
// worth from about historyPartChanges changes to twice as much, but for a stretch worth
// more alone. A stretch whose changes lie far from those of the part so far (a command's last band
// made, then its first band filled) would have the part reach over all the note between: it
// begins a part of its own. A part holds stretches that put paragraphs in or take them out, or
// stretches that don't, not both: Qt takes far longer over a row put into a table than its count
// says. Only a point between two changes of the one edit block is taken.
StepParts partEnds(const QList<QTextUndoCommand> &changes, const CommandStep &step, int after, bool undoing)
{
    const auto inBlock = [&](int at) {
        return at > step.before && at < after && at < changes.size() && changes.at(at - 1).block_part &&
               !changes.at(at - 1).block_end && changes.at(at).block_part;
    };
    std::vector<int> points{step.before};
    for (const int at : step.parts) {
        if (at > points.back() && inBlock(at))
            points.push_back(at);
    }
    points.push_back(after);
    // Each stretch between two points: what its changes are worth, and the span of the note they
    // reach.
    struct Stretch {
        qint64 changed = 0;
        qint64 first = -1;
        qint64 last = -1;
        bool paragraphs = false;
    };
    std::vector<Stretch> stretches(points.size() - 1);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        Stretch &stretch = stretches[i];
        for (int at = points[i]; at < points[i + 1]; ++at) {
            const QTextUndoCommand &change = changes.at(at);
            ++stretch.changed;
            // Qt records a table's or a frame's new format, and the caret's place as an edit
            // began, at position 0, not where anything in the text changed: taken as places, they
            // would have each band's stretch reach from the note's top, and every band its own
            // part, each ending with Qt's look over all the note's frames. The band's other
            // changes give its place.
            if (change.command == QTextUndoCommand::GroupFormatChange ||
                change.command == QTextUndoCommand::CursorMoved)
                continue;
            const qint64 position = change.pos;
            if (stretch.first < 0 || position < stretch.first)
                stretch.first = position;
            stretch.last = std::max(stretch.last, position);
            switch (change.command) {
            case QTextUndoCommand::BlockInserted:
            case QTextUndoCommand::BlockRemoved:
            case QTextUndoCommand::BlockAdded:
            case QTextUndoCommand::BlockDeleted:
                ++stretch.changed;
                stretch.paragraphs = true;
                break;
            default:
                break;
            }
        }
    }
    const qint64 least = std::max(1, historyPartChanges);
    StepParts parts;
    qint64 count = 0;
    qint64 first = -1;
    qint64 last = -1;
    bool paragraphs = false;
    const auto take = [&](size_t i) {
        const Stretch &stretch = stretches[i];
        count += stretch.changed;
        paragraphs = paragraphs || stretch.paragraphs;
        if (stretch.first >= 0) {
            first = first < 0 ? stretch.first : std::min(first, stretch.first);
            last = std::max(last, stretch.last);
        }
    };
    const auto worth = [&] { return count + (first < 0 ? 0 : (last - first) / 6); };
    // What the part would be worth with stretch i taken too.
    const auto worthWith = [&](size_t i) {
        const Stretch &stretch = stretches[i];
        const qint64 changed = count + stretch.changed;
        if (stretch.first < 0)
            return changed + (first < 0 ? 0 : (last - first) / 6);
        const qint64 from = first < 0 ? stretch.first : std::min(first, stretch.first);
        return changed + (std::max(last, stretch.last) - from) / 6;
    };
    // Whether taking stretch i too would take the part past its size, or would have it reach
    // over a span of the note far wider than the part and the stretch reach apart.
    const auto beginsAnother = [&](size_t i) {
        if (count == 0)
            return false;
        if (stretches[i].paragraphs != paragraphs)
            return true;
        const Stretch &stretch = stretches[i];
        const qint64 alone = stretch.changed + (stretch.first < 0 ? 0 : (stretch.last - stretch.first) / 6);
        const qint64 with = worthWith(i);
        return with > 2 * least || with - worth() - alone > least / 2;
    };
    const auto close = [&](int at) {
        parts.ends.push_back(at);
        parts.paragraphs.push_back(paragraphs);
        count = 0;
        first = last = -1;
        paragraphs = false;
    };
    if (undoing) {
        for (size_t i = stretches.size(); i-- > 0;) {
            if (beginsAnother(i))
                close(points[i + 1]);
            take(i);
            if (i > 0 && worth() >= least)
                close(points[i]);
        }
    } else {
        for (size_t i = 0; i < stretches.size(); ++i) {
            if (beginsAnother(i))
                close(points[i]);
            take(i);
            if (i + 1 < stretches.size() && worth() >= least)
                close(points[i + 1]);
        }
    }
    // The last part, up to the step's end.
    parts.paragraphs.push_back(paragraphs);
    return parts;
}

// Where Qt leaves the caret after taking back (`undoing`) or making again the changes from
// `before` to `after` in one go: past the text the last of them touched, as Qt's Undo and Redo
// follow the changes; none when the last is a change of formats of a paragraph or an object,
// after which Qt puts the caret past what the edit changed.
std::optional<int> caretAfter(const QList<QTextUndoCommand> &changes, int before, int after, bool undoing)
{
    int position = -1;
    int length = -1;
    const auto take = [&](const QTextUndoCommand &change) {
        const int at = int(change.pos);
        switch (change.command) {
        case QTextUndoCommand::Inserted:
        case QTextUndoCommand::BlockInserted:
        case QTextUndoCommand::BlockAdded:
        case QTextUndoCommand::CursorMoved:
            position = at;
            length = 0;
            break;
        case QTextUndoCommand::Removed:
        case QTextUndoCommand::CharFormatChanged:
            if (position != at)
                length = 0;
            position = at;
            length += int(change.length);
            break;
        case QTextUndoCommand::BlockRemoved:
        case QTextUndoCommand::BlockDeleted:
            if (position != at)
                length = 0;
            position = at;
            length += 1;
            break;
        default:
            position = -1;
            break;
        }
    };
    if (undoing) {
        for (int i = after - 1; i >= before; --i)
            take(changes.at(i));
    } else {
        for (int i = before; i < after; ++i)
            take(changes.at(i));
    }
    if (position < 0)
        return std::nullopt;
    return position + length;
}

// The span of the document the changes of one edit block reach, as Qt gathers it from each change
// made in the block: where it begins, how long it was and how long it is now.
struct ChangedSpan {
    int from = -1;
    int oldLength = 0;
    int length = 0;

    void add(int at, int removed, int added)
    {
        if (from < 0) {
            from = at;
            oldLength = removed;
            length = added;
            return;
        }
        if (removed > 0) {
            int outside = 0;
            if (at + removed < from)
                outside = from - at - removed;
            else if (at > from + length)
                outside = at - (from + length);
            const int inside = std::max(0, std::min(at + removed, from + length) - std::max(at, from));
            from = std::min(from, at);
            oldLength += removed - inside + outside;
            length += outside - inside;
        }
        if (added > 0) {
            int outside = 0;
            if (at < from)
                outside = from - at;
            else if (at > from + length)
                outside = at - (from + length);
            from = std::min(from, at);
            oldLength += outside;
            length += added + outside;
        }
    }
};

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
    const StepParts parts = partEnds(changes, command, after, undoing);
    const std::vector<int> &ends = parts.ends;
    if (ends.empty())
        return false;
    // The parts leave the caret where the last of them leaves it, which needn't be where the
    // whole step would.
    const std::optional<int> caretAtEnd = caretAfter(changes, command.before, after, undoing);
    // A step that makes a table again takes every band away and makes the other table's anew:
    // Qt's layouts of the bands that go are kept for the step back, and the bands made get theirs
    // as the step ends, so that they are laid out a band at a time rather than afresh.
    auto *bandLayout = dynamic_cast<BandLayout *>(document->documentLayout());
    const std::shared_ptr<CommandStep::RemadeTable> remade =
        held && bandLayout && bandLayout->holding() ? command.remade : nullptr;
    if (remade) {
        if (QTextTable *table = tables.tableStartingAt(remade->position);
            table && BandedTable(table).firstPosition() == remade->position)
            (undoing ? remade->redone : remade->undone) = bandLayout->takeLayouts(BandedTable(table).bands());
    }
    // Each part ends an edit block of its own for as long as the step is under way, which the
    // window may paint after: the note then stands as it stood at that point of the command.
    for (const int at : ends)
        changes[at - 1].block_end = true;
    QTextCursor caret = editor->textCursor();
    // What the parts changed together, as the one block of the whole step would have it.
    ChangedSpan changed;
    const QMetaObject::Connection watching =
        QObject::connect(document, &QTextDocument::contentsChange, [&changed](int at, int removed, int added) {
            changed.add(at, removed, added);
        });
    // The window paints between the parts from the first on, before a part that would take it past
    // three fifths of the slice (a part may take longer than the one before it), and the progress
    // shows once the step has taken a while, as a command's does.
    TableProgress progress = tables.wholeTableProgress();
    QElapsedTimer clock;
    clock.start();
    qint64 lastStop = 0;
    const auto stop = [&] {
        if (progress.due())
            progress.pause();
        else
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        lastStop = clock.elapsed();
    };
    qint64 lastPart = 0;
    for (size_t part = 0; part <= ends.size(); ++part) {
        // A part that puts paragraphs in or takes them out after one that did not may take far
        // longer than that one did: the window paints first.
        if (part > 0 && (clock.elapsed() - lastStop + lastPart >= historyPartMs ||
                         (parts.paragraphs[part] && !parts.paragraphs[part - 1] && clock.elapsed() > lastStop)))
            stop();
        const qint64 began = clock.elapsed();
        const int was = document->availableUndoSteps();
        if (undoing)
            document->undo(&caret);
        else
            document->redo(&caret);
        lastPart = clock.elapsed() - began;
        if (document->availableUndoSteps() == was || document->availableUndoSteps() == to)
            break;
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
    QObject::disconnect(watching);
    const int end = std::min(changed.from + changed.length, document->characterCount() - 1);
    const int placed = caretAtEnd ? *caretAtEnd : changed.from >= 0 ? end : -1;
    if (placed >= 0 && placed < document->characterCount()) {
        caret = QTextCursor(document);
        caret.setPosition(placed);
    }
    editor->setTextCursor(caret);
    // And once more with the step done, before Qt lays out what the window shows.
    if (clock.elapsed() > lastStop)
        stop();
    if (remade) {
        std::optional<KeptBandLayouts> &kept = undoing ? remade->undone : remade->redone;
        QTextTable *table = tables.tableStartingAt(remade->position);
        if (kept && table && BandedTable(table).firstPosition() == remade->position)
            bandLayout->giveLayouts(BandedTable(table).bands(), *kept);
        kept.reset();
    }
    // What the window shows is laid out a band at a time, the window running between, and once
    // more before the window paints it.
    if (held) {
        held->end(stop);
        stop();
    }
    return true;
}

} // namespace velm::editor
