#include "editor/core/text/bandlayout.h"

#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QTimerEvent>
#include <QtCore/private/qobject_p.h>
#include <QtGui/private/qfixed_p.h>
#include <QtGui/private/qtextdocument_p.h>
#include <QtGui/private/qtextobject_p.h>

#include <algorithm>
#include <array>
#include <unordered_map>

namespace velm::editor {

namespace {

// The stretch of a band Qt is told to lay out again: from the character that opens it to the
// joint after it, which Qt lays out with it.
std::pair<int, int> bandStretch(const QTextTable *band)
{
    return {band->firstPosition() - 1, band->lastPosition() + 1};
}

bool meetsVertically(const QRectF &rect, const QRectF &meeting)
{
    return rect.bottom() >= meeting.top() && rect.top() <= meeting.bottom();
}

// Lays the paragraph out again on the lines it had, each at its line's place and width, which is
// what Qt's pass over its table gives it when the new text takes as many lines of the same
// heights without running past them: the column's width and the row's height stay, so no other
// cell moves. False otherwise, the paragraph then left for Qt to lay out. A paragraph without
// lines waits for Qt's own steps.
bool relaidOnItsLines(const QTextBlock &block)
{
    QTextLayout *layout = block.layout();
    if (!layout)
        return false;
    const int count = layout->lineCount();
    if (count == 0)
        return true;
    struct Line {
        QPointF place;
        qreal width = 0;
        qreal ascent = 0;
        qreal descent = 0;
        qreal leading = 0;
    };
    constexpr int linesKept = 8;
    if (count > linesKept || layout->textOption().textDirection() != block.textDirection())
        return false;
    // The lines Qt laid out for the old text: their places and measures are kept with them.
    std::array<Line, linesKept> old;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout->lineAt(i);
        // A line as wide as its cell may have widened the column, which Qt would narrow again.
        if (QFixed::fromReal(line.naturalTextWidth()) >= QFixed::fromReal(line.width()))
            return false;
        old[size_t(i)] = {line.position(), line.width(), line.ascent(), line.descent(), line.leading()};
    }
    // A band laid out breaking anywhere leaves that in its paragraphs' layouts (layOutBands).
    QTextOption option = layout->textOption();
    option.setWrapMode(block.document()->defaultTextOption().wrapMode());
    layout->setTextOption(option);
    layout->beginLayout();
    bool same = true;
    for (int i = 0; same && i < count; ++i) {
        const Line &was = old[size_t(i)];
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            same = false;
            break;
        }
        line.setLeadingIncluded(true);
        line.setLineWidth(was.width);
        line.setPosition(was.place);
        same = QFixed::fromReal(line.naturalTextWidth()) <= QFixed::fromReal(was.width) && line.ascent() == was.ascent &&
               line.descent() == was.descent && line.leading() == was.leading;
    }
    same = same && !layout->createLine().isValid();
    layout->endLayout();
    return same;
}

// Those of the bands that hold one of the paragraphs, in their order.
QList<QTextTable *> bandsHolding(const QList<QTextTable *> &bands, const std::vector<QTextBlock> &paragraphs)
{
    QList<QTextTable *> holding;
    for (QTextTable *band : bands) {
        const std::pair<int, int> stretch = bandStretch(band);
        if (std::any_of(paragraphs.begin(), paragraphs.end(), [&](const QTextBlock &paragraph) {
                return paragraph.isValid() && paragraph.position() >= stretch.first &&
                       paragraph.position() <= stretch.second;
            }))
            holding.append(band);
    }
    return holding;
}

// Qt keeps a frame's layout with the frame and lets it go with it, and gives no way to take it
// from a frame that goes (setting another lets the one held go). The frame's private part is
// reached as Qt's own d_func reaches it; Qt exports no type information for that part, which the
// sanitizer's check of a member's dynamic type would need.
#if defined(__clang__)
__attribute__((no_sanitize("vptr")))
#endif
QTextFrameLayoutData *&layoutOf(QTextFrame *frame)
{
    return reinterpret_cast<QTextFramePrivate *>(QObjectPrivate::get(frame))->layoutData;
}

