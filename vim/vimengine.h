#pragma once

#include "vim/textview.h"
#include "vim/vimtypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace velm::vim {

enum class VimOperator : std::int32_t {
    deleteText = 0,
    change = 1,
    yank = 2,
    indent = 3,
    outdent = 4,
    toggleCase = 5,
};

enum class VimVisualOperator : std::int32_t {
    deleteText = 0,
    change = 1,
    indent = 2,
    outdent = 3,
    toggleCase = 4,
    join = 5,
    replace = 6,
};

enum class VimMotionKind : std::int32_t {
    left = 0,
    right = 1,
    down = 2,
    up = 3,
    wordForward = 4,
    wordBackward = 5,
    wordEnd = 6,
    lineStart = 7,
    firstNonBlank = 8,
    lineEnd = 9,
    nextLine = 10,
    previousLine = 11,
    firstLine = 12,
    lastLine = 13,
    findChar = 14,
    repeatFind = 15,
    paragraphForward = 16,
    paragraphBackward = 17,
    search = 18,
    searchNext = 19,
};

struct VimMotion {
    VimMotionKind kind = VimMotionKind::left;
    bool displayLines = false;
    bool bigWord = false;
    int findKind = 0;
    QString findText;
    bool reverse = false;
    QString pattern;
    bool forward = true;
};

struct VimMotionResult {
    int position = 0;
    // 0 exclusive, 1 inclusive, 2 linewise.
    int span = 0;
    bool keepColumn = false;
    bool valid = false;
};

struct VimTextObject {
    // 0 word, 1 quoted string, 2 delimited pair, 3 paragraph.
    int kind = 0;
    bool bigWord = false;
    bool doubleQuote = false;
    char16_t open = 0;
    char16_t close = 0;
    bool around = false;
};

struct VimTarget {
    // 0 a motion, 1 a text object, 2 whole lines.
    int kind = 2;
    VimMotion motion;
    VimTextObject object;
};

struct VimPendingArgument {
    // 0 a find character, 1 the character of "r", 2 an object key after "i" or "a".
    int kind = 0;
    int findKind = 0;
    bool around = false;
};

struct VimVisualShape {
    bool linewise = false;
    int lines = 0;
    int width = 0;
};

enum class VimActionKind : std::int32_t {
    operatorOnTarget = 0,
    insertEntry = 1,
    put = 2,
    join = 3,
    replaceChar = 4,
    toggleCaseChars = 5,
    visualOperation = 6,
};

struct VimAction {
    VimActionKind kind = VimActionKind::operatorOnTarget;
    VimOperator operatorKind = VimOperator::deleteText;
    VimTarget target;
    int insertKind = 0;
    bool after = false;
    QString text;
    VimVisualOperator visualOperator = VimVisualOperator::deleteText;
    QString visualText;
    VimVisualShape shape;
};

// The record that '.' replays.
struct VimChange {
    std::optional<int> count;
    VimAction action;
    std::optional<QString> insertedText;
};

struct VimFind {
    int findKind = 0;
    QString findText;
};

// The range a text object covers; end is one past it unless inclusive.
struct VimObjectRange {
    int start = 0;
    int end = 0;
    bool inclusive = false;
    bool linewise = false;
};

// Where the cursor stood when the command line opened: the search preview starts there and a
// cancelled line goes back to it.
struct VimSearchOrigin {
    VimRange selection;
    int visualAnchor = 0;
    int visualHead = 0;
    bool valid = false;
};

struct VimLineAddress {
    int line = 0;
    bool present = false;
};

struct VimInsertRecord {
    int start = 0;
    std::optional<VimChange> change;
};

// The Vim state machine: takes one key at a time and edits the buffer it is given. It never
// beeps; a key that completes nothing cancels what was pending.
class VimEngine {
public:
    VimEngine(VimBuffer *buffer, VimOptions options);

    VimOptions options;
    std::function<std::optional<VimMessage>(VimExCommand)> exHandler;
    std::function<void(const VimOptions &)> optionsChanged;
    VimBuffer *buffer = nullptr;
    VimMode mode = VimMode::normal;
    QString shownPending;
    QChar commandPrompt;
    QString commandText;
    bool commandLineOpen = false;
    std::optional<VimMessage> message;
    std::optional<VimRegister> registerContent;
    std::optional<double> preferredX;
    std::optional<int> preferredColumn;
    std::optional<VimFind> lastFind;
    std::optional<VimChange> lastChange;
    std::optional<int> count;
    std::optional<VimOperator> pendingOperator;
    std::optional<int> operatorCount;
    bool gPending = false;
    bool zPending = false;
    std::optional<VimPendingArgument> pendingArgument;
    QString pendingKeys;
    int visualAnchor = 0;
    int visualHead = 0;
    std::optional<VimInsertRecord> insertRecord;
    bool editGroupOpen = false;
    int busy = 0;
    std::optional<VimRange> lastSelection;
    std::optional<QString> lastSearchPattern;
    bool lastSearchForward = true;
    std::optional<QString> lastSubstitute;
    VimSearchOrigin searchOrigin;
    // ':' for ex lines, '/' for the search lines of both directions; oldest first.
    QHash<QChar, QStringList> commandHistory;
    int historyIndex = 0;
    bool historyBrowsing = false;
    QString historyPrefix;

    // An ex line that cannot run; the text is shown as an error.
    struct ExError {
        QString text;
    };

