#pragma once

#include "vim/vimtypes.h"

#include <QList>
#include <QString>

namespace velm::vim {

// A Vim buffer over plain text, with an undo history of whole edit groups. Lines are indented
// with one tab per level. It has no layout, so display lines are text lines, and no folds.
class PlainBuffer : public VimBuffer {
public:
    explicit PlainBuffer(QString text = QStringLiteral("\n"));

    const QString &text() const override { return content; }
    VimRange selection() const override { return selected; }
    void setSelection(VimRange range, bool reveal) override;
    VimRange replace(VimRange range, const QString &text) override;
    VimRegister copyRich(VimRange range, bool linewise) override;
    VimRange pasteRich(const VimRegister &reg, int offset) override;
    void beginEdit() override;
    void endEdit() override;
    std::optional<VimRange> undo() override;
    std::optional<VimRange> redo() override;
    void openLine() override;
    void indentLines(VimRange range, int count) override;
    std::optional<int> moveDisplayLines(int offset, int count, std::optional<double> &preferredX) override;
    VimRange displayLine(int offset) override;
    void setClipboard(const VimRegister &) override {}
    std::optional<VimRegister> clipboard() override { return std::nullopt; }
    bool fold(int) override { return false; }
    std::optional<VimRange> foldAt(int) override { return std::nullopt; }
    void reveal(int) override {}

    // Typing as the editor does it in insert mode: the text goes in at the caret.
    VimRange type(const QString &typed);
    // How deep edit groups are open now, and how many outermost groups were closed.
    int editDepth() const { return depth; }
    int closedGroups() const { return groups; }

private:
    struct Snapshot {
        QString text;
        VimRange selection;
    };
    void record();
    std::optional<VimRange> restore(QList<Snapshot> &from, QList<Snapshot> &to);

    QString content;
    VimRange selected;
    int depth = 0;
    int groups = 0;
    std::optional<Snapshot> before;
    QList<Snapshot> undoStack;
    QList<Snapshot> redoStack;
};

} // namespace velm::vim