// Whether Qt has laid the band out as it stands: it has a layout, and its first and last
// paragraphs have lines.
bool laidOutAsItStands(QTextTable *band)
{
    if (!layoutOf(band) || !band->childFrames().isEmpty() || band->rows() < 1 || band->columns() < 1)
        return false;
    const QTextDocument *text = band->document();
    for (const int at : {band->firstPosition(), band->lastPosition() - 1}) {
        const QTextBlock block = text->findBlock(at);
        if (!block.isValid() || !block.layout() || (block.length() > 1 && block.layout()->lineCount() == 0))
            return false;
    }
    return true;
}

// Qt lays out a table's cells breaking their lines at word boundaries where it can. Where the
// widths the cells then need at least leave the table wider than its frame, it measures every cell
// again breaking anywhere and takes the columns' widths from that, then lays every cell out at
// them: a table wider than the page, as one of a hundred narrow columns is, costs three passes
// over its cells. Bands whose paragraphs break alike either way and that stood wider than their
// frame are laid out breaking anywhere, in two passes, and stand where Qt's three put them.
//
// A line breaks at the last word boundary that fits, and anywhere where its first word alone
// doesn't fit; breaking anywhere it takes as many characters as fit. The two differ only where a
// word after the first would be cut: a paragraph whose later words are a character each (a number
// such as 2.1, which Qt may break after its point) lies on the same lines either way. Only
// printable Latin-1 without spaces is taken, for which Qt finds the same places to break in a
// layout as a boundary finder does, every character a character of its own.
bool breaksAlikeAnywhere(const QTextBlock &block)
{
    const QString text = block.text();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || (u >= 0x7f && u <= 0xa0) || u == 0xad || u > 0xff)
            return false;
    }
    if (text.size() > 2) {
        QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
        qsizetype at = breaks.toNextBoundary();
        for (qsizetype next = breaks.toNextBoundary(); next != -1; next = breaks.toNextBoundary()) {
            if (next != at + 1)
                return false;
            at = next;
        }
    }
    const QTextLayout *layout = block.layout();
    return !layout || layout->preeditAreaText().isEmpty();
}

// How much wider than its frame a band must stand to be taken as wider at word boundaries too:
// Qt rounds each column's width, the sum by up to half a pixel.
constexpr double widerBy = 2;

} // namespace

KeptBandLayouts::KeptBandLayouts() = default;
KeptBandLayouts::~KeptBandLayouts() = default;
KeptBandLayouts::KeptBandLayouts(KeptBandLayouts &&) noexcept = default;
KeptBandLayouts &KeptBandLayouts::operator=(KeptBandLayouts &&) noexcept = default;

BandLayout::BandLayout(QTextDocument *document) : QTextDocumentLayout(document) {}

std::optional<KeptBandLayouts> BandLayout::takeLayouts(const QList<QTextTable *> &bands)
{
    if (!layoutsGivenBack || !held || !settledAtHold || bands.size() < 2)
        return std::nullopt;
    for (QTextTable *band : bands) {
        if (!band || band->document() != document() ||
            std::find(waiting.begin(), waiting.end(), band) != waiting.end() || !laidOutAsItStands(band))
            return std::nullopt;
    }
    KeptBandLayouts kept;
    kept.page = page;
    kept.bands.reserve(size_t(bands.size()));
    for (QTextTable *band : bands)
        kept.bands.push_back({std::unique_ptr<QTextFrameLayoutData>(std::exchange(layoutOf(band), nullptr)),
                              band->rows(), band->columns()});
    return kept;
}