    bool handleKey(const VimKey &key);
    void resetMode();
    void flushInsert();
    void cursorMoved();
    void textChanged(VimRange changed, int delta);
    QString banner() const;
    int cursorPosition() const;
    // "line,column" of the cursor, both 1-based, the column in grapheme clusters; empty without
    // a buffer.
    QString ruler() const;

    VimMotionResult computeMotion(const VimMotion &motion, int from, int n, bool explicitCount,
                                  bool operatorPending, bool stayInWord = false);
    void doMotion(const VimMotion &motion);
    int adjustForFolds(int position, int oldPosition, const std::optional<VimMotion> &motion);

    void applyOperator(VimOperator op, const VimTarget &target);
    bool operate(VimOperator op, const VimTarget &target, int n, bool countTyped,
                 const std::optional<QString> &replayText);
    bool operateOnRange(VimVisualOperator op, VimRange range, bool linewise, int n,
                        const std::optional<QString> &replayText, const VimChange &change);
    void changeRange(VimRange range, bool linewise, const std::optional<QString> &replayText,
                     const VimChange &change);
    int deleteRange(VimRange range, bool linewise);
    // Indents (steps > 0) or outdents the whole lines of the range as one change; the caret
    // goes to the first line's first non-blank.
    void shiftLines(VimRange lines, int steps);
    // Pastes n copies of a register from offset on; returns where the first copy begins and
    // sets end past the last.
    int pasteCopies(const VimRegister &reg, int offset, int n, int &end);
    int toggleCaseRange(VimRange range);
    void performAction(const VimAction &action);
    bool replayChange(const VimChange &change, bool replaying);
    void visualOperation(VimVisualOperator op, const QString &text);
    void visualYank();
    void visualPut(bool after);
    bool joinLines(int n);

    // The selection of the visual modes as operators see it, and whether it is linewise.
    VimRange visualRange() const;

    void openCommandLine(QChar prompt, const QString &initialText);
    void commandLineKey(const VimKey &key);
    void executeCommandLine();
    void runExCommand(const QString &line, std::optional<std::pair<int, int>> visualLines);
    void runSet(const QString &arguments);
    std::optional<int> searchPattern(const QString &pattern, bool forward, int from, int count, bool quiet);
    void searchWordUnderCursor(bool forward);
    void substitute(const QString &arguments, int firstLine, int lastLine, const QList<int> &lineStarts);
    void goToLine(int line, const QList<int> &lineStarts);

    std::optional<VimObjectRange> textObjectRange(const VimTextObject &object, int position, int count) const;
    void selectTextObject(const VimTextObject &object);

private:
    struct Busy {
        explicit Busy(int &depth) : depth(depth) { ++depth; }
        ~Busy() { --depth; }
        int &depth;
    };

    const QString &text() const { return buffer->text(); }
    bool anythingPending() const;
    void clearPending();
    // The effective count and whether one was typed; the pending state stays.
    std::pair<int, bool> effectiveCount() const;
    int caret() const;
    int normalizedCaret() const;
    void setCaret(int offset, bool reveal);
    void clearPreferred();
    void dispatch(const VimKey &key);
    void dispatchText(const QString &k);
    void normalKey(const QString &k);
    void operatorKey(const QString &k);
    void visualKey(const QString &k);
    // The keys normal, operator-pending and visual mode share: "g", the finds, the motions.
    void prefixOrMotion(const QString &k);
    void gKey(const QString &k);
    void zKey(const QString &k);
    void argumentKey(const VimKey &key);
    std::optional<VimMotion> motionForKey(const QString &k) const;
    // groupOpen: the caller already opened the edit group the insert joins ("c").
    void enterInsert(int insertKind, const std::optional<VimChange> &change,
                     const std::optional<QString> &replayText, bool groupOpen = false);
    void finishInsert();
    void enterVisual(VimMode visualMode);
    void leaveVisual(std::optional<int> caretAt = std::nullopt);
    void showVisual();
    void undoRedo(bool redo, int n);
    void repeatLastChange();
    void writeRegister(VimRange range, bool linewise);
    std::optional<VimRegister> readRegister();
    void put(const VimRegister &reg, bool after, int n);
    VimVisualShape visualShape(VimRange range, bool linewise) const;
    bool replayVisual(const VimChange &change, int n);
    std::optional<int> skippingLineMove(const TextView &view, int from, int n) const;
    int wordForward(const TextView &view, int from, int n, bool bigWord, bool op, bool &inclusive) const;
    int wordBackward(const TextView &view, int from, int n, bool bigWord) const;
    int wordEnd(const TextView &view, int from, int n, bool bigWord, bool stayInWord) const;
    std::optional<int> findChar(const TextView &view, int from, int n, int kind,
                                const QString &cluster, bool repeat) const;
    std::optional<std::pair<int, bool>> paragraph(const TextView &view, int from, int n, bool forward) const;
    void restoreSearchOrigin();
    void closeCommandLine();
    void addHistory(const QString &text, QChar prompt);
    void browseHistory(bool older);
    void searchPreview();
    void commandLineSearch(QChar prompt, const QString &typed);
    void runSearchMotion(const QString &pattern, bool forward);
    void moveToLine(int line, const QList<int> &lineStarts);
    void linesOperator(VimOperator op, std::optional<std::pair<int, int>> range, const QList<int> &lineStarts);
    std::optional<QString> runAppCommand(VimExCommand command, const QString &typed);
};

} // namespace velm::vim
