/*
 * Runs the one-line prompt opened for ':' commands and for searches: it edits the typed text,
 * recalls history, previews searches and carries out what was entered. Keys reach commandLineKey,
 * and after an edit at a search prompt searchPreview moves the caret from the place saved in
 * searchOrigin. Enter puts that place back, closes the prompt and goes on to commandLineSearch or
 * runExCommand. An Ex line is split into range, name and arguments, and the line starts read at
 * that point are handed to goToLine, substitute and linesOperator, so that list has to match the
 * buffer's current text. Searches and substitutions share lastSearchPattern and lastSearchForward,
 * and results and errors are reported through message.
 */
#include "vim/vimengine.h"

#include "vim/vimpattern.h"

#include <algorithm>

namespace velm::vim {

namespace {

// Applies separately to the ':' list and to the list that '/' and '?' share.
constexpr int historyLimit = 100;

// Offset 0 and the offset after every '\n' that does not end the text: a text ending in '\n'
// has no empty last line.
QList<int> lineStartsOf(const QString &text)
{
    // The leading 0 gives even an empty text one line, so callers can index the list without
    // testing for empty. "a\nb\n" yields {0, 2}: the loop stops before the last character, so the
    // final '\n' adds no start.
    QList<int> starts{0};
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) == u'\n')
            starts << int(i + 1);
    }
    return starts;
}

// 1-based line of an offset.
int lineOf(const QList<int> &starts, int offset)
{
    return int(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

// Restricted to ASCII because leadingNumber subtracts '0' from the unit, which would give nonsense
// for the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The value of the leading digits (at most nine of them count) and how many digits there were.
std::pair<qint64, int> leadingNumber(QStringView text)
{
    qint64 value = 0;
    int digits = 0;
    while (digits < text.size() && isAsciiDigit(text.at(digits))) {
        // Digits past the ninth leave the value alone but still count, so the caller can strip the
        // whole number. "12345678901" gives {123456789, 11}, and the value stays small enough for
        // an int.
        if (digits < 9)
            value = value * 10 + (text.at(digits).unicode() - u'0');
        ++digits;
    }
    return {value, digits};
}

QString dropLeadingSpaces(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == u' ')
        ++i;
    return text.mid(i);
}

VimLineAddress parseLineAddress(QString &text, int current, int last,
                                std::optional<std::pair<int, int>> visualLines)
{
    std::optional<qint64> value;
    if (text.startsWith(u'$')) {
        value = last;
        text.remove(0, 1);
    } else if (text.startsWith(u'.')) {
        value = current;
        text.remove(0, 1);
    } else if (text.startsWith(u'\'')) {
        // A mark needs the visual selection the command line was opened on. The error is thrown
        // rather than returned, so calls belong inside the try block of runExCommand.
        const QChar mark = text.size() > 1 ? text.at(1) : QChar();
        if ((mark != u'<' && mark != u'>') || !visualLines)
            throw VimEngine::ExError{QStringLiteral("E20: Mark not set")};
        value = mark == u'<' ? visualLines->first : visualLines->second;
        text.remove(0, 2);
    } else if (!text.isEmpty() && isAsciiDigit(text.at(0))) {
        const auto [number, digits] = leadingNumber(text);
        value = number;
        text.remove(0, digits);
    }
    while (text.startsWith(u'+') || text.startsWith(u'-')) {
        const bool add = text.at(0) == u'+';
        text.remove(0, 1);
        const auto [number, digits] = leadingNumber(text);
        text.remove(0, digits);
        // A bare sign means one line, while "+0" really adds nothing; that is why the digit count
        // is tested and not the number.
        const qint64 amount = digits == 0 ? 1 : number;
        if (!value)
            value = current;
        *value += add ? amount : -amount;
    }
    if (!value)
        return {};
    // Limits the value while it is still 64 bits wide, so that a long chain of offsets is cut to
    // the text's lines before it is narrowed to int.
    return {int(qMin<qint64>(last, qMax<qint64>(0, *value))), true};
}

// Ties an option's two names to its member in VimOptions, so that runSet can read and write it
// without a case for each option.
struct OptionEntry {
    const char16_t *longName;
    const char16_t *shortName;
    std::uint8_t VimOptions::*field;
};

// Both findOption and the listings of runSet walk this table; its order is the order in which
// options are listed.
const OptionEntry optionTable[] = {
    {u"number", u"nu", &VimOptions::lineNumbers},
    {u"relativenumber", u"rnu", &VimOptions::relativeNumbers},
};

// Matches the long or the short name exactly, case included. The result points into the static
// table, so it stays valid, and is null for an unknown name.
const OptionEntry *findOption(const QString &name)
{
    for (const OptionEntry &option : optionTable) {
        if (name == QStringView(option.longName) || name == QStringView(option.shortName))
            return &option;
    }
    return nullptr;
}

// Reads up to the next delimiter that no backslash escapes; the delimiter is consumed.
QString takeDelimited(const QStringList &clusters, qsizetype &i, const QString &delimiter)
{
    // Called twice in a row by substitute with the same i. For "/a\/b/c/g" and i = 1 the first
    // call returns "a/b", the second "c", and i is left at "g". If the closing delimiter is
    // missing, the rest of the text is the part.
    QString part;
    while (i < clusters.size()) {
        const QString &c = clusters.at(i);
        if (c == delimiter) {
            ++i;
            break;
        }
        // Takes the backslash and the cluster after it together, so in "\\/" the second backslash
        // does not escape the delimiter. The backslash is dropped only before the delimiter; other
        // escapes stay whole for the pattern or replacement to interpret. One at the very end is
        // kept as an ordinary character.
        if (c == u"\\" && i + 1 < clusters.size()) {
            const QString &next = clusters.at(i + 1);
            part += next == delimiter ? next : c + next;
            i += 2;
            continue;
        }
        part += c;
        ++i;
    }
    return part;
}

// The suffix differs between callers: "es" for match, "s" for line and substitution.
QString pluralSuffix(int n, const char *suffix)
{
    return n > 1 ? QString::fromLatin1(suffix) : QString();
}

} // namespace