bool BandLayout::giveLayouts(const QList<QTextTable *> &bands, KeptBandLayouts &kept)
{
    // A resize meanwhile gave the document a page of its own, and Qt laid it out then.
    if (!layoutsGivenBack || !held || !settledAtHold || kept.page != page ||
        !QTextDocumentPrivate::get(document())->pageSize.isNull() || size_t(bands.size()) != kept.bands.size())
        return false;
    // The places Qt keeps in a band's layout go by its rows and columns, which must be the band's.
    for (qsizetype b = 0; b < bands.size(); ++b) {
        QTextTable *band = bands.at(b);
        const KeptBandLayouts::Band &was = kept.bands[size_t(b)];
        if (!band || band->document() != document() || !was.layout || band->rows() != was.rows ||
            band->columns() != was.columns || !band->childFrames().isEmpty())
            return false;
    }
    given.clear();
    for (qsizetype b = 0; b < bands.size(); ++b) {
        bands.at(b)->setLayoutData(kept.bands[size_t(b)].layout.release());
        given.emplace_back(bands.at(b));
    }
    kept.bands.clear();
    return true;
}

QList<QTextTable *> BandLayout::givenBands() const
{
    QList<QTextTable *> bands;
    for (const QPointer<QTextTable> &band : given) {
        if (!band)
            return {};
        bands.append(band.data());
    }
    if (bands.isEmpty() || changedFrom < 0 || !settledAtHold || BandedTable(bands.first()).bands() != bands)
        return {};
    // Nothing but these bands and the paragraphs before and after them changed.
    const QTextDocument *text = document();
    for (QTextFrame *child : text->rootFrame()->childFrames()) {
        if (child->lastPosition() + 1 < changedFrom || child->firstPosition() - 1 > changedTo)
            continue;
        if (!bands.contains(qobject_cast<QTextTable *>(child)))
            return {};
    }
    return bands;
}

bool BandLayout::hold()
{
    QTextDocumentPrivate *text = QTextDocumentPrivate::get(document());
    if (held || text->pageSize.isNull())
        return false;
    held = true;
    page = text->pageSize;
    given.clear();
    // Without a page Qt lays nothing out as edits end; set here rather than through the document,
    // which would have Qt drop every paragraph's layout.
    text->pageSize = QSizeF(0, 0);
    settledAtHold = layoutStatus() >= 100;
    putsFailed = false;
    laidOutInPlace = false;
    changedFrom = -1;
    changedTo = -1;
    shapesAtHold.clear();
    for (QTextFrame *child : document()->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            shapesAtHold.push_back({table, table->rows(), table->columns()});
    }
    return true;
}

QList<QTextTable *> BandLayout::writtenBands(QList<QTextTable *> *reshaped) const
{
    if (changedFrom < 0 || !settledAtHold)
        return {};
    // A table taken away, or bands split or joined, leave Qt's places for what follows them
    // unknown: the note is laid out afresh. A band that gained or lost rows (or columns) is laid
    // out whole again and moves what follows it, as a band of the same shape does.
    std::unordered_map<const QTextTable *, const Shape *> shapes;
    for (const Shape &shape : shapesAtHold) {
        if (!shape.table)
            return {};
        shapes.emplace(shape.table.data(), &shape);
    }
    const QTextDocument *text = document();
    QTextFrame *root = text->rootFrame();
    QTextFrame *frame = text->frameAt(changedFrom);
    if (frame == root)
        frame = text->frameAt(changedFrom + 1);
    while (frame && frame->parentFrame() && frame->parentFrame() != root)
        frame = frame->parentFrame();
    auto *table = qobject_cast<QTextTable *>(frame);
    if (!table)
        return {};
    const BandedTable whole(table);
    if (!whole.isBanded())
        return {};
    QList<QTextTable *> changedShape;
    // A band that only gained or lost a column (a column put into or taken from the whole table)
    // keeps its rows: until its step Qt only moves it, and anything that asks into it has it laid
    // out first, as any waiting band.
    QList<QTextTable *> otherColumns;
    for (QTextTable *band : whole.bands()) {
        const auto known = shapes.find(band);
        if (known == shapes.end())
            return {};
        if (known->second->rows != band->rows())
            changedShape.append(band);
        else if (known->second->columns != band->columns())
            otherColumns.append(band);
    }
    const int start = bandStretch(whole.bands().first()).first;
    const int end = bandStretch(whole.bands().last()).second;
    if (changedFrom < start || changedTo > end)
        return {};
    QList<QTextTable *> written;
    for (QTextTable *band : whole.bands()) {
        const auto [from, to] = bandStretch(band);
        if ((to >= changedFrom && from <= changedTo) || changedShape.contains(band) || otherColumns.contains(band))
            written.append(band);
    }
    if (reshaped)
        *reshaped = changedShape;
    return written;
}

