/*
 * Keeps plain text with a selection and an undo history made of whole-text snapshots. After
 * construction the text changes through replace, which calls record first, or through restore,
 * which swaps states between the undo and redo stacks. beginEdit and endEdit nest, and the edits
 * between the outermost pair become one undo step. Line and column questions go to a TextView made
 * afresh in the call that needs it.
 */
#include "vim/plainbuffer.h"

#include "vim/textview.h"

#include <cmath>
#include <limits>

namespace velm::vim {

namespace {

// The stretch of after that differs from before.
VimRange changedStretch(const QString &before, const QString &after)
{
    int prefix = 0;
    const int shorter = int(qMin(before.size(), after.size()));
    while (prefix < shorter && before.at(prefix) == after.at(prefix))
        ++prefix;
    // The suffix may not reach into the prefix: for aa becoming aaa the prefix takes 2, the suffix
    // 0, and the result is start 2, length 1. A pure deletion gives length 0.
    int suffix = 0;
    while (suffix < shorter - prefix
           && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    return {prefix, int(after.size()) - suffix - prefix};
}

constexpr int tabWidth = 8;

} // namespace

PlainBuffer::PlainBuffer(QString text) : content(std::move(text))
{
    if (!content.endsWith(u'\n'))
        content += u'\n';
}

void PlainBuffer::setSelection(VimRange range, bool)
{
    const int size = int(content.size());
    const int start = qBound(0, range.start, size);
    selected = {start, qBound(0, range.length, size - start)};
}

void PlainBuffer::record()
{
    if (depth == 0) {
        // An edit outside any group is a step of its own.
        undoStack.append({content, selected});
        redoStack.clear();
    } else if (!before) {
        // Just the first edit of a group saves the state, so undo goes back to before the whole
        // group.
        before = Snapshot{content, selected};
    }
}

VimRange PlainBuffer::replace(VimRange range, const QString &text)
{
    const int size = int(content.size());
    const int start = qBound(0, range.start, size);
    const int length = qBound(0, range.length, size - start);
    record();
    content.replace(start, length, text);
    return {start, int(text.size())};
}

VimRegister PlainBuffer::copyRich(VimRange range, bool linewise)
{
    return {content.mid(range.start, range.length), linewise, {}};
}

VimRange PlainBuffer::pasteRich(const VimRegister &reg, int offset)
{
    return replace({offset, 0}, reg.text);
}

void PlainBuffer::beginEdit()
{
    ++depth;
}

void PlainBuffer::endEdit()
{
    if (depth == 0)
        return;
    if (--depth > 0)
        return;
    ++groups;
    // A group whose edits cancel out adds no undo step and leaves the redo history alone.
    if (before && before->text != content) {
        undoStack.append(*before);
        redoStack.clear();
    }
    before.reset();
}

std::optional<VimRange> PlainBuffer::restore(QList<Snapshot> &from, QList<Snapshot> &to)
{
    if (from.isEmpty())
        return std::nullopt;
    const Snapshot target = from.takeLast();
    // The current state goes to the other stack before it is overwritten, so the opposite command
    // can return to it.
    to.append({content, selected});
    const VimRange changed = changedStretch(content, target.text);
    content = target.text;
    selected = {qMin(changed.start, int(content.size())), 0};
    return changed;
}

std::optional<VimRange> PlainBuffer::undo()
{
    return restore(undoStack, redoStack);
}

std::optional<VimRange> PlainBuffer::redo()
{
    return restore(redoStack, undoStack);
}

void PlainBuffer::openLine()
{
    const VimRange written = replace({selected.start, 0}, QStringLiteral("\n"));
    selected = {written.end(), 0};
}

void PlainBuffer::indentLines(VimRange range, int count)
{
    const TextView view(content);
    QList<int> starts;
    for (int line = view.lineStartAt(range.start);;) {
        starts.append(line);
        const auto next = view.nextLineStart(line);
        // A range that ends exactly at a line's start leaves that line out; an empty range takes
        // in the one line it stands on.
        if (!next || *next > range.end() || (range.length > 0 && *next >= range.end()))
            break;
        line = *next;
    }
    // Working from the last line up keeps the earlier starts valid, since a replacement moves the
    // text after it.
    for (auto it = starts.crbegin(); it != starts.crend(); ++it) {
        const int start = *it;
        int end = start;
        int width = 0;
        while (end < content.size() && (content.at(end) == u' ' || content.at(end) == u'\t')) {
            width = content.at(end) == u'\t' ? (width / tabWidth + 1) * tabWidth : width + 1;
            ++end;
        }
        // An empty line takes no indent.
        if (count > 0 && end < content.size() && content.at(end) == u'\n' && end == start)
            continue;
        // Twelve spaces with count -1 give 12 - 8 = 4, written as four spaces; with count 1 they
        // give 20, two tabs and four spaces.
        const int wanted = qMax(0, width + count * tabWidth);
        const QString indent = QString(wanted / tabWidth, u'\t') + QString(wanted % tabWidth, u' ');
        if (indent != content.mid(start, end - start))
            replace({start, end - start}, indent);
    }
}

std::optional<int> PlainBuffer::moveDisplayLines(int offset, int count, std::optional<double> &preferredX)
{
    const TextView view(content);
    const auto target = view.moveLines(offset, count);
    if (!target)
        return std::nullopt;
    // The column is set once and reused while the caller keeps it, so passing a short line doesn't
    // lose it. Infinity stands for the line's end.
    if (!preferredX)
        preferredX = view.clusterCount(view.lineStartAt(offset), offset);
    const int column = std::isinf(*preferredX) ? std::numeric_limits<int>::max() : int(*preferredX);
    return view.columnPosition(column, *target, false);
}

VimRange PlainBuffer::displayLine(int offset)
{
    const TextView view(content);
    const int start = view.lineStartAt(offset);
    return {start, view.lineEndAt(offset) - start};
}

VimRange PlainBuffer::type(const QString &typed)
{
    const VimRange written = replace(selected, typed);
    selected = {written.end(), 0};
    return written;
}

} // namespace velm::vim
