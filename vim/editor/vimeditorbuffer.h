#pragma once

#include "document/blocks.h"
#include "vim/vimtypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>
#include <QMetaObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <functional>
#include <optional>
#include <utility>
#include <limits>
#include <vector>

class QTextFrame;

namespace velm::editor {

class NoteEditor;

// What a rich register carries besides its plain text: the yanked paragraphs as records and
// as the program's clipboard fragment.
struct VimFragment {
    std::vector<velm::blocks::Block> blocks;
    QJsonObject fragment;
};

// The note editor's rich-text document as the Vim engine sees it: one line per top-level
// paragraph, node block or table (a table or node block being one U+FFFC), edits written back
// as rich-text edits that keep paragraph records, formats and marks.
class VimEditorBuffer : public velm::vim::VimBuffer {
public:
    enum SegmentKind { Text = 0, NodeBlock = 1, Frame = 2 };

    struct Segment {
        int kind = Text;
        QTextBlock block;
        QTextFrame *frame = nullptr;
        int start = 0;
        int length = 0;
        int position = 0;
    };

    struct Cell {
        QChar ch;
        int segment = -1;
        int segmentOffset = 0;
        int fragmentBlock = -1;
        int fragmentOffset = 0;
        QTextCharFormat format;
        QList<velm::doc::Mark> marks;
        bool hasSource() const { return segment != -1 || fragmentBlock != -1; }
    };

    struct Paragraph {
        // 0 text, 1 an existing node block, 2 an existing table kept, 3 a fragment node block.
        int kind = 0;
        std::vector<Cell> cells;
        std::optional<Cell> terminator;
        int segment = -1;
        int fragmentBlock = -1;
        velm::blocks::Block record;
    };

    using Formats = std::pair<QTextBlockFormat, QTextCharFormat>;

    explicit VimEditorBuffer(NoteEditor *editor);
    ~VimEditorBuffer() override;
    VimEditorBuffer(const VimEditorBuffer &) = delete;
    VimEditorBuffer &operator=(const VimEditorBuffer &) = delete;

    std::function<bool()> busy;
    std::function<bool()> tracksOutsideEdits;
    std::function<void(velm::vim::VimRange, int)> outsideEdit;
    bool scrollRequested = false;
    std::function<std::optional<int>()> visualHead;
    // The task rows' share of rich registers; unset, copied task blocks carry no task records
    // and nothing is created on a put.
    std::function<void(QJsonObject &, const QStringList &, const std::vector<velm::blocks::Block> &)>
        annotateFragment;
    std::function<std::vector<velm::blocks::Block>(const std::vector<velm::blocks::Block> &, const QJsonObject &,
                                                    QJsonArray &)>
        syncBlocks;
    std::function<void(const QJsonArray &)> createPastedTasks;

    // The VimBuffer operations.
    const QString &text() const override;
    velm::vim::VimRange selection() const override;
    void setSelection(velm::vim::VimRange range, bool reveal) override;
    velm::vim::VimRange replace(velm::vim::VimRange range, const QString &text) override;
    velm::vim::VimRegister copyRich(velm::vim::VimRange range, bool linewise) override;
    velm::vim::VimRange pasteRich(const velm::vim::VimRegister &reg, int offset) override;
    void beginEdit() override;
    void endEdit() override;
    std::optional<velm::vim::VimRange> undo() override;
    std::optional<velm::vim::VimRange> redo() override;
    void openLine() override;
    void indentLines(velm::vim::VimRange range, int count) override;
    std::optional<int> moveDisplayLines(int offset, int count, std::optional<double> &preferredX) override;
    velm::vim::VimRange displayLine(int offset) override;
    void setClipboard(const velm::vim::VimRegister &) override {}
    std::optional<velm::vim::VimRegister> clipboard() override { return std::nullopt; }
    bool fold(int action) override;
    std::optional<velm::vim::VimRange> foldAt(int offset) override;
    void reveal(int offset) override;