void BandLayout::notePut(const QTextBlock &paragraph)
{
    if (!putsInPlace || !paragraph.isValid() || paragraph.document() != document())
        return;
    if (puts.empty())
        blocksAtPuts = document()->blockCount();
    puts[paragraph.fragmentIndex()] = {paragraph.blockFormatIndex(), document()->revision()};
}

void BandLayout::forgetPuts()
{
    puts.clear();
    if (held) {
        // What was left for Qt so far is within the stretch the hold's end lays out as any edit.
        putsFailed = true;
        leftForQt.clear();
    }
}

bool BandLayout::putsLaidOutInPlace(int from, int length)
{
    QTextDocument *text = document();
    // Qt marks a paragraph with the revision of the edit that changed its text only while it
    // keeps an undo history; a paragraph added or taken away moves what follows it.
    if (puts.empty() || putsFailed || !text->isUndoRedoEnabled() || text->blockCount() != blocksAtPuts)
        return false;
    const int revision = text->revision();
    const QTextBlock last = text->findBlock(std::max(from, from + length - 1));
    std::vector<QTextBlock> left;
    for (QTextBlock block = text->findBlock(from); block.isValid(); block = block.next()) {
        if (block.revision() == revision) {
            const auto put = puts.find(block.fragmentIndex());
            const bool noted = put != puts.end() && put->second.revision == revision &&
                               put->second.format == block.blockFormatIndex();
            // Any other change, or a put that no longer fits its lines, has its band laid out by
            // Qt as the hold ends; only a change inside a table's band can be.
            if (!noted || !relaidOnItsLines(block)) {
                if (!qobject_cast<QTextTable *>(text->frameAt(block.position())))
                    return false;
                left.push_back(block);
            }
        }
        if (block == last)
            break;
    }
    for (QTextBlock block : left) {
        block.clearLayout();
        noteChange(block.position(), block.length(), block.length());
        leftForQt.push_back(block);
    }
    return true;
}

