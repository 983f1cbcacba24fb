#pragma once

#include <QBasicTimer>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QTextBlock>
#include <QtGui/private/qtextdocumentlayout_p.h>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class QTextFrameLayoutData;
class QTextTable;

namespace velm::editor {

// Qt's layout of the bands of a table that is about to go, kept for the bands that make the same
// table again: Undo and Redo of a table made again from a copy take every band away and make the
// other table's bands anew, which Qt would then lay out afresh from the note's top in steps of
// 2,000 pixels and more (three bands of a large table and more, each step holding the window a
// tenth of a second on a busy machine). A band made again with the same rows and columns takes its
// layout back and waits for its step, as a band written into while the layout was held does.
struct KeptBandLayouts {
    struct Band {
        std::unique_ptr<QTextFrameLayoutData> layout;
        int rows = 0;
        int columns = 0;
    };
    std::vector<Band> bands;
    QSizeF page; // the page they were laid out on
    KeptBandLayouts();
    ~KeptBandLayouts();
    KeptBandLayouts(KeptBandLayouts &&) noexcept;
    KeptBandLayouts &operator=(KeptBandLayouts &&) noexcept;
};

// The editor's document layout: Qt's own, which can also leave for later the bands of a large
// table that one held edit wrote into (results all down the table, a sort). Qt lays out again,
// as an edit ends, every band from the edit's first change to its last, and a note laid out
// afresh from its top down to 2,000 pixels past it; here, as the hold ends, only the band of the
// edit's first change and the bands the window shows are laid out, and the other bands written
// into follow in short steps while the window runs. Until its step comes, such a band keeps its
// place and its size, and its paragraphs have no lines: anything that asks where one of them
// stands (a paint reaching it, a hit on it, its rectangle) has it laid out first, as Qt lays out
// on demand what its own steps have not reached.
class BandLayout : public QTextDocumentLayout {
public:
    explicit BandLayout(QTextDocument *document);