// Vim's replacement text as a template of IcuRegex::expandTemplate. Literal digits get a
// backslash, so that "\1" followed by "2" stays group 1 and a "2".
QString toReplacementTemplate(const QString &replacement)
{
    // For example, "\1&x$5" becomes "$1$0x\$\5": group 1, the whole match, an x, then a literal
    // dollar and a literal 5.
    const QStringList clusters = graphemes(replacement);
    QString out;
    const auto literal = [&out](const QString &c) {
        if (c == u"$" || c == u"\\" || (c.size() == 1 && isAsciiDigit(c.at(0))))
            out += u'\\';
        out += c;
    };
    for (qsizetype i = 0; i < clusters.size(); ++i) {
        const QString &c = clusters.at(i);
        if (c == u"&") {
            out += QStringLiteral("$0");
        } else if (c == u"\\") {
            // A backslash with nothing after it stands for itself.
            if (i + 1 >= clusters.size()) {
                literal(c);
                break;
            }
            // Steps over the escaped cluster so that the loop does not read it again. Without this
            // "\&" would insert the whole match instead of a plain ampersand.
            const QString &t = clusters.at(++i);
            if (t.size() == 1 && isAsciiDigit(t.at(0)))
                out += u'$' + t;
            else if (t == u"r" || t == u"n")
                out += u'\n';
            else if (t == u"t")
                out += u'\t';
            else
                literal(t);
        } else {
            literal(c);
        }
    }
    return out;
}

// Saves the selection and both visual ends before anything is typed, because previews move them
// and cancelling has to bring them back.
void VimEngine::openCommandLine(QChar prompt, const QString &initialText)
{
    searchOrigin = {buffer->selection(), visualAnchor, visualHead, true};
    commandPrompt = prompt;
    commandText = initialText;
    commandLineOpen = true;
    historyBrowsing = false;
    message.reset();
}

// Invalidates searchOrigin, after which restoreSearchOrigin does nothing. A caller that wants the
// old place back has to restore first and close second.
void VimEngine::closeCommandLine()
{
    commandLineOpen = false;
    commandText.clear();
    searchOrigin.valid = false;
}

// Undoes what searchPreview moved: in visual modes both ends of the selection, otherwise the
// buffer's own selection. The origin stays valid, so it can be restored again after each failed
// preview.
void VimEngine::restoreSearchOrigin()
{
    if (!searchOrigin.valid)
        return;
    if (mode == VimMode::visual || mode == VimMode::visualLine) {
        visualAnchor = searchOrigin.visualAnchor;
        visualHead = searchOrigin.visualHead;
        showVisual();
    } else {
        lastSelection = searchOrigin.selection;
        buffer->setSelection(searchOrigin.selection, true);
        // Reads the selection back, so that lastSelection holds what the buffer now reports rather
        // than what was asked for.
        lastSelection = buffer->selection();
    }
}

