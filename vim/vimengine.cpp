/*
 * Turns key presses into Vim-style modal editing on a VimBuffer. A key enters through handleKey,
 * which leaves insert-mode typing to the editor and passes other keys to dispatch; from there,
 * helpers collect counts, an operator, a prefix or an argument until a command is complete.
 * Movements go through doMotion and computeMotion, which work out a position from a TextView of
 * the current text before the caret or visual selection is set. The pending state is shared by
 * these steps, so whichever one completes or rejects a command has to clear it. Changes made from
 * outside arrive through textChanged and cursorMoved, which do nothing while busy is above zero,
 * so the engine does not react to its own edits.
 */
#include "vim/vimengine.h"

#include <limits>

namespace velm::vim {

namespace {

// Counts saturate here instead of growing with each digit, so typing 99999 gives 9999. The product
// of the two counts is capped to the same limit.
constexpr int countLimit = 9999;

bool isDigitKey(const QString &k)
{
    // The size test comes first because at(0) needs a non-empty string, and key text of several
    // characters must not count as a digit.
    return k.size() == 1 && k.at(0) >= u'0' && k.at(0) <= u'9';
}

bool isOperatorKey(const QString &k)
{
    return k == u"d" || k == u"c" || k == u"y" || k == u">" || k == u"<";
}

// Falls back to deleteText for any key it does not know, so callers check isOperatorKey first.
VimOperator operatorFor(const QString &k)
{
    if (k == u"c")
        return VimOperator::change;
    if (k == u"y")
        return VimOperator::yank;
    if (k == u">")
        return VimOperator::indent;
    if (k == u"<")
        return VimOperator::outdent;
    return VimOperator::deleteText;
}

// Gives the key that, typed while the operator is pending, applies it to whole lines, as in dd or
// >>. For toggleCase it is ~, which makes g~~ work through operatorKey, while g~g~ is caught in
// gKey.
QString doublingKey(VimOperator op)
{
    switch (op) {
    case VimOperator::deleteText: return QStringLiteral("d");
    case VimOperator::change: return QStringLiteral("c");
    case VimOperator::yank: return QStringLiteral("y");
    case VimOperator::indent: return QStringLiteral(">");
    case VimOperator::outdent: return QStringLiteral("<");
    case VimOperator::toggleCase: return QStringLiteral("~");
    }
    return {};
}

// The numbering is f 0, F 1, t 2, T 3. Even kinds search forward, and the two directions of a pair
// differ in the lowest bit, which computeMotion flips for the comma key.
int findKindOf(const QString &k)
{
    if (k == u"F")
        return 1;
    if (k == u"t")
        return 2;
    if (k == u"T")
        return 3;
    return 0;
}

// Maps the key after i or a to a text object: kind 0 is a word, 1 a quoted string, 2 a bracket
// pair and 3 the p object. An unknown key gives nullopt, and argumentKey then cancels the command.
std::optional<VimTextObject> objectForKey(const QString &k, bool around)
{
    VimTextObject object;
    object.around = around;
    if (k == u"w" || k == u"W") {
        object.kind = 0;
        // The typographic quotes U+201C and U+201D are accepted as well, so a keyboard that
        // substitutes them can still name the object. The single quotes below get the same
        // treatment.
        object.bigWord = k == u"W";
    } else if (k == u"\"" || k == QString(QChar(0x201C)) || k == QString(QChar(0x201D))) {
        object.kind = 1;
        object.doubleQuote = true;
    } else if (k == u"'" || k == QString(QChar(0x2018)) || k == QString(QChar(0x2019))) {
        object.kind = 1;
    } else if (k == u"(" || k == u")" || k == u"b") {
        // This assignment replaces the whole object, so around has to be passed again or the value
        // set above would be lost.
        object = {2, false, false, u'(', u')', around};
    } else if (k == u"[" || k == u"]") {
        object = {2, false, false, u'[', u']', around};
    } else if (k == u"{" || k == u"}" || k == u"B") {
        object = {2, false, false, u'{', u'}', around};
    } else if (k == u"p") {
        object.kind = 3;
    } else {
        return std::nullopt;
    }
    return object;
}

} // namespace

VimEngine::VimEngine(VimBuffer *buffer, VimOptions options) : options(options), buffer(buffer) {}

QString VimEngine::banner() const
{
    return modeBanner(int(mode));
}

// In the visual modes the buffer's selection starts at the lower end, which may be the anchor.
// With anchor 4 and head 10 the selection starts at 4, but the cursor is at 10.
int VimEngine::cursorPosition() const
{
    if (!buffer)
        return 0;
    if (mode == VimMode::visual || mode == VimMode::visualLine)
        return visualHead;
    return buffer->selection().start;
}

// Both numbers start at 1, and the column counts grapheme clusters, not UTF-16 units. In "ab\ncd"
// with the cursor at 4, one newline lies to the left and one cluster precedes it on the line, so
// the result is "2,2".
QString VimEngine::ruler() const
{
    if (!buffer)
        return {};
    const TextView view(text());
    const int cursor = view.clamp(mode == VimMode::visual || mode == VimMode::visualLine
                                      ? visualHead : buffer->selection().start);
    const int line = 1 + int(QStringView(text()).left(cursor).count(u'\n'));
    const int column = 1 + view.clusterCount(view.lineStartAt(cursor), cursor);
    return QStringLiteral("%1,%2").arg(line).arg(column);
}

bool VimEngine::anythingPending() const
{
    return count || pendingOperator || operatorCount || gPending || zPending || pendingArgument;
}

void VimEngine::clearPending()
{
    count.reset();
    pendingOperator.reset();
    operatorCount.reset();
    gPending = false;
    zPending = false;
    pendingArgument.reset();
    pendingKeys.clear();
}

// Multiplies the count typed before the operator by the one typed after it, so 2d3w acts on 6
// words. The flag tells a typed 1 from no count at all, which matters for G: 1G goes to the first
// line and plain G to the last.
std::pair<int, bool> VimEngine::effectiveCount() const
{
    const qint64 n = qint64(count.value_or(1)) * qint64(operatorCount.value_or(1));
    return {int(qMin<qint64>(n, countLimit)), count.has_value() || operatorCount.has_value()};
}

int VimEngine::caret() const
{
    return buffer->selection().start;
}

int VimEngine::normalizedCaret() const
{
    return TextView(text()).normalize(caret());
}

// Moves the caret and records in lastSelection what the buffer really did, so that cursorMoved can
// recognise the resulting notification as the engine's own.
void VimEngine::setCaret(int offset, bool reveal)
{
    // Stored before the call, so a notification sent from inside setSelection already finds a
    // matching value. It is stored again afterwards because the buffer may land somewhere else.
    lastSelection = VimRange{offset, 0};
    buffer->setSelection({offset, 0}, reveal);
    const VimRange landed = buffer->selection();
    lastSelection = landed;
    // If the buffer chose another offset, that one may not be a place where normal mode can rest,
    // so it is normalized and set once more. There is no further retry, so this cannot loop.
    if (mode == VimMode::normal && landed.length == 0 && landed.start != offset) {
        const int normalized = TextView(text()).normalize(landed.start);
        if (normalized != landed.start) {
            lastSelection = VimRange{normalized, 0};
            buffer->setSelection({normalized, 0}, reveal);
            lastSelection = buffer->selection();
        }
    }
}

// Forgets the column that j and k try to return to. The text-line column and the display-line x
// are separate values and have to go together.
void VimEngine::clearPreferred()
{
    preferredColumn.reset();
    preferredX.reset();
}

// Returns whether the key was consumed. In insert mode everything but Escape returns false, so
// that the editor types it.
bool VimEngine::handleKey(const VimKey &key)
{
    if (!buffer)
        return false;
    if (mode == VimMode::insert) {
        if (!key.isEscape())
            return false;
        Busy guard(busy);
        message.reset();
        // This has to run before the caret steps left, because finishInsert takes the caret as the
        // end of the typed text. The other way round, the last character would be missing from
        // what the dot command repeats.
        finishInsert();
        clearPending();
        mode = VimMode::normal;
        const TextView view(text());
        // Leaving insert mode puts the caret on the last typed character: after typing abc at the
        // start of a line it goes from 3 to 2. At a line start it stays, so it does not slip onto
        // the line above.
        int p = view.clamp(caret());
        if (p > view.lineStartAt(p))
            p = view.previousGrapheme(p);
        setCaret(view.normalize(p), true);
        clearPreferred();
        shownPending = pendingKeys;
        return true;
    }
    Busy guard(busy);
    // An open command line gets the key before the message is cleared and before any caret
    // correction, so the normal-mode steps below do not apply to it.
    if (commandLineOpen) {
        commandLineKey(key);
    } else {
        message.reset();
        if (mode == VimMode::normal) {
            // Commands count from a single normalized caret, so a selection left in the buffer is
            // collapsed to its start first. Passing false moves the caret without asking for it to
            // be revealed.
            const VimRange selection = buffer->selection();
            const TextView view(text());
            const int start = view.normalize(selection.start);
            if (selection.length != 0 || start != selection.start)
                setCaret(start, false);
        }
        dispatch(key);
    }
    shownPending = pendingKeys;
    return true;
}

// The order of the tests decides what a key means: Escape first, then a waiting argument, then
// control keys, and only then ordinary commands.
void VimEngine::dispatch(const VimKey &key)
{
    if (key.isEscape()) {
        // Escape cancels one thing at a time. In visual mode with a half-typed command, the first
        // press drops that command and the second leaves visual mode.
        if (!anythingPending()) {
            if (mode == VimMode::visual || mode == VimMode::visualLine)
                leaveVisual();
        } else {
            clearPending();
        }
        return;
    }
    // A waiting argument takes the key before digits and commands are looked at, so r3 writes a 3
    // and f0 searches for a 0.
    if (pendingArgument) {
        argumentKey(key);
        return;
    }
    if (key.control) {
        // Redo is accepted only in normal mode with no operator or g pending. Any other control
        // key just cancels what was pending.
        if (key.text == u"r" && mode == VimMode::normal && !pendingOperator && !gPending) {
            const int n = effectiveCount().first;
            clearPending();
            undoRedo(true, n);
            return;
        }
        clearPending();
        return;
    }
    switch (key.kind) {
    // Named keys become the text of an equivalent command, so they combine with counts and
    // operators like letters do: d followed by the down key behaves as dj.
    case VimKeyKind::enter: dispatchText(QStringLiteral("+")); return;
    case VimKeyKind::backspace:
    case VimKeyKind::left: dispatchText(QStringLiteral("h")); return;
    case VimKeyKind::right: dispatchText(QStringLiteral("l")); return;
    case VimKeyKind::up: dispatchText(QStringLiteral("k")); return;
    case VimKeyKind::down: dispatchText(QStringLiteral("j")); return;
    case VimKeyKind::tab: clearPending(); return;
    default: dispatchText(key.text); return;
    }
}

// Handles one text key outside an argument. Digits are tried first, then the g and z prefixes,
// then keys shared by the modes, and last the handler for the pending operator or current mode.
void VimEngine::dispatchText(const QString &k)
{
    if (isDigitKey(k)) {
        // After a g or z prefix a digit is not part of a count. It goes to the prefix handler,
        // which knows no digit commands and cancels.
        if (gPending) {
            gKey(k);
            return;
        }
        if (zPending) {
            zKey(k);
            return;
        }
        const int digit = k.at(0).unicode() - u'0';
        if (pendingOperator) {
            // A 0 extends a count that has already begun but is otherwise the line-start motion.
            // So 10 gives 1 * 10 + 0 = 10, while d0 falls through and deletes to the line start.
            if (digit != 0 || operatorCount) {
                // Widened to 64 bits before the multiplication and capped after it, so the stored
                // value stays within countLimit however many digits are typed.
                operatorCount = int(qMin<qint64>(qint64(operatorCount.value_or(0)) * 10 + digit, countLimit));
                pendingKeys += k;
                return;
            }
        } else if (digit != 0 || count) {
            count = int(qMin<qint64>(qint64(count.value_or(0)) * 10 + digit, countLimit));
            pendingKeys += k;
            return;
        }
    }
    if (gPending) {
        gKey(k);
        return;
    }
    if (zPending) {
        zKey(k);
        return;
    }
    if (k == u"/" || k == u"?") {
        // A pending operator and count stay: the search becomes their motion.
        openCommandLine(k.at(0), QString());
        return;
    }
    if (k == u":") {
        if (pendingOperator) {
            clearPending();
            return;
        }
        QString initial;
        // The count has to be read before clearPending erases it. Typing 3: yields ".,.+2", the
        // current line and the two after it, while a count of 1 adds nothing.
        const auto [n, typed] = effectiveCount();
        if (mode == VimMode::visual || mode == VimMode::visualLine)
            initial = QStringLiteral("'<,'>");
        else if (typed && n > 1)
            initial = QStringLiteral(".,.+%1").arg(n - 1);
        clearPending();
        openCommandLine(u':', initial);
        return;
    }
    if (k == u"*" || k == u"#") {
        searchWordUnderCursor(k == u"*");
        return;
    }
    if (k == u"n" || k == u"N") {
        VimMotion motion;
        motion.kind = VimMotionKind::searchNext;
        motion.reverse = k == u"N";
        if (lastSearchPattern) {
            // The shown prefix is the real search direction, not the key. After a backward search,
            // n shows ? and N shows /. The message is set before the motion runs, so one set
            // during the search replaces it.
            const bool forward = motion.reverse ? !lastSearchForward : lastSearchForward;
            message = VimMessage{QString(forward ? u'/' : u'?') + *lastSearchPattern, false};
        }
        doMotion(motion);
        return;
    }
    if (pendingOperator)
        operatorKey(k);
    else if (mode == VimMode::visual || mode == VimMode::visualLine)
        visualKey(k);
    else
        normalKey(k);
}

// Covers only motions that are complete after one key. The g prefix and the f, F, t and T keys
// wait for another key and are handled in prefixOrMotion.
std::optional<VimMotion> VimEngine::motionForKey(const QString &k) const
{
    VimMotion motion;
    if (k == u"h")
        motion.kind = VimMotionKind::left;
    else if (k == u"l" || k == u" ")
        motion.kind = VimMotionKind::right;
    else if (k == u"j")
        motion.kind = VimMotionKind::down;
    else if (k == u"k")
        motion.kind = VimMotionKind::up;
    else if (k == u"w" || k == u"W")
        motion.kind = VimMotionKind::wordForward;
    else if (k == u"b" || k == u"B")
        motion.kind = VimMotionKind::wordBackward;
    else if (k == u"e" || k == u"E")
        motion.kind = VimMotionKind::wordEnd;
    else if (k == u"0")
        motion.kind = VimMotionKind::lineStart;
    else if (k == u"^")
        motion.kind = VimMotionKind::firstNonBlank;
    else if (k == u"$")
        motion.kind = VimMotionKind::lineEnd;
    else if (k == u"+")
        motion.kind = VimMotionKind::nextLine;
    else if (k == u"-")
        motion.kind = VimMotionKind::previousLine;
    else if (k == u"G")
        motion.kind = VimMotionKind::lastLine;
    else if (k == u";" || k == u",") {
        motion.kind = VimMotionKind::repeatFind;
        motion.reverse = k == u",";
    } else if (k == u"}")
        motion.kind = VimMotionKind::paragraphForward;
    else if (k == u"{")
        motion.kind = VimMotionKind::paragraphBackward;
    else
        return std::nullopt;
    // Set from the key for every motion at once; only the word motions read it.
    motion.bigWord = k == u"W" || k == u"B" || k == u"E";
    return motion;
}

// Starts or runs a normal-mode command. Branches that call applyOperator or performAction leave
// the count in place for them, while those that do the work here read it before clearing.
void VimEngine::normalKey(const QString &k)
{
    const auto startOperator = [&](VimOperator op, const QString &shown) {
        pendingOperator = op;
        pendingKeys += shown;
    };
    // Runs a one-key shorthand as an operator plus a motion without setting pendingOperator: D is
    // d$, x is dl, X is dh and s is cl.
    const auto operatorWithMotion = [&](VimOperator op, VimMotionKind kind) {
        VimTarget target;
        target.kind = 0;
        target.motion.kind = kind;
        applyOperator(op, target);
    };
    if (k == u".") {
        repeatLastChange();
    } else if (isOperatorKey(k)) {
        startOperator(operatorFor(k), k);
    } else if (k == u"C" || k == u"D") {
        operatorWithMotion(k == u"C" ? VimOperator::change : VimOperator::deleteText,
                           VimMotionKind::lineEnd);
    } else if (k == u"x" || k == u"X") {
        operatorWithMotion(VimOperator::deleteText,
                           k == u"x" ? VimMotionKind::right : VimMotionKind::left);
    } else if (k == u"s") {
        operatorWithMotion(VimOperator::change, VimMotionKind::right);
    } else if (k == u"S" || k == u"Y") {
        // An empty target is the same one operatorKey uses for a doubled operator, so S acts as cc
        // and Y as yy.
        applyOperator(k == u"S" ? VimOperator::change : VimOperator::yank, VimTarget{});
    } else if (k == u"J" || k == u"p" || k == u"P" || k == u"~") {
        VimAction action;
        action.kind = k == u"J" ? VimActionKind::join
                    : k == u"~" ? VimActionKind::toggleCaseChars
                                : VimActionKind::put;
        action.after = k == u"p";
        performAction(action);
    } else if (k == u"r") {
        // The first field says what the next key is for: 0 is the character of a find, 1 a
        // replacement character and 2 the name of a text object.
        pendingArgument = VimPendingArgument{1, 0, false};
        pendingKeys += k;
    } else if (k == u"u") {
        const int n = effectiveCount().first;
        clearPending();
        undoRedo(false, n);
    } else if (k == u"i" || k == u"a" || k == u"I" || k == u"A" || k == u"o" || k == u"O") {
        // The position in this string is the insertKind: i 0, a 1, I 2, A 3, o 4, O 5. The switch
        // in enterInsert and the test for kinds up to 3 in finishInsert depend on this order.
        static const QString keys = QStringLiteral("iaIAoO");
        clearPending();
        enterInsert(int(keys.indexOf(k)), std::nullopt, std::nullopt);
    } else if (k == u"v" || k == u"V") {
        enterVisual(k == u"v" ? VimMode::visual : VimMode::visualLine);
    } else if (k == u"z") {
        zPending = true;
        pendingKeys += k;
    } else {
        prefixOrMotion(k);
    }
}

// The common last resort of the normal, visual and operator handlers. A key that is neither a
// prefix nor a motion drops the whole pending command, so an unknown key after d cancels the d.
void VimEngine::prefixOrMotion(const QString &k)
{
    if (k == u"g") {
        gPending = true;
        pendingKeys += k;
    } else if (k == u"f" || k == u"F" || k == u"t" || k == u"T") {
        pendingArgument = VimPendingArgument{0, findKindOf(k), false};
        pendingKeys += k;
    } else if (const auto motion = motionForKey(k)) {
        doMotion(*motion);
    } else {
        clearPending();
    }
}

// Needs a pending operator, which dispatchText has checked before calling. Here i and a choose a
// text object instead of starting an insert, and the last field of the argument tells around from
// inside.
void VimEngine::operatorKey(const QString &k)
{
    const VimOperator op = *pendingOperator;
    if (k == doublingKey(op)) {
        applyOperator(op, VimTarget{});
    } else if (k == u"i" || k == u"a") {
        pendingArgument = VimPendingArgument{2, 0, k == u"a"};
        pendingKeys += k;
    } else {
        prefixOrMotion(k);
    }
}

void VimEngine::visualKey(const QString &k)
{
    if (k == u"v" || k == u"V") {
        const VimMode asked = k == u"v" ? VimMode::visual : VimMode::visualLine;
        clearPending();
        // Pressing the key of the current visual mode leaves it; pressing the other one changes
        // the shape of the selection and keeps both ends.
        if (mode == asked) {
            leaveVisual();
        } else {
            mode = asked;
            showVisual();
        }
    } else if (k == u"o") {
        clearPending();
        // The selected range stays the same, but later motions move the other end. The remembered
        // column belonged to the old end, so it is dropped.
        std::swap(visualAnchor, visualHead);
        clearPreferred();
        showVisual();
    } else if (k == u"d" || k == u"x") {
        visualOperation(VimVisualOperator::deleteText, {});
    } else if (k == u"c" || k == u"s") {
        visualOperation(VimVisualOperator::change, {});
    } else if (k == u"y") {
        visualYank();
    } else if (k == u">" || k == u"<") {
        visualOperation(k == u">" ? VimVisualOperator::indent : VimVisualOperator::outdent, {});
    } else if (k == u"~") {
        visualOperation(VimVisualOperator::toggleCase, {});
    } else if (k == u"J") {
        visualOperation(VimVisualOperator::join, {});
    } else if (k == u"p" || k == u"P") {
        visualPut(k == u"p");
    } else if (k == u"r") {
        pendingArgument = VimPendingArgument{1, 0, false};
        pendingKeys += k;
    } else if (k == u"i" || k == u"a") {
        pendingArgument = VimPendingArgument{2, 0, k == u"a"};
        pendingKeys += k;
    } else {
        prefixOrMotion(k);
    }
}

void VimEngine::gKey(const QString &k)
{
    gPending = false;
    if (k == u"g") {
        VimMotion motion;
        motion.kind = VimMotionKind::firstLine;
        doMotion(motion);
    } else if (k == u"j" || k == u"k") {
        VimMotion motion;
        motion.kind = k == u"j" ? VimMotionKind::down : VimMotionKind::up;
        // Asks for the opposite of what plain j and k do. Whether that means display lines or text
        // lines is settled against the option in computeMotion.
        motion.displayLines = true;
        doMotion(motion);
    } else if (k == u"~") {
        if (mode == VimMode::visual || mode == VimMode::visualLine) {
            visualOperation(VimVisualOperator::toggleCase, {});
        } else if (!pendingOperator) {
            pendingOperator = VimOperator::toggleCase;
            // The g was added when the prefix was typed, so the pending keys now read g~ and the
            // toggle waits for a motion like any other operator.
            pendingKeys += k;
        } else if (*pendingOperator == VimOperator::toggleCase) {
            applyOperator(VimOperator::toggleCase, VimTarget{});
        } else {
            clearPending();
        }
    } else {
        clearPending();
    }
}

void VimEngine::zKey(const QString &k)
{
    // Fold commands take no count and no operator, so anything typed before the z is dropped, even
    // if the key turns out to be unknown.
    clearPending();
    int action = -1;
    if (k == u"a")
        action = 0;
    else if (k == u"o")
        action = 1;
    else if (k == u"c")
        action = 2;
    else if (k == u"R")
        action = 3;
    else if (k == u"M")
        action = 4;
    if (action < 0)
        return;
    // The caret is read again after folding and normalized. When the buffer reports false, neither
    // the caret nor the remembered column is touched.
    if (buffer->fold(action)) {
        const int at = TextView(text()).normalize(caret());
        clearPreferred();
        setCaret(at, true);
    }
}

// Completes a command that waited for one more key. Enter and Tab stand for the characters they
// type; any other special or control key leaves the text empty and cancels the command.
void VimEngine::argumentKey(const VimKey &key)
{
    QString character;
    if (key.kind == VimKeyKind::text && !key.control)
        character = key.text;
    else if (key.kind == VimKeyKind::enter && !key.control)
        character = QStringLiteral("\n");
    else if (key.kind == VimKeyKind::tab && !key.control)
        character = QStringLiteral("\t");
    // Copied and reset before use, so the commands run below no longer see an argument waiting.
    const VimPendingArgument argument = *pendingArgument;
    pendingArgument.reset();
    if (character.isEmpty()) {
        clearPending();
        return;
    }
    if (argument.kind == 0) {
        // A find stays within its line, so a line break can never match.
        if (character == u"\n") {
            clearPending();
            return;
        }
        // Remembered before the search runs, so the semicolon key can repeat a find even if this
        // attempt matches nothing.
        lastFind = VimFind{argument.findKind, character};
        VimMotion motion;
        motion.kind = VimMotionKind::findChar;
        motion.findKind = argument.findKind;
        motion.findText = character;
        doMotion(motion);
    } else if (argument.kind == 1) {
        if (mode == VimMode::visual || mode == VimMode::visualLine) {
            visualOperation(VimVisualOperator::replace, character);
        } else {
            VimAction action;
            action.kind = VimActionKind::replaceChar;
            action.text = character;
            performAction(action);
        }
    } else {
        const auto object = objectForKey(character, argument.around);
        if (object && pendingOperator) {
            VimTarget target;
            target.kind = 1;
            target.object = *object;
            applyOperator(*pendingOperator, target);
        } else if (object && (mode == VimMode::visual || mode == VimMode::visualLine)) {
            selectTextObject(*object);
        } else {
            clearPending();
        }
    }
}

// Runs a motion, or hands it to the pending operator with the counts still in place. Without an
// operator the count is read and then cleared, so a motion that fails leaves the caret where it
// was but does not carry its count over to the next command.
void VimEngine::doMotion(const VimMotion &motion)
{
    if (pendingOperator) {
        VimTarget target;
        target.kind = 0;
        target.motion = motion;
        applyOperator(*pendingOperator, target);
        return;
    }
    const auto [n, typed] = effectiveCount();
    clearPending();
    const bool visual = mode == VimMode::visual || mode == VimMode::visualLine;
    const int from = visual ? visualHead : normalizedCaret();
    const VimMotionResult result = computeMotion(motion, from, n, typed, false);
    if (!result.valid)
        return;
    const TextView view(text());
    const int position = adjustForFolds(view.normalize(result.position), from, motion);
    // Vertical moves and $ ask to keep the column. Any other motion forgets it, so the next j or k
    // starts from the new place.
    if (!result.keepColumn)
        clearPreferred();
    if (visual) {
        visualHead = position;
        showVisual();
    } else {
        setCaret(position, true);
    }
}

// Moves a landing position out of a closed fold. A search first asks the buffer to open the fold
// and keeps its match if that works; other motions go to the nearest text outside it.
int VimEngine::adjustForFolds(int position, int oldPosition, const std::optional<VimMotion> &motion)
{
    const auto fold = buffer->foldAt(position);
    if (!fold)
        return position;
    if (motion && (motion->kind == VimMotionKind::search || motion->kind == VimMotionKind::searchNext)) {
        buffer->reveal(position);
        if (!buffer->foldAt(position))
            return position;
    }
    // Say a fold covers offsets 20 to 49. Landing inside it from 5 goes to the text at 50, and
    // from 60 to the text around 19. When one side has no text the other is used, and a fold over
    // the whole text leaves the position alone.
    const TextView view(text());
    std::optional<int> before;
    std::optional<int> after;
    if (fold->start > 0)
        before = view.normalize(fold->start - 1);
    if (fold->end() < view.size)
        after = view.normalize(fold->end());
    // Without a motion, or with gg or G, the line before the fold is preferred whatever the
    // direction, and the caret goes to its first non-blank.
    if ((!motion || motion->kind == VimMotionKind::firstLine || motion->kind == VimMotionKind::lastLine)
        && before)
        return view.firstNonBlankOfLine(*before, true);
    if (position >= oldPosition)
        return after.value_or(before.value_or(position));
    return before.value_or(after.value_or(position));
}

// Moves by n lines, down for positive n and up for negative, passing a closed fold in a single
// step. It stops at the last line it can reach, so 10j with three lines left moves three; nullopt
// means it could not move at all.
std::optional<int> VimEngine::skippingLineMove(const TextView &view, int from, int n) const
{
    int p = view.lineStartAt(from);
    std::optional<int> last;
    for (int i = 0; i < qAbs(n); ++i) {
        auto next = n > 0 ? view.nextLineStart(p) : view.previousLineStart(p);
        if (!next)
            break;
        if (const auto fold = buffer->foldAt(*next)) {
            if (n > 0) {
                if (fold->end() >= view.size)
                    break;
                // The fold's end is the first offset after it, so the step lands on the line
                // holding that offset. Going up, the offset just before the fold's start plays the
                // same part.
                next = view.lineStartAt(fold->end());
            } else {
                if (fold->start <= 0)
                    break;
                next = view.lineStartAt(fold->start - 1);
            }
        }
        p = *next;
        last = p;
    }
    return last;
}

// Finds where a motion ends without moving the caret. The returned span is 0 for an exclusive
// motion, 1 for one that includes its target and 2 for one over whole lines. A result not built
// through ok counts as failed. It is not free of side effects: vertical moves and $ store a
// preferred column, and n can set a message.
VimMotionResult VimEngine::computeMotion(const VimMotion &motion, int from, int n,
                                         bool explicitCount, bool operatorPending, bool stayInWord)
{
    const TextView view(text());
    VimMotionResult result;
    const auto ok = [&](int position, int span, bool keepColumn = false) {
        result = {position, span, keepColumn, true};
        return result;
    };
    switch (motion.kind) {
    case VimMotionKind::left: {
        const int start = view.lineStartAt(from);
        if (from <= start)
            return result;
        int p = from;
        for (int i = 0; i < n && p > start; ++i)
            p = view.previousGrapheme(p);
        return ok(p, 0);
    }
    case VimMotionKind::right: {
        const int end = view.lineEndAt(from);
        // An operator may reach the line end so that x can remove the last character, while the
        // plain caret stops on it. In "abc" the limits are 3 and 2. On an empty line both equal
        // the start and the motion fails.
        const int limit = operatorPending ? end : (end > view.lineStartAt(from) ? view.previousGrapheme(end) : end);
        if (from >= limit)
            return result;
        return ok(view.advance(from, n, limit), 0);
    }
    case VimMotionKind::down:
    case VimMotionKind::up: {
        const int signedN = motion.kind == VimMotionKind::down ? n : -n;
        // Operators move by text lines whatever the display option says, and do not step over
        // folds as the caret does.
        if (operatorPending) {
            const auto target = view.moveLines(from, signedN);
            if (!target)
                return result;
            return ok(*target, 2);
        }
        // True for j with the option off and for gj with it on: both move by text lines. The other
        // two combinations move by display lines.
        if (bool(motion.displayLines) == bool(options.displayLines)) {
            const auto target = skippingLineMove(view, from, signedN);
            if (!target)
                return result;
            // The first vertical move stores the column and later ones reuse it, so going from
            // column 8 across a three-character line returns to column 8 on a longer one.
            const int column = preferredColumn.value_or(view.clusterCount(view.lineStartAt(from), from));
            preferredColumn = column;
            return ok(view.columnPosition(column, *target, false), 0, true);
        }
        const auto target = buffer->moveDisplayLines(from, signedN, preferredX);
        if (!target)
            return result;
        return ok(*target, 0, true);
    }
    case VimMotionKind::wordForward: {
        bool inclusive = false;
        const int p = wordForward(view, from, n, motion.bigWord, operatorPending, inclusive);
        return ok(p, inclusive ? 1 : 0);
    }
    case VimMotionKind::wordBackward:
        return ok(wordBackward(view, from, n, motion.bigWord), 0);
    case VimMotionKind::wordEnd:
        return ok(wordEnd(view, from, n, motion.bigWord, stayInWord), 1);
    case VimMotionKind::lineStart:
        return ok(view.lineStartAt(from), 0);
    case VimMotionKind::firstNonBlank:
        return ok(view.firstNonBlankOfLine(from, true), 0);
    case VimMotionKind::lineEnd: {
        int line = view.lineStartAt(from);
        // A count moves down first, so 3$ ends two lines below. If there is no line to move to, it
        // fails before the preferred column is touched.
        if (n > 1) {
            const auto target = operatorPending ? view.moveLines(from, n - 1)
                                                : skippingLineMove(view, from, n - 1);
            if (!target)
                return result;
            line = *target;
        }
        const int end = view.lineEndAt(line);
        const int p = end > line ? view.previousGrapheme(end) : end;
        if (!operatorPending) {
            // The largest possible column makes later j and k moves stick to the line ends,
            // whatever the length of each line.
            preferredColumn = std::numeric_limits<int>::max();
            preferredX = std::numeric_limits<double>::infinity();
        }
        return ok(p, 1, true);
    }
    case VimMotionKind::nextLine:
    case VimMotionKind::previousLine: {
        const int signedN = motion.kind == VimMotionKind::nextLine ? n : -n;
        const auto target = operatorPending ? view.moveLines(from, signedN)
                                            : skippingLineMove(view, from, signedN);
        if (!target)
            return result;
        return ok(view.firstNonBlankOfLine(*target, true), 2);
    }
    case VimMotionKind::firstLine:
    case VimMotionKind::lastLine: {
        int line;
        // The flag decides here, not n, since n is 1 both for 1G and for a plain G.
        if (explicitCount)
            line = view.lineStartOfLine(n);
        else if (motion.kind == VimMotionKind::firstLine)
            line = 0;
        else
            line = view.lineStartAt(view.size - 1);
        return ok(view.firstNonBlankOfLine(line, true), 2);
    }
    case VimMotionKind::findChar:
    case VimMotionKind::repeatFind: {
        int kind = motion.findKind;
        QString cluster = motion.findText;
        const bool repeat = motion.kind == VimMotionKind::repeatFind;
        if (repeat) {
            if (!lastFind)
                return result;
            kind = lastFind->findKind;
            cluster = lastFind->findText;
            // Flips the direction within the pair, f with F or t with T. Only the local copy
            // changes, so the semicolon key still follows the original direction afterwards.
            if (motion.reverse)
                kind ^= 1;
        }
        const auto p = findChar(view, from, n, kind, cluster, repeat);
        if (!p)
            return result;
        // Forward finds include their target and backward ones do not: dfx removes the x it finds,
        // while dFx leaves the character under the caret.
        return ok(*p, kind == 0 || kind == 2 ? 1 : 0);
    }
    case VimMotionKind::paragraphForward:
    case VimMotionKind::paragraphBackward: {
        const auto found = paragraph(view, from, n, motion.kind == VimMotionKind::paragraphForward);
        if (!found)
            return result;
        return ok(found->first, found->second ? 1 : 0);
    }
    case VimMotionKind::search:
    case VimMotionKind::searchNext:
    {
        if (motion.kind == VimMotionKind::searchNext && !lastSearchPattern) {
            message = VimMessage{QStringLiteral("E35: No previous regular expression"), true};
            return result;
        }
        const bool next = motion.kind == VimMotionKind::searchNext;
        const QString pattern = next ? *lastSearchPattern : motion.pattern;
        // Reversing is relative to the last search, so N after a backward search goes forward. The
        // line that announces the search uses the same rule and has to stay in step with this one.
        const bool forward = next ? (motion.reverse ? !lastSearchForward : lastSearchForward) : motion.forward;
        const auto found = searchPattern(pattern, forward, from, n, false);
        if (!found)
            return result;
        return ok(*found, 0);
    }
    }
    return result;
}

// Goes to the start of the n-th next word. Class 0 is blank, and a run of one nonzero class is a
// word. nextChar moves its argument and returns -1 at the end of the text, 0 for a plain step, and
// another value when the line matters.
int VimEngine::wordForward(const TextView &view, int from, int n, bool bigWord, bool op,
                           bool &inclusive) const
{
    const QChar softBreak(0x2028);
    int p = from;
    bool moved = false;
    for (int rep = 0; rep < n; ++rep) {
        // Only the last word of an operator is cut short at the line; the earlier words of 2dw may
        // still cross it.
        const bool lastOp = op && rep == n - 1;
        // With an operator, the last word ends at a line end, a crossed line or a soft break.
        const auto stopsAfter = [&](int answer) {
            return lastOp && (answer != 0 || (p < view.size && view.at(p) == softBreak));
        };
        const int c = view.classAt(p, bigWord);
        int q = p;
        const int first = view.nextChar(q);
        if (first == -1)
            break;
        p = q;
        moved = true;
        if (q == view.size - 1)
            break;
        if (stopsAfter(first))
            break;
        // One step on; false when the text ends or the last word of an operator ends here.
        const auto stepOn = [&] {
            int r = p;
            const int answer = view.nextChar(r);
            if (answer == -1)
                return false;
            p = r;
            return !stopsAfter(answer);
        };
        bool going = true;
        // Leaves the current word first. Starting on a blank there is none to leave, and only the
        // blanks are skipped.
        if (c != 0) {
            while (going && view.classAt(p, bigWord) == c)
                going = stepOn();
        }
        // An empty line counts as a word of its own, so the skipping of blanks stops there.
        while (going && view.classAt(p, bigWord) == 0
               && !(view.isNewline(p) && p == view.lineStartAt(p)))
            going = stepOn();
        if (!going)
            break;
    }
    // With "ab cd" and a newline, dw on the c stops at the newline at 5, steps back to 4 and
    // reports inclusive, so the d goes and the line break stays. An empty line is left alone by
    // the line-start test.
    if (moved && (p >= view.size || view.isNewline(p)) && p > view.lineStartAt(p)) {
        p = view.previousGrapheme(p);
        inclusive = true;
    }
    return p;
}

// Steps back once so that a caret already on a word start leaves that word, then goes to the start
// of the run it finds. In "foo bar", b from 6 gives 4, and from 4 it passes the blank at 3 and
// gives 0.
int VimEngine::wordBackward(const TextView &view, int from, int n, bool bigWord) const
{
    int p = from;
    for (int rep = 0; rep < n; ++rep) {
        if (view.prevChar(p) == -1)
            break;
        for (;;) {
            const int c = view.classAt(p, bigWord);
            if (c != 0) {
                while (p > 0) {
                    int q = p;
                    // Works on a copy, so p moves only when the previous character is on the same
                    // line and in the same class.
                    if (view.prevChar(q) != 0 || view.classAt(q, bigWord) != c)
                        break;
                    p = q;
                }
                break;
            }
            // An empty line is a stop of its own here too.
            if (view.isNewline(p) && p == view.lineStartAt(p))
                break;
            if (view.prevChar(p) == -1)
                break;
        }
    }
    return p;
}

// Goes to the last character of the n-th word. In "foo bar", e from 0 gives 2, and from 2 it
// crosses the blank and gives 6.
int VimEngine::wordEnd(const TextView &view, int from, int n, bool bigWord, bool stayInWord) const
{
    int p = from;
    for (int rep = 0; rep < n; ++rep) {
        const int c = view.classAt(p, bigWord);
        // When asked to stay, a caret already on the last character of its word uses up the first
        // repetition there instead of running to the end of the next word.
        if (rep == 0 && stayInWord && c != 0) {
            const int next = view.nextGrapheme(p);
            if (view.classAt(next, bigWord) != c)
                continue;
        }
        int q = p;
        if (view.nextChar(q) == -1)
            break;
        p = q;
        if (c != 0 && view.classAt(p, bigWord) == c) {
            while (true) {
                int r = p;
                if (view.nextChar(r) == -1 || view.classAt(r, bigWord) != c) {
                    break;
                }
                p = r;
            }
            continue;
        }
        // Unlike wordForward this does not stop at empty lines, since they contain no word end.
        while (view.classAt(p, bigWord) == 0) {
            int r = p;
            if (view.nextChar(r) == -1)
                break;
            p = r;
        }
        const int run = view.classAt(p, bigWord);
        // Only blanks were left before the end of the text, so further repetitions could find
        // nothing.
        if (run == 0)
            break;
        while (true) {
            int r = p;
            if (view.nextChar(r) == -1 || view.classAt(r, bigWord) != run)
                break;
            p = r;
        }
    }
    if ((p >= view.size || view.isNewline(p)) && p > view.lineStartAt(p))
        p = view.previousGrapheme(p);
    return p;
}

// Looks for the n-th match on the current line, comparing whole grapheme clusters. If fewer than n
// matches exist the motion fails, so 3fx on a line with two x does not move.
std::optional<int> VimEngine::findChar(const TextView &view, int from, int n, int kind,
                                       const QString &cluster, bool repeat) const
{
    const bool forward = kind == 0 || kind == 2;
    const int lineStart = view.lineStartAt(from);
    const int lineEnd = view.lineEndAt(from);
    int p = from;
    // After t the caret already stands next to its match, so a plain repeat would find the same
    // one and not move. In "a.b.c", t. from 0 stays at 0; repeating it skips offset 1, matches at
    // 3 and lands on 2. With a larger count the later matches move the caret anyway.
    bool skipNext = repeat && n == 1 && (kind == 2 || kind == 3);
    for (int i = 0; i < n; ++i) {
        for (;;) {
            if (forward) {
                p = view.nextGrapheme(p);
                if (p >= lineEnd)
                    return std::nullopt;
            } else {
                if (p <= lineStart)
                    return std::nullopt;
                p = view.previousGrapheme(p);
            }
            if (skipNext) {
                skipNext = false;
                continue;
            }
            if (view.graphemeEquals(p, cluster))
                break;
        }
    }
    // t stops one cluster before its match and T one cluster after it.
    if (kind == 2)
        return view.previousGrapheme(p);
    if (kind == 3)
        return view.nextGrapheme(p);
    return p;
}

// Finds the n-th empty line that follows some text in the given direction. The flag in the result
// is true when the target character itself belongs to the motion.
std::optional<std::pair<int, bool>> VimEngine::paragraph(const TextView &view, int from, int n,
                                                         bool forward) const
{
    const auto isEmptyLine = [&](int lineStart) { return view.isNewline(lineStart); };
    int line = view.lineStartAt(from);
    for (int rep = 0; rep < n; ++rep) {
        // Empty lines count only after text has been passed, so starting within a group of blank
        // lines does not end at the next one of the same group.
        bool passedText = false;
        for (;;) {
            if (!isEmptyLine(line))
                passedText = true;
            const auto next = forward ? view.nextLineStart(line) : view.previousLineStart(line);
            if (!next) {
                // Running out of lines is accepted only for the last repetition. Going forward it
                // then ends on the last character of the final line, inclusive, so that an
                // operator covers it.
                if (rep < n - 1)
                    return std::nullopt;
                if (forward && !isEmptyLine(line)) {
                    const int end = view.lineEndAt(line);
                    return std::pair{view.previousGrapheme(end), true};
                }
                return std::pair{line, false};
            }
            line = *next;
            if (passedText && isEmptyLine(line))
                break;
        }
    }
    return std::pair{line, false};
}

// Starts an insert, or with replayText performs a finished one without leaving normal mode. If
// groupOpen is set the caller has already called beginEdit and hands that group over: it is closed
// here after a replay, or by finishInsert after typing.
void VimEngine::enterInsert(int insertKind, const std::optional<VimChange> &change,
                            const std::optional<QString> &replayText, bool groupOpen)
{
    const TextView view(text());
    // After a change operator the insertion point can be the line end, which normalizing could
    // pull back onto the last character, so the caret is only clamped in that case.
    const int c = insertKind == 0 && groupOpen ? view.clamp(caret()) : view.normalize(caret());
    if (!groupOpen)
        buffer->beginEdit();
    int point = c;
    switch (insertKind) {
    case 1:
        // On an empty line or at the end of the text there is no character to step over, so a
        // inserts in place.
        if (!(c >= view.size || view.isNewline(c)))
            point = view.nextGrapheme(c);
        break;
    case 2: point = view.firstNonBlankOfLine(c, false); break;
    case 3: point = view.lineEndAt(c); break;
    case 4:
        setCaret(view.lineEndAt(c), false);
        buffer->openLine();
        point = caret();
        break;
    case 5: {
        setCaret(view.lineStartAt(c), false);
        buffer->openLine();
        const int now = caret();
        // O opens its line at the start of the current one, which pushes that text down. The
        // offset just before the resulting caret is the new empty line above.
        point = now > 0 ? now - 1 : 0;
        break;
    }
    default: break;
    }
    if (replayText) {
        if (!replayText->isEmpty()) {
            const VimRange written = buffer->replace({point, 0}, *replayText);
            const TextView after(text());
            // The caret ends on the last character written, just where Escape would leave it after
            // typing the same text.
            setCaret(after.normalize(after.previousGrapheme(written.end())), true);
        } else {
            setCaret(TextView(text()).normalize(point), true);
        }
        clearPreferred();
        buffer->endEdit();
        return;
    }
    editGroupOpen = true;
    clearPreferred();
    // The mode is set before the caret, because setCaret applies its normal-mode correction
    // otherwise.
    mode = VimMode::insert;
    setCaret(point, true);
    VimChange record;
    // A change passed in, such as one made by an operator, is kept as the record, so the dot
    // command repeats both the change and the typed text.
    if (change) {
        record = *change;
    } else {
        record.action.kind = VimActionKind::insertEntry;
        record.action.insertKind = insertKind;
    }
    insertRecord = VimInsertRecord{point, record};
}

// Turns the typed text into the last change and closes the undo group. The text runs from the
// recorded start, which textChanged keeps up to date, to the caret, so the caret must not have
// moved yet.
void VimEngine::finishInsert()
{
    if (insertRecord && insertRecord->change) {
        VimChange change = *insertRecord->change;
        const TextView view(text());
        const int start = view.clamp(insertRecord->start);
        // A caret before the start gives empty text instead of a negative length.
        const int end = qMax(start, view.clamp(caret()));
        change.insertedText = text().mid(start, end - start);
        // Entering and leaving insert mode without typing must not replace what the dot command
        // repeats. o and O, kinds 4 and 5, are recorded even without text because they opened a
        // line.
        const bool plainInsert = change.action.kind == VimActionKind::insertEntry
            && change.action.insertKind <= 3;
        if (!(plainInsert && change.insertedText->isEmpty()))
            lastChange = change;
    }
    insertRecord.reset();
    if (editGroupOpen) {
        editGroupOpen = false;
        buffer->endEdit();
    }
}

// Records the typed text and closes the undo group while the mode stays insert. A later Escape
// finds no record and no open group, so nothing is recorded or closed twice.
void VimEngine::flushInsert()
{
    if (!buffer || mode != VimMode::insert)
        return;
    Busy guard(busy);
    finishInsert();
}

void VimEngine::enterVisual(VimMode visualMode)
{
    clearPending();
    visualAnchor = visualHead = normalizedCaret();
    mode = visualMode;
    showVisual();
}

// The mode changes before the caret is set, since cursorPosition and setCaret both depend on it.
// Without a given place the caret stays at the moving end of the selection.
void VimEngine::leaveVisual(std::optional<int> caretAt)
{
    clearPending();
    mode = VimMode::normal;
    const TextView view(text());
    clearPreferred();
    setCaret(view.normalize(caretAt.value_or(visualHead)), true);
}

// Gives the selected text with both end characters included, whichever end is lower: anchor 5 and
// head 2 give start 2 and length 4 for single-unit characters. In line mode it runs from the first
// line's start through the last line's newline.
VimRange VimEngine::visualRange() const
{
    const TextView view(text());
    const int low = qMin(visualAnchor, visualHead);
    const int high = qMax(visualAnchor, visualHead);
    if (mode == VimMode::visualLine) {
        const int from = view.lineStartAt(low);
        const int to = qMin(view.lineEndAt(high) + 1, view.size);
        return {from, to - from};
    }
    int to = view.isNewline(high) ? high + 1 : view.nextGrapheme(high);
    // Leaves the last offset of the text out of a character selection, while line mode may reach
    // the full size.
    to = qMin(to, qMax(0, view.size - 1));
    return {low, qMax(0, to - low)};
}

void VimEngine::showVisual()
{
    const TextView view(text());
    visualAnchor = view.normalize(visualAnchor);
    visualHead = view.normalize(visualHead);
    // Only the range handed to the buffer is shortened. Callers of visualRange still get the full
    // lines.
    VimRange range = visualRange();
    if (range.end() > view.size - 1)
        range.length = qMax(0, view.size - 1 - range.start);
    lastSelection = range;
    buffer->setSelection(range, true);
    lastSelection = buffer->selection();
}

void VimEngine::undoRedo(bool redo, int n)
{
    // An undo group still open has to be closed first, so that its edits form a finished step.
    if (editGroupOpen) {
        editGroupOpen = false;
        buffer->endEdit();
    }
    // Taken before the loop because the steps may move the caret. With 3u the caret goes to the
    // start of the last step that changed the text, and a step the buffer cannot make ends the
    // loop early.
    const int caretBefore = caret();
    std::optional<VimRange> last;
    for (int i = 0; i < n; ++i) {
        const QString before = text();
        const auto changed = redo ? buffer->redo() : buffer->undo();
        if (!changed)
            break;
        // A step that left the text as it was (the editor keeps one for "ra" on an a) says
        // nothing about where the change was: the caret stays.
        if (text() != before)
            last = changed;
    }
    const int at = last ? last->start : caretBefore;
    clearPreferred();
    setCaret(TextView(text()).normalize(at), true);
}

void VimEngine::repeatLastChange()
{
    const auto [n, typed] = effectiveCount();
    clearPending();
    if (!lastChange)
        return;
    // Works on a copy because replaying may record a change of its own. Storing it back afterwards
    // also keeps a newly typed count: after x, 3. deletes three characters and the next dot three
    // again.
    VimChange change = *lastChange;
    if (typed)
        change.count = n;
    // The outer group makes the whole repeat one undo step.
    buffer->beginEdit();
    replayChange(change, true);
    buffer->endEdit();
    lastChange = change;
}

// Returns to normal mode from any state and drops half-typed commands.
void VimEngine::resetMode()
{
    if (!buffer)
        return;
    Busy guard(busy);
    // Dropped before the group is closed and without calling finishInsert, so the unfinished
    // insert does not become the change that the dot command repeats.
    insertRecord.reset();
    if (editGroupOpen) {
        editGroupOpen = false;
        buffer->endEdit();
    }
    clearPending();
    closeCommandLine();
    message.reset();
    mode = VimMode::normal;
    clearPreferred();
    setCaret(normalizedCaret(), true);
    shownPending = pendingKeys;
}

// Keeps stored offsets valid when the text changes outside the engine's own commands, which
// includes ordinary typing in insert mode. The range is in new coordinates, and delta is how much
// the text grew.
void VimEngine::textChanged(VimRange changed, int delta)
{
    if (busy > 0 || !buffer)
        return;
    const int c = changed.start;
    // The end of the replaced part in the old text. A change at 10 that is now 5 long and grew by
    // 3 replaced 10 to 12, so d is 12.
    const int d = c + changed.length - delta;
    if (mode == VimMode::insert && insertRecord) {
        const int e = insertRecord->start;
        // A change at or after the insert's start leaves it alone, which is the usual case while
        // typing.
        if (e > c) {
            if (e < d) {
                insertRecord->start = c;
            } else if (d == e) {
                // The change ended exactly at the start, as when a backspace removes the character
                // before it. With the start at 20, c is 19, the length 0 and d 20, so the start
                // becomes 19.
                insertRecord->start = c + changed.length;
            } else {
                // The edit lies wholly before the start, so the insert is now somewhere else.
                // Recording begins there as a plain insert, because the original command no longer
                // belongs to that text.
                insertRecord->start = c;
                VimChange plain;
                plain.action.kind = VimActionKind::insertEntry;
                plain.action.insertKind = 0;
                insertRecord->change = plain;
            }
        }
    } else if (mode == VimMode::visual || mode == VimMode::visualLine) {
        const auto follow = [&](int &end) {
            // An end behind the change moves with the text, one inside the replaced part goes to
            // its start, and one before it stays. Inserting 3 characters at 10 moves an anchor at
            // 12 to 15.
            if (end >= d)
                end += delta;
            else if (end >= c)
                end = c;
        };
        follow(visualAnchor);
        follow(visualHead);
    }
}

// Reacts to a caret or selection change the engine did not make, such as a mouse click. A
// selection equal to lastSelection is an echo of its own call and is ignored.
void VimEngine::cursorMoved()
{
    if (busy > 0 || !buffer)
        return;
    const VimRange selection = buffer->selection();
    if (lastSelection && selection == *lastSelection)
        return;
    Busy guard(busy);
    closeCommandLine();
    // In insert mode the new place is only remembered, so typing carries on from there.
    if (mode == VimMode::insert) {
        lastSelection = selection;
    } else {
        // Outside insert mode the stored visual ends no longer match the screen, so visual mode
        // ends, half-typed commands are dropped and a foreign selection is collapsed to its start.
        if (mode != VimMode::normal)
            mode = VimMode::normal;
        clearPending();
        clearPreferred();
        const int start = TextView(text()).normalize(selection.start);
        if (selection.length != 0 || start != selection.start)
            setCaret(start, false);
        else
            lastSelection = selection;
    }
    shownPending = pendingKeys;
}

} // namespace velm::vim