void BandLayout::release(const QRectF &shown, const std::function<void()> &between)
{
    if (!held)
        return;
    held = false;
    puts.clear();
    const std::vector<QTextBlock> left = std::exchange(leftForQt, {});
    QTextDocumentPrivate *text = QTextDocumentPrivate::get(document());
    // A resize meanwhile gave the document a page of the new width, and Qt laid it out then.
    if (!text->pageSize.isNull()) {
        shapesAtHold.clear();
        given.clear();
        return;
    }
    if (changedFrom < 0) {
        // Nothing changed, or only paragraphs laid out again in their places: every layout stands.
        text->pageSize = page;
        shapesAtHold.clear();
        given.clear();
        if (std::exchange(laidOutInPlace, false))
            emit update();
        return;
    }
    laidOutInPlace = false;
    // Only the bands of paragraphs left for Qt, when the other changes were laid out in place.
    QList<QTextTable *> reshaped;
    // Bands made again with their layouts given back: the paragraphs changed before the first
    // and after the last are laid out with the first.
    QList<QTextTable *> bands = givenBands();
    const bool madeAgain = !bands.isEmpty();
    const int changedStart = changedFrom;
    const int changedEnd = changedTo;
    given.clear();
    if (!madeAgain)
        bands = writtenBands(&reshaped);
    shapesAtHold.clear();
    if (!bands.isEmpty() && !left.empty()) {
        const QList<QTextTable *> written = bands;
        bands = bandsHolding(bands, left);
        for (QTextTable *band : written)
            if (reshaped.contains(band) && !bands.contains(band))
                bands.append(band);
        std::sort(bands.begin(), bands.end(), [](const QTextTable *a, const QTextTable *b) {
            return a->firstPosition() < b->firstPosition();
        });
    }
    if (bands.isEmpty()) {
        document()->setPageSize(page);
        return;
    }
    text->pageSize = page;
    // The bands the window shows, found by the places they had before the edits.
    qsizetype firstShown = -1;
    qsizetype lastShown = -1;
    for (qsizetype b = 0; b < bands.size(); ++b) {
        if (meetsVertically(QTextDocumentLayout::frameBoundingRect(bands.at(b)), shown)) {
            if (firstShown < 0)
                firstShown = b;
            lastShown = b;
        }
    }
    // Qt finds where to begin laying out by the places it noted down the note, which the edits
    // left behind their first change: the band of that change goes first, and with it noted anew
    // any band may follow.
    if (madeAgain) {
        const int start = std::min(changedStart, bandStretch(bands.first()).first);
        const int end = bandStretch(bands.first()).second;
        {
            const bool was = std::exchange(layingOut, true);
            QTextDocumentLayout::documentChanged(start, end - start, end - start);
            if (const int after = bandStretch(bands.last()).second; changedEnd > after)
                QTextDocumentLayout::documentChanged(after, changedEnd - after, changedEnd - after);
            layingOut = was;
        }
        waiting.erase(std::remove(waiting.begin(), waiting.end(), bands.first()), waiting.end());
        if (firstShown == 0 && lastShown > 0)
            firstShown = 1;
        else if (firstShown == 0)
            firstShown = lastShown = -1;
    }
    if (between) {
        if (!madeAgain)
            layOut(bands, 0, 0);
        // Anything that asks meanwhile where a paragraph of a shown band stands has its band laid
        // out first, as for any waiting band.
        std::vector<QPointer<QTextTable>> shownLeft;
        for (qsizetype b = std::max<qsizetype>(firstShown, 1); firstShown >= 0 && b <= lastShown; ++b) {
            shownLeft.emplace_back(bands.at(b));
            if (std::find(waiting.begin(), waiting.end(), bands.at(b)) == waiting.end())
                waiting.emplace_back(bands.at(b));
        }
        keepWaitingInOrder();
        const QList<QPointer<QTextTable>> all(bands.begin(), bands.end());
        for (const QPointer<QTextTable> &band : shownLeft) {
            between();
            // A hold begun meanwhile lays out what is left as it ends.
            if (held)
                break;
            const auto at = std::find(waiting.begin(), waiting.end(), band);
            if (band && at != waiting.end())
                layOutWaitingBand(at - waiting.begin());
        }
        // What the window ran meanwhile may have changed the note.
        bands.clear();
        for (const QPointer<QTextTable> &band : all)
            bands.append(band.data());
    } else if (firstShown == 0) {
        layOut(bands, 0, lastShown);
    } else {
        if (!madeAgain)
            layOut(bands, 0, 0);
        if (firstShown > 0)
            layOut(bands, firstShown, lastShown);
    }
    for (qsizetype b = 1; b < bands.size(); ++b) {
        if (firstShown >= 0 && b >= firstShown && b <= lastShown)
            continue;
        QTextTable *band = bands.at(b);
        if (!band)
            continue;
        // Qt's data of a band that gained or lost rows no longer fits its cells, and its size
        // moves every band below it: it can't wait for its step.
        if (reshaped.contains(band)) {
            layOut(bands, b, b);
            continue;
        }
        if (std::find(waiting.begin(), waiting.end(), band) == waiting.end())
            waiting.emplace_back(band);
    }
    keepWaitingInOrder();
    if (!waiting.empty() && !steps.isActive())
        steps.start(0, this);
}

void BandLayout::layOut(const QList<QTextTable *> &bands, qsizetype from, qsizetype to)
{
    const int start = bandStretch(bands.at(from)).first;
    const int end = bandStretch(bands.at(to)).second;
    const bool was = std::exchange(layingOut, true);
    layOutBands(bands.mid(from, to - from + 1), start, end);
    layingOut = was;
    // A band an earlier hold left waiting may be among these.
    if (!waiting.empty()) {
        const auto laidOut = [&](const QPointer<QTextTable> &band) {
            const auto at = std::find(bands.begin() + from, bands.begin() + to + 1, band.data());
            return at != bands.begin() + to + 1;
        };
        waiting.erase(std::remove_if(waiting.begin(), waiting.end(), laidOut), waiting.end());
    }
}