void VimEngine::commandLineKey(const VimKey &key)
{
    // Ctrl-H acts as backspace throughout. On an empty text either one leaves the prompt just as
    // Escape does.
    const bool backspace = key.kind == VimKeyKind::backspace || (key.control && key.text == u"h");
    if (key.isEscape() || (backspace && commandText.isEmpty())) {
        restoreSearchOrigin();
        closeCommandLine();
        clearPending();
        return;
    }
    if (key.kind == VimKeyKind::enter) {
        executeCommandLine();
        return;
    }
    if (backspace) {
        commandText = withoutLastGrapheme(commandText);
    } else if (key.kind == VimKeyKind::text && !key.control) {
        // Typing ends the walk through history, so the next Up takes the new text as its prefix.
        commandText += key.text;
        historyBrowsing = false;
    } else if (key.control && key.text == u"u") {
        commandText.clear();
    } else if (key.control && key.text == u"w") {
        // Ctrl-W drops trailing spaces, then a run of letters, digits and underscores, or else a
        // single other cluster. "foo bar  " becomes "foo ", and "a+=" becomes "a+".
        while (commandText.endsWith(u' '))
            commandText.chop(1);
        const auto wordy = [](const QString &c) { return isAlphabetic(c) || isNumber(c) || c == u"_"; };
        if (!commandText.isEmpty() && wordy(lastGrapheme(commandText))) {
            while (!commandText.isEmpty() && wordy(lastGrapheme(commandText)))
                commandText = withoutLastGrapheme(commandText);
        } else {
            commandText = withoutLastGrapheme(commandText);
        }
    } else if (key.kind == VimKeyKind::up || key.kind == VimKeyKind::down) {
        browseHistory(key.kind == VimKeyKind::up);
    } else {
        // Keys without a meaning here return before the preview, since the text has not changed.
        return;
    }
    if (commandPrompt != u':' && searchOrigin.valid)
        searchPreview();
}

// Walks only the entries that start with the text present when browsing began. With "set nu", "w",
// "set rnu" stored and "set" typed, Up shows "set rnu" and then "set nu", passing over "w"; Down
// goes back to "set rnu" and then to the typed "set".
void VimEngine::browseHistory(bool older)
{
    const QStringList list = commandHistory.value(commandPrompt == u':' ? u':' : u'/');
    if (!historyBrowsing)
        historyPrefix = commandText;
    // The typed text sits one place past the newest entry, so the first Up begins at the last
    // entry.
    const int start = historyBrowsing ? historyIndex : int(list.size());
    // Running off the old end leaves the loop without touching commandText or historyIndex, so the
    // oldest match stays on show.
    for (int i = older ? start - 1 : start + 1; i >= 0; i += older ? -1 : 1) {
        if (i >= list.size()) {
            commandText = historyPrefix;
            historyBrowsing = false;
            return;
        }
        if (list.at(i).startsWith(historyPrefix)) {
            commandText = list.at(i);
            historyIndex = i;
            historyBrowsing = true;
            return;
        }
    }
}

// The newest entry is last. Adding a text again moves it there instead of storing it twice, and an
// empty text is not kept.
void VimEngine::addHistory(const QString &text, QChar prompt)
{
    if (text.isEmpty())
        return;
    QStringList &list = commandHistory[prompt == u':' ? u':' : u'/'];
    list.removeAll(text);
    list << text;
    while (list.size() > historyLimit)
        list.removeFirst();
}

// Shows where the typed pattern would lead without recording it: lastSearchPattern changes only on
// Enter. An empty text, an invalid pattern or a miss puts the caret or selection back to the
// origin.
void VimEngine::searchPreview()
{
    const bool visual = mode == VimMode::visual || mode == VimMode::visualLine;
    if (commandText.isEmpty()) {
        restoreSearchOrigin();
        return;
    }
    // Starts from the saved origin, not from the previewed caret. Otherwise each further letter
    // would move on to a later match instead of narrowing the current one.
    const int from = visual ? searchOrigin.visualHead : TextView(text()).normalize(searchOrigin.selection.start);
    const auto found = searchPattern(commandText, commandPrompt == u'/', from, 1, true);
    if (!found) {
        restoreSearchOrigin();
        return;
    }
    const int position = adjustForFolds(TextView(text()).normalize(*found), from, std::nullopt);
    if (visual) {
        visualHead = position;
        showVisual();
    } else {
        setCaret(position, true);
    }
}

