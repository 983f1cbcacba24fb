// Everything in the Vim engine that changes the text or the register: operators on motions, lines
// and selections, the edit actions of normal mode, put, and the replay of a change by '.'.
#include "vim/vimengine.h"

namespace velm::vim {

namespace {

// The lines a range touches, as a range from the first line's start to its last line's end.
VimRange linesOf(const TextView &view, VimRange range)
{
    // The last offset is end() - 1, so a range that stops just past a line break does not pull in
    // the next line. In "ab\ncd\n" the range {0, 3} ends at offset 3, the start of "cd", but last
    // is 2 and the result is {0, 2}, which leaves out the break itself.
    const int from = view.lineStartAt(range.start);
    const int last = range.length > 0 ? range.end() - 1 : range.start;
    const int to = view.lineEndAt(qMax(from, last));
    return {from, to - from};
}

} // namespace

void VimEngine::shiftLines(VimRange lines, int steps)
{
    buffer->beginEdit();
    buffer->indentLines(lines, steps);
    // The range's own start may now lie on a later line (an outdent shortens the lines above
    // it); the first line's start does not move, as nothing before it changed.
    const TextView after(text());
    // lines.start is an offset into the text before the shift, so it is clamped to the new size
    // before its line is looked up.
    setCaret(after.firstNonBlankOfLine(after.lineStartAt(after.clamp(lines.start)), true), true);
    buffer->endEdit();
}

// Copies straight from the buffer, so it has to run before the range is deleted or replaced.
void VimEngine::writeRegister(VimRange range, bool linewise)
{
    registerContent = buffer->copyRich(range, linewise);
    if (options.useClipboard)
        buffer->setClipboard(*registerContent);
}

// With useClipboard on, the clipboard wins over the engine's own register, which is then used only
// if the clipboard yields nothing. The result is empty if neither holds anything.
std::optional<VimRegister> VimEngine::readRegister()
{
    if (options.useClipboard) {
        if (auto fromClipboard = buffer->clipboard())
            return fromClipboard;
    }
    return registerContent;
}

// The count is read before clearPending() because it is part of the pending state. Passing no
// replay text marks this as a first run, which operate() then records for '.'.
void VimEngine::applyOperator(VimOperator op, const VimTarget &target)
{
    const auto [n, typed] = effectiveCount();
    clearPending();
    operate(op, target, n, typed, std::nullopt);
}

// Resolves the target to start, end and the inclusive and linewise flags, lets spanRange() turn
// those into one range, then runs the operator on it. Returns false when the target cannot be
// resolved or the operator finds nothing to work on, and lastChange then keeps its value. A
// replayText that is set, even to an empty string, means this run is a replay.
bool VimEngine::operate(VimOperator op, const VimTarget &target, int n, bool countTyped,
                        const std::optional<QString> &replayText)
{
    if (text().isEmpty())
        return false;
    const int c = normalizedCaret();
    int start = c;
    int end = c;
    bool inclusive = false;
    bool linewise = false;
    {
        const TextView view(text());
        if (target.kind == 2) {
            start = view.lineStartAt(c);
            // n lines means n - 1 steps down. If moveLines() finds no line for n above 1, the
            // whole command fails and nothing is cut short; for a single line the line's own start
            // is enough.
            const auto last = view.moveLines(c, n - 1);
            if (n > 1 && !last)
                return false;
            end = last.value_or(start);
            linewise = true;
        } else if (target.kind == 1) {
            const auto object = textObjectRange(target.object, c, n);
            if (!object)
                return false;
            start = object->start;
            end = object->end;
            inclusive = object->inclusive;
            linewise = object->linewise;
        } else {
            VimMotion motion = target.motion;
            bool stayInWord = false;
            bool emptyChange = false;
            // As in Vim, "cw" on a word acts like "ce", so the blanks after the word survive. On
            // blanks or a line break the motion stays a plain word motion.
            if (op == VimOperator::change) {
                if (motion.kind == VimMotionKind::wordForward && !view.isNewline(c)
                    && view.classAt(c, motion.bigWord) != 0) {
                    motion.kind = VimMotionKind::wordEnd;
                    stayInWord = true;
                } else if (motion.kind == VimMotionKind::right && view.isNewline(c)
                           && c == view.lineStartAt(c)) {
                    // Changing a character on an empty line has nothing to delete. The motion is
                    // skipped, start and end stay at the caret, and the change goes straight to
                    // typing.
                    emptyChange = true;
                }
            }
            if (!emptyChange) {
                const VimMotionResult result = computeMotion(motion, c, n, countTyped, true, stayInWord);
                if (!result.valid)
                    return false;
                // A backward motion puts the result before the caret, so the two are ordered here.
                // Going from 7 back to 4 exclusively gives start 4 and end 7, and the character at
                // 7 stays.
                start = qMin(c, result.position);
                end = qMax(c, result.position);
                linewise = result.span == 2;
                inclusive = result.span == 1;
            }
        }
        if (!linewise) {
            // An exclusive end at the start of a line is pulled back over the line break. In
            // "foo\nbar\n" an end of 4 becomes 3: from start 0, with no text before it, the
            // operation turns linewise, while from start 1 the end becomes 2 inclusive and just
            // "oo" is covered. If the line before the end is empty, the end stays exclusive on its
            // break.
            if (!inclusive && end > start && end < view.size && view.at(end - 1) == u'\n') {
                end -= 1;
                if (view.isBlankBefore(start, 0)) {
                    linewise = true;
                } else if (end > view.lineStartAt(end)) {
                    end = view.previousGrapheme(end);
                    inclusive = true;
                }
            }
            // A delete across lines with only blanks before its start and after its end takes the
            // whole lines. In "  a\nb  \n", deleting from 2 to 4 inclusive first makes the end
            // exclusive at 5, so that the blank test looks past "b"; both sides are blank and both
            // lines go.
            if (op == VimOperator::deleteText && !linewise && view.lineEndAt(start) < end) {
                if (inclusive) {
                    if (end < view.size && !view.isNewline(end))
                        end = view.nextGrapheme(end);
                    inclusive = false;
                }
                if (view.isBlankFrom(end) && view.isBlankBefore(start, 0))
                    linewise = true;
            }
        }
    }
    const TextView view(text());
    const VimRange range = spanRange(view, start, end, inclusive, linewise);

    VimChange change;
    // The count is stored only if it was typed. replayChange() rebuilds n and countTyped from it,
    // so a replay sees the same distinction between "no count" and "count 1".
    if (countTyped)
        change.count = n;
    change.action.kind = VimActionKind::operatorOnTarget;
    change.action.operatorKind = op;
    change.action.target = target;

    switch (op) {
    case VimOperator::deleteText: {
        if (range.length == 0)
            return false;
        buffer->beginEdit();
        writeRegister(range, linewise);
        const int at = deleteRange(range, linewise);
        setCaret(at, true);
        buffer->endEdit();
        break;
    }
    // Returns before the common ending because on a first run the inserted text is not known yet.
    // The record travels through changeRange() into the insert instead of being stored in
    // lastChange here.
    case VimOperator::change:
        changeRange(range, linewise, replayText, change);
        return true;
    case VimOperator::yank: {
        if (range.length == 0)
            return false;
        writeRegister(range, linewise);
        int at = range.start;
        if (linewise) {
            const int caretLine = view.lineStartAt(c);
            if (range.start == caretLine) {
                at = c;
            } else {
                const int column = view.clusterCount(caretLine, c);
                at = view.columnPosition(column, range.start, false);
            }
        }
        clearPreferred();
        setCaret(view.normalize(at), true);
        // A yank changes no text, so it returns without touching lastChange and '.' still repeats
        // the edit before it.
        return true;
    }
    case VimOperator::indent:
    case VimOperator::outdent:
        // Even a characterwise target shifts whole lines. The count has already been spent on the
        // extent of the target, so the shift is one step, unlike in visual mode where the count is
        // the number of steps.
        shiftLines(linesOf(view, range), op == VimOperator::indent ? 1 : -1);
        break;
    case VimOperator::toggleCase: {
        if (range.length == 0)
            return false;
        buffer->beginEdit();
        toggleCaseRange(range);
        setCaret(TextView(text()).normalize(range.start), true);
        buffer->endEdit();
        break;
    }
    }
    clearPreferred();
    // A replay leaves the record as it is, including the inserted text it carries.
    if (!replayText)
        lastChange = change;
    return true;
}

// Removes the range but keeps the buffer's final line break, and returns where the caret belongs:
// the first non-blank of the line now at the old start for whole lines, the start of the cut
// otherwise. The caller opens the edit group, fills the register and sets the caret.
int VimEngine::deleteRange(VimRange range, bool linewise)
{
    const TextView view(text());
    const int finalNewline = view.size - 1;
    VimRange cut = range;
    if (linewise) {
        if (cut.end() >= view.size) {
            if (cut.start == 0) {
                cut = {0, qMax(0, finalNewline)};
            } else {
                cut.start -= 1;
                cut.length = view.size - 1 - cut.start;
            }
        }
    } else if (cut.end() > finalNewline) {
        cut.length = qMax(0, finalNewline - cut.start);
    }
    const int oldStart = range.start;
    if (cut.length > 0)
        buffer->replace(cut, QString());
    const TextView after(text());
    if (!linewise)
        return after.normalize(cut.start);
    // After the last lines are deleted the old start lies past the text. In "a\nb\n" it is 2 while
    // the new size is 2, so the limit of 1 brings the caret back onto line "a".
    const int limit = qMax(0, after.size - 1);
    return after.firstNonBlankOfLine(qMin(oldStart, limit), true);
}

// Starts or replays a change. A first run deletes the range, enters insert mode and returns with
// the edit group still open; a replay writes the recorded text and closes the group itself.
void VimEngine::changeRange(VimRange range, bool linewise, const std::optional<QString> &replayText,
                            const VimChange &change)
{
    buffer->beginEdit();
    // An empty range leaves the register as it was.
    if (range.length > 0)
        writeRegister(range, linewise);
    int start = range.start;
    if (linewise) {
        const TextView view(text());
        // Whole lines are emptied, not removed: the first line's break stays, so there is a line
        // to type on. For both lines of "ab\ncd\n" followed by "ef\n", {3, 3} is cut first and
        // then {0, 2}, leaving "\nef\n". Working from the back keeps the earlier offsets valid.
        const int firstEnd = view.lineEndAt(range.start);
        if (range.end() >= view.size) {
            if (view.size - 1 > range.start)
                buffer->replace({range.start, view.size - 1 - range.start}, QString());
        } else {
            // Everything after the first line's break through the range, then the first line's text.
            if (range.end() > firstEnd + 1)
                buffer->replace({firstEnd + 1, range.end() - firstEnd - 1}, QString());
            if (firstEnd > range.start)
                buffer->replace({range.start, firstEnd - range.start}, QString());
        }
        start = range.start;
    } else if (!replayText && range.length > 0) {
        buffer->replace(range, QString());
    }
    if (!replayText) {
        setCaret(start, false);
        // The group stays open: the deletion and the typing are one undo step.
        enterInsert(0, change, std::nullopt, true);
        return;
    }
    VimRange written;
    // The whole-line case has already been emptied above, so the text is only inserted. A
    // characterwise replay has deleted nothing yet and swaps the range for the text in one
    // replacement.
    if (linewise || range.length == 0)
        written = buffer->replace({start, 0}, *replayText);
    else
        written = buffer->replace(range, *replayText);
    const TextView after(text());
    int at = written.end();
    // The caret ends on the last inserted character, as it does on leaving insert mode: "abc"
    // written at 4 ends at 7 and the caret goes to 6. At the start of a line it does not step
    // back, which would move it onto the line before.
    if (!(at == after.lineStartAt(at)))
        at = after.previousGrapheme(at);
    setCaret(after.normalize(at), true);
    buffer->endEdit();
}

// Swaps the case cluster by cluster and returns how much longer or shorter the text became. The
// length can change, since QString::toUpper() turns "ß" into "SS", so callers must not reuse
// offsets behind the range without adding the result.
int VimEngine::toggleCaseRange(VimRange range)
{
    const QString slice = text().mid(range.start, range.length);
    struct Run {
        int start;
        int length;
        QString text;
    };
    QList<Run> runs;
    int offset = range.start;
    for (const QString &cluster : graphemes(slice)) {
        QString changed = cluster;
        if (isUpperCase(cluster))
            changed = cluster.toLower();
        else if (isLowerCase(cluster))
            changed = cluster.toUpper();
        if (changed != cluster) {
            // Changed neighbours are merged into one run, and an unchanged cluster ends it. "aB1c"
            // at offset 10 gives the runs {10, 2, "Ab"} and {13, 1, "C"}, and the "1" is never
            // replaced.
            if (!runs.isEmpty() && runs.last().start + runs.last().length == offset) {
                runs.last().length += int(cluster.size());
                runs.last().text += changed;
            } else {
                runs.append({offset, int(cluster.size()), changed});
            }
        }
        offset += int(cluster.size());
    }
    int delta = 0;
    // Runs are replaced from last to first, because a run that changes length would shift the
    // offsets of those behind it.
    for (auto it = runs.crbegin(); it != runs.crend(); ++it) {
        buffer->replace({it->start, it->length}, it->text);
        delta += int(it->text.size()) - it->length;
    }
    return delta;
}

void VimEngine::performAction(const VimAction &action)
{
    const auto [n, typed] = effectiveCount();
    clearPending();
    VimChange change;
    if (typed)
        change.count = n;
    change.action = action;
    if (replayChange(change, false))
        lastChange = change;
}

// Shared by the first run of an action and by '.', so both follow the same code. Returns false if
// nothing was done, which keeps performAction() from recording it.
bool VimEngine::replayChange(const VimChange &change, bool replaying)
{
    const int n = change.count.value_or(1);
    std::optional<QString> replayText;
    // A replay without recorded text passes an empty string, not an empty optional: the presence
    // of the value is what tells the later steps not to wait for typing.
    if (replaying)
        replayText = change.insertedText.value_or(QString());
    const VimAction &action = change.action;
    switch (action.kind) {
    case VimActionKind::operatorOnTarget:
        return operate(action.operatorKind, action.target, n, change.count.has_value(), replayText);
    case VimActionKind::insertEntry:
        if (replaying)
            enterInsert(action.insertKind, std::nullopt, replayText);
        else
            enterInsert(action.insertKind, std::nullopt, std::nullopt);
        return true;
    case VimActionKind::put: {
        const auto reg = readRegister();
        if (!reg || reg->text.isEmpty() || text().isEmpty())
            return false;
        buffer->beginEdit();
        put(*reg, action.after, n);
        buffer->endEdit();
        return true;
    }
    case VimActionKind::join:
        // A count of lines, not of joins: no count, 1 and 2 all join two lines, 3 joins three.
        return joinLines(qMax(2, n));
    case VimActionKind::replaceChar: {
        const TextView view(text());
        const int c = view.normalize(caret());
        const int lineEnd = view.lineEndAt(c);
        int e = c;
        // All n clusters must exist on the line before anything is edited. With three characters
        // left, a count of 5 fails and changes nothing.
        for (int i = 0; i < n; ++i) {
            if (e >= lineEnd)
                return false;
            e = view.nextGrapheme(e);
        }
        buffer->beginEdit();
        // A line break replaces all n characters with a single break, not n of them, and the caret
        // goes to the new line. Other text is repeated n times with the caret on the last copy:
        // three characters at 4 end at 7, so it lands on 6.
        if (action.text == u"\n") {
            const VimRange written = buffer->replace({c, e - c}, QStringLiteral("\n"));
            setCaret(TextView(text()).normalize(written.end()), true);
        } else {
            const VimRange written = buffer->replace({c, e - c}, action.text.repeated(n));
            setCaret(TextView(text()).normalize(written.end() - int(action.text.size())), true);
        }
        buffer->endEdit();
        clearPreferred();
        return true;
    }
    case VimActionKind::toggleCaseChars: {
        const TextView view(text());
        const int c = view.normalize(caret());
        const int lineEnd = view.lineEndAt(c);
        if (c >= lineEnd)
            return false;
        // Unlike the character replacement above, a count beyond the line's end is cut off there
        // and the rest of the line is toggled.
        const int e = view.advance(c, n, lineEnd);
        buffer->beginEdit();
        const int delta = toggleCaseRange({c, e - c});
        // e was measured before the edit, so delta corrects it to the position just behind the
        // toggled text.
        setCaret(TextView(text()).normalize(e + delta), true);
        buffer->endEdit();
        clearPreferred();
        return true;
    }
    case VimActionKind::visualOperation:
        return replayVisual(change, n);
    }
    return false;
}

int VimEngine::pasteCopies(const VimRegister &reg, int offset, int n, int &end)
{
    // The buffer may put a line of its own before the pasted ones (the editor keeps an empty
    // paragraph between two tables): the first copy's own start is where the lines begin.
    int first = offset;
    end = offset;
    for (int i = 0; i < n; ++i) {
        // Each copy goes in where the one before it ended, so end must be taken from the returned
        // range and not computed from the register's length.
        const VimRange pasted = buffer->pasteRich(reg, end);
        if (i == 0)
            first = pasted.start;
        end = pasted.end();
    }
    return first;
}

// Makes several separate edits and opens no group of its own; the caller wraps it so that one undo
// takes back the whole put.
void VimEngine::put(const VimRegister &reg, bool after, int n)
{
    const TextView view(text());
    const int c = view.normalize(caret());
    // A register marked linewise whose text lacks the final break is put as characters, since the
    // line branch relies on that break to separate the pasted lines from what follows.
    const bool linewise = reg.linewise && reg.text.endsWith(u'\n');
    if (!linewise) {
        int at = c;
        // On an empty line there is no character to step over. Moving past the break would put the
        // text on the next line.
        if (after && !(c >= view.size || view.isNewline(c)))
            at = view.nextGrapheme(c);
        const int began = at;
        for (int i = 0; i < n; ++i)
            at = buffer->pasteRich(reg, at).end();
        const TextView now(text());
        int caretAt = began;
        // Text within one line leaves the caret on its last character; text with breaks leaves it
        // where the first copy began.
        if (!reg.text.contains(u'\n'))
            caretAt = now.previousGrapheme(at);
        setCaret(now.normalize(caretAt), true);
        clearPreferred();
        return;
    }
    int firstLine;
    int at = 0;
    if (after && !view.nextLineStart(view.lineStartAt(c))) {
        // On the last line: a new empty last line takes the lines, and the block's own final
        // break goes, so the text still ends with one '\n'.
        const int finalNewline = view.size - 1;
        // Putting "b\n" after the only line of "a\n" goes through "a\n\n" and "a\nb\n\n"; at is
        // then 4, and removing the break at 3 leaves "a\nb\n".
        buffer->replace({finalNewline, 0}, QStringLiteral("\n"));
        firstLine = pasteCopies(reg, finalNewline + 1, n, at);
        buffer->replace({at - 1, 1}, QString());
    } else {
        // The dereference relies on the branch above, which has taken the case where no next line
        // exists.
        firstLine = pasteCopies(reg, after ? *view.nextLineStart(view.lineStartAt(c)) : view.lineStartAt(c), n, at);
    }
    setCaret(TextView(text()).firstNonBlankOfLine(firstLine, true), true);
    clearPreferred();
}

// Joins n lines by replacing n - 1 breaks, each with the blanks that follow it. Fails on the last
// line; if the lines run out midway, it keeps the joins made so far.
bool VimEngine::joinLines(int n)
{
    const TextView view(text());
    if (view.size == 0)
        return false;
    const int c = view.normalize(caret());
    if (!view.nextLineStart(view.lineStartAt(c)))
        return false;
    buffer->beginEdit();
    int lastBreak = c;
    for (int i = 0; i < n - 1; ++i) {
        const TextView now(text());
        // The joined line grows with each pass, so its end is looked up again from c, which lies
        // before the replaced text and does not move.
        const int b = now.lineEndAt(c);
        if (b + 1 >= now.size)
            break;
        int next = b + 1;
        while (next < now.size && (now.at(next) == u' ' || now.at(next) == u'\t'))
            ++next;
        // One space goes between two pieces of text, but none if the next line is blank or starts
        // with ")", or if the current line is empty or already ends in a blank. "a\n  b\n"
        // replaces {1, 3} with a space and gives "a b\n", while "f(a\n)" gives "f(a)".
        const bool nextHasText = next < now.size && now.at(next) != u'\n';
        const bool lineEmpty = b == now.lineStartAt(b);
        const bool endsBlank = b > 0 && (now.at(b - 1) == u' ' || now.at(b - 1) == u'\t');
        const bool closing = nextHasText && now.at(next) == u')';
        const QString separator = nextHasText && !lineEmpty && !endsBlank && !closing
            ? QStringLiteral(" ") : QString();
        buffer->replace({b, next - b}, separator);
        lastBreak = b;
    }
    setCaret(TextView(text()).normalize(lastBreak), true);
    clearPreferred();
    buffer->endEdit();
    return true;
}

// Describes the selection by size so that '.' can apply it elsewhere. On one line width is the
// number of clusters selected; over several lines it is the number of clusters before the
// selection's last position on its last line, so ending on the third character gives 2.
// replayVisual() reads it the same way.
VimVisualShape VimEngine::visualShape(VimRange range, bool linewise) const
{
    const TextView view(text());
    const int low = qMin(visualAnchor, visualHead);
    const int high = qMax(visualAnchor, visualHead);
    VimVisualShape shape;
    shape.linewise = linewise;
    shape.lines = view.lineNumberAt(high) - view.lineNumberAt(low) + 1;
    if (!linewise) {
        if (shape.lines == 1)
            shape.width = view.clusterCount(range.start, range.end());
        else
            shape.width = view.clusterCount(view.lineStartAt(high), high);
    }
    return shape;
}

void VimEngine::visualOperation(VimVisualOperator op, const QString &replacement)
{
    const auto [n, typed] = effectiveCount();
    clearPending();
    // Everything that depends on the selection is taken while the visual mode is still set. The
    // mode is then reset before the operator runs, because a change enters insert mode and a later
    // reset would undo that.
    const bool linewise = mode == VimMode::visualLine;
    const VimRange range = visualRange();
    const VimVisualShape shape = visualShape(range, linewise);
    mode = VimMode::normal;
    VimChange change;
    if (typed)
        change.count = n;
    change.action.kind = VimActionKind::visualOperation;
    change.action.visualOperator = op;
    change.action.visualText = replacement;
    change.action.shape = shape;
    // A change is left out because its text has yet to be typed; its record goes to the insert
    // through changeRange().
    if (operateOnRange(op, range, linewise, n, std::nullopt, change) && op != VimVisualOperator::change)
        lastChange = change;
}

// Rebuilds a selection of the recorded shape from the caret and runs the operator on it. If
// moveLines() finds no line far enough down, the caret's line serves as the last one.
bool VimEngine::replayVisual(const VimChange &change, int n)
{
    const TextView view(text());
    const int c = view.normalize(caret());
    const VimVisualShape &shape = change.action.shape;
    VimRange range;
    if (shape.linewise) {
        const int from = view.lineStartAt(c);
        const auto last = view.moveLines(c, shape.lines - 1);
        const int lastLine = shape.lines > 1 ? last.value_or(from) : from;
        range = {from, qMin(view.lineEndAt(lastLine) + 1, view.size) - from};
    } else if (shape.lines <= 1) {
        // The width stops at the line's end, so a shorter line is covered only as far as it goes.
        range = {c, view.advance(c, shape.width, view.lineEndAt(c)) - c};
    } else {
        const auto last = view.moveLines(c, shape.lines - 1);
        const int lastLine = last.value_or(view.lineStartAt(c));
        const int column = view.columnPosition(shape.width, lastLine, true);
        // width names the column of the last selected cluster, so the end moves one past it, or
        // past the break if the column falls there. The cap of size - 1 keeps the final break out
        // of the range.
        int end = view.isNewline(column) ? column + 1 : view.nextGrapheme(column);
        end = qMin(end, view.size - 1);
        range = {c, qMax(0, end - c)};
    }
    VimChange record = change;
    record.count = n;
    // The replay text is set even when none was recorded, so a replayed change does not open
    // insert mode.
    return operateOnRange(change.action.visualOperator, range, shape.linewise, n,
                          change.insertedText.value_or(QString()), record);
}

// The operators shared by a live selection and its replay. n counts only as shift steps here; the
// other operators ignore it. lastChange is left to the caller.
bool VimEngine::operateOnRange(VimVisualOperator op, VimRange range, bool linewise, int n,
                               const std::optional<QString> &replayText, const VimChange &change)
{
    const TextView view(text());
    switch (op) {
    case VimVisualOperator::deleteText: {
        if (range.length == 0) {
            // The selection is over even when there was nothing to delete, so the caret is still
            // placed.
            setCaret(view.normalize(range.start), true);
            return false;
        }
        buffer->beginEdit();
        writeRegister(range, linewise);
        setCaret(deleteRange(range, linewise), true);
        buffer->endEdit();
        break;
    }
    case VimVisualOperator::change:
        changeRange(range, linewise, replayText, change);
        return true;
    case VimVisualOperator::indent:
    case VimVisualOperator::outdent:
        shiftLines(linesOf(view, range), op == VimVisualOperator::indent ? n : -n);
        break;
    case VimVisualOperator::toggleCase:
        buffer->beginEdit();
        toggleCaseRange(range);
        setCaret(TextView(text()).normalize(range.start), true);
        buffer->endEdit();
        break;
    case VimVisualOperator::join: {
        setCaret(view.normalize(range.start), true);
        // The end is taken one back so that a range closing with a line break does not count the
        // line after it. A selection within one line still joins two, the caret's line and the
        // next.
        const int lines = view.lineNumberAt(qMax(range.start, range.end() - 1)) - view.lineNumberAt(range.start) + 1;
        return joinLines(qMax(2, lines));
    }
    case VimVisualOperator::replace: {
        buffer->beginEdit();
        const QString replacement = change.action.visualText;
        QList<VimRange> pieces;
        // The range is split at its line breaks, which are skipped so that they survive. "ab\ncd"
        // gives {0, 2} and {3, 2}, and replacing with "x" makes it "xx\nxx". The pieces are then
        // replaced from the back to keep the earlier offsets valid.
        for (int at = range.start; at < range.end();) {
            const int lineEnd = qMin(view.lineEndAt(at), range.end());
            if (lineEnd > at)
                pieces.append({at, lineEnd - at});
            at = lineEnd + 1;
        }
        for (auto it = pieces.crbegin(); it != pieces.crend(); ++it) {
            const TextView now(text());
            const QString with = replacement == u"\n"
                ? QStringLiteral("\n")
                : replacement.repeated(now.clusterCount(it->start, it->end()));
            buffer->replace(*it, with);
        }
        setCaret(TextView(text()).normalize(range.start), true);
        buffer->endEdit();
        break;
    }
    }
    clearPreferred();
    return true;
}

void VimEngine::visualYank()
{
    clearPending();
    const bool linewise = mode == VimMode::visualLine;
    const VimRange range = visualRange();
    if (range.length > 0)
        writeRegister(range, linewise);
    mode = VimMode::normal;
    clearPreferred();
    // The caret goes to the earlier end of the selection itself; a linewise range would start at
    // the beginning of the line.
    setCaret(TextView(text()).normalize(qMin(visualAnchor, visualHead)), true);
}

// Replaces the selection with the register and puts the replaced text into the register. The four
// cases differ in whether the selection and the register are whole lines.
void VimEngine::visualPut(bool after)
{
    Q_UNUSED(after);
    clearPending();
    const bool selectionLinewise = mode == VimMode::visualLine;
    const VimRange range = visualRange();
    const int head = visualHead;
    mode = VimMode::normal;
    // The register is read before the selection is copied and stored at the very end, as otherwise
    // the put would insert the text it is replacing.
    const auto reg = readRegister();
    clearPreferred();
    if (!reg || reg->text.isEmpty()) {
        setCaret(TextView(text()).normalize(head), true);
        return;
    }
    const bool registerLinewise = reg->linewise && reg->text.endsWith(u'\n');
    buffer->beginEdit();
    std::optional<VimRegister> replaced;
    if (range.length > 0)
        replaced = buffer->copyRich(range, selectionLinewise);
    const int start = range.start;
    int caretAt = start;
    if (selectionLinewise && registerLinewise) {
        const VimRange pasted = buffer->pasteRich(*reg, start);
        const VimRange lines{pasted.end(), range.length};
        deleteRange(lines, true);
        caretAt = TextView(text()).firstNonBlankOfLine(start, true);
    } else if (selectionLinewise) {
        // The last selected line's break is kept, so the characters pasted here stand on a line of
        // their own.
        if (range.length > 1)
            buffer->replace({start, range.length - 1}, QString());
        const VimRange pasted = buffer->pasteRich(*reg, start);
        const TextView now(text());
        caretAt = reg->text.contains(u'\n') ? start : now.previousGrapheme(pasted.end());
    } else if (registerLinewise) {
        if (range.length > 0)
            buffer->replace(range, QString());
        // Lines put over characters split the line at the cut. With "bc" selected in "abcd\n" and
        // "x\n" in the register, "ad\n" becomes "a\nd\n" and then "a\nx\nd\n".
        buffer->replace({start, 0}, QStringLiteral("\n"));
        buffer->pasteRich(*reg, start + 1);
        caretAt = TextView(text()).firstNonBlankOfLine(start + 1, true);
    } else {
        if (range.length > 0)
            buffer->replace(range, QString());
        const VimRange pasted = buffer->pasteRich(*reg, start);
        const TextView now(text());
        caretAt = reg->text.contains(u'\n') ? start : now.previousGrapheme(pasted.end());
    }
    setCaret(TextView(text()).normalize(caretAt), true);
    buffer->endEdit();
    // An empty selection replaced nothing, so the register keeps its content and can be put again.
    if (replaced) {
        registerContent = *replaced;
        if (options.useClipboard)
            buffer->setClipboard(*registerContent);
    }
}

} // namespace velm::vim