bool BandLayout::breakingAnywhereLaysOutTheSame(const QList<QTextTable *> &bands, int start, int end) const
{
    const QTextDocument *text = document();
    const QTextOption option = text->defaultTextOption();
    // Without a page height Qt lays out again only the paragraphs of the stretch; pages would have
    // it lay out others too, breaking them anywhere. A note Qt still lays out in steps has the
    // layout of what lies before the stretch made first.
    if (!breakAnywhereWhereSame || option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere ||
        option.flags() & (QTextOption::ShowLineAndParagraphSeparators | QTextOption::AddSpaceForLineAndParagraphSeparators) ||
        !(text->pageSize().height() < 0) || layoutStatus() < 100 || bands.isEmpty())
        return false;
    for (QTextTable *band : bands) {
        // Breaking anywhere gives the least widths the columns need when the table comes out wider
        // than its frame at word boundaries, as Qt's second measure does; the band stood that wide.
        if (!band || band->parentFrame() != text->rootFrame() || !band->childFrames().isEmpty())
            return false;
        const std::optional<double> frame = tableFrameWidth(text, band->format());
        if (!frame || !(QTextDocumentLayout::frameBoundingRect(band).width() > *frame + widerBy))
            return false;
    }
    const QTextBlock last = text->findBlock(end);
    for (QTextBlock block = text->findBlock(start); block.isValid(); block = block.next()) {
        if (!breaksAlikeAnywhere(block))
            return false;
        if (block == last)
            break;
    }
    return true;
}

void BandLayout::layOutBands(const QList<QTextTable *> &bands, int start, int end)
{
    if (!breakingAnywhereLaysOutTheSame(bands, start, end)) {
        QTextDocumentLayout::documentChanged(start, end - start, end - start);
        return;
    }
    QTextDocumentPrivate *text = QTextDocumentPrivate::get(document());
    const QSizeF sizeBefore = dynamicDocumentSize();
    {
        // Whatever the window runs as Qt tells of its layout would find the note breaking anywhere.
        const QSignalBlocker quiet(this);
        text->defaultTextOption.setWrapMode(QTextOption::WrapAnywhere);
        QTextDocumentLayout::documentChanged(start, end - start, end - start);
        text->defaultTextOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    }
    const QTextDocument *document = this->document();
    const bool wider = std::all_of(bands.begin(), bands.end(), [&](QTextTable *band) {
        if (!band)
            return false;
        const std::optional<double> frame = tableFrameWidth(document, band->format());
        return frame && QTextDocumentLayout::frameBoundingRect(band).width() > *frame + widerBy;
    });
    if (!wider) {
        // A band that now fits its frame may have been given its columns' widths by the first
        // measure, at word boundaries.
        QTextDocumentLayout::documentChanged(start, end - start, end - start);
        return;
    }
    if (const QSizeF size = dynamicDocumentSize(); size != sizeBefore)
        emit documentSizeChanged(size);
    emit update(QRectF(QPointF(0, 0), QSizeF(qreal(INT_MAX), qreal(INT_MAX))));
}

std::optional<QRectF> BandLayout::keptPlace(QTextFrame *frame) const
{
    if (!frame || std::find(waiting.begin(), waiting.end(), frame) == waiting.end())
        return std::nullopt;
    return QTextDocumentLayout::frameBoundingRect(frame);
}

std::optional<QRectF> BandLayout::keptPlaceAt(int position) const
{
    for (const QPointer<QTextTable> &band : waiting) {
        if (band && position >= band->firstPosition() && position <= band->lastPosition())
            return QTextDocumentLayout::frameBoundingRect(band);
    }
    return std::nullopt;
}