// Restores the origin first so that the real search starts where the prompt was opened; starting
// at the previewed match would skip past it.
void VimEngine::executeCommandLine()
{
    // Copied because closeCommandLine clears commandText.
    const QChar prompt = commandPrompt;
    const QString typed = commandText;
    restoreSearchOrigin();
    closeCommandLine();
    addHistory(typed, prompt);
    // A search returns while visual mode is still on, so it can move the head of the selection.
    // Only an Ex command leaves visual mode.
    if (prompt != u':') {
        commandLineSearch(prompt, typed);
        return;
    }
    // Worked out before leaveVisual, while both ends still describe the selection. The ends may be
    // in either order, hence qMin and qMax.
    std::optional<std::pair<int, int>> visualLines;
    const bool visual = mode == VimMode::visual || mode == VimMode::visualLine;
    if (visual) {
        const QList<int> starts = lineStartsOf(text());
        visualLines = std::pair{lineOf(starts, qMin(visualAnchor, visualHead)),
                                lineOf(starts, qMax(visualAnchor, visualHead))};
    }
    clearPending();
    if (visual)
        leaveVisual(visualHead);
    runExCommand(typed, visualLines);
}

// An empty text repeats the last pattern, but in the direction of the prompt just used: '?' and
// Enter goes backward even if the pattern was last searched forward.
void VimEngine::commandLineSearch(QChar prompt, const QString &typed)
{
    const std::optional<QString> pattern = typed.isEmpty() ? lastSearchPattern : std::optional(typed);
    if (!pattern) {
        // Pending input is dropped only on failure; on the normal path it is left in place for
        // doMotion.
        clearPending();
        message = VimMessage{QStringLiteral("E35: No previous regular expression"), true};
        return;
    }
    lastSearchPattern = *pattern;
    lastSearchForward = prompt == u'/';
    runSearchMotion(*pattern, lastSearchForward);
}

void VimEngine::runSearchMotion(const QString &pattern, bool forward)
{
    VimMotion motion;
    motion.kind = VimMotionKind::search;
    motion.pattern = pattern;
    motion.forward = forward;
    doMotion(motion);
}

// Returns the start offset of the count-th match from the position, wrapping round the text, or
// none if the pattern is invalid or has no match on a line. A count below 1 acts as 1. With quiet
// set, message is left untouched, which the preview relies on.
std::optional<int> VimEngine::searchPattern(const QString &pattern, bool forward, int from, int count, bool quiet)
{
    const auto regex = compileVimPattern(pattern);
    if (!regex) {
        if (!quiet)
            message = VimMessage{QStringLiteral("E383: Invalid search string: ") + pattern, true};
        return std::nullopt;
    }
    const QString &t = text();
    const int size = int(t.size());
    int position = from;
    bool wrapped = false;
    // An empty match after the final line break ("$" or "\n*" there) stands where Vim has no
    // line: searches pass it by.
    const auto onALine = [size](const IcuRegex::Match &match) { return match.range.start < size; };
    // Each round starts from the match of the round before. Once a round has wrapped, the flag
    // stays set, so the notice appears once however many rounds follow.
    for (int i = 0; i < qMax(1, count); ++i) {
        std::optional<int> found;
        if (forward) {
            // As Vim does, matches are taken left to right from the line's start and the search
            // goes on at the end of the one under the cursor, not inside it: n after /o\+ on
            // "foo" skips the second o. A match is past the caret when the caret it gives is: one
            // on a line's end puts the caret on the line's last character, so /$ and n go on to
            // the next line instead of finding the caret's own line end again.
            const TextView view(t);
            const int start = view.lineStartAt(qBound(0, position, size));
            const auto past = [&view, position, &onALine](const IcuRegex::Match &match) {
                return onALine(match) && view.normalize(match.range.start) > position;
            };
            if (const auto match = regex->firstMatchWhere(t, {start, size - start}, past)) {
                // Nothing past the caret: take the first match of the whole text. If the text has
                // just one match, this is the one the caret is already on.
                found = match->range.start;
            } else if (const auto again = regex->firstMatchWhere(t, {0, size}, onALine)) {
                found = again->range.start;
                wrapped = true;
            }
        } else {
            // Goes through the matches up to the caret from the last to the first. The strict
            // comparison leaves out an empty match at the caret itself, which would keep the
            // search in place.
            const auto before = regex->allMatches(t, {0, qBound(0, position, size)});
            for (auto it = before.rbegin(); it != before.rend(); ++it) {
                if (it->range.start < position && onALine(*it)) {
                    found = it->range.start;
                    break;
                }
            }
            // With no match before the caret, the last one in the whole text is taken; it may lie
            // at the caret or after it.
            if (!found) {
                const auto all = regex->allMatches(t, {0, size});
                for (auto it = all.rbegin(); it != all.rend(); ++it) {
                    if (onALine(*it)) {
                        found = it->range.start;
                        wrapped = true;
                        break;
                    }
                }
            }
        }
        if (!found) {
            if (!quiet)
                message = VimMessage{QStringLiteral("E486: Pattern not found: ") + pattern, true};
            return std::nullopt;
        }
        position = *found;
    }
    if (wrapped && !quiet) {
        message = VimMessage{forward ? QStringLiteral("search hit BOTTOM, continuing at TOP")
                                     : QStringLiteral("search hit TOP, continuing at BOTTOM"),
                             true};
    }
    return position;
}

