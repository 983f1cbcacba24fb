#pragma once

#include "vim/vimoptions.h"

#include <QString>
#include <any>
#include <cstdint>
#include <optional>

// The values that cross between the Vim engine and the editor it drives. Offsets are UTF-16
// code-unit offsets into the buffer's text view, in which every line ends with '\n'.
namespace velm::vim {

struct VimRange {
    int start = 0;
    int length = 0;

    int end() const { return start + length; }
    friend bool operator==(const VimRange &, const VimRange &) = default;
};

enum class VimKeyKind : std::int32_t {
    text = 0,
    escape = 1,
    enter = 2,
    backspace = 3,
    tab = 4,
    left = 5,
    right = 6,
    up = 7,
    down = 8,
};

struct VimKey {
    QString text;
    VimKeyKind kind = VimKeyKind::text;
    bool control = false;

    // Escape itself, Ctrl-[ and Ctrl-C.
    bool isEscape() const;
    friend bool operator==(const VimKey &, const VimKey &) = default;
};

// A key from typed text and the Control state: control characters and the arrow code points
// U+F700 to U+F703 become the keys they stand for.
VimKey parseKey(const QString &text, bool control);

enum class VimMode : std::int32_t {
    normal = 0,
    insert = 1,
    visual = 2,
    visualLine = 3,
};

// "NORMAL", "INSERT", "VISUAL", "V-LINE"; empty for any other value.
QString modeName(int mode);
// "-- INSERT --" and its kin; empty in normal mode and for any other value.
QString modeBanner(int mode);

struct VimMessage {
    QString text;
    bool error = false;

    friend bool operator==(const VimMessage &, const VimMessage &) = default;
};

enum class VimExCommand : std::int32_t {
    write = 0,
    quit = 1,
    writeQuit = 2,
};

// The engine's one register. A linewise register's text ends with '\n'.
struct VimRegister {
    QString text;
    bool linewise = false;
    // Made by the buffer's copyRich and understood only by its pasteRich.
    std::any rich;
};

// What the engine needs of the text it edits.
class VimBuffer {
public:
    virtual ~VimBuffer() = default;
    virtual const QString &text() const = 0;
    virtual VimRange selection() const = 0;
    virtual void setSelection(VimRange range, bool reveal) = 0;
    virtual VimRange replace(VimRange range, const QString &text) = 0;
    virtual VimRegister copyRich(VimRange range, bool linewise) = 0;
    virtual VimRange pasteRich(const VimRegister &reg, int offset) = 0;
    virtual void beginEdit() = 0;
    virtual void endEdit() = 0;
    virtual std::optional<VimRange> undo() = 0;
    virtual std::optional<VimRange> redo() = 0;
    virtual void openLine() = 0;
    virtual void indentLines(VimRange range, int count) = 0;
    virtual std::optional<int> moveDisplayLines(int offset, int count,
                                                std::optional<double> &preferredX) = 0;
    virtual VimRange displayLine(int offset) = 0;
    virtual void setClipboard(const VimRegister &reg) = 0;
    virtual std::optional<VimRegister> clipboard() = 0;
    virtual bool fold(int action) = 0;
    virtual std::optional<VimRange> foldAt(int offset) = 0;
    virtual void reveal(int offset) = 0;
};

} // namespace velm::vim