void BandLayout::layOutWaitingBand(qsizetype index, bool aside)
{
    const QPointer<QTextTable> band = waiting.at(size_t(index));
    waiting.erase(waiting.begin() + index);
    if (band && !aside) {
        layOut({band.data()}, 0, 0);
    } else if (band) {
        // Qt tells the window the whole note changed after any table it lays out, and the window
        // paints all it shows again: for each band of the steps, a paint of what didn't change.
        const QRectF before = QTextDocumentLayout::frameBoundingRect(band);
        const QSizeF sizeBefore = dynamicDocumentSize();
        {
            const QSignalBlocker quiet(this);
            layOut({band.data()}, 0, 0);
        }
        const QRectF after = band ? QTextDocumentLayout::frameBoundingRect(band) : QRectF();
        constexpr qreal everywhere = 1e9;
        QRectF changed = before.united(after);
        if (!band || after.height() != before.height())
            changed.setBottom(everywhere);
        changed.setLeft(0);
        changed.setRight(everywhere);
        if (const QSizeF size = dynamicDocumentSize(); size != sizeBefore)
            emit documentSizeChanged(size);
        emit update(changed);
    }
    if (waiting.empty())
        steps.stop();
}

void BandLayout::layOutWaiting(const QRectF &meeting, int position) const
{
    // Without a page Qt would only drop the band's layout; the hold's end takes care of it.
    if (held || layingOut)
        return;
    auto *self = const_cast<BandLayout *>(this);
    for (qsizetype b = 0; b < qsizetype(waiting.size());) {
        const QTextTable *band = waiting.at(size_t(b));
        bool meets = false;
        if (!band) {
            meets = true;
        } else if (position >= 0) {
            const auto [from, to] = bandStretch(band);
            meets = position >= from && position <= to;
        }
        if (meets)
            self->layOutWaitingBand(b);
        else
            ++b;
    }
    if (position >= 0)
        return;
    // A paint asks several times, and hundreds of bands may wait: the waiting bands stand down the
    // note in their order, so the first that reaches the rectangle is found by halves, and the
    // bands after it meet it until one begins below it. Each band laid out moves those below.
    const auto above = [&](const QPointer<QTextTable> &band) {
        return QTextDocumentLayout::frameBoundingRect(band.data()).bottom() < meeting.top();
    };
    while (!waiting.empty()) {
        const auto first = std::partition_point(waiting.begin(), waiting.end(), above);
        if (first == waiting.end() || !meetsVertically(QTextDocumentLayout::frameBoundingRect(first->data()), meeting))
            return;
        self->layOutWaitingBand(first - waiting.begin());
    }
}

void BandLayout::keepWaitingInOrder()
{
    std::stable_sort(waiting.begin(), waiting.end(), [](const QPointer<QTextTable> &a, const QPointer<QTextTable> &b) {
        if (!a || !b)
            return !a && b;
        return a->firstPosition() < b->firstPosition();
    });
}

void BandLayout::draw(QPainter *painter, const PaintContext &context)
{
    if (!waiting.empty()) {
        constexpr qreal everywhere = 1e9;
        layOutWaiting(context.clip.isValid() ? context.clip
                                             : QRectF(QPointF(-everywhere, -everywhere), QPointF(everywhere, everywhere)));
    }
    QTextDocumentLayout::draw(painter, context);
}

int BandLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    if (!waiting.empty())
        layOutWaiting(QRectF(point, QSizeF(0, 0)));
    return QTextDocumentLayout::hitTest(point, accuracy);
}

QRectF BandLayout::blockBoundingRect(const QTextBlock &block) const
{
    // A paragraph of a waiting band has no lines until its band is laid out.
    if (!waiting.empty() && block.isValid() && block.layout() && block.layout()->lineCount() == 0)
        layOutWaiting({}, block.position());
    return QTextDocumentLayout::blockBoundingRect(block);
}

QRectF BandLayout::frameBoundingRect(QTextFrame *frame) const
{
    if (!waiting.empty() && frame && frame != document()->rootFrame())
        layOutWaiting({}, frame->firstPosition());
    return QTextDocumentLayout::frameBoundingRect(frame);
}