// Searches for the whole word at the caret, or at the head of a visual selection. The position
// itself has to be in a word: the search does not look along the line for one.
void VimEngine::searchWordUnderCursor(bool forward)
{
    const bool visual = mode == VimMode::visual || mode == VimMode::visualLine;
    const TextView view(text());
    const int position = visual ? visualHead : view.normalize(caret());
    const int start = view.runStart(position, false);
    const int end = view.runEnd(position, false);
    if (end <= start || view.isNewline(position) || view.classAt(position, false) != 2) {
        clearPending();
        message = VimMessage{QStringLiteral("E348: No string under cursor"), true};
        return;
    }
    // The word boundaries keep a search for "foo" from stopping at "foobar". Characters with a
    // meaning in patterns get a backslash, so the word matches literally.
    QString pattern = QStringLiteral("\\<");
    for (const QString &c : graphemes(text().mid(start, end - start))) {
        if (c.size() == 1 && QStringLiteral("\\/.*$^~[]").contains(c.at(0)))
            pattern += u'\\';
        pattern += c;
    }
    pattern += QStringLiteral("\\>");
    lastSearchPattern = pattern;
    lastSearchForward = forward;
    addHistory(pattern, u'/');
    // Going backward from inside a word, the caret first moves to the word's start. Since
    // searchPattern accepts only earlier starts, the word itself is then found only after
    // wrapping. A visual selection or a pending operator keeps its position.
    if (!forward && !visual && !pendingOperator && position != start)
        setCaret(start, false);
    runSearchMotion(pattern, forward);
}

void VimEngine::goToLine(int line, const QList<int> &lineStarts)
{
    if (lineStarts.isEmpty())
        return;
    const TextView view(text());
    const int from = mode == VimMode::visual || mode == VimMode::visualLine ? visualHead : normalizedCaret();
    const int start = lineStarts.at(qBound(1, line, int(lineStarts.size())) - 1);
    const int target = adjustForFolds(view.normalize(view.firstNonBlankOfLine(start, true)), from, std::nullopt);
    clearPreferred();
    if (mode == VimMode::visual || mode == VimMode::visualLine) {
        visualHead = target;
        showVisual();
    } else {
        setCaret(target, true);
    }
}