    // Leaves the document without a page, as a page of no size does, but keeps every layout:
    // only the paragraphs the edits meanwhile change lose theirs. False, and nothing done, when
    // the document has no page already.
    bool hold();
    // Gives the page back. Edits that only wrote into the existing bands of one table (rows or
    // columns added to a band or taken from it included, but no band made or taken away) have
    // the band of their first change, the bands that gained or lost rows and the bands meeting `shown`
    // (in the document's coordinates) laid out now, the rest in steps; any other edit has the
    // note laid out afresh, as giving the page back to Qt does. With `between`, the bands laid out
    // now are laid out one at a time, the band of the first change first, and `between` runs
    // before each of the others (the bands the window shows wait for it meanwhile).
    void release(const QRectF &shown, const std::function<void()> &between = {});
    bool holding() const { return held; }
    // The edit under way put new text into this paragraph, in place of its own, and left its
    // formats and its cell as they were. As the edit ends while held, such a paragraph is laid
    // out again where it stood, on its one line, when the new text fits there at the same height
    // (the place Qt's pass over its table would give it), and every paragraph the edit did not
    // change keeps its layout. Any other change has the edit laid out as release() says.
    void notePut(const QTextBlock &paragraph);
    // The edit under way changes more than the text of its noted puts (a format): it is laid out
    // as release() says.
    void forgetPuts();
    // Off: every held edit is laid out as release() says (the plain form tests hold this against).
    static inline bool putsInPlace = true;
    // While held, takes Qt's layout of the bands of one table, which are about to go: only when
    // every band is laid out (none waits, none holds frames of its own) and the note was laid out
    // to its end as the hold began; none otherwise, and every band keeps its layout.
    std::optional<KeptBandLayouts> takeLayouts(const QList<QTextTable *> &bands);
    // While held, gives the bands made again the layouts kept of them, band by band, when there
    // are as many with the same rows and columns and the page is the one they were laid out on;
    // as the hold ends, the bands are laid out as the bands of a held edit (release()). False, and
    // nothing given, otherwise.
    bool giveLayouts(const QList<QTextTable *> &bands, KeptBandLayouts &kept);
    // Off: bands made again are laid out afresh, as Qt lays out a note (the plain form tests
    // hold the other against).
    static inline bool layoutsGivenBack = true;
    // How long a step of the bands left for later may run: a band is begun only where, at the
    // pace of the one before it, it ends within the step. 0 lays out one band a step.
    static inline int stepMs = 8;
    // Off: every band is laid out as Qt lays out any table, breaking lines at word boundaries
    // where it can (the plain form tests hold the shorter way against, layOutBands).
    static inline bool breakAnywhereWhereSame = true;
    // Whether no band waits for its step.
    bool settled() const { return waiting.empty(); }
    // The place and size a band waiting for its step keeps meanwhile (the frame's rectangle as
    // last laid out); none for any other frame. The top is where the band stands: only the bands
    // above move it, and they are laid out.
    std::optional<QRectF> keptPlace(QTextFrame *frame) const;
    // The same for the waiting band that holds the document position.
    std::optional<QRectF> keptPlaceAt(int position) const;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;

protected:
    void documentChanged(int from, int oldLength, int length) override;
    void timerEvent(QTimerEvent *event) override;
    void customEvent(QEvent *event) override;

private:
    struct Shape {
        QPointer<QTextTable> table;
        int rows = 0;
        int columns = 0;
    };
    // The bands to lay out, all of one table and in its order, or none when the edits did more;
    // those of them that gained or lost rows or columns in `reshaped`.
    QList<QTextTable *> writtenBands(QList<QTextTable *> *reshaped) const;
    // Lays out the bands from..to of `bands` (and the joints after them) in one pass of Qt's.
    void layOut(const QList<QTextTable *> &bands, qsizetype from, qsizetype to);
    // Has Qt lay out the stretch from start to end, which holds these bands and the paragraphs
    // between them and around them.
    void layOutBands(const QList<QTextTable *> &bands, int start, int end);
    // Whether the bands, laid out breaking lines anywhere, stand as Qt lays them out.
    bool breakingAnywhereLaysOutTheSame(const QList<QTextTable *> &bands, int start, int end) const;
    // Lays out the waiting bands whose place meets the rectangle; with `position` >= 0, the one
    // holding that position instead.
    void layOutWaiting(const QRectF &meeting, int position = -1) const;
    // With `aside`, the band is one the window needn't show: the window is told only of the band
    // itself, and of what lies below it when its height changed, rather than of the whole note.
    void layOutWaitingBand(qsizetype index, bool aside = false);
    // Puts the waiting bands in the note's order, those gone meanwhile first.
    void keepWaitingInOrder();
    // The edit's changes between these places, when each is a noted put laid out again in its
    // place; false at the first that is not.
    bool putsLaidOutInPlace(int from, int length);
    void noteChange(int from, int oldLength, int length);
    // Has Qt's lazy layout of the note go on for a short step.
    void layOutAhead();

    QSizeF page;
    bool held = false;
    bool settledAtHold = false;
    int changedFrom = -1; // the stretch the edits changed while held, in today's positions
    int changedTo = -1;
    std::vector<Shape> shapesAtHold;
    mutable std::vector<QPointer<QTextTable>> waiting;
    mutable bool layingOut = false;
    QBasicTimer steps;
    int aheadTo = 0; // how far the short steps of Qt's lazy layout last looked
    // A step of them was taken in this pass of the event loop.
    bool aheadThisPass = false;
    static inline const QEvent::Type passEnded = QEvent::Type(QEvent::registerEventType());
    struct Put {
        int format = -1;   // the paragraph's format
        int revision = -1; // the document's, as of the edit that put it
    };
    // The noted puts, by paragraph; the paragraph count then.
    std::unordered_map<int, Put> puts;
    int blocksAtPuts = -1;
    bool putsFailed = false; // a change of the held edit was not a put: it is laid out as any other
    bool laidOutInPlace = false;
    // Paragraphs the held edit changed that are left, with their bands, for Qt to lay out.
    std::vector<QTextBlock> leftForQt;
    // The bands given their layouts back while held, in their order.
    std::vector<QPointer<QTextTable>> given;
    // The bands of the table given their layouts back, when they stand as that table and the
    // held edits changed nothing else but the paragraphs before and after it; none otherwise.
    QList<QTextTable *> givenBands() const;
};

} // namespace velm::editor