    // The controller's side.
    void suspendEdit();
    bool beginTyping();
    void endTyping();
    int documentPosition(int offset, bool endSide) const;
    int offsetAt(int position, bool endSide) const;
    int segmentAt(int offset) const;
    // Whether the range holds only empty paragraphs that keep tables apart, each with its line end.
    bool onlyTableSeparators(velm::vim::VimRange range) const;
    int segmentAtPosition(int position) const;
    bool isSegmentHidden(int index) const;
    QRectF segmentRect(int index) const;
    const std::vector<Segment> &segmentList() const;
    // 1-based line and column (in grapheme clusters) of an offset, found by bisection.
    std::pair<int, int> lineAndColumn(int offset) const;

    bool joinTyping = false;
    int suppress = 0;
    int editDepth() const { return depth; }
    bool editBlockOpen() const { return groupOpen || typingOpen; }

    // Paragraph records of segments and the formats made from records.
    velm::blocks::Block paragraphRecord(int index) const;
    velm::blocks::Block continuationRecord(const velm::blocks::Block &record) const;
    Formats recordFormats(const velm::blocks::Block &record) const;

private:
    struct Suppress {
        explicit Suppress(int &depth) : depth(depth) { ++depth; }
        ~Suppress() { --depth; }
        int &depth;
    };

    void rebuild() const;
    // Marks the snapshot out of date after an edit other than a paragraph-local replacement.
    void markDirty() const
    {
        dirty = true;
        prefixValidUpTo = -1;
    }
    // Brings the snapshot up to date unless the part of it before the range's end is still right.
    void rebuildBefore(velm::vim::VimRange range) const;
    // The segment holding an offset, from the segments as they stand.
    int segmentAtKnown(int offset) const;
    void onContentsChange(int position, int removed, int added);
    bool updateInPlace(int position, int removed, int added);
    std::optional<velm::vim::VimRange> undoRedo(bool redo);
    void setBlockFormats(int position, const Formats &formats);
    int visibleLineCount(int index) const;
    bool foldHeading(int wanted, const std::vector<velm::blocks::Block> &records, int index);
    bool foldToggle(int wanted, const QString &toggleId);

    // Edits (vimbufferedits.cpp).
    QTextCharFormat insertFormatAt(velm::vim::VimRange range) const;
    bool replaceInBlock(velm::vim::VimRange range, const QString &text);
    std::vector<Cell> cellsOf(int first, int last) const;
    std::vector<Cell> fragmentCells(const std::vector<velm::blocks::Block> &records, bool trailingLineEnd) const;
    velm::vim::VimRange rebuildParagraphs(velm::vim::VimRange range, const std::vector<Cell> &cells,
                                          const std::vector<velm::blocks::Block> &records);
    void fillParagraph(int position, const Paragraph &paragraph, const std::vector<Formats> &saved,
                       const std::vector<Cell> &objectCells, int savedBase);
    int insertBlockAfter(int position);
    void showTables();
    void joinPrevious(QTextCursor &cursor, int position);
    void joinNext(QTextCursor &cursor, int position);

    QPointer<NoteEditor> editor;
    mutable QString snapshot;
    mutable std::vector<Segment> segments;
    mutable bool dirty = true;
    int depth = 0;
    QTextCursor groupCursor;
    bool groupOpen = false;
    bool groupRecorded = false;
    int stepsAtBegin = 0;
    int stepsAfterClose = 0;
    QTextCursor typingCursor;
    bool typingOpen = false;
    mutable velm::vim::VimRange cachedRange;
    mutable int cachedAnchor = 0;
    mutable int cachedPosition = 0;
    mutable bool cacheValid = false;
    QMetaObject::Connection contentsConnection;
    // The document's block count when the snapshot was last brought up to date, which tells an
    // edit inside one paragraph from one that added or removed paragraphs.
    mutable int knownBlockCount = 0;
    // After a replacement inside one paragraph, the snapshot and the segments are still right
    // before the replaced range's start: a run of replacements made from the last to the first
    // (a substitution) then needs no rebuild between them. -1 when nothing of it is known right.
    mutable int prefixValidUpTo = -1;
    // The lowest document position a change may touch while a replacement is being made; a
    // change below it (another handler's edit) leaves nothing of the snapshot known right.
    int changeFloor = std::numeric_limits<int>::max();
};

// Sets the buffer's task-row hooks to the editor's task rows (vimtaskrows.cpp).
void connectTaskRows(VimEditorBuffer &buffer, NoteEditor *editor);

} // namespace velm::editor