// Expects the text after the command name, such as "/a/b/g", and a 1-based range of lines. Checks
// come first: the buffer is edited only once the pattern has compiled and matches have been
// collected.
void VimEngine::substitute(const QString &arguments, int firstLine, int lastLine, const QList<int> &lineStarts)
{
    const QString typed = trimmed(arguments);
    const QStringList clusters = graphemes(typed);
    if (clusters.isEmpty()) {
        // A bare command repeats the last one, flags included, on the new range. The text stored
        // below is not empty, so the repeated call does not come back here.
        if (lastSubstitute && !lastSubstitute->isEmpty())
            substitute(*lastSubstitute, firstLine, lastLine, lineStarts);
        else
            message = VimMessage{QStringLiteral("E35: No previous regular expression"), true};
        return;
    }
    const QString delimiter = clusters.at(0);
    if (isAlphabetic(delimiter) || isNumber(delimiter) || delimiter == u"\\" || delimiter == u"\""
        || delimiter == u"|") {
        message = VimMessage{QStringLiteral("E146: Regular expressions can't be delimited by letters"), true};
        return;
    }
    // Begins after the opening delimiter. Each call moves i past its part, so what remains after
    // the second call is the flags.
    qsizetype i = 1;
    QString pattern = takeDelimited(clusters, i, delimiter);
    const QString replacement = takeDelimited(clusters, i, delimiter);
    const QString flags = clusters.mid(i).join(QString()).trimmed();
    // Stored before the pattern and flags are checked, so a repeat also covers a command that
    // ended in an error.
    lastSubstitute = typed;
    if (pattern.isEmpty()) {
        if (!lastSearchPattern) {
            message = VimMessage{QStringLiteral("E35: No previous regular expression"), true};
            return;
        }
        pattern = *lastSearchPattern;
    }
    if (flags.contains(u'c')) {
        message = VimMessage{QStringLiteral("E: confirming each substitution (c) is not supported"), true};
        return;
    }
    // The case prefix goes on a copy, which keeps it out of error messages and out of
    // lastSearchPattern.
    QString compiled = pattern;
    if (flags.contains(u'i'))
        compiled.prepend(QStringLiteral("\\c"));
    if (flags.contains(u'I'))
        compiled.prepend(QStringLiteral("\\C"));
    const auto regex = compileVimPattern(compiled);
    if (!regex) {
        message = VimMessage{QStringLiteral("E383: Invalid search string: ") + pattern, true};
        return;
    }
    const QString &t = text();
    const int lineCount = int(lineStarts.size());
    const int first = qBound(1, firstLine, lineCount);
    const int last = qBound(first, lastLine, lineCount);
    const int start = lineStarts.at(first - 1);
    const bool reachesEnd = last >= lineCount;
    const int end = reachesEnd ? qMax(start, int(t.size()) - 1) : lineStarts.at(last);

    std::vector<IcuRegex::Match> taken;
    int linesWithMatch = 0;
    int previousLine = 0;
    for (IcuRegex::Match &match : regex->allMatches(t, {start, end - start})) {
        // Here end is the start of the line after the range, where an empty match can still be
        // found; that match belongs to the next line.
        if (!reachesEnd && match.range.start >= end)
            continue;
        const int line = lineOf(lineStarts, match.range.start);
        // Matches come from left to right, so comparing with the previous line is enough to keep
        // just the first on each line. The initial 0 equals no line, as lines count from 1.
        if (line == previousLine && !flags.contains(u'g'))
            continue;
        if (line != previousLine)
            ++linesWithMatch;
        previousLine = line;
        taken.push_back(std::move(match));
    }
    if (taken.empty()) {
        if (!flags.contains(u'e'))
            message = VimMessage{QStringLiteral("E486: Pattern not found: ") + pattern, true};
        return;
    }
    const int count = int(taken.size());
    // Only counts: returns before the buffer or the last search pattern is changed.
    if (flags.contains(u'n')) {
        message = VimMessage{QStringLiteral("%1 match%2 on %3 line%4")
                                 .arg(count).arg(pluralSuffix(count, "es"))
                                 .arg(linesWithMatch).arg(pluralSuffix(linesWithMatch, "s")),
                             false};
        return;
    }
    lastSearchPattern = pattern;
    lastSearchForward = true;
    // Every replacement comes from the one reading of the text; going from the last match to
    // the first keeps the earlier matches' offsets valid while the buffer changes.
    const QString templateText = toReplacementTemplate(replacement);
    QStringList replacements;
    replacements.reserve(count);
    for (const IcuRegex::Match &match : taken)
        replacements << regex->expandTemplate(match, t, templateText);
    buffer->beginEdit();
    // With matches at 0 and 4 and a replacement one unit longer, replacing at 0 first would move
    // the second match to 5.
    for (int k = count - 1; k >= 0; --k)
        buffer->replace(taken.at(std::size_t(k)).range, replacements.at(k));
    buffer->endEdit();
    // The line starts are read again because the edit may have moved them.
    goToLine(previousLine, lineStartsOf(text()));
    if (count > 1) {
        message = VimMessage{QStringLiteral("%1 substitution%2 on %3 line%4")
                                 .arg(count).arg(pluralSuffix(count, "s"))
                                 .arg(linesWithMatch).arg(pluralSuffix(linesWithMatch, "s")),
                             false};
    }
}