void BandLayout::documentChanged(int from, int oldLength, int length)
{
    if (!layingOut && held && !putsFailed && !puts.empty()) {
        // Every paragraph not laid out again in its place is left, with its band, for the hold's
        // end to lay out.
        if (putsLaidOutInPlace(from, length)) {
            laidOutInPlace = true;
            return;
        }
        putsFailed = true;
        leftForQt.clear();
    }
    // Puts noted outside a hold end with their edit, laid out as any other.
    if (!held)
        puts.clear();
    aheadTo = 0;
    if (!layingOut) {
        // Laid out afresh, the note is reached by Qt's own steps, the waiting bands with it.
        if (oldLength == 0 && length == QTextDocumentPrivate::get(document())->length()) {
            waiting.clear();
            steps.stop();
        }
        if (held)
            noteChange(from, oldLength, length);
    }
    QTextDocumentLayout::documentChanged(from, oldLength, length);
}

void BandLayout::noteChange(int from, int oldLength, int length)
{
    // The stretch changed so far, in the positions after this change.
    const int end = from + length;
    if (changedFrom < 0) {
        changedFrom = from;
        changedTo = end;
        return;
    }
    if (changedTo > from + oldLength)
        changedTo += length - oldLength;
    else if (changedTo > from)
        changedTo = end;
    if (changedFrom > from + oldLength)
        changedFrom += length - oldLength;
    changedFrom = std::min(changedFrom, from);
    changedTo = std::max(changedTo, end);
}

void BandLayout::layOutAhead()
{
    QElapsedTimer spent;
    spent.start();
    const int end = std::max(0, document()->characterCount() - 1);
    while (layoutStatus() < 100 && spent.elapsed() < std::max(1, stepMs)) {
        // Qt's lazy layout has reached at least its share of the note; each look a little past
        // it has Qt lay out its next piece (a paragraph or a band, at least 1,000 characters).
        const int reached = int(qint64(layoutStatus()) * end / 100);
        aheadTo = std::min(end, std::max(aheadTo, reached) + 1000);
        const QTextBlock block = document()->findBlock(aheadTo);
        if (!block.isValid())
            break;
        QTextDocumentLayout::blockBoundingRect(block);
        if (aheadTo >= end)
            break;
    }
}

void BandLayout::customEvent(QEvent *event)
{
    if (event->type() == passEnded)
        aheadThisPass = false;
    QTextDocumentLayout::customEvent(event);
}

void BandLayout::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != steps.timerId()) {
        // Laying a note out afresh, Qt goes on in steps that double up to 200,000 characters,
        // which in a large table hold the window for a second and more. While such a layout
        // runs, Qt's timers have it go on only as far as a short step reaches; once it has
        // reached the end they are Qt's again.
        if (!held && !QTextDocumentPrivate::get(document())->pageSize.isNull() && layoutStatus() < 100) {
            // Both of Qt's timers come in one pass of the event loop: one step a pass. The pass
            // after a step begins with the events posted meanwhile (the paint the step asked
            // for, then the note of its end posted here), and only then come the timers again.
            if (!aheadThisPass) {
                layOutAhead();
                aheadThisPass = true;
                QCoreApplication::postEvent(this, new QEvent(passEnded));
            }
            // A look at a hidden paragraph lays nothing out: past the end, Qt's own steps go on.
            const int end = std::max(0, document()->characterCount() - 1);
            if (layoutStatus() < 100 && aheadTo < end) {
                emit documentSizeChanged(dynamicDocumentSize());
                return;
            }
        }
        QTextDocumentLayout::timerEvent(event);
        return;
    }
    if (held)
        return;
    // Qt's time for a band goes with its cells: a band is begun only where, at the pace of the
    // band before it, it ends within the step, so that a step holds the window for one band or
    // for the step's time, not for both.
    QElapsedTimer spent;
    spent.start();
    double msPerCell = -1;
    while (!waiting.empty()) {
        const QTextTable *band = waiting.front();
        const int cells = band ? band->rows() * band->columns() : 0;
        const qint64 began = spent.nsecsElapsed();
        if (msPerCell >= 0 && double(began) / 1e6 + msPerCell * cells >= double(stepMs))
            break;
        layOutWaitingBand(0, true);
        msPerCell = double(spent.nsecsElapsed() - began) / 1e6 / std::max(1, cells);
    }
    if (waiting.empty())
        steps.stop();
}

} // namespace velm::editor
