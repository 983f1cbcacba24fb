#include "editor/core/noteeditor.h"

#include "document/blockconversion.h"
#include "document/ids.h"
#include "document/output.h"
#include "document/schema.h"
#include "editor/core/accessibility/editoraccessibility.h"
#include "editor/companions/highlight/codehighlighter.h"
#include "editor/companions/taskblocks.h"
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/input/cursorinsertion.h"
#include "editor/core/atoms/atomobject.h"
#include "editor/core/input/moveplan.h"
#include "editor/core/text/bandlayout.h"
#include "editor/core/text/blockformat.h"
#include "editor/core/text/tablebands.h"
#include "editor/core/text/tablegrid.h"
#include "editor/core/links/editorlinks.h"
#include "editor/core/atoms/processdiagrams.h"
#include "editor/core/cards/eventcards.h"
#include "editor/core/signing/signatureediting.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/spelling/spellchecker.h"
#include "editor/core/tables/tableediting.h"
#include "editor/core/text/textdocument.h"
#include "editor/core/text/textproperty.h"
#include "editor/core/clipboard/todopastebar.h"
#include "platform/desktopsettings.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTimer>
#include <cmath>

namespace velm::editor {

namespace {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;

constexpr int atomObjectType = 0x1001;
// Room inside the document left of the text column, where fold arrows and the block handle go.
constexpr double foldArrowRoom = 28;
const QChar lineSeparator(0x2028);

const QRegularExpression &codeFencePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^```([A-Za-z0-9_+#.-]{0,32})$"));
    return pattern;
}

const QRegularExpression &dividerPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^(---|\\*\\*\\*|___)$"));
    return pattern;
}

const QRegularExpression &blockPrefixPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^(#{1,4}|[-*+]|(\\d{1,9})[.)]|\\[[ xX]?\\]|[-*+] \\[[ xX]?\\]|>) $"));
    return pattern;
}

Level newLevel(LevelKind kind)
{
    Level level;
    level.kind = kind;
    level.id = velm::ids::newId();
    return level;
}

// The last position inside the paragraph, before its paragraph separator.
int blockEnd(const QTextBlock &block)
{
    return block.position() + block.length() - 1;
}

void removeRange(QTextCursor &cursor, int from, int to)
{
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

bool nearlyEqual(double a, double b)
{
    if (std::isnan(a) || std::isnan(b))
        return false;
    const double difference = std::abs(a - b);
    if (a == 0.0 || b == 0.0)
        return difference <= 1e-12;
    return difference * 1e12 <= std::min(std::abs(a), std::abs(b));
}

velm::blocks::Block currentBlock(const QTextEdit *edit)
{
    return readBlock(edit->textCursor().block().blockFormat());
}

QList<velm::doc::Mark> addMark(const QList<velm::doc::Mark> &marks, const velm::doc::Mark &mark)
{
    return withMark(marks, mark);
}

QList<velm::doc::Mark> removeMarkType(const QList<velm::doc::Mark> &marks, const QString &type)
{
    return withoutMark(marks, type);
}

NoteEditor::NoteEditor(QWidget *parent)
    : QTextEdit(parent), readings(std::make_unique<FormatReadings>()), records(std::make_unique<BlockRecords>())
{
    // Qt may ask for the accessible interface while the editor is still being built, and keeps
    // the first one it gets: the factory has to be there before anything else happens.
    accessibility::install(this);
    // Before anything connects to the layout: the control reconnects itself when it changes.
    QTextEdit::document()->setDocumentLayout(new BandLayout(QTextEdit::document()));
    setAccessibleName(tr("Note"));
    setAcceptRichText(true);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    setAttribute(Qt::WA_MouseTracking);
    setViewportMargins(0, 8, 28, 24);
    QTextEdit::document()->setDocumentMargin(4.0);
    keepRoomForFoldArrows();
    currentStyle = editorFont(palette(), textPixels);

    recordsWarmer = new QTimer(this);
    recordsWarmer->setInterval(0);
    connect(recordsWarmer, &QTimer::timeout, this, &NoteEditor::warmRecords);
    connect(QTextEdit::document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] {
                if (!loading && scrollBarHeldOn && layoutFinished(QTextEdit::document()->documentLayout()))
                    holdScrollBarOn(false);
            });

    atoms = new AtomObject([this] { return currentStyle; }, this);
    QTextEdit::document()->documentLayout()->registerHandler(atomObjectType, atoms);
    // Task rows are sized and drawn by the task companion.
    atoms->taskPainter = &taskBlocks();
    calendarCards = new EventCards(this);
    atoms->eventPainter = calendarCards;
    signing = new SignatureEditing(this);
    highlighter = new CodeHighlighter(QTextEdit::document(), [this] { return currentStyle.dark; });
    highlighter->spellChecker = &SpellChecker::instance();
    tables = new TableEditing(this);

    connect(QTextEdit::document(), &QTextDocument::contentsChange, this, &NoteEditor::noteContentsChange);
    connect(QTextEdit::document(), &QTextDocument::contentsChange, this, &NoteEditor::noteRemoval);
    connect(QTextEdit::document(), &QTextDocument::contentsChanged, this, &NoteEditor::contentsChanged);
    connect(this, &QTextEdit::cursorPositionChanged, viewport(), qOverload<>(&QWidget::update));
    // The desktop's contrast is read in the background; the editor follows it when it arrives or
    // when the user changes it.
    connect(&velm::platform::DesktopSettings::instance(), &velm::platform::DesktopSettings::changed, this,
            [this, shown = accessibility::highContrastEnabled()]() mutable {
                const bool now = accessibility::highContrastEnabled();
                if (now != shown) {
                    shown = now;
                    restyle();
                }
            });
    loadDocument(velm::doc::emptyDocument());
}

NoteEditor::~NoteEditor() = default;

void NoteEditor::holdScrollBarOn(bool on)
{
    if (on == scrollBarHeldOn || (on && verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded))
        return;
    scrollBarHeldOn = on;
    setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void NoteEditor::keepRoomForFoldArrows()
{
    // Clearing the document makes a new root frame with the document margin all round.
    QTextDocument *text = QTextEdit::document();
    QTextFrameFormat format = text->rootFrame()->frameFormat();
    if (format.leftMargin() == text->documentMargin() + foldArrowRoom)
        return;
    format.setLeftMargin(text->documentMargin() + foldArrowRoom);
    // Layout, not an edit: it must neither become an undo step nor mark the note changed. Called
    // only on a document that has no undo steps yet.
    const bool undo = text->isUndoRedoEnabled();
    const bool modified = text->isModified();
    text->setUndoRedoEnabled(false);
    text->rootFrame()->setFrameFormat(format);
    text->setUndoRedoEnabled(undo);
    text->setModified(modified);
}

void NoteEditor::loadDocument(const velm::doc::Node &document)
{
    taskBlocks().reset();
    calendarCards->reset();
    loading = true;
    interaction = EditorInteraction();
    cutAnchors.clear();
    removals.clear();
    QTextDocument *text = QTextEdit::document();
    records->clear();
    // The editor's cursor would ride on every insertion to the end of the new note, and putting
    // it at the start afterwards has Qt find where the old one stands: the whole note laid out
    // before anything is shown. The editor holds no cursor while the note is built.
    setTextCursor(QTextCursor());
    // The fold arrows' room and the tables' fitted columns go in before Qt lays anything out.
    BuildSteps steps;
    steps.cleared = [this](bool laidOutAfresh) {
        keepRoomForFoldArrows();
        // A note holding a table in bands is taller than the window. Its scroll bar is shown
        // before the tables are fitted to the width beside it, and stays while Qt lays the note
        // out in steps: coming and going with the height laid out so far, it would narrow the page
        // and have every band fitted and laid out again.
        holdScrollBarOn(laidOutAfresh);
    };
    steps.fitTablesToPage = true;
    const bool laidOutAfresh = buildTextDocument(text, velm::blocks::fromDocument(document), currentStyle, steps);
    // Atoms sized from the whole document (the contents card) were measured while it was
    // still being filled, unless Qt lays it out once it stands.
    if (!laidOutAfresh)
        relayoutWholeDocument();
    keepRoomBelowTables(text);
    setTextCursor(QTextCursor(text));
    loading = false;
    if (scrollBarHeldOn && layoutFinished(text->documentLayout()))
        holdScrollBarOn(false);
    refreshFolding();
    viewport()->update();
    recordsWarmer->start();
}

void NoteEditor::warmRecords()
{
    // Not while a command on a whole table lets the window's events run: it is reading or
    // writing the bands then.
    if (tables && tables->changingWholeTable())
        return;
    // Nor while the bands a command wrote are laid out in steps: each step is about as long as
    // the window may wait, and a reading in the same pass of the event loop would add to it.
    if (const auto *bands = dynamic_cast<const BandLayout *>(QTextEdit::document()->documentLayout());
        bands && !bands->settled())
        return;
    QElapsedTimer clock;
    clock.start();
    for (QTextFrame *frame : QTextEdit::document()->rootFrame()->childFrames()) {
        auto *band = qobject_cast<QTextTable *>(frame);
        if (!band || records->knows(band) || !BandedTable(band).isBanded())
            continue;
        records->recordBand(band);
        // A few milliseconds at a time, the window's events between.
        if (clock.elapsed() >= 8)
            return;
    }
    if (tables && !isReadOnly() && !tables->prepareComputation(clock, 8))
        return;
    recordsWarmer->stop();
}

std::optional<velm::doc::Node> NoteEditor::document(QString *error) const
{
    return documentOf(snapshot(), error);
}

NoteEditor::Snapshot NoteEditor::snapshot() const
{
    Snapshot taken;
    taken.blocks = textDocumentBlocks(*QTextEdit::document(), readings.get(), records.get());
    if (tasks)
        taken.hiddenTasks = tasks->pendingTasks();
    return taken;
}

std::optional<velm::doc::Node> NoteEditor::documentOf(const Snapshot &snapshot, QString *error)
{
    std::optional<velm::doc::Node> node = blocksToNode(snapshot.blocks, error);
    if (node)
        node = TaskBlocks::withoutTasks(std::move(*node), snapshot.hiddenTasks);
    return node;
}

void NoteEditor::setTextSize(double pixels)
{
    textPixels = pixels;
    restyle();
}

void NoteEditor::setHighContrastColors(bool on)
{
    if (on == highContrast)
        return;
    highContrast = on;
    restyle();
}

void NoteEditor::setResourceProvider(ResourceProvider *provider)
{
    if (resources)
        disconnect(&resources->events(), nullptr, this, nullptr);
    resources = provider;
    atoms->resourceProvider = provider;
    QTextEdit::document()->markContentsDirty(0, QTextEdit::document()->characterCount());
    if (!provider)
        return;
    connect(&provider->events(), &ResourceEvents::arrived, this, [this] {
        QTextEdit::document()->markContentsDirty(0, QTextEdit::document()->characterCount());
        viewport()->update();
    });
    connect(&provider->events(), &ResourceEvents::remoteImagesFailed, this, &NoteEditor::remoteImagesFailed);
}

QTextBlock NoteEditor::atomBlockAt(const QPoint &point) const
{
    const QTextBlock block = cursorForPosition(point).block();
    if (!block.isValid() || readBlock(block.blockFormat()).kind != BlockKind::node)
        return {};
    QRectF rect = QTextEdit::document()->documentLayout()->blockBoundingRect(block);
    rect.translate(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    return rect.contains(point) ? block : QTextBlock();
}

void NoteEditor::setBlockRecord(QTextCursor &cursor, const QTextBlock &paragraph, const Block &record)
{
    QTextBlockFormat format = paragraph.blockFormat();
    writeBlock(format, record);
    QTextCursor at(cursor);
    at.setPosition(paragraph.position());
    at.setBlockFormat(format);
    applyBlockFormat(at, paragraph, currentStyle);
    // Text typed into an empty paragraph takes the cursor's pending format rather than the paragraph's,
    // so that one has to follow the new record as well: else a heading chosen on an empty line is typed
    // at body size, and only the saved note shows the heading. Marks already pending stay.
    const QTextCursor typing = textCursor();
    if (paragraph.length() == 1 && !typing.hasSelection() &&
        typing.block().position() == paragraph.position())
        setCurrentCharFormat(typingFormat(paragraph, readMarks(typing.charFormat()), currentStyle));
}

void NoteEditor::liftItem(QTextCursor &cursor, const QTextBlock &paragraph)
{
    outdentItem(cursor, paragraph);
}

void NoteEditor::changeEvent(QEvent *event)
{
    QTextEdit::changeEvent(event);
    // Qt gives the document the widget's font; table cells take the style's from the document.
    if (event->type() == QEvent::FontChange)
        QTextEdit::document()->setDefaultFont(currentStyle.font);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        restyle();
        highlighter->rehighlightAll();
    }
}

void NoteEditor::restyle()
{
    currentStyle = editorFont(palette(), textPixels);
    const bool systemContrast = accessibility::highContrastEnabled();
    currentStyle.highContrastColors = highContrast || systemContrast;
    // The desktop's high-contrast theme picks its own link colour.
    if (systemContrast)
        currentStyle.linkColor = palette().color(QPalette::Link);
    loading = true;
    restyleDocument(QTextEdit::document(), currentStyle);
    loading = false;
    viewport()->update();
}

void NoteEditor::checkpointBeforeLargeEdit()
{
    if (loading || isReadOnly())
        return;
    const QTextCursor cursor = textCursor();
    if (cursor.selectionEnd() - cursor.selectionStart() < 2000)
        return;
    if (std::optional<velm::doc::Node> before = document(nullptr))
        emit checkpointRequested(*before, false);
}

void NoteEditor::clearMatchHighlights()
{
    if (!matchesShown)
        return;
    matchesShown = false;
    setExtraSelections({});
}

void NoteEditor::relayoutWholeDocument()
{
    // Tables fitted to the width in the same layout pass as the rest of the document.
    QTextDocument *text = QTextEdit::document();
    const bool wasLoading = loading;
    loading = true;
    QTextCursor cursor(text);
    cursor.beginEditBlock();
    fitTableColumns(text);
    text->markContentsDirty(0, text->characterCount());
    cursor.endEditBlock();
    loading = wasLoading;
}

void NoteEditor::contentsChanged()
{
    if (suppress || highlighter->isRehighlighting())
        return;
    // A table whose columns changed in number (a command, its undo, a paste) gets them fitted to
    // the width again; typing into a cell finds the columns as they were and changes nothing.
    if (!loading) {
        loading = true;
        fitTableColumns(QTextEdit::document());
        keepRoomBelowTables(QTextEdit::document());
        loading = false;
    }
    if (!loading) {
        clearMatchHighlights();
        dismissTodoBar();
        emit edited();
    }
    refreshFoldingAfterChange();
    viewport()->update();
}

bool NoteEditor::applyEnterRule()
{
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const Block record = readBlock(block.blockFormat());
    if (record.kind != BlockKind::paragraph || cursor.position() + 1 != block.position() + block.length())
        return false;
    const QString text = block.text();

    const QRegularExpressionMatch fence = codeFencePattern().match(text);
    if (!fence.hasMatch() && !dividerPattern().match(text).hasMatch())
        return false;
    if (!fence.hasMatch() && cursor.currentTable()) {
        // A cell holds no divider; the line stays as typed.
        QApplication::beep();
        return true;
    }
    cursor.beginEditBlock();
    removeRange(cursor, block.position(), blockEnd(block));
    if (fence.hasMatch()) {
        Block code = record;
        code.kind = BlockKind::codeBlock;
        const QString language = fence.captured(1).toLower();
        code.language = language.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(language);
        setBlockRecord(cursor, cursor.block(), code);
        cursor.endEditBlock();
        setTextCursor(cursor);
        return true;
    }

    Block divider = record;
    divider.kind = BlockKind::node;
    divider.node = QJsonObject{{QStringLiteral("type"), QStringLiteral("horizontalRule")}};
    divider.runs.clear();
    setBlockRecord(cursor, cursor.block(), divider);
    insertRuns(cursor, divider, currentStyle);
    Block after;
    after.levels = record.levels;
    after.continuation = record.continuation;
    after.checked = record.checked;
    insertBlock(cursor, after, currentStyle);
    cursor.endEditBlock();
    setTextCursor(cursor);
    return true;
}

bool NoteEditor::applyPrefixRule()
{
    QTextCursor cursor = textCursor();
    const QTextBlock block = cursor.block();
    const QString before = block.text().left(cursor.position() - block.position());
    if (cursor.currentTable() && (before.startsWith(u'#') || before.startsWith(u'>')))
        return false;
    const Block record = readBlock(block.blockFormat());
    if (record.kind != BlockKind::paragraph || record.continuation)
        return false;
    const QRegularExpressionMatch match = blockPrefixPattern().match(before);
    if (!match.hasMatch())
        return false;

    const QString prefix = match.captured(1);
    // "- [ ] " in a bullet item just made by "- " asks for a checklist item, not a checklist
    // inside the bullet item.
    const bool bulletToTask = prefix.contains(u'[') && directlyInList(record) &&
                              record.levels.constLast().kind == LevelKind::bullet;
    // A heading can't start a list item, and no structure goes deeper than a note holds: the
    // prefix stays text.
    if ((prefix.startsWith(u'#') && directlyInList(record)) ||
        (!prefix.startsWith(u'#') && !bulletToTask &&
         containerDepthAt(block) + 1 > velm::doc::kMaxContainerDepth)) {
        QApplication::beep();
        return false;
    }

    cursor.beginEditBlock();
    cursor.setPosition(block.position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    Block changed = record;
    if (bulletToTask)
        changed.levels.removeLast();
    std::optional<Level> level;
    if (prefix.startsWith(u'#')) {
        changed.kind = BlockKind::heading;
        changed.level = int(prefix.size());
        changed.anchorId = velm::ids::newId();
    } else if (prefix == QLatin1String(">")) {
        level = newLevel(LevelKind::quote);
    } else if (prefix.contains(u'[')) {
        level = newLevel(LevelKind::task);
        changed.checked = prefix.contains(u'x', Qt::CaseInsensitive);
    } else if (match.captured(2).isEmpty()) {
        level = newLevel(LevelKind::bullet);
    } else {
        level = newLevel(LevelKind::ordered);
        level->start = match.captured(2).toLongLong();
    }

    if (level && velm::blocks::isListKind(level->kind)) {
        const QTextBlock previous = block.previous();
        const qsizetype depth = changed.levels.size();
        if (previous.isValid()) {
            const Block above = readBlock(previous.blockFormat());
            if (above.levels.size() > depth && above.levels[depth].kind == level->kind) {
                const Level &joined = above.levels[depth];
                level->id = joined.id;
                level->start = joined.start;
                level->type = joined.type;
                level->tone = joined.tone;
                level->open = joined.open;
            }
        }
    }
    if (level)
        changed.levels.append(*level);
    setBlockRecord(cursor, cursor.block(), changed);
    cursor.endEditBlock();
    setTextCursor(cursor);
    return true;
}

void NoteEditor::selectAtom(int position)
{
    QTextCursor cursor = textCursor();
    cursor.setPosition(position);
    cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

void NoteEditor::handleEnter(bool lineBreak)
{
    QTextCursor cursor = textCursor();
    if (!lineBreak && !cursor.hasSelection() && enterAfterFoldedSection(cursor)) {
        setTextCursor(cursor);
        return;
    }
    {
        // Splitting a heading inside a list item would start an item with a heading, which a
        // note can't hold.
        const QTextBlock here = cursor.block();
        const Block record = readBlock(here.blockFormat());
        const int start = cursor.selectionStart() - here.position();
        const int end = cursor.selectionEnd() - here.position();
        if (!lineBreak && record.kind == BlockKind::heading && directlyInList(record) && start > 0 &&
            end < here.length() - 1) {
            QApplication::beep();
            return;
        }
    }
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextBlock block = cursor.block();
    const Block record = readBlock(block.blockFormat());
    const QList<velm::doc::Mark> typingMarks =
        removeMarkType(readMarks(cursor.charFormat()), QStringLiteral("link"));
    const bool listed = directlyInList(record);
    auto finish = [&] {
        cursor.endEditBlock();
        setTextCursor(cursor);
    };

    if (lineBreak && record.kind != BlockKind::node) {
        cursor.insertText(QString(lineSeparator));
        return finish();
    }

    Block next;
    next.levels = record.levels;
    next.continuation = listed ? false : record.continuation;
    next.checked = listed ? false : record.checked;

    if (record.kind == BlockKind::node) {
        next.continuation = listed ? true : record.continuation;
        insertBlock(cursor, next, currentStyle);
        return finish();
    }

    if (record.kind == BlockKind::codeBlock) {
        const QString text = block.text();
        const int inBlock = cursor.position() - block.position();
        const int lineStart = int(text.lastIndexOf(lineSeparator, inBlock - 1)) + 1;
        const QString line = text.mid(lineStart, inBlock - lineStart);
        const auto indentOf = [](QStringView of) {
            qsizetype indent = 0;
            while (indent < of.size() && (of[indent] == u' ' || of[indent] == u'\t'))
                ++indent;
            return of.left(indent);
        };
        // A last line holding only the indent Enter carried into it is as empty as one without: the
        // user would otherwise have to delete the spaces to leave the block.
        const bool onlyCarriedIndent = [&] {
            if (line.isEmpty() || indentOf(line).size() != line.size() || lineStart == 0)
                return false;
            // From a negative position lastIndexOf counts from the end: an empty first line starts at 0.
            const int previousStart = lineStart < 2 ? 0 : int(text.lastIndexOf(lineSeparator, lineStart - 2)) + 1;
            return indentOf(QStringView(text).mid(previousStart, lineStart - 1 - previousStart)) == line;
        }();
        if (cursor.atBlockEnd() && (line.isEmpty() || onlyCarriedIndent) && lineStart > 0 &&
            text.at(lineStart - 1) == lineSeparator) {
            cursor.setPosition(block.position() + lineStart - 1, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            Block after;
            after.levels = record.levels;
            after.checked = record.checked;
            after.continuation = listed ? true : record.continuation;
            insertBlock(cursor, after, currentStyle);
        } else {
            cursor.insertText(QString(lineSeparator) + indentOf(line).toString());
        }
        return finish();
    }

    if (listed && !record.continuation && block.text().trimmed().isEmpty()) {
        liftItem(cursor, block);
        return finish();
    }

    if (record.kind == BlockKind::caption) {
        cursor.movePosition(QTextCursor::EndOfBlock);
        Block after;
        after.levels = record.levels;
        after.continuation = listed;
        insertBlock(cursor, after, currentStyle);
        return finish();
    }

    if (record.kind == BlockKind::heading) {
        if (cursor.atBlockStart() && !block.text().isEmpty()) {
            cursor.insertBlock(block.blockFormat(), block.charFormat());
            Block emptied;
            emptied.levels = record.levels;
            emptied.continuation = record.continuation;
            emptied.checked = record.checked;
            setBlockRecord(cursor, cursor.block().previous(), emptied);
            return finish();
        }
        if (!cursor.atBlockEnd()) {
            next = record;
            next.anchorId = velm::ids::newId();
            next.collapsed = false;
            if (listed) {
                next.continuation = false;
                next.checked = false;
            }
        }
    }

    if (record.kind == BlockKind::paragraph)
        next.textAlign = record.textAlign;

    QTextBlockFormat format;
    writeBlock(format, next);
    cursor.insertBlock(applyBlockLayout(format, next, currentStyle), applyMarks({}, next, currentStyle));
    applyBlockFormat(cursor, cursor.block(), currentStyle);
    cursor.setCharFormat(applyMarks(typingMarks, next, currentStyle));
    finish();
}

bool NoteEditor::handleBackspace()
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return deleteKeepingAtomLines();
    const QTextBlock block = cursor.block();
    const QTextBlock previous = block.previous();
    const Block record = readBlock(block.blockFormat());
    const int inBlock = cursor.position() - block.position();

    if (record.kind == BlockKind::caption && inBlock == 0 && previous.isValid()) {
        if (block.text().isEmpty()) {
            cursor.beginEditBlock();
            removeRange(cursor, blockEnd(previous), blockEnd(block));
            cursor.endEditBlock();
        }
        selectAtom(previous.position());
        return true;
    }

    if (record.kind == BlockKind::node && inBlock == 1) {
        cursor.beginEditBlock();
        if (previous.isValid()) {
            removeRange(cursor, blockEnd(previous), blockEnd(block));
        } else if (block.next().isValid()) {
            removeRange(cursor, block.position(), block.next().position());
        } else {
            removeRange(cursor, block.position(), blockEnd(block));
            setBlockRecord(cursor, cursor.block(), Block());
        }
        cursor.endEditBlock();
        setTextCursor(cursor);
        return true;
    }

    if (inBlock != 0)
        return false;
    if (!record.continuation && directlyInList(record)) {
        cursor.beginEditBlock();
        liftItem(cursor, block);
        cursor.endEditBlock();
        return true;
    }
    if (!record.continuation && !record.levels.isEmpty()) {
        Block changed = record;
        changed.levels.removeLast();
        changed.continuation = directlyInList(changed);
        cursor.beginEditBlock();
        setBlockRecord(cursor, block, changed);
        cursor.endEditBlock();
        return true;
    }
    if (record.kind == BlockKind::heading || record.kind == BlockKind::codeBlock) {
        Block changed = record;
        changed.kind = BlockKind::paragraph;
        changed.level = 0;
        changed.anchorId.clear();
        changed.language = QJsonValue(QJsonValue::Null);
        cursor.beginEditBlock();
        setBlockRecord(cursor, block, changed);
        cursor.endEditBlock();
        return true;
    }
    if (previous.isValid() && readBlock(previous.blockFormat()).kind == BlockKind::node) {
        selectAtom(previous.position());
        return true;
    }
    return false;
}

bool NoteEditor::handleDelete()
{
    const QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return deleteKeepingAtomLines();
    const QTextBlock next = cursor.block().next();
    if (!cursor.atBlockEnd() || !next.isValid())
        return false;
    if (readBlock(next.blockFormat()).kind == BlockKind::node) {
        // An atom folded out of sight isn't selected: the caret would go into hidden text, and
        // whatever came next would take the atom out of its own line.
        if (next.isVisible())
            selectAtom(next.position());
        return true;
    }
    return readBlock(cursor.block().blockFormat()).kind == BlockKind::node;
}

void NoteEditor::editMarks(const MarkTransform &transform, bool skipCode)
{
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) {
        const Block record = readBlock(cursor.block().blockFormat());
        if (record.kind == BlockKind::node)
            return;
        const QList<velm::doc::Mark> marks = transform(readMarks(cursor.charFormat()));
        QTextCharFormat format = applyMarks(marks, record, currentStyle);
        if (marks.isEmpty())
            format.clearProperty(TextProperty::Marks);
        cursor.setCharFormat(format);
        setTextCursor(cursor);
        return;
    }

    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    struct Piece {
        int start;
        int end;
        QList<velm::doc::Mark> marks;
    };
    cursor.beginEditBlock();
    for (QTextBlock block = QTextEdit::document()->findBlock(start);
         block.isValid() && block.position() < end; block = block.next()) {
        const Block record = readBlock(block.blockFormat());
        if (record.kind == BlockKind::node || (record.kind == BlockKind::codeBlock && skipCode))
            continue;
        // Setting a format splits and merges fragments, so the pieces are taken first.
        QList<Piece> pieces;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from < to)
                pieces.append({from, to, readMarks(fragment.charFormat())});
        }
        for (const Piece &piece : pieces) {
            QTextCursor at(QTextEdit::document());
            at.setPosition(piece.start);
            at.setPosition(piece.end, QTextCursor::KeepAnchor);
            at.setCharFormat(applyMarks(transform(piece.marks), record, currentStyle));
        }
    }
    cursor.endEditBlock();
}

void NoteEditor::clearFormatting()
{
    editMarks(
        [](const QList<velm::doc::Mark> &marks) {
            QList<velm::doc::Mark> links;
            for (const velm::doc::Mark &mark : marks)
                if (mark.type == QLatin1String("link"))
                    links.append(mark);
            return links;
        },
        false);
}

void NoteEditor::clearMark(const QString &type)
{
    editMarks([type](const QList<velm::doc::Mark> &marks) { return removeMarkType(marks, type); }, false);
}

bool NoteEditor::hasMark(const QString &type) const
{
    const QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        return hasMarkType(readMarks(cursor.charFormat()), type);
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    bool found = false;
    for (QTextBlock block = QTextEdit::document()->findBlock(start);
         block.isValid() && block.position() < end; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() >= end || fragment.position() + fragment.length() <= start)
                continue;
            if (fragment.text() == QString(QChar::ObjectReplacementCharacter))
                continue;
            if (!hasMarkType(readMarks(fragment.charFormat()), type))
                return false;
            found = true;
        }
    }
    return found;
}

void NoteEditor::toggleMark(const QString &type)
{
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    if (hasMark(type)) {
        editMarks([type](const QList<velm::doc::Mark> &marks) { return removeMarkType(marks, type); }, true);
        return;
    }
    velm::doc::Mark mark;
    mark.type = type;
    editMarks([mark](const QList<velm::doc::Mark> &marks) { return addMark(marks, mark); }, true);
}

void NoteEditor::setMark(const velm::doc::Mark &mark)
{
    if (isReadOnly()) {
        QApplication::beep();
        return;
    }
    editMarks([mark](const QList<velm::doc::Mark> &marks) { return addMark(marks, mark); }, true);
}

} // namespace velm::editor