// Hands writing and quitting to the host through exHandler, whose result becomes the message.
// Without a handler the error text is returned, and the caller reports it.
std::optional<QString> VimEngine::runAppCommand(VimExCommand command, const QString &typed)
{
    if (!exHandler)
        return QStringLiteral("E492: Not an editor command: ") + typed;
    message = exHandler(command);
    return std::nullopt;
}

void VimEngine::linesOperator(VimOperator op, std::optional<std::pair<int, int>> range, const QList<int> &lineStarts)
{
    const int before = normalizedCaret();
    const int current = lineOf(lineStarts, before);
    const auto [first, last] = range.value_or(std::pair{current, current});
    setCaret(lineStarts.at(qBound(1, first, int(lineStarts.size())) - 1), false);
    clearPending();
    count = last - first + 1;
    VimTarget target;
    target.kind = 2;
    applyOperator(op, target);
    // Yanking leaves the text unchanged, so the earlier offset still holds and the caret can
    // return to it. After a delete that offset may be gone.
    if (op == VimOperator::yank)
        setCaret(TextView(text()).normalize(before), true);
}

// Reads the line from left to right: colons, range, name, an optional '!', arguments. visualLines,
// if given, is what the marks '< and '> stand for.
void VimEngine::runExCommand(const QString &line, std::optional<std::pair<int, int>> visualLines)
{
    QString rest = trimmed(line);
    while (rest.startsWith(u':'))
        rest = dropLeadingSpaces(rest.mid(1));
    if (rest.isEmpty())
        return;
    // Keeps the range as well, so an error message quotes the command as entered.
    const QString typed = trimmed(line);
    const auto notACommand = [&] {
        message = VimMessage{QStringLiteral("E492: Not an editor command: ") + typed, true};
    };
    try {
        const QList<int> starts = lineStartsOf(text());
        const int current = lineOf(starts, normalizedCaret());
        const int last = int(starts.size());
        std::optional<std::pair<int, int>> range;
        if (rest.startsWith(u'%')) {
            rest.remove(0, 1);
            range = std::pair{1, last};
        } else {
            const VimLineAddress a = parseLineAddress(rest, current, last, visualLines);
            if (a.present) {
                if (rest.startsWith(u',') || rest.startsWith(u';')) {
                    rest.remove(0, 1);
                    VimLineAddress b = parseLineAddress(rest, current, last, visualLines);
                    if (!b.present)
                        b = a;
                    range = std::pair{qMax(1, qMin(a.line, b.line)), qMax(1, qMax(a.line, b.line))};
                } else {
                    range = std::pair{qMax(1, a.line), qMax(1, a.line)};
                }
            }
        }
        rest = dropLeadingSpaces(rest);
        const QString afterRange = rest;
        const QStringList clusters = graphemes(rest);
        qsizetype nameLength = 0;
        int nameClusters = 0;
        // The name is the run of leading letters, so "s/a/b/" splits into "s" and "/a/b/" without
        // a space. Its length is summed in UTF-16 units, as left and mid need, not in clusters.
        while (nameClusters < clusters.size() && isAlphabetic(clusters.at(nameClusters)))
            nameLength += clusters.at(nameClusters++).size();
        const QString name = rest.left(nameLength);
        QString tail = rest.mid(nameLength);
        if (tail.startsWith(u'!'))
            tail.remove(0, 1);
        const QString arguments = trimmed(tail);

        if (name.isEmpty() && (arguments.isEmpty() || afterRange.startsWith(u'!'))) {
            if (!range) {
                notACommand();
                return;
            }
            goToLine(qMin(range->second, last), starts);
            return;
        }
        // Compares whole names, so an abbreviation works only if it is listed: "w" and "write" do,
        // "wri" does not.
        const auto is = [&name](std::initializer_list<const char16_t *> names) {
            return std::any_of(names.begin(), names.end(), [&](const char16_t *n) { return name == QStringView(n); });
        };
        std::optional<VimExCommand> appCommand;
        if (is({u"w", u"write", u"up", u"update"})) {
            appCommand = VimExCommand::write;
        } else if (is({u"q", u"quit", u"clo", u"close"})) {
            appCommand = VimExCommand::quit;
        } else if (is({u"wq", u"x", u"xi", u"xit", u"exi", u"exit"})) {
            appCommand = VimExCommand::writeQuit;
        } else if (is({u"s", u"substitute"})) {
            const auto lines = range.value_or(std::pair{current, current});
            substitute(tail, lines.first, lines.second, starts);
        } else if (is({u"noh", u"nohlsearch"})) {
            // Matches are never highlighted, so there is nothing to hide.
        } else if (is({u"d", u"de", u"del", u"delete"})) {
            linesOperator(VimOperator::deleteText, range, starts);
        } else if (is({u"y", u"ya", u"yank"})) {
            linesOperator(VimOperator::yank, range, starts);
        } else if (is({u"se", u"set", u"setl", u"setlocal", u"setg", u"setglobal"})) {
            runSet(arguments);
        } else if (is({u"u", u"undo"})) {
            undoRedo(false, 1);
        } else if (is({u"red", u"redo"})) {
            undoRedo(true, 1);
        } else {
            notACommand();
        }
        if (appCommand) {
            if (const auto failure = runAppCommand(*appCommand, typed))
                message = VimMessage{*failure, true};
        }
    } catch (const ExError &error) {
        // Address errors arrive here before any command has run, so the buffer is unchanged.
        message = VimMessage{error.text, true};
    }
}

// Applies the arguments from left to right to a copy of the options. An unknown name returns
// before the copy is stored, so "nu foo" changes nothing. Later arguments see earlier ones: "nu
// nu?" reports number as on.
void VimEngine::runSet(const QString &arguments)
{
    QStringList tokens;
    for (const QString &piece : arguments.split(u' ', Qt::SkipEmptyParts))
        tokens << piece.split(u'\t', Qt::SkipEmptyParts);
    enum class Action { on, off, toggle, query, reset };
    Action defaultAction = Action::on;
    const bool bare = tokens.isEmpty();
    // Without arguments each option in the table is queried, and the query case below then lists
    // only those that are on.
    if (bare) {
        for (const OptionEntry &option : optionTable)
            tokens << QString::fromUtf16(option.longName);
        defaultAction = Action::query;
    }
    VimOptions changed = options;
    QStringList output;
    const auto listed = [&changed](const OptionEntry &option) {
        return (changed.*option.field ? QString() : QStringLiteral("no")) + QString::fromUtf16(option.longName);
    };
    for (const QString &typedToken : tokens) {
        if (typedToken == u"all") {
            for (const OptionEntry &option : optionTable)
                output << listed(option);
            continue;
        }
        QString token = typedToken;
        Action action = defaultAction;
        if (token.endsWith(u'?')) {
            action = Action::query;
            token.chop(1);
        } else if (token.endsWith(u'!')) {
            action = Action::toggle;
            token.chop(1);
        } else if (token.endsWith(u'&') || token.endsWith(u"&vim") || token.endsWith(u"&vi")) {
            action = Action::reset;
            token = token.left(token.indexOf(u'&'));
        }
        const OptionEntry *option = findOption(token);
        // The full name is tried first and the prefixes only if it fails: "nonu" turns number off,
        // "invrnu" toggles relativenumber. They apply only to a token without a suffix, so "nonu?"
        // is an unknown option.
        if (!option && action == Action::on) {
            if (token.startsWith(u"no") && (option = findOption(token.mid(2))))
                action = Action::off;
            else if (token.startsWith(u"inv") && (option = findOption(token.mid(3))))
                action = Action::toggle;
        }
        if (!option) {
            const bool assignment = typedToken.contains(u'=') || typedToken.contains(u':');
            message = VimMessage{(assignment ? QStringLiteral("E474: Invalid argument: ")
                                             : QStringLiteral("E518: Unknown option: "))
                                     + typedToken,
                                 true};
            return;
        }
        switch (action) {
        case Action::query:
            if (!bare || changed.*option->field)
                output << listed(*option);
            break;
        case Action::toggle: changed.*option->field = changed.*option->field ? 0 : 1; break;
        // Reset shares this case, which makes off the default of each option in the table.
        case Action::off:
        case Action::reset: changed.*option->field = 0; break;
        case Action::on: changed.*option->field = 1; break;
        }
    }
    // The callback runs only for a real difference: with number off, "nu nonu" ends where it began
    // and reports nothing. options is already updated when it runs.
    if (!(changed == options)) {
        options = changed;
        if (optionsChanged)
            optionsChanged(options);
    }
    if (!output.isEmpty())
        message = VimMessage{output.join(QStringLiteral("  ")), false};
}

} // namespace velm::vim
